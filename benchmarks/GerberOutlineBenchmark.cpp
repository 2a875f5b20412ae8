// Reading and outlining generated boards (GeneratedBoard.h) of 500 to 20,000 pads, with and
// without a ground pour: the copper (D = 0) and the cutter path (D = 0.25). Reports the loops of
// the outline and the peak resident memory of the measurement.

#include "GeneratedBoard.h"
#include "pcbwizard/GerberRead.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Arguments: pad count, ground pour (0 or 1), tool diameter in hundredths of a millimetre.
void ReadAndOutline(benchmark::State& state) {
    const int pads = static_cast<int>(state.range(0));
    const bool pour = state.range(1) != 0;
    const double D = static_cast<double>(state.range(2)) / 100;
    const auto file = std::filesystem::temp_directory_path() / ("gerber-bench-" + std::to_string(::getpid()) + ".gbr");
    benchboard::WriteBoard(file.string(), pads, pour);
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

void Sizes(benchmark::internal::Benchmark* b) {
    for (int pour : {0, 1})
        for (int pads : {500, 2000, 5000, 10000, 20000})
            for (int d : {0, 25}) b->Args({pads, pour, d});
}

} // namespace

BENCHMARK(ReadAndOutline)->Apply(Sizes)->ArgNames({"pads", "pour", "D"})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
