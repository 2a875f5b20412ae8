#pragma once
// The simulated controller on loopback for the drivers' end-to-end tests. The simulator's clock
// is manual: each pump of the driver's waits lets 10 ms pass on the test's clock and 20 ms on the
// controller, so runs take a fraction of their machine time and the test never depends on the
// speed of the host. Only the link itself comes up in real time (a thread connects and greets):
// while no session is up, each pump also lets a few real milliseconds pass, so the driver's
// 2-second wait for the link leaves a loaded host about a second to connect.
// The PC's heartbeat comes from a thread of the driver's own on the host's real clock, which this
// manual clock outruns by far (a real quarter second is thousands of pumps): the rig beats in its
// place on the PC's clock, into the simulator itself, for as long as a link is up, so a dropped
// link still lets the controller's watch lapse. The heartbeat's thread is tested on real time.

#include "core/ControllerNextmove.h"
#include "core/VornThread.h"
#include "platform/wire/ControllerAddress.h"
#include "platform/ui/UiService.h"
#include "tools/sim/SimController.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class TSimOnLoopback {
public:
    // `onPump`, when given, runs after every pump (the test's own step).
    explicit TSimOnLoopback(ui::TRecordingUi& ui, const std::function<void()>* onPump = nullptr)
        : ui_(ui), onPump_(onPump) {}
    // Declared before the driver, so all this goes only after the driver has gone.
    ~TSimOnLoopback() {
        ui::SetPumpHook({});
        sim_.reset();
        ClearControllerEndpoint();
    }
    TSimOnLoopback(const TSimOnLoopback&) = delete;
    TSimOnLoopback& operator=(const TSimOnLoopback&) = delete;

    // Starts the simulator on its manual clock without a command port, points the controller
    // endpoint at it and installs the pump hook.
    bool Start(TSimConfig config, std::string& error) {
        ui_.SetClock(0, 0);
        config.manualTime = true;
        config.cmdPort = -1;
        // The controller's clock runs at twice the PC's: its watch of the PC's heartbeat measures
        // the PC's time.
        config.timeScale = ControllerMsPerPump / PcMsPerPump;
        sim_ = std::make_unique<TSimController>(config);
        if (!sim_->Start(error))
            return false;
        SetControllerEndpoint({"127.0.0.1", sim_->PcPort(), 1});
        ui::SetPumpHook([this] {
            if (sim_->GreetedSessions() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ui_.AdvanceClock(PcMsPerPump);
            Beat();
            sim_->Advance(ControllerMsPerPump);
            if (onPump_ && *onPump_)
                (*onPump_)();
        });
        return true;
    }

    TSimController* operator->() const { return sim_.get(); }

    static constexpr int PcMsPerPump = 10;
    static constexpr double ControllerMsPerPump = 20;
    // A span of the PC's clock on the controller's, and back.
    static double ControllerMs(double pcMs) { return pcMs * ControllerMsPerPump / PcMsPerPump; }
    static double PcMs(double controllerMs) { return controllerMs * PcMsPerPump / ControllerMsPerPump; }

    // Drops every link once the controller's clock has reached `atMs`, the first time only;
    // `droppedAt` (below 0 until then) becomes the controller's time of the drop.
    void DropLinksAt(double atMs, double& droppedAt) {
        if (droppedAt >= 0 || sim_->NowMs() < atMs)
            return;
        droppedAt = sim_->NowMs();
        sim_->DropLinks();
    }

private:
    void Beat() {
        if (sim_->GreetedSessions() == 0 || ui_.TickCountMs() - lastBeatMs_ < THeartbeat::IntervalMs)
            return;
        lastBeatMs_ = ui_.TickCountMs();
        // A range of its own: the driver's thread writes its counts too.
        beat_ = beat_ % 1000 + 1;
        sim_->SetTable(VornCells::PcHeartbeat, 500000 + beat_);
        sim_->SetComms(NextMoveComms::Heartbeat, 500000 + beat_);
    }

    std::uint64_t lastBeatMs_ = 0;
    int beat_ = 0;
    ui::TRecordingUi& ui_;
    const std::function<void()>* onPump_;
    std::unique_ptr<TSimController> sim_;
};
