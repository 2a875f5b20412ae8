// gerber2nc on generated boards (GeneratedBoard.h) of 500 to 20,000 pads with a track each, with
// and without a ground pour: Gerber file to copper, cutter path, drill groups and the written
// program. A variant with two extra isolation passes and drilling on the 5,000-pad board, and the
// dense cluster of 106 x 106 to 424 x 424 small pads in a 1,000 mm outline. Reports the peak
// resident memory of each run and the pages it touched for the first time.

#include "GeneratedBoard.h"
#include "tools/gerber2nc/Gerber2nc.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void RunGerber2ncOnText(benchmark::State& state, const std::string& text, std::vector<std::string> options) {
    const auto dir = std::filesystem::temp_directory_path() / ("gerber2nc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string gerber = (dir / "pads.gbr").string();
    std::ofstream(gerber, std::ios::binary) << text;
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

void RunGerber2ncOnBoard(benchmark::State& state, int pads, bool pour, std::vector<std::string> options) {
    RunGerber2ncOnText(state, benchboard::BoardText(pads, pour), std::move(options));
}

// Arguments: pad count, ground pour (0 or 1).
void Defaults(benchmark::State& state) {
    RunGerber2ncOnBoard(state, static_cast<int>(state.range(0)), state.range(1) != 0, {});
}

void TwoPassesAndDrilling(benchmark::State& state) {
    RunGerber2ncOnBoard(state, static_cast<int>(state.range(0)), state.range(1) != 0, {"--passes", "2", "--drill"});
}

// Argument: pads along each side of the cluster.
void ClusteredPads(benchmark::State& state) {
    RunGerber2ncOnText(state, benchboard::ClusteredBoardText(static_cast<int>(state.range(0))), {});
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int pour : {0, 1})
        for (int pads : {500, 2000, 5000, 10000, 20000}) b->Args({pads, pour});
}

} // namespace

BENCHMARK(Defaults)->Apply(Sizes)->ArgNames({"pads", "pour"})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TwoPassesAndDrilling)->Args({5000, 0})->Args({5000, 1})->ArgNames({"pads", "pour"})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ClusteredPads)->Arg(106)->Arg(212)->Arg(424)->ArgName("side")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
