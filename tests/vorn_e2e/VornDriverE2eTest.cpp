#include "core/ControllerVornMotion.h"

#include "platform/wire/ControllerAddress.h"
#include "core/MachineUnits.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/core/VornTestSupport.h"
#include "tests/core/SimLoopbackSupport.h"
#include "tests/tools/sim/MotionPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>

namespace {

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

    // Presses STOP `pumps` pumps after `started` first holds; `stoppedAt` becomes the
    // controller's time of the STOP (-1 while not pressed).
    void StopAfter(std::function<bool()> started, int pumps, double& stoppedAt) {
        stoppedAt = -1;
        int seen = -1;
        onPump = [this, started, pumps, seen, &stoppedAt]() mutable {
            if (stoppedAt >= 0)
                return;
            if (seen < 0 && started())
                seen = 0;
            if (seen >= 0 && seen++ == pumps) {
                stoppedAt = sim->NowMs();
                driver->Stop();
            }
        };
    }
    bool Requested(const std::string& start) const {
        const auto lines = sim->RequestLines("PC");
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }

    void ConnectAndHome() {
        ASSERT_TRUE(driver->Connect());
        driver->HomeAll();
        ASSERT_TRUE(driver->Homed);
        driver->WaitForMotionComplete();
        sim->ClearLogs();
    }

    // One turn of the program's event loop outside the driver's own waits (the heartbeat has a
    // thread of its own).
    void PumpLikeTheLoop() { ui::PumpMessages(); }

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
    std::function<void()> onPump;
    TSimOnLoopback sim{ui, &onPump};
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
    // A late answer well inside the two seconds (with room for a loaded host to greet), and one after.
    for (const Case& c : {Case{500, true}, Case{2500, false}}) {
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

// A short run, move by move as the controller carried it out: Z never moves together with X or Y
// (it rises first and plunges last), the arc ends on its end point to the step, the M3 comes after
// the moves before it and switches the spindle output, and everything runs at the one speed set.
TEST_F(VornE2eTest, ShortRunTakesExactlyItsPath) {
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(1000);
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-10, 10, 2));
    EXPECT_TRUE(driver->DoLinearBufferedProgram(-10, 10, -1));
    EXPECT_TRUE(driver->DoLinearBufferedProgram(-20.6, 10, -1));
    driver->ArcXYBuffered(-9.4, 10, -15, 10, 1);
    driver->DoMCodeBuffered(3, -1);
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-9.4, 10, 2));
    EXPECT_TRUE(driver->DoRapidBufferedProgram(-30, 20, 2));
    driver->WaitForMotionComplete();

    const auto xy = [](double mm) { return double(MMToStepsXY(mm)); };
    const auto zs = [](double mm) { return double(MMToStepsZ(mm)); };
    const double speed = xy(1000.0 / 60); // steps per second
    const double up = zs(2), down = zs(-1), y = xy(10);
    TExpectedPath path({0, 0, 0});
    path.Segment("linear", "MAIN", {0, 0, up}, speed)
        .Segment("linear", "MAIN", {xy(-10), y, up}, speed)
        .Segment("linear", "MAIN", {xy(-10), y, down}, speed)
        .Segment("linear", "MAIN", {xy(-20.6), y, down}, speed)
        .Segment("arc", "PC", {xy(-9.4), y, down}, speed)
        .Mcode(3)
        .Output(8, true)
        .Segment("linear", "MAIN", {xy(-9.4), y, up}, speed)
        .Segment("linear", "MAIN", {xy(-30), xy(20), up}, speed);
    EXPECT_EQ(PathLines(sim->MotionLog()), path.Lines());
}

