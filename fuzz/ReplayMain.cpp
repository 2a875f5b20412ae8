// Runs a fuzz target over files and folders of inputs, without libFuzzer: the test build replays
// every corpus this way, so a fault once found stays fixed and no clang is needed.
//
//   replay_<target> [--input-seconds=N] FILE|FOLDER...
//
// Each input gets at most N seconds of processor time (default 10), as a fuzzing run stops an
// input: past that the replay ends at once with the input named, so a slow-input regression fails
// the replay instead of only the whole corpus's time-out. Processor time, not real time: a loaded
// machine stretches real time many times over, the work an input takes hardly at all.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// What the timer's signal writes: made before each input, since the handler may only write and end.
char overrun[8192];
std::size_t overrunLength = 0;

void Overrun(int) {
    ssize_t ignored = ::write(2, overrun, overrunLength);
    (void)ignored;
    ::_exit(1);
}

// The processor time of the whole process, all its threads; 0 stops the timer.
void Arm(int seconds) {
    itimerval timer{};
    timer.it_value.tv_sec = seconds;
    ::setitimer(ITIMER_PROF, &timer, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int inputSeconds = 10;
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--input-seconds=", 0) == 0) {
            inputSeconds = std::max(1, std::atoi(argument.c_str() + 16));
            continue;
        }
        const std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.push_back(path);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s (%zu bytes)", path.c_str(), bytes.size());
        const int written = std::snprintf(overrun, sizeof overrun,
                                          "\ninput took longer than %d s of processor time: %s\n", inputSeconds,
                                          path.c_str());
        overrunLength = std::min(sizeof overrun - 1, static_cast<std::size_t>(std::max(written, 0)));
        std::signal(SIGPROF, Overrun);
        const auto start = std::chrono::steady_clock::now();
        Arm(inputSeconds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        Arm(0);
        std::fprintf(stderr, " %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
