#include "loader/FastLoadProgram.h"

#include "loader/CComms.h"
#include "loader/FilePath.h"
#include "loader/LastError.h"
#include "loader/ModuleStrings.h"
#include "loader/ProgramTypes.h"
#include "loader/TextFile.h"

using namespace fastload;

namespace {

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

bool CFastLoadProgram::WaitWithStatus(int seconds, const std::string& text, int keep, int channel,
                                      const std::string& status)
{
    // The status is the message the caller shows; the record gets it on one line.
    std::string cause = status;
    for (size_t at = cause.find("\r\n"); at != std::string::npos; at = cause.find("\r\n", at))
        cause.replace(at, 2, " ");
    return WaitOrFail(seconds, text, keep, channel, cause, status);
}

bool CFastLoadProgram::SendKey()
{
    if (m_strKey.empty()) {
        m_Stream.FailLoad(m_strSubject + ": Empty password", "Empty password");
        return false;
    }
    if (!m_Stream.SendFramed("PROJECT_KEY", 0))
        return false;
    if (!WaitWithStatus(10, KeyRequest, 0, AnyChannel, NoResponse + KeyRequest))
        return false;
    // The controller's protocol takes the key in the clear; it is never traced or shown.
    std::string line = "\"" + m_strKey + "\"";
    if (m_nEncryptionType != 0)
        line += std::to_string(m_nEncryptionType);
    if (!m_Stream.WriteRaw(line + "\r"))
        return false;
    return WaitWithStatus(10, ">>", 0, AnyChannel, NoResponse + "project key");
}

void CFastLoadProgram::ThreadProc()
{
    const CFilePath path(m_strFile);
    const std::string title = path.m_strTitle;
    m_strSubject = title;
    // The caller found the file, but it may have gone since, or be no file that can be sent: a
    // load that sends nothing has failed, and says why.
    TFileRefusal why{ErrFileDoesNotExist, ""};
    if (!m_strFile.empty())
        CheckProgramFile(m_strFile, why);
    if (why) {
        m_Stream.Fail(why.code, why.detail, CLastError::FormatError(why.code, why.detail));
        return;
    }
    const int type = GetProgramTypeFromExtension(path.m_strExtension);
    if (!TakeLink())
        return;
    m_Stream.GetLink()->SetPlainMode();
    if (!m_Stream.WriteRaw(ResetText))
        return;
    if (type == 1 && !m_Stream.Stopped() && !SendKey())
        return;

    CreateGauge(FormatWithName(LoadModuleString(IDS_LOADING), title));
    m_Stream.ResetReceive();
    const std::string modeCommand = m_nStreamMode == 2 ? "QVE(4)" : "QVE(1)";
    if (!m_Stream.Stopped() && m_Stream.SendFramed(modeCommand, 0))
        WaitWithStatus(5, ">>", 0, AnyChannel, "WaitPrompt timeout after mode change:\r\n" + modeCommand);
    if (!m_Stream.Stopped()) {
        m_Stream.SetSendMode(m_nStreamMode);
        if (m_Stream.SendFramed(LoadCommand, 8))
            WaitWithStatus(3, std::string(1, ENQ), 10, StreamChannel,
                           "WaitPrompt timeout after Load Program:\r\n" + LoadCommand);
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
    // The closing steps let the controller leave its load mode after any failure but a lost link,
    // after which nothing more is sent (every send below refuses, no wait waits).
    m_Stream.SendEndOfTransfer();
    if (m_Stream.SendFramed("&Z," + title, 8))
        m_Stream.WaitForText(10, std::string(1, DC4), 0, 8);
    m_Stream.SetSendMode(0);
    if (m_Stream.SendFramed(LeaveLoadText, 0))
        m_Stream.WaitForText(5, ">>", 0, AnyChannel);
}
