#pragma once
// Writing a file so that it is either the old one or the whole new one, never a part: the content
// is streamed into a temporary file beside it (same folder, so the rename never crosses file
// systems), flushed to disk and renamed over the file. The temporary file gets a fresh name and is
// created exclusively, so a link or file planted beside the file is never followed or written.
//
// Only a regular file is replaced, or a new one made. A symbolic link stays a link: the file it
// leads to is replaced (or made, when it leads nowhere yet), as an editor does. Anything else (a
// device, a named pipe, a link to one such as /dev/stdout) is written through, as a shell's `>`
// writes: no temporary file and no rename, so it stays what it is and a failure leaves what was
// written. A socket takes no writing and fails at Open.
//
// States: Closed -> (Open) Writing -> (Commit) Closed, or -> (a failing step, Abandon, destructor)
// Closed. Invariants: 1. while Writing, either the temporary file exists and this writer owns it,
// or the writer holds the target open for writing through; 2. once Closed, no temporary file of
// this writer is left, whatever the outcome; 3. the first failing step's errno is kept: a later
// step (close, unlink) never replaces it; 4. nothing but a regular file is ever renamed over.

#include <cstddef>
#include <string>

namespace fileio {

// What becomes of the rights of a file that exists.
enum class TExistingRights {
    Keep,      // as they were
    AtMostNew, // no more than the new file's mode: a 0644 file written with 0600 becomes 0600
};

class TAtomicFileWriter {
public:
    TAtomicFileWriter() = default;
    ~TAtomicFileWriter() { Abandon(); }
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Creates the temporary file for fileName (for a link, beside the file it leads to), or opens a
    // device or named pipe to write through (waiting, as any writer does, for a pipe's reader). A
    // file that exists keeps its rights (with AtMostNew less those outside newFileMode, for files
    // that hold secrets); a new one gets newFileMode less the umask. False on failure (Error,
    // ErrorText).
    bool Open(const std::string& fileName, unsigned newFileMode = 0666,
              TExistingRights existing = TExistingRights::Keep);
    // Appends to the temporary file; false once any step has failed.
    bool Write(const void* data, std::size_t size);
    // Flushes to disk, closes and renames the temporary file over the file. False on failure: the
    // old file is then as it was and the temporary file is gone.
    bool Commit();
    // Drops the temporary file; the old file stays as it was.
    void Abandon();

    // errno of the step that failed, 0 when none did.
    int Error() const { return error_; }
    // "<what> <file>: <reason>", e.g. "Cannot write /tmp/a.fnc: No space left on device".
    std::string ErrorText() const;

private:
    void Fail(const char* what, int error);
    std::string fileName_, temp_, target_;
    int fd_ = -1;
    bool through_ = false; // the open target is written through, not replaced
    int error_ = 0;
    const char* what_ = "";
};

// A name beside the file that nothing else uses yet, for a temporary copy (a random suffix).
std::string TemporaryName(const std::string& fileName);

// Whether the writer would write through what `fileName` names (a device, a named pipe, a socket, or
// a link to one) instead of replacing a regular file.
bool WrittenThrough(const std::string& fileName);

} // namespace fileio
