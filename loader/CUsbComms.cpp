/*
 * Finds and drives a controller on USB. Open only starts the receive thread; the device itself is
 * searched for on the first Read or Write, under the transport lock, by trying device indexes in
 * order and keeping the first that opens, which is then sent an enable and a reset control. A read
 * or write error closes the handle, so the next call searches again and a controller unplugged and
 * plugged back in is picked up. Close stops the receive thread before releasing the device under
 * the same lock.
 */
#include "loader/CUsbComms.h"

#include "loader/CommsDevice.h"
#include "loader/CommsDevice.h"
#include "loader/Utilities.h"

#include <algorithm>
#include <cstdint>

namespace {
// The count of indexes tried: UsbDevicePath pads the index to three digits, so the search covers
// 000 to 999.
constexpr int DeviceNames = 1000;
// Paid only by the Write that found the device, not by later writes.
constexpr int FirstWriteDelayMs = 500;
} // namespace

CCommLink CUsbComms::DefaultLink()
{
    CCommLink link;
    link.m_strName = "USB";
    link.m_Type = LINK_USB;
    link.m_nUsbDevice = 0;
    return link;
}

CUsbComms::CUsbComms()
{
    m_DefaultParameters = CCommLinkParameters::Of(DefaultLink());
    m_Link.m_strName = "USB";
}

CUsbComms::~CUsbComms()
{
    Close();
}

bool CUsbComms::SetCommLink(const CCommLink* link)
{
    AdoptLink(link, DefaultLink(), true);
    return true;
}

bool CUsbComms::SetParameters(const CCommLinkParameters* block, bool flowControl)
{
    m_Link.m_strName = "USB";
    m_Link.m_Type = LINK_USB;
    // With no block the caller's flowControl is ignored and true is passed.
    ApplyParameters(block, block != nullptr ? flowControl : true);
    return true;
}

bool CUsbComms::OpenDevice()
{
    IDeviceDriver& driver = DeviceDriver();
    // If indexes 0 and 1 do not open and 2 does, device 2 is kept and the search stops there.
    for (int index = 0; index < DeviceNames; ++index) {
        const int device = driver.Open(UsbDevicePath(index));
        if (device < 0)
            continue;
        const std::uint32_t enable = 1;
        // The enable word goes as a 4-byte input; neither control's result is checked.
        driver.Control(device, ControlEnable, &enable, sizeof enable);
        driver.Control(device, ControlReset, nullptr, 0);
        m_Device = device;
        return true;
    }
    return false;
}

void CUsbComms::CloseDevice()
{
    if (m_Device >= 0)
        DeviceDriver().Close(m_Device);
    m_Device = -1;
}

bool CUsbComms::Open(CCommsReceiver* receiver)
{
    if (m_bOpen)
        Close();
    // Success needs only the receive thread, so the link opens with no controller attached.
    if (!StartReceiveThread(receiver, MaxRead, 0, 10))
        return false;
    m_bOpen = true;
    return true;
}

bool CUsbComms::Close()
{
    if (!m_bOpen)
        return true;
    // Cleared before anything else, so a Read or Write that takes the lock from here on returns
    // without touching the device.
    m_bOpen = false;
    if (HasReceiveThread()) {
        StopReceiveThread();
        SleepMs(100);
    }
    // Taken so that the handle is not closed in the middle of a Read or Write.
    std::lock_guard lock(m_TransportLock);
    CloseDevice();
    return true;
}

bool CUsbComms::IsConnected()
{
    return m_bOpen;
}

int CUsbComms::Read(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    std::lock_guard lock(m_TransportLock);
    if (!m_bOpen)
        return 0;
    if (m_Device < 0 && !OpenDevice())
        return 0;
    // Reads are capped at MaxRead: a 200-byte buffer still gets at most 64 bytes per call.
    const int count = DeviceDriver().Read(m_Device, buffer, std::min(size, MaxRead));
    if (count < 0) {
        CloseDevice(); // the device is gone; the next use looks for it again
        return 0;
    }
    return count;
}

bool CUsbComms::Write(int length, const char* data)
{
    if (!m_bOpen || data == nullptr)
        return false;
    std::lock_guard lock(m_TransportLock);
    if (m_Device < 0) {
        if (!OpenDevice())
            return false;
        SleepMs(FirstWriteDelayMs); // a device just found needs time before it takes commands
    }
    // A short write loses command bytes, so it counts as a failure like a failed one.
    const int written = DeviceDriver().Write(m_Device, data, length);
    if (written < 0) {
        CloseDevice();
        return false;
    }
    // A short write keeps the device open but returns false, even though part of the data went
    // out.
    return written == length;
}
