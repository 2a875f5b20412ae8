#include "loader/FastLoadProject.h"

#include "loader/CComms.h"
#include "loader/CRuntime.h"
#include "loader/FastLoadProgram.h"
#include "loader/FilePath.h"
#include "loader/ModuleStrings.h"
#include "loader/ProgramTypes.h"
#include "loader/ProjectFile.h"
#include "loader/ProjectFolder.h"
#include "loader/Utilities.h"

#include <cstdio>
#include <cstdlib>

using namespace fastload;

namespace {

constexpr int MaxProjectItems = 32;
const std::string DataItemName = "PROJECT_DATA";
constexpr int DataItemType = 7;

CFastLoadStream::TPolicy IniPolicy()
{
    CFastLoadStream::TPolicy policy;
    policy.framing = CFastLoadStream::FRAMING_RAW;
    policy.demultiplex = false;
    policy.messageBoxes = true;
    policy.pieceSize = 32;
    policy.textOnly = true;
    policy.skipEndFrameAfterUnackedHeader = true;
    return policy;
}

CFastLoadStream::TPolicy XmlPolicy()
{
    CFastLoadStream::TPolicy policy;
    policy.framing = CFastLoadStream::FRAMING_PROJECT;
    policy.messageBoxes = true;
    return policy;
}

void Trace(const std::string& text)
{
    static const bool on = std::getenv("KESTRELWAY_TRACE") != nullptr;
    if (on)
        std::fputs(text.c_str(), stderr);
}

bool EndsWithNoCase(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && crt::EqualNoCase(text.substr(text.size() - ending.size()), ending);
}

} // namespace

CFastLoadProjectBase::CFastLoadProjectBase(CProject* owner, const CProjectFile* projectFile,
                                           const std::atomic<bool>* cancel, const std::string& key,
                                           const CFastLoadStream::TPolicy& policy)
    : CFastLoadWorker(owner, cancel, key, policy), m_pProjectFile(projectFile)
{
}

bool CFastLoadProjectBase::CommonStart(bool withStorage)
{
    m_strFolder = m_pProjectFile->GetDirectory();
    if (m_strFolder.empty() || m_strFolder.back() != kPathSeparator)
        m_strFolder += kPathSeparator;
    const int count = m_pProjectFile->GetProgramCount();
    for (int i = 0; i < count && i < MaxProjectItems; ++i) {
        CProgramData program;
        if (!m_pProjectFile->GetProgram(i, program) || program.m_strName.empty())
            continue;
        if (!IsValidProgramName(program.m_strName)) {
            Trace("Refused program name: " + program.m_strName + "\n");
            m_Stream.Fail();
            return false;
        }
        std::string item = program.m_strName + FS + std::to_string(program.m_nType);
        if (withStorage)
            item += std::string(1, GS) + std::to_string(program.m_nStorage);
        m_Items.AddCopy(&item);
        if (program.m_nType == 1)
            m_bEncrypted = true;
    }
    return true;
}

bool CFastLoadProjectBase::WaitOrFail(int seconds, const std::string& text, int keep, int channel)
{
    if (m_Stream.WaitForText(seconds, text, keep, channel))
        return true;
    m_Stream.Fail();
    return false;
}

void CFastLoadProjectBase::SendItems()
{
    const int total = m_Items.GetCount();
    if (CProgressCtrl* bar = Bar()) {
        bar->SetRange(0, 100 * total);
        bar->SetPos(0);
    }
    int number = 0;
    while (!m_Stream.Stopped()) {
        std::string* first = m_Items.GetFirst();
        if (first == nullptr)
            break;
        const std::string item = *first;
        m_Items.DeleteHead();
        if (item.empty())
            continue;
        Trace(item + "\n");
        const size_t fs = item.find(FS);
        const std::string name = item.substr(0, fs);
        const std::string typeText = fs == std::string::npos ? std::string() : item.substr(fs + 1);
        Trace(name + "\n");
        int type = -1;
        std::string file;
        if (!ResolveItem(name, typeText, type, file)) {
            m_Stream.Fail();
            break;
        }
        SetGaugeText(FormatWithName("Loading ... %s", name));
        Trace("File: " + file + "\r");
        m_Stream.SendFile(file, item, type, Bar(), 100 * number);
        ++number;
        if (CProgressCtrl* bar = Bar())
            bar->SetPos(100 * number);
    }
}

// ---- INI-like project ----

CFastLoadProject_0::CFastLoadProject_0(CProject* owner, const CProjectFile* projectFile,
                                       const std::atomic<bool>* cancel, const std::string& key)
    : CFastLoadProjectBase(owner, projectFile, cancel, key, IniPolicy())
{
}

bool CFastLoadProject_0::ResolveItem(const std::string& name, const std::string& typeText, int& type,
                                     std::string& file)
{
    type = crt::Atoi(typeText);
    const std::string extension = GetProgramFileExtension(type);
    if (extension.empty())
        return false;
    FindFileIgnoringCase(m_strFolder + name + "." + extension, file);
    return true;
}

