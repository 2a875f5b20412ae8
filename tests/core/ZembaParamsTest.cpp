/*
 * Tests TParams, the machine parameter set that is loaded from an INI file and saved back to it.
 * The tests cover its defaults, where the file is looked for, its limits, and its independence
 * from the decimal separator. They also check which unreadable, oversized or foreign-writable
 * files it refuses, its rows in the parameter editor, its operator password digest, its file modes
 * and TParamsGuard. The fixture gives each test its own temporary program, configuration and
 * current folders, and records every operator message through a UI guard. Tables of member
 * pointers let one loop check each default or compare two loaded sets. Checks that need root,
 * their own mount namespace or their own name databases run in a child through RunInChild, and are
 * skipped when the child cannot be set up.
 */
#include "platform/wire/NumText.h"
#include "core/OperatorPassword.h"
#include "core/ProgramIdentity.h"
#include "core/VectorsNet.h"
#include "core/ZembaParams.h"
#include "platform/ini/IniFile.h"
#include "platform/paramtree/ParamTreeview.h"
#include "platform/ui/UiService.h"
#include "platform/fileio/BoundedFile.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A program folder, a configuration folder and a current folder of their own per test.
class ParamsTest : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the pattern in place, so each test gets a fresh root. The
    // program file under prog is never created; only its path and name matter.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quendal-params-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "prog");
        fs::create_directories(root_ / "cfg");
        fs::create_directories(root_ / "cwd");
    }
    // Tests take rights away from files and folders (perms::none, 0700, read-only). Owner rights
    // are added back to every entry first so that remove_all can enter and delete each of them.
    // The error_code overloads keep teardown from throwing when that still fails.
    void TearDown() override {
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // The program name picks controller defaults and the per-user file's name, as
    // ProgramNamePicksControllerDefaults shows.
    std::string Program(const std::string& name = "zemba") const { return (root_ / "prog" / name).string(); }
    std::string Cfg() const { return (root_ / "cfg").string(); }
    std::string Cwd() const { return (root_ / "cwd").string(); }
    // The per-user file has an upper-case .INI extension, while the file beside the program and
    // the one in the current folder use lower case.
    std::string UserIni(const std::string& name = "zemba.INI") const { return (root_ / "cfg" / "Quendal" / name).string(); }
    // The fallback file is the program path with ".ini" appended, next to the program.
    std::string Fallback() const { return Program() + ".ini"; }

    // An empty configuration folder (withCfg false) makes TParams look in the current folder and
    // then beside the program, instead of in the per-user folder.
    std::unique_ptr<TParams> Make(const std::string& program = "zemba", bool withCfg = true) const {
        return std::make_unique<TParams>(Program(program), withCfg ? Cfg() : std::string(), Cwd());
    }
    std::unique_ptr<TParams> Loaded(const std::string& program = "zemba") const {
        auto p = Make(program);
        p->LoadParams();
        return p;
    }
    // Written in binary mode so that NUL bytes and exact newlines reach the disk unchanged, which
    // the corrupt-file tests depend on.
    static void Put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns the file's exact bytes, so a test can compare a file before and after a refused
    // save.
    static std::string Get(const std::string& path) {
        std::string content;
        ReadWholeFile(path, content);
        return content;
    }

    fs::path root_;
    // Collects every message the code shows the operator, so a test can check both the text and
    // the count.
    ui::TRecordingUi ui_;
    // Declared after ui_, so it is built after the recorder it installs and destroyed before it;
    // swapping the two members would leave the guard holding a destroyed recorder.
    ui::TUiGuard uiGuard_{ui_};
};

// Pairs an INI key with a pointer to a double member, so one loop can read (*p).*field for every
// tabled real.
struct RealCase {
    const char* key;
    double TParams::*field;
    double value;
};

// Every real and integer of the table with its default for a program that is not the Vorn one.
const RealCase kRealDefaults[] = {
    {"StepsPerMM", &TParams::StepsPerMM, 40},         {"StepsPerMMZ", &TParams::StepsPerMMZ, 78.74025},
    {"CycleTime", &TParams::CycleTime, 0.001},        {"HomeSpeedQuick", &TParams::HomeSpeedQuick, 2000},
    {"HomeSpeedSlow", &TParams::HomeSpeedSlow, 250},  {"HomeBackoff", &TParams::HomeBackoff, 5},
    {"TravelXPositive", &TParams::TravelXPositive, 0}, {"TravelYPositive", &TParams::TravelYPositive, 210},
    {"TravelZPositive", &TParams::TravelZPositive, 5}, {"TravelXNegative", &TParams::TravelXNegative, -330},
    {"TravelYNegative", &TParams::TravelYNegative, -5}, {"TravelZNegative", &TParams::TravelZNegative, -35},
    {"G28PosX", &TParams::G28PosX, -200},             {"G28PosY", &TParams::G28PosY, 175},
    {"G28PosZ", &TParams::G28PosZ, 0},                {"MaxContourAngle", &TParams::MaxContourAngle, 30},
    {"RapidRate", &TParams::RapidRate, 4000},         {"ProgramFeed", &TParams::ProgramFeed, 1000},
    {"JogSpeed", &TParams::JogSpeed, 4000},           {"OffsetX", &TParams::OffsetX, 0},
    {"OffsetY", &TParams::OffsetY, 0},                {"OffsetZ", &TParams::OffsetZ, 0},
    {"PCBCutDepth", &TParams::PCBCutDepth, 0.3},      {"PCBRetractHeight", &TParams::PCBRetractHeight, 3},
    {"PCBCutterDiameter", &TParams::PCBCutterDiameter, 0.25}, {"PCBWidthX", &TParams::PCBWidthX, 150},
    {"PCBHeightY", &TParams::PCBHeightY, 120},
};

// The integer counterpart of RealCase; integer keys share their section with the reals (AXIS or
// PCBWizard by prefix).
struct IntCase {
    const char* key;
    int TParams::*field;
    int value;
};
// Only the integer keys; Acceleration is the only value that is not 1, -1 or 2.
const IntCase kIntDefaults[] = {
    {"Acceleration", &TParams::Acceleration, 200000}, {"HomeDirectionX", &TParams::HomeDirectionX, 1},
    {"HomeDirectionY", &TParams::HomeDirectionY, -1}, {"HomeDirectionZ", &TParams::HomeDirectionZ, 1},
    {"MotorDirectionX", &TParams::MotorDirectionX, 1}, {"MotorDirectionY", &TParams::MotorDirectionY, 1},
    {"MotorDirectionZ", &TParams::MotorDirectionZ, 1}, {"PCBEngraveTool", &TParams::PCBEngraveTool, 1},
    {"PCBPilotDrillTool", &TParams::PCBPilotDrillTool, 2},
};

