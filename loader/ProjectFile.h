#pragma once
// The abstract project file: its path and the list of the project's programs, read by the
// concrete format's Load and answered by program name.

#include "loader/ProgramData.h"
#include "loader/TList.h"

#include <cstdint>
#include <string>

class CProjectFile {
public:
    // Starts with no path: the concrete format sets its path itself once it is built, so that
    // Load never runs on a half-built object.
    CProjectFile() = default;
    virtual ~CProjectFile() = default;
    CProjectFile(const CProjectFile&) = delete;
    CProjectFile& operator=(const CProjectFile&) = delete;

    // The folder of the path, without a trailing separator.
    virtual std::string GetDirectory() const;
    // A new path is stored and loaded; a failed load leaves no path and no programs. The same
    // path again is not read again.
    virtual void SetPath(const std::string& path);
    // Empties the program list and reads the file of m_strPath into it.
    virtual bool Load() = 0;

    std::string GetPath() const;
    bool FileExists() const;
    int GetProgramCount() const;
    bool GetProgram(int index, CProgramData& out) const;
    // The first program of that name, case ignored.
    bool FindProgram(const std::string& name, CProgramData& out) const;
    // One field of the named program; out untouched when there is none.
    bool GetProgramAutorun(const std::string& name, int& out) const;
    bool GetProgramCRC(const std::string& name, std::uint32_t& out) const;
    bool GetProgramType(const std::string& name, int& out) const;
    // Makes `out` a copy of the program list.
    void GetPrograms(CTList<CProgramData>& out) const;
    // The error code with which the last load refused the file; 0 when it refused nothing.
    int GetLoadError() const { return m_nLoadError; }

protected:
    // Adds a program record read from the file. A name the controller cannot take would fail
    // every later step, so the whole project is refused: error 30, list emptied, false.
    bool AddProgramRecord(const CProgramData& record);
    // Refuses the file being loaded: the error goes to the last-error record and is kept as the
    // load's own, the list is emptied; false.
    bool Refuse(int code, const std::string& detail);

    std::string m_strPath;
    std::string m_strPreviousPath;
    CTList<CProgramData> m_Programs;
    bool m_bRunFromEPROM = false;
    int m_nLoadError = 0;
};
