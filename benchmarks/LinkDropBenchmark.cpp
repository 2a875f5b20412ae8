// How soon the machine stands once the PC is gone: the real driver runs a 40 mm square cut twice
// with the spindle on against the simulated controller on loopback, its clock in real time; 2 s
// into the run every link is dropped (a cable pulled, a switch restarted), and the controller
// program, on its own from there, stops the machine when the PC's heartbeat has stood still for a
// second. Five runs for each controller.
//
// Counters (milliseconds of the controller's clock, which runs in real time here):
//   drop_to_stop_min/mean/max  from the drop to the controller program stopping the machine
//   beat_age_at_drop_max       at most how old the PC's last heartbeat was when the links dropped
//                              (the watch's second less what is left of it)
//
// Run: build with -DQUENDAL_BENCHMARKS=ON, then
//   build/bin/LinkDropBenchmark

#include "benchmarks/ControllerProgramFolder.h"
#include "core/ControllerNextmove.h"
#include "core/ControllerVornMotion.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/wire/ControllerAddress.h"
#include "tools/sim/SimController.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Runs = 5;
constexpr double DropAfterMs = 2000;

// The controller's time of its "pc-lost" event, -1 while there is none.
double StoppedAt(const TSimController& sim) {
    for (const TSimEvent& e : sim.Events())
        if (e.kind == "pc-lost") return e.timeMs;
    return -1;
}

// One run: the time from the drop to the stop, or -1 (with `error`) when the run went wrong.
double RunOnce(bool vorn, std::string& error) {
    TControllerProgramFolder folder("15");
    TParamsGuard params("/nonexistent/quendal/Vantorelle6");
    TSimConfig config;
    config.cmdPort = -1;
    config.mainRunning = true;
    config.initialVersion = 15;
    TSimController sim(config);
    if (!sim.Start(error)) return -1;
    SetControllerEndpoint({"127.0.0.1", sim.PcPort(), 1});

    std::unique_ptr<TControllerBasic> driver;
    if (vorn)
        driver = std::make_unique<TControllerVornMotion>();
    else
        driver = std::make_unique<TControllerNextMove>();
    double droppedAt = -1;
    if (!driver->Connect()) {
        error = "the driver did not connect";
    } else {
        driver->StartBufferedMoves();
        if (vorn)
            driver->DoMCodeBuffered(3, -1);
        else
            driver->setOutput(0, true);
        driver->SetFeed(600);
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [x, y] :
                 std::initializer_list<std::pair<double, double>>{{-50, 10}, {-50, 50}, {-10, 50}, {-10, 10}})
                driver->DoLinearBufferedMachine(x, y, -1);
        const double start = sim.NowMs();
        ui::SetPumpHook([&] {
            if (droppedAt < 0 && sim.NowMs() - start >= DropAfterMs) {
                droppedAt = sim.NowMs();
                sim.DropLinks();
            }
        });
        driver->WaitForMotionComplete(); // the run's tail: ends on the lost link
        ui::SetPumpHook({});
        if (driver->Connected || droppedAt < 0) error = "the run's tail did not end on the lost link";
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (error.empty() && StoppedAt(sim) < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double stoppedAt = StoppedAt(sim);
    if (error.empty() && stoppedAt < 0) error = "the controller did not stop the machine";
    driver.reset();
    sim.Stop();
    ClearControllerEndpoint();
    return error.empty() ? stoppedAt - droppedAt : -1;
}

void LinkDrop(benchmark::State& state, bool vorn) {
    std::vector<double> figures;
    for (auto _ : state) {
        for (int run = 0; run < Runs; ++run) {
            std::string error;
            const double ms = RunOnce(vorn, error);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
            figures.push_back(ms);
        }
    }
    double sum = 0;
    for (double ms : figures) sum += ms;
    state.counters["drop_to_stop_min"] = *std::min_element(figures.begin(), figures.end());
    state.counters["drop_to_stop_mean"] = sum / static_cast<double>(figures.size());
    state.counters["drop_to_stop_max"] = *std::max_element(figures.begin(), figures.end());
    state.counters["beat_age_at_drop_max"] =
        TControllerBasic::PcWatchMs - *std::min_element(figures.begin(), figures.end());
}

void VornLinkDrop(benchmark::State& state) { LinkDrop(state, true); }
void NextMoveLinkDrop(benchmark::State& state) { LinkDrop(state, false); }

BENCHMARK(VornLinkDrop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(NextMoveLinkDrop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
