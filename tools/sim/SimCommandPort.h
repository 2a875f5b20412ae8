#pragma once
// The controller's command port: line commands answered after the prompt ">>". Each command
// line is echoed, then CR LF, the answer lines, and the prompt again; the protocol itself, with
// its channel mode, is TSimCommandEngine's.

#include "tools/sim/SimCommandEngine.h"
#include "tools/sim/SimHost.h"
#include "tools/sim/SimSocket.h"

#include <atomic>
#include <string>

class TSimCommandPort {
public:
    explicit TSimCommandPort(ISimHost& host);
    ~TSimCommandPort();

    bool Start(const std::string& address, int port, std::string& error);
    int Port() const { return listener_.Port(); }
    void DropConnections() { listener_.DropConnections(); }
    void Stop() { listener_.Stop(); }

    // The answer to one command line (without echo and prompt); lines separated by CR LF.
    std::string Answer(const std::string& line);

    // What outlives a connection: lock, selection, fault switches and the input log.
    TSimCommandState& State() { return state_; }
    // Closes each connection after it has received this many more bytes (0: never).
    void SetDropAfterBytes(size_t bytes) { dropAfter_ = bytes; }

private:
    void Serve(TSimConnection& connection);

    ISimHost& host_;
    TSimCommandState state_;
    std::atomic<size_t> dropAfter_{0};
    TSimListener listener_;
};
