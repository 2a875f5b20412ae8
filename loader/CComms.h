#pragma once
// The abstract link to a controller: one open transport (Ethernet, serial, PCI card or USB) with
// a receive thread that hands every received chunk to its receiver, the command layer.

#include "loader/CommLink.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The parameter fields of a link record, all types at once: what a link's current, saved,
// fast-load and default parameters are.
struct CCommLinkParameters {
    CSerialLinkParams m_Serial;
    std::uint16_t m_nUsbDevice = 0;
    std::uint16_t m_nPciCard = 0;
    CEthernetLinkParams m_Ethernet;

    static CCommLinkParameters Of(const CCommLink& link)
    {
        return {link.m_Serial, link.m_nUsbDevice, link.m_nPciCard, link.m_Ethernet};
    }
    void ApplyTo(CCommLink& link) const
    {
        link.m_Serial = m_Serial;
        link.m_nUsbDevice = m_nUsbDevice;
        link.m_nPciCard = m_nPciCard;
        link.m_Ethernet = m_Ethernet;
    }
};

// What a link hands its received bytes to (the command layer). Called on the receive thread.
class CCommsReceiver {
public:
    virtual ~CCommsReceiver() = default;
    virtual void Receive(int length, const char* data) = 0;
};

class CController;

class CComms {
public:
    enum { MODE_PLAIN = 0, MODE_CHANNELS = 1, MODE_FASTLOAD = 2 };

    CComms();
    virtual ~CComms();
    CComms(const CComms&) = delete;
    CComms& operator=(const CComms&) = delete;

    virtual bool Open(CCommsReceiver* receiver) = 0;
    virtual bool SetCommLink(const CCommLink* link) = 0;
    virtual bool SetParameters(const CCommLinkParameters* block, bool flowControl) = 0;
    virtual bool GetDefaultCommLink(CCommLink* link, bool* flowControl);
    virtual bool Close() = 0;
    virtual bool IsConnected() = 0;
    virtual bool Write(int length, const char* data) = 0;
    virtual int Read(char* buffer, int size) = 0;
    virtual bool SuspendReceive();
    virtual bool ResumeReceive();
    virtual bool SetPlainMode();
    virtual bool SetChannelMode();
    virtual bool SetFastLoadMode(bool on, CController* controller);
    virtual bool IsOpen();
    virtual std::string GetName();
    virtual const CCommLink& GetLink();
    virtual bool GetCommLink(CCommLink* link, bool* flowControl);
    virtual bool GetParameters(CCommLinkParameters* block, bool* flowControl);
    virtual int GetLinkCode();
    virtual int Reserved1(int, int);
    virtual int Reserved2(int, int);
    virtual int Reserved3(int, int, int, int);
    virtual int Reserved4(int, int, int, int);
    // Reads and discards what waits on the link until a read brings nothing, or DrainLimit bytes
    // have gone (a link that never falls silent must not hold its caller for ever).
    static constexpr int DrainLimit = 1 << 20;
    virtual int DrainReceive(int sleepMs);
    // Only the serial and PCI links have defaults to restore.
    virtual bool RestoreDefaultParameters();

    int GetMode() const { return m_nMode; }
    bool GetFlowControl() const { return m_bFlowControl; }

    // A stream (a fast load, a slow load's program lines, a table's values) reaches the controller
    // on one connection or stops: the controller reads whatever arrives on a new connection as
    // commands, so the rest of a program there would run line by line. Inside a stream the link
    // never reconnects, and from the first write that fails, or once the connection is known to be
    // lost, every write is refused without touching any connection until the stream ends. A
    // reconnect happens only on a write outside a stream, between commands. Streams nest.
    void BeginStream();
    void EndStream();
    bool InStream() const { return m_nStreams.load() > 0; }
    bool StreamBroken() const { return m_bStreamBroken.load(); }
    // Every write of the loader goes through here, so that the rule above holds for all of them.
    bool Send(int length, const char* data);
    // The connection was seen to end (the peer closed it or a write failed). Only links with
    // connections lose one; the next write outside a stream opens a new one.
    virtual bool IsConnectionLost() { return false; }

