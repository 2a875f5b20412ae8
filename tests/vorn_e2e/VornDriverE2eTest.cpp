#include "core/ControllerVornMotion.h"

#include "platform/wire/ControllerAddress.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/core/VornTestSupport.h"
#include "tests/core/SimLoopbackSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Travel limits of the default parameters, in steps.
constexpr double MinX = -132000, MaxX = 0, MinY = -2000, MaxY = 84000, MinZ = -2756, MaxZ = 394;

// The driver on the simulated controller (see TSimOnLoopback for its clock).
class VornE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSimConfig config;
        config.mainRunning = true;
        config.initialVersion = 12;
        config.initialPosition = {-8000, 8000, -400};
        config.homeSwitch = {0, 0, 0};
        std::string error;
        ASSERT_TRUE(sim.Start(config, error)) << error;
        driver = std::make_unique<TControllerVornMotion>();
    }
    void TearDown() override { driver.reset(); }

    void ConnectAndHome() {
        ASSERT_TRUE(driver->Connect());
        driver->HomeAll();
        ASSERT_TRUE(driver->Homed);
        driver->WaitForMotionComplete();
        sim->ClearLogs();
    }

    std::vector<TSimSegment> MainSegments() const {
        std::vector<TSimSegment> main;
        for (const auto& segment : sim->Segments())
            if (segment.source == "MAIN")
                main.push_back(segment);
        return main;
    }

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{"12\n"};
    TSimOnLoopback sim{ui};
    std::unique_ptr<TControllerVornMotion> driver;
};

TEST_F(VornE2eTest, ConnectWithEqualVersionsPreparesTheController) {
    ASSERT_TRUE(driver->Connect());
    EXPECT_TRUE(ui.Calls().empty());
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(driver->StreamingThread().Running());
    const std::pair<int, double> cells[] = {{42, 0},    {43, -132000},   {44, 84000}, {45, -2000}, {46, 394},
                                            {47, -2756}, {39, 400}, {57, 78.74025}, {119, 1}};
    for (const auto& [cell, value] : cells)
        EXPECT_EQ(sim->Table(cell), value) << cell;
    for (int axis = 0; axis < 3; ++axis) {
        double creep = 0;
        ASSERT_TRUE(sim->AxisParameter(axis, "CREEP", creep));
        EXPECT_EQ(creep, 1667) << axis;
    }
}

TEST_F(VornE2eTest, ConnectWaitsTwoSecondsForTheController) {
    ui.useRealClock = true; // the controller's answer is delayed in real time
    struct Case {
        int delayMs;
        bool connects;
    };
    for (const Case& c : {Case{1500, true}, Case{2500, false}}) {
        SCOPED_TRACE(c.delayMs);
        ui.Clear();
        sim->SetHandshakeDelayMs(c.delayMs);
        TControllerVornMotion fresh;
        EXPECT_EQ(fresh.Connect(), c.connects);
        EXPECT_EQ(fresh.StreamingThread().Started(), c.connects);
        EXPECT_TRUE(ui.Calls().empty());
    }
}

TEST_F(VornE2eTest, HomingEndsAtZeroWithTheLimitsRestored) {
    ASSERT_TRUE(driver->Connect());
    driver->HomeAll();
    EXPECT_TRUE(driver->Homed);
    driver->WaitForMotionComplete();
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{0, 0, 0}));
    double value = 0;
    ASSERT_TRUE(sim->AxisParameter(0, "RS_LIMIT", value));
    EXPECT_EQ(value, -132000);
    ASSERT_TRUE(sim->AxisParameter(2, "FS_LIMIT", value));
    EXPECT_EQ(value, 394);
}

TEST_F(VornE2eTest, ShortRunKeepsZApartAndEndsTheArcExactly) {
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(1000);
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-10, 10, 2));
    EXPECT_TRUE(driver->DoLinearBufferedProgram(-10, 10, -1));
    EXPECT_TRUE(driver->DoLinearBufferedProgram(-20.6, 10, -1));
    driver->ArcXYBuffered(-9.4, 10, -15, 10, 1);
    driver->DoMCodeBuffered(3, -1);
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{-3760, 4000, -79})); // the arc's end, to the step
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-9.4, 10, 2));
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-30, 20, 2));
    driver->WaitForMotionComplete();
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{-12000, 8000, 157}));

    const auto main = MainSegments();
    ASSERT_GE(main.size(), 6u);
    for (const auto& s : main) {
        const bool z = s.start[2] != s.end[2];
        const bool xy = s.start[0] != s.end[0] || s.start[1] != s.end[1];
        EXPECT_FALSE(z && xy) << s.start[0] << "," << s.start[1] << "," << s.start[2] << " -> " << s.end[0] << ","
                              << s.end[1] << "," << s.end[2];
    }
    for (const auto& s : sim->Segments()) {
        for (const auto& p : {s.start, s.end}) {
            EXPECT_TRUE(p[0] >= MinX && p[0] <= MaxX && p[1] >= MinY && p[1] <= MaxY && p[2] >= MinZ && p[2] <= MaxZ)
                << s.kind << " " << p[0] << "," << p[1] << "," << p[2];
        }
    }
    int mcodes = 0;
    for (const auto& e : sim->Events())
        mcodes += e.kind == "mcode" && e.value == 3;
    EXPECT_EQ(mcodes, 2); // begun and done
}

TEST_F(VornE2eTest, NothingRunsAfterStop) {
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(1000);
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(driver->DoLinearBufferedProgram(-20.0 * i, 10 * (i % 2), 0));
    // Wait until MAIN is under way.
    for (int i = 0; i < 2000 && MainSegments().empty(); ++i) {
        ui::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the stream is written in real time
    }
    ASSERT_FALSE(MainSegments().empty());
    // The controller's clock stands still until the driver's first wait inside Stop.
    const double stoppedAt = sim->NowMs();
    driver->Stop();
    driver->StopReset();
    driver->DripFeedFlush();
    for (int i = 0; i < 100; ++i)
        ui::PumpMessages();
    for (const auto& s : MainSegments())
        EXPECT_LE(s.startMs, stoppedAt);
    EXPECT_EQ(sim->Table(200), 0);
    EXPECT_EQ(sim->Table(999), 0);
    EXPECT_EQ(driver->StreamingThread().PendingRecords(), 0u);
}

TEST_F(VornE2eTest, DroppedLinkEndsInDisconnected) {
    ASSERT_TRUE(driver->Connect());
    driver->ReadStatus();
    EXPECT_TRUE(driver->Connected);
    sim->DropLinks();
    driver->ReadStatus();
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    driver->WaitForMotionComplete(); // ends although nothing can report motion done
    EXPECT_TRUE(driver->DoLinearBufferedProgram(-10, 10, 0));
    driver->DripFeedFlush();
}

} // namespace
