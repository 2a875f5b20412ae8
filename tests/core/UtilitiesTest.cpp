/*
 * Tests the general helpers: number-text filtering, trailing-number parsing, unique file names,
 * writability probes, path normalising, XDG special folders, dimension text, cycle time text and
 * event-pumping delays. Tests that touch the disk work in a fresh temporary folder, and global
 * state is set through guards that restore it afterwards. The read-only file system case runs in a
 * forked child with its own mount namespace. The delay tests cover both a real Qt event loop and
 * the UI service's test clock, which a pump hook advances.
 */
#include "platform/wire/NumText.h"
#include "core/Utilities.h"
#include "platform/ui/UiService.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/QtAppGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh temporary folder per test, removed afterwards.
class TempFolder {
public:
    // mkdtemp rewrites the XXXXXX in place, so the pattern is built in a writable string.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quendal-utils-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    // Owner rights are added back first, so a file or folder a test made read-only does not stop
    // the removal. The error_code overloads let cleanup fail quietly instead of throwing.
    ~TempFolder() {
        std::error_code error;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path, error);
    }
    // Writes `content` to a file in the folder and returns its full path.
    std::string File(const std::string& name, const std::string& content = "x") const {
        const std::string file = (path / name).string();
        std::ofstream(file) << content;
        return file;
    }
    fs::path path;
};

// Reads the whole file as text.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for the lifetime of the guard.
} // namespace

// The float filter keeps digits and a leading minus and turns a comma into a point. It drops any
// later points, so "1.2.3" gives "1.23", and it yields "0" when no number is left. The integer
// filter stops at the first point or comma, keeps a plus sign, and yields an empty string when no
// digits remain.
TEST(Utilities, FiltersNumberTexts) {
    struct Case {
        const char* text;
        const char* floatText;
        const char* integerText;
    } cases[] = {
        {"X-12.5", "-12.5", "-12"}, {"1,25", "1.25", "1"}, {"1.2.3", "1.23", "1"}, {"X", "0", ""},
        {"-", "0", "-"},            {"3-", "3-", "3-"},    {"G01", "01", "01"},   {"G2.5", "2.5", "2"},
        {"M+3", "3", "+3"},         {"G", "0", ""},        {"", "0", ""},         {"D10,5", "10.5", "10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterFloatText(c.text), c.floatText) << c.text;
        EXPECT_EQ(FilterIntegerText(c.text), c.integerText) << c.text;
    }
}

// Strips the trailing digits from the name and returns their value, 0 when there are none. Eleven
// digits are too long: the name still loses them, but the result is TrailingNumberTooLong.
TEST(Utilities, ExtractsTrailingNumbers) {
    struct Case {
        const char* name;
        int number;
        const char* rest;
    } cases[] = {{"board12", 12, "board"},
                 {"board", 0, "board"},
                 {"7", 7, ""},
                 {"b0", 0, "b"},
                 {"x12345678901", TrailingNumberTooLong, "x"}};
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(ExtractTrailingNumber(name), c.number) << c.name;
        EXPECT_EQ(name, c.rest) << c.name;
    }
}

// Each case creates its files, asks for a name, then deletes them, so the cases do not see each
// other's files. The number goes before the last extension and counts up from any trailing number
// already present, so board7.fnc becomes board8.fnc. A trailing number too long to parse leaves
// the name as it is.
TEST(Utilities, MakesUniqueFileNames) {
    TempFolder folder;
    const std::string dir = folder.path.string() + "/";
    struct Case {
        std::vector<std::string> existing;
        std::string asked, expected;
    } cases[] = {
        {{}, "board.fnc", "board.fnc"},
        {{"board.fnc", "board1.fnc"}, "board.fnc", "board2.fnc"},
        {{"board7.fnc"}, "board7.fnc", "board8.fnc"},
        {{"a.b.fnc"}, "a.b.fnc", "a.b1.fnc"},
        {{"noext"}, "noext", "noext1"},
        {{"n565534.fnc", "n565535.fnc"}, "n565534.fnc", "n565535.fnc"}, // the search stops there
        {{"x12345678901.fnc"}, "x12345678901.fnc", "x12345678901.fnc"},
    };
    for (const auto& c : cases) {
        for (const auto& name : c.existing) folder.File(name);
        std::string name = dir + c.asked;
        MakeUniqueFileName(name);
        EXPECT_EQ(name, dir + c.expected) << c.asked;
        for (const auto& existing : c.existing) fs::remove(folder.path / existing);
    }

    // A relative name becomes absolute in the current folder.
    std::string relative = "board.fnc";
    {
        // The guard restores the current folder before the check, and the relative name must be
        // resolved while it is still in effect.
        const TCurrentFolderGuard inFolder(folder.path);
        folder.File("board.fnc");
        MakeUniqueFileName(relative);
    }
    EXPECT_EQ(relative, dir + "board1.fnc");
}

