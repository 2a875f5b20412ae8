/*
 * Carries whole files to the controller over a CComms link and reads its answers. SendFile checks
 * and reads a file, sends its header frame and waits for ACK through WaitForAck. It then sends the
 * data pieces through SendFramed, draining answers with PollReceive after each, and ends with the
 * end frame and a second ACK. SendFramed wraps each send according to the policy's framing and the
 * current send mode, and WriteRaw is the only method that writes to the link. HandleReceived turns
 * ACK into m_bAcknowledged and NAK or '>' into an abort, WaitForText collects answer text for
 * prompts, and Fail keeps only the first failure.
 */
#include "loader/FastLoadStream.h"

#include "loader/CComms.h"
#include "loader/CommsDevice.h"
#include "loader/Crc.h"
#include "loader/GaugeDialog.h"
#include "loader/LastError.h"
#include "loader/ProgramTypes.h"
#include "loader/TextFile.h"
#include "platform/ui/UiService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fastload {
const std::string ResetText("\x03\x15\x14\r\x1B" "0\rQVE(0)\r", 14);
const std::string LeaveLoadText("\x1B" "0\x03QVE(0)\r\r\r\r", 13);
} // namespace fastload

using namespace fastload;

namespace {

const char* const AbortedText = "Aborted by controller";
const char* const NoResponseText = "Timeout waiting for response";

// The clock in whole seconds: a wait of n seconds ends between n - 1 and n seconds after it began,
// as the controller's tools count it.
long long WholeSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The received-character trace is very chatty; it is written only when asked for.
bool TraceReads()
{
    static const bool on = std::getenv("KESTRELWAY_TRACE_READS") != nullptr;
    return on;
}

} // namespace

int EncodeBinary6(const unsigned char* data, int length, char* out, int room)
{
    // No data writes nothing and is no error. The room test asks for 4 characters per 3 bytes,
    // rounded up: 2 bytes need room 3, and room 2 gives -1.
    if (length <= 0 || data == nullptr)
        return 0;
    if (out == nullptr || 3LL * room < 4LL * length)
        return -1;
    int written = 0;
    unsigned bits = 0;
    int held = 0;
    // For the single byte 0xFF, the first six bits give group 63 and the two left over give group
    // 3, so two characters are written.
    for (int i = 0; i < length; ++i) {
        bits |= static_cast<unsigned>(data[i]) << held;
        held += 8;
        while (held >= 6) {
            out[written++] = static_cast<char>(SixBitBase + (bits & 0x3F));
            bits >>= 6;
            held -= 6;
        }
    }
    // The last, partial group holds the top bits of the final byte, with zeros above them.
    if (held > 0)
        out[written++] = static_cast<char>(SixBitBase + (bits & 0x3F));
    return written;
}

int EncodeInt6(char* out, int value, int count, bool leastSignificantFirst)
{
    if (out == nullptr || count < 1 || count > 8)
        return 0;
    // Groups 6 and 7 lie wholly above the 32 bits of an int, so they are filled from the sign: 63
    // for a negative value, 0 otherwise.
    for (int i = 0; i < count; ++i) {
        // An arithmetic shift, as the controller's tools cut the value.
        const int group = (i * 6 < 32 ? (value >> (i * 6)) : (value < 0 ? -1 : 0)) & 0x3F;
        // For value 5, count 3 and most significant first, groups 0, 0 and 5 go to out[0], out[1]
        // and out[2].
        out[leastSignificantFirst ? i : count - 1 - i] = static_cast<char>(SixBitBase + group);
    }
    return count;
}

std::string EncodeCrc6(std::uint32_t crc)
{
    char text[CrcFieldChars];
    // The three 6-bit groups hold 18 bits, enough for the 16 bits of a CRC-16.
    EncodeInt6(text, static_cast<int>(crc), CrcFieldChars, false);
    return std::string(text, CrcFieldChars);
}

CFastLoadStream::CFastLoadStream(const TPolicy& policy, const std::atomic<bool>* cancel)
    : m_Policy(policy), m_pCancel(cancel)
{
}

bool CFastLoadStream::Stopped() const
{
    // A cancel by the caller stops the load without recording any failure.
    return m_bFailed.load() || (m_pCancel != nullptr && m_pCancel->load());
}

