/*
 * Tests TMemIniFile, which holds an ini text in memory. Reads look up sections and keys regardless
 * of case, and writes edit the text while keeping the lines they do not touch. UpdateFile replaces
 * the file on disk through a temporary file. A load records a state and a reason that later reads
 * and updates depend on. Checks that need conditions a plain user cannot arrange, such as read
 * rights that root ignores, a read-only file system or a full disk, run in a child from RunInChild
 * and are skipped when that child cannot be prepared.
 */
#include "platform/ini/IniFile.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test's name, so runs and tests don't
        // share a folder; anything left by an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("ini-test-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Restores the owner's rights on the folder so remove_all can enter and clear it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Get(const std::string& path) {
        std::string content;
        ReadWholeFile(path, content);
        return content;
    }

    fs::path dir_;
};

TEST_F(IniFileTest, ReadsCaseInsensitiveFirstOccurrenceTrimmed) {
    TMemIniFile ini;
    // Line ends mix \r\n, \n and a bare \r, and StepsPerMM appears twice in [Axis].
    ini.SetText("[Axis]\r\n  StepsPerMM = 400 \r\nstepspermm=1\n[GENERAL]\rLastFNCFile=/tmp/a b.fnc\n[axis]\nExtra=7\n");
    EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Loaded);
    // Sections and keys match regardless of case, the value is trimmed, and of two equal keys the
    // first one wins.
    EXPECT_EQ(ini.ReadString("AXIS", "STEPSPERMM", "x"), "400");
    // Blanks inside a value are kept; only its ends are trimmed.
    EXPECT_EQ(ini.ReadString("general", "lastfncfile", "x"), "/tmp/a b.fnc");
    EXPECT_EQ(ini.ReadString("AXIS", "Extra", "x"), "7"); // a repeated section still counts
    EXPECT_EQ(ini.ReadString("AXIS", "Missing", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("axis"));
    EXPECT_FALSE(ini.SectionExists("PCBWizard"));
    // Section names keep the case of their first appearance, and a repeated section is listed
    // once.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Axis", "GENERAL"}));
    // Keys come from both copies of the section, each name once and in the case of its first
    // appearance.
    EXPECT_EQ(ini.ReadSection("AXIS"), (std::vector<std::string>{"StepsPerMM", "Extra"}));
}

