// controller-sim: the simulated motion controller, run beside the operator program.

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/NumText.h"
#include "tools/sim/SimController.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Set by the signal handler and polled by the main loop; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

void Usage() {
    std::printf(
        "Usage: controller-sim [options]\n"
        "Simulated motion controller for Quendal Orlimbrace. Serves the PC-control service (Vorn and\n"
        "NextMove sessions) and the command port on a loopback address until interrupted.\n"
        "\n"
        "Address and ports come from %s=ADDRESS[,pc=PORT][,cmd=PORT]\n"
        "(default %s, pc=%d, cmd=%d). Port 23 needs privileges; without them run e.g.\n"
        "  %s=%s,cmd=2323 controller-sim\n"
        "and start the operator program with the same setting.\n"
        "\n"
        "Options:\n"
        "  --time-scale X     simulated milliseconds per real millisecond (default 1)\n"
        "  --version N        the controller code version in VR(0) at power-on (default 0)\n"
        "  --main-running     the controller program MAIN runs from power-on\n"
        "  --no-main          the program store starts empty\n"
        "  --mcode-dwell MS   simulated time an M-code takes (default 100; below 0: never ends)\n"
        "  --pc-watch MS      how long the PC's heartbeat may stand still while the machine moves,\n"
        "                     an M-code runs or the spindle is on, before the controller program\n"
        "                     stops the machine and takes nothing more until the PC connects again\n"
        "                     (default 1000; milliseconds of real time, whatever the time scale)\n"
        "  --motion-log FILE  writes what the machine does to FILE as it happens (flushed line by\n"
        "                     line), one line per executed segment, M-code taken and output change:\n"
        "                       segment KIND SOURCE from X Y Z to X Y Z speed S completed|interrupted time START END\n"
        "                       mcode N time T\n"
        "                       output N on|off time T\n"
        "                     KIND is linear, arc, jog or homing; SOURCE is MAIN (the Vorn table\n"
        "                     stream), PC (a Vorn PC-control move) or Mint (NextMove); positions in\n"
        "                     steps, speeds in steps per second, times in milliseconds on the\n"
        "                     simulator's clock. A segment is written when it ends, at its target\n"
        "                     (completed) or where a stop, cancel or limit cut it short\n"
        "                     (interrupted). The file's first line names the fields.\n"
        "  --help             this text\n",
        ControllerEndpointVariable, ControllerAddress, ControllerPcControlPort, ControllerCommandPort,
        ControllerEndpointVariable, ControllerAddress);
}

} // namespace

int main(int argc, char** argv) {
    TSimConfig config;
    // A set, non-empty endpoint variable is parsed here only to check it: a malformed one ends the
    // program with status 2 and the parser's message. The values used come from
    // ControllerEndpoint() below.
    if (const char* text = std::getenv(ControllerEndpointVariable); text && *text) {
        TControllerEndpoint endpoint;
        std::string error;
        if (!ParseControllerEndpoint(text, endpoint, error)) {
            std::fprintf(stderr, "controller-sim: %s: %s\n", ControllerEndpointVariable, error.c_str());
            return 2;
        }
    }
    TControllerEndpoint endpoint = ControllerEndpoint();
    config.address = endpoint.Address;
    config.pcPort = endpoint.PcPort;
    config.cmdPort = endpoint.CmdPort;
    // Options are read left to right. One that takes a value consumes the next argument, and any
    // refusal exits with status 2 before the controller is built.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A finite number, above 0 when `positive`; the one line of a refusal names what was given.
        auto value = [&](double& out, bool positive) {
            double number = 0;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "controller-sim: %s needs a number\n", arg.c_str());
                return false;
            }
            // Infinities and NaN are refused as well. --time-scale and --pc-watch must be above 0,
            // while --version and a negative --mcode-dwell are allowed.
            if (!TryTextToFloat(argv[i + 1], number) || !std::isfinite(number) || (positive && number <= 0)) {
                std::fprintf(stderr, "controller-sim: %s needs a %snumber, not \"%s\"\n", arg.c_str(),
                             positive ? "positive " : "", argv[i + 1]);
                return false;
            }
            out = number;
            // Steps past the consumed value, so the loop's ++i reaches the next option.
            ++i;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--time-scale") {
            if (!value(config.timeScale, true)) return 2;
        } else if (arg == "--version") {
            if (!value(config.initialVersion, false)) return 2;
        } else if (arg == "--mcode-dwell") {
            if (!value(config.mcodeDwellMs, false)) return 2;
        } else if (arg == "--pc-watch") {
            if (!value(config.pcWatchMs, true)) return 2;
        } else if (arg == "--motion-log") {
            // An empty file name is refused, just like a missing one.
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "controller-sim: --motion-log needs a file name\n");
                return 2;
            }
            config.motionLogFile = argv[++i];
        } else if (arg == "--main-running") {
            config.mainRunning = true;
        } else if (arg == "--no-main") {
            config.mainPresent = false;
        } else {
            std::fprintf(stderr, "controller-sim: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    // The controller is built only after every option is accepted. A failed Start exits with
    // status 1, set apart from the usage errors' 2.
    TSimController controller(config);
    std::string error;
    if (!controller.Start(error)) {
        std::fprintf(stderr, "controller-sim: %s\n", error.c_str());
        return 1;
    }
    // The ports printed are those the controller reports after Start, not the configured ones.
    std::printf("controller-sim: %s pc=%d cmd=%d\n", config.address.c_str(), controller.PcPort(),
                controller.CmdPort());
    // Flushed so that a process reading stdout through a pipe sees the line at once.
    std::fflush(stdout);
    // The handlers are installed only after Start, so an interrupt during start-up still ends the
    // program the default way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!stopRequested) ::usleep(50000);
    // Returns 0 once an interrupt or termination request has stopped the controller.
    controller.Stop();
    return 0;
}
