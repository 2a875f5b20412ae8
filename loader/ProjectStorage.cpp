// The project's storage and run control on the controller: power-up mode, EPROM, autorun, halt,
// delete and compile, the link, and table files.

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/GaugeDialog.h"
#include "loader/LastError.h"
#include "loader/Project.h"
#include "loader/TableList.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// What one "TABLE(" command carries at most: 12 values, 70 characters between its parentheses.
constexpr int MaxTableValues = 12;
constexpr size_t MaxTableArgument = 70;
// The controller takes a TABLE index as a 32-bit signed number; the loader has no way to ask how
// far its table goes, so that is the table as far as the loader can see it.
constexpr std::int64_t MaxTableIndex = std::numeric_limits<std::int32_t>::max();

} // namespace

bool CProject::GetRunFromEPROM()
{
    std::string reply;
    return m_Controller.SendCommand("?POWER_UP[0]", &reply, 50) && crt::Atoi(reply) == 1;
}

bool CProject::SetRunFromEPROM(bool on)
{
    std::string reply;
    return m_Controller.SendCommand(on ? "POWER_UP = 1" : "POWER_UP = 0", &reply, 50) && reply.empty();
}

bool CProject::StoreInEPROM()
{
    std::string reply;
    m_Controller.SendCommand("EPROM", &reply, 50);
    if (reply.empty())
        return false;
    const std::string lower = crt::LowerCase(reply);
    const size_t verifying = lower.find("verifying", 1);
    return verifying != std::string::npos && lower.find("error") == std::string::npos;
}

bool CProject::AutoRun()
{
    return m_Controller.SendCommand("AUTORUN", nullptr, 50);
}

bool CProject::HaltPrograms()
{
    return m_Controller.HaltPrograms();
}

bool CProject::DeleteAll()
{
    return m_Controller.DeleteAll();
}

bool CProject::DeleteTable()
{
    return m_Controller.DeleteTable();
}

bool CProject::DeleteProgram(const std::string& name)
{
    return m_Controller.DeleteProgram(name, true);
}

bool CProject::CompileProgram(const std::string& name)
{
    return m_Controller.CompileProgram(name, true);
}

bool CProject::CompileAll()
{
    return m_Controller.CompileAll(m_pProgress);
}

int CProject::GetControllerType()
{
    return m_Controller.GetControllerType();
}

double CProject::GetControllerSystemVersion()
{
    return m_Controller.GetSystemVersion();
}

bool CProject::GetCommLink(CCommLink& link)
{
    return m_Controller.GetCommLink(&link, nullptr);
}

bool CProject::SetCommLink(const CCommLink& link)
{
    return m_Controller.SetCommLink(&link, true);
}

bool CProject::LoadTable(const std::string& path)
{
    // A file that cannot be read, or breaks off at a faulty line, is refused whole: nothing of
    // it reaches the controller.
    if (!PathExists(path, PATH_FILE)) {
        CLastError::SetError(ErrFileDoesNotExist, path);
        return false;
    }
    CTableList table;
    TFileRefusal why;
    if (!table.Load(path, ":;", ',', &why) && !table.FailedAtBlankTail()) {
        if (why)
            CLastError::SetError(why.code, why.detail);
        return false;
    }
    // A file that reaches past the table is refused before a value goes out, so none of it lands
    // in the controller.
    if (table.GetCount() > 0 && table.GetEnd() - 1 > MaxTableIndex) {
        CLastError::SetError(ErrInvalidRange, crt::Format("%s: indices %lld to %lld", path.c_str(),
                                                          static_cast<long long>(table.GetStart()),
                                                          static_cast<long long>(table.GetEnd() - 1)));
        return false;
    }
    // The values go out as one stream: a lost link ends it, and none goes out on a new connection.
    CComms::TStreamScope stream(m_Controller.GetComms());
    bool ok = true;
    const std::int64_t end = table.GetEnd();
    std::string pending;
    int values = 0;
    int taken = 0;
    auto send = [&] {
        std::string reply;
        ok = m_Controller.SendCommand("TABLE(" + pending + ")", &reply, 50) && reply.empty();
        pending.clear();
        values = 0;
        if (m_pProgress != nullptr)
            m_pProgress->SetPos(std::clamp(taken, 0, m_nProgressRange));
    };
    for (std::int64_t i = table.GetStart(); i < end && ok && !m_bCancel.load();) {
        if (pending.empty())
            pending = std::to_string(i);
        const std::string value = table.FormatRange(i, 1, ',');
        // A command always takes at least one value, however long its text: otherwise a value
        // too long for any command would be tried again for ever.
        if (values == 0 || (value.size() + pending.size() < MaxTableArgument && values < MaxTableValues)) {
            pending += "," + value;
            ++i;
            ++values;
            ++taken;
        } else {
            send();
        }
        PumpMessages();
    }
    if (!pending.empty() && ok)
        send();
    if (m_pProgress != nullptr)
        m_pProgress->SetPos(0);
    return EndOfStream(stream) && ok;
}
