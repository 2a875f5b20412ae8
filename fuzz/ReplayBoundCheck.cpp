// A stand-in target for checking the replay itself: an input that starts with "spins" never ends,
// as a slow-input regression would not; any other input ends at once.

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || std::memcmp(data, "spins", 5) != 0) return 0;
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}
