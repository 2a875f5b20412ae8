#pragma once
// Where the controller is reached. The controller has one fixed address; the ports of its two
// services are fixed too. For development and tests one endpoint setting moves them: port 23
// needs privileges on Linux, and parallel tests each need their own ports. Everything stays on
// the loopback network.

#include <string>
#include <string_view>

inline constexpr const char* ControllerAddress = "127.0.50.20";
inline constexpr const char* ControllerSubnetPrefix = "127.0.50.";
inline constexpr const char* ControllerSubnetMask = "255.255.255.0";
inline constexpr int ControllerPcControlPort = 3240;
inline constexpr int ControllerCommandPort = 23;

// The environment variable holding "ADDRESS[,pc=PORT][,cmd=PORT]".
inline constexpr const char* ControllerEndpointVariable = "QUENDAL_CONTROLLER";

struct TControllerEndpoint {
    std::string Address = ControllerAddress;
    int PcPort = ControllerPcControlPort;
    int CmdPort = ControllerCommandPort;
};

// True for a dotted IPv4 address inside 127.0.0.0/8.
bool IsLoopbackAddress(std::string_view address);

struct sockaddr_in;
// The socket address of `address` and `port`; any address outside the loopback network is refused
// with a reason in `error`, before a socket is opened.
bool LoopbackSocketAddress(const std::string& address, int port, sockaddr_in& socketAddress, std::string& error);

// Reads "ADDRESS[,pc=PORT][,cmd=PORT]"; missing ports keep their defaults. A non-loopback address,
// a bad port or an unknown key fails with a reason in `error`.
bool ParseControllerEndpoint(std::string_view text, TControllerEndpoint& endpoint, std::string& error);

// The endpoint in force: the one set by SetControllerEndpoint, else the environment variable when
// it parses, else the defaults.
TControllerEndpoint ControllerEndpoint();
void SetControllerEndpoint(const TControllerEndpoint& endpoint);
void ClearControllerEndpoint();

// The port actually used for one of the controller's well-known ports (3240 or 23); any other
// port passes unchanged.
int MapControllerPort(int port);

// The address actually connected for a host address: the controller's own address follows the
// endpoint setting, any other address passes unchanged.
std::string ResolveControllerAddress(const std::string& host);
