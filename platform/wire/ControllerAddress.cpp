#include "platform/wire/ControllerAddress.h"

#include "platform/wire/NumText.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <mutex>
#include <optional>

namespace {

// Guards endpointOverride only; the environment is read outside the lock.
std::mutex endpointMutex;
std::optional<TControllerEndpoint> endpointOverride;

// Accepts 1 to 65535 only; on failure port is left as it was and the caller fails the parse.
bool ReadPort(std::string_view text, int& port) {
    int value = 0;
    if (!TryTextToInt(text, value) || value < 1 || value > 65535) return false;
    port = value;
    return true;
}

} // namespace

bool IsLoopbackAddress(std::string_view address) {
    int parts[4] = {};
    int count = 0;
    while (count < 4) {
        auto dot = address.find('.');
        std::string_view part = address.substr(0, dot);
        // No leading zero: "010" is octal 8 to some parsers, and the socket address refuses it.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        if (!TryTextToInt(part, parts[count]) || parts[count] > 255) return false;
        ++count;
        // Only the last part reaches npos, and the first part alone decides loopback.
        if (dot == std::string_view::npos) return count == 4 && parts[0] == 127;
        address.remove_prefix(dot + 1);
    }
    return false;
}

bool LoopbackSocketAddress(const std::string& address, int port, sockaddr_in& socketAddress, std::string& error) {
    // Cleared first, so unused fields are zero even when the address is refused.
    socketAddress = {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton runs only after the loopback test has passed, and the same bad text is refused
    // either way.
    if (!IsLoopbackAddress(address) || inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
        error = "refused: not a loopback address: " + address;
        return false;
    }
    return true;
}

// Fills a local copy and writes endpoint only on success, so a failed parse leaves the caller's
// value untouched.
bool ParseControllerEndpoint(std::string_view text, TControllerEndpoint& endpoint, std::string& error) {
    TControllerEndpoint result;
    auto comma = text.find(',');
    std::string_view address = text.substr(0, comma);
    while (!address.empty() && address.back() == ' ') address.remove_suffix(1);
    while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
    if (!IsLoopbackAddress(address)) {
        error = "not a loopback address: \"" + std::string(address) + "\"";
        return false;
    }
    result.Address = std::string(address);
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        auto eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        // An item without '=' gets an empty value, which ReadPort refuses.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        int* port = key == "pc" ? &result.PcPort : key == "cmd" ? &result.CmdPort : nullptr;
        if (!port) {
            error = "unknown setting: \"" + std::string(item) + "\"";
            return false;
        }
        if (!ReadPort(value, *port)) {
            error = "bad port: \"" + std::string(item) + "\"";
            return false;
        }
    }
    endpoint = result;
    return true;
}

// The lock is released before getenv and parsing, so only the override read is serialised.
TControllerEndpoint ControllerEndpoint() {
    {
        std::lock_guard lock(endpointMutex);
        if (endpointOverride) return *endpointOverride;
    }
    TControllerEndpoint endpoint;
    if (const char* text = std::getenv(ControllerEndpointVariable); text && *text) {
        std::string error;
        TControllerEndpoint parsed;
        // A variable that fails to parse is ignored and the defaults stay; its error text is
        // dropped.
        if (ParseControllerEndpoint(text, parsed, error)) endpoint = parsed;
    }
    return endpoint;
}

void SetControllerEndpoint(const TControllerEndpoint& endpoint) {
    std::lock_guard lock(endpointMutex);
    endpointOverride = endpoint;
}

void ClearControllerEndpoint() {
    std::lock_guard lock(endpointMutex);
    endpointOverride.reset();
}

// Reads the endpoint afresh on each call; only the two well-known port numbers are remapped.
int MapControllerPort(int port) {
    if (port == ControllerPcControlPort) return ControllerEndpoint().PcPort;
    if (port == ControllerCommandPort) return ControllerEndpoint().CmdPort;
    return port;
}

std::string ResolveControllerAddress(const std::string& host) {
    return host == ControllerAddress ? ControllerEndpoint().Address : host;
}