// Flags, some stored under PCBWizard and the rest under GENERAL.
struct BoolCase {
    const char* key;
    bool TParams::*field;
    bool value;
};
// The default flags, mixing true and false so a value lost on a round trip shows up.
const BoolCase kBoolDefaults[] = {
    {"PCBPilotOnlyMode", &TParams::PCBPilotOnlyMode, true}, {"PCBCutCCW", &TParams::PCBCutCCW, false},
    {"UseBilletDef", &TParams::UseBilletDef, true},         {"UseBitmapPreviews", &TParams::UseBitmapPreviews, false},
    {"GroupTools", &TParams::GroupTools, false},            {"NextMoveControl", &TParams::NextMoveControl, true},
};

// Compares every tabled member and the three file names; OperatorPassword is not compared here.
void ExpectSameValues(const TParams& a, const TParams& b) {
    for (const auto& c : kRealDefaults) EXPECT_EQ(a.*c.field, b.*c.field) << c.key;
    for (const auto& c : kIntDefaults) EXPECT_EQ(a.*c.field, b.*c.field) << c.key;
    for (const auto& c : kBoolDefaults) EXPECT_EQ(a.*c.field, b.*c.field) << c.key;
    EXPECT_EQ(a.TempBitmapFilename, b.TempBitmapFilename);
    EXPECT_EQ(a.LastFNCFile, b.LastFNCFile);
    EXPECT_EQ(a.LastGerberFile, b.LastGerberFile);
}

// With no file anywhere, ExeIni already names the per-user file before it exists, the Quendal
// folder is made, and nothing is shown to the operator.
TEST_F(ParamsTest, FirstStartLoadsDefaultsAndSavesEveryKey) {
    auto p = Loaded();
    EXPECT_EQ(p->ExeIni(), UserIni());
    EXPECT_TRUE(fs::is_directory(root_ / "cfg" / "Quendal"));
    for (const auto& c : kRealDefaults) EXPECT_EQ((*p).*c.field, c.value) << c.key;
    for (const auto& c : kIntDefaults) EXPECT_EQ((*p).*c.field, c.value) << c.key;
    for (const auto& c : kBoolDefaults) EXPECT_EQ((*p).*c.field, c.value) << c.key;
    EXPECT_EQ(p->TempBitmapFilename, (root_ / "cfg" / "Quendal" / "temp.bmp").string());
    EXPECT_EQ(p->LastFNCFile, "");
    EXPECT_TRUE(ui_.Messages().empty());

    // Non-default values, including a path with a space, so the round trip below proves these
    // values are written and read back.
    p->LastFNCFile = "/home/op/board 1.fnc";
    p->CycleTime = 0.0005;
    ASSERT_TRUE(p->SaveParams());
    const TMemIniFile ini(UserIni());
    // A key that begins with "PCB" belongs to PCBWizard and any other key to AXIS; rfind with
    // position 0 is a prefix test.
    const auto sectionOf = [](const std::string& key) { return key.rfind("PCB", 0) == 0 ? "PCBWizard" : "AXIS"; };
    for (const auto& c : kRealDefaults) EXPECT_TRUE(ini.ValueExists(sectionOf(c.key), c.key)) << c.key;
    for (const auto& c : kIntDefaults) EXPECT_TRUE(ini.ValueExists(sectionOf(c.key), c.key)) << c.key;
    for (const char* key : {"UseBilletDef", "UseBitmapPreviews", "GroupTools", "TempBitmapFilename", "LastFNCFile",
                            "LastGerberFile", "NextMoveControl"})
        EXPECT_TRUE(ini.ValueExists("GENERAL", key)) << key;
    // Reals are written in their shortest text that reads back the same: 78.74025 rather than
    // padded digits, and 0.0005 rather than an exponent form.
    EXPECT_EQ(ini.ReadString("AXIS", "StepsPerMMZ", ""), "78.74025");
    EXPECT_EQ(ini.ReadString("AXIS", "CycleTime", ""), "0.0005"); // as a person would write it
    // Flags are written as 1 or 0.
    EXPECT_EQ(ini.ReadString("PCBWizard", "PCBPilotOnlyMode", ""), "1");

    // A second TParams loads the file just saved, which proves that each written value reads back
    // equal.
    auto again = Loaded();
    ExpectSameValues(*p, *again);
}

// The default constructor takes its folders from the process: XDG_CONFIG_HOME gives the
// configuration folder and SetProgramFileName gives the program path. The name Vantorelle6 marks
// the Vorn program.
TEST_F(ParamsTest, FromTheProcessUsesTheConfigurationFolderAndTheProgramName) {
    TEnvironmentGuard config("XDG_CONFIG_HOME", (root_ / "xdg").string());
    SetProgramFileName(Program("Vantorelle6"));
    TParams p;
    EXPECT_EQ(p.ExeIni(), (root_ / "xdg" / "Quendal" / "Vantorelle6.INI").string());
    EXPECT_EQ(p.ProgramFileExeIni(), Program("Vantorelle6") + ".ini");
    EXPECT_TRUE(p.IsVornProgram());
    EXPECT_TRUE(p.CanWrite());
    // The program name is process-wide state, so it is cleared again for the tests that follow.
    SetProgramFileName("");
}

