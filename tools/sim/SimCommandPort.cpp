/*
 * Runs the command port over TCP. The listener hands each accepted connection to Serve, which
 * sends the prompt and then feeds every chunk it reads to that connection's own TSimCommandEngine,
 * writing back whatever the engine answers. Every connection and Answer share state_, so the lock,
 * selection, fault switches and input log outlive any single connection.
 */
#include "tools/sim/SimCommandPort.h"

namespace {

constexpr const char* Prompt = ">>";

} // namespace

TSimCommandPort::TSimCommandPort(ISimHost& host) : host_(host) {}

TSimCommandPort::~TSimCommandPort() { Stop(); }

bool TSimCommandPort::Start(const std::string& address, int port, std::string& error) {
    return listener_.Start(address, port, [this](TSimConnection& connection) { Serve(connection); }, error);
}

std::string TSimCommandPort::Answer(const std::string& line) {
    // Uses connection id 0 and the port's shared state, so a lock or selection made through this
    // call is seen by the TCP connections too.
    TSimCommandEngine engine(host_, state_, 0);
    return engine.Answer(line);
}

void TSimCommandPort::Serve(TSimConnection& connection) {
    if (!connection.Write(Prompt)) return;
    TSimCommandEngine engine(host_, state_, connection.Id());
    std::string received;
    size_t total = 0;
    while (connection.ReadSome(received)) {
        total += received.size();
        const std::string out = engine.Feed(received);
        received.clear();
        if (engine.Dropped()) {
            connection.Shutdown();
            return;
        }
        // total counts bytes since this connection opened. With dropAfter_ at 100, the connection
        // closes once its reads reach 100 bytes, and the answer to that last chunk is not written.
        const size_t dropAfter = dropAfter_;
        if (dropAfter > 0 && total >= dropAfter) {
            connection.Shutdown();
            return;
        }
        if (!out.empty() && !connection.Write(out)) return;
    }
}
