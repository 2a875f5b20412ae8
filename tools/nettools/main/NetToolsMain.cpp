// The simulated network tools: started as ipconfig, netsh or ping (a link of that name), or as
// "nettools <role> ..." by hand. The state file comes from QUENDAL_NETTOOLS_STATE.

#include "tools/nettools/NetTools.h"

#include <cstdio>
#include <string>
#include <vector>

// When argc is 0, argv[0] is null, so no role is read from it; started under a name such as
// "ping", the role is picked at once.
int main(int argc, char** argv) {
    std::string role = argc > 0 ? nettools::RoleOfProgram(argv[0]) : std::string();
    int first = 1;
    // Under any other name the first argument must name the role, and the tool's own arguments
    // start after it.
    if (role.empty()) {
        const std::string arg = argc > 1 ? argv[1] : "";
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: nettools ipconfig|netsh|ping [ARGUMENTS]\n"
                        "Simulated network tools: run as ipconfig, netsh or ping (a link of that name), or as\n"
                        "\"nettools <role> ...\"; \"<role> --help\" shows what each takes. The network state file\n"
                        "is %s (set %s to use another).\n",
                        nettools::StateFileName().c_str(), nettools::StateVariable);
            return 0;
        }
        role = nettools::RoleOfProgram(arg);
        if (role.empty()) {
            if (argc > 1)
                std::fprintf(stderr, "nettools: unknown tool \"%s\": ipconfig, netsh or ping (see --help)\n",
                             arg.c_str());
            else
                std::fprintf(stderr, "nettools: name a tool: ipconfig, netsh or ping (see --help)\n");
            // Exit code 2 marks wrong usage, and no role is run.
            return 2;
        }
        first = 2;
    }
    const std::vector<std::string> args(argv + first, argv + argc);
    const nettools::TToolOutput result = nettools::RunTool(role, args, nettools::StateFileName());
    // The text is written byte for byte, so none of it is read as a format string.
    std::fwrite(result.text.data(), 1, result.text.size(), stdout);
    return result.exitCode;
}