void CFastLoadStream::Fail(int code, const std::string& detail, const std::string& status)
{
    // The test and the record happen under one lock, so two threads failing at once still leave
    // the first failure's code, detail and status together.
    std::lock_guard lock(m_StatusLock);
    if (m_bFailed.load())
        return;
    CLastError::SetError(code, detail);
    m_strStatus = status;
    m_bFailed = true;
}

std::string CFastLoadStream::GetStatusText() const
{
    std::lock_guard lock(m_StatusLock);
    return m_strStatus;
}

void CFastLoadStream::LinkLost()
{
    // The exchange lets only the first caller report the lost link, however many writes and reads
    // see it.
    if (m_bLinkLost.exchange(true))
        return;
    const std::string detail = m_pLink != nullptr ? LinkLostDetail(*m_pLink) : std::string("no link");
    Fail(ErrCommunications, detail, CLastError::FormatError(ErrCommunications, detail));
}

bool CFastLoadStream::WriteRaw(const std::string& bytes)
{
    // After a lost link every write is refused without touching the link again.
    if (m_bLinkLost.load())
        return false;
    if (m_pLink == nullptr || !m_pLink->Send(static_cast<int>(bytes.size()), bytes.data())) {
        LinkLost();
        return false;
    }
    return true;
}

bool CFastLoadStream::SendFramed(int length, const char* data, int channel)
{
    // An empty send succeeds with nothing written; a null pointer with a length fails without
    // recording a failure.
    if (length <= 0)
        return true;
    if (data == nullptr)
        return false;
    std::string prefix;
    std::string suffix;
    // Line framing applies to the program load in send mode 2 and to the XML project load in send
    // mode 0, before its stream starts.
    const bool lineFraming = (m_Policy.framing == FRAMING_PROGRAM && m_nSendMode == 2) ||
                             (m_Policy.framing == FRAMING_PROJECT && m_nSendMode == 0);
    if (m_Policy.framing == FRAMING_RAW) {
        // as it stands
    } else if (lineFraming) {
        // The program load ends only its two command lines with CR; a CR after every data piece
        // would reach the program without being covered by its CRC.
        if (m_Policy.framing == FRAMING_PROJECT || channel == 8)
            suffix = "\r";
        // The channel is taken as 0 afterwards, so a later channel-framed send on channel 0
        // carries no prefix.
        m_nSendChannel = 0;
    } else {
        // The prefix, ESC and the channel's digit, goes out only when the channel changes: two
        // sends on channel 8 after one on channel 0 give ESC '8' once.
        if (channel != m_nSendChannel) {
            m_nSendChannel = channel;
            prefix = {ESC, static_cast<char>('0' + channel)};
        }
        if (channel == 8)
            suffix = {LF, DC4};
    }
    // Sent by length: a zero byte in a text file goes out as the CRC counted it.
    std::string block = prefix;
    block.append(data, static_cast<size_t>(length));
    block += suffix;
    return WriteRaw(block);
}

