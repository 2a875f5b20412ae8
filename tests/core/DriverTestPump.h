#pragma once
// The pump hook of the driver tests: every pump lets 10 ms of the test's clock pass, so the
// driver's waits end at once, and then runs the test's own step (when it has one). A pump inside
// that step does not run it again.

#include "platform/ui/UiService.h"

#include <cstddef>
#include <cstdint>
#include <functional>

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

// What the heartbeat tests note of one operation: how the link is lost (if at all) and, for the
// run, the pumps, the longest time without a beat at a pump, the longest from a beat to a start,
// and the calls and messages there were when the link went.
enum class TBeatLoss { None, Closed, Abandoned };

struct TBeatRun {
    int pumps = 0;
    std::uint64_t pumpGap = 0, startGap = 0;
    int starts = 0;
    std::size_t callsAtLoss = SIZE_MAX, messagesAtLoss = 0;
};
