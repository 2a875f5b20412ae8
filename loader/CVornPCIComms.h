#pragma once
// The link to a controller card on the PCI bus, through the maker's device driver.

#include "loader/CComms.h"

#include <mutex>

class CVornPCIComms : public CComms {
public:
    explicit CVornPCIComms(const CCommLink* link = nullptr);
    ~CVornPCIComms() override;

    bool Open(CCommsReceiver* receiver) override;
    bool SetCommLink(const CCommLink* link) override;
    bool SetParameters(const CCommLinkParameters* block, bool flowControl) override;
    bool Close() override;
    bool IsConnected() override;
    bool Write(int length, const char* data) override;
    int Read(char* buffer, int size) override;
    int GetLinkCode() override;
    bool RestoreDefaultParameters() override;

    // The link used without a record: "PCI0", card 0.
    static CCommLink DefaultLink();

private:
    int m_Device = -1;
};
