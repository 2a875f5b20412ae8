#include "loader/FastLoadProgram.h"

#include "loader/CComms.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "loader/ModuleStrings.h"
#include "loader/ProgramTypes.h"

using namespace fastload;

namespace {

constexpr int ErrFileDoesNotExist = 1;
const std::string LoadCommand = "LOAD_PROJECT(1)";
const std::string KeyRequest = "Enter project key:";
const std::string NoResponse = "Timeout waiting for response to: ";

CFastLoadStream::TPolicy ProgramPolicy()
{
    CFastLoadStream::TPolicy policy;
    policy.framing = CFastLoadStream::FRAMING_PROGRAM;
    return policy;
}

} // namespace

std::string FormatWithName(const std::string& pattern, const std::string& name)
{
    std::string text = pattern;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

CFastLoadProgram::CFastLoadProgram(CProject* owner, const std::string& file, const std::atomic<bool>* cancel,
                                   const std::string& key)
    : CFastLoadWorker(owner, cancel, key, ProgramPolicy()), m_strFile(file)
{
}

bool CFastLoadProgram::WaitOrFail(int seconds, const std::string& text, int keep, int channel,
                                  const std::string& status)
{
    if (m_Stream.WaitForText(seconds, text, keep, channel))
        return true;
    m_Stream.Fail(status);
    return false;
}

bool CFastLoadProgram::SendKey()
{
    if (m_strKey.empty()) {
        m_Stream.Fail("Empty password");
        return false;
    }
    m_Stream.SendFramed("PROJECT_KEY", 0);
    if (!WaitOrFail(10, KeyRequest, 0, AnyChannel, NoResponse + KeyRequest))
        return false;
    // The controller's protocol takes the key in the clear; it is never traced or shown.
    std::string line = "\"" + m_strKey + "\"";
    if (m_nEncryptionType != 0)
        line += std::to_string(m_nEncryptionType);
    m_Stream.WriteRaw(line + "\r");
    return WaitOrFail(10, ">>", 0, AnyChannel, NoResponse + "project key");
}

void CFastLoadProgram::ThreadProc()
{
    // The caller found the file, but it may have gone since: a load that sends nothing has failed.
    if (m_strFile.empty() || !PathExists(m_strFile, PATH_FILE)) {
        CLastError::SetError(ErrFileDoesNotExist, m_strFile);
        m_Stream.Fail(CLastError::GetErrorString());
        return;
    }
    const CFilePath path(m_strFile);
    const std::string title = path.m_strTitle;
    const int type = GetProgramTypeFromExtension(path.m_strExtension);
    if (!TakeLink()) {
        m_Stream.Fail();
        return;
    }
    m_Stream.GetLink()->SetPlainMode();
    m_Stream.WriteRaw(ResetText);
    if (type == 1 && !m_Stream.Stopped() && !SendKey())
        return;

    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), title));
    m_Stream.ResetReceive();
    const std::string modeCommand = m_nStreamMode == 2 ? "QVE(4)" : "QVE(1)";
    if (!m_Stream.Stopped()) {
        m_Stream.SendFramed(modeCommand, 0);
        WaitOrFail(5, ">>", 0, AnyChannel, "WaitPrompt timeout after mode change:\r\n" + modeCommand);
    }
    if (!m_Stream.Stopped()) {
        m_Stream.SetSendMode(m_nStreamMode);
        m_Stream.SendFramed(LoadCommand, 8);
        WaitOrFail(3, std::string(1, ENQ), 10, StreamChannel, "WaitPrompt timeout after Load Program:\r\n" + LoadCommand);
    }
    if (!m_Stream.Stopped()) {
        if (CProgressCtrl* bar = Bar()) {
            bar->SetRange(0, 100);
            bar->SetPos(0);
        }
        SetGaugeText(FormatWithName("Loading ... %s", title));
        std::string header = title + FS + std::to_string(type);
        if (m_nStreamMode == 2)
            header += std::string(1, GS) + "0";
        m_Stream.SendFile(m_strFile, header, type, Bar(), 0);
    }
    m_Stream.SendEndOfTransfer();

    m_Stream.SendFramed("&Z," + title, 8);
    m_Stream.WaitForText(10, std::string(1, DC4), 0, 8);
    m_Stream.SetSendMode(0);
    m_Stream.SendFramed(LeaveLoadText, 0);
    m_Stream.WaitForText(5, ">>", 0, AnyChannel);
}
