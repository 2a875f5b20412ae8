#pragma once
// Paths split into folder, title and extension, existence tests and temporary files.

#include <string>

constexpr char kPathSeparator = '/';

// A path held as folder (no trailing separator), title and extension (no point).
class CFilePath {
public:
    CFilePath() = default;
    // Splits at the last separator and the last point after it. A bare file name (no separator)
    // is not split: all three parts stay empty.
    explicit CFilePath(const std::string& path);
    CFilePath(const CFilePath& other) = default;
    CFilePath& operator=(const CFilePath& other) = default;
    virtual ~CFilePath() = default;

    void Copy(const CFilePath& other) { *this = other; }

    // folder / title . extension; the point stands also when the extension is empty.
    std::string GetPath() const;
    std::string GetPathWithoutExtension() const;
    std::string GetExtension() const { return m_strExtension; }

    // Drops every trailing separator.
    bool SetDirectory(const std::string& folder);
    // Both refuse text that holds a separator.
    bool SetExtension(const std::string& extension);
    bool SetFileName(const std::string& name);

    // A file or folder of GetPath() exists.
    bool Exists() const;

    std::string m_strFolder;
    std::string m_strTitle;
    std::string m_strExtension;
};

constexpr int PATH_FILE = 0;   // PathExists: a file (anything but a folder)
constexpr int PATH_FOLDER = 1; // PathExists: a folder

// Whether a file (mode 0) or a folder (mode 1) of that path exists; one trailing separator is
// ignored. Paths of up to two characters, and three-character paths asked as folders (once a
// drive root), are never found. readOnly (when given) tells whether the entry found is
// write-protected, true when nothing was found.
bool PathExists(const std::string& path, int mode, bool* readOnly = nullptr);

// TMP, else TEMP, else TMPDIR, else /tmp; always ending in the separator.
std::string GetTempFolder();

// The first "<temp folder><prefix><i>.tmp", i = 0, 1, ..., that names no file. The file is not
// created; CreateTempFile is the safe way to get a file of one's own.
std::string MakeTempFileName(const char* prefix);

// Creates a new empty file "<folder>/<prefix>XXXXXX" that no one else can have opened (the name
// is reserved by creating it exclusively, readable and writable by the owner only).
bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path);
