#pragma once
// The link to a controller on the network: one TCP connection to its command port.
//
// States of the connection while the link is open: connected -> lost (a read finds it closed, or a
// write cannot get its bytes out) -> connected again (Reconnect, made by a write). Outside a stream
// a failed write reconnects at once and a write on a lost connection reconnects first; inside a
// stream (CComms::BeginStream) a failed write only closes the connection.
// Invariants:
//  1. Inside a stream no connection is ever opened: what follows a lost connection is refused.
//  2. The receive thread never reads a descriptor that was closed: it reads under the transport
//     lock, and a reconnect stops it first.
//  3. Between reads the receive thread sleeps in poll on the socket and the wake-up event, not in a
//     timed loop: closing the socket wakes it, and a connection known lost is not waited on.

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
    // The longest the receive thread waits on an idle link before it looks again; bytes, a closed
    // socket and a stop end the wait at once.
    static constexpr int IdleWaitMs = 1000;

    CEtherComms();
    ~CEtherComms() override;

    bool Open(CCommsReceiver* receiver) override;
    bool SetCommLink(const CCommLink* link) override;
    bool SetParameters(const CCommLinkParameters* block, bool flowControl) override;
    bool Close() override;
    bool IsConnected() override;
    bool Write(int length, const char* data) override;
    // A connection the controller closed reads as -1 and counts as lost.
    int Read(char* buffer, int size) override;
    int GetLinkCode() override;
    bool IsConnectionLost() override;

protected:
    void WaitForReceive(int idleSleepMs) override;

    // The link used without a record: "ENet0", the controller's address, port 23.
    static CCommLink DefaultLink();

private:
    bool Connect();
    bool Reconnect();
    void CloseSocket();

    std::atomic<int> m_Socket{-1};
    // The connection ended; a write outside a stream replaces it.
    std::atomic<bool> m_bLost{false};
};