    class TStreamScope {
    public:
        explicit TStreamScope(CComms* link) : m_pLink(link)
        {
            if (m_pLink != nullptr)
                m_pLink->BeginStream();
        }
        ~TStreamScope()
        {
            if (m_pLink != nullptr)
                m_pLink->EndStream();
        }
        TStreamScope(const TStreamScope&) = delete;
        TStreamScope& operator=(const TStreamScope&) = delete;
        // A write was refused or failed, or the connection ended while the stream held it.
        bool Broken() const { return m_pLink != nullptr && (m_pLink->StreamBroken() || m_pLink->IsConnectionLost()); }

    private:
        CComms* m_pLink;
    };

protected:
    // The receive thread shared by every link: reads chunks of up to chunkSize bytes and hands
    // them on; sleeps busySleepMs after a pass that brought bytes and, after one that did not,
    // waits in WaitForReceive.
    bool StartReceiveThread(CCommsReceiver* receiver, int chunkSize, int busySleepMs, int idleSleepMs);
    // Clears the run flag and joins the thread (a suspended or waiting thread is woken first).
    void StopReceiveThread();
    // The receive thread's wait after a read that brought nothing. By default it sleeps idleSleepMs;
    // a link with a descriptor waits on it instead (WaitReadableOrWoken), so that an idle link
    // costs nothing.
    virtual void WaitForReceive(int idleSleepMs);
    // Waits until fd (none when below 0) is readable or has ended, the receive thread is woken, or
    // timeoutMs has passed.
    void WaitReadableOrWoken(int fd, int timeoutMs);
    // Ends the receive thread's wait at once (its link was stopped or its descriptor replaced).
    void WakeReceiveThread();
    bool HasReceiveThread() const { return m_ReceiveThread.joinable(); }
    bool ReceiveRunFlag() const { return m_bRun.load(); }

public:
    // The receive thread waits in its suspension (it reads nothing until resumed).
    bool IsReceiveParked() const { return m_bParked.load(); }

protected:
    // Takes `link` (or `defaultLink` when there is none) as the link record, in plain mode.
    void AdoptLink(const CCommLink* link, const CCommLink& defaultLink, bool flowControl);
    // Applies `block` (or the link type's defaults when there is none) to the link record.
    void ApplyParameters(const CCommLinkParameters* block, bool flowControl);

    CCommLink m_Link;
    CCommLinkParameters m_SavedParameters{};
    CCommLinkParameters m_FastLoadParameters{};
    CCommLinkParameters m_DefaultParameters{};
    std::atomic<int> m_nMode{MODE_PLAIN};
    std::atomic<bool> m_bOpen{false};
    bool m_bFlowControl = false;
    bool m_bSavedFlowControl = false;
    CCommsReceiver* m_pReceiver = nullptr;
    // Serialises direct reads with the suspending of the receive thread.
    std::recursive_timed_mutex m_TransportLock;

private:
    void ReceiveLoop(int chunkSize, int busySleepMs, int idleSleepMs);

    std::thread m_ReceiveThread;
    std::atomic<bool> m_bRun{false};
    // Suspension of the receive thread: POSIX threads cannot be suspended from outside, so the
    // receive loop waits here, inside the transport lock, before each read.
    std::condition_variable_any m_SuspendCondition;
    int m_nSuspendCount = 0; // guarded by m_TransportLock
    std::atomic<bool> m_bParked{false};
    // An event descriptor that ends the receive thread's wait; -1 when the system gave none (the
    // wait then lasts a few milliseconds at most).
    int m_WakeFd = -1;
    std::atomic<int> m_nStreams{0};
    std::atomic<bool> m_bStreamBroken{false};
};

// The detail of the last-error record for a link lost inside a stream: the link and the cause.
std::string LinkLostDetail(CComms& link);

// The channel demultiplexer of channel mode: ESC and a character select a channel ('/' to '9'),
// stand for XON (1) or XOFF (2), an ESC (ESC) or for themselves; each run of one channel's bytes is
// handed to the receiver. The channel and escape state persist between calls.
void ReceiveChannels(CCommsReceiver* receiver, int* channel, int* escapeState, int length, const char* bytes);
