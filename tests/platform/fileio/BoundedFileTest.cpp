/*
 * Tests the bounded file reader. ReadRegularFile fills a string with a file's whole bytes only
 * when the path leads to a regular file no larger than the given maximum. CheckRegularFile makes
 * the same checks without reading, and ReadFailureText turns a failed result into a message under
 * the name the caller passes. Each test makes its files in a fresh temporary folder that SetUp
 * creates and TearDown removes.
 */
#include "platform/fileio/BoundedFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fileio::TReadStatus;

namespace {

class BoundedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
        // folder's name.
        std::string pattern = (fs::temp_directory_path() / "boundedfileXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir;
};

} // namespace

TEST_F(BoundedFileTest, ReadsARegularFileWhole) {
    // Seven bytes with a carriage return and a NUL inside, which the read must keep unchanged; the
    // length is passed because the literal would otherwise end at the NUL.
    const std::string content("A\r\nB\0C\n", 7);
    const std::string path = Write("a.txt", content);
    // Starts non-empty so the check shows that the old content is replaced, not appended to.
    std::string bytes = "old";
    const auto result = fileio::ReadRegularFile(path, 100, bytes);
    ASSERT_TRUE(result);
    EXPECT_EQ(bytes, content);
    EXPECT_EQ(result.Size, 7u);
    EXPECT_TRUE(fileio::CheckRegularFile(path, 7));
    // An empty file is accepted even with a maximum of zero bytes.
    EXPECT_TRUE(fileio::ReadRegularFile(Write("empty", ""), 0, bytes));
    EXPECT_EQ(bytes, "");
}

TEST_F(BoundedFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        std::string path;
        TReadStatus status;
    } cases[] = {{fifo, TReadStatus::NotRegular},
                 {"/dev/zero", TReadStatus::NotRegular},
                 {dir.string(), TReadStatus::NotRegular},
                 {(dir / "none").string(), TReadStatus::Missing},
                 {(dir / "none" / "deeper").string(), TReadStatus::Missing}};
    // Each case expects the same status from reading and from checking, and a failed read leaves
    // the string empty. The FIFO has no writer, so an open that waited for one would hang the test
    // here.
    for (const auto& c : cases) {
        std::string bytes = "old";
        EXPECT_EQ(fileio::ReadRegularFile(c.path, 1000, bytes).Status, c.status) << c.path;
        EXPECT_EQ(bytes, "") << c.path;
        EXPECT_EQ(fileio::CheckRegularFile(c.path, 1000).Status, c.status) << c.path;
    }
    // The message uses the name passed in, not the path: the second check passes "x", and a
    // missing file is described by the system's error text.
    EXPECT_EQ(fileio::ReadFailureText(fileio::CheckRegularFile(fifo, 10), fifo, 10), fifo + ": not a regular file");
    EXPECT_EQ(fileio::ReadFailureText(fileio::CheckRegularFile((dir / "none").string(), 10), "x", 10),
              "x: No such file or directory");
}

TEST_F(BoundedFileTest, RefusesALargerFileBeforeReadingIt) {
    // A sparse file: huge to stat, nothing on disk, and never read.
    const std::string path = (dir / "huge").string();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate grows the file to 3 GiB without writing data, so only its size, not a read,
        // can reject it.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(3 * 1024 * fileio::MiB)), 0);
        ::close(fd);
    }
    std::string bytes;
    const auto result = fileio::ReadRegularFile(path, fileio::MaxProgramFileBytes, bytes);
    EXPECT_EQ(result.Status, TReadStatus::TooLarge);
    // The size reported on refusal is the file's full size, 3 × 1024 MiB.
    EXPECT_EQ(result.Size, 3 * 1024 * fileio::MiB);
    EXPECT_EQ(fileio::ReadFailureText(result, "big.fnc", fileio::MaxProgramFileBytes),
              "big.fnc: larger than 512 MiB, the largest file of this kind");
    // The boundary: exactly the maximum is taken, one byte more is not.
    const std::string edge = Write("edge", std::string(10, 'x'));
    EXPECT_TRUE(fileio::ReadRegularFile(edge, 10, bytes));
    EXPECT_EQ(fileio::ReadRegularFile(edge, 9, bytes).Status, TReadStatus::TooLarge);
    // A refused read clears the string that the earlier successful read of "edge" had filled.
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(fileio::SizeText(1000), "1000 bytes");
}

TEST_F(BoundedFileTest, AFileReachedThroughALinkIsReadAsTheFile) {
    const std::string target = Write("target", "data");
    const std::string link = (dir / "link").string();
    // The read goes through the link and yields the target's bytes.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string bytes;
    ASSERT_TRUE(fileio::ReadRegularFile(link, 100, bytes));
    EXPECT_EQ(bytes, "data");
}
