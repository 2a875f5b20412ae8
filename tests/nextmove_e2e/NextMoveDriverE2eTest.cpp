#include "core/ControllerNextmove.h"

#include "platform/wire/ControllerAddress.h"
#include "core/MachineUnits.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/core/NextMoveTestSupport.h"
#include "tests/core/SimLoopbackSupport.h"
#include "tests/tools/sim/MotionPath.h"
#include "tests/support/QtAppGuard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

// The driver on the simulated controller (see TSimOnLoopback for its clock).
class NextMoveE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSimConfig config;
        config.initialPosition = {-4000, -3000, -400};
        config.homeSwitch = {0, 0, 0};
        std::string error;
        ASSERT_TRUE(sim.Start(config, error)) << error;
        (*params).StepsPerMM = 400;
        (*params).StepsPerMMZ = 200;
        (*params).RapidRate = 3000;
        // Every switch lies on the positive side of where the machine stands.
        (*params).HomeDirectionX = 1;
        (*params).HomeDirectionY = 1;
        (*params).HomeDirectionZ = 1;
        driver = std::make_unique<TControllerNextMove>();
        driver->SetOnErrorMessage([this](void*, const std::string& text) { errors.push_back(text); });
        driver->SetOnDebugMessage([this](void*, const std::string& text) { debug.push_back(text); });
    }
    void TearDown() override { driver.reset(); }

    void ConnectAndHome() {
        ASSERT_TRUE(driver->Connect());
        driver->SetFeed(1200);
        driver->HomeAll();
        ASSERT_TRUE(driver->Homed);
        sim->ClearLogs();
    }
    // A slow 100 mm move in X after homing; `interrupt` runs at the 20th pump of the motion wait.
    void WaitForASlowMoveInterrupted(const std::function<void()>& interrupt) {
        ConnectAndHome();
        driver->SetFeed(60);
        driver->DoLinearBuffered(-100, 0, 0);
        int pumps = 0;
        onPump = [&] {
            if (++pumps == 20) interrupt();
        };
        driver->WaitForMotionComplete();
        onPump = nullptr;
    }
    // Presses STOP `pumps` pumps after `started` first holds; `stoppedAt` becomes the
    // controller's time of the STOP (-1 while not pressed).
    void StopAfter(std::function<bool()> started, int pumps, double& stoppedAt) {
        stoppedAt = -1;
        int seen = -1;
        onPump = [this, started, pumps, seen, &stoppedAt]() mutable {
            if (stoppedAt >= 0) return;
            if (seen < 0 && started()) seen = 0;
            if (seen >= 0 && seen++ == pumps) {
                stoppedAt = sim->NowMs();
                driver->Stop();
            }
        };
    }
    bool Requested(const std::string& start) const {
        const auto lines = sim->RequestLines("NM");
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    }
    std::vector<TSimSegment> MintSegments() const {
        std::vector<TSimSegment> found;
        for (const auto& segment : sim->Segments())
            if (segment.source == "Mint") found.push_back(segment);
        return found;
    }
    std::vector<TSimEvent> Events(const std::string& kind) const {
        std::vector<TSimEvent> found;
        for (const auto& event : sim->Events())
            if (event.kind == kind) found.push_back(event);
        return found;
    }

    TNextMoveFolder folder;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TParamsGuard params;
    std::function<void()> onPump;
    TSimOnLoopback sim{ui, &onPump};
    std::unique_ptr<TControllerNextMove> driver;
    Lines errors;
    Lines debug;
};

TEST_F(NextMoveE2eTest, ConnectStartsTheProgramAndHomingFindsTheSwitches) {
    ASSERT_TRUE(driver->Connect());
    EXPECT_TRUE(sim->MintRunning());
    EXPECT_EQ(sim->Comms(36), 1);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_TRUE(sim->DriveEnabled(axis));
        EXPECT_EQ(sim->ContourAngle(axis), 35);
        EXPECT_EQ(sim->ContourParameter(axis, 1), 34.9);
        EXPECT_EQ(sim->ContourMode(axis), 9);
    }
    driver->SetFeed(1200);
    driver->HomeAll();
    EXPECT_TRUE(driver->Homed);
    std::vector<TSimSegment> homing;
    for (const auto& segment : sim->Segments())
        if (segment.kind == "homing") homing.push_back(segment);
    ASSERT_FALSE(homing.empty());
    EXPECT_EQ(homing.front().end[0], homing.front().start[0]); // Z alone first
    EXPECT_EQ(homing.front().end[1], homing.front().start[1]);
    driver->ReadStatus();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_LT(std::abs(driver->CurrentPosInSteps[axis]), 200) << axis; // at the switch, backed off
    EXPECT_EQ(driver->StatusString.find("Guard Closed") != std::string::npos, true);
}

