#pragma once
// The controller project in its INI-like form (".prj"): the programs of section "Programs"
// (keys Program00 to Program31) with their type, autorun and CRC from the sections of those names,
// and the "Controller" section's "Run" key. Read only; every value is read from the file when asked.

#include "loader/IniFile.h"
#include "loader/ProjectFile.h"

#include <string>

class CQV2_ProjectFile : public CProjectFile {
public:
    static constexpr int kMaxPrograms = 32;

    // Stores the path and reads the file; a failed read leaves no path and no programs.
    explicit CQV2_ProjectFile(const std::string& path);

    // FALSE when the file does not exist, or when the project is refused: error 30 for a program
    // name that breaks the naming rule, error 16 for more than 32 programs. A refused project
    // keeps no programs.
    bool Load() override;
    // Consecutive non-empty keys Program00, Program01, ...
    int CountPrograms();
    // Resets the record and fills it from the keys of program `index`; FALSE above 31.
    bool ReadProgram(int index, CProgramData& record);
    // "Run" of "Controller" is "EPROM", case ignored.
    bool IsRunFromEPROM();

protected:
    CIniFile m_IniFile;

private:
    // Key Program<index> of "Programs" holds a name.
    bool HasProgram(int index);
};
