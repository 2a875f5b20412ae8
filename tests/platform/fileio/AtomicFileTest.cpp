// The atomic file writer: the whole new file or the old one, never a part and never a temporary
// file left behind; the rights of a file that exists are kept, or narrowed for a file of secrets;
// each failing step says why.

#include "platform/fileio/AtomicFile.h"

#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "atomicfileXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned Mode(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    fs::path dir;
};

} // namespace

TEST_F(AtomicFileTest, CommitReplacesTheFileAndKeepsItsRights) {
    const std::string file = Write("a.txt", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    fileio::TAtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(file, 0600));
    EXPECT_EQ(Read(file), "old") << "the file changes only at the commit";
    EXPECT_TRUE(writer.Write("new ", 4));
    EXPECT_TRUE(writer.Write("content", 7));
    ASSERT_TRUE(writer.Commit()) << writer.ErrorText();
    EXPECT_EQ(Read(file), "new content");
    EXPECT_EQ(Mode(file), 0604u);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(writer.Error(), 0);
    EXPECT_EQ(writer.ErrorText(), "");

    // A new file gets the mode asked for, less the umask.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    fileio::TAtomicFileWriter fresh;
    ASSERT_TRUE(fresh.Open(Path("b.txt"), 0640));
    ASSERT_TRUE(fresh.Commit()) << fresh.ErrorText();
    EXPECT_EQ(Read(Path("b.txt")), "");
    EXPECT_EQ(Mode(Path("b.txt")), 0640u & ~mask);
}

TEST_F(AtomicFileTest, AFileOfSecretsIsNarrowedToTheNewMode) {
    struct Case {
        unsigned old, mode;
        fileio::TExistingRights existing;
        unsigned result;
    } cases[] = {
        {0644, 0600, fileio::TExistingRights::AtMostNew, 0600},
        {0666, 0600, fileio::TExistingRights::AtMostNew, 0600},
        {0644, 0600, fileio::TExistingRights::Keep, 0644},
        {0400, 0600, fileio::TExistingRights::AtMostNew, 0400}, // narrower rights stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        const std::string file = Write("a.txt", "old");
        ASSERT_EQ(::chmod(file.c_str(), c.old), 0);
        fileio::TAtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(file, c.mode, c.existing));
        ASSERT_TRUE(writer.Write("new", 3));
        ASSERT_TRUE(writer.Commit()) << writer.ErrorText();
        EXPECT_EQ(Mode(file), c.result);
        EXPECT_EQ(Read(file), "new");
    }
}

TEST_F(AtomicFileTest, AbandonedOrFailedWritesKeepTheOldFile) {
    const std::string file = Write("a.txt", "old");
    {
        fileio::TAtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(file));
        writer.Write("new", 3);
    } // dropped without a commit
    EXPECT_EQ(Read(file), "old");
    fileio::TAtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(file));
    writer.Write("new", 3);
    writer.Abandon();
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(Read(file), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.txt"});

    // Each step names the file and the system's reason.
    fs::create_directory(Path("folder"));
    struct TCase {
        std::string file, message;
    } cases[] = {
        {Path("missing/a.txt"), "Cannot create a temporary file for " + Path("missing/a.txt") + ": No such file or directory"},
        {Path("folder"), "Cannot replace " + Path("folder") + ": Is a directory"},
    };
    for (const auto& c : cases) {
        fileio::TAtomicFileWriter failing;
        const bool done = failing.Open(c.file) && failing.Write("x", 1) && failing.Commit();
        EXPECT_FALSE(done) << c.file;
        EXPECT_EQ(failing.ErrorText(), c.message);
        EXPECT_NE(failing.Error(), 0);
        EXPECT_FALSE(failing.Write("x", 1)) << "nothing is written after a failure";
    }
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"a.txt", "folder"}));
    EXPECT_TRUE(fs::is_empty(Path("folder")));
}

// A full disk: a tiny file system, filled up, in a child of its own. The write that does not fit
// fails, the old file stays and the partial temporary file is removed.
TEST_F(AtomicFileTest, AFullDiskKeepsTheOldFile) {
    const std::string disk = Path("disk");
    fs::create_directory(disk);
    const std::string file = disk + "/a.txt";
    const auto run = testchild::RunInChild(
        [&] {
            std::string error = testchild::OwnMountNamespace();
            if (error.empty()) error = testchild::MountTinyFileSystem(disk, 64 * 1024);
            if (error.empty()) std::ofstream(file, std::ios::binary) << "old";
            if (error.empty()) error = testchild::FillFileSystem(disk, 8192);
            return error;
        },
        [&]() -> std::string {
            fileio::TAtomicFileWriter writer;
            if (!writer.Open(file)) return "open: " + writer.ErrorText();
            const std::string block(64 * 1024, 'n');
            if (writer.Write(block.data(), block.size()) && writer.Commit()) return "written onto a full disk";
            if (writer.ErrorText() != "Cannot write " + file + ": No space left on device")
                return "message: " + writer.ErrorText();
            if (Read(file) != "old") return "the old file changed";
            if (Entries(disk) != std::vector<std::string>{"a.txt", "filler"}) return "a temporary file is left";
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}