TEST_F(ParamsTest, SourceOfTheParameters) {
    // Only the file beside the program exists, so it is the one read.
    Put(Fallback(), "[AXIS]\nStepsPerMM=100\n");
    auto fromFallback = Loaded();
    EXPECT_EQ(fromFallback->StepsPerMM, 100);
    EXPECT_EQ(fromFallback->ProgramFileExeIni(), Fallback());
    // The fallback is only read; the save creates the per-user file and leaves the fallback byte
    // for byte as it was.
    ASSERT_TRUE(fromFallback->SaveParams()); // the first save makes the per-user copy
    EXPECT_EQ(TMemIniFile(UserIni()).ReadString("AXIS", "StepsPerMM", ""), "100");
    EXPECT_EQ(Get(Fallback()), "[AXIS]\nStepsPerMM=100\n");

    // Present, the per-user file wins, and what it holds beside the parameters survives a save.
    Put(UserIni(), "; mine\n[axis]\nstepspermm=200\nCalibratedBy=op\n[Extra]\nKeep=1\n");
    // Section and key names match regardless of case ([axis] and stepspermm are read as AXIS and
    // StepsPerMM). Keys and sections that TParams does not know, and the leading comment, are kept
    // on save.
    auto p = Loaded();
    EXPECT_EQ(p->StepsPerMM, 200);
    ASSERT_TRUE(p->SaveParams());
    const TMemIniFile ini(UserIni());
    EXPECT_EQ(ini.ReadString("AXIS", "CalibratedBy", ""), "op");
    EXPECT_EQ(ini.ReadString("Extra", "Keep", ""), "1");
    // A prefix check: the saved file still begins with the operator's comment line.
    EXPECT_EQ(Get(UserIni()).rfind("; mine\n", 0), 0u);

    // Without a configuration folder: the file in the current folder, else the one beside the program.
    EXPECT_EQ(Make("zemba", false)->ExeIni(), Fallback());
    // ExeIni is decided when TParams is built, so the file in the current folder must exist before
    // Make for it to be chosen over the fallback.
    Put(Cwd() + "/zemba.ini", "[AXIS]\nStepsPerMM=300\n");
    auto fromCwd = Make("zemba", false);
    EXPECT_EQ(fromCwd->ExeIni(), Cwd() + "/zemba.ini");
    fromCwd->LoadParams();
    EXPECT_EQ(fromCwd->StepsPerMM, 300);
}

TEST_F(ParamsTest, LimitsDirectionsAndBadValues) {
    // Exactly one of real and integer is set in each case; expected is a double so that one
    // comparison serves both kinds.
    struct Case {
        const char* line;
        double TParams::*real;
        int TParams::*integer;
        double expected;
    };
    // As the cases show, a direction of 0 or any positive number becomes 1 and any negative number
    // becomes -1. Rates and speeds are clamped into a range (a RapidRate of 5 goes up to 5000, a
    // ProgramFeed of 5 goes up to 800). An angle outside 0..360 returns to 45, and text that is
    // not a finite number, or a fraction for an integer, keeps the default.
    const Case cases[] = {
        {"HomeDirectionX=0", nullptr, &TParams::HomeDirectionX, 1},
        {"HomeDirectionX=7", nullptr, &TParams::HomeDirectionX, 1},
        {"HomeDirectionX=-3", nullptr, &TParams::HomeDirectionX, -1},
        {"MotorDirectionZ=-1", nullptr, &TParams::MotorDirectionZ, -1},
        {"RapidRate=5", &TParams::RapidRate, nullptr, 5000}, // the maximum, not the default
        {"RapidRate=6000", &TParams::RapidRate, nullptr, 5000},
        {"ProgramFeed=5", &TParams::ProgramFeed, nullptr, 800},
        {"ProgramFeed=9000", &TParams::ProgramFeed, nullptr, 5000},
        {"JogSpeed=6000", &TParams::JogSpeed, nullptr, 5000},
        {"JogSpeed=1", &TParams::JogSpeed, nullptr, 1500},
        {"MaxContourAngle=400", &TParams::MaxContourAngle, nullptr, 45},
        {"MaxContourAngle=-1", &TParams::MaxContourAngle, nullptr, 45},
        {"MaxContourAngle=360", &TParams::MaxContourAngle, nullptr, 360},
        {"StepsPerMM=abc", &TParams::StepsPerMM, nullptr, 40},
        {"StepsPerMM=", &TParams::StepsPerMM, nullptr, 40},
        {"TravelXPositive=nan", &TParams::TravelXPositive, nullptr, 0},
        {"TravelXPositive=inf", &TParams::TravelXPositive, nullptr, 0},
        {"TravelZNegative=-infinity", &TParams::TravelZNegative, nullptr, -35},
        {"Acceleration=1.5", nullptr, &TParams::Acceleration, 200000},
    };
    // Each case rewrites the file with that single line, so every other field stays at its default
    // and cannot affect the result.
    for (const auto& c : cases) {
        Put(UserIni(), std::string("[AXIS]\n") + c.line + "\n");
        auto p = Loaded();
        // Both branches of the conditional convert to double, so an integer field compares exactly
        // against expected.
        EXPECT_EQ(c.real ? (*p).*c.real : (*p).*c.integer, c.expected) << c.line;
    }
    // The PCB limits work the same way: a width of 2 is raised to 10, and a NaN height keeps the
    // default 120.
    Put(UserIni(), "[PCBWizard]\nPCBWidthX=2\nPCBHeightY=nan\n");
    auto p = Loaded();
    EXPECT_EQ(p->PCBWidthX, 10);
    EXPECT_EQ(p->PCBHeightY, 120);

    // Values set directly (a NaN from elsewhere) count as below the lower limit.
    p->ProgramFeed = std::nan("");
    // ApplyLimits is public, so values set in code pass through the same limits as values read
    // from a file. A NaN ProgramFeed ends at 800, as a ProgramFeed of 5 does.
    p->ApplyLimits();
    EXPECT_EQ(p->ProgramFeed, 800);
}

TEST_F(ParamsTest, ProgramNamePicksControllerDefaults) {
    struct Case {
        const char* name;
        double stepsPerMM, rapidRate;
    };
    // The Vorn program is matched regardless of case and with or without ".exe". Plain
    // "vantorelle", without the 6, gets the ordinary defaults of 40 and 4000.
    const Case cases[] = {
        {"vantorelle6", 400, 3000}, {"VANTORELLE6", 400, 3000}, {"Vantorelle6.exe", 400, 3000},
        {"zemba", 40, 4000},        {"vantorelle", 40, 4000},
    };
    for (const auto& c : cases) {
        auto p = Loaded(c.name);
        EXPECT_EQ(p->StepsPerMM, c.stepsPerMM) << c.name;
        EXPECT_EQ(p->RapidRate, c.rapidRate) << c.name;
    }
    // The per-user file name drops ".exe", keeps the case of the rest of the name, and adds
    // ".INI".
    EXPECT_EQ(Make("Vantorelle6.exe")->ExeIni(), UserIni("Vantorelle6.INI"));
}

