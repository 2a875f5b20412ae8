/*
 * Base behaviour shared by every controller link: the link record with its parameter blocks, the
 * plain, channel and fast-load modes, the stream rule for writes, and one receive thread per link.
 * StartReceiveThread runs ReceiveLoop, which reads under m_TransportLock and hands each chunk to
 * the receiver, through ReceiveChannels in channel mode. SuspendReceive and ResumeReceive park the
 * loop by count, and StopReceiveThread wakes it and joins it. The eventfd lets WakeReceiveThread
 * end an idle WaitReadableOrWoken at once. Send wraps each derived Write, so a broken stream
 * refuses the rest of its writes.
 */
#include "loader/CComms.h"

#include "loader/CommsDevice.h"
#include "loader/Utilities.h"
#include "platform/wire/FastLoadWire.h"

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

using fastload::ESC;
using fastload::XOFF;
using fastload::XON;

namespace {

// The longest a wake-up can be missed: without an event descriptor, a stop is seen this late.
constexpr int WaitWithoutWakeMs = 10;

} // namespace

// eventfd gives -1 when the system has no descriptor to give; every later use checks for that. It
// is non-blocking, so draining it in WaitReadableOrWoken never stalls.
CComms::CComms() : m_WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CComms::~CComms()
{
    // A derived link closes itself; this only guards against a thread left behind.
    StopReceiveThread();
    if (m_WakeFd >= 0)
        ::close(m_WakeFd);
}

bool CComms::GetDefaultCommLink(CCommLink* link, bool* flowControl)
{
    if (link == nullptr)
        return false;
    // The name and type come from the current record; only the parameter fields are replaced by
    // the defaults.
    link->Copy(m_Link);
    m_DefaultParameters.ApplyTo(*link);
    if (flowControl != nullptr)
        *flowControl = m_bFlowControl;
    return true;
}

void CComms::AdoptLink(const CCommLink* link, const CCommLink& defaultLink, bool flowControl)
{
    m_nMode = MODE_PLAIN;
    m_Link.Copy(link != nullptr ? *link : defaultLink);
    m_bFlowControl = flowControl;
}

void CComms::ApplyParameters(const CCommLinkParameters* block, bool flowControl)
{
    (block != nullptr ? *block : m_DefaultParameters).ApplyTo(m_Link);
    m_bFlowControl = flowControl;
}

bool CComms::SuspendReceive()
{
    if (!HasReceiveThread())
        return false;
    // Suspensions nest: the loop parks before its next read while the count is above zero. The
    // thread holds the lock while it reads, so taking the lock here waits for any read in progress
    // to end.
    std::lock_guard lock(m_TransportLock);
    ++m_nSuspendCount;
    return true;
}

bool CComms::ResumeReceive()
{
    if (!HasReceiveThread())
        return false;
    int previous = 0;
    {
        std::lock_guard lock(m_TransportLock);
        previous = m_nSuspendCount;
        if (m_nSuspendCount > 0)
            --m_nSuspendCount;
    }
    m_SuspendCondition.notify_all();
    // True when no suspension is left after this call. After two SuspendReceive calls, the first
    // resume takes the count from 2 to 1 and returns false; the second takes it from 1 to 0 and
    // returns true. A call with nothing suspended also returns true.
    return previous <= 1 ? true : false;
}

bool CComms::SetPlainMode()
{
    // Fast-load mode is left only through SetFastLoadMode(false), so this switch and
    // SetChannelMode are refused inside it.
    if (m_nMode == MODE_FASTLOAD)
        return false;
    m_nMode = MODE_PLAIN;
    return true;
}

bool CComms::SetChannelMode()
{
    if (m_nMode == MODE_FASTLOAD)
        return false;
    m_nMode = MODE_CHANNELS;
    return true;
}

bool CComms::SetFastLoadMode(bool on, CController*)
{
    if (on) {
        // Turning fast load on twice is refused, and turning it off always goes to plain mode,
        // even when channel mode was in force before.
        if (m_nMode >= MODE_FASTLOAD)
            return false;
        m_nMode = MODE_FASTLOAD;
        return true;
    }
    if (m_nMode != MODE_FASTLOAD)
        return false;
    m_nMode = MODE_PLAIN;
    return true;
}

