#pragma once
// Writing a file so that it is either the old one or the whole new one, never a part: the content
// is streamed into a temporary file beside it (same folder, so the rename never crosses file
// systems), flushed to disk and renamed over the file. The temporary file gets a fresh name and is
// created exclusively, so a link or file planted beside the file is never followed or written.
//
// The name is looked up one step at a time on descriptors, never by a name checked earlier: every
// folder is opened without following a link, and a link is followed by hand only where this user
// may follow it (MayFollowLink: never a link of another user, root's excepted, nor in a folder
// everyone may write a link of someone but this user or the folder's owner); otherwise the write
// is refused, naming the link and its owner. The temporary file is made in the descriptor of the
// folder that was looked at, and the rename there replaces only the entry that was looked at.
//
// Only a regular file is replaced, or a new one made. A symbolic link stays a link: the file it
// leads to is replaced (or made, when it leads nowhere yet), as an editor does. A link to a folder,
// or a folder, is refused. A stream of this process named as /dev/stdout, /dev/stderr, /dev/fd/N
// or /proc/self/fd/N is written through a copy of its descriptor, whatever lies behind it (a file
// of the shell's `>>` keeps what it held). A device or a named pipe is written through, as a
// shell's `>` writes: no temporary file and no rename, so it stays what it is and a failure leaves
// what was written; a named pipe that no program opens to read within a few seconds fails, naming
// the pipe. A socket takes no writing and fails at Open.
//
// States: Closed -> (Open) Writing -> (Commit) Closed, or -> (a failing step, Abandon, destructor)
// Closed. Invariants: 1. while Writing, either the temporary file exists and this writer owns it,
// or the writer holds the target open for writing through; 2. once Closed, no temporary file of
// this writer is left, whatever the outcome; 3. the first failing step's errno is kept: a later
// step (close, unlink) never replaces it; 4. nothing but a regular file that was looked at, or no
// file where none was, is ever renamed over; 5. no link is followed that MayFollowLink refuses.

#include <chrono>
#include <cstddef>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace fileio {

// What becomes of the rights of a file that exists.
enum class TExistingRights {
    Keep,      // as they were
    AtMostNew, // no more than the new file's mode: a 0644 file written with 0600 becomes 0600
};

// How long Open waits for a program to open a named pipe for reading.
constexpr std::chrono::milliseconds PipeReaderWait{3000};

class TAtomicFileWriter {
public:
    TAtomicFileWriter() = default;
    ~TAtomicFileWriter() { Abandon(); }
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

    // Creates the temporary file for fileName (for a link, beside the file it leads to), or opens a
    // stream, device or named pipe to write through. A file that exists keeps its rights (with
    // AtMostNew less those outside newFileMode, for files that hold secrets); a new one gets
    // newFileMode less the umask. False on failure (Error, ErrorText).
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
    // Why the step failed: the system's reason, or what the writer refused ("the link /tmp/p/a
    // belongs to user 65534"); empty when none did.
    std::string Reason() const;
    // "<what> <file>: <reason>", e.g. "Cannot write /tmp/a.fnc: No space left on device".
    std::string ErrorText() const;

private:
    void Fail(const char* what, int error, std::string reason = {});
    bool OpenThrough(int folder, const std::string& name, const std::string& shown, const struct stat& seen);
    // Renames the temporary file over what Open looked at (Fail when that is not what is there).
    void Replace();
    std::string fileName_, temp_, name_;
    int folder_ = -1; // the folder of the file to replace (while Writing)
    int fd_ = -1;
    bool through_ = false; // the open target is written through, not replaced
    bool existed_ = false; // a regular file stood there (dev_, ino_) when it was looked at
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int error_ = 0;
    const char* what_ = "";
    std::string reason_;
};

// A name beside the file that nothing else uses yet, for a temporary copy (a random suffix).
std::string TemporaryName(const std::string& fileName);

// Whether the writer would write through what `fileName` names (a stream, a device, a named pipe, a
// socket, or a link to one) instead of replacing a regular file.
bool WrittenThrough(const std::string& fileName);

} // namespace fileio
