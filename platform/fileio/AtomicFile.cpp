#include "platform/fileio/AtomicFile.h"

#include "platform/fileio/TrustedPath.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

std::string TemporaryName(const std::string& fileName) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without the random source the clock and the thread still make the name unlikely to be taken;
        // creating the file exclusively keeps it safe either way.
        const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          static_cast<std::uint64_t>(::gettid());
        std::memcpy(random, &seed, sizeof random);
    }
    std::string name = fileName + ".";
    for (const unsigned char byte : random) name += digits[byte % 36];
    return name;
}

namespace {

// A descriptor that closes itself.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : fd_(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The digits of a descriptor number, the whole of `text`; -1 when it is not one.
int DescriptorNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool TakePrefix(std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    text.erase(0, prefix.size());
    return true;
}

// The descriptor of this process that `path` names as a stream (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/<this process>/fd/N, also of one of its threads); -1 for any
// other path. Such a name is a link of the system's own whose text is no path (pipe:[1234]).
int StreamDescriptor(std::string path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    if (TakePrefix(path, "/dev/fd/") || TakePrefix(path, "/proc/self/fd/") ||
        TakePrefix(path, "/proc/thread-self/fd/"))
        return DescriptorNumber(path);
    if (!TakePrefix(path, "/proc/" + std::to_string(::getpid()) + "/")) return -1;
    if (TakePrefix(path, "task/")) {
        const std::size_t slash = path.find('/');
        if (slash == std::string::npos || DescriptorNumber(path.substr(0, slash)) < 0) return -1;
        path.erase(0, slash + 1);
    }
    return TakePrefix(path, "fd/") ? DescriptorNumber(path) : -1;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where a name leads, looked up one step at a time.
struct TTarget {
    enum class TKind { Stream, Absent, Found } kind = TKind::Absent;
    int stream = -1;   // Stream: the descriptor of this process that the name stands for
    TFd folder;        // Absent, Found: the folder that holds the last step
    std::string name;  // the last step, in that folder
    std::string shown; // the path of the last step, for messages
    bool viaLink = false;
    struct stat info {}; // Found: what the last step was when it was looked at
    int error = 0;       // the lookup failed: errno, the step that failed and the refusal's reason
    const char* what = "Cannot write";
    std::string reason;
};

TTarget Failed(TTarget target, int error, const char* what = "Cannot write", std::string reason = {}) {
    target.error = error;
    target.what = what;
    target.reason = std::move(reason);
    return target;
}

// Follows `fileName` from the root or the current folder: every step is opened on the descriptor of
// its folder without following a link, a link is followed by hand where MayFollowLink allows it,
// and the last step is left unopened (a name that does not exist is Absent).
TTarget Resolve(const std::string& fileName) {
    TTarget target;
    if (fileName.empty()) return Failed(std::move(target), ENOENT);
    if ((target.stream = StreamDescriptor(fileName)) >= 0) {
        target.kind = TTarget::TKind::Stream;
        return target;
    }
    // A missing folder on the way is the temporary file's failure, as it was when the rename was
    // the first step to look at the folders.
    const char* const onTheWay = "Cannot create a temporary file for";
    const bool absolute = fileName.front() == '/';
    TFd folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return Failed(std::move(target), errno, onTheWay);
    std::string at = absolute ? "/" : "";
    std::vector<std::string> steps;
    PushPathSteps(fileName, steps);
    if (steps.empty()) return Failed(std::move(target), EISDIR, "Cannot replace");
    int links = 0;
    while (!steps.empty()) {
        const std::string name = std::move(steps.back());
        steps.pop_back();
        const bool last = steps.empty();
        const std::string shown = Join(at, name);
        TFd step(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (step.Get() < 0) {
            if (errno == ENOENT && last && name != "." && name != "..") {
                target.kind = TTarget::TKind::Absent;
                target.folder = std::move(folder);
                target.name = name;
                target.shown = shown;
                return target;
            }
            return Failed(std::move(target), errno, onTheWay);
        }
        struct stat info {};
        if (::fstat(step.Get(), &info) != 0) return Failed(std::move(target), errno);
        if (S_ISLNK(info.st_mode)) {
            // The system's link to a stream of this process (/dev/stdout leads to /proc/self/fd/1).
            if ((target.stream = StreamDescriptor(shown)) >= 0) {
                target.kind = TTarget::TKind::Stream;
                return target;
            }
            struct stat folderInfo {};
            std::string why;
            if (::fstat(folder.Get(), &folderInfo) != 0) return Failed(std::move(target), errno);
            if (!MayFollowLink(shown, info, at.empty() ? "." : at, folderInfo, why))
                return Failed(std::move(target), EPERM, "Cannot write", why);
            if (++links > 40) return Failed(std::move(target), ELOOP);
            char text[PATH_MAX];
            const ssize_t n = ::readlinkat(step.Get(), "", text, sizeof text);
            if (n < 0) return Failed(std::move(target), errno);
            if (n == 0 || static_cast<std::size_t>(n) >= sizeof text)
                return Failed(std::move(target), n == 0 ? ENOENT : ENAMETOOLONG);
            if (text[0] == '/') {
                folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.Get() < 0) return Failed(std::move(target), errno, onTheWay);
                at = "/";
            }
            PushPathSteps(std::string(text, static_cast<std::size_t>(n)), steps);
            // A link whose text ends in the folder itself ("/", ".") leads to that folder.
            if (steps.empty()) steps.push_back(".");
            target.viaLink = true;
            continue;
        }
        if (last) {
            target.kind = TTarget::TKind::Found;
            target.folder = std::move(folder);
            target.name = name;
            target.shown = shown;
            target.info = info;
            return target;
        }
        if (!S_ISDIR(info.st_mode)) return Failed(std::move(target), ENOTDIR, onTheWay);
        folder = std::move(step);
        if (name != ".") at = shown;
    }
    return Failed(std::move(target), ENOENT, onTheWay); // not reached: the last step returns
}

} // namespace

bool WrittenThrough(const std::string& fileName) {
    const TTarget target = Resolve(fileName);
    if (target.error != 0) return false;
    return target.kind == TTarget::TKind::Stream ||
           (target.kind == TTarget::TKind::Found && !S_ISREG(target.info.st_mode) &&
            !S_ISDIR(target.info.st_mode));
}

void TAtomicFileWriter::Fail(const char* what, int error, std::string reason) {
    if (error_ != 0) return;
    error_ = error;
    what_ = what;
    reason_ = std::move(reason);
}

bool TAtomicFileWriter::Open(const std::string& fileName, unsigned newFileMode, TExistingRights existing) {
    Abandon();
    fileName_ = fileName;
    error_ = 0;
    what_ = "";
    reason_.clear();
    existed_ = false;
    TTarget target = Resolve(fileName);
    if (target.error != 0) {
        Fail(target.what, target.error, target.reason);
        return false;
    }
    if (target.kind == TTarget::TKind::Stream) {
        // A copy of the descriptor shares its position: what the shell wrote before stays, and
        // what it writes after follows the program.
        fd_ = ::fcntl(target.stream, F_DUPFD_CLOEXEC, 0);
        const int flags = fd_ < 0 ? -1 : ::fcntl(fd_, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
            Fail("Cannot write", fd_ < 0 ? errno : EBADF,
                 fd_ < 0 ? std::string()
                         : "descriptor " + std::to_string(target.stream) + " is open for reading only");
            Abandon();
            return false;
        }
        through_ = true;
        return true;
    }
    if (target.kind == TTarget::TKind::Found) {
        if (S_ISDIR(target.info.st_mode)) {
            Fail("Cannot replace", EISDIR,
                 target.viaLink ? "it is a link to the folder " + target.shown : std::string());
            return false;
        }
        if (!S_ISREG(target.info.st_mode))
            return OpenThrough(target.folder.Get(), target.name, target.shown, target.info);
        existed_ = true;
        dev_ = target.info.st_dev;
        ino_ = target.info.st_ino;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = TemporaryName(target.name);
        fd_ =
            ::openat(target.folder.Get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(newFileMode & 07777));
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        Fail("Cannot create a temporary file for", errno);
        temp_.clear();
        return false;
    }
    folder_ = target.folder.Release();
    name_ = target.name;
    const mode_t keep = existing == TExistingRights::Keep ? 07777 : static_cast<mode_t>(newFileMode & 07777);
    if (existed_ && ::fchmod(fd_, target.info.st_mode & keep) != 0) {
        Fail("Cannot write", errno);
        Abandon();
        return false;
    }
    return true;
}

bool TAtomicFileWriter::OpenThrough(int folder, const std::string& name, const std::string& shown,
                                    const struct stat& seen) {
    // Without blocking: a named pipe nobody reads fails at once (tried again for a while, as its
    // reader may be starting), a device that waits for a line is not waited for.
    const bool pipe = S_ISFIFO(seen.st_mode);
    const auto deadline = std::chrono::steady_clock::now() + PipeReaderWait;
    for (;;) {
        fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) break;
        if (errno == EINTR) continue;
        if (!pipe || errno != ENXIO) {
            Fail("Cannot write", errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Fail(
                "Cannot write", ENXIO,
                "no program opened the named pipe " + shown + " to read it within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(PipeReaderWait).count()) +
                    " seconds");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What was opened must be what was looked at: the name is opened a second time.
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino) {
        Fail("Cannot write", EAGAIN, shown + " was replaced while it was opened");
        Abandon();
        return false;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    through_ = true;
    return true;
}

bool TAtomicFileWriter::Write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        Fail("Cannot write", EBADF);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; error_ == 0 && done < size;) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("Cannot write", n < 0 ? errno : EIO);
        else done += static_cast<std::size_t>(n);
    }
    if (error_ != 0) Abandon();
    return error_ == 0;
}

