#pragma once
// The fast-load stream: the framed transfer by which the controller takes whole files. Each file
// goes as a header frame (SOH, name FS type [GS storage], ETX, CRC, STX), for binary program types
// its length, the data (text as it is, binary as 6-bit characters) and an end frame (ETX, CRC);
// the controller answers each frame with ACK, or aborts with NAK or '>'. EOT ends the transfer.
//
// The program load and the two project loads share this engine; they differ in how sends are
// framed, whether received characters are split into channels and how an abort is reported,
// which the policy states.
//
// States: running -> failed (an abort by the controller, a missing ACK or prompt, a file that
// cannot be sent, the link lost) or cancelled. Fail() makes the transition; WriteRaw() makes it for
// a write that fails, and PollReceive()/WaitForText() for a connection seen to end.
// Invariants:
//  1. The first failure's code and detail are in the last-error record; later failures keep them.
//  2. Once a write has failed (the link is lost) nothing more is written, on any connection: every
//     later send, end frame, EOT, closing command or leave-load text is refused, and no wait waits.
//  3. After an abort by the controller no further data piece of the file is sent.
//  4. A file is sent only when it is a regular file of at most MaxControllerProgramBytes, checked
//     and read before its header frame goes out.

#include "loader/LastError.h"
#include "platform/wire/FastLoadWire.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CComms;
class CProgressCtrl;

namespace fastload {
// WaitForText's channel argument for "any channel".
constexpr int AnyChannel = -99;
// What puts the controller back into plain command mode, from anywhere in a line or a load.
extern const std::string ResetText;
// What leaves the load mode after EOT (ESC '0' ETX "QVE(0)" and four CRs).
extern const std::string LeaveLoadText;
} // namespace fastload

// n bytes as one bit stream (byte 0 gives bits 0 to 7) cut into 6-bit groups from bit 0 up, each
// sent as 0x20 + group; ceil(8n/6) characters, -1 when the room is too small, 0 for no data.
int EncodeBinary6(const unsigned char* data, int length, char* out, int room);
// The value's lowest `count` 6-bit groups as characters 0x20 + group, the lowest group first or
// last; count, or 0 (nothing written) for a count outside 1..8 or no output. No terminating zero.
int EncodeInt6(char* out, int value, int count, bool leastSignificantFirst);
// The CRC-16 of the text as the stream's three characters, most significant first.
std::string EncodeCrc6(std::uint32_t crc);

class CFastLoadStream {
public:
    enum EFraming {
        // Everything written as it stands (the INI-like project load).
        FRAMING_RAW,
        // The program load: channel framing until the stream starts, then channel framing in
        // stream mode 1 and, in stream mode 2, a CR after the command lines on channel 8 only.
        FRAMING_PROGRAM,
        // The XML project load: a CR after every line before the stream starts, channel framing
        // in the stream.
        FRAMING_PROJECT,
    };
    struct TPolicy {
        EFraming framing = FRAMING_PROGRAM;
        // Received characters are split into channels (ESC and a channel character).
        bool demultiplex = true;
        // An abort or a missing ACK shows a message box (project loads) instead of setting a
        // status text and, for an abort, error 55 (program load).
        bool messageBoxes = false;
        int pieceSize = 120;
        // Every file goes as text whatever its type (the INI-like project load).
        bool textOnly = false;
        // An unacknowledged header skips the end frame as well as the data.
        bool skipEndFrameAfterUnackedHeader = false;
        // The code of a failure without one of its own (a missing answer): "Program failed to
        // load" or "Project failed to load".
        int failureCode = ErrFailedToLoad;
    };

    CFastLoadStream(const TPolicy& policy, const std::atomic<bool>* cancel);

    void SetLink(CComms* link) { m_pLink = link; }
    CComms* GetLink() const { return m_pLink; }
    void SetSendMode(int mode) { m_nSendMode = mode; }
    int GetSendMode() const { return m_nSendMode; }
    void SetSendChannel(int channel) { m_nSendChannel = channel; }
    void ResetReceive()
    {
        m_nReceiveChannel = 0;
        m_bEscapePending = false;
    }
    void SetAckWaitSeconds(int seconds) { m_nAckWaitSeconds = seconds; }

    bool SendFramed(int length, const char* data, int channel);
    bool SendFramed(const std::string& text, int channel)
    {
        return SendFramed(static_cast<int>(text.size()), text.data(), channel);
    }
    // Straight to the link, no framing. A write that fails ends the load with the link lost.
    bool WriteRaw(const std::string& bytes);
    int PollReceive();
    bool WaitForText(int seconds, const std::string& text, int keep, int channel);
    // Waits for ACK after a frame; a missing one fails the load.
    bool WaitForAck();

    // One file of the stream; the progress bar (may be null) goes from base to base + 100.
    // False when the load failed or was cancelled meanwhile.
    bool SendFile(const std::string& path, const std::string& header, int programType, CProgressCtrl* bar,
                  int progressBase);
    bool SendEndOfTransfer();

    // The load failed or the caller cancelled it.
    bool Stopped() const;
    bool IsFailed() const { return m_bFailed.load(); }
    bool IsLinkLost() const { return m_bLinkLost.load(); }
    // Ends the load: the first failure stores its code and detail in the last-error record and
    // its status text (for the program load's message); later ones change neither.
    void Fail(int code, const std::string& detail, const std::string& status = std::string());
    // A failure without a code of its own: the policy's failure code.
    void FailLoad(const std::string& detail, const std::string& status = std::string())
    {
        Fail(m_Policy.failureCode, detail, status);
    }
    std::string GetStatusText() const;

private:
    void Abort();
    void LinkLost();
    void HandleReceived(char c);

    TPolicy m_Policy;
    const std::atomic<bool>* m_pCancel;
    CComms* m_pLink = nullptr;
    int m_nSendMode = 0;
    int m_nSendChannel = 0;
    int m_nReceiveChannel = 0;
    bool m_bEscapePending = false;
    int m_nAckWaitSeconds = 20;
    std::atomic<bool> m_bAcknowledged{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bLinkLost{false};
    // The name in the header of the file being sent; the detail of an abort of a project load.
    std::string m_strItem;
    mutable std::mutex m_StatusLock;
    std::string m_strStatus;
    std::string m_strWait;
};
