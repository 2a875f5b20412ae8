#pragma once
// The simulated controller the simulator's fuzz targets feed: one for the whole run, as the real
// one serves connection after connection (and one takes long to make: its table alone is 600,000
// cells). Time moves only when a request moves it; a full contour buffer answers at once. Every
// input starts with empty logs and no programs beside MAIN, so the run's memory stays bounded.

#include "tools/sim/SimController.h"

namespace fuzz {

inline TSimController& SharedSimController() {
    static TSimController* controller = [] {
        TSimConfig config;
        config.cmdPort = -1;
        config.manualTime = true;
        config.contourWaitMs = 1;
        config.logLimit = 1000;
        return new TSimController(config);
    }();
    controller->ClearLogs();
    for (const TSimProgram& program : controller->Programs())
        if (program.name != "MAIN") controller->DeleteProgram(program.name);
    return *controller;
}

} // namespace fuzz
