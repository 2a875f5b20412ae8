/*
 * Reads files of outside origin under a size bound. OpenChecked opens without blocking, refuses
 * anything but a regular file, and compares the size fstat reports against maxBytes before any
 * byte is read. CheckRegularFile stops after that check. ReadRegularFile goes on to read into a
 * buffer that grows at most to maxBytes + 1, so a file that grew past the limit is caught. A
 * failed allocation becomes an OutOfMemory result, not an exception, and ReadFailureReason and
 * ReadFailureText turn any result into message text.
 */
#include "platform/fileio/BoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

// Closes the descriptor when the reader leaves, whichever way.
struct TFd {
    int fd;
    // Callers start fd at -1, and it is closed on every return path, including when an exception
    // leaves ReadRegularFile.
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

TReadResult Failure(TReadStatus status, int error = 0, std::uint64_t size = 0) {
    TReadResult result;
    result.Status = status;
    result.Error = error;
    result.Size = size;
    return result;
}

// Opens and checks; on success `fd` is open on a regular file of at most maxBytes.
TReadResult OpenChecked(const std::string& path, std::uint64_t maxBytes, TFd& fd) {
    // O_NONBLOCK keeps a named pipe with no writer from holding the open, and the S_ISREG check
    // below then refuses it.
    fd.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd.fd < 0) {
        const int error = errno;
        // ENOTDIR counts as Missing because it means a folder on the path is a file.
        return Failure(error == ENOENT || error == ENOTDIR ? TReadStatus::Missing : TReadStatus::Failed, error);
    }
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) return Failure(TReadStatus::Failed, errno);
    if (!S_ISREG(info.st_mode)) return Failure(TReadStatus::NotRegular);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > maxBytes) return Failure(TReadStatus::TooLarge, 0, size);
    TReadResult result;
    result.Size = size;
    return result;
}

} // namespace

void AdviseHugePages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    // begin rounds the start up to a 2 MiB boundary and end rounds the buffer's end down. For
    // example, start 0x1F0000 with 3 MiB gives begin 0x200000 and end 0x400000, so one huge page
    // is advised; a buffer with no whole aligned 2 MiB span gets no advice at all.
    const std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (start + bytes) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

TReadResult CheckRegularFile(const std::string& path, std::uint64_t maxBytes) {
    TFd fd{-1};
    return OpenChecked(path, maxBytes, fd);
}

TReadResult ReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    TFd fd{-1};
    TReadResult result = OpenChecked(path, maxBytes, fd);
    if (!result) return result;
    std::string content;
    try {
        // One byte more than the size seen notices a file that grew meanwhile without a second pass.
        const std::size_t first = static_cast<std::size_t>(result.Size) + 1;
        content.reserve(first);
        // This is advised after reserve but before resize, whose zero fill is the first touch of
        // the fresh memory.
        AdviseHugePages(content.data(), first);
        content.resize(first);
        std::size_t used = 0;
        for (;;) {
            if (used == content.size()) {
                // A full buffer holding more than maxBytes means the file passed the limit. For
                // maxBytes 4 MiB and 1000 bytes seen: the buffer starts at 1001 bytes, then grows
                // to 4096 bytes, then doubles, but never past 4 MiB + 1.
                if (used > maxBytes) return Failure(TReadStatus::TooLarge, 0, used);
                content.resize(static_cast<std::size_t>(
                    std::min<std::uint64_t>(maxBytes + 1, std::max<std::uint64_t>(2 * content.size(), 4096))));
            }
            const ssize_t n = ::read(fd.fd, content.data() + used, content.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Failure(TReadStatus::Failed, errno);
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        // The last read can fill the buffer to maxBytes + 1 and then reach the end, so the limit
        // is checked once more here.
        if (used > maxBytes) return Failure(TReadStatus::TooLarge, 0, used);
        content.resize(used);
        result.Size = used;
    } catch (const std::bad_alloc&) {
        return Failure(TReadStatus::OutOfMemory, ENOMEM, result.Size);
    } catch (const std::length_error&) {
        return Failure(TReadStatus::OutOfMemory, ENOMEM, result.Size);
    }
    bytes = std::move(content);
    return result;
}

std::string SizeText(std::uint64_t bytes) {
    // Only exact multiples print in MiB. For example, 512 MiB prints as "512 MiB", but 1.5 MiB
    // prints in bytes.
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string ReadFailureReason(const TReadResult& result, std::uint64_t maxBytes) {
    switch (result.Status) {
    case TReadStatus::Ok:
        return {};
    case TReadStatus::Missing:
        // A result without an errno falls back to ENOENT here, and to EIO for Failed below.
        return std::strerror(result.Error ? result.Error : ENOENT);
    case TReadStatus::NotRegular:
        return "not a regular file";
    case TReadStatus::TooLarge:
        return "larger than " + SizeText(maxBytes) + ", the largest file of this kind";
    case TReadStatus::OutOfMemory:
        return "not enough memory to read it";
    case TReadStatus::Failed:
        break;
    }
    return std::strerror(result.Error ? result.Error : EIO);
}

std::string ReadFailureText(const TReadResult& result, const std::string& path, std::uint64_t maxBytes) {
    if (!result) return path + ": " + ReadFailureReason(result, maxBytes);
    return {};
}

} // namespace fileio
