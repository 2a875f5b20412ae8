#include "loader/QV2_ProjectFile.h"

#include "loader/CRuntime.h"
#include "loader/LastError.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"

namespace {

constexpr const char* kPrograms = "Programs";
constexpr const char* kProgramType = "ProgramType";
constexpr const char* kAutoRun = "AutoRun";
constexpr const char* kProgramCRC = "ProgramCRC";
constexpr const char* kController = "Controller";
constexpr const char* kRun = "Run";
constexpr const char* kEPROM = "EPROM";

std::string ProgramKey(int index) {
    return crt::Format("Program%02d", index);
}

} // namespace

CQV2_ProjectFile::CQV2_ProjectFile(const std::string& path) {
    SetPath(path);
}

bool CQV2_ProjectFile::Load() {
    m_Programs.DeleteAll();
    if (!FileExists()) return false;
    // The file is read value by value below, and a value that cannot be read reads as missing: a
    // file that cannot be read at all (no regular file, too large) would pass as an empty project.
    TFileRefusal why;
    if (!CheckTextFile(m_strPath, why)) return Refuse(why.code, why.detail);
    m_IniFile.SetFileName(m_strPath.c_str());
    // The file is read value by value, so whether program i exists is asked anew at every step.
    // Keys 0 to i-1 are known to hold names, so "i is below the count" is "key i holds a name";
    // and nothing past the 32nd program is read, so counting stops there (a file of thousands of
    // keys would otherwise be re-read thousands of times per step).
    int i = 0;
    for (; i < kMaxPrograms && HasProgram(i); ++i) {
        CProgramData record;
        if (!ReadProgram(i, record)) continue;
        if (!AddProgramRecord(record)) return false;
    }
    // A project cannot send more programs than this, and a part of it would pass its own check.
    // A key after a gap is no program of the list.
    if (i == kMaxPrograms && HasProgram(kMaxPrograms))
        return Refuse(ErrFailedToSetProject, crt::Format("%s: more than %d programs", m_strPath.c_str(), kMaxPrograms));
    m_bRunFromEPROM = IsRunFromEPROM();
    return true;
}

int CQV2_ProjectFile::CountPrograms() {
    int count = 0;
    while (HasProgram(count))
        ++count;
    return count;
}

bool CQV2_ProjectFile::HasProgram(int index) {
    return !m_IniFile.GetString(kPrograms, ProgramKey(index).c_str(), "").empty();
}

bool CQV2_ProjectFile::ReadProgram(int index, CProgramData& record) {
    record.Reset();
    if (index >= kMaxPrograms) return false;
    const std::string name = crt::UpperCase(m_IniFile.GetString(kPrograms, ProgramKey(index).c_str(), ""));
    record.m_strName = name;
    record.m_nType = m_IniFile.GetInt(kProgramType, name.c_str(), 0);
    if (m_IniFile.KeyExists(kAutoRun, name.c_str()))
        record.m_nAutorun = m_IniFile.GetInt(kAutoRun, name.c_str(), 0);
    if (m_IniFile.KeyExists(kProgramCRC, name.c_str()))
        record.m_dwCRC = crt::Strtoul(m_IniFile.GetString(kProgramCRC, name.c_str(), ""), nullptr, 10);
    record.m_nStorage = 0;
    return true;
}

bool CQV2_ProjectFile::IsRunFromEPROM() {
    return crt::EqualNoCase(m_IniFile.GetString(kController, kRun, ""), kEPROM);
}
