#include "core/ZembaParams.h"

#include "platform/wire/NumText.h"
#include "core/OperatorPassword.h"
#include "core/ProgramIdentity.h"
#include "core/UiUtilities.h"
#include "core/Utilities.h"
#include "core/VectorsNet.h"
#include "platform/fileio/TrustedPath.h"
#include "platform/ini/IniFile.h"
#include "platform/paramtree/ParamTreeview.h"
#include "platform/ui/UiService.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::unique_ptr<TParams> Params;

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class TRow { None, Axes, Offsets };
enum class TLimit { None, Direction, Range };

using TField = std::variant<double TParams::*, int TParams::*, bool TParams::*, std::string TParams::*>;

// One parameter: where it is stored, its default, its editor row and its limits. The table's
// order is the order of the file, of the editor rows and of the limits.
struct TParamDef {
    const char* key;
    const char* section;
    TField field;
    double def;         // numbers and Booleans
    double vornDef;     // the default for the Vorn program, kNone when the same
    const char* hint;
    TRow row;
    TLimit limit = TLimit::None;
    double lower = -kInf, belowValue = 0, upper = kInf, aboveValue = 0;
};

#define F(name) &TParams::name
const char* const kAxis = "AXIS";
const char* const kPcb = "PCBWizard";
const char* const kGeneral = "GENERAL";

