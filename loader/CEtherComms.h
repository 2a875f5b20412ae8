#pragma once
// The link to a controller on the network: one TCP connection to its command port.

#include "loader/CComms.h"

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <string>

class CEtherComms : public CComms {
public:
    // Resolves a dotted IPv4 address or a host name to its first IPv4 address. Tests replace it
    // so that no lookup ever leaves the machine.
    using TResolver = std::function<bool(const std::string& host, in_addr& address)>;
    static void SetResolver(TResolver resolver); // empty restores the system resolver

    static constexpr int ConnectTimeoutMs = 5000;

    CEtherComms();
    ~CEtherComms() override;

    bool Open(CCommsReceiver* receiver) override;
    bool SetCommLink(const CCommLink* link) override;
    bool SetParameters(const CCommLinkParameters* block, bool flowControl) override;
    bool Close() override;
    bool IsConnected() override;
    bool Write(int length, const char* data) override;
    int Read(char* buffer, int size) override;
    int GetLinkCode() override;

    // The link used without a record: "ENet0", the controller's address, port 23.
    static CCommLink DefaultLink();

private:
    bool Connect();
    void CloseSocket();

    std::atomic<int> m_Socket{-1};
};
