// The simulated controller's command port: the bytes as the loader sends them, in the pieces a
// link delivers, through plain and channel mode, the program store's commands and a fast load.

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimFuzzSupport.h"
#include "tools/sim/SimCommandEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSimController& controller = fuzz::SharedSimController();
    TSimCommandState state;
    TSimCommandEngine engine(controller, state, 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < bytes.size(); at += 64)
        engine.Feed(std::string(bytes.substr(at, 64)));
    return 0;
}