// A short program as the controller carried it out: the three axes move together at the feed set
// before each move, the arc ends on its end point to the step, and the M-code comes only once the
// moves before it have ended.
TEST_F(NextMoveE2eTest, ShortProgramTakesExactlyItsPath) {
    ConnectAndHome();
    driver->SetFeed(3000);
    driver->DoRapidBuffered(-20, 10, -1);
    driver->SetFeed(600);
    driver->DoLinearBuffered(-20, 20, -1);
    // Clockwise a quarter about (-20, 10): from (-20, 20) to (-10, 10).
    driver->ArcXYBuffered(-20, 10, 90);
    driver->DoMCodeBuffered(8, -1);
    driver->WaitForMotionComplete();
    EXPECT_TRUE(errors.empty());

    const auto xy = [](double mm) { return double(MMToStepsXY(mm)); };
    const auto zs = [](double mm) { return double(MMToStepsZ(mm)); };
    const double rapid = xy(3000.0 / 60), feed = xy(600.0 / 60); // steps per second
    const double z = zs(-1);
    TExpectedPath path({0, 0, 0});
    path.Segment("linear", "Mint", {xy(-20), xy(10), z}, rapid)
        .Segment("linear", "Mint", {xy(-20), xy(20), z}, feed)
        .Segment("arc", "Mint", {xy(-10), xy(10), z}, feed)
        .Mcode(8);
    EXPECT_EQ(PathLines(sim->MotionLog()), path.Lines());
    EXPECT_EQ(sim->Comms(1), 0);
}

TEST_F(NextMoveE2eTest, StopEndsTheMoveAndTheWait) {
    WaitForASlowMoveInterrupted([this] { driver->Stop(); });
    const auto segments = MintSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FALSE(segments[0].completed);
    EXPECT_GT(segments[0].end[0], MMToStepsXY(-100));
    EXPECT_TRUE(driver->Connected);
}

TEST_F(NextMoveE2eTest, MCodeThatNeverCompletesTimesOut) {
    ASSERT_TRUE(driver->Connect());
    sim->SetMcodeDwellMs(8, -1);
    const std::uint64_t start = ui.TickCountMs();
    driver->DoMCodeBuffered(8, -1);
    EXPECT_GE(ui.TickCountMs() - start, 5000u);
    EXPECT_EQ(errors, Lines{"MCode: M8 did not complete"});
}

TEST_F(NextMoveE2eTest, LostLinkEndsTheWaitAndDisconnects) {
    WaitForASlowMoveInterrupted([this] { sim->DropLinks(); });
    EXPECT_FALSE(driver->Connected);
}

// A request the controller refuses (here a move during an emergency stop) is not a lost link:
// the driver stays connected, so STOP, RESET and the status poll still reach the controller.
TEST_F(NextMoveE2eTest, RefusedMoveKeepsTheConnection) {
    ConnectAndHome();
    sim->SetEstop(true);
    driver->DoLinearBuffered(-10, 0, 0);
    driver->LinearJog(AxisX, 1);
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(MintSegments().empty());
    driver->ReadStatus();
    EXPECT_TRUE(driver->IsEstopped);
    EXPECT_TRUE(driver->Connected);
}

