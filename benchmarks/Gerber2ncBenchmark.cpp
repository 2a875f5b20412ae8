// gerber2nc on generated boards (GeneratedBoard.h) of 500 to 20,000 pads with a track each, with
// and without a ground pour: Gerber file to copper, cutter path, drill groups and the written
// program. A variant with two extra isolation passes and drilling on the 5,000-pad board.
// Reports the peak resident memory of each run and the pages it touched for the first time.

#include "GeneratedBoard.h"
#include "tools/gerber2nc/Gerber2nc.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void RunGerber2ncOnBoard(benchmark::State& state, int pads, bool pour, std::vector<std::string> options) {
    const auto dir = std::filesystem::temp_directory_path() / ("gerber2nc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string gerber = (dir / "pads.gbr").string();
    benchboard::WriteBoard(gerber, pads, pour);
    std::vector<std::string> args = {gerber, "-o", (dir / "pads.fnc").string()};
    args.insert(args.end(), options.begin(), options.end());
    benchboard::ResetPeakMemory();
    const double faults = benchboard::MinorFaults();
    for (auto _ : state) {
        std::ostringstream out, err;
        if (RunGerber2nc(args, out, err) != 0) state.SkipWithError(err.str().c_str());
    }
    state.counters["peak_MiB"] = benchboard::PeakMiB();
    state.counters["page_faults"] = benchboard::MinorFaults() - faults;
    std::filesystem::remove_all(dir);
}

// Arguments: pad count, ground pour (0 or 1).
void Defaults(benchmark::State& state) {
    RunGerber2ncOnBoard(state, static_cast<int>(state.range(0)), state.range(1) != 0, {});
}

void TwoPassesAndDrilling(benchmark::State& state) {
    RunGerber2ncOnBoard(state, static_cast<int>(state.range(0)), state.range(1) != 0, {"--passes", "2", "--drill"});
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int pour : {0, 1})
        for (int pads : {500, 2000, 5000, 10000, 20000}) b->Args({pads, pour});
}

} // namespace

BENCHMARK(Defaults)->Apply(Sizes)->ArgNames({"pads", "pour"})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TwoPassesAndDrilling)->Args({5000, 0})->Args({5000, 1})->ArgNames({"pads", "pour"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
