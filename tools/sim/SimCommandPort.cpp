#include "tools/sim/SimCommandPort.h"

namespace {

constexpr const char* Prompt = ">>";
constexpr const char* LineEnd = "\r\n";

} // namespace

TSimCommandPort::TSimCommandPort(ISimHost& host) : host_(host) {}

TSimCommandPort::~TSimCommandPort() { Stop(); }

bool TSimCommandPort::Start(const std::string& address, int port, std::string& error) {
    return listener_.Start(address, port, [this](TSimConnection& connection) { Serve(connection); }, error);
}

std::string TSimCommandPort::Answer(const std::string& /*line*/) { return {}; }

void TSimCommandPort::Serve(TSimConnection& connection) {
    if (!connection.Write(Prompt)) return;
    std::string received, line;
    while (connection.ReadSome(received)) {
        for (char c : received) {
            if (c != '\r' && c != '\n') {
                line += c;
                continue;
            }
            // A CR LF pair ends one line, not two.
            if (c == '\n' && line.empty()) continue;
            host_.LogRequest("CMD", connection.Id(), line);
            std::string answer = Answer(line);
            std::string reply = line + LineEnd;
            if (!answer.empty()) reply += answer + LineEnd;
            reply += Prompt;
            if (!connection.Write(reply)) return;
            line.clear();
        }
    }
}