TEST_F(VornE2eTest, NothingRunsAfterStop) {
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(1000);
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(driver->DoLinearBufferedProgram(-20.0 * i, 10 * (i % 2), 0));
    // Wait until MAIN is under way.
    for (int i = 0; i < 2000 && MainSegments().empty(); ++i) {
        PumpLikeTheLoop();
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

TEST_F(VornE2eTest, StopDuringHomingAndDuringAnMCodeMovesNothingAfterIt) {
    ASSERT_TRUE(driver->Connect());
    sim->ClearLogs();
    double stoppedAt = -1;

    // STOP while X searches its switch: Y never starts, and nothing returns to zero.
    StopAfter([this] { return Requested("DATUM 3 0"); }, 2, stoppedAt);
    driver->HomeAll();
    onPump = nullptr;
    ASSERT_GE(stoppedAt, 0);
    EXPECT_FALSE(driver->Homed);
    EXPECT_FALSE(Requested("DATUM 3 1") || Requested("DATUM 4 1") || Requested("MOVEABS"));
    for (const auto& s : sim->Segments()) {
        EXPECT_LE(s.startMs, stoppedAt) << s.kind;
        EXPECT_EQ(s.start[1], s.end[1]) << "Y moved: " << s.kind;
    }

    // STOP while the moves before an M3 run: no M-code request, the spindle stays off, and nothing
    // moves after the STOP.
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(300);
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(driver->DoLinearBufferedProgram(-10.0 * i, 5, 0));
    StopAfter([this] { return !MainSegments().empty(); }, 2, stoppedAt);
    driver->DoMCodeBuffered(3, -1);
    onPump = nullptr;
    ASSERT_GE(stoppedAt, 0);
    driver->WaitForMotionComplete();
    // (The STOP clears both cells: a request MAIN had not taken would run once the axes stand.)
    EXPECT_FALSE(Requested("SETTABLE 18 1 3") || Requested("SETTABLE 1 1 1"));
    for (const auto& e : sim->Events())
        EXPECT_NE(e.kind, "mcode") << e.text;
    EXPECT_EQ(sim->Output(8), 0);
    for (const auto& s : sim->Segments())
        EXPECT_LE(s.startMs, stoppedAt) << s.kind;
}

// A program that closes while its stream still has records in the controller leaves them there
// (MAIN only stops taking them). The next program must not let MAIN run them on: that would cut
// at depth, unhomed, before anyone asked for motion.
TEST_F(VornE2eTest, AClosedProgramsStreamDoesNotRunOnAtTheNextConnect) {
    ConnectAndHome();
    driver->StartBufferedMoves();
    driver->SetFeed(300);
    for (int i = 1; i <= 12; ++i)
        EXPECT_TRUE(driver->DoLinearBufferedProgram(-10.0 * i, 10 * (i % 2), -1));
    for (int i = 0; i < 2000 && MainSegments().empty(); ++i) {
        PumpLikeTheLoop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the stream is written in real time
    }
    ASSERT_FALSE(MainSegments().empty());
    driver.reset(); // the program closes

    // What MAIN had taken runs to its end; then the machine stands with records left unread.
    for (int i = 0; i < 5000 && sim->Table(118) == 0; ++i)
        sim->Advance(20);
    ASSERT_NE(sim->Table(118), 0);
    ASSERT_LT(sim->Table(998), sim->Table(999)) << "the fixture needs records left in the stream";
    const double standingAt = sim->NowMs();

    driver = std::make_unique<TControllerVornMotion>();
    ASSERT_TRUE(driver->Connect());
    for (int i = 0; i < 200; ++i)
        ui::PumpMessages();
    for (const auto& s : sim->Segments())
        EXPECT_LE(s.startMs, standingAt) << s.kind << " started after the next connect";
    EXPECT_EQ(sim->Table(998), sim->Table(999));
}

// The links dropped 2 s into a run of a 40 mm square cut twice, with the spindle on: the run's
// tail ends as a lost link (it used to end as a completed run), and MAIN stops the machine by
// itself a second after the PC's last heartbeat: the spindle off, nothing taken after that, and
// the rest of the program left unmade. The next connection takes the machine over at rest.
TEST_F(VornE2eTest, ADroppedLinkMidRunStopsTheMachineSoonAfter) {
    program.WriteVersion("15");
    sim->SetVr(0, 15);
    ConnectAndHome();
    EXPECT_TRUE(driver->StopsWithoutPc);
    driver->StartBufferedMoves();
    driver->DoMCodeBuffered(3, -1);
    ASSERT_EQ(sim->Output(8), 1);
    driver->SetFeed(600);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [x, y] : std::initializer_list<std::pair<double, double>>{{-50, 10}, {-50, 50}, {-10, 50}, {-10, 10}})
            EXPECT_TRUE(driver->DoLinearBufferedProgram(x, y, -1));
    sim->ClearLogs();
    const double start = sim->NowMs();
    double droppedAt = -1;
    onPump = [&] {
        if (!MainSegments().empty())
            sim.DropLinksAt(start + TSimOnLoopback::ControllerMs(2000), droppedAt);
    };
    driver->WaitForMotionComplete(); // the run's tail
    onPump = nullptr;
    ASSERT_GE(droppedAt, 0) << "the run ended before the drop";
    EXPECT_FALSE(driver->Connected);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Closed);

    // The controller on its own from here: until it has given up on the PC and stands.
    const auto gaveUp = [this] {
        for (const TSimEvent& e : sim->Events())
            if (e.kind == "pc-lost") return e.timeMs;
        return -1.0;
    };
    for (int i = 0; i < 1000 && gaveUp() < 0; ++i)
        sim->Advance(20);
    const double stoppedAt = gaveUp();
    ASSERT_GE(stoppedAt, 0) << "the machine never stopped by itself";
    const double pcMs = TSimOnLoopback::PcMs(stoppedAt - droppedAt);
    EXPECT_LE(pcMs, 2000) << "stood " << pcMs << " ms of the PC's clock after the drop";
    EXPECT_EQ(sim->Output(8), 0);
    EXPECT_EQ(sim->Table(121), 1);
    EXPECT_EQ(sim->Table(119), 0);
    EXPECT_LT(sim->Table(998), sim->Table(999)) << "the rest of the program was left unmade";
    const auto at = sim->Position();
    sim->Advance(5000);
    EXPECT_EQ(sim->Position(), at);
    for (const auto& s : sim->Segments())
        EXPECT_LE(s.startMs, stoppedAt) << s.kind << " started after the controller stopped";

    ASSERT_TRUE(driver->Connect());
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::None);
    EXPECT_EQ(sim->Table(121), 0);
    for (int i = 0; i < 100; ++i)
        PumpLikeTheLoop();
    EXPECT_EQ(sim->Position(), at);
}

} // namespace
