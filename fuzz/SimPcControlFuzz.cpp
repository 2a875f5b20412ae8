// The simulated controller's PC-control service: the bytes as one session's received bytes
// (greeting, request lines, payloads), served by the request handlers as a connection would be.

#include "fuzz/FuzzSupport.h"
#include "tools/sim/SimController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSimConfig config;
    config.cmdPort = -1;
    config.manualTime = true; // time moves only when a request moves it
    config.contourWaitMs = 1; // a full contour buffer answers at once
    config.logLimit = 1000;
    TSimController controller(config);
    controller.ServeBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
