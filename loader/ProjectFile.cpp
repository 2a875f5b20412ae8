/*
 * Shared part of a project file: SetPath stores a new path and runs the concrete format's Load,
 * and every lookup answers from the program list that Load filled. The lookups by name go through
 * FindProgram, which scans a copy of the list and stops at the first case-insensitive match.
 * AddProgramRecord and Refuse are how a Load adds to the list or gives up on it; Refuse also
 * records the error both in the last-error record and in m_nLoadError.
 */
#include "loader/ProjectFile.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "loader/Utilities.h"

std::string CProjectFile::GetDirectory() const { return CFilePath(m_strPath).m_strFolder; }

void CProjectFile::SetPath(const std::string& path) {
    m_strPreviousPath = m_strPath;
    // Paths are compared exactly: on this file system another letter case is another file.
    if (path == m_strPreviousPath) return;
    m_strPath = path;
    // Cleared before Load, so GetLoadError reports only a refusal from this load.
    m_nLoadError = 0;
    // A failed load clears the path as well, so GetPath returns empty and a later SetPath with the
    // same path reads the file again instead of returning early.
    if (!Load()) {
        m_bRunFromEPROM = false;
        m_Programs.DeleteAll();
        m_strPath.clear();
    }
}

std::string CProjectFile::GetPath() const { return m_strPath; }

bool CProjectFile::FileExists() const { return PathExists(m_strPath, PATH_FILE); }

int CProjectFile::GetProgramCount() const { return m_Programs.GetCount(); }

bool CProjectFile::GetProgram(int index, CProgramData& out) const {
    auto lock = m_Programs.Lock();
    const CProgramData* program = m_Programs.GetItemAt(index);
    if (!program) return false;
    out = *program;
    return true;
}

bool CProjectFile::FindProgram(const std::string& name, CProgramData& out) const {
    for (const CProgramData& program : m_Programs.GetCopies()) {
        if (crt::EqualNoCase(program.m_strName, name)) {
            out = program;
            return true;
        }
    }
    return false;
}

bool CProjectFile::GetProgramAutorun(const std::string& name, int& out) const {
    CProgramData program;
    if (!FindProgram(name, program)) return false;
    out = program.m_nAutorun;
    return true;
}

bool CProjectFile::GetProgramCRC(const std::string& name, std::uint32_t& out) const {
    CProgramData program;
    if (!FindProgram(name, program)) return false;
    out = program.m_dwCRC;
    return true;
}

bool CProjectFile::GetProgramType(const std::string& name, int& out) const {
    CProgramData program;
    if (!FindProgram(name, program)) return false;
    out = program.m_nType;
    return true;
}

void CProjectFile::GetPrograms(CTList<CProgramData>& out) const { out.Assign(m_Programs); }

bool CProjectFile::AddProgramRecord(const CProgramData& record) {
    if (!IsValidProgramName(record.m_strName)) return Refuse(ErrInvalidProgramName, record.m_strName);
    m_Programs.AddCopy(&record);
    return true;
}

bool CProjectFile::Refuse(int code, const std::string& detail) {
    CLastError::SetError(code, detail);
    m_nLoadError = code;
    m_Programs.DeleteAll();
    return false;
}