TEST_F(IniFileTest, IntegersAndBooleans) {
    struct Case {
        const char* text;
        int integer;
        bool boolean;
    };
    // ReadInteger takes an optional sign and decimal digits only; a fraction, hex, words, an empty
    // value or a number too large for int give the default 99. ReadBool gives false only for 0,
    // and every other text here reads true.
    const Case cases[] = {
        {"12", 12, true}, {"-3", -3, true}, {"+4", 4, true}, {"0", 0, false},
        {"1.5", 99, true}, {"0x10", 99, true}, {"abc", 99, true}, {"", 99, true}, {"99999999999", 99, true},
    };
    for (const auto& c : cases) {
        TMemIniFile ini;
        ini.SetText(std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", 99), c.integer) << c.text;
        EXPECT_EQ(ini.ReadBool("S", "K", true), c.boolean) << c.text;
    }
}

TEST_F(IniFileTest, WritesKeepUnknownContentAndPlaceNewKeys) {
    TMemIniFile ini;
    ini.SetText("; machine settings\n[AXIS]\nStepsPerMM=40\nMine = kept as is\n\n[Other]\nA=1\n");
    // Overwriting a key keeps its line in place and keeps the key's name as the file writes it.
    ini.WriteString("axis", "stepspermm", "400");
    ini.WriteString("AXIS", "JogSpeed", "4000");
    ini.WriteInteger("GENERAL", "Count", -2);
    ini.WriteBool("GENERAL", "Flag", true);
    // The new key goes after the last key of its section, before the blank line; the new section
    // is appended at the end, and untouched lines keep their spacing.
    EXPECT_EQ(ini.Text(),
              "; machine settings\n[AXIS]\nStepsPerMM=400\nMine = kept as is\nJogSpeed=4000\n\n[Other]\nA=1\n"
              "[GENERAL]\nCount=-2\nFlag=1\n");
    // Deleting and erasing also match regardless of case; erasing a section removes its header and
    // all its keys.
    ini.DeleteKey("axis", "MINE");
    ini.EraseSection("other");
    EXPECT_EQ(ini.Text(), "; machine settings\n[AXIS]\nStepsPerMM=400\nJogSpeed=4000\n\n[GENERAL]\nCount=-2\nFlag=1\n");
}

TEST_F(IniFileTest, LineBreakInValueIsNeverWritten) {
    TMemIniFile ini;
    // Written as is, this value would start new lines in the file, here a forged [AXIS] section;
    // values holding \n or \r are written empty.
    ini.WriteString("GENERAL", "LastFNCFile", "/tmp/x\n[AXIS]\nTravelXNegative=-99999");
    ini.WriteString("GENERAL", "LastGerberFile", "a\rb");
    EXPECT_EQ(ini.Text(), "[GENERAL]\nLastFNCFile=\nLastGerberFile=\n");
    EXPECT_FALSE(ini.SectionExists("AXIS"));
}

TEST_F(IniFileTest, MalformedTextNamesItsFirstBadLine) {
    struct Case {
        std::string text, why;
    } cases[] = {
        {"[AXIS\nA=1\n", "line 1 \"[AXIS\" opens a section without closing it with ]"},
        {"[AXIS]\r\n\r\njust words\r\nmore words\n", "line 3 \"just words\" is neither key=value, a [section] nor a comment"},
        {"; a comment\n  =1\n", "line 2 \"  =1\" has a value without a key"},
        {std::string("[A]\nB=1\0\n", 9), "line 2 \"B=1?\" holds a NUL byte"},
        {"\xEF\xBB\xBF[A]\n" + std::string(50, 'x') + "\tz\n",
         "line 2 \"" + std::string(40, 'x') + "...\" is neither key=value, a [section] nor a comment"},
    };
    // Lines count from 1 with \r\n as one break, and only the first bad line is named. A NUL shows
    // as ?, a long line is cut to 40 characters plus "...", and a leading UTF-8 byte order mark is
    // not counted as text.
    for (const auto& c : cases) {
        TMemIniFile ini;
        ini.SetText(c.text);
        EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Malformed) << c.text;
        EXPECT_EQ(ini.LoadError(), c.why);
    }
    TMemIniFile ini;
    ini.SetText("\xEF\xBB\xBF[A]\nB=1\n");
    EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Loaded);
    EXPECT_EQ(ini.LoadError(), "");
    EXPECT_EQ(ini.ReadString("A", "B", ""), "1");
    // Lines starting with # or ; are comments, and an empty value reads as empty, not as the
    // default.
    ini.SetText("# comment\n\n[A]\n;x\nB=\n");
    EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Loaded);
    EXPECT_EQ(ini.ReadString("A", "B", "def"), "");
}

TEST_F(IniFileTest, FileRoundTripAndAtomicReplace) {
    const auto path = Path("p.ini");
    {
        // A missing file loads as Missing rather than as an error, and UpdateFile creates it.
        TMemIniFile missing(path);
        EXPECT_EQ(missing.LoadState(), TMemIniFile::TLoadState::Missing);
        missing.WriteString("AXIS", "StepsPerMM", "400");
        ASSERT_TRUE(missing.UpdateFile()) << missing.LastError();
    }
    ::chmod(path.c_str(), 0400);
    TMemIniFile ini(path);
    EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Loaded);
    EXPECT_EQ(ini.ReadString("AXIS", "StepsPerMM", ""), "400");
    ini.WriteString("AXIS", "StepsPerMM", "40");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(Get(path), "[AXIS]\nStepsPerMM=40\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u); // the file keeps rights narrower than its owner's alone
    // Only p.ini is in the folder, so no temporary file from the replace remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1); // no temporary left
}

TEST_F(IniFileTest, UnreadableOrUnwritableTarget) {
    // A folder in place of the file cannot be read nor replaced, even by root.
    const auto path = Path("p.ini");
    // A folder with a file inside stands where the ini file should be.
    fs::create_directory(path);
    Put(Path("p.ini/inside"), "x");
    TMemIniFile ini(path);
    EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Unreadable);
    ini.WriteString("AXIS", "StepsPerMM", "1");
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_FALSE(ini.LastError().empty());
    // The failed update leaves the folder and its content as they were.
    EXPECT_EQ(Get(Path("p.ini/inside")), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1); // no temporary left
}

