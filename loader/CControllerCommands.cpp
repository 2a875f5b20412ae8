// The controller's queries and commands, its program directory, and the rule that tells which
// loader features a controller offers.

#include "loader/CController.h"

#include "loader/CRuntime.h"
#include "loader/CommsDevice.h"
#include "loader/GaugeDialog.h"
#include "loader/LastError.h"
#include "loader/Utilities.h"

#include <cmath>
#include <iterator>
#include <vector>

namespace {


// RunTypeNone is what ParseDirectoryLine stores when the run column reads NONE, next to 0 for
// MANUAL and n for AUTO(n). CommandMinimumVersion returns Never for any id or family outside the
// table, so such a command never passes VersionReaches for a real version.
constexpr int RunTypeNone = -999999;
constexpr double Never = 999999;
constexpr int LastCommandId = 44;

// FindCapability matches rows by exact type; rows 200 and 400 also serve types in 200–299 and in
// 400–499 or 600–699 that have no row of their own. Family picks the column of CommandVersions.
// FastProject gates ids 9 and 27 below type 400, and Command21 and Command32 gate ids 21 and 32.
const CController::TCapability Capabilities[] = {
    {2, 1, 0, 0, 0},   {200, 2, 1, 1, 0}, {202, 1, 0, 0, 0}, {204, 1, 0, 0, 0}, {205, 2, 0, 0, 0},
    {206, 2, 1, 1, 0}, {207, 2, 1, 1, 0}, {208, 2, 1, 1, 0}, {209, 2, 1, 1, 0}, {214, 2, 1, 1, 0},
    {216, 1, 0, 0, 0}, {224, 2, 1, 1, 0}, {250, 1, 0, 0, 0}, {251, 1, 0, 0, 0}, {254, 2, 1, 1, 0},
    {255, 2, 1, 1, 0}, {259, 2, 1, 1, 0}, {260, 2, 0, 0, 0}, {262, 2, 1, 1, 0}, {263, 2, 1, 1, 0},
    {264, 2, 1, 1, 0}, {266, 4, 1, 1, 0}, {267, 4, 1, 1, 0}, {268, 4, 1, 1, 0}, {291, 3, 1, 1, 0},
    {292, 3, 1, 1, 0}, {293, 3, 1, 1, 0}, {294, 2, 1, 1, 0}, {305, 4, 1, 1, 0}, {400, 4, 1, 1, 1},
    {402, 4, 1, 1, 0}, {403, 4, 1, 1, 0}, {405, 4, 1, 1, 0}, {408, 4, 1, 1, 0}, {464, 4, 1, 1, 1},
};

// Lowest system version per command id (rows) and version family 1 to 4 (columns).
const double CommandVersions[LastCommandId + 1][4] = {
    {0, 0, 0, 0},                           // 0
    {1.16, 1.16, 1.16, 1.16},               // 1
    {1.4805, 1.4805, Never, Never},         // 2
    {1.4811, 1.4811, 1.16, 1.16},           // 3
    {1.4814, 1.4814, Never, 1.16},          // 4
    {1.5, 1.5, 1.9026, 1.16},               // 5
    {1.5101, 1.5101, 1.9025, 1.16},         // 6
    {1.61, 1.61, Never, 1.16},              // 7
    {Never, 1.6108, 1.9203, 1.16},          // 8
    {Never, 1.63, 1.9203, 1.16},            // 9
    {Never, 1.63, 1.9203, 1.16},            // 10
    {Never, 1.6309, Never, 1.16},           // 11
    {Never, 1.6513, Never, 1.16},           // 12
    {Never, 1.6401, 1.9311, 1.16},          // 13
    {Never, 1.64, 1.9027, 1.16},            // 14
    {Never, 1.6322, 1.9301, 1.16},          // 15
    {Never, Never, Never, 1.16},            // 16
    {Never, 1.6419, Never, 1.16},           // 17
    {Never, 1.6407, Never, 1.16},           // 18
    {Never, 1.6414, 1.9201, 1.16},          // 19
    {Never, 1.6423, Never, 1.16},           // 20
    {Never, 1.64, 1.9601, 1.16},            // 21
    {Never, 1.6468, Never, 1.16},           // 22
    {Never, 1.65, Never, 1.16},             // 23
    {Never, 1.649, Never, 1.16},            // 24
    {Never, 1.6514, Never, 1.16},           // 25
    {Never, 1.66, Never, 1.16},             // 26
    {Never, 1.6653, Never, 2.001},          // 27
    {Never, Never, Never, Never},           // 28
    {Never, 1.663, Never, 1.16},            // 29
    {Never, 1.663, Never, 1.16},            // 30
    {Never, Never, Never, 2.001},           // 31
    {Never, Never, Never, 2.001},           // 32
    {Never, 1.65, 1.92, 2.0025},            // 33
    {1.4814, 1.4814, Never, Never},         // 34
    {Never, Never, Never, 1.16},            // 35
    {Never, Never, Never, 2.0084},          // 36
    {Never, Never, Never, 2.0137},          // 37
    {Never, Never, Never, 2.0146},          // 38
    {Never, Never, Never, 2.0212},          // 39
    {Never, Never, Never, 2.0242},          // 40
    {Never, Never, Never, 2.0201},          // 41
    {0, 0, 0, 0},                           // 42
    {0, 0, 0, 0},                           // 43
    {0, 0, 0, 0},                           // 44
};

// The family's minimum of a command is reached by the version (within one millionth).
bool VersionReaches(int id, int family, double version)
{
    // The millionth absorbs the rounding of a decimal reply parsed into a double, so a parsed
    // 1.6108 meets a stored 1.6108 even when it lands a hair lower. Example: id 8 in family 2
    // needs 1.6108, so version 1.61 fails and 1.6108 passes.
    return CController::CommandMinimumVersion(id, family) - 0.000001 <= version;
}

// SelectProgram, SelectProgramEx and DeleteProgram run the name through CheckProgramName before it
// is quoted into a command line.
std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Removes the whitespace, as crt::IsSpace sees it, at both ends (including the CR/LF of a reply
// line). An all-space text gives an empty string.
std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && crt::IsSpace(text[begin]))
        ++begin;
    while (end > begin && crt::IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// The match ignores case. ReadDirectoryListing leaves such entries out of the list, and CompileAll
// skips them.
bool IsTableName(const std::string& name)
{
    return crt::EqualNoCase(name, "TABLE");
}

// A selection counts only when the controller's reply says "selected".
bool SendSelect(CController& controller, const std::string& command, const std::string& name)
{
    // A failed send keeps the cause that the send stored. The lowercased reply also matches
    // "Selected" or "SELECTED". Only a delivered reply without the word stores ErrFailedToSelect
    // with the name.
    std::string reply;
    if (!controller.SendCommand(command, &reply, 50))
        return false;
    if (Contains(crt::LowerCase(reply), "selected"))
        return true;
    CLastError::SetError(ErrFailedToSelect, name);
    return false;
}

} // namespace

// 0, 2 and 3 are the codes ParseDirectoryLine gives to BASIC/Normal, G-code and Text lines. That
// parser never produces 9.
bool IsSlowLoadable(const CProgramData* program)
{
    if (program == nullptr)
        return false;
    const int type = program->m_nType;
    return (type == 0 || type == 2 || type == 3 || type == 9) && program->m_nStorage == 0;
}

// The error is stored here with the name, so callers only have to return false.
bool CController::CheckProgramName(const std::string& name)
{
    if (IsValidProgramName(name))
        return true;
    CLastError::SetError(ErrInvalidProgramName, name);
    return false;
}

// ---- queries ----

bool CController::QueryControllerType(int& type)
{
    // Clearing first leaves only this query's cause in the record. Setting -1 up front gives
    // callers -1 on every failure path.
    CLastError::Clear();
    type = -1;
    std::string reply;
    if (!SendCommand("?CONTROL[0]", &reply, 50)) {
        SetCommandError(ErrControllerType, "");
        return false;
    }
    // An error text, or a number that is no controller type, is no answer: taken as a number it
    // would be an old controller, and the load would go the wrong road.
    const std::string text = Trim(reply);
    // The checks catch several cases. An empty reply fails. More than nine characters fails, which
    // also keeps the value within int range. So do trailing text, a leading sign or space (which
    // Strtoul would take), and zero. Example: "207\r\n" trims to "207" and gives 207, while
    // "%[ERROR" fails at its first character.
    size_t end = 0;
    const std::uint32_t value = crt::Strtoul(text, &end, 10);
    if (text.empty() || text.size() > 9 || end != text.size() || !crt::IsDigit(text[0]) || value == 0) {
        CLastError::SetError(ErrControllerType, reply);
        return false;
    }
    // A reply above 1000 loses 1000, so 1207 gives type 207, the same type as 207. IsLocked reads
    // the same reply and counts anything above 1000 as locked.
    type = static_cast<int>(value > 1000 ? value - 1000 : value);
    return true;
}

int CController::GetControllerType()
{
    int type = -1;
    return QueryControllerType(type) ? type : -1;
}

// Unlike the type query, a failed send stores no ErrInvalidSystemVersion, and the record is not
// cleared first. The whole reply must be one finite number: "2.0242" passes, while "2.0242x" or
// "inf" fails.
bool CController::QuerySystemVersion(double& version)
{
    version = 0.0;
    std::string reply;
    if (!SendCommand("?VERSION", &reply, 50))
        return false;
    const std::string text = Trim(reply);
    size_t end = 0;
    const double value = crt::Strtod(text, &end);
    if (text.empty() || end != text.size() || !std::isfinite(value)) {
        CLastError::SetError(ErrInvalidSystemVersion, reply);
        return false;
    }
    version = value;
    return true;
}

bool CController::IsLocked()
{
    std::string reply;
    // Starting at 1000 makes a failed send read as unlocked. A reply of 1207 counts as locked and
    // 207 as unlocked.
    int value = 1000;
    if (SendCommand("?CONTROL[0]", &reply, 50))
        value = crt::Atoi(reply);
    return value > 1000;
}

double CController::GetSystemVersion()
{
    double version = 0.0;
    QuerySystemVersion(version);
    return version;
}

// True only when the send succeeds and the reply reads as 1. A failed send and a 0 reply both give
// false.
bool CController::GetPowerUp()
{
    std::string reply;
    return SendCommand("?POWER_UP[0]", &reply, 50) && crt::Atoi(reply) == 1;
}

// The reply goes back as it came. An empty string is returned both when the send fails and when
// the controller answers nothing.
std::string CController::GetSelectedProgram()
{
    std::string reply;
    if (!SendCommand("&C", &reply, 50))
        return "";
    return reply;
}

// The exact row comes first, then the range fallback. Example: 299 falls back to row 200, 650 to
// row 400, and 150 gets nullptr.
const CController::TCapability* CController::FindCapability(int type)
{
    for (const TCapability& row : Capabilities)
        if (row.Type == type)
            return &row;
    int fallback = 0;
    if (type >= 200 && type <= 299)
        fallback = 200;
    else if ((type >= 400 && type <= 499) || (type >= 600 && type <= 699))
        fallback = 400;
    else
        return nullptr;
    for (const TCapability& row : Capabilities)
        if (row.Type == fallback)
            return &row;
    return nullptr;
}

double CController::CommandMinimumVersion(int id, int family)
{
    if (id < 0 || id > LastCommandId || family < 1 || family > 4)
        return Never;
    return CommandVersions[id][family - 1];
}

// The steps run in this order: type query (Unknown on no answer), capability row, id range, per-id
// flags, version query (Unknown on no answer), family, version comparison. Example: type 205
// (family 2, FastProject 0) with id 9 gives NotAvailable without asking the version. Type 400 with
// id 32 passes Command32 and then needs family 4's 2.001, so version 2.0025 gives Available.
TAvailability CController::CommandAvailability(int id)
{
    using enum TAvailability;
    int type = -1;
    if (!QueryControllerType(type))
        return Unknown;
    const TCapability* row = FindCapability(type);
    // Types 400–499 and 600–699 always find the fallback row. So this branch makes ids 9 and 27
    // Available only for types 500–599 and 700 and above, and everything else here is
    // NotAvailable.
    if (row == nullptr)
        return (id == 9 || id == 27) && type >= 400 ? Available : NotAvailable;
    if (id < 0 || id > LastCommandId)
        return NotAvailable;
    int provisional = 1;
    // From type 400 upward ids 9 and 27 pass whatever FastProject says. The version check below
    // still applies.
    if (id == 9 || id == 27) {
        if (row->FastProject == 0 && type < 400)
            return NotAvailable;
    } else if (id == 21) {
        provisional = row->Command21;
    } else if (id == 32) {
        provisional = row->Command32;
    }
    if (provisional == 0)
        return NotAvailable;
    double version = 0.0;
    if (!QuerySystemVersion(version))
        return Unknown;
    if (row->Family < 1 || row->Family > 4)
        return NotAvailable;
    return VersionReaches(id, row->Family, version) ? Available : NotAvailable;
}

// ---- directory ----

bool CController::ReadDirectory()
{
    // The list is emptied before the send, so a failed read leaves no programs from an earlier
    // read. Callers must check the result rather than read an empty list as "no programs".
    CTList<CProgramData>::DeleteAll(); // the list's, not the controller's DeleteAll

    std::string reply;
    if (!SendCommand("DIR", &reply, 50)) {
        SetCommandError(ErrReadingDirectory, "");
        return false;
    }
    return ReadDirectoryListing(reply);
}

bool CController::ReadDirectoryListing(const std::string& reply)
{
    // The list is emptied here as well, because this method is also fed reply text directly.
    CTList<CProgramData>::DeleteAll();
    // Only text that a CR ends is a line: the listing's last line, its trailer, is never read.
    CProgramData record;
    bool inHeading = true;
    size_t start = 0;
    // Lines end at CR, and one LF right after it is skipped. Blank lines are skipped, and the
    // heading lasts up to a line starting with six dashes. Example: "NAME\r\n------\r\nMAIN 12 3
    // MANUAL BASIC\r\n>>" yields only MAIN.
    for (size_t cr = reply.find('\r'); cr != std::string::npos; cr = reply.find('\r', start)) {
        const std::string line = Trim(reply.substr(start, cr - start));
        start = cr + 1;
        if (start < reply.size() && reply[start] == '\n')
            ++start;
        if (line.empty())
            continue;
        if (inHeading) {
            if (line.compare(0, 6, "------") == 0)
                inHeading = false;
            continue;
        }
        // AddCopy stores a copy, so the one record is reused for every line.
        if (ParseDirectoryLine(line, &record) && !IsTableName(record.m_strName))
            AddCopy(&record);
    }
    // Names are checked only after the whole list is built. On failure the list still holds every
    // parsed entry, and the first invalid name is the one recorded.
    for (CProgramData* entry = GetFirst(); entry != nullptr; entry = GetNextItem(entry)) {
        if (!IsValidProgramName(entry->m_strName)) {
            CLastError::SetError(ErrInvalidProgramName, entry->m_strName);
            return false;
        }
    }
    return true;
}

// Columns are split by runs of whitespace: name, two numbers, run mode, kind. Example: "MAIN 120 3
// AUTO(2) BASIC" gives name MAIN, 120, 3, autorun 2 and type 0. The digits inside the parentheses
// go to their own text, while "AUTO(" stays in the column text for the prefix match.
bool CController::ParseDirectoryLine(const std::string& line, CProgramData* record)
{
    if (record == nullptr)
        return false;
    if (line.empty()) {
        record->Reset();
        return false;
    }
    // A line that never reaches a fifth column keeps type 0 and CRC 0.
    record->m_nType = 0;
    record->m_dwCRC = 0;
    int column = 1;
    std::string text;
    std::string parenthesis;
    bool inParenthesis = false;
    // Ends the current column; false when the column makes the line invalid.
    auto finishColumn = [&]() -> bool {
        switch (column) {
        case 1: record->m_strName = text; break;
        case 2: record->m_nColumn2 = crt::Atoi(text); break;
        case 3: record->m_nColumn3 = crt::Atoi(text); break;
        case 4:
            if (crt::StartsWithNoCase(text, "MANUAL"))
                record->m_nAutorun = 0;
            else if (crt::StartsWithNoCase(text, "AUTO("))
                record->m_nAutorun = crt::Atoi(parenthesis);
            else if (crt::StartsWithNoCase(text, "NONE"))
                record->m_nAutorun = RunTypeNone;
            else
                return false;
            break;
        case 5:
            // BASIC, Normal, Text, G-code and G must match whole, while Enc and IEC match as
            // prefixes. Any other kind also becomes 0.
            if (crt::EqualNoCase(text, "BASIC") || crt::EqualNoCase(text, "Normal"))
                record->m_nType = 0;
            else if (crt::StartsWithNoCase(text, "Enc"))
                record->m_nType = 1;
            else if (crt::EqualNoCase(text, "Text"))
                record->m_nType = 3;
            else if (crt::EqualNoCase(text, "G-code") || crt::EqualNoCase(text, "G"))
                record->m_nType = 2;
            else if (crt::StartsWithNoCase(text, "IEC"))
                record->m_nType = 4;
            else
                record->m_nType = 0;
            break;
        default: break;
        }
        ++column;
        text.clear();
        parenthesis.clear();
        return true;
    };
    // The loop stops after the fifth column, so anything after it is ignored. Inside column 4's
    // parentheses whitespace is kept, so "AUTO( 3 )" stays one column.
    for (size_t i = 0; i < line.size() && column <= 5; ++i) {
        const char c = line[i];
        if (column == 4 && inParenthesis) {
            if (c == ')')
                inParenthesis = false;
            else
                parenthesis += c;
            continue;
        }
        if (crt::IsSpace(c)) {
            // After the first space the text is empty, so a run of spaces ends a column only once.
            // An unknown run mode in column 4 resets the record and fails the line.
            if (!text.empty() && !finishColumn()) {
                record->Reset();
                return false;
            }
            continue;
        }
        if (column == 4 && c == '(')
            inParenthesis = true;
        text += c;
    }
    // The kind is the one column that the end of the line completes.
    if (column == 5 && !text.empty())
        finishColumn();
    return true;
}

// With refresh false the list from the last read is searched. A missing program returns false with
// no error stored, unlike RequireProgramOnController.
bool CController::IsProgramOnController(const std::string& name, bool refresh)
{
    if (refresh && !ReadDirectory())
        return false; // the read has stored why
    return FindProgram(name, false) != nullptr;
}

bool CController::RequireProgramOnController(const std::string& name, bool refresh)
{
    // A directory that could not be read says nothing about the program: its own cause stands.
    if (refresh && !ReadDirectory())
        return false;
    if (FindProgram(name, false) != nullptr)
        return true;
    CLastError::SetError(ErrNotOnController, name);
    return false;
}

// The result of ReadDirectory is ignored here. A failed refresh has emptied the list, so the
// search then returns nullptr. Names match without regard to case.
CProgramData* CController::FindProgram(const std::string& name, bool refresh)
{
    if (refresh)
        ReadDirectory();
    for (CProgramData* entry = GetFirst(); entry != nullptr; entry = GetNextItem(entry))
        if (crt::EqualNoCase(entry->m_strName, name))
            return entry;
    return nullptr;
}

CProgramData* CController::GetFirstProgram(bool refresh)
{
    if (refresh)
        ReadDirectory();
    return GetFirst();
}

CProgramData* CController::GetNextProgram(const CProgramData* program)
{
    return GetNextItem(program);
}

CProgramData* CController::AddProgram(const CProgramData* program)
{
    return AddCopy(program);
}

// ---- commands ----

bool CController::SelectProgram(const std::string& name)
{
    if (!CheckProgramName(name))
        return false;
    return SendSelect(*this, "SELECT " + Quoted(name), name);
}

bool CController::SelectProgramEx(const std::string& name, int programType)
{
    if (!CheckProgramName(name))
        return false;
    // Loadability is settled first. After that the type and version are asked again to build the
    // command.
    switch (ProgramTypeLoadability(programType, this)) {
    case TAvailability::Available: break;
    case TAvailability::Unknown: return false; // the controller could not be asked; why is stored
    case TAvailability::NotAvailable: CLastError::SetError(ErrNotLoadable, name); return false;
    }
    // Only a controller that named its type and version gets the plain SELECT of an old one.
    std::string command = "SELECT " + Quoted(name);
    int type = -1;
    if (!QueryControllerType(type))
        return false;
    const TCapability* row = FindCapability(type);
    if (row != nullptr && row->Family >= 1 && row->Family <= 4) {
        double version = 0.0;
        if (!QuerySystemVersion(version))
            return false;
        // The program type is appended only when the version reaches command 13's minimum for the
        // family. Example: family 2 with version 1.6401 sends SELECT "MAIN" 3, while 1.63 sends
        // the plain form.
        if (VersionReaches(13, row->Family, version))
            command += " " + std::to_string(programType);
    }
    return SendSelect(*this, command, name);
}

bool CController::CompileProgram(const std::string& name, bool refresh)
{
    if (!CheckProgramName(name))
        return false;
    // RequireProgramOnController may already have read the directory, but it is read once more in
    // any case. So with refresh on, one compile can cost two DIR commands.
    if (!RequireProgramOnController(name, refresh) || !ReadDirectory())
        return false;
    const CProgramData* entry = FindProgram(name, false);
    // A program that vanished between the reads gets type -1, and ProgramTypeCompilability then
    // decides.
    const int programType = entry != nullptr ? entry->m_nType : -1;
    switch (ProgramTypeCompilability(programType, this)) {
    case TAvailability::Available: break;
    case TAvailability::Unknown: return false;
    case TAvailability::NotAvailable: CLastError::SetError(ErrNotCompilable, name); return false;
    }
    if (!SelectProgram(name))
        return false;
    std::string reply;
    if (!SendCommand("COMPILE", &reply, 50))
        return false;
    // Compile errors may follow the prompt.
    SleepMs(2000);
    // Text that arrived during the wait is appended to the reply. Compile errors are recognised by
    // the "%[COMPILE" marker anywhere in the combined text.
    reply += GetReplyText();
    if (Contains(reply, "%[COMPILE")) {
        CLastError::SetError(ErrFailedToCompile, name);
        return false;
    }
    return true;
}

bool CController::CompileAll(CProgressCtrl* progress)
{
    if (!ReadDirectory())
        return false;
    // The names are copied out because every ReadDirectory below empties and rebuilds the list.
    std::vector<std::string> names;
    for (CProgramData* entry = GetFirst(); entry != nullptr; entry = GetNextItem(entry))
        names.push_back(entry->m_strName);
    const int count = static_cast<int>(names.size());
    if (progress != nullptr)
        progress->SetRange(0, count);
    bool result = true;
    // The loop stops at the first failure. An Unknown compilability fails the whole run, while a
    // NotAvailable type is skipped without failing. The progress bar shows i before each program
    // and count at the end.
    for (int i = 0; i < count && result; ++i) {
        if (progress != nullptr)
            progress->SetPos(i);
        if (IsTableName(names[static_cast<size_t>(i)]))
            continue;
        if (!ReadDirectory()) {
            result = false;
            break;
        }
        const CProgramData* entry = FindProgram(names[static_cast<size_t>(i)], false);
        const int programType = entry != nullptr ? entry->m_nType : -1;
        const TAvailability compilable = ProgramTypeCompilability(programType, this);
        if (compilable == TAvailability::Unknown)
            result = false;
        else if (compilable == TAvailability::Available)
            result = CompileProgram(names[static_cast<size_t>(i)], false);
    }
    if (progress != nullptr)
        progress->SetPos(count);
    return result;
}

bool CController::DeleteProgram(const std::string& name, bool refresh)
{
    if (!CheckProgramName(name))
        return false;
    if (!RequireProgramOnController(name, refresh))
        return false;
    std::string reply;
    // Success needs a reply of exactly "OK", ignoring case. A program missing from the list fails
    // before any DEL is sent.
    return SendCommand("DEL " + Quoted(name), &reply, 50) && crt::EqualNoCase(reply, "OK");
}

bool CController::DeleteAll()
{
    // When the halt fails, nothing is deleted.
    if (!HaltPrograms())
        return false;
    std::string reply;
    return SendCommand("NEW ALL", &reply, 50) && crt::EqualNoCase(reply, "OK");
}

bool CController::DeleteTable()
{
    if (!HaltPrograms())
        return false;
    std::string reply;
    if (!SendCommand("NEW " + Quoted("TABLE"), &reply, 50))
        return false;
    if (crt::EqualNoCase(reply, "OK"))
        return true;
    // A table that is not there counts as deleted.
    return !reply.empty() && reply[0] == '%' && Contains(crt::LowerCase(reply.substr(1)), "not found");
}

bool CController::HaltPrograms()
{
    // No reply is asked for. The one-second pause follows the HALT whether or not it was sent, and
    // the send's result is returned.
    const bool result = SendCommand("HALT", nullptr, 50);
    SleepMs(1000);
    return result;
}

bool CController::Lock(unsigned long code)
{
    std::string reply;
    // Success needs three things: a delivered command, a reply that does not start with "%[", and
    // IsLocked confirming the new state. Any failure stores ErrLocking, or the lost-link code when
    // SetCommandError sees that the link was lost.
    if (SendCommand("LOCK(" + std::to_string(code) + ")", &reply, 50) && reply.compare(0, 2, "%[") != 0 &&
        IsLocked())
        return true;
    SetCommandError(ErrLocking, "");
    return false;
}

bool CController::Unlock(unsigned long code)
{
    std::string reply;
    // This mirrors Lock, except that IsLocked must now report unlocked.
    if (SendCommand("UNLOCK(" + std::to_string(code) + ")", &reply, 50) && reply.compare(0, 2, "%[") != 0 &&
        !IsLocked())
        return true;
    SetCommandError(ErrUnlocking, "");
    return false;
}
