/*
 * Talks to a controller card on the PCI bus. Unlike the USB link, the device is opened inside
 * Open, from the card number in m_Link. The handle is published under the transport lock, which
 * Open waits for up to 10 seconds, and only then does the receive thread start. Any failure on
 * that path closes the handle again. Close stops the thread, closes the device under the lock and
 * returns the mode to MODE_PLAIN.
 */
#include "loader/CVornPCIComms.h"

#include "loader/CommsDevice.h"
#include "loader/CommsDevice.h"
#include "loader/Utilities.h"

#include <chrono>

CCommLink CVornPCIComms::DefaultLink()
{
    CCommLink link;
    link.m_strName = "PCI0";
    link.m_Type = LINK_PCI;
    link.m_nPciCard = 0;
    return link;
}

CVornPCIComms::CVornPCIComms(const CCommLink* link)
{
    // Set before SetCommLink, whose AdoptLink call is given the same default link.
    m_DefaultParameters = CCommLinkParameters::Of(DefaultLink());
    SetCommLink(link);
}

CVornPCIComms::~CVornPCIComms()
{
    if (m_bOpen)
        Close();
}

bool CVornPCIComms::SetCommLink(const CCommLink* link)
{
    // A link with a running receive side is closed first, so an open device never belongs to a
    // replaced record.
    if (ReceiveRunFlag())
        Close();
    AdoptLink(link, DefaultLink(), true);
    return true;
}

bool CVornPCIComms::SetParameters(const CCommLinkParameters* block, bool flowControl)
{
    ApplyParameters(block, flowControl);
    return true;
}

bool CVornPCIComms::RestoreDefaultParameters()
{
    // A null block with flow control on.
    ApplyParameters(nullptr, true);
    return true;
}

bool CVornPCIComms::Open(CCommsReceiver* receiver)
{
    if (m_bOpen)
        Close();
    const int device = DeviceDriver().Open(PciDevicePath(m_Link.m_nPciCard));
    if (device < 0)
        return false;
    std::unique_lock lock(m_TransportLock, std::defer_lock);
    // If the lock is not won within 10 s, m_bOpen stays false and the handle is released below.
    if (LockWithin(lock, std::chrono::milliseconds(10000))) {
        m_Device = device;
        if (StartReceiveThread(receiver, 1024, 1, 1))
            m_bOpen = true;
    }
    // Covers both a lock timeout and a receive thread that did not start.
    if (!m_bOpen) {
        m_Device = -1;
        DeviceDriver().Close(device);
    }
    return m_bOpen;
}

bool CVornPCIComms::Close()
{
    if (!m_bOpen)
        return true;
    StopReceiveThread();
    SleepMs(100);
    {
        std::lock_guard lock(m_TransportLock);
        if (m_Device >= 0)
            DeviceDriver().Close(m_Device);
        m_Device = -1;
    }
    m_bOpen = false;
    m_nMode = MODE_PLAIN;
    return true;
}

bool CVornPCIComms::IsConnected()
{
    return m_bOpen;
}

int CVornPCIComms::Read(char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    std::lock_guard lock(m_TransportLock);
    if (!m_bOpen || m_Device < 0)
        return 0;
    const int count = DeviceDriver().Read(m_Device, buffer, size);
    // Driver errors read as 0 here; unlike the USB link, the device stays open.
    return count > 0 ? count : 0;
}

bool CVornPCIComms::Write(int length, const char* data)
{
    if (!m_bOpen || data == nullptr)
        return false;
    // Takes no lock; a short write counts as a failure.
    return DeviceDriver().Write(m_Device, data, length) == length;
}

int CVornPCIComms::GetLinkCode()
{
    return 16;
}
