#pragma once
// The controller project in its XML form (".qvv3prj"), its companion data file (".qvv3rc"), the
// project-file factory that picks the form by extension, and the copy routine of plot files.
//
// The XML form: one "Project" element holding one "Items" element holding one "Item" per program,
// with the attributes "Name", "Type", "Storage", "Autorun" and "EncryptionCRC". Element names and
// the nesting check are exact; attribute names and the type and storage words ignore case. Other
// elements are skipped with their content.

#include "loader/ProjectFile.h"

#include <memory>
#include <string>

constexpr const char* kProjectDataExtension = "qvv3rc";
// The name under which the companion data file goes to the controller and stands in its directory.
constexpr const char* kProjectDataName = "PROJECT_DATA";
// The program type of the companion data file ("Project file").
constexpr int kProjectDataProgramType = 7;

enum EProjectFileType { PROJECT_FILE_NONE = 0, PROJECT_FILE_PRJ = 1, PROJECT_FILE_QVV3PRJ = 2 };

// The project-file type of an extension (without its point), case ignored; 0 when unknown.
int GetProjectFileType(const std::string& extension);

// A loaded project file of the form the path's extension names; null for any other extension (a
// bare file name has none). Whether the load succeeded shows in GetPath(): empty after a failure.
std::unique_ptr<CProjectFile> CreateProjectFile(const std::string& path);

// The project's path with its extension replaced by "qvv3rc".
std::string GetProjectDataFilePath(const std::string& projectPath);

class CQVv3ProjectFile : public CProjectFile {
public:
    // Stores the path and reads the file; a failed read leaves no path and no programs.
    explicit CQVv3ProjectFile(const std::string& path);

    // TRUE when the whole file was read. A missing file gives FALSE quietly; a file that cannot be
    // read, a structure fault (message box) or a program name that breaks the naming rule (error
    // 30) gives FALSE with no programs at all.
    bool Load() override;
    // "Project" 1, "Items" 2, "Item" 3, anything else -1 (exact case).
    virtual int GetTagIndex(const std::string& name) const;

protected:
    CTStack<std::string> m_OpenTags;
};

// Copies a plot file putting every command on a line of its own, ended by ";" CR LF; the source's
// own line ends and repeated ";" are dropped. FALSE when the source is missing or a file fails;
// the destination is replaced whole, so a failed copy leaves it as it was.
bool CopyHpglFile(const std::string& source, const std::string& destination);