const TParamDef kParams[] = {
    {"StepsPerMM", kAxis, F(StepsPerMM), 40, 400, "How many motor steps to move axis by 1mm ?", TRow::Axes},
    {"StepsPerMMZ", kAxis, F(StepsPerMMZ), 78.74025, kNone, "How many motor steps to move Z by 1mm ?", TRow::Axes},
    {"Acceleration", kAxis, F(Acceleration), 200000, kNone, "Acceleration in steps/sec/sec", TRow::Axes},
    {"CycleTime", kAxis, F(CycleTime), 0.001, kNone, "CycleTime in seconds", TRow::Axes},
    {"HomeSpeedQuick", kAxis, F(HomeSpeedQuick), 2000, kNone, "Fast Home search speed in mm/min", TRow::Axes},
    {"HomeSpeedSlow", kAxis, F(HomeSpeedSlow), 250, kNone, "Slow Home search speed in mm/min", TRow::Axes},
    {"HomeBackoff", kAxis, F(HomeBackoff), 5, kNone, "Home switch backoff amount in mm", TRow::Axes},
    {"HomeDirectionX", kAxis, F(HomeDirectionX), 1, kNone, "Home Direction X (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"HomeDirectionY", kAxis, F(HomeDirectionY), -1, kNone, "Home Direction Y (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"HomeDirectionZ", kAxis, F(HomeDirectionZ), 1, kNone, "Home Direction Z (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"MotorDirectionX", kAxis, F(MotorDirectionX), 1, kNone, "Main Axis Direction X (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"MotorDirectionY", kAxis, F(MotorDirectionY), 1, kNone, "Main Axis Direction Y (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"MotorDirectionZ", kAxis, F(MotorDirectionZ), 1, kNone, "Main Axis Direction Z (1 is positive, -1 is negative)",
     TRow::Axes, TLimit::Direction},
    {"TravelXPositive", kAxis, F(TravelXPositive), 0, kNone,
     "Maximum Machine Travel in X Positive Direction from Home (in mm)", TRow::Axes},
    {"TravelYPositive", kAxis, F(TravelYPositive), 210, kNone,
     "Maximum Machine Travel in Y Positive Direction from Home (in mm)", TRow::Axes},
    {"TravelZPositive", kAxis, F(TravelZPositive), 5, kNone,
     "Maximum Machine Travel in Z Positive Direction from Home (in mm)", TRow::Axes},
    {"TravelXNegative", kAxis, F(TravelXNegative), -330, kNone,
     "Maximum Machine Travel in X Negative Direction from Home (in mm)", TRow::Axes},
    {"TravelYNegative", kAxis, F(TravelYNegative), -5, kNone,
     "Maximum Machine Travel in Y Negative Direction from Home (in mm)", TRow::Axes},
    {"TravelZNegative", kAxis, F(TravelZNegative), -35, kNone,
     "Maximum Machine Travel in Z Negative Direction from Home (in mm)", TRow::Axes},
    {"G28PosX", kAxis, F(G28PosX), -200, kNone, "Machine position in X for G28 (in mm)", TRow::Axes},
    {"G28PosY", kAxis, F(G28PosY), 175, kNone, "Machine position in Y for G28 (in mm)", TRow::Axes},
    {"G28PosZ", kAxis, F(G28PosZ), 0, kNone, "Machine position in Z for G28 (in mm)", TRow::Axes},
    {"MaxContourAngle", kAxis, F(MaxContourAngle), 30, kNone, "Maximum contouring angle in Degrees", TRow::Axes,
     TLimit::Range, 0, 45, 360, 45},
    // Below the lowest rate becomes the highest, not the default.
    {"RapidRate", kAxis, F(RapidRate), 4000, 3000, "Rapid Traverse (G00) Rate in mm/min", TRow::Axes, TLimit::Range,
     10, 5000, 5000, 5000},
    {"ProgramFeed", kAxis, F(ProgramFeed), 1000, kNone, "Cutting Feed Rate (G01) in mm/min", TRow::Axes,
     TLimit::Range, 10, 800, 5000, 5000},
    {"JogSpeed", kAxis, F(JogSpeed), 4000, kNone, "Maximum Jogging Rate in mm/min", TRow::Axes, TLimit::Range, 10,
     1500, 5000, 5000},
    {"OffsetX", kAxis, F(OffsetX), 0, kNone, "X axis position offset from home", TRow::Offsets},
    {"OffsetY", kAxis, F(OffsetY), 0, kNone, "Y axis position offset from home", TRow::Offsets},
    {"OffsetZ", kAxis, F(OffsetZ), 0, kNone, "Z axis position offset from home", TRow::Offsets},
    {"PCBCutDepth", kPcb, F(PCBCutDepth), 0.3, kNone, "", TRow::None},
    {"PCBRetractHeight", kPcb, F(PCBRetractHeight), 3, kNone, "", TRow::None},
    {"PCBCutterDiameter", kPcb, F(PCBCutterDiameter), 0.25, kNone, "", TRow::None},
    {"PCBWidthX", kPcb, F(PCBWidthX), 150, kNone, "", TRow::None, TLimit::Range, 10, 10},
    {"PCBHeightY", kPcb, F(PCBHeightY), 120, kNone, "", TRow::None, TLimit::Range, 10, 10},
    {"PCBEngraveTool", kPcb, F(PCBEngraveTool), 1, kNone, "", TRow::None},
    {"PCBPilotDrillTool", kPcb, F(PCBPilotDrillTool), 2, kNone, "", TRow::None},
    {"PCBPilotOnlyMode", kPcb, F(PCBPilotOnlyMode), 1, kNone, "", TRow::None},
    {"PCBCutCCW", kPcb, F(PCBCutCCW), 0, kNone, "", TRow::None},
    {"UseBilletDef", kGeneral, F(UseBilletDef), 1, kNone, "", TRow::None},
    {"UseBitmapPreviews", kGeneral, F(UseBitmapPreviews), 0, kNone, "", TRow::None},
    {"GroupTools", kGeneral, F(GroupTools), 0, kNone, "", TRow::None},
    {"TempBitmapFilename", kGeneral, F(TempBitmapFilename), 0, kNone, "", TRow::None},
    {"LastFNCFile", kGeneral, F(LastFNCFile), 0, kNone, "", TRow::None},
    {"LastGerberFile", kGeneral, F(LastGerberFile), 0, kNone, "", TRow::None},
    {"NextMoveControl", kGeneral, F(NextMoveControl), 1, kNone, "", TRow::None},
    {"OperatorPassword", kGeneral, F(OperatorPassword), 0, kNone, "", TRow::None},
};
#undef F

const char* const kAxesRoot =
    R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial"><B> Axes: </B></FONT></p>)";
const char* const kOffsetsRoot =
    R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial"><B> Offsets: </B></FONT></p>)";
const char* const kDirectionChoices = "-1|1";

template <class... Ts>
struct TOverload : Ts... {
    using Ts::operator()...;
};
// Spelled out: clang 14 does not deduce an aggregate's template arguments by itself.
template <class... Ts>
TOverload(Ts...) -> TOverload<Ts...>;

// Only finite numbers count: a NaN travel limit would let every point pass the working-area
// check, an infinite one would remove the limit.
bool FiniteTextToReal(const std::string& text, double& value) {
    double result = 0;
    if (!TryTextToFloat(text, result) || !std::isfinite(result)) return false;
    value = result;
    return true;
}

// A real as stored in the file: '.' or ',' as the separator, so files written under either
// setting load.
bool FileTextToReal(std::string text, double& value) {
    for (auto& c : text)
        if (c == ',') c = '.';
    return FiniteTextToReal(text, value);
}

// A real typed in the editor, with the operator's own decimal separator.
bool EditorTextToReal(std::string text, double& value) {
    const char separator = FormatSettings().DecimalSeparator;
    if (separator != '.') {
        if (text.find('.') != std::string::npos) return false;
        for (auto& c : text)
            if (c == separator) c = '.';
    }
    return FiniteTextToReal(text, value);
}

bool PathExists(const std::string& path) {
    // A path that cannot even be looked at counts as there, so that it is never replaced.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return status.type() != fs::file_type::not_found;
}

std::string WithExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

// Why `file` cannot be saved: the file is read-only or not a file, or its folder cannot take the
// temporary copy that replaces it. Empty when nothing stands in the way that can be seen before
// trying (a folder that does not exist yet is the save's own failure).
std::string WhyNotWritable(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return file + " is not a regular file";
        // Write permission for someone stands in for the read-only attribute (root passes access()).
        if ((info.st_mode & 0222) == 0) return file + " is read-only";
        if (::access(file.c_str(), W_OK) != 0) return file + ": " + std::strerror(errno);
    } else if (errno != ENOENT) {
        return file + ": " + std::strerror(errno);
    }
    std::string folder = fs::path(file).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno != ENOENT) return folder + ": " + std::strerror(errno);
    return {};
}

