#pragma once
// Simulated console network tools: one program installed as "ipconfig", "netsh" and "ping" (the
// name it is started by picks the role) that answers as the Windows tools do, with CR LF line
// ends, from a network state file instead of this machine's adapters. Nothing here changes the
// machine's network: netsh changes only the state file, and ping answers for a loopback address
// only, through one TCP connect to the simulated controller; any other address is refused before
// a socket is opened.
//
// The state file (INI):
//   [network]   rights=1|0        0: netsh answers that it needs elevation
//               taken=A B ...     further addresses that netsh reports as existing
//               language=en|xx    xx: ipconfig in another language
//   [adapter:<name>]  description=..., connected=1|0, dhcp=1|0, ipv4=a.b.c.d, mask=a.b.c.d,
//                     wireless=1|0, dhcpaddress=..., dhcpmask=... (what dhcp gives)
// Every netsh call is appended to "<state file>.log", one line each.

#include <functional>
#include <string>
#include <vector>

namespace nettools {

// The environment variable naming the state file.
inline constexpr const char* StateVariable = "QUENDAL_NETTOOLS_STATE";

struct TAdapter {
    std::string name;
    std::string description = "Simulated Ethernet Adapter";
    bool connected = true;
    bool dhcp = false;
    bool wireless = false;
    std::string ipv4;
    std::string mask = "255.255.255.0";
    std::string dhcpAddress = "169.254.83.17";
    std::string dhcpMask = "255.255.0.0";
};

struct TNetState {
    bool rights = true;
    std::string language = "en";
    std::vector<std::string> taken;
    std::vector<TAdapter> adapters;
};

// What a fresh state file holds: one connected adapter outside the controller's network and one
// without a cable.
TNetState DefaultState();
bool LoadState(const std::string& fileName, TNetState& state, std::string& error);
bool SaveState(const std::string& fileName, const TNetState& state, std::string& error);

struct TToolOutput {
    std::string text; // as printed, CR LF line ends
    int exitCode = 0;
};

TToolOutput Ipconfig(const std::vector<std::string>& args, const TNetState& state);
// Changes `state` only when it answers with success.
TToolOutput Netsh(const std::vector<std::string>& args, TNetState& state);

// One TCP connect to the controller's PC-control service at `address`, within `timeoutMs`.
using TProbe = std::function<bool(const std::string& address, int timeoutMs)>;
// Connects to the address (the controller's own one follows the endpoint setting) on the
// controller's PC-control port, and closes at once. Loopback addresses only.
bool ConnectProbe(const std::string& address, int timeoutMs);
// Asks the probe only for a loopback address in the /24 of an active adapter with the mask
// 255.255.255.0.
TToolOutput Ping(const std::vector<std::string>& args, const TNetState& state, const TProbe& probe);

// What a role answers to "--help" or "/?": its usage, CR LF line ends; empty for no role.
std::string Usage(const std::string& role);
// The role by the name the program was started by ("ipconfig", "netsh", "ping"), without folder
// and ".exe"; empty for any other name.
std::string RoleOfProgram(const std::string& argv0);
// Runs one role on the state file (a lone "--help" or "/?" gives its usage and touches nothing): reads it (creating it with DefaultState when missing), and for
// netsh logs the call and writes the changed state back under a lock.
TToolOutput RunTool(const std::string& role, const std::vector<std::string>& args,
                    const std::string& stateFile);
// The state file in force: the environment variable, else the default of the build.
std::string StateFileName();

} // namespace nettools
