#pragma once
// Every reader of a file that comes from outside (programs, boards, settings, projects, tables)
// reads it through here: only a regular file is taken (a named pipe would wait for a writer and a
// device might never end), its size is checked against the maximum of its kind before a byte is
// read, and running out of memory while reading is a result, not an exception.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// The largest file of each kind. Settings and project files are a few kilobytes in practice; an NC
// program of a large board's isolation passes is tens of megabytes; Gerber and drill files of a
// dense board a few megabytes; a controller's own program some kilobytes.
constexpr std::uint64_t MaxSettingsFileBytes = 4 * MiB;   // parameters, registry, loader INI, projects, tables
constexpr std::uint64_t MaxProgramFileBytes = 512 * MiB;  // NC programs
constexpr std::uint64_t MaxBoardFileBytes = 256 * MiB;    // Gerber and drill files
constexpr std::uint64_t MaxControllerCodeBytes = 4 * MiB; // a controller's program, the code's version file

enum class TReadStatus {
    Ok,
    Missing,     // no such file (or a folder on its path is missing)
    NotRegular,  // a folder, a named pipe, a device or a socket
    TooLarge,    // larger than the maximum given
    OutOfMemory, // the file fits the maximum but not into memory
    Failed,      // opening or reading failed otherwise (Error holds errno)
};

struct TReadResult {
    TReadStatus Status = TReadStatus::Ok;
    int Error = 0;            // errno of a failed open or read
    std::uint64_t Size = 0;   // the size seen (for TooLarge: the size that was refused)
    explicit operator bool() const { return Status == TReadStatus::Ok; }
};

// Whether `path` names a regular file of at most maxBytes, without reading it. Opens without
// blocking, so a named pipe with no writer never holds the caller.
TReadResult CheckRegularFile(const std::string& path, std::uint64_t maxBytes);

// Reads the whole of a regular file of at most maxBytes into `bytes` (emptied on failure). A file
// that grows past the maximum while it is read is refused as TooLarge.
TReadResult ReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes);

// "<path>: <why>" for a failed check or read, e.g. "/tmp/a.fnc: not a regular file" or
// "/tmp/a.fnc: larger than 512 MiB, the largest file of this kind".
std::string ReadFailureText(const TReadResult& result, const std::string& path, std::uint64_t maxBytes);
// The same without the file name ("not a regular file"), for a message that names the file
// itself; empty for a result that is Ok.
std::string ReadFailureReason(const TReadResult& result, std::uint64_t maxBytes);

// A large buffer about to be filled for the first time. Fresh memory costs a page fault per 4 KiB
// on first touch, which dominates reading a big file where faults are dear (virtual machines);
// huge pages cut the number of faults 512-fold. Only a hint: nothing changes when it is refused.
// The reader uses it for its buffer; a caller filling a large buffer from what it read may too.
void AdviseHugePages(const void* data, std::size_t bytes);

// The limit in words: "4 MiB", "512 MiB", "1000 bytes".
std::string SizeText(std::uint64_t bytes);

} // namespace fileio
