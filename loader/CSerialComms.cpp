/*
 * Connects to a controller over a serial port. Open configures the port under a recursive timed
 * lock and starts a pump thread, then the base class's receive thread. Each pass of the pump moves
 * port bytes into the receive ring and drains the transmit ring to the port. Read takes bytes from
 * the receive ring; Write sends straight to the port. Close stops the pump, then the receive
 * thread, and only then closes the port. SetFastLoadMode saves the current frame and flow control,
 * switches frames, and restores them afterwards.
 */
#include "loader/CSerialComms.h"

#include "loader/CController.h"
#include "loader/CRuntime.h"
#include "loader/CSerialException.h"
#include "loader/CommsDevice.h"
#include "loader/Utilities.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr auto PortLockWait = std::chrono::milliseconds(500);
constexpr int PumpChunk = 2048;
constexpr int PurgeAll = 15;
constexpr unsigned EventRxChar = 1;

using TPortLock = std::unique_lock<std::recursive_timed_mutex>;

// Waits at most 500 ms and may return an unowned lock. Callers test it with if (!lock) before
// touching the port.
TPortLock LockPort(std::recursive_timed_mutex& mutex)
{
    TPortLock lock(mutex, std::defer_lock);
    (void)LockWithin(lock, PortLockWait);
    return lock;
}

// Fills only the serial fields of a zero-initialised parameter block.
CCommLinkParameters SerialBlock(unsigned baud, int dataBits, int parity, int stopBits)
{
    CCommLinkParameters block{};
    block.m_Serial.m_dwBaudRate = baud;
    block.m_Serial.m_nDataBits = static_cast<std::uint8_t>(dataBits);
    block.m_Serial.m_nParity = parity;
    block.m_Serial.m_nStopBits = stopBits;
    return block;
}

// The high preset is 38400 baud, 8 data bits, even parity, one stop bit.
bool IsHighPreset(const CCommLinkParameters& block)
{
    return block.m_Serial.m_dwBaudRate == 38400 && block.m_Serial.m_nDataBits == 8 && block.m_Serial.m_nParity == CSerialPort::EvenParity &&
           block.m_Serial.m_nStopBits == CSerialPort::OneStopBit;
}

} // namespace

CCommLink CSerialComms::DefaultLink()
{
    CCommLink link;
    link.m_strName = "COM1";
    link.m_Type = LINK_SERIAL;
    SerialBlock(9600, 7, CSerialPort::EvenParity, CSerialPort::TwoStopBits).ApplyTo(link);
    link.m_Serial.m_strPort = "COM1";
    return link;
}

CSerialComms::CSerialComms(const CCommLink* link)
{
    // Two frames are fixed here: the default is 9600 7E2, and fast load is 9600 8N2 used without
    // the high preset.
    m_DefaultParameters = CCommLinkParameters::Of(DefaultLink());
    m_FastLoadParameters = SerialBlock(9600, 8, CSerialPort::NoParity, CSerialPort::TwoStopBits);
    SetCommLink(link);
}

CSerialComms::~CSerialComms()
{
    Close();
}

bool CSerialComms::SetCommLink(const CCommLink* link)
{
    // A link is never swapped under a running receive thread; the open port is closed first.
    if (ReceiveRunFlag())
        Close();
    AdoptLink(link, DefaultLink(), true);
    return true;
}

bool CSerialComms::SetParameters(const CCommLinkParameters* block, bool flowControl)
{
    ApplyParameters(block, flowControl);
    return ApplySettings();
}

bool CSerialComms::RestoreDefaultParameters()
{
    ApplyParameters(nullptr, true);
    return ApplySettings();
}

// "COM12" gives 12. A name shorter than four characters, a non-digit after "COM", or a number
// above 253 gives -1. "COM0" gives 0, which CSerialPort::Open turns away with ENODEV.
int CSerialComms::GetPortNumber() const
{
    const std::string& name = m_Link.m_Serial.m_strPort;
    if (name.size() < 4 || !crt::StartsWithNoCase(name, "COM"))
        return -1;
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!crt::IsDigit(name[i]))
            return -1;
        number = number * 10 + (name[i] - '0');
        if (number > 253)
            return -1;
    }
    return number;
}

