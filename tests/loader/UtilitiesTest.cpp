/*
 * Tests the file helpers: CFilePath splitting and joining paths, PathExists with its read-only
 * flag, and naming and creating temporary files. It also covers the integer-text and program-name
 * checks, millisecond time, the message pump hook and CGaugeDialog's calls to the UI. The
 * TempFolder fixture gives each test its own folder under the system temporary directory.
 */
#include "loader/FilePath.h"
#include "loader/GaugeDialog.h"
#include "loader/Utilities.h"

#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// GetPath joins folder, slash, title, dot and extension even when parts are empty, so a path
// without an extension ends in a dot. A bare name with no slash fills no part and joins to a slash
// and a dot.
TEST(FilePath, SplitsIntoFolderTitleAndExtension) {
    struct Case {
        const char* path;
        const char* folder;
        const char* title;
        const char* extension;
        const char* joined;
    } cases[] = {
        {"/d/dir.x/file", "/d/dir.x", "file", "", "/d/dir.x/file."},
        {"/d/dir/main.bas", "/d/dir", "main", "bas", "/d/dir/main.bas"},
        {"/d/dir/archive.tar.gz", "/d/dir", "archive.tar", "gz", "/d/dir/archive.tar.gz"},
        {"name.ext", "", "", "", "/."},
        {"/top", "", "top", "", "/top."},
        {"", "", "", "", "/."},
    };
    for (const auto& c : cases) {
        const CFilePath path(c.path);
        EXPECT_EQ(path.m_strFolder, c.folder) << c.path;
        EXPECT_EQ(path.m_strTitle, c.title) << c.path;
        EXPECT_EQ(path.GetExtension(), c.extension) << c.path;
        EXPECT_EQ(path.GetPath(), c.joined) << c.path;
    }
}

TEST(FilePath, SetsItsPartsAndRefusesSeparatorsInNames) {
    CFilePath path;
    // Trailing slashes are dropped from the folder.
    EXPECT_TRUE(path.SetDirectory("/a/b//"));
    EXPECT_EQ(path.m_strFolder, "/a/b");
    EXPECT_TRUE(path.SetFileName("prog.v2.bas"));
    EXPECT_EQ(path.GetPath(), "/a/b/prog.v2.bas");
    EXPECT_EQ(path.GetPathWithoutExtension(), "/a/b/prog.v2");
    // A name or extension holding a slash is refused and leaves the path as it was. Setting MAIN
    // clears the old extension.
    EXPECT_FALSE(path.SetFileName("x/y"));
    EXPECT_FALSE(path.SetExtension("a/b"));
    EXPECT_EQ(path.GetPath(), "/a/b/prog.v2.bas");
    EXPECT_TRUE(path.SetFileName("MAIN"));
    EXPECT_EQ(path.GetPath(), "/a/b/MAIN.");
    EXPECT_TRUE(path.SetExtension(""));
    CFilePath copy;
    copy.Copy(path);
    EXPECT_EQ(copy.GetPath(), "/a/b/MAIN.");
}

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so concurrent runs and separate
        // tests do not share a folder.
        folder = fs::temp_directory_path() / ("ldbase_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code error;
        // Permissions on ro.txt are restored before removal. The error_code overloads keep
        // TearDown from throwing when the file or folder is missing.
        fs::permissions(folder / "ro.txt", fs::perms::owner_all, error);
        fs::remove_all(folder, error);
    }
    std::string Touch(const std::string& name) {
        std::ofstream(folder / name) << "x";
        return (folder / name).string();
    }
    fs::path folder;
};

TEST_F(TempFolder, TellsFilesFromFoldersAndReadOnlyEntries) {
    const std::string file = Touch("a.txt");
    const std::string dir = folder.string();
    bool readOnly = false;
    EXPECT_TRUE(PathExists(file, PATH_FILE, &readOnly));
    EXPECT_FALSE(readOnly);
    EXPECT_FALSE(PathExists(file, PATH_FOLDER));
    EXPECT_TRUE(PathExists(dir, PATH_FOLDER));
    EXPECT_TRUE(PathExists(dir + "/", PATH_FOLDER));
    EXPECT_FALSE(PathExists(dir, PATH_FILE));
    // For a missing path the read-only flag is set to true. The root is not reported as a folder,
    // and kind 2 gives false.
    EXPECT_FALSE(PathExists(dir + "/missing", PATH_FILE, &readOnly));
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(PathExists("/", PATH_FOLDER));
    EXPECT_FALSE(PathExists("", PATH_FILE));
    EXPECT_FALSE(PathExists(dir, 2));

    const std::string locked = Touch("ro.txt");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(PathExists(locked, PATH_FILE, &readOnly));
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(CFilePath(file).Exists());
}

