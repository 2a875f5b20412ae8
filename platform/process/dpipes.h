#pragma once
// Streams over the ends of an anonymous pipe, as a child process's standard handles are read and
// written. A pipe cannot go back, so the reading end counts what it has read as its position and
// can only skip forward; misuse raises the stream errors below. Each stream owns its descriptor
// and closes it when destroyed.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace process {

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EPipeError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EPipeSeek : public EPipeError {
public:
    using EPipeError::EPipeError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Reads and writes a file descriptor, retrying interrupted calls.
class THandleStream {
public:
    explicit THandleStream(int handle) : handle_(handle) {}
    virtual ~THandleStream();
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    int Handle() const { return handle_; }
    // Bytes read: 0 at end of file or on an error.
    virtual std::size_t Read(void* buffer, std::size_t count);
    // Bytes written, all of them unless an error stopped the write (a closed reading end gives
    // an error, never a signal).
    virtual std::size_t Write(const void* buffer, std::size_t count);
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

protected:
    int handle_;
};

class TInputPipeStream : public THandleStream {
public:
    // Below this size a forward seek discards through a buffer on the stack.
    static constexpr std::size_t SmallSeekBuffer = 256;
    static constexpr std::size_t SeekPiece = 32768;

    using THandleStream::THandleStream;

    // Bytes waiting in the pipe, without taking them; 0 when that cannot be asked.
    std::size_t NumBytesAvailable() const;
    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EStreamError: a reading end cannot be written.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Forward only, from the beginning or the current position, by reading and discarding;
    // backwards or from the end raises EPipeSeek. Returns the new position.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Position() const { return position_; }

private:
    std::int64_t position_ = 0;
};

class TOutputPipeStream : public THandleStream {
public:
    using THandleStream::THandleStream;

    // Raises EStreamError: a writing end cannot be read.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Raises EStreamError.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
};

} // namespace process
