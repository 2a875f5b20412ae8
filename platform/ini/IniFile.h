#pragma once
// An INI file held whole in memory, as the platform's memory INI file was: sections and keys
// compare without regard to ASCII case, the first occurrence of a key wins, blanks around keys
// and values are dropped. Lines it does not understand (comments, unknown sections and keys,
// stray text) are kept and written back as they were. Writing out is atomic: a temporary file in
// the same folder is written, flushed to disk and renamed over the file.

#include <string>
#include <vector>

class TMemIniFile {
public:
    enum class TLoadState {
        Missing,    // no such file: empty, and UpdateFile creates it
        Loaded,
        Unreadable, // exists but could not be read (rights, I/O error)
        Malformed,  // read, but holds bytes or lines that are not INI text
    };

    TMemIniFile() = default;
    // Reads the whole file; see LoadState.
    explicit TMemIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }
    TLoadState LoadState() const { return loadState_; }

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
    // then as it was.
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
    std::vector<TSection> sections_;
    std::string lastError_;
};

// Whole-file helpers with the same atomic write.
enum class TReadResult { Ok, Missing, Failed };
TReadResult ReadWholeFile(const std::string& fileName, std::string& content);
bool WriteFileAtomic(const std::string& fileName, const std::string& content, std::string& error);