// Why the per-user parameter file cannot be trusted, empty when it can: anyone but this user and
// root could change it or a folder on its way (fileio::OnlyOwnerCanChange), or could add a file or a
// link beside it, as in a folder others may write, sticky or not (only the user's own private group
// may write it besides the user).
std::string WhyUntrusted(const std::string& file) {
    const std::string folder = fs::path(file).parent_path().string();
    std::string why;
    if (!fileio::OnlyOwnerCanChange(PathExists(file) ? file : folder, why)) return why;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
    const bool groupWrites =
        (info.st_mode & S_IWGRP) != 0 && !fileio::PrivateGroupOf(info.st_gid, ::geteuid());
    if ((info.st_mode & S_IWOTH) != 0 || groupWrites) return folder + " can be written by others";
    return {};
}

} // namespace

TParams::TParams() {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    Create(ProgramFileName(), GetSpecialFolder(16), ec ? std::string() : cwd.string());
}

TParams::TParams(const std::string& programPath, const std::string& appDataPath, const std::string& currentDir) {
    Create(programPath, appDataPath, currentDir);
}

void TParams::Create(const std::string& programPath, const std::string& appDataPath, const std::string& currentDir) {
    FCurrentDir = currentDir.empty() ? fs::path(programPath).parent_path().string() : currentDir;
    if (FCurrentDir.empty()) FCurrentDir = "/";
    NormalisePath(FCurrentDir, true);

    FCurrentFilename = fs::path(programPath).filename().string();
    FExe_Ini = FCurrentDir + WithExtension(FCurrentFilename, ".ini");
    if (!PathExists(FExe_Ini)) FExe_Ini = WithExtension(programPath, ".ini");

    CanWriteToIni = true;
    FAppDataPath = appDataPath;
    if (!FAppDataPath.empty()) {
        const fs::path folder = fs::path(FAppDataPath) / "Quendal";
        FExe_Ini = (folder / WithExtension(FCurrentFilename, ".INI")).string();
        // The configuration folder itself may not exist yet on a fresh account. The file holds the
        // password's digest and decides how the machine moves: the folders made for it are this
        // user's alone, whatever the umask.
        std::string why;
        if (!fileio::MakePrivateFolders(folder.string(), why)) {
            CanWriteToIni = false;
            FNotKeptReason = "the folder " + folder.string() + " cannot be made (" + why + ")";
        } else if (why = WhyUntrusted(FExe_Ini); !why.empty()) {
            // Another user who can change the file, or a folder on its way, could have planted a work
            // offset or a password: such a file is neither read nor written.
            CanWriteToIni = false;
            FUntrusted = true;
            FNotKeptReason = why;
        }
    }
    FProgramFileExeIni = WithExtension(programPath, ".ini");
    if (CanWriteToIni) {
        // The save replaces the file through a temporary file beside it, so the folder must take
        // one as well.
        const std::string why = WhyNotWritable(FExe_Ini);
        if (!why.empty() || !IsFileWritable(FExe_Ini)) {
            CanWriteToIni = false;
            FNotKeptReason = why.empty() ? FExe_Ini + " cannot be written" : why;
        }
    }
}

bool TParams::IsVornProgram() const { return IsVornProgramName(FCurrentFilename); }