bool CComms::IsOpen()
{
    return m_bOpen;
}

std::string CComms::GetName()
{
    return m_Link.m_strName;
}

const CCommLink& CComms::GetLink()
{
    return m_Link;
}

bool CComms::GetCommLink(CCommLink* link, bool* flowControl)
{
    if (link == nullptr)
        return false;
    link->Copy(m_Link);
    if (flowControl != nullptr)
        *flowControl = m_bFlowControl;
    return true;
}

bool CComms::GetParameters(CCommLinkParameters* block, bool* flowControl)
{
    if (block == nullptr)
        return false;
    *block = CCommLinkParameters::Of(m_Link);
    if (flowControl != nullptr)
        *flowControl = m_bFlowControl;
    return true;
}

int CComms::GetLinkCode()
{
    return 4;
}

int CComms::Reserved1(int, int)
{
    return 0;
}

int CComms::Reserved2(int, int)
{
    return 0;
}

int CComms::Reserved3(int, int, int, int)
{
    return 0;
}

int CComms::Reserved4(int, int, int, int)
{
    return 0;
}

int CComms::DrainReceive(int sleepMs)
{
    char scratch[65];
    int total = 0;
    // The limit is checked only before each 65-byte read, so the total can pass DrainLimit by up
    // to 64 bytes.
    while (total < DrainLimit) {
        if (sleepMs > 0)
            SleepMs(sleepMs);
        PumpMessages();
        const int count = Read(scratch, static_cast<int>(sizeof scratch));
        if (count <= 0)
            break;
        total += count;
    }
    return total;
}

bool CComms::RestoreDefaultParameters()
{
    return false;
}

void CComms::BeginStream()
{
    ++m_nStreams;
}

void CComms::EndStream()
{
    // An EndStream without a matching BeginStream is ignored. Only the end of the outermost stream
    // clears the broken flag, so a nested stream that ends leaves the outer one refused.
    if (m_nStreams.load() > 0 && --m_nStreams == 0)
        m_bStreamBroken = false;
}

bool CComms::Send(int length, const char* data)
{
    if (InStream()) {
        if (m_bStreamBroken.load())
            return false;
        // This is checked before writing, so no byte of the stream goes out after the loss is
        // known.
        if (IsConnectionLost()) {
            m_bStreamBroken = true;
            return false;
        }
    }
    if (Write(length, data))
        return true;
    if (InStream())
        m_bStreamBroken = true;
    return false;
}

std::string LinkLostDetail(CComms& link)
{
    const std::string text = link.GetLink().Format();
    return (text.empty() ? link.GetName() : text) + ": link lost";
}

bool CComms::StartReceiveThread(CCommsReceiver* receiver, int chunkSize, int busySleepMs, int idleSleepMs)
{
    // Any earlier thread is stopped first, so a link never runs two loops. m_bRun is set before
    // the thread exists; otherwise the loop could test it while it is still false and end at once.
    StopReceiveThread();
    m_pReceiver = receiver;
    m_bRun = true;
    try {
        m_ReceiveThread = std::thread([=, this] { ReceiveLoop(chunkSize, busySleepMs, idleSleepMs); });
    } catch (const std::system_error&) {
        m_bRun = false;
        return false;
    }
    return true;
}

void CComms::StopReceiveThread()
{
    if (!m_ReceiveThread.joinable())
        return;
    {
        std::lock_guard lock(m_TransportLock);
        // The flag is cleared under the lock so that a thread checking its suspension predicate
        // cannot miss it between the test and the wait.
        m_bRun = false;
    }
    // Both wakings are needed: notify_all reaches a thread parked in its suspension, and the
    // descriptor reaches one polling in WaitForReceive.
    m_SuspendCondition.notify_all();
    WakeReceiveThread();
    m_ReceiveThread.join();
    std::lock_guard lock(m_TransportLock);
    // Leftover suspensions are dropped, so the next thread starts reading at once.
    m_nSuspendCount = 0;
}