void CFastLoadProject_0::ThreadProc()
{
    if (!CommonStart(false))
        return;
    if (!TakeLink()) {
        m_Stream.Fail();
        return;
    }
    if (m_bEncrypted && !m_Stream.Stopped()) {
        if (m_strKey.empty()) {
            m_Stream.Fail();
            return;
        }
        m_Stream.WriteRaw("PROJECT_KEY\r");
        if (!WaitOrFail(10, "Enter project key:", 0, AnyChannel))
            return;
        m_Stream.WriteRaw(m_strKey + "\r");
        if (!WaitOrFail(10, ">>", 0, AnyChannel))
            return;
    }
    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), m_strProgressName));
    m_Stream.WriteRaw("LOAD_PROJECT\r");
    if (WaitOrFail(3, std::string(1, ENQ), 0, AnyChannel))
        SendItems();
    m_Stream.WriteRaw(std::string(1, EOT));
    if (m_Stream.Stopped())
        m_Stream.WriteRaw(LeaveLoadText);
}

// ---- XML project ----

CFastLoadProject_1::CFastLoadProject_1(CProject* owner, const CProjectFile* projectFile,
                                       const std::atomic<bool>* cancel, const std::string& key)
    : CFastLoadProjectBase(owner, projectFile, cancel, key, XmlPolicy())
{
}

bool CFastLoadProject_1::ResolveItem(const std::string& name, const std::string& typeText, int& type,
                                     std::string& file)
{
    if (crt::EqualNoCase(name, DataItemName)) {
        type = DataItemType;
        file = m_strDataFile;
        return true;
    }
    type = crt::Atoi(typeText); // stops at GS
    const std::string extension = GetProgramFileExtension(type);
    if (extension.empty())
        return false;
    std::string wanted = m_strFolder + name;
    if (!(name.size() > 4 && EndsWithNoCase(name, ".CAM")))
        wanted += "." + extension;
    if (!FindFileIgnoringCase(wanted, file) && crt::EqualNoCase(extension, "IEC"))
        FindFileIgnoringCase(m_strFolder + name, file);
    return true;
}

bool CFastLoadProject_1::SendKey()
{
    if (m_bKeyLine) {
        std::string line = "PROJECT_KEY \"" + m_strKey + "\"";
        if (m_nEncryptionType != 0)
            line += " " + std::to_string(m_nEncryptionType);
        m_Stream.SendFramed(line, 0);
        return WaitOrFail(10, ">>", 0, AnyChannel);
    }
    if (m_strKey.empty()) {
        m_Stream.Fail();
        return false;
    }
    m_Stream.SendFramed("PROJECT_KEY", 0);
    if (!WaitOrFail(10, "Enter project key:", 0, AnyChannel))
        return false;
    m_Stream.SendFramed(m_strKey, 0);
    return WaitOrFail(10, ">>", 0, AnyChannel);
}

void CFastLoadProject_1::ThreadProc()
{
    if (!CommonStart(m_nStreamMode == 2))
        return;
    if (FindProjectDataFile(m_pProjectFile->GetPath(), m_strDataFile) && m_nStreamMode == 2) {
        const std::string item = DataItemName + FS + std::to_string(DataItemType) + GS + "0";
        m_Items.AddCopy(&item);
    }
    if (!TakeLink()) {
        m_Stream.Fail();
        return;
    }
    m_Stream.GetLink()->SetPlainMode();
    m_Stream.WriteRaw(ResetText);
    if (!WaitOrFail(10, "QVE(0)\r\n>>", 0, AnyChannel))
        return;
    if (m_bEncrypted && !SendKey())
        return;
    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), m_strProgressName));
    m_Stream.SendFramed("NEW ALL", 0);
    if (WaitOrFail(10, "OK\r\n>>", 0, AnyChannel)) {
        m_Stream.SendFramed(m_nStreamMode == 2 ? "QVE(4)" : "QVE(1)", 0);
        if (WaitOrFail(5, ">>", 0, AnyChannel))
            m_Stream.WaitForText(2, ">>", 0, AnyChannel);
    }
    if (!m_Stream.Stopped()) {
        m_Stream.SetSendMode(m_nStreamMode);
        m_Stream.SetSendChannel(0);
        m_Stream.ResetReceive();
        m_Stream.SendFramed("LOAD_PROJECT(1)", 8);
        if (WaitOrFail(3, std::string(1, ENQ), 0, AnyChannel))
            SendItems();
    }
    m_Stream.SendEndOfTransfer();
    m_Stream.SetSendMode(0);
    m_Stream.SendFramed(LeaveLoadText, 0);
    m_Stream.WaitForText(5, ">>", 0, AnyChannel);
}
