#pragma once
// The link to a controller on USB, through the maker's device driver. The device is looked for
// lazily (names 000 to 999, the first that opens), so the link opens with no controller attached
// and finds one when it is plugged in.

#include "loader/CComms.h"

class CUsbComms : public CComms {
public:
    static constexpr unsigned long ControlEnable = 0x220014;
    static constexpr unsigned long ControlReset = 0x22001C;
    static constexpr int MaxRead = 64;

    CUsbComms();
    ~CUsbComms() override;

    bool Open(CCommsReceiver* receiver) override;
    bool SetCommLink(const CCommLink* link) override;
    bool SetParameters(const CCommLinkParameters* block, bool flowControl) override;
    bool Close() override;
    bool IsConnected() override;
    bool Write(int length, const char* data) override;
    int Read(char* buffer, int size) override;

    // The link used without a record: "USB", device 0.
    static CCommLink DefaultLink();

private:
    // Under the transport lock.
    bool OpenDevice();
    void CloseDevice();

    int m_Device = -1;
};
