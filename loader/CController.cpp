/*
 * Owns one link, a CComms subclass made to match the link type, and serves as its receiver:
 * Receive puts the receive thread's bytes into m_ReceiveBuffer. SendCommand drains what waits,
 * sends the command with the mode's line end, and calls ReadResponse. ReadResponse gathers the
 * buffer into m_strChannel until the reply is complete: by the ">>" prompt in plain mode, or by
 * two channel line ends on channel 8 in channel mode. GetReplyText then cuts the echo and the
 * closing line away. EnterChannelMode and ExitChannelMode switch m_nChannelMode, which the readers
 * and SendCommand follow.
 */
#include "loader/CController.h"

#include "loader/CEtherComms.h"
#include "loader/CSerialComms.h"
#include "loader/CUsbComms.h"
#include "loader/CVornPCIComms.h"
#include "loader/CommsDevice.h"
#include "loader/FastLoadStream.h"
#include "loader/LastError.h"
#include "loader/Utilities.h"

#include <chrono>

namespace {

using fastload::ESC;
using fastload::ResetText;
const std::string Prompt = ">>";
const std::string EnterChannelText = "\r\rQVE(1)\r";
const std::string LeaveChannelText = "\x1B" "0QVE(0)\r";
const std::string ChannelSelectText = "\x1B" "8";
const std::string ChannelLineEnd = "\n\x14";


using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // Counts non-overlapping occurrences, because the search resumes after each match: "aaaa"
    // holds "aa" twice, not three times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

CController::CController() = default;

CController::~CController()
{
    if (m_pComms) {
        if (m_pComms->IsOpen())
            m_pComms->Close();
        m_pComms.reset();
    }
}

CComms* CController::CreateComms(ELinkType type)
{
    // The old link is destroyed before the new one is made. For an unknown type the error is set,
    // the controller is left with no link, and null is returned.
    m_pComms.reset();
    switch (type) {
    case LINK_SERIAL: m_pComms = std::make_unique<CSerialComms>(); break;
    case LINK_USB: m_pComms = std::make_unique<CUsbComms>(); break;
    case LINK_ETHERNET: m_pComms = std::make_unique<CEtherComms>(); break;
    case LINK_PCI: m_pComms = std::make_unique<CVornPCIComms>(); break;
    default: CLastError::SetError(ErrInvalidLinkType, std::to_string(static_cast<int>(type))); break;
    }
    return m_pComms.get();
}

bool CController::Open(CProject* owner, const CCommLink* link)
{
    m_pOwner = owner;
    const std::string detail = link != nullptr ? link->m_strName : std::string();
    auto fail = [&] {
        CLastError::SetError(ErrOpeningPort, detail);
        return false;
    };
    if (link != nullptr) {
        // A link of another type is discarded and one of the requested type is made. One of the
        // same type is reused after closing, so SetCommLink reconfigures it.
        if (m_pComms) {
            if (m_pComms->GetLink().m_Type != link->m_Type)
                m_pComms.reset();
            else if (m_pComms->IsOpen())
                m_pComms->Close();
        }
        if (!m_pComms && CreateComms(link->m_Type) == nullptr)
            return fail();
        if (link->m_Type < LINK_SERIAL || link->m_Type > LINK_PCI)
            return fail();
        // SetCommLink opens the link once as a test and closes it; the real open follows. No reset
        // text is sent on this path.
        if (!SetCommLink(link, false))
            return fail();
        return m_pComms->Open(this) ? true : fail();
    }
    if (!m_pComms || !m_pComms->Open(this))
        return fail();
    // SetPlainMode is refused in fast-load mode. The reset is sent either way, and the result of
    // Send is not checked.
    m_pComms->SetPlainMode();
    // The controller may be anywhere in a line or in a load: abort it and return to plain mode.
    m_pComms->Send(static_cast<int>(ResetText.size()), ResetText.data());
    return true;
}

bool CController::SetCommLink(const CCommLink* link, bool)
{
    auto fail = [] {
        CLastError::SetError(ErrFailedSetParameters, "");
        return false;
    };
    if (link == nullptr)
        return fail();
    if (m_pComms) {
        CCommLink current;
        m_pComms->GetCommLink(&current, nullptr);
        if (current.m_Type != link->m_Type)
            m_pComms.reset();
    }
    if (!m_pComms)
        CreateComms(link->m_Type);
    if (!m_pComms || !m_pComms->SetCommLink(link))
        return fail();
    // A link that cannot be opened is refused: try it once.
    if (m_pComms->IsOpen()) {
        m_pComms->Close();
        return m_pComms->Open(this) ? true : fail();
    }
    if (!m_pComms->Open(this))
        return fail();
    m_pComms->Close();
    return true;
}

bool CController::GetCommLink(CCommLink* link, bool* flowControl)
{
    if (!m_pComms || !m_pComms->GetCommLink(link, flowControl)) {
        CLastError::SetError(ErrFailedGetParameters, "");
        return false;
    }
    return true;
}

void CController::CloseComms()
{
    if (m_pComms)
        m_pComms->Close();
}

bool CController::IsOpen()
{
    return m_pComms && m_pComms->IsOpen();
}

void CController::Receive(int length, const char* data)
{
    if (length <= 0 || data == nullptr)
        return;
    m_ReceiveBuffer.PutData(data, length);
}

void CController::ClearChannels()
{
    for (std::string& text : m_strChannel)
        text.clear();
}

bool CController::SendString(const std::string& text)
{
    // Earlier text is cleared so it is not read as the answer to this string. A closed link is
    // opened first; if that open fails, the result is ErrSendingString.
    m_ReceiveBuffer.Clear();
    ClearChannels();
    if (m_pComms && !m_pComms->IsOpen())
        m_pComms->Open(this);
    if (m_pComms && m_pComms->IsOpen() && m_pComms->Send(static_cast<int>(text.size()), text.data()))
        return true;
    CLastError::SetError(ErrSendingString, text);
    return false;
}

void CController::SetCommandError(int code, const std::string& detail)
{
    // After a command has lost the link, its ErrCommunications stays the recorded error and is not
    // replaced by a later one.
    if (!m_bCommandLostLink)
        CLastError::SetError(code, detail);
}

bool CController::SendCommand(const std::string& command, std::string* reply, int minimumWaitMs)
{
    m_bCommandLostLink = false;
    auto fail = [&] {
        CLastError::SetError(ErrSendingCommand, command);
        return false;
    };
    // The command never reached the controller whole, or its connection ended before the answer:
    // the link's loss is the cause, whatever the command was for.
    auto linkLost = [&] {
        m_bCommandLostLink = true;
        CLastError::SetError(ErrCommunications, LinkLostDetail(*m_pComms));
        return false;
    };
    if (IsBusy())
        return fail(); // a call that arrived inside another command's wait
    TBusyScope busy(*this);
    // Channel mode ends the line with ChannelLineEnd, which ReadResponse and GetReplyText then
    // look for as the end of the echo.
    const std::string line = command + (m_nChannelMode != 0 ? ChannelLineEnd : std::string("\r"));
    if (!m_pComms)
        return fail();
    PumpMessages();
    m_pComms->DrainReceive(0);
    m_ReceiveBuffer.Clear();
    ClearChannels();
    // A closed link is opened here. The 250 ms pause lets its first text arrive so that it is
    // drained rather than taken as the reply.
    if (!m_pComms->IsOpen()) {
        m_pComms->Open(this);
        SleepMs(250);
        PumpMessages();
        m_pComms->DrainReceive(0);
        m_ReceiveBuffer.Clear();
    }
    if (!m_pComms->IsOpen())
        return fail();
    SleepMs(50);
    PumpMessages();
    m_ReceiveBuffer.Clear();
    if (!m_pComms->Send(static_cast<int>(line.size()), line.data()))
        return linkLost();
    // m_strEcho is set only for the wait: ReadResponse anchors plain-mode replies on it. An empty
    // echo, as in ExitChannelMode, anchors at once.
    m_strEcho = command;
    const bool answered = ReadResponse(minimumWaitMs);
    m_strEcho.clear();
    // A missing answer counts as link loss only when the connection is known to have ended;
    // otherwise it is an ordinary command failure.
    if (!answered)
        return m_pComms->IsConnectionLost() ? linkLost() : fail();
    if (reply != nullptr)
        *reply = GetReplyText();
    return true;
}

void CController::Demultiplex(const std::string& text)
{
    for (const char c : text) {
        if (m_bEscapePending) {
            m_bEscapePending = false;
            // Unlike ReceiveChannels, '/' is no selector here: ESC '/' is kept as two bytes on the
            // current channel. m_bEscapePending survives between calls, so a selector split
            // between two texts is still taken.
            if (c >= '0' && c <= '9') {
                m_nCurrentChannel = c - '0';
            } else {
                m_strChannel[m_nCurrentChannel] += ESC;
                m_strChannel[m_nCurrentChannel] += c;
            }
        } else if (c == ESC) {
            m_bEscapePending = true;
        } else {
            m_strChannel[m_nCurrentChannel] += c;
        }
    }
}

bool CController::ReadResponse(int minimumWaitMs)
{
    const Clock::time_point start = Clock::now();
    bool found = false;
    long long elapsed = 0;
    const bool ethernet = m_pComms && m_pComms->GetLink().m_Type == LINK_ETHERNET;
    // The texts only grow during the wait, so each pass looks at what is new (from one character
    // before it, for a prompt or pair split between two passes).
    size_t searched = 0;
    int pairs = 0;
    // In plain mode a reply starts at the echo of its command. What comes before it (the
    // controller's greeting, its answer to a reset, the late end of an earlier reply) may arrive
    // after the settle time of a busy machine, and its prompt must not end this reply.
    bool anchored = m_strEcho.empty();
    size_t echoSearched = 0;
    for (;;) {
        // Finding the reply does not end the wait at once. With minimumWaitMs 500 and a prompt
        // seen at 20 ms, the call returns true only after about 500 ms.
        if (found && elapsed > minimumWaitMs)
            return true;
        if (elapsed > m_nReplyWaitMs)
            return false;
        SleepMs(1);
        if (m_ReceiveBuffer.GetCount() > 0) {
            const std::string text = m_ReceiveBuffer.GetString();
            // Text that did not fit even the grown buffer is lost: the reply cannot be trusted.
            if (m_ReceiveBuffer.TakeOverflow() > 0)
                return false;
            if (m_nChannelMode == 0) {
                std::string& reply = m_strChannel[0];
                reply += text;
                if (!anchored) {
                    // The search restarts one echo length less one before where the last pass
                    // ended, so an echo split between two passes is still found. m_strEcho cannot
                    // be empty here, because an empty echo starts anchored.
                    const size_t overlap = m_strEcho.size() - 1;
                    const size_t echo = reply.find(m_strEcho, echoSearched > overlap ? echoSearched - overlap : 0);
                    anchored = echo != std::string::npos;
                    if (anchored)
                        reply.erase(0, echo);
                    else
                        echoSearched = reply.size();
                }
                if (anchored) {
                    found = found || reply.find(Prompt, searched) != std::string::npos;
                    searched = reply.empty() ? 0 : reply.size() - 1;
                }
            } else {
                std::string& reply = m_strChannel[8];
                const size_t before = reply.size();
                Demultiplex(text);
                if (reply.size() > before) {
                    // Two channel line ends complete a reply. The first ends the echo, which is
                    // where GetReplyText cuts, and a second must follow it.
                    pairs += CountOf(reply.substr(searched), ChannelLineEnd);
                    searched = reply.size() - 1;
                    found = pairs >= 2;
                }
            }
            // No reply is that long: a controller that talks on without its prompt is not waited
            // for until its text has filled the memory.
            size_t collected = 0;
            for (const std::string& channel : m_strChannel)
                collected += channel.size();
            if (collected > static_cast<size_t>(ReceiveBufferLimit))
                return false;
        }
        // A connection that ended brings no reply; the next command opens a new one.
        if (!found && m_pComms && m_pComms->IsConnectionLost())
            return false;
        SleepMs(1);
        if (ethernet)
            PumpMessages();
        elapsed = MsSince(start);
    }
}

std::string CController::GetReplyText() const
{
    if (m_nChannelMode == 0) {
        const std::string& text = m_strChannel[0];
        // Example: "ver\r\n1.2\r\n>>" leaves rest "1.2\r\n>>". Its last '\n' is at 4 with '\r'
        // before it, so "1.2" is returned, and the prompt line after the last line feed is
        // dropped.
        const size_t echoEnd = text.find("\r\n");
        if (echoEnd == std::string::npos)
            return "";
        const std::string rest = text.substr(echoEnd + 2);
        const size_t lastLf = rest.rfind('\n');
        if (lastLf == std::string::npos || lastLf < 2)
            return "";
        const size_t end = rest[lastLf - 1] == '\r' ? lastLf - 1 : lastLf;
        return rest.substr(0, end);
    }
    const std::string& text = m_strChannel[8];
    const size_t echoEnd = text.find(ChannelLineEnd);
    if (echoEnd == std::string::npos)
        return "";
    const std::string rest = text.substr(echoEnd + ChannelLineEnd.size());
    // The reply ends at its last carriage return, or at its last line feed when there is none. An
    // empty or missing reply gives "".
    size_t end = rest.rfind('\r');
    if (end == std::string::npos)
        end = rest.rfind('\n');
    if (end == std::string::npos || end == 0)
        return "";
    return rest.substr(0, end);
}

void CController::EnterChannelMode()
{
    // While the busy scope is held, any SendCommand called during the switch fails rather than
    // interleaving with it.
    TBusyScope busy(*this);
    ClearChannels();
    m_bEscapePending = false;
    m_nCurrentChannel = 0;
    SendString(EnterChannelText);
    if (m_pComms) {
        // Whole seconds of the clock, so the wait lasts between 4 and 5 seconds.
        using std::chrono::seconds;
        const auto startSecond = std::chrono::duration_cast<seconds>(Clock::now().time_since_epoch());
        std::string text;
        char buffer[100];
        while (std::chrono::duration_cast<seconds>(Clock::now().time_since_epoch()) - startSecond < seconds(5)) {
            PumpMessages();
            // The link is read directly here until "QVE(1)" is seen, so the echo is not taken from
            // m_ReceiveBuffer. A lost connection ends the wait early.
            const int count = m_pComms->Read(buffer, static_cast<int>(sizeof buffer));
            if (count <= 0 && m_pComms->IsConnectionLost())
                break;
            if (count <= 0) {
                SleepMs(1);
                continue;
            }
            text.append(buffer, static_cast<size_t>(count));
            const size_t escape = text.find(ESC);
            // Each pass removes the first ESC left in the text, together with the byte after it,
            // so a selector inside the echo does not split it. A trailing ESC waits for its next
            // byte.
            if (escape != std::string::npos && escape + 1 < text.size())
                text.erase(escape, 2);
            if (text.find("QVE(1)") != std::string::npos)
                break;
        }
        SleepMs(50);
        m_pComms->DrainReceive(0);
    }
    SendString(ChannelSelectText);
    // The mode is set even when no echo came, so later commands use channel line ends from here.
    m_nChannelMode = 1;
}

void CController::ExitChannelMode()
{
    TBusyScope busy(*this);
    ClearChannels();
    m_bEscapePending = false;
    m_nCurrentChannel = 0;
    SendString(LeaveChannelText);
    // Plain mode is set before the wait so that ReadResponse looks for the prompt. With no echo
    // set it anchors at once and waits at least 500 ms, and its result is not used.
    m_nChannelMode = 0;
    ReadResponse(500);
}

void CController::SetTimeout(int seconds)
{
    // The value is clamped to 5–120 seconds: 2 gives 5000 ms, 30 gives 30000, and 300 gives
    // 120000.
    if (seconds < 5)
        m_nReplyWaitMs = 5000;
    else if (seconds > 120)
        m_nReplyWaitMs = 120000;
    else
        m_nReplyWaitMs = seconds * 1000;
}
