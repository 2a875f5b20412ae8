/*
 * Implements the pipe streams: a shared descriptor base retries interrupted reads and writes and
 * turns a broken pipe into a short write. The reading end counts the bytes it takes as its
 * position and skips forward by reading. The writing end refuses reads and seeks.
 */
#include "platform/process/dpipes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace process {

namespace {

const char* const CannotWrite = "Cannot write to this stream, not implemented";
const char* const CannotRead = "Cannot read from this stream, not implemented";
const char* const CannotSeek = "Cannot seek on pipes";
const char* const InvalidSeek = "Invalid seek in TProcess";

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// The signal is held back for this thread during the write and, when the write caused it,
// taken away again, so the caller sees only the error.
std::size_t WriteWithoutSigpipe(int handle, const char* data, std::size_t count) {
    sigset_t pipeSet, previous;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Blocked before checking what is pending, so a SIGPIPE that was already waiting is told apart
    // from one this write raises.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    std::size_t done = 0;
    bool broken = false;
    while (done < count) {
        const ssize_t n = ::write(handle, data + done, count - done);
        if (n < 0) {
            // An interrupted write is retried; any other error ends the loop, and done keeps the
            // bytes already written.
            if (errno == EINTR) continue;
            broken = errno == EPIPE;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // An earlier pending SIGPIPE is left alone, so it is still delivered once the mask is
    // restored.
    if (broken && !wasPending) {
        const timespec zero{0, 0};
        // The zero timeout takes the pending signal without waiting and only repeats when
        // interrupted.
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return done;
}

} // namespace

THandleStream::~THandleStream() {
    if (handle_ >= 0) ::close(handle_);
}

std::size_t THandleStream::Read(void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        // Every error other than EINTR returns 0, the same as end of file, so callers cannot tell
        // them apart.
        if (errno != EINTR) return 0;
    }
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count) {
    return WriteWithoutSigpipe(handle_, static_cast<const char*>(buffer), count);
}

std::size_t TInputPipeStream::NumBytesAvailable() const {
    int available = 0;
    // A failed query or a negative count reports nothing available, never an error.
    if (::ioctl(handle_, FIONREAD, &available) != 0 || available < 0) return 0;
    return static_cast<std::size_t>(available);
}

std::size_t TInputPipeStream::Read(void* buffer, std::size_t count) {
    const std::size_t n = THandleStream::Read(buffer, count);
    position_ += static_cast<std::int64_t>(n);
    return n;
}

std::size_t TInputPipeStream::Write(const void*, std::size_t) {
    throw EStreamError(CannotWrite);
}

std::int64_t TInputPipeStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target = 0;
    switch (origin) {
    case TSeekOrigin::soBeginning:
        target = offset;
        break;
    case TSeekOrigin::soCurrent:
        target = position_ + offset;
        break;
    case TSeekOrigin::soEnd:
        throw EPipeSeek(CannotSeek);
    }
    // A seek to the current position reads nothing, even with soBeginning.
    if (target == position_) return position_;
    if (target < position_) throw EPipeSeek(CannotSeek);

    std::int64_t skip = target - position_;
    char small[SmallSeekBuffer];
    std::vector<char> large;
    char* buffer = small;
    std::size_t piece = sizeof small;
    // For example, a skip of 100 uses the 256-byte stack buffer, while a skip of 1000 uses one
    // 32768-byte buffer.
    if (skip >= static_cast<std::int64_t>(SmallSeekBuffer)) {
        large.resize(SeekPiece);
        buffer = large.data();
        piece = large.size();
    }
    while (skip > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(skip, piece));
        // This is the stream's own Read, which advances position_, so the loop only counts down
        // skip.
        const std::size_t n = Read(buffer, want);
        if (n == 0) break; // the writer has gone: the position stays where the data ended
        skip -= static_cast<std::int64_t>(n);
    }
    return position_;
}

std::size_t TOutputPipeStream::Read(void*, std::size_t) {
    throw EStreamError(CannotRead);
}

std::int64_t TOutputPipeStream::Seek(std::int64_t, TSeekOrigin) {
    throw EStreamError(InvalidSeek);
}

} // namespace process