void TParams::RefuseWrites(const std::string& message) {
    CanWriteToIni = false;
    ui::Ui().MessageBox(message, "Parameters", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}

void TParams::ProtectUnreadable(const std::string& path, const std::string& why, const char* consequence) {
    FUnreadable.insert(path);
    const std::string text = "Cannot read the parameter file " + path + (why.empty() ? "" : " (" + why + ")");
    // Every save goes to the per-user file: when that one is unreadable, nothing is saved, which
    // this message says too.
    if (path == FExe_Ini) {
        FToldNotKept = true;
        RefuseWrites(text + "; changes will not be saved");
    }
    else
        ui::Ui().MessageBox(text + consequence, "Parameters", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}

void TParams::TellIfNothingIsKept() {
    if (CanWriteToIni || FNotKeptReason.empty() || FToldNotKept) return;
    FToldNotKept = true;
    const std::string text =
        FUntrusted ? "The parameter file " + FExe_Ini + " is not used: " + FNotKeptReason +
                         ". Only you and root may own and write it and each folder on its way; until that is "
                         "fixed, the program runs on the default parameters and saves none."
                   : "Changes to the parameters will not be kept: " + FNotKeptReason + ".";
    ui::Ui().MessageBox(text, "Parameters", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}

void TParams::LoadParams(const std::string& inifile) {
    const std::string source =
        !inifile.empty() ? inifile : PathExists(FExe_Ini) ? FExe_Ini : FProgramFileExeIni;
    // A per-user file that others could have changed is not read: the defaults hold.
    const TMemIniFile ini = inifile.empty() && FUntrusted ? TMemIniFile() : TMemIniFile(source);
    const auto state = ini.LoadState();
    // A broken read-only file beside the program stops nothing but its own overwriting: the
    // per-user file is still made at the first save.
    if (state == TMemIniFile::TLoadState::Unreadable || state == TMemIniFile::TLoadState::Malformed)
        ProtectUnreadable(source, ini.LoadError(), "; it will not be overwritten");

    const bool vorn = IsVornProgram();
    for (const auto& p : kParams) {
        const double def = vorn && !std::isnan(p.vornDef) ? p.vornDef : p.def;
        std::visit(TOverload{
                       [&](double TParams::*f) {
                           double value = def;
                           this->*f = FileTextToReal(ini.ReadString(p.section, p.key, ""), value) ? value : def;
                       },
                       [&](int TParams::*f) { this->*f = ini.ReadInteger(p.section, p.key, static_cast<int>(def)); },
                       [&](bool TParams::*f) { this->*f = ini.ReadBool(p.section, p.key, def != 0); },
                       [&](std::string TParams::*f) { this->*f = ini.ReadString(p.section, p.key, ""); },
                   },
                   p.field);
    }
    // Nothing is written into a folder that others could change, the previews' bitmap neither.
    if (TempBitmapFilename.empty() && !FUntrusted)
        TempBitmapFilename = (fs::path(FExe_Ini).parent_path() / "temp.bmp").string();
    if (OperatorPassword.empty()) OperatorPassword = DefaultOperatorPasswordDigest();
    ApplyLimits();
    // Said once, at the first load (start-up): every later save is skipped without a word.
    TellIfNothingIsKept();
}

bool TParams::SaveParams(const std::string& inifile) {
    if (!CanWriteToIni) return false;
    const std::string target = inifile.empty() ? FExe_Ini : inifile;
    if (FUnreadable.count(target)) return false; // the operator has been told
    // The per-user file is looked at again before it is read and written: what another user could
    // have added or changed since the start is neither kept nor followed.
    if (target == FExe_Ini && !FAppDataPath.empty()) {
        if (const std::string why = WhyUntrusted(FExe_Ini); !why.empty()) {
            FUntrusted = true;
            RefuseWrites(
                "The parameters are not saved: " + why + ". Only you and root may own and write " + FExe_Ini +
                " and each folder on its way, and only you the folder that holds it; nothing more is "
                "saved in this run.");
            return false;
        }
    }
    TMemIniFile ini(target);
    const auto state = ini.LoadState();
    if (state == TMemIniFile::TLoadState::Unreadable || state == TMemIniFile::TLoadState::Malformed) {
        ProtectUnreadable(target, ini.LoadError(), "; changes will not be saved");
        return false;
    }
    for (const auto& p : kParams) {
        std::visit(TOverload{
                       [&](double TParams::*f) { ini.WriteString(p.section, p.key, FloatToText(this->*f)); },
                       [&](int TParams::*f) { ini.WriteInteger(p.section, p.key, this->*f); },
                       [&](bool TParams::*f) { ini.WriteBool(p.section, p.key, this->*f); },
                       [&](std::string TParams::*f) { ini.WriteString(p.section, p.key, this->*f); },
                   },
                   p.field);
    }
    if (ini.UpdateFile()) return true;
    ui::Ui().MessageBox("Cannot save the parameter file " + target + ": " + ini.LastError(), "Parameters",
                        ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
    return false;
}

void TParams::ApplyLimits() {
    for (const auto& p : kParams) {
        if (p.limit == TLimit::None) continue;
        std::visit(TOverload{
                       [&](double TParams::*f) {
                           double& v = this->*f;
                           if (!(v >= p.lower)) v = p.belowValue; // NaN counts as below
                           else if (v > p.upper) v = p.aboveValue;
                       },
                       [&](int TParams::*f) {
                           int& v = this->*f;
                           if (v > 1 || v == 0) v = 1;
                           else if (v < -1) v = -1;
                       },
                       [](auto) {},
                   },
                   p.field);
    }
}

namespace {

// The editor text of a row's current value.
std::string RowText(const TParams& params, const TParamDef& p) {
    if (auto f = std::get_if<double TParams::*>(&p.field)) return RealToDimText(params.**f);
    if (auto f = std::get_if<int TParams::*>(&p.field)) return IntToText(params.**f);
    return std::string();
}

} // namespace

void TParams::ReadParamsIntoParamEditor(TParamTreeview& tree) {
    tree.Clear();
    FShownText.clear();
    for (const TRow row : {TRow::Axes, TRow::Offsets}) {
        const int root = tree.AddRoot(row == TRow::Axes ? kAxesRoot : kOffsetsRoot);
        for (const auto& p : kParams) {
            if (p.row != row) continue;
            const std::string value = RowText(*this, p);
            tree.AddChild(root, p.limit == TLimit::Direction ? ParamToggleNodeText(p.key, p.hint, value, kDirectionChoices)
                                                              : ParamEditNodeText(p.key, p.hint, value));
            FShownText[p.key] = value;
        }
    }
}

void TParams::UpdateParamEditor(TParamTreeview& tree) {
    for (const auto& p : kParams) {
        if (p.row != TRow::Offsets) continue;
        const std::string value = RowText(*this, p);
        tree.SetValueByKey(p.key, value);
        FShownText[p.key] = value;
    }
}

bool TParams::WriteParamsFromParamEditor(TParamTreeview& tree) {
    bool allStored = true;
    for (const auto& p : kParams) {
        if (p.row == TRow::None) continue;
        const std::string text = tree.GetValueByKey(p.key);
        if (text.empty()) continue;
        // A row the operator left alone keeps the full value behind its rounded text.
        const auto shown = FShownText.find(p.key);
        if (shown != FShownText.end() && shown->second == text) continue;

        bool stored = false;
        if (auto f = std::get_if<double TParams::*>(&p.field)) {
            double value = 0;
            if ((stored = EditorTextToReal(text, value))) this->**f = value;
        } else if (auto f = std::get_if<int TParams::*>(&p.field)) {
            int value = 0;
            if ((stored = TryTextToInt(text, value))) this->**f = value;
        }
        if (stored) {
            FShownText[p.key] = text;
            continue;
        }
        allStored = false;
        const std::string value = RowText(*this, p);
        tree.SetValueByKey(p.key, value);
        FShownText[p.key] = value;
        ui::Ui().MessageBox(std::string("Invalid value for ") + p.key, "Parameters", ui::TMsgButtons::Ok,
                            ui::TMsgIcon::Warning);
    }
    ApplyLimits();
    return allStored;
}

void CreateParams() { Params = std::make_unique<TParams>(); }

void FreeParams() { Params.reset(); }

TParamsGuard::TParamsGuard(const std::string& programPath)
    : TParamsGuard(std::make_unique<TParams>(programPath, std::string(), fs::path(programPath).parent_path().string())) {
    Params->LoadParams();
    Params->CanWriteToIni = false;
}

TParamsGuard::TParamsGuard(std::unique_ptr<TParams> fresh) : previous_(std::move(Params)) {
    Params = std::move(fresh);
    for (int axis : {AxisX, AxisY, AxisZ}) {
        savedWorkOffset_[axis] = WorkOffset[axis];
        savedActiveWorkOffset_[axis] = ActiveWorkOffset[axis];
    }
    WorkOffset = TRVector{};
    ApplyWorkOffset();
}

TParamsGuard::~TParamsGuard() {
    Params = std::move(previous_);
    for (int axis : {AxisX, AxisY, AxisZ}) {
        WorkOffset[axis] = savedWorkOffset_[axis];
        ActiveWorkOffset[axis] = savedActiveWorkOffset_[axis];
    }
}