TEST_F(ParamsTest, RealsDoNotDependOnTheDecimalSeparator) {
    // Every pairing of process separator and file text is tried: reading accepts both a comma and
    // a dot, and writing always uses a dot.
    for (const char separator : {'.', ','}) {
        // Sets the process decimal separator for this scope only.
        TDecimalSeparatorGuard settings(separator);
        for (const char* text : {"78,74025", "78.74025"}) {
            Put(UserIni(), std::string("[AXIS]\nStepsPerMMZ=") + text + "\nCycleTime=0.001\n");
            auto p = Loaded();
            EXPECT_EQ(p->StepsPerMMZ, 78.74025) << text << " with " << separator;
            // A newly set value with a fraction, so the comma check below also covers a value that
            // was not read from the file.
            p->HomeBackoff = 2.5;
            ASSERT_TRUE(p->SaveParams());
            const TMemIniFile ini(UserIni());
            EXPECT_EQ(ini.ReadString("AXIS", "StepsPerMMZ", ""), "78.74025");
            EXPECT_EQ(ini.ReadString("AXIS", "HomeBackoff", ""), "2.5");
            // Not a single comma anywhere in the saved file, whatever the process separator.
            EXPECT_EQ(Get(UserIni()).find(','), std::string::npos);
        }
    }
}

TEST_F(ParamsTest, FileThatCannotBeReadIsNeverOverwritten) {
    // Corrupt (not text): defaults, one message, and the file stays as it is.
    const std::string corrupt("[AXIS]\nStepsPerMM=400\n\0\0\0garbage", 30);
    Put(UserIni(), corrupt);
    auto p = Loaded();
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{"Cannot read the parameter file " + UserIni() +
                                                       " (line 3 \"???garba\" holds a NUL byte); changes will "
                                                       "not be saved"});
    // Because the per-user file could not be read, saves are switched off entirely, so the
    // operator's file is never replaced by defaults.
    EXPECT_FALSE(p->CanWrite());
    EXPECT_FALSE(p->SaveParams());
    EXPECT_EQ(Get(UserIni()), corrupt);
    // The refused save adds no second message; the operator is told only at load.
    EXPECT_EQ(ui_.Messages().size(), 1u);
}

TEST_F(ParamsTest, FileWithoutReadRightsIsNeverOverwritten) {
    Put(UserIni(), "[AXIS]\nStepsPerMM=400\n");
    // No rights at all on the file; the parent restores them below before reading it back.
    fs::permissions(UserIni(), fs::perms::none);
    // In a child that obeys file rights even as root.
    const auto run = testchild::RunInChild(testchild::ObeyFileRights, [&]() -> std::string {
        auto unreadable = Loaded();
        if (unreadable->StepsPerMM != 40) return "read without the right to";
        if (unreadable->SaveParams()) return "saved";
        if (ui_.Messages() != std::vector<std::string>{"Cannot read the parameter file " + UserIni() +
                                                       " (Permission denied); changes will not be saved"})
            return "messages: " + (ui_.Messages().empty() ? std::string("none") : ui_.Messages().front());
        return {};
    });
    // The child could not be set up here, so the test is skipped rather than failed.
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
    fs::permissions(UserIni(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Get(UserIni()), "[AXIS]\nStepsPerMM=400\n");
}

TEST_F(ParamsTest, OnlyARegularFileOfASettingsFilesSizeIsRead) {
    // Taken whole, this file would set StepsPerMM; it is refused before a byte is read.
    const std::string large = "[AXIS]\nStepsPerMM=400\n" + std::string(fileio::MaxSettingsFileBytes, ';');
    Put(UserIni(), large);
    auto p = Loaded();
    EXPECT_EQ(p->StepsPerMM, 40);
    EXPECT_EQ(ui_.Messages(),
              std::vector<std::string>{"Cannot read the parameter file " + UserIni() +
                                       " (larger than 4 MiB, the largest file of this kind); changes will not be saved"});
    EXPECT_FALSE(p->SaveParams());
    // A size check is enough to prove the refused file was not rewritten.
    EXPECT_EQ(fs::file_size(UserIni()), large.size());
}

TEST_F(ParamsTest, MalformedFileBesideTheProgramProtectsOnlyItself) {
    // The read-only fallback is broken and there is no per-user file yet: the operator is told,
    // the first save still makes the per-user file, and the broken file is never written.
    const std::string corrupt = std::string("[AXIS]\nStepsPerMM=100\n") + std::string(3, '\0') + "garbage";
    Put(Fallback(), corrupt);
    auto p = Loaded();
    const std::string why = " (line 3 \"???garbage\" holds a NUL byte)";
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{"Cannot read the parameter file " + Fallback() + why +
                                                       "; it will not be overwritten"});
    // A broken fallback does not switch off saving, since the target is the per-user file.
    EXPECT_TRUE(p->CanWrite());
    p->StepsPerMM = 250;
    ASSERT_TRUE(p->SaveParams());
    EXPECT_EQ(TMemIniFile(UserIni()).ReadString("AXIS", "StepsPerMM", ""), "250");
    // The overload with a path saves to that file; a file found unreadable at load is still
    // refused by path.
    EXPECT_FALSE(p->SaveParams(Fallback()));
    EXPECT_EQ(Get(Fallback()), corrupt);
    EXPECT_EQ(ui_.Messages().size(), 1u);

    // A broken file met only when saving into it likewise stops no other save.
    const std::string other = (root_ / "other.ini").string();
    Put(other, corrupt);
    // This file is first met during the save: the save fails and adds its own message, but it
    // stops no later save.
    EXPECT_FALSE(p->SaveParams(other));
    EXPECT_EQ(Get(other), corrupt);
    EXPECT_EQ(ui_.Messages().back(), "Cannot read the parameter file " + other + why + "; changes will not be saved");
    ASSERT_TRUE(p->SaveParams());
}