TEST(Utilities, FileWritability) {
    TempFolder folder;
    // A missing file counts as writable, even when its folder does not exist yet.
    EXPECT_TRUE(IsFileWritable((folder.path / "missing.ini").string()));
    EXPECT_TRUE(IsFileWritable((folder.path / "no/folder/missing.ini").string()));

    const std::string writable = folder.File("params.ini", "[Machine]\nStepsPerMM=100\n");
    EXPECT_TRUE(IsFileWritable(writable));
    // The probe must not truncate or rewrite an existing file.
    EXPECT_EQ(ReadAll(writable), "[Machine]\nStepsPerMM=100\n"); // not truncated by the test

    const std::string readOnly = folder.File("ro.ini");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // With only read bits set, the file is reported as not writable.
    EXPECT_FALSE(IsFileWritable(readOnly));
    EXPECT_FALSE(IsFileWritable(folder.path.string())); // a folder is not a file to write
}

// The mount happens only in a forked child, so the test process and the host keep their own
// mounts. Exit code 2 means the setup failed, 1 means a file was wrongly reported writable, and 0
// means both checks passed.
TEST(Utilities, FileOnReadOnlyFileSystemIsNotWritable) {
    // A read-only tmpfs in a private mount namespace of a child process; skipped without the rights.
    TempFolder folder;
    const std::string mountPoint = folder.path.string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making "/" recursively private stops the tmpfs mount from spreading to the host's mount
        // namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
            _exit(2);
        // Asked by absolute and by relative name.
        if (IsFileWritable(mountPoint + "/params.ini") || chdir(mountPoint.c_str()) != 0 ||
            IsFileWritable("params.ini"))
            _exit(1);
        // _exit leaves the child without running atexit handlers or static destructors, so gtest's
        // state in the parent is not disturbed.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot mount a read-only file system here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs of slashes collapse to one. With `trailing` set, exactly one slash ends the path, so "//"
// becomes "/" and not "//".
TEST(Utilities, NormalisesPaths) {
    struct Case {
        const char* path;
        bool trailing;
        const char* expected;
    } cases[] = {{"/home//op///jobs", true, "/home/op/jobs/"},
                 {"/home/op/", true, "/home/op/"},
                 {"/home//op", false, "/home/op"},
                 {"//", true, "/"}};
    for (const auto& c : cases) {
        std::string path = c.path;
        NormalisePath(path, c.trailing);
        EXPECT_EQ(path, c.expected) << c.path;
    }
}

// Indices 16, 17 and 18 all give XDG_CONFIG_HOME, or HOME + "/.config" once it is unset. Indices 8
// and 22 give something non-empty, and every other index tried gives an empty string.
TEST(Utilities, SpecialFoldersFollowXdg) {
    TempFolder folder;
    const std::string home = folder.path.string();
    TEnvironmentGuard homeGuard("HOME", home);
    TEnvironmentGuard config("XDG_CONFIG_HOME", home + "/cfg");
    EXPECT_EQ(GetSpecialFolder(16), home + "/cfg");
    EXPECT_EQ(GetSpecialFolder(17), home + "/cfg");
    EXPECT_EQ(GetSpecialFolder(18), home + "/cfg");
    // std::nullopt removes the variable instead of setting it empty.
    config.Set(std::nullopt);
    EXPECT_EQ(GetSpecialFolder(16), home + "/.config");
    EXPECT_FALSE(GetSpecialFolder(8).empty());
    EXPECT_FALSE(GetSpecialFolder(22).empty());
    for (int index : {0, 2, 5, 15, 19, 20, 21, 23, 255}) EXPECT_EQ(GetSpecialFolder(index), "") << index;
}

// Runs each test once per decimal separator, with the user setting held for the whole test.
class DimensionText : public ::testing::TestWithParam<char> {
protected:
    TDecimalSeparatorGuard separator{GetParam()};
};

// Reading accepts only a point, whatever the user setting or process locale. Inch input is scaled
// by 25.4, so 0.05 in gives 1.27 mm. Rejected text makes TextToDim return 0.
TEST_P(DimensionText, ReadsWithThePointWhateverTheSettings) {
    // The process locale too: a German one must not turn "0.05" into 0.
    TLocaleGuard german(LC_ALL, "de_DE.UTF-8");
    struct Case {
        const char* text;
        TUnits units;
        bool ok;
        double value;
    } cases[] = {{"0.05", TUnits::Inch, true, 1.27},     {"0.05", TUnits::Metric, true, 0.05},
                 {"-12.5", TUnits::Metric, true, -12.5}, {"1", TUnits::Inch, true, 25.4},
                 {"0,05", TUnits::Metric, false, 0},     {"3-", TUnits::Metric, false, 0}};
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(TryTextToDim(c.text, c.units, value), c.ok) << c.text;
        EXPECT_NEAR(TextToDim(c.text, c.units), c.value, 1e-12) << c.text;
    }
    std::string expected = "12.500";
    // DimToText writes three decimals with the user's separator, which sits at index 2 of
    // "12.500".
    expected[2] = GetParam();
    EXPECT_EQ(DimToText(12.5), expected);
}

