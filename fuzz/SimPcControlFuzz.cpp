// The simulated controller's PC-control service: the bytes as one session's received bytes
// (greeting, request lines, payloads), served by the request handlers as a connection would be.

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSimController& controller = fuzz::SharedSimController();
    controller.ServeBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