TEST_F(ParamsTest, WhenNothingCanBeSavedTheOperatorIsToldOnceAtStart) {
    struct Case {
        const char* what;
        // prepare runs in the test process before the check; setup, when set, prepares the child
        // and returns an empty string once it is ready, or the reason it cannot be.
        std::function<void()> prepare;        // in this process
        std::function<std::string()> setup;  // in the child; null: no child needed
        std::string why;
    };
    const std::string folder = Cfg() + "/Quendal";
    const Case cases[] = {
        {"the per-user folder cannot be made", [&] { Put(folder, "a file in the way"); }, nullptr,
         "the folder " + folder + " cannot be made (Not a directory)"},
        {"the per-user file is read-only",
         [&] {
             Put(UserIni(), "[AXIS]\nStepsPerMM=400\n");
             fs::permissions(UserIni(), fs::perms::owner_read);
         },
         nullptr, UserIni() + " is read-only"},
        {"the per-user folder is on a read-only mount", [&] { Put(UserIni(), "[AXIS]\nStepsPerMM=400\n"); },
         [&] {
             // The read-only bind exists only in the child's own mount namespace; each helper
             // returns empty on success, so the first reason given wins.
             const std::string own = testchild::OwnMountNamespace();
             return own.empty() ? testchild::BindReadOnly(folder) : own;
         },
         UserIni() + ": Read-only file system"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh configuration folder for each case, so what one case blocked does not carry over
        // to the next.
        fs::remove_all(root_ / "cfg");
        fs::create_directories(root_ / "cfg");
        c.prepare();
        // In the first case the path in the way is a file, not the folder, so its content is the
        // snapshot instead.
        const std::string before = fs::is_regular_file(UserIni()) ? Get(UserIni()) : Get(folder);
        ui_.Clear();
        // Expects exactly one message at load and CanWrite false. Two saves in a row must both
        // fail, and loading again must not repeat the message.
        const auto check = [&]() -> std::string {
            auto p = Loaded();
            const std::vector<std::string> told = ui_.Messages();
            if (told != std::vector<std::string>{"Changes to the parameters will not be kept: " + c.why + "."})
                return "told: " + (told.empty() ? std::string("nothing") : told.front());
            if (p->CanWrite()) return "saves allowed";
            p->StepsPerMM = 1;
            if (p->SaveParams() || p->SaveParams()) return "saved";
            p->LoadParams();
            if (ui_.Messages().size() != 1) return "told again: " + ui_.Messages().back();
            return {};
        };
        if (!c.setup) {
            EXPECT_EQ(check(), "");
        } else {
            const auto run = testchild::RunInChild(c.setup, check);
            // A case that cannot be set up is noted and the remaining cases still run; the skip is
            // only reported after the loop.
            if (!run.possible) {
                skipped = run.why;
                continue;
            }
            EXPECT_EQ(run.failure, "");
        }
        EXPECT_EQ(fs::is_regular_file(UserIni()) ? Get(UserIni()) : Get(folder), before);
        // Rights are given back so the next case's remove_all and the teardown can clear these
        // folders.
        fs::permissions(root_ / "cfg", fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(UserIni())) fs::permissions(UserIni(), fs::perms::owner_all, fs::perm_options::add);
    }
    if (!skipped.empty()) GTEST_SKIP() << "a read-only mount cannot be made here: " << skipped;
}

// A parameter file that another user could have changed may hold their work offset and password:
// it is not read, nothing is written there, and the operator is told which path to fix.
TEST_F(ParamsTest, AParameterFileOthersCouldChangeIsNeitherReadNorWritten) {
    const std::string folder = Cfg() + "/Quendal";
    const std::string planted =
        "[AXIS]\nOffsetX=123\n[GENERAL]\nOperatorPassword=" + OperatorPasswordDigest("x", "salt", 1000) + "\n";
    struct Case {
        const char* what;
        // make returns false where the change cannot be made, such as chown without root, and that
        // case is then only printed.
        std::function<bool()> make; // false: cannot be made here (changing an owner needs root)
        bool planted;               // the file is there
        std::string path, why;      // the path to fix and why
    } cases[] = {
        {"folder anyone may write", [&] { return ::chmod(folder.c_str(), 0777) == 0; }, true, folder,
         "can be written by others"},
        // Others cannot remove the file there, but they can put theirs, or a link, in its place
        // whenever it is not there.
        {"folder anyone may write, with the sticky bit", [&] { return ::chmod(folder.c_str(), 01777) == 0; }, true,
         folder, "can be written by others"},
        // A group of others (a group that is the user's own private group is the user's, see below).
        {"configuration folder its group may write",
         [&] { return ::chown(Cfg().c_str(), ::geteuid(), 65534) == 0 && ::chmod(Cfg().c_str(), 0775) == 0; }, true,
         Cfg(), "can be written by others"},
        {"file anyone may write", [&] { return ::chmod(UserIni().c_str(), 0666) == 0; }, true, UserIni(),
         "can be written by others"},
        {"file of another user", [&] { return ::chown(UserIni().c_str(), 65534, 65534) == 0; }, true, UserIni(),
         "belongs to user 65534"},
        {"folder of another user", [&] { return ::chown(folder.c_str(), 65534, 65534) == 0; }, true, folder,
         "belongs to user 65534"},
        // Not there yet: nothing may be written into such a folder, and the file beside the program is
        // not taken instead.
        {"folder anyone may write, no file yet", [&] { return ::chmod(folder.c_str(), 0777) == 0; }, false, folder,
         "can be written by others"},
    };
    // The fallback offers OffsetX 7; the expected 0 shows that a refused per-user file does not
    // lead to the fallback being read.
    Put(Fallback(), "[AXIS]\nOffsetX=7\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "cfg");
        fs::create_directories(folder);
        // Every case starts from safe modes (0755 and 0700), so only the case's own change can
        // make the path unsafe.
        ASSERT_EQ(::chmod(Cfg().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        if (c.planted) Put(UserIni(), planted);
        if (!c.make()) {
            std::printf("not made here: %s\n", c.what);
            continue;
        }
        ui_.Clear();
        auto p = Loaded();
        EXPECT_EQ(p->OffsetX, 0);
        EXPECT_EQ(p->OperatorPassword, DefaultOperatorPasswordDigest());
        // Empty, unlike at first start, where it pointed to temp.bmp inside the Quendal folder.
        EXPECT_EQ(p->TempBitmapFilename, "");
        // The message names the exact path to repair (the file, the Quendal folder or the
        // configuration folder) and why it was refused.
        EXPECT_EQ(ui_.Messages(),
                  std::vector<std::string>{"The parameter file " + UserIni() + " is not used: " + c.path + " " + c.why +
                                           ". Only you and root may own and write it and each folder on its way; "
                                           "until that is fixed, the program runs on the default parameters and "
                                           "saves none."});
        EXPECT_FALSE(p->CanWrite());
        p->OffsetX = 5;
        EXPECT_FALSE(p->SaveParams());
        // A refused save leaves the planted file exactly as it was, or never creates one.
        if (c.planted) EXPECT_EQ(Get(UserIni()), planted);
        else EXPECT_FALSE(fs::exists(UserIni()));
        EXPECT_EQ(ui_.Messages().size(), 1u);
    }
    // The same folder, this user's alone again, is used as before.
    fs::remove_all(root_ / "cfg");
    Put(UserIni(), planted);
    // The same content as the planted file, with the file owner-only and the folders recreated as
    // the current user's, is read normally and shows no message.
    ASSERT_EQ(::chmod(UserIni().c_str(), 0600), 0);
    ui_.Clear();
    EXPECT_EQ(Loaded()->OffsetX, 123);
    EXPECT_TRUE(ui_.Messages().empty());
}

// The parameter file is looked at again when it is saved: whatever another user could have added
// or changed since the start (her link or her file in place of the file, a folder opened to
// everyone or handed to her) is neither read nor followed, and nothing is saved in this run.
TEST_F(ParamsTest, WhatOthersCouldChangeSinceTheStartIsNotSaved) {
    const std::string folder = Cfg() + "/Quendal";
    const std::string target = (root_ / "target.ini").string();
    const std::string planted = "[AXIS]\nOffsetX=99\n[EXTRA]\nPlanted=1\n";
    // Running as root, a link or file can be given to user 65534 with lchown, which changes the
    // link itself and not its target. Otherwise hers returns true and only the folder's mode shows
    // that another user was involved.
    const bool root = ::geteuid() == 0;
    // What another user did: as root, her link or file is hers; otherwise the folder alone gives it away.
    const auto hers = [&](const std::string& path) { return !root || ::lchown(path.c_str(), 65534, 65534) == 0; };
    struct Case {
        const char* what;
        std::function<bool()> change;
        std::string why;
    } cases[] = {
        {"her link, in a folder opened to everyone",
         [&] {
             return ::chmod(folder.c_str(), 01777) == 0 && ::symlink(target.c_str(), UserIni().c_str()) == 0 &&
                    hers(UserIni());
         },
         folder + " can be written by others"},
        {"her file, in a folder opened to everyone",
         [&] {
             Put(UserIni(), planted);
             return ::chmod(folder.c_str(), 01777) == 0 && hers(UserIni());
         },
         root ? UserIni() + " belongs to user 65534" : folder + " can be written by others"},
        {"the folder handed to her", [&] { return ::chown(folder.c_str(), 65534, 65534) == 0; },
         folder + " belongs to user 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "cfg");
        fs::remove(target);
        fs::create_directories(folder);
        // Load while the folder is still safe, so CanWrite is true and only the change made after
        // loading can cause the refusal.
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        ui_.Clear();
        auto p = Loaded();
        ASSERT_TRUE(p->CanWrite());
        if (!c.change()) {
            std::printf("not made here: %s\n", c.what);
            continue;
        }
        p->OffsetX = 5;
        EXPECT_FALSE(p->SaveParams());
        EXPECT_EQ(ui_.Messages(),
                  std::vector<std::string>{"The parameters are not saved: " + c.why + ". Only you and root may own and "
                                           "write " + UserIni() + " and each folder on its way, and only you the "
                                           "folder that holds it; nothing more is saved in this run."});
        // The link points to a file that does not exist; if it were followed, the save would
        // create target.
        EXPECT_FALSE(fs::exists(target)) << "the link was followed";
        // The link case is left out here: only a real file is compared with what was planted.
        if (fs::is_regular_file(UserIni()) && !fs::is_symlink(UserIni())) {
            EXPECT_EQ(Get(UserIni()), planted);
        }
        // Once refused, a save in the same run is refused again without another message.
        EXPECT_FALSE(p->SaveParams());
        EXPECT_EQ(ui_.Messages().size(), 1u);
    }
}

// A home, configuration or parameter folder that the user's own private group may write (as
// systems with the umask 002 make them) is the user's: the file is read and saved. Run in a child
// with a password and group database of its own.
TEST_F(ParamsTest, FoldersOfTheUsersPrivateGroupAreTheUsers) {
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry) GTEST_SKIP() << "this user has no name in the password database";
    const std::string user = entry->pw_name;
    const gid_t group = 4242;
    // A password entry for the current uid whose primary group is 4242, plus a group named after
    // the user, makes 4242 the user's own private group inside the child.
    const std::string passwd = user + ":x:" + std::to_string(::geteuid()) + ":4242::/:/bin/sh\n";
    const std::string folder = Cfg() + "/Quendal";
    Put(UserIni(), "[AXIS]\nOffsetX=123\n");
    const auto run = testchild::RunInChild(
        [&] {
            const std::string own = testchild::OwnMountNamespace();
            return own.empty() ? testchild::UseNameDatabases(root_.string(), passwd, user + ":x:4242:\n", group) : own;
        },
        [&]() -> std::string {
            // The configuration folder, the Quendal folder and the file become group-writable
            // (0775, 0770, 0660) for group 4242. The code must accept them as the user's because
            // that group is the user's private group.
            for (const auto& [path, mode] : {std::pair{Cfg(), 0775}, {folder, 0770}, {UserIni(), 0660}})
                if (::chown(path.c_str(), ::geteuid(), group) != 0 || ::chmod(path.c_str(), mode) != 0)
                    return path + ": " + std::strerror(errno);
            auto p = Loaded();
            if (!ui_.Messages().empty()) return "message: " + ui_.Messages()[0];
            if (p->OffsetX != 123 || !p->CanWrite()) return "the file was not used";
            p->OffsetX = 7;
            if (!p->SaveParams()) return "not saved";
            // An empty string means the value saved was read back by a fresh load.
            return Loaded()->OffsetX == 7 ? "" : "not read back";
        });
    if (!run.possible) GTEST_SKIP() << "a password and group database of the test's own: " << run.why;
    EXPECT_EQ(run.failure, "");
}

// The folders made for the parameter file are the user's alone, whatever the umask: the file holds
// the password's digest and another user must not replace it.
TEST_F(ParamsTest, TheFoldersMadeForTheParametersAreTheUsersAlone) {
    // Umasks of 0, 002 and 077: the folders made must be 0700 whichever one is in force.
    for (const mode_t umask : {mode_t(0), mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(umask);
        // Neither fresh<umask> nor .config exists yet, so the constructor has to create all three
        // levels.
        const fs::path config = root_ / ("fresh" + std::to_string(umask)) / ".config";
        const mode_t old = ::umask(umask);
        // Constructing TParams alone creates the folders; the umask is restored right after, so no
        // other test sees the changed value.
        TParams p(Program(), config.string(), Cwd());
        ::umask(old);
        for (const fs::path& made : {config.parent_path(), config, config / "Quendal"}) {
            struct stat st {};
            ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
        }
        EXPECT_TRUE(p.CanWrite());
    }
}

TEST_F(ParamsTest, SavingIntoAFolderThatBecameReadOnly) {
    Put(UserIni(), "[AXIS]\nStepsPerMM=400\n");
    // Loaded in the parent before the child is set up, so the child starts with a TParams that
    // still believes it can save.
    auto q = Loaded();
    const auto run = testchild::RunInChild(
        [&] {
            const std::string own = testchild::OwnMountNamespace();
            return own.empty() ? testchild::BindReadOnly(Cfg() + "/Quendal") : own;
        },
        [&]() -> std::string {
            q->StepsPerMM = 1;
            // The read-only mount makes the write fail; the failure is reported through the return
            // value and one message, not an exception.
            if (q->SaveParams()) return "saved"; // reported, no throw
            if (ui_.Messages().size() != 1) return "messages: " + std::to_string(ui_.Messages().size());
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
    // The bind existed only in the child, so the parent can read the file and see that it is
    // unchanged.
    EXPECT_EQ(Get(UserIni()), "[AXIS]\nStepsPerMM=400\n");
}

TEST_F(ParamsTest, LineBreakInAFileNameIsNotWritten) {
    auto p = Loaded();
    // If this value were written as it is, its newlines would start an AXIS section with a foreign
    // TravelXNegative.
    p->LastFNCFile = "/tmp/x\n[AXIS]\nTravelXNegative=-99999";
    ASSERT_TRUE(p->SaveParams());
    auto again = Loaded();
    // The reload keeps the default -330, and LastFNCFile comes back empty, so the value with line
    // breaks was not written.
    EXPECT_EQ(again->TravelXNegative, -330);
    EXPECT_EQ(again->LastFNCFile, "");
}

// The 26 axis keys in the order the editor shows them. The editor-refusal test relies on
// Acceleration coming before G28PosX.
const char* const kAxisRows[] = {
    "StepsPerMM",      "StepsPerMMZ",     "Acceleration",    "CycleTime",       "HomeSpeedQuick",  "HomeSpeedSlow",
    "HomeBackoff",     "HomeDirectionX",  "HomeDirectionY",  "HomeDirectionZ",  "MotorDirectionX", "MotorDirectionY",
    "MotorDirectionZ", "TravelXPositive", "TravelYPositive", "TravelZPositive", "TravelXNegative", "TravelYNegative",
    "TravelZNegative", "G28PosX",         "G28PosY",         "G28PosZ",         "MaxContourAngle", "RapidRate",
    "ProgramFeed",     "JogSpeed"};

TEST_F(ParamsTest, EditorRows) {
    auto p = Loaded();
    TParamTreeModel tree;
    // A leftover root that loading must replace: the exact count below shows that it is gone.
    tree.AddRoot("old content");
    p->ReadParamsIntoParamEditor(tree);
    const auto& nodes = tree.Nodes();
    // Two header rows, the 26 axis rows and the 3 offset rows: the Axes header is row 0, its rows
    // are 1 to 26, the Offsets header is row 27, and OffsetX, OffsetY and OffsetZ are rows 28 to
    // 30.
    ASSERT_EQ(nodes.size(), 2u + 26u + 3u);
    EXPECT_EQ(nodes[0].text,
              R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial"><B> Axes: </B></FONT></p>)");
    for (size_t i = 0; i < 26; ++i) {
        EXPECT_EQ(nodes[i + 1].key, kAxisRows[i]);
        EXPECT_EQ(nodes[i + 1].parent, 0);
    }
    EXPECT_EQ(nodes[27].text,
              R"(<p bgcolor="#F5F8FA" bgcolorto="#FFFFFF"><FONT size="10" face="Arial"><B> Offsets: </B></FONT></p>)");
    for (size_t i = 0; i < 3; ++i) {
        // Indexing "XYZ" appends one letter, giving OffsetX, OffsetY and OffsetZ.
        EXPECT_EQ(nodes[28 + i].key, std::string("Offset") + "XYZ"[i]);
        EXPECT_EQ(nodes[28 + i].parent, 27);
    }
    // Reals are shown with three decimals (2000 becomes 2000.000, 78.74025 becomes 78.740), and
    // integers without any.
    EXPECT_EQ(tree.GetValueByKey("HomeSpeedQuick"), "2000.000");
    EXPECT_EQ(tree.GetValueByKey("Acceleration"), "200000");
    EXPECT_EQ(tree.GetValueByKey("StepsPerMMZ"), "78.740");
    const auto& home = nodes[static_cast<size_t>(tree.FindKey("HomeDirectionY"))];
    // A direction is a toggle row whose props list its two choices, separated by "|".
    EXPECT_EQ(home.kind, "TOGGLE");
    EXPECT_EQ(home.value, "-1");
    EXPECT_EQ(home.props, "-1|1");
    EXPECT_EQ(home.hint, "Home Direction Y (1 is positive, -1 is negative)");
    EXPECT_EQ(nodes[1].hint, "How many motor steps to move axis by 1mm ?");
    EXPECT_EQ(nodes[1].kind, "EDIT");

    // Unlike the file, the editor follows the process separator, so -12.5 is shown as -12,500.
    TDecimalSeparatorGuard comma(',');
    p->OffsetY = -12.5;
    p->UpdateParamEditor(tree);
    EXPECT_EQ(tree.GetValueByKey("OffsetY"), "-12,500");
}

TEST_F(ParamsTest, EditorWritesBackOnlyWhatTheOperatorChanged) {
    auto p = Loaded();
    // 0.0001 is shown as 0.000, so writing back every row's text would change CycleTime to 0.
    p->CycleTime = 0.0001; // shows as 0.000
    TParamTreeModel tree;
    p->ReadParamsIntoParamEditor(tree);
    // Unchanged rows are not parsed back, so neither CycleTime nor the full precision of
    // StepsPerMMZ is lost.
    EXPECT_TRUE(p->WriteParamsFromParamEditor(tree));
    EXPECT_EQ(p->StepsPerMMZ, 78.74025);
    EXPECT_EQ(p->CycleTime, 0.0001);

    tree.SetValueByKey("StepsPerMM", "80.5");
    tree.SetValueByKey("HomeDirectionX", "-1");
    tree.SetValueByKey("JogSpeed", "9000");
    EXPECT_TRUE(p->WriteParamsFromParamEditor(tree));
    EXPECT_EQ(p->StepsPerMM, 80.5);
    EXPECT_EQ(p->HomeDirectionX, -1);
    // Rows are stored first and ApplyLimits runs afterwards, so a JogSpeed of 9000 ends at 5000
    // without a message.
    EXPECT_EQ(p->JogSpeed, 5000); // the limits run after the rows
    EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(ParamsTest, EditorRefusesRowsThatDoNotConvert) {
    struct Case {
        char separator;
        const char* text;
        bool accepted;
        double value;
    };
    // nan and inf are refused, and the editor accepts only the current process separator: "1,5" is
    // refused under a dot and "1.5" under a comma.
    const Case cases[] = {
        {'.', "abc", false, 0},  {'.', "nan", false, 0},  {'.', "inf", false, 0}, {'.', "1,5", false, 0},
        {'.', "-1.5", true, -1.5}, {',', "-1,5", true, -1.5}, {',', "1.5", false, 0},
    };
    for (const auto& c : cases) {
        TDecimalSeparatorGuard settings(c.separator);
        ui_.Clear();
        auto p = Loaded();
        TParamTreeModel tree;
        p->ReadParamsIntoParamEditor(tree);
        tree.SetValueByKey("G28PosX", c.text);
        tree.SetValueByKey("G28PosY", "100");
        // An integer row given a fraction, refused in every case, so each case has at least one
        // message.
        tree.SetValueByKey("Acceleration", "1.5");
        // One refused row makes the write return false, but the rows after it are still processed.
        EXPECT_FALSE(p->WriteParamsFromParamEditor(tree)) << c.text;
        EXPECT_EQ(p->G28PosX, c.accepted ? c.value : -200) << c.text;
        EXPECT_EQ(p->G28PosY, 100) << c.text; // later rows are stored all the same
        EXPECT_EQ(p->Acceleration, 200000);
        EXPECT_EQ(tree.GetValueByKey("Acceleration"), "200000"); // the refused row shows the value again
        // Messages follow row order: Acceleration is the third axis row and G28PosX a later one,
        // so Acceleration's message comes first.
        std::vector<std::string> expected{"Invalid value for Acceleration"};
        if (!c.accepted) expected.push_back("Invalid value for G28PosX");
        EXPECT_EQ(ui_.Messages(), expected) << c.text;
    }
}

TEST_F(ParamsTest, OperatorPasswordIsADigestSetting) {
    // Without the key: the digest of the word the operators know, never the word itself.
    auto p = Loaded();
    EXPECT_EQ(p->OperatorPassword, DefaultOperatorPasswordDigest());
    ASSERT_TRUE(p->SaveParams());
    // The saved value is the default digest itself.
    const std::string saved = TMemIniFile(UserIni()).ReadString("GENERAL", "OperatorPassword", "");
    EXPECT_EQ(saved, DefaultOperatorPasswordDigest());
    // The word the operators type is not stored in the file.
    EXPECT_EQ(Get(UserIni()).find("vexul"), std::string::npos);

    // A shop's own digest is read and kept; it is never a row of the editor.
    const std::string own = OperatorPasswordDigest("lathe", std::string(), 100);
    Put(UserIni(), "[GENERAL]\nOperatorPassword=" + own + "\n");
    auto q = Loaded();
    EXPECT_EQ(q->OperatorPassword, own);
    // The match succeeds for the upper-case form of the word the digest was made from.
    EXPECT_TRUE(OperatorPasswordMatches("LATHE", q->OperatorPassword));
    TParamTreeModel tree;
    q->ReadParamsIntoParamEditor(tree);
    EXPECT_EQ(tree.FindKey("OperatorPassword"), -1);
    // Not a single editor row, hidden or not, shows the digest's text.
    for (const auto& node : tree.Nodes()) EXPECT_EQ(node.text.find(own), std::string::npos);
    ASSERT_TRUE(q->SaveParams());
    EXPECT_EQ(TMemIniFile(UserIni()).ReadString("GENERAL", "OperatorPassword", ""), own);
}

TEST_F(ParamsTest, TheParameterFileIsReadableByItsOwnerAlone) {
    // It holds the password's digest: a first save and a save over an older, wider file both leave
    // it to its owner, whatever the umask.
    const mode_t mask = ::umask(0);
    auto p = Loaded();
    ASSERT_TRUE(p->SaveParams());
    struct stat st {};
    ASSERT_EQ(::stat(UserIni().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "new file";
    // Widened on purpose: a save over an existing file must narrow its mode back to 0600.
    ASSERT_EQ(::chmod(UserIni().c_str(), 0644), 0);
    ASSERT_TRUE(p->SaveParams());
    ASSERT_EQ(::stat(UserIni().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "file written 0644 before";
    ::umask(mask);
}

TEST(ParamsGuard, SwapsInFreshDefaultsAndRestores) {
    // Puts a non-zero work offset in the globals, so the guard can be seen clearing it and putting
    // it back.
    WorkOffset = MakeRVector(1, 2, 3);
    ApplyWorkOffset();
    {
        // The guard replaces the global Params with fresh defaults and clears both work offsets
        // while it lives.
        TParamsGuard guard;
        EXPECT_EQ(Params->StepsPerMM, 40);
        EXPECT_EQ(Params->StepsPerMMZ, 78.74025);
        EXPECT_EQ(WorkOffset, TRVector{});
        EXPECT_EQ(ActiveWorkOffset, TRVector{});
        // A guarded Params never saves, so a test cannot write a parameter file by accident.
        EXPECT_FALSE(Params->SaveParams()); // tests never write a parameter file by accident
        Params->StepsPerMM = 1;
        {
            // Guards nest. A program path that does not exist still picks the Vorn defaults by
            // name, and the guard itself gives access to the parameters through ->.
            TParamsGuard vorn("/nonexistent/Vantorelle6");
            EXPECT_EQ(vorn->StepsPerMM, 400);
            EXPECT_EQ(vorn->RapidRate, 3000);
        }
        // Leaving the inner guard brings back the outer set, including the change made to it.
        EXPECT_EQ(Params->StepsPerMM, 1);
    }
    // Leaving the outer guard restores both the work offset and the active work offset set before
    // it.
    EXPECT_EQ(WorkOffset, MakeRVector(1, 2, 3));
    EXPECT_EQ(ActiveWorkOffset, MakeRVector(1, 2, 3));
    // Clears the globals again so the tests that follow start with no work offset.
    WorkOffset = TRVector{};
    ApplyWorkOffset();
}

} // namespace