void CComms::ReceiveLoop(int chunkSize, int busySleepMs, int idleSleepMs)
{
    std::vector<char> buffer(static_cast<size_t>(chunkSize));
    int seenMode = -1;
    int channel = 0;
    int escapeState = 0;
    while (m_bRun) {
        int mode = MODE_PLAIN;
        int count = 0;
        {
            std::unique_lock lock(m_TransportLock);
            m_SuspendCondition.wait(lock, [this] {
                // m_bParked is refreshed on each test, so IsReceiveParked reports true only while
                // the loop is blocked. A stop releases a suspended thread.
                m_bParked = m_nSuspendCount > 0 && m_bRun;
                return !m_bParked;
            });
            if (!m_bRun)
                break;
            // The bytes are taken in the mode in force when they were read: a mode switched while
            // the thread was suspended applies to everything that waited meanwhile.
            mode = m_nMode;
            count = Read(buffer.data(), chunkSize);
        }
        if (mode != seenMode) {
            seenMode = mode;
            // A mode switch restarts the channel: plain mode is channel 0. In other modes -99
            // matches no selector, since '/' to '9' give -1 to 9, so the first selector after a
            // switch always flushes and is taken. escapeState is kept.
            channel = mode == MODE_PLAIN ? 0 : -99;
        }
        if (count > 0 && m_pReceiver != nullptr) {
            if (mode == MODE_CHANNELS)
                ReceiveChannels(m_pReceiver, &channel, &escapeState, count, buffer.data());
            else
                m_pReceiver->Receive(count, buffer.data());
        }
        if (count > 0)
            SleepMs(busySleepMs);
        else if (m_bRun)
            WaitForReceive(idleSleepMs);
    }
}

void CComms::WaitForReceive(int idleSleepMs)
{
    SleepMs(idleSleepMs);
}

void CComms::WaitReadableOrWoken(int fd, int timeoutMs)
{
    // The wake descriptor is always entry 0. With fd below 0, only it is polled. poll ignores a
    // negative descriptor, so without an eventfd only the link and the capped timeout end the
    // wait.
    pollfd waits[2] = {{m_WakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int count = fd >= 0 ? 2 : 1;
    if (m_WakeFd < 0)
        timeoutMs = std::min(timeoutMs, WaitWithoutWakeMs);
    if (::poll(waits, static_cast<nfds_t>(count), timeoutMs) > 0 && (waits[0].revents & POLLIN) != 0) {
        std::uint64_t wakes = 0;
        // Reading resets the eventfd counter, so several wakes sent meanwhile end only this one
        // wait.
        [[maybe_unused]] const ssize_t taken = ::read(m_WakeFd, &wakes, sizeof wakes);
    }
}

void CComms::WakeReceiveThread()
{
    if (m_WakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_WakeFd, &one, sizeof one);
}

void ReceiveChannels(CCommsReceiver* receiver, int* channel, int* escapeState, int length, const char* bytes)
{
    if (receiver == nullptr || channel == nullptr || escapeState == nullptr || bytes == nullptr || length <= 0)
        return;
    // A carried-over ESC can make the output one byte longer than the input.
    std::string out;
    out.reserve(static_cast<size_t>(length) + 1);
    auto flush = [&] {
        if (!out.empty())
            receiver->Receive(static_cast<int>(out.size()), out.data());
        out.clear();
    };
    // Example with channel 0, escapeState 0 and input 'a', ESC, '3', 'b': "a" is handed on when
    // '3' selects channel 3, then "b" is handed on at the end. A chunk ending in ESC leaves
    // escapeState 1, and its next byte is decoded in the following call.
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (*escapeState == 0) {
            if (c == ESC)
                *escapeState = 1;
            else
                out += c;
            continue;
        }
        *escapeState = 0;
        // '/' selects channel -1. Selecting the current channel again neither flushes nor ends its
        // run.
        if (c >= '/' && c <= '9') {
            const int selected = c - '0';
            if (selected != *channel) {
                flush();
                *channel = selected;
            }
        } else if (c == 1) {
            out += XON;
        } else if (c == 2) {
            out += XOFF;
        } else if (c == ESC) {
            out += ESC;
        } else {
            out += ESC;
            out += c;
        }
    }
    flush();
}