TEST_F(NextMoveE2eTest, ControllerEventsArriveOnTheMainThread) {
    TQtAppGuard app;
    ASSERT_TRUE(driver->Connect());
    debug.clear();
    sim->SetComms(7, 3);
    sim->RaiseEvent(7);
    const auto arrived = [this] {
        return std::find(debug.begin(), debug.end(), "EVENT VALUE:3") != debug.end();
    };
    // The control fetches its reports in the background; they are handed over by the event loop.
    for (int i = 0; i < 400 && !arrived(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(debug, (Lines{"DPREVent EVENT ***********7", "Read Comms:7;3", "EVENT VALUE:3"}));
}

TEST_F(NextMoveE2eTest, StopDuringHomingAndDuringAnMCodeMovesNothingAfterIt) {
    ASSERT_TRUE(driver->Connect());
    driver->SetFeed(1200);
    sim->ClearLogs();
    double stoppedAt = -1;

    // STOP while Z searches its switch: X and Y never start.
    StopAfter([this] { return Requested("SET Home 2"); }, 2, stoppedAt);
    driver->HomeAll();
    onPump = nullptr;
    ASSERT_GE(stoppedAt, 0);
    EXPECT_FALSE(driver->Homed);
    EXPECT_FALSE(Requested("SET Home 0") || Requested("SET Home 1"));
    for (const auto& s : sim->Segments()) {
        EXPECT_LE(s.startMs, stoppedAt) << s.kind;
        EXPECT_TRUE(s.start[0] == s.end[0] && s.start[1] == s.end[1]) << "X or Y moved: " << s.kind;
    }

    // STOP while an M3 waits for room in the full move buffer: no M-code request, and nothing
    // moves after the STOP.
    ConnectAndHome();
    driver->StopReset();
    driver->SetFeed(60);
    for (int i = 1; i <= 33; ++i) driver->DoLinearBuffered(-1.0 * i, 0, 0); // 1 running, 32 queued
    StopAfter([] { return true; }, 5, stoppedAt);
    driver->DoMCodeBuffered(3, -1);
    onPump = nullptr;
    ASSERT_GE(stoppedAt, 0);
    driver->WaitForMotionComplete();
    EXPECT_FALSE(Requested("SETCOMMS 18") || Requested("SETCOMMS 1 "));
    EXPECT_TRUE(Events("mcode").empty());
    for (const auto& s : sim->Segments()) EXPECT_LE(s.startMs, stoppedAt) << s.kind;
    EXPECT_TRUE(errors.empty());
}

// The link dropped 2 s into a run of a 40 mm square cut twice, with the spindle on: the wait ends
// as a lost link, and our controller program stops the machine by itself a second after the PC's
// last heartbeat: the buffered rest of the program left unmade, the spindle and the drives off.
TEST_F(NextMoveE2eTest, ADroppedLinkMidRunStopsTheMachineSoonAfter) {
    ConnectAndHome();
    EXPECT_TRUE(driver->StopsWithoutPc);
    driver->setOutput(0, true);
    driver->SetFeed(600);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [x, y] :
             std::initializer_list<std::pair<double, double>>{{-50, 10}, {-50, 50}, {-10, 50}, {-10, 10}})
            driver->DoLinearBuffered(x, y, -1);
    const double start = sim->NowMs();
    double droppedAt = -1;
    onPump = [&] { sim.DropLinksAt(start + TSimOnLoopback::ControllerMs(2000), droppedAt); };
    driver->WaitForMotionComplete(); // the run's tail
    onPump = nullptr;
    ASSERT_GE(droppedAt, 0) << "the run ended before the drop";
    EXPECT_FALSE(driver->Connected);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Closed);

    // The controller on its own from here: until it has given up on the PC and stands.
    for (int i = 0; i < 1000 && Events("pc-lost").empty(); ++i)
        sim->Advance(20);
    ASSERT_EQ(Events("pc-lost").size(), 1u) << "the machine never stopped by itself";
    const double stoppedAt = Events("pc-lost")[0].timeMs;
    const double pcMs = TSimOnLoopback::PcMs(stoppedAt - droppedAt);
    EXPECT_LE(pcMs, 2000) << "stood " << pcMs << " ms of the PC's clock after the drop";
    EXPECT_EQ(sim->Comms(38), 1);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_FALSE(sim->DriveEnabled(axis)) << axis;
    bool spindle = true;
    for (const TSimMotionEntry& e : sim->MotionLog())
        if (e.kind == TSimMotionEntry::TKind::Output && e.number == 0) spindle = e.on;
    EXPECT_FALSE(spindle);
    const auto at = sim->Position();
    sim->Advance(5000);
    EXPECT_EQ(sim->Position(), at);
    for (const auto& s : MintSegments())
        EXPECT_LE(s.startMs, stoppedAt) << s.kind << " started after the controller stopped";
    EXPECT_LT(MintSegments().size(), 8u) << "the rest of the program was left unmade";
}

} // namespace
