// Reading and outlining generated boards (GeneratedBoard.h) of 500 to 20,000 pads, with and
// without a ground pour: the copper (D = 0) and the cutter path (D = 0.25). Reports the loops of
// the outline and the peak resident memory of the measurement. And a dense cluster of 106 x 106
// to 424 x 424 small pads in a 1,000 mm outline.

#include "GeneratedBoard.h"
#include "pcbwizard/GerberRead.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void ReadAndOutlineText(benchmark::State& state, const std::string& text, double D) {
    const auto file = std::filesystem::temp_directory_path() / ("gerber-bench-" + std::to_string(::getpid()) + ".gbr");
    std::ofstream(file, std::ios::binary) << text;
    benchboard::ResetPeakMemory();
    size_t loops = 0;
    for (auto _ : state) {
        TGerberReader reader;
        if (!reader.ReadFile(file.string())) state.SkipWithError("read failed");
        TMultiPolygon poly;
        reader.DrawCircuit(poly, nullptr, nullptr, D);
        const auto& outline = poly.Outline();
        loops = outline ? outline->size() : 0;
        benchmark::DoNotOptimize(loops);
    }
    std::filesystem::remove(file);
    state.counters["loops"] = static_cast<double>(loops);
    state.counters["peak_MiB"] = benchboard::PeakMiB();
}

// Arguments: pad count, ground pour (0 or 1), tool diameter in hundredths of a millimetre.
void ReadAndOutline(benchmark::State& state) {
    ReadAndOutlineText(state, benchboard::BoardText(static_cast<int>(state.range(0)), state.range(1) != 0),
                       static_cast<double>(state.range(2)) / 100);
}

// Arguments: pads along each side of the cluster, tool diameter in hundredths of a millimetre.
void ClusteredPads(benchmark::State& state) {
    ReadAndOutlineText(state, benchboard::ClusteredBoardText(static_cast<int>(state.range(0))),
                       static_cast<double>(state.range(1)) / 100);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int pour : {0, 1})
        for (int pads : {500, 2000, 5000, 10000, 20000})
            for (int d : {0, 25}) b->Args({pads, pour, d});
}

} // namespace

BENCHMARK(ReadAndOutline)->Apply(Sizes)->ArgNames({"pads", "pour", "D"})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ClusteredPads)
    ->ArgsProduct({{106, 212, 424}, {0, 25}})
    ->ArgNames({"side", "D"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
