#pragma once
// The controller's command port: line commands answered after the prompt ">>". Each command
// line is echoed, then CR LF, the answer lines, and the prompt again.

#include "tools/sim/SimHost.h"
#include "tools/sim/SimSocket.h"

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

private:
    void Serve(TSimConnection& connection);

    ISimHost& host_;
    TSimListener listener_;
};
