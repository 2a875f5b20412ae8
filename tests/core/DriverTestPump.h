#pragma once
// The pump hook of the driver tests: every pump lets 10 ms of the test's clock pass, so the
// driver's waits end at once, and then runs the test's own step (when it has one). A pump inside
// that step does not run it again.

#include "core/ControllerBasic.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class TDriverTestPump {
public:
    TDriverTestPump(ui::TRecordingUi& ui, const std::function<void()>& onPump) {
        ui::SetPumpHook([this, &ui, &onPump] {
            ui.AdvanceClock(10);
            if (onPump && !inPump_) {
                inPump_ = true;
                onPump();
                inPump_ = false;
            }
        });
    }
    // Declared before the driver, so the hook goes only after the driver has gone.
    ~TDriverTestPump() { ui::SetPumpHook({}); }
    TDriverTestPump(const TDriverTestPump&) = delete;
    TDriverTestPump& operator=(const TDriverTestPump&) = delete;

private:
    bool inPump_ = false;
};

// What the wait tests note of one operation: how its wait is ended from outside (if at all): the
// link closed, the controller gave up on the PC, or it latched a stop of its own (the emergency
// stop); and, for the run, the pumps and the calls and messages there were when that happened.
enum class TWaitEnd { None, Closed, Abandoned, MachineStop };

struct TWaitRun {
    int pumps = 0;
    std::size_t callsAtEnd = SIZE_MAX, messagesAtEnd = 0;
};

inline const char* WaitEndName(TWaitEnd end) {
    switch (end) {
    case TWaitEnd::Closed: return "closed";
    case TWaitEnd::Abandoned: return "abandoned";
    case TWaitEnd::MachineStop: return "emergency stop";
    default: return "none";
    }
}

// How the driver stands once a wait was ended from outside: a lost link leaves it disconnected,
// saying how; the controller's latched emergency stop leaves it connected with the stop taken.
inline void ExpectWaitEnded(const TControllerBasic& driver, TWaitEnd end) {
    if (end == TWaitEnd::MachineStop) {
        EXPECT_TRUE(driver.Connected);
        EXPECT_EQ(driver.MachineStop, TControllerBasic::TMachineStop::EmergencyStop);
        return;
    }
    EXPECT_FALSE(driver.Connected);
    EXPECT_EQ(driver.LinkLoss,
              end == TWaitEnd::Closed ? TControllerBasic::TLinkLoss::Closed : TControllerBasic::TLinkLoss::Abandoned);
}

// Holds the calling thread, the driver's window thread (it pumps, polls and waits for nothing), until
// the fake has taken `count` heartbeats from the driver's own thread, at most a minute; then checks
// that every beat changed the count and none was 0. `beats` gives the fake's beats so far.
template <typename TBeats> void ExpectBeatsWhileHeld(TBeats&& beats, std::size_t count = 6) {
    const auto start = std::chrono::steady_clock::now();
    while (beats().size() < count && std::chrono::steady_clock::now() - start < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto taken = beats();
    ASSERT_GE(taken.size(), count) << "no heartbeat while the window thread was held";
    for (std::size_t i = 1; i < taken.size(); ++i) {
        EXPECT_NE(taken[i], taken[i - 1]);
        EXPECT_NE(taken[i], 0);
    }
}