void CFastLoadStream::Abort()
{
    // The project loads also say which file the controller refused; the program load has one.
    Fail(ErrLoadAborted, m_Policy.messageBoxes ? m_strItem : std::string());
    // The failure is recorded before the box appears, so Stopped is already true while the box is
    // up.
    if (m_Policy.messageBoxes)
        ui::Ui().MessageBox(AbortedText, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

void CFastLoadStream::HandleReceived(char c)
{
    if (m_Policy.demultiplex) {
        if (m_bEscapePending) {
            m_bEscapePending = false;
            // '/' comes just before '0' and selects channel -1. Any other character after ESC is
            // handled below as itself.
            if (c >= '/' && c <= '9') {
                m_nReceiveChannel = c - '0';
                return;
            }
        }
        if (c == ESC) {
            m_bEscapePending = true;
            return;
        }
        // Only channels -1, 0 and 8 can carry ACK, NAK or '>'; characters of other channels are
        // dropped here.
        if (m_nReceiveChannel != -1 && m_nReceiveChannel != 0 && m_nReceiveChannel != 8)
            return;
    }
    if (c == ACK)
        m_bAcknowledged = true;
    else if ((c == NAK || c == '>') && !m_bFailed.load())
        Abort();
}

int CFastLoadStream::PollReceive()
{
    // After a failure nothing more is read, so no abort can follow an earlier failure.
    if (m_pLink == nullptr || m_bFailed.load())
        return 0;
    char buffer[64];
    const int count = m_pLink->Read(buffer, static_cast<int>(sizeof buffer));
    if (TraceReads())
        std::fprintf(stderr, "Read %d characters\n", count);
    // Reading nothing ends the load only when the link reports the connection lost; otherwise the
    // method sleeps a millisecond and reports no characters.
    if (count <= 0 && m_pLink->IsConnectionLost()) {
        LinkLost();
        return 0;
    }
    if (count <= 0) {
        SleepMs(1);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        HandleReceived(buffer[i]);
    return count;
}

bool CFastLoadStream::WaitForText(int seconds, const std::string& text, int keep, int channel)
{
    // The collected text starts empty on every wait, so text from an earlier wait cannot satisfy
    // this one.
    m_strWait.clear();
    if (m_pLink == nullptr || m_bLinkLost.load())
        return false;
    // At least one character more than the text is kept: waiting for >> with keep 0 keeps the last
    // three characters.
    if (keep < static_cast<int>(text.size()) + 1)
        keep = static_cast<int>(text.size()) + 1;
    const long long start = WholeSeconds();
    while (WholeSeconds() - start < seconds) {
        // A cancel ends the wait as false without recording a failure, as a timeout does.
        if (m_pCancel != nullptr && m_pCancel->load())
            return false;
        char buffer[32];
        const int count = m_pLink->Read(buffer, static_cast<int>(sizeof buffer));
        if (count <= 0 && m_pLink->IsConnectionLost()) {
            LinkLost();
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const char c = buffer[i];
            std::string append;
            // Without channel splitting, or in send mode 0, every character counts as channel 0.
            if (!m_Policy.demultiplex || m_nSendMode == 0) {
                m_nReceiveChannel = 0;
                append = c;
            } else if (m_bEscapePending) {
                m_bEscapePending = false;
                // ESC ESC stands for one ESC, and ESC followed by a character that names no
                // channel keeps both as text.
                if (c == ESC)
                    append = ESC;
                else if (c >= '/' && c <= '9')
                    m_nReceiveChannel = c - '0';
                else
                    append = {ESC, c};
            } else if (c == ESC) {
                m_bEscapePending = true;
            } else {
                append = c;
            }
            // Characters of other channels are read and discarded; they are not kept for a later
            // wait.
            if (append.empty() || (channel != AnyChannel && channel != m_nReceiveChannel))
                continue;
            // Tested character by character: a read that brings the text and more after it
            // must not cut the text away before it is seen.
            m_strWait += append;
            if (static_cast<int>(m_strWait.size()) > keep)
                m_strWait.erase(0, m_strWait.size() - static_cast<size_t>(keep));
            if (m_strWait.find(text) != std::string::npos)
                return true;
        }
        SleepMs(1);
    }
    return false;
}

bool CFastLoadStream::WaitForAck()
{
    const long long start = WholeSeconds();
    // The wait ends at an ACK, a failure or a cancel, or after m_nAckWaitSeconds, which is 20
    // unless set.
    while (WholeSeconds() - start < m_nAckWaitSeconds) {
        if (m_bAcknowledged.load() || Stopped())
            break;
        PollReceive();
    }
    // The ACK is taken and cleared in one step, so one ACK answers one frame. An ACK that arrived
    // is still taken even if the load stopped meanwhile.
    if (m_bAcknowledged.exchange(false))
        return true;
    // A stopped load already has its failure or cancel, so only a real timeout is recorded. The
    // program load gets the cause as its status text, and a project load shows a message box.
    if (!Stopped()) {
        const std::string cause = m_Policy.messageBoxes ? NoResponseText : "Timeout waiting for ACK";
        Fail(m_Policy.failureCode, m_strItem + ": " + cause, m_Policy.messageBoxes ? std::string() : cause);
        if (m_Policy.messageBoxes)
            ui::Ui().MessageBox(NoResponseText, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
    }
    return false;
}

bool CFastLoadStream::SendFile(const std::string& path, const std::string& header, int programType,
                               CProgressCtrl* bar, int progressBase)
{
    // The name is recorded first, so a report of an abort or timeout names this file.
    m_strItem = header.substr(0, header.find(FS));
    if (Stopped())
        return false;
    // Read whole before the header goes out: a file that is gone, no regular file (a named pipe
    // would hold the load for ever) or larger than the length field carries sends nothing.
    std::string bytes;
    TFileRefusal why;
    if (!ReadProgramBytes(path, bytes, why)) {
        Fail(why.code, why.detail, CLastError::FormatError(why.code, why.detail));
        return false;
    }
    const long long length = static_cast<long long>(bytes.size());

    CCrc crc;
    crc.SelectModel("CRC-16");
    crc.Reset();
    // The header CRC covers the header text alone, without SOH, ETX or STX.
    crc.Update(header.data(), static_cast<int>(header.size()));
    const std::string headerFrame = std::string(1, SOH) + header + ETX + EncodeCrc6(crc.Finish()) + STX;
    // Cleared before the frame goes out, so an ACK left over from the previous frame cannot answer
    // this one.
    m_bAcknowledged = false;
    if (!SendFramed(headerFrame, StreamChannel))
        return false;
    const bool headerAcknowledged = WaitForAck();

    const bool binary = !m_Policy.textOnly && IsBinaryProgramType(programType);
    // For binary types the length field follows the header whether or not the header was
    // acknowledged; the text-only policy never sends one.
    if (binary) {
        char field[LengthFieldChars];
        EncodeInt6(field, static_cast<int>(length), LengthFieldChars, true);
        if (!SendFramed(LengthFieldChars, field, StreamChannel))
            return false;
    }
    // Without an ACK the data is never sent; this policy also drops the end frame.
    if (!headerAcknowledged && m_Policy.skipEndFrameAfterUnackedHeader)
        return false;

    // The data CRC starts afresh; when no data goes out it is the CRC of nothing.
    crc.Reset();
    if (headerAcknowledged) {
        const size_t pieceSize = static_cast<size_t>(m_Policy.pieceSize);
        // For a 120-byte piece this gives room for the 160 six-bit characters of binary data; text
        // never grows longer than its piece.
        std::vector<char> out(pieceSize * 2 + 4);
        size_t done = 0;
        bool previousWasCr = false;
        while (!Stopped() && done < bytes.size()) {
            const char* piece = bytes.data() + done;
            const int got = static_cast<int>(std::min(pieceSize, bytes.size() - done));
            done += static_cast<size_t>(got);
            int count = 0;
            if (binary) {
                // Binary data is counted by its bytes before encoding, while text is counted as it
                // is sent, after the line-end change.
                crc.Update(piece, got);
                count = EncodeBinary6(reinterpret_cast<const unsigned char*>(piece), got, out.data(),
                                      static_cast<int>(out.size()));
            } else {
                // LF goes; a line that ends in LF alone gets the CR the controller ends lines with.
                for (int i = 0; i < got; ++i) {
                    const char c = piece[i];
                    // CR LF goes as CR and a lone LF as CR: a, LF, b, CR, LF goes as a, CR, b, CR.
                    if (c == LF) {
                        if (!previousWasCr)
                            out[static_cast<size_t>(count++)] = CR;
                        // The next LF ends a line of its own (an empty one).
                        previousWasCr = false;
                        continue;
                    }
                    out[static_cast<size_t>(count++)] = c;
                    previousWasCr = c == CR;
                }
                crc.Update(out.data(), count);
            }
            if (!SendFramed(count, out.data(), StreamChannel))
                return false;
            // Answers are drained after each piece, so a NAK or '>' stops the loop before the next
            // piece.
            while (PollReceive() > 0) {
            }
            // Halfway through a 480-byte file with base 100, the bar stands at 150.
            if (bar != nullptr && length > 0)
                bar->SetPos(progressBase + static_cast<int>(static_cast<long long>(done) * 100 / length));
        }
    }
    // Taken before the end frame: a stopped load still sends that frame unless the link is lost,
    // but the file then counts as failed without waiting for ACK.
    const bool aborted = Stopped();
    const std::string endFrame = std::string(1, ETX) + EncodeCrc6(crc.Finish());
    m_bAcknowledged = false;
    if (!SendFramed(endFrame, StreamChannel) || aborted)
        return false;
    return WaitForAck();
}

bool CFastLoadStream::SendEndOfTransfer()
{
    // EOT goes on the stream channel like the file frames, so under channel framing it carries a
    // prefix whenever the channel changes.
    const char eot = EOT;
    return SendFramed(1, &eot, StreamChannel);
}