bool TAtomicFileWriter::Commit() {
    if (fd_ < 0) {
        Fail("Cannot write", EBADF);
        return false;
    }
    // A pipe or a character device has nothing to flush to disk.
    if (::fsync(fd_) != 0 && !(through_ && (errno == EINVAL || errno == EROFS))) Fail("Cannot write", errno);
    if (::close(fd_) != 0) Fail("Cannot write", errno);
    fd_ = -1;
    if (through_) {
        through_ = false;
        return error_ == 0;
    }
    if (error_ == 0) Replace();
    if (error_ == 0) {
        temp_.clear();
        Abandon();
        return true;
    }
    Abandon();
    return false;
}

void TAtomicFileWriter::Replace() {
    const int folder = folder_;
    // Only over what was looked at: no file where there was none (the kernel's no-replace rename),
    // else the same file, looked at once more just before. The rename replaces the entry itself and
    // never follows it, so whatever slips in at the last moment is replaced, not written.
    if (!existed_) {
        if (::renameat2(folder, temp_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno == EEXIST) {
            Fail("Cannot replace", EEXIST, "another file took its name while it was written");
            return;
        }
        if (errno != EINVAL && errno != ENOSYS) { // a file system without it is looked at as below
            Fail("Cannot replace", errno);
            return;
        }
    }
    struct stat now {};
    const bool there = ::fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != existed_ || (there && (now.st_dev != dev_ || now.st_ino != ino_))) {
        Fail("Cannot replace", EAGAIN, "it was replaced while it was written");
        return;
    }
    if (::renameat(folder, temp_.c_str(), folder, name_.c_str()) != 0) Fail("Cannot replace", errno);
}

void TAtomicFileWriter::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    through_ = false;
    // Only the file this writer created is removed, never what stood in its way.
    if (!temp_.empty() && folder_ >= 0) ::unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

std::string TAtomicFileWriter::Reason() const {
    if (error_ == 0) return {};
    return reason_.empty() ? std::string(std::strerror(error_)) : reason_;
}

std::string TAtomicFileWriter::ErrorText() const {
    if (error_ == 0) return {};
    return std::string(what_) + " " + fileName_ + ": " + Reason();
}

} // namespace fileio
