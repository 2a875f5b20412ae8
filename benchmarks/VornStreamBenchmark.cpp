// Streaming short moves through the Vorn driver to the simulated controller on loopback, with the
// simulator's clock running in real time (or faster): 10,000 segments of 0.1 mm at 600 mm/min, the
// rate at which the controller program "MAIN" eats 100 records a second. The queue is filled the
// way the block feeder fills it (far faster than the machine moves), then the run is timed until
// the machine stands.
//
// Counters:
//   machine_s      controller time from the first segment's start to the last one's end
//   ideal_s        what the moves take at their feed (10,000 x 10 ms)
//   starved_ms     controller time in which MAIN stood between two segments with moves remaining
//   starved_gaps   how often that happened
//   segments_per_s segments carried per second of controller time
//   max_backlog    most stream values written ahead of MAIN (TABLE(999) - TABLE(998)), sampled
//
// Run: build with -DQUENDAL_BENCHMARKS=ON, then
//   build/bin/VornStreamBenchmark --benchmark_filter=VornStream
// The argument is the simulator's time scale (1: real time, 10: ten times faster).

#include "core/ControllerVornMotion.h"
#include "core/MachineUnits.h"
#include "core/ProgramIdentity.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/wire/ControllerAddress.h"
#include "tools/sim/SimController.h"
#include "benchmarks/ControllerProgramFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int Segments = 10000;
constexpr double SegmentMm = 0.1;
constexpr double FeedMmPerMin = 600;
constexpr int RowSegments = 1000; // serpentine rows of 100 mm

struct TStreamFigures {
    double machineMs = 0, starvedMs = 0;
    int starvedGaps = 0, segments = 0;
    double maxBacklog = 0;
};

TStreamFigures RunStream(double timeScale, std::string& error) {
    TControllerProgramFolder folder("12");
    TParamsGuard params("/nonexistent/quendal/Vantorelle6");
    TStreamFigures figures;

    TSimConfig config;
    config.mainRunning = true;
    config.initialVersion = 12;
    config.cmdPort = -1;
    config.timeScale = 20; // homing goes quickly
    config.initialPosition = {-400, 400, -40};
    TSimController sim(config);
    if (!sim.Start(error)) return figures;
    SetControllerEndpoint({"127.0.0.1", sim.PcPort(), 1});

    {
        TControllerVornMotion driver;
        if (!driver.Connect()) {
            error = "the driver did not connect";
            ClearControllerEndpoint();
            return figures;
        }
        driver.HomeAll();
        driver.WaitForMotionComplete();
        sim.SetTimeScale(timeScale);
        sim.ClearLogs();

        driver.StartBufferedMoves();
        driver.SetFeed(FeedMmPerMin);
        // From (-10, 10, -1): 100 mm rows along -X, 0.1 mm apart in Y.
        double x = -10, y = 10;
        driver.DoLinearBufferedMachine(x, y, -1);
        for (int i = 0; i < Segments; ++i) {
            const int row = i / RowSegments;
            if (i % RowSegments == RowSegments - 1)
                y += SegmentMm;
            else
                x += row % 2 == 0 ? -SegmentMm : SegmentMm;
            driver.DoLinearBufferedMachine(x, y, -1);
        }
        // Until the machine stands, sampling how far the stream runs ahead of MAIN.
        const auto start = std::chrono::steady_clock::now();
        while (driver.StreamingThread().PendingRecords() > 0 || sim.Table(118) == 0 ||
               sim.Table(998) < sim.Table(999)) {
            figures.maxBacklog = std::max(figures.maxBacklog, sim.Table(999) - sim.Table(998));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) {
                error = "the run did not end within 10 minutes";
                break;
            }
        }
        sim.WaitIdle(2000);
    }

    std::vector<TSimSegment> main;
    for (const TSimSegment& segment : sim.Segments())
        if (segment.source == "MAIN" && segment.start != segment.end) main.push_back(segment);
    figures.segments = static_cast<int>(main.size());
    if (!main.empty()) {
        figures.machineMs = main.back().endMs - main.front().startMs;
        for (size_t i = 1; i < main.size(); ++i) {
            const double gap = main[i].startMs - main[i - 1].endMs;
            if (gap > 1.5) { // the simulator's clock ticks in whole milliseconds
                figures.starvedMs += gap;
                ++figures.starvedGaps;
            }
        }
    }
    sim.Stop();
    ClearControllerEndpoint();
    return figures;
}

void VornStream(benchmark::State& state) {
    const double timeScale = static_cast<double>(state.range(0));
    TStreamFigures figures;
    for (auto _ : state) {
        std::string error;
        figures = RunStream(timeScale, error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["machine_s"] = figures.machineMs / 1000;
    state.counters["ideal_s"] = Segments * SegmentMm / FeedMmPerMin * 60;
    state.counters["starved_ms"] = figures.starvedMs;
    state.counters["starved_gaps"] = figures.starvedGaps;
    state.counters["segments"] = figures.segments;
    state.counters["segments_per_s"] = figures.machineMs > 0 ? figures.segments / (figures.machineMs / 1000) : 0;
    state.counters["max_backlog"] = figures.maxBacklog;
}

BENCHMARK(VornStream)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
