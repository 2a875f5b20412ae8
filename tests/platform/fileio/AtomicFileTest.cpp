// The atomic file writer: the whole new file or the old one, never a part and never a temporary
// file left behind; the rights of a file that exists are kept, or narrowed for a file of secrets;
// only a regular file is replaced (a link stays, a device or pipe is written through); each failing
// step says why.

#include "platform/fileio/AtomicFile.h"

#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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
    static bool IsLink(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    static unsigned Kind(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    }
    static bool WriteWhole(const std::string& path, const std::string& content, std::string& error) {
        fileio::TAtomicFileWriter writer;
        const bool done = writer.Open(path, 0600) && writer.Write(content.data(), content.size()) && writer.Commit();
        error = writer.ErrorText();
        return done;
    }
    // What is waiting in a descriptor opened without blocking.
    static std::string Drain(int fd) {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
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

// A link stays a link and its file is replaced, as an editor does; a link that leads nowhere yet
// makes its file.
TEST_F(AtomicFileTest, ALinkStaysAndItsFileIsReplaced) {
    fs::create_directory(Path("sub"));
    const std::string file = Write("sub/a.txt", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("sub/a.txt", Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("link").c_str(), Path("chain").c_str()), 0);
    ASSERT_EQ(::symlink("sub/new.txt", Path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    struct Case {
        std::string name, file;
    } cases[] = {{"link", file}, {"chain", file}, {"dangling", Path("sub/new.txt")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fileio::WrittenThrough(Path(c.name)));
        std::string error;
        ASSERT_TRUE(WriteWhole(Path(c.name), "new " + c.name, error)) << error;
        EXPECT_TRUE(IsLink(Path(c.name)));
        EXPECT_EQ(Read(c.file), "new " + c.name);
        EXPECT_EQ(Kind(c.file), unsigned(S_IFREG));
    }
    EXPECT_EQ(Mode(file), 0640u) << "the file's rights, not the link's";
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"chain", "dangling", "link", "loop", "sub"}));
    EXPECT_EQ(Entries(Path("sub")), (std::vector<std::string>{"a.txt", "new.txt"}));
    std::string error;
    EXPECT_FALSE(WriteWhole(Path("loop"), "x", error));
    EXPECT_EQ(error, "Cannot write " + Path("loop") + ": Too many levels of symbolic links");
    EXPECT_TRUE(IsLink(Path("loop")));
}

// A named pipe, the system's link to an open pipe (what /dev/stdout is) and a link to a named pipe
// are written through and stay what they were; a socket takes nothing and stays too.
TEST_F(AtomicFileTest, APipeIsWrittenThroughAndStays) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", Path("fifo-link").c_str()), 0);
    // A reader first, so that opening the pipe to write does not wait.
    const int fifo = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string stdoutLike = "/proc/self/fd/" + std::to_string(pipe[1]);
    struct Case {
        std::string name;
        int reader;
        unsigned kind; // what the name still is afterwards
    } cases[] = {{Path("fifo"), fifo, S_IFIFO}, {Path("fifo-link"), fifo, S_IFLNK}, {stdoutLike, pipe[0], S_IFLNK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fileio::WrittenThrough(c.name));
        std::string error;
        ASSERT_TRUE(WriteWhole(c.name, "through " + c.name, error)) << error;
        EXPECT_EQ(Drain(c.reader), "through " + c.name);
        EXPECT_EQ(Kind(c.name), c.kind);
    }
    EXPECT_EQ(Kind(Path("fifo")), unsigned(S_IFIFO));
    ::close(fifo);
    ::close(pipe[0]);
    ::close(pipe[1]);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string error;
    EXPECT_FALSE(WriteWhole(socketPath, "x", error));
    EXPECT_EQ(error, "Cannot write " + socketPath + ": No such device or address");
    EXPECT_EQ(Kind(socketPath), unsigned(S_IFSOCK));
    ::close(listener);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"fifo", "fifo-link", "socket"}));
}

// A character device (made here as /dev/null is) is written through, never renamed over: as root
// the old writer would have replaced the machine's /dev/null.
TEST_F(AtomicFileTest, ADeviceIsWrittenThroughAndStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string device = Path("null");
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    const int probe = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened in " << dir << " (mounted nodev?)";
    ::close(probe);
    EXPECT_TRUE(fileio::WrittenThrough(device));
    std::string error;
    ASSERT_TRUE(WriteWhole(device, "discarded", error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"null"});
}

