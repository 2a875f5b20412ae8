#pragma once
// The machine parameters, the PCB wizard's settings and the general options, their INI file and
// the rows of the operator's parameter editor. One instance, the global `Params`, is created at
// start-up (CreateParams) and read directly by every part of the program.

#include <map>
#include <set>
#include <memory>
#include <string>

class TParamTreeview;

class TParams {
public:
    // Takes the program path from the command line, the per-user folder from the user's
    // configuration folder and the current folder from the process.
    TParams();
    // The same with the three places given (an empty appDataPath: the system gives none).
    TParams(const std::string& programPath, const std::string& appDataPath, const std::string& currentDir);

    // Every parameter from inifile, else from the per-user file when it exists, else from the file
    // beside the program; a missing or unconvertible key gives the default; then the limits. A file
    // that exists but cannot be read (or is not INI text, or is not a regular file of at most
    // 4 MiB) gives the defaults, tells the operator why, and is never written for the rest of the
    // run; when that file is the per-user file, where every save goes, no save happens at all.
    // The first load also tells the operator once when nothing can be saved in this run (the
    // per-user folder cannot be made or written, the file is read-only) and why. A per-user file
    // that anyone but this user and root could have changed (it, a folder on its way or a link
    // followed belongs to another user or is writable by others, or the folder that holds it can be
    // written by anyone but the user, sticky or not; a group counts as the user when it is the
    // user's own private group) is neither read nor written: the defaults hold, and the operator is
    // told which path to fix.
    void LoadParams(const std::string& inifile = std::string());
    // Every parameter into inifile, else into the per-user file, keeping the rest of that file.
    // The per-user file is judged again as at the start before it is read and written; when it no
    // longer passes, the operator is told once and nothing more is saved in this run. False when
    // nothing was written (not allowed for this run, no longer trusted, or the write failed).
    bool SaveParams(const std::string& inifile = std::string());

    void ReadParamsIntoParamEditor(TParamTreeview& tree);
    // The three offset rows from OffsetX, OffsetY, OffsetZ.
    void UpdateParamEditor(TParamTreeview& tree);
    // Stores the rows the operator changed, then the limits. A row that does not convert is
    // refused (the old value stays and the row shows it again); false when any row was refused.
    bool WriteParamsFromParamEditor(TParamTreeview& tree);

    // The limits and the direction rule, as applied after every load and editor write.
    void ApplyLimits();

    const std::string& ProgramFileExeIni() const { return FProgramFileExeIni; }
    const std::string& ExeIni() const { return FExe_Ini; }
    bool CanWrite() const { return CanWriteToIni; }
    // True for the program file that drives the Vorn controller ("VANTORELLE6", any case and extension).
    bool IsVornProgram() const;

    // "AXIS"
    double StepsPerMM = 0;
    double StepsPerMMZ = 0;
    int Acceleration = 0;
    double CycleTime = 0;
    double HomeSpeedQuick = 0;
    double HomeSpeedSlow = 0;
    double HomeBackoff = 0;
    int HomeDirectionX = 0;
    int HomeDirectionY = 0;
    int HomeDirectionZ = 0;
    int MotorDirectionX = 0;
    int MotorDirectionY = 0;
    int MotorDirectionZ = 0;
    double TravelXPositive = 0;
    double TravelYPositive = 0;
    double TravelZPositive = 0;
    double TravelXNegative = 0;
    double TravelYNegative = 0;
    double TravelZNegative = 0;
    double G28PosX = 0;
    double G28PosY = 0;
    double G28PosZ = 0;
    double MaxContourAngle = 0;
    double RapidRate = 0;
    double ProgramFeed = 0;
    double JogSpeed = 0;
    double OffsetX = 0;
    double OffsetY = 0;
    double OffsetZ = 0;
    // "PCBWizard"
    double PCBCutDepth = 0;
    double PCBRetractHeight = 0;
    double PCBCutterDiameter = 0;
    double PCBWidthX = 0;
    double PCBHeightY = 0;
    int PCBEngraveTool = 0;
    int PCBPilotDrillTool = 0;
    bool PCBPilotOnlyMode = false;
    bool PCBCutCCW = false;
    // "GENERAL"
    bool UseBilletDef = false;
    bool UseBitmapPreviews = false;
    bool GroupTools = false;
    std::string TempBitmapFilename;
    std::string LastFNCFile;
    std::string LastGerberFile;
    bool NextMoveControl = false;
    // The digest of the password behind the parameter editor (see OperatorPassword.h); never a
    // row of the editor.
    std::string OperatorPassword;

private:
    void Create(const std::string& programPath, const std::string& appDataPath, const std::string& currentDir);
    void RefuseWrites(const std::string& message);
    // Keeps a file that could not be read from being written in this run.
    void ProtectUnreadable(const std::string& path, const std::string& why, const char* consequence);
    void TellIfNothingIsKept();

    std::string FCurrentDir;
    std::string FCurrentFilename;
    std::string FExe_Ini;
    bool CanWriteToIni = true;
    // Why CanWriteToIni was cleared when the parameters were created; told once, at the first load.
    std::string FNotKeptReason;
    // The per-user file, or a folder on its way, could be changed by another user: it is neither
    // read nor written (FNotKeptReason names the path).
    bool FUntrusted = false;
    bool FToldNotKept = false;
    std::string FAppDataPath;
    std::string FProgramFileExeIni;
    // Files that could not be read in this run; none of them is ever written.
    std::set<std::string> FUnreadable;
    // The text each editor row was last given, so that untouched rows keep their full value.
    std::map<std::string, std::string> FShownText;

    friend class TParamsGuard;
};

// The one instance; empty until CreateParams.
extern std::unique_ptr<TParams> Params;

// Creates Params from the process (start-up; the fields stay 0 until LoadParams); FreeParams
// releases it (shut-down).
void CreateParams();
void FreeParams();

// Tests: puts a fresh TParams in place of Params for the guard's lifetime and sets WorkOffset and
// ActiveWorkOffset to zero; restores all three on destruction. The first form loads every default
// (its files lie beside a program path that does not exist, there is no per-user folder) and never
// writes a file; the program name picks the controller's defaults, e.g. "/nonexistent/Vantorelle6".
class TParamsGuard {
public:
    explicit TParamsGuard(const std::string& programPath = "/nonexistent/quendal/Zemba");
    explicit TParamsGuard(std::unique_ptr<TParams> fresh);
    ~TParamsGuard();
    TParamsGuard(const TParamsGuard&) = delete;
    TParamsGuard& operator=(const TParamsGuard&) = delete;

    TParams& operator*() const { return *Params; }
    TParams* operator->() const { return Params.get(); }

private:
    std::unique_ptr<TParams> previous_;
    double savedWorkOffset_[3] = {};
    double savedActiveWorkOffset_[3] = {};
};