TEST_F(TempFolder, NamesTheFirstFreeTemporaryFile) {
    const char* saved = std::getenv("TMP");
    const std::string previous = saved ? saved : "";
    ::setenv("TMP", folder.c_str(), 1);
    // TMP decides the temporary folder, which is returned with a trailing slash. MakeTempFileName
    // picks the first number whose file does not exist, P1 because P0 is taken, and does not
    // create it.
    EXPECT_EQ(GetTempFolder(), folder.string() + "/");
    Touch("P0.tmp");
    EXPECT_EQ(MakeTempFileName("P"), folder.string() + "/P1.tmp");
    EXPECT_FALSE(fs::exists(folder / "P1.tmp"));
    EXPECT_EQ(MakeTempFileName(nullptr), folder.string() + "/0.tmp");
    if (saved) ::setenv("TMP", previous.c_str(), 1);
    else ::unsetenv("TMP");

    std::string first, second;
    // CreateTempFile makes an empty file with a new name in the given folder, with or without a
    // trailing slash. It fails for a folder that does not exist.
    ASSERT_TRUE(CreateTempFile(folder.string(), "TTFF", first));
    ASSERT_TRUE(CreateTempFile(folder.string() + "/", "TTFF", second));
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path(), folder);
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_EQ(fs::file_size(first), 0u);
    EXPECT_FALSE(CreateTempFile((folder / "missing").string(), "T", first));
}

// With true, the text is cut to its longest prefix that is still integer text, and the result says
// whether the whole text was. Leading blanks and one sign pass, as do empty, blank-only and
// sign-only texts; 12a keeps 12 and returns false. With false, the text is never changed.
TEST(Utilities, TestsIntegerText) {
    struct Case {
        const char* text;
        bool ok;
        const char* kept;
    } cases[] = {
        {" -12", true, " -12"}, {"12 ", false, "12"}, {"1-2", false, "1"}, {"12a", false, "12"},
        {"", true, ""},         {" ", true, " "},     {"+", true, "+"},    {"+-1", false, "+"},
        {" \t+7", true, " \t+7"}, {"- 1", false, "-"}, {"x", false, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(IsIntegerText(text, true), c.ok) << c.text;
        EXPECT_EQ(text, c.kept) << c.text;
        std::string untouched = c.text;
        IsIntegerText(untouched, false);
        EXPECT_EQ(untouched, c.text);
    }
}

TEST(Utilities, TestsProgramNames) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"MAIN", true},          {"screen.HMI", true},  {"a_1", true},          {"view.cam", true},
        {std::string(32, 'A'), true},                   {std::string(32, 'A') + ".hmi", true},
        {"MY PROG", false},      {std::string(33, 'A'), false},                 {"", false},
        {".hmi", false},         {"a-b", false},        {"x.hmi.hmi", false},   {"main.bas", false},
        {"caf\xE9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidProgramName(c.name), c.valid) << c.name;
}

TEST(Utilities, MeasuresMilliseconds) {
    // The difference of 200000 at 10000 per millisecond gives 20. GetNow returns the same value it
    // stores in its argument.
    EXPECT_EQ(ElapsedMs(250000, 50000), 20);
    std::int64_t copy = 0;
    const std::int64_t now = GetNow(copy);
    EXPECT_EQ(now, copy);
    EXPECT_GE(GetNow(), now);
}

TEST(Utilities, PumpsThroughThePlatform) {
    int pumped = 0;
    ui::SetPumpHook([&] { ++pumped; });
    // One pump calls the hook once and returns false. The hook is cleared afterwards so later
    // tests are not counted.
    EXPECT_FALSE(PumpMessages());
    ui::SetPumpHook({});
    EXPECT_EQ(pumped, 1);
}

TEST(GaugeDialog, DrivesTheProgressWindowOfTheUi) {
    ui::TRecordingUi recorder;
    ui::TUiGuard guard(recorder);
    {
        CGaugeDialog gauge(nullptr);
        // A position set before Create makes no UI call but is kept. Create shows the window with
        // caption Progress and then sends the kept 3.
        gauge.m_Progress.SetPos(3); // before the window exists: kept only
        EXPECT_TRUE(recorder.Calls().empty());
        ASSERT_TRUE(gauge.Create(nullptr));
        gauge.SetText("Loading MAIN");
        gauge.m_Progress.SetRange32(0, 40);
        gauge.m_Progress.SetPos(7);
    }
    const auto calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].kind, "ProgressShow");
    EXPECT_EQ(calls[0].caption, "Progress");
    EXPECT_EQ(calls[0].text, "???");
    EXPECT_EQ(calls[1].kind, "ProgressSet");
    EXPECT_EQ(calls[1].value, 3);
    EXPECT_EQ(calls[2].text, "Loading MAIN");
    EXPECT_EQ(calls[3].kind, "ProgressShow");
    // Setting the range shows the window again with the new maximum of 40. Leaving the scope hides
    // the window.
    EXPECT_EQ(calls[3].value, 40);
    EXPECT_EQ(calls[5].kind, "ProgressSet");
    EXPECT_EQ(calls[5].value, 7);
    EXPECT_EQ(calls[6].kind, "ProgressHide");
}

} // namespace
