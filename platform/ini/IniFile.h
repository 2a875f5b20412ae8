#pragma once
// An INI file held whole in memory, as the platform's memory INI file was: sections and keys
// compare without regard to ASCII case, the first occurrence of a key wins, blanks around keys
// and values are dropped. Lines it does not understand (comments, unknown sections and keys,
// stray text) are kept and written back as they were. Writing out is atomic: a temporary file in
// the same folder is written, flushed to disk and renamed over the file. Settings files can hold
// secrets (the operator password's digest), so the file is written for its owner only (0600, and an
// older, wider file is narrowed to that).

#include "platform/fileio/AtomicFile.h"
#include "platform/fileio/BoundedFile.h"

#include <cstdint>
#include <string>
#include <vector>

class TMemIniFile {
public:
    enum class TLoadState {
        Missing,    // no such file: empty, and UpdateFile creates it
        Loaded,
        Unreadable, // exists but could not be read (rights, I/O error, too large, not a file)
        Malformed,  // read, but holds bytes or lines that are not INI text
    };

    TMemIniFile() = default;
    // Reads the whole file; see LoadState.
    explicit TMemIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }
    TLoadState LoadState() const { return loadState_; }
    // Why an Unreadable file could not be read ("not a regular file", "Permission denied", ...), or
    // the first line of a Malformed one and what is wrong with it ("line 3 \"x\" is neither
    // key=value, a [section] nor a comment"); empty otherwise.
    const std::string& LoadError() const { return loadError_; }

    // Replaces the content by the text (lines split at CR LF, LF or CR).
    void SetText(const std::string& text);
    std::string Text() const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const; // the keys

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal integers only; anything else gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Read as an integer, true when it is not 0.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // A value holding CR or LF is stored empty: a line break would start new lines of the file.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value); // "1" or "0"

    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes the content to FileName. False (and error set) when it could not; the old file is
    // then as it was. A file that loaded Unreadable is never written (unless SetText gave it a
    // whole new content).
    bool UpdateFile();
    const std::string& LastError() const { return lastError_; }

private:
    struct TLine {
        std::string raw;   // the line as read, or as last written
        std::string key;   // empty for anything but a key line
        std::string value;
    };
    struct TSection {
        std::string name;  // empty for the lines before the first section header
        std::vector<TLine> lines;
    };

    const TLine* FindLine(const std::string& section, const std::string& key) const;
    TSection* FindSection(const std::string& section);

    std::string fileName_;
    TLoadState loadState_ = TLoadState::Missing;
    std::string loadError_;
    std::vector<TSection> sections_;
    std::string lastError_;
};

// Whole-file helpers with the same atomic write.
enum class TReadResult { Ok, Missing, Failed };
// Reads a regular file of at most maxBytes (a settings file unless said otherwise); anything else
// fails before a byte is read, with the reason in `why` (without the file name) when given.
TReadResult ReadWholeFile(const std::string& fileName, std::string& content, std::string* why = nullptr,
                          std::uint64_t maxBytes = fileio::MaxSettingsFileBytes);
// Writes a temporary file of a fresh name beside the file (created exclusively, so a link planted
// there is never followed), flushes it to disk and renames it over the file. A file that exists
// keeps its rights (see TExistingRights); a new one gets newFileMode less the umask. On failure the
// old file is as it was, and `error` names the file and the system's reason of the step that failed.
bool WriteFileAtomic(const std::string& fileName, const std::string& content, std::string& error,
                     unsigned newFileMode = 0666,
                     fileio::TExistingRights existing = fileio::TExistingRights::Keep);
// The rights of settings files: their owner's alone.
inline constexpr unsigned PrivateFileMode = 0600;
