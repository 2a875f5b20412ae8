// The simulated network tools: started as ipconfig, netsh or ping (a link of that name), or as
// "nettools <role> ..." by hand. The state file comes from QUENDAL_NETTOOLS_STATE.

#include "tools/nettools/NetTools.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string role = argc > 0 ? nettools::RoleOfProgram(argv[0]) : std::string();
    int first = 1;
    if (role.empty() && argc > 1) {
        role = nettools::RoleOfProgram(argv[1]);
        first = 2;
    }
    if (role.empty()) {
        std::printf(
            "Simulated network tools: run as ipconfig, netsh or ping, or as \"nettools <role> ...\".\n"
            "The network state file is %s (set %s to use another).\n",
            nettools::StateFileName().c_str(), nettools::StateVariable);
        return 2;
    }
    const std::vector<std::string> args(argv + first, argv + argc);
    const nettools::TToolOutput result = nettools::RunTool(role, args, nettools::StateFileName());
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    return result.exitCode;
}