// Checks the whole parameter set before touching the port. Only the seven listed rates, 7 or 8
// data bits, stop-bit codes 0 to 2 and parity codes 0 to 4 pass. The current termios is read first
// so that ComposeState edits the port's existing state.
bool CSerialComms::ApplySettings()
{
    TPortLock lock = LockPort(m_PortLock);
    if (!lock)
        return false;
    const CCommLinkParameters block = CCommLinkParameters::Of(m_Link);
    try {
        termios state{};
        m_Port.GetState(state);
        static constexpr unsigned Rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 115200};
        const bool rateOk = std::find(std::begin(Rates), std::end(Rates), block.m_Serial.m_dwBaudRate) != std::end(Rates);
        if (!rateOk || (block.m_Serial.m_nDataBits != 7 && block.m_Serial.m_nDataBits != 8) || block.m_Serial.m_nStopBits < 0 ||
            block.m_Serial.m_nStopBits > 2 || block.m_Serial.m_nParity < 0 || block.m_Serial.m_nParity > 4)
            return false;
        if (!CSerialPort::ComposeState(state, block.m_Serial.m_dwBaudRate, block.m_Serial.m_nParity, block.m_Serial.m_nDataBits,
                                       block.m_Serial.m_nStopBits, m_bFlowControl))
            return false;
        m_Port.SetState(state);
        return true;
    } catch (const CSerialException&) {
        return false;
    }
}

bool CSerialComms::Open(CCommsReceiver* receiver)
{
    // Reopening restarts from scratch: the old threads are stopped and the port is closed.
    if (m_bOpen)
        Close();
    TPortLock lock = LockPort(m_PortLock);
    if (!lock)
        return false;
    const CCommLinkParameters block = CCommLinkParameters::Of(m_Link);
    try {
        m_Port.Open(GetPortNumber(), block.m_Serial.m_dwBaudRate, block.m_Serial.m_nParity, block.m_Serial.m_nDataBits,
                    block.m_Serial.m_nStopBits, m_bFlowControl ? CSerialPort::XonXoffFlowControl : CSerialPort::NoFlowControl,
                    false);
        m_Port.SetMask(EventRxChar);
        m_Port.Setup(4096, 4096);
        m_Port.Purge(PurgeAll);
        m_Port.SetTimeouts(10, 1000);
        // ApplySettings locks m_PortLock again on this thread, which works only because the mutex
        // is recursive.
        if (!ApplySettings()) {
            m_Port.SetMask(0);
            m_Port.Purge(PurgeAll);
            lock.unlock();
            m_Port.Close();
            return false;
        }
    } catch (const CSerialException&) {
        // The failure may have come from m_Port.Close after the unlock above, so the lock is taken
        // again before the port is checked and closed.
        if (!lock)
            lock = LockPort(m_PortLock);
        try {
            if (m_Port.IsOpen())
                m_Port.Close();
        } catch (const CSerialException&) {
        }
        return false;
    }
    // The rings are emptied before the pump starts, so no bytes from an earlier session are
    // delivered.
    m_ReceiveRing.Clear();
    m_TransmitRing.Clear();
    m_pReceiver = receiver;
    m_bPumpRun = true;
    m_PumpThread = std::thread([this] { PumpLoop(); });
    StartReceiveThread(receiver, 1024, 1, 1);
    lock.unlock();
    m_bOpen = true;
    return true;
}

void CSerialComms::StopPump()
{
    m_bPumpRun = false;
    if (m_PumpThread.joinable())
        m_PumpThread.join();
}

