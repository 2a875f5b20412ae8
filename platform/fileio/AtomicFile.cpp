#include "platform/fileio/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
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
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = TemporaryName(fileName);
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
    if (::stat(fileName.c_str(), &old) == 0 && ::fchmod(fd_, old.st_mode & keep) != 0) {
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
    if (::fsync(fd_) != 0) Fail("Cannot write", errno);
    if (::close(fd_) != 0) Fail("Cannot write", errno);
    fd_ = -1;
    if (error_ == 0 && ::rename(temp_.c_str(), fileName_.c_str()) != 0) Fail("Cannot replace", errno);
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
    // Only the file this writer created is removed, never what stood in its way.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::string TAtomicFileWriter::ErrorText() const {
    if (error_ == 0) return {};
    return std::string(what_) + " " + fileName_ + ": " + std::strerror(error_);
}

} // namespace fileio