INSTANTIATE_TEST_SUITE_P(Separators, DimensionText, ::testing::Values('.', ','));

TEST(Utilities, CycleTimeText) {
    // Turns a time of day into a fraction of a day, the unit CycleTimeText works in.
    auto at = [](int h, int m, double s) { return (h * 3600 + m * 60 + s) / 86400.0; };
    struct Case {
        double start, now;
        const char* expected;
    } cases[] = {
        {at(23, 59, 30), at(0, 0, 45), "Cycle time: 00:01:15 "}, // across midnight
        {at(10, 0, 0), at(11, 2, 3.999), "Cycle time: 01:02:03 "},
        {at(8, 0, 0), at(8, 0, 0), "Cycle time: 00:00:00 "},
        {0, at(12, 0, 0), ""},
    };
    // When now is earlier than start, a day is added, so 23:59:30 to 00:00:45 gives 75 s. Seconds
    // are truncated, so 3.999 shows as 03, and a start of 0 gives an empty text.
    for (const auto& c : cases) EXPECT_EQ(CycleTimeText(c.start, c.now), c.expected) << c.start;

    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    // The one-argument form reads the current time from the UI service, here 09:30 on the
    // recorder's clock.
    recorder.SetClock(0, at(9, 30, 0));
    EXPECT_EQ(CycleTimeText(at(9, 0, 0)), "Cycle time: 00:30:00 ");
}

// Delay keeps processing Qt events while it waits. A 10 ms timer must fire and a queued call must
// run within the 50 ms, and the wait must last at least the time asked.
TEST(Utilities, DelayRunsTimersAndPostedEvents) {
    TQtAppGuard app;

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    bool posted = false;
    QMetaObject::invokeMethod(&*app, [&posted] { posted = true; }, Qt::QueuedConnection);

    QElapsedTimer clock;
    clock.start();
    Delay(50);
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_TRUE(posted);
    EXPECT_GE(ticks, 1);
}

TEST(Utilities, DelayFollowsTheServiceClock) {
    // A test clock that the pump hook advances makes a long wait instant.
    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    // The second argument is a day fraction, as in CycleTimeText.
    recorder.SetClock(1000, 0.5);
    int pumps = 0;
    // Each pump adds 100 ms to the recorder's clock, so the wait ends without real time passing.
    ui::SetPumpHook([&] {
        ++pumps;
        recorder.AdvanceClock(100);
    });
    DelayWithHourglass(5000); // no application object: no cursor
    // The hook is cleared so later tests pump without it.
    ui::SetPumpHook({});
    // After 50 pumps exactly 5000 ms have passed, which is not yet more than the delay, so a 51st
    // pump is needed.
    EXPECT_EQ(pumps, 51); // until more than 5000 ms have passed
}