bool CSerialComms::Close()
{
    if (!m_bOpen)
        return true;
    // The pump is stopped before the port closes so that no pass is still reading or writing the
    // port as it is closed.
    StopPump();
    StopReceiveThread();
    SleepMs(100);
    {
        TPortLock lock = LockPort(m_PortLock);
        try {
            if (m_Port.IsOpen()) {
                m_Port.SetMask(0);
                m_Port.Purge(PurgeAll);
                m_Port.Close();
            }
        } catch (const CSerialException&) {
        }
    }
    m_bOpen = false;
    // Leaving the link also drops fast-load mode, so the next Open starts in plain mode.
    m_nMode = MODE_PLAIN;
    return true;
}

bool CSerialComms::IsConnected()
{
    return m_bOpen;
}

void CSerialComms::PumpLoop()
{
    char buffer[PumpChunk];
    // Each pass sleeps 1 ms and takes the lock separately for each direction, so a Write or
    // ApplySettings can get in between.
    while (m_bPumpRun) {
        SleepMs(1);
        try {
            // Never reads more than the receive ring can hold, so incoming bytes stay in the port
            // until there is room.
            const int space = std::min(m_ReceiveRing.GetFree(), PumpChunk);
            if (space > 0) {
                TPortLock lock = LockPort(m_PortLock);
                if (lock && m_Port.IsOpen()) {
                    const int count = m_Port.Read(buffer, space);
                    if (count > 0)
                        m_ReceiveRing.PutData(buffer, count);
                }
            }
            const int pending = std::min(m_TransmitRing.GetCount(), PumpChunk);
            if (pending > 0) {
                TPortLock lock = LockPort(m_PortLock);
                if (lock && m_Port.IsOpen()) {
                    const int count = m_TransmitRing.Get(buffer, pending);
                    m_Port.Write(buffer, count);
                }
            }
        } catch (const CSerialException&) {
            // A port that failed (a vanished device) is retried on the next pass.
        }
    }
}

int CSerialComms::Read(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    std::lock_guard lock(m_TransportLock);
    return m_ReceiveRing.Get(buffer, size);
}

// True only when the port accepts all length bytes. A lock not obtained within 500 ms, a null
// buffer or a short write sleeps 10 ms and returns false.
bool CSerialComms::Write(int length, const char* data)
{
    if (!m_bOpen)
        return false;
    TPortLock lock = LockPort(m_PortLock);
    try {
        if (lock && data != nullptr && m_Port.Write(data, length) == length)
            return true;
    } catch (const CSerialException&) {
        return false;
    }
    SleepMs(10);
    return false;
}

bool CSerialComms::SetFastLoadMode(bool on, CController* controller)
{
    if (on) {
        // A negative mode refuses fast load; asking again while already in fast load succeeds
        // without changing anything.
        if (m_nMode < 0)
            return false;
        if (m_nMode == MODE_FASTLOAD)
            return true;
        // The current frame is kept only when the link is at the high preset and the controller
        // reports command 26 available. Otherwise the port switches to 9600 8N2. In either case
        // flow control is turned off.
        const bool capable =
            IsHighPreset(CCommLinkParameters::Of(m_Link)) && controller != nullptr && controller->IsCommandAvailable(26);
        m_SavedParameters = CCommLinkParameters::Of(m_Link);
        m_bSavedFlowControl = m_bFlowControl;
        CCommLinkParameters block = capable ? CCommLinkParameters::Of(m_Link) : m_FastLoadParameters;
        block.m_Serial.m_strPort = m_Link.m_Serial.m_strPort; // same port, other frame
        SetParameters(&block, false);
        m_nMode = MODE_FASTLOAD;
        return true;
    }
    if (m_nMode != MODE_FASTLOAD)
        return false;
    // Restores the frame and flow-control setting saved when fast load was entered. Turning fast
    // load off from any other mode returns false.
    const CCommLinkParameters saved = m_SavedParameters;
    SetParameters(&saved, m_bSavedFlowControl);
    m_nMode = MODE_PLAIN;
    return true;
}