TEST_F(IniFileTest, OnlyARegularFileOfASettingsFilesSizeIsRead) {
    const std::string large = Path("large.ini");
    // 22 bytes of settings plus the full maximum of filler, so the file is 22 bytes over the
    // limit.
    Put(large, "[AXIS]\nStepsPerMM=400\n" + std::string(fileio::MaxSettingsFileBytes, ';'));
    const std::string fifo = Path("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // no writer: a reader that opens it waits forever
    const std::string folder = Path("folder.ini");
    fs::create_directory(folder);
    struct Case {
        std::string path, why;
    } cases[] = {
        {large, "larger than 4 MiB, the largest file of this kind"},
        {fifo, "not a regular file"},
        {folder, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TMemIniFile ini(c.path);
        // All three load as Unreadable with the reason as LoadError, and reads give the default.
        EXPECT_EQ(ini.LoadState(), TMemIniFile::TLoadState::Unreadable);
        EXPECT_EQ(ini.LoadError(), c.why);
        EXPECT_EQ(ini.ReadString("AXIS", "StepsPerMM", "none"), "none");
        // Writing out what little is known would put a few keys in place of the whole file.
        ini.WriteString("AXIS", "StepsPerMM", "1");
        // UpdateFile refuses after such a load, and its error carries the load's reason.
        EXPECT_FALSE(ini.UpdateFile());
        EXPECT_NE(ini.LastError().find(c.why), std::string::npos) << ini.LastError();
    }
    // The oversized file and the FIFO are still there, and no other file was made.
    EXPECT_EQ(fs::file_size(large), 22 + fileio::MaxSettingsFileBytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3); // no temporary left
    // Exactly the largest size is still read.
    Put(large, "[AXIS]\nStepsPerMM=400\n" + std::string(fileio::MaxSettingsFileBytes - 22, ';'));
    EXPECT_EQ(fs::file_size(large), fileio::MaxSettingsFileBytes);
    EXPECT_EQ(TMemIniFile(large).ReadString("AXIS", "StepsPerMM", "none"), "400");
    // A missing file is not an error, so LoadError stays empty.
    EXPECT_EQ(TMemIniFile(Path("missing.ini")).LoadError(), "");
}

TEST_F(IniFileTest, FileWithoutReadRightsIsUnreadable) {
    const auto path = Path("p.ini");
    Put(path, "[AXIS]\nStepsPerMM=78.74025\n");
    ::chmod(path.c_str(), 0);
    const auto run = testchild::RunInChild(testchild::ObeyFileRights, [&]() -> std::string {
        const TMemIniFile ini(path);
        if (ini.LoadState() != TMemIniFile::TLoadState::Unreadable) return "read without the right to";
        // The reason must be the system's text for the denied open.
        return ini.LoadError() == "Permission denied" ? "" : "why: " + ini.LoadError();
    });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

TEST_F(IniFileTest, FailedWriteLeavesOldFileAndSaysWhy) {
    const auto path = Path("p.ini");
    const std::string old = "[AXIS]\nStepsPerMM=78.74025\n";
    Put(path, old);
    struct Case {
        const char* what;
        std::function<std::string()> setup;
        std::string error;
    };
    const Case cases[] = {
        {"read-only folder",
         [&] {
             // In a mount namespace of its own, the child makes the test folder read-only, so no
             // temporary file can be created beside p.ini.
             const std::string own = testchild::OwnMountNamespace();
             return own.empty() ? testchild::BindReadOnly(dir_.string()) : own;
         },
         "Cannot create a temporary file for " + path + ": Read-only file system"},
        // The first write of the temporary file succeeds in part, the next one fails: the reason is
        // that one's, not whatever an earlier call left behind.
        {"full disk",
         [&] {
             std::string error = testchild::OwnMountNamespace();
             // A 64 KiB file system is mounted over the test folder. The old file is written into
             // it again because the mount hides the one made earlier, and then the space is
             // filled.
             if (error.empty()) error = testchild::MountTinyFileSystem(dir_.string(), 64 * 1024);
             if (error.empty()) Put(path, old);
             if (error.empty()) error = testchild::FillFileSystem(dir_.string(), 8192);
             return error;
         },
         "Cannot write " + path + ": No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = testchild::RunInChild(c.setup, [&]() -> std::string {
            TMemIniFile ini(path);
            ini.WriteString("AXIS", "StepsPerMM", "1");
            // A 32 KiB value makes the new text too large for the space left, so writing the
            // temporary file fails part way through.
            ini.WriteString("AXIS", "Long", std::string(32 * 1024, 'x'));
            if (ini.UpdateFile()) return "written";
            // The update must fail with the expected message, leave p.ini with its old text, and
            // leave no file besides p.ini and filler.
            if (ini.LastError() != c.error) return "error: " + ini.LastError();
            if (Get(path) != old) return "the old file changed";
            for (const auto& entry : fs::directory_iterator(dir_))
                if (entry.path().filename() != "p.ini" && entry.path().filename() != "filler")
                    return "left behind: " + entry.path().string();
            return {};
        });
        if (!run.possible) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.failure, "");
        // Checked again in this process after the child has ended.
        EXPECT_EQ(Get(path), old);
    }
}

} // namespace
