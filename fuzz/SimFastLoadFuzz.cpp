// The simulated controller's fast-load input: the bytes as the stream after "LOAD_PROJECT", byte
// by byte (header and end frames, lengths, data, CRCs, EOT), with the controller's answers.

#include "fuzz/FuzzSupport.h"
#include "fuzz/SimFuzzSupport.h"
#include "tools/sim/SimFastLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSimController& controller = fuzz::SharedSimController();
    TSimLoadState state;
    TSimFastLoad load(controller, state);
    load.Begin();
    for (size_t i = 0; i < size && load.Active(); ++i)
        load.Feed(static_cast<char>(data[i]));
    // What the load stored, as the store's commands report it.
    std::string answer;
    TSimFastLoad::Answer(controller, state, "EPROM", answer);
    for (const TSimLoadedFile& loaded : state.files)
        TSimFastLoad::Answer(controller, state, "&Z," + loaded.name, answer);
    return 0;
}