namespace {

constexpr uid_t kOtherUser = 65534;

// A folder everyone may write, with the sticky bit, as /tmp is.
std::string SharedFolder(const std::string& path) {
    fs::create_directory(path);
    ::chmod(path.c_str(), 01777);
    return path;
}

// A link that another user made.
bool OthersLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), kOtherUser, kOtherUser) == 0;
}

} // namespace

// Another user's link is never followed: not in a folder everyone may write (where the kernel's
// protected links rule would refuse it too, were it on), not in a folder of ours, not on the way to
// the file, and not when it leads nowhere (the writer would make the file it names). The write is
// refused, naming the link and its owner, and nothing but the link is touched.
TEST_F(AtomicFileTest, ALinkOfAnotherUserIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link can only be made as root";
    const std::string pub = SharedFolder(Path("pub"));
    fs::create_directory(Path("own"));
    fs::create_directory(Path("private"));
    const std::string victim = Write("victim", "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string link, target, file; // the link, what it leads to, the name written
    } cases[] = {
        {"to a file, in a shared folder", pub + "/out.nc", victim, pub + "/out.nc"},
        {"leading nowhere, in a shared folder", pub + "/new.nc", Path("created"), pub + "/new.nc"},
        {"to a file, in a folder of ours", Path("own/out.nc"), victim, Path("own/out.nc")},
        {"to a folder on the way", pub + "/sub", Path("private"), pub + "/sub/out.nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OthersLink(c.target, c.link)) << std::strerror(errno);
        std::string error;
        EXPECT_FALSE(WriteWhole(c.file, "mine", error));
        EXPECT_EQ(error, "Cannot write " + c.file + ": the link " + c.link + " belongs to user 65534");
        EXPECT_FALSE(fileio::WrittenThrough(c.file));
        EXPECT_TRUE(IsLink(c.link));
    }
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_EQ(Mode(victim), 0600u);
    EXPECT_FALSE(fs::exists(Path("created")));
    EXPECT_TRUE(fs::is_empty(Path("private")));
    EXPECT_EQ(Entries(pub), (std::vector<std::string>{"new.nc", "out.nc", "sub"}));

    // A link of our own in the same shared folder is followed, as the kernel would.
    ASSERT_EQ(::symlink("../own/mine.nc", (pub + "/mine.nc").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteWhole(pub + "/mine.nc", "mine", error)) << error;
    EXPECT_EQ(Read(Path("own/mine.nc")), "mine");
}

// Another user puts her own file and her link to our file in turn under the name being written,
// without pause. Whatever the timing, our file is never written or replaced: the name is looked at
// and renamed over on one descriptor of its folder, and the link is never followed.
TEST_F(AtomicFileTest, ANameSwappedWithALinkMeanwhileIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files can only be made as root";
    const std::string pub = SharedFolder(Path("pub"));
    const std::string victim = Write("victim", "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string out = pub + "/out.nc", link = pub + "/link", file = pub + "/file";
    std::atomic<bool> stop{false}, stopped{false};
    std::atomic<int> swaps{0}, swapError{0};
    std::thread swapper([&] {
        // Each is made under a name of its own, then renamed over the name being written.
        const auto plantFile = [&] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            return fd >= 0 && ::close(fd) == 0 && ::chown(file.c_str(), kOtherUser, kOtherUser) == 0 &&
                   ::rename(file.c_str(), out.c_str()) == 0;
        };
        const auto plantLink = [&] { return OthersLink(victim, link) && ::rename(link.c_str(), out.c_str()) == 0; };
        while (!stop) {
            if (!plantFile() || !plantLink()) {
                swapError = errno;
                break;
            }
            ++swaps;
        }
        stopped = true;
    });
    int written = 0, refused = 0;
    // Enough tries to meet both many times over: the other user runs in between.
    while ((written + refused < 200 || swaps < 200) && !stopped) {
        std::string error;
        if (WriteWhole(out, "mine", error)) ++written;
        else ++refused;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(swapError, 0) << std::strerror(swapError);
    EXPECT_EQ(Read(victim), "precious") << written << " written, " << refused << " refused";
    EXPECT_EQ(Mode(victim), 0600u);
    EXPECT_EQ(Entries(pub), std::vector<std::string>{"out.nc"}) << "a temporary file is left";
}

// A stream of this process (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written at its own
// position through a copy of its descriptor, whatever lies behind it: a file the shell opened with
// `>>` keeps what it held, one written with `{ echo head; ...; echo foot; } >` keeps the head and
// the foot, and the file stays the same file.
TEST_F(AtomicFileTest, AStreamOfThisProcessIsWrittenWhereItStands) {
    const std::string file = Write("a.nc", "head\n");
    const int append = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(append, 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string n = std::to_string(append);
    std::string expected = "head\n";
    for (const std::string& name :
         {"/proc/self/fd/" + n, "/dev/fd/" + n, "/proc/" + std::to_string(::getpid()) + "/fd/" + n}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fileio::WrittenThrough(name));
        std::string error;
        ASSERT_TRUE(WriteWhole(name, name + "\n", error)) << error;
        expected += name + "\n";
        EXPECT_EQ(Read(file), expected);
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    ::close(append);

    // Standard output itself, in a child, where it may be pointed at a file.
    const std::string framed = Path("framed.nc");
    const auto run = testchild::RunInChild([] { return std::string(); }, [&]() -> std::string {
        const int fd = ::open(framed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, 1) != 1) return "cannot point standard output at the file";
        if (::write(1, "head\n", 5) != 5) return "head";
        std::string error;
        if (!WriteWhole("/dev/stdout", "program\n", error)) return error;
        if (::write(1, "foot\n", 5) != 5) return "foot";
        return {};
    });
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(Read(framed), "head\nprogram\nfoot\n");

    // A descriptor that cannot take the program says so.
    const int readOnly = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    const int closed = ::dup(readOnly);
    ASSERT_GE(closed, 0);
    ::close(closed);
    struct {
        std::string name, message;
    } failing[] = {
        {"/dev/fd/" + std::to_string(readOnly),
         "Cannot write /dev/fd/" + std::to_string(readOnly) + ": descriptor " + std::to_string(readOnly) +
             " is open for reading only"},
        {"/proc/self/fd/" + std::to_string(closed),
         "Cannot write /proc/self/fd/" + std::to_string(closed) + ": Bad file descriptor"},
    };
    for (const auto& c : failing) {
        std::string error;
        EXPECT_FALSE(WriteWhole(c.name, "x", error));
        EXPECT_EQ(error, c.message);
    }
    ::close(readOnly);
    EXPECT_EQ(Read(file), expected);
}

// A link to a folder is refused with a message; the link stays and the folder is untouched.
TEST_F(AtomicFileTest, ALinkToAFolderIsRefused) {
    fs::create_directory(Path("sub"));
    ASSERT_EQ(::symlink("sub", Path("to-sub").c_str()), 0);
    ASSERT_EQ(::symlink(Path("to-sub").c_str(), Path("chain").c_str()), 0);
    for (const std::string name : {"to-sub", "chain"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(WriteWhole(Path(name), "x", error));
        EXPECT_EQ(error, "Cannot replace " + Path(name) + ": it is a link to the folder " + Path("sub"));
        EXPECT_TRUE(IsLink(Path(name)));
    }
    EXPECT_TRUE(fs::is_empty(Path("sub")));
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"chain", "sub", "to-sub"}));
}

// A named pipe that no program opens to read: the write ends with an error naming the pipe after a
// short wait, and never hangs (run in a child that an alarm ends, should it hang). A reader that
// comes within the wait gets the content.
TEST_F(AtomicFileTest, ANamedPipeNobodyReadsFailsNamingIt) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", Path("fifo-link").c_str()), 0);
    const auto run = testchild::RunInChild(
        [] {
            ::alarm(60);
            return std::string();
        },
        [&]() -> std::string {
            for (const std::string name : {"fifo", "fifo-link"}) {
                std::string error;
                if (WriteWhole(Path(name), "x", error)) return name + ": written with no reader";
                const std::string expected = "Cannot write " + Path(name) + ": no program opened the named pipe " +
                                             Path("fifo") + " to read it within 3 seconds";
                if (error != expected) return name + ": " + error;
            }
            return {};
        });
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(Kind(Path("fifo")), unsigned(S_IFIFO));
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"fifo", "fifo-link"}));

    // A reader that opens the pipe while the writer waits (tried again should the thread not get
    // there within one wait on a crowded machine).
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(Path("fifo").c_str(), O_RDONLY | O_CLOEXEC); // waits for the writer
        if (fd < 0) return;
        received = Drain(fd);
        ::close(fd);
    });
    std::string error;
    bool written = false;
    for (int attempt = 0; attempt < 10 && !written; ++attempt) written = WriteWhole(Path("fifo"), "through", error);
    EXPECT_TRUE(written) << error;
    if (!written) ::close(::open(Path("fifo").c_str(), O_WRONLY | O_CLOEXEC)); // lets the reader go
    reader.join();
    EXPECT_EQ(received, "through");
}
