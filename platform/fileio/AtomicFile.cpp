#include "platform/fileio/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Where a chain of links ends: the first name that is not a link (it may not exist yet); a relative
// link leads from its own folder. Empty for a chain that never ends.
std::string FollowLinks(std::string path) {
    for (int links = 0; links <= 40; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        char text[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return path;
        std::string target(text, static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        if (target.front() != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        path = std::move(target);
    }
    return {};
}

// What the writer does with `fileName`: the name of the regular file to replace or make, or the
// name to write through (`through`). 0, or the errno of a name that cannot be followed.
int Target(const std::string& fileName, std::string& target, bool& through) {
    through = false;
    target = fileName;
    struct stat info {};
    const bool exists = ::stat(fileName.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A folder is left to the rename, which refuses it.
        through = !S_ISDIR(info.st_mode);
        return 0;
    }
    target = FollowLinks(fileName);
    if (target.empty()) return ELOOP;
    if (!exists) return 0;
    // The file the links lead to must be the one the name opens: a link of the system's own such
    // as /proc/self/fd/1 may lead to a file that no name reaches any more (removed), which is then
    // written through.
    struct stat last {};
    if (::lstat(target.c_str(), &last) != 0 || !S_ISREG(last.st_mode) || last.st_dev != info.st_dev ||
        last.st_ino != info.st_ino) {
        target = fileName;
        through = true;
    }
    return 0;
}

} // namespace

bool WrittenThrough(const std::string& fileName) {
    std::string target;
    bool through = false;
    Target(fileName, target, through);
    return through;
}

void TAtomicFileWriter::Fail(const char* what, int error) {
    if (error_ != 0) return;
    error_ = error;
    what_ = what;
}

bool TAtomicFileWriter::Open(const std::string& fileName, unsigned newFileMode, TExistingRights existing) {
    Abandon();
    fileName_ = fileName;
    error_ = 0;
    what_ = "";
    if (const int error = Target(fileName, target_, through_)) {
        Fail("Cannot write", error);
        return false;
    }
    if (through_) {
        // O_TRUNC only matters for a removed file reached through a link of the system's own;
        // devices and pipes ignore it.
        while ((fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
        }
        if (fd_ < 0) {
            Fail("Cannot write", errno);
            through_ = false;
            return false;
        }
        return true;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = TemporaryName(target_);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(newFileMode & 07777));
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        Fail("Cannot create a temporary file for", errno);
        temp_.clear();
        return false;
    }
    struct stat old {};
    const mode_t keep = existing == TExistingRights::Keep ? 07777 : static_cast<mode_t>(newFileMode & 07777);
    if (::stat(target_.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & keep) != 0) {
        Fail("Cannot write", errno);
        Abandon();
        return false;
    }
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
    if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) Fail("Cannot replace", errno);
    if (error_ == 0) {
        temp_.clear();
        return true;
    }
    Abandon();
    return false;
}

void TAtomicFileWriter::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    through_ = false;
    // Only the file this writer created is removed, never what stood in its way.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::string TAtomicFileWriter::ErrorText() const {
    if (error_ == 0) return {};
    return std::string(what_) + " " + fileName_ + ": " + std::strerror(error_);
}

} // namespace fileio
