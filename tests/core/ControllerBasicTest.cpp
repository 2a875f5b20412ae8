/*
 * Tests TControllerBasic through a subclass that records the moves its guarded entry points hand
 * on, instead of sending them to a controller. Each test gets a fresh recording UI, installed for
 * the test's lifetime by TUiGuard, a parameter guard on a path that does not exist, and a new
 * controller. The tests cover feed clamping, working-area checks and their messages, the work
 * offset, turning read steps into positions under motor directions, event handlers, and the
 * next-block request posted through Qt's event queue.
 */
#include "core/ControllerBasic.h"

#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/support/QtAppGuard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Records what the guarded moves hand on, and exposes the event helpers.
class TRecordingController : public TControllerBasic {
public:
    // kind is 'L' for a linear move and 'R' for a rapid; the defaulted == lets whole vectors of
    // them be compared in one expectation.
    struct TQueued {
        char kind;
        double x, y, z;
        bool operator==(const TQueued&) const = default;
    };
    std::vector<TQueued> queued;

    // The guarded moves call these only after their limit check passes, so a refused move leaves
    // queued unchanged.
    void DoLinearBuffered(double x, double y, double z) override { queued.push_back({'L', x, y, z}); }
    void DoRapidBuffered(double x, double y, double z) override { queued.push_back({'R', x, y, z}); }
    using TControllerBasic::DoDebugMessage;
    using TControllerBasic::DoErrorMessage;
    using TControllerBasic::TakeReadSteps;
};

class ControllerBasicTest : public ::testing::Test {
protected:
    // ui is declared before uiGuard, so it is fully built when the guard takes it; reordering
    // those members would hand the guard an unconstructed object.
    ControllerBasicTest() : uiGuard(ui) {}

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard;
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TRecordingController controller;
};

TEST_F(ControllerBasicTest, CreationState) {
    EXPECT_EQ(controller.Feed(), 100);
    EXPECT_FALSE(controller.Connected);
    EXPECT_FALSE(controller.Homed);
    EXPECT_EQ(controller.ownerHandle, nullptr);
}

TEST_F(ControllerBasicTest, FeedIsClampedCeilingFirstThenFloor) {
    struct Case {
        double rapidRate, feed, expected;
    };
    // Trace of {30, 100, 50}: 100 is first cut to the rapid rate 30, then raised to the floor 50,
    // so the floor wins. Zero and NaN also end at 50.
    const Case cases[] = {
        {3000, 100, 100}, {30, 100, 50}, {3000, 0, 50}, {3000, 99999, 3000}, {3000, std::nan(""), 50},
    };
    for (const auto& c : cases) {
        controller.SetFrame({{}, c.rapidRate});
        controller.SetFeed(c.feed);
        EXPECT_EQ(controller.Feed(), c.expected) << c.rapidRate << " " << c.feed;
    }
}

TEST_F(ControllerBasicTest, MovesOnTheLimitsAreQueued) {
    // Default limits X -330..0, Y -5..210, Z -35..5.
    EXPECT_TRUE(controller.DoLinearBufferedMachine(-330, 210, 5));
    EXPECT_TRUE(controller.DoRapidBufferedMachine(0, -5, -35));
    EXPECT_EQ(controller.queued, (std::vector<TRecordingController::TQueued>{{'L', -330, 210, 5}, {'R', 0, -5, -35}}));
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(ControllerBasicTest, MovesOutsideAreReportedAndNotQueued) {
    using Op = bool (TControllerBasic::*)(double, double, double);
    struct Case {
        Op op;
        double x;
        const char* message;
    };
    // Y 100 and Z 0 are inside, so only X overshoots. The message gives the signed excess: 2 is 2
    // past the maximum 0, and -332 is -2 beyond the minimum -330.
    const Case cases[] = {
        {&TControllerBasic::DoLinearBufferedProgram, 2,
         "Linear move is out of the machines working area by: X:2.000 Y:0.000 Z:0.000"},
        {&TControllerBasic::DoLinearBufferedProgram, -332,
         "Linear move is out of the machines working area by: X:-2.000 Y:0.000 Z:0.000"},
        {&TControllerBasic::DoRapidBufferedProgram, 2,
         "Rapid move is out of the machines working area by: X:2.000 Y:0.000 Z:0.000"},
        {&TControllerBasic::DoRapidBufferedMachine, 2,
         "Machine (G28) move is out of the machines working area by: X:2.000 Y:0.000 Z:0.000"},
        {&TControllerBasic::DoLinearBufferedMachine, 2,
         "Machine move is out of the machines working area by: X:2.000 Y:0.000 Z:0.000"},
    };
    for (const auto& c : cases) {
        ui.Clear();
        EXPECT_FALSE((controller.*c.op)(c.x, 100, 0));
        EXPECT_EQ(ui.Messages(), std::vector<std::string>{c.message});
    }
    EXPECT_TRUE(controller.queued.empty());
}

TEST_F(ControllerBasicTest, OnlyProgramMovesGetTheWorkOffset) {
    // Program moves get the offset added: (1, 2, 3) becomes (-99, 52, -7). Machine moves are taken
    // as given.
    controller.SetFrame({{-100, 50, -10}});
    EXPECT_TRUE(controller.DoLinearBufferedProgram(1, 2, 3));
    EXPECT_TRUE(controller.DoRapidBufferedProgram(1, 2, 3));
    EXPECT_TRUE(controller.DoLinearBufferedMachine(-1, 2, 3));
    // Inside as machine co-ordinates only with the offset added.
    EXPECT_FALSE(controller.DoRapidBufferedMachine(1, 2, 3));
    EXPECT_EQ(controller.queued, (std::vector<TRecordingController::TQueued>{
                                     {'L', -99, 52, -7}, {'R', -99, 52, -7}, {'L', -1, 2, 3}}));
}

TEST_F(ControllerBasicTest, PositionFinishAppliesMotorDirections) {
    params->MotorDirectionY = -1;
    // X and Y convert at 400 steps per mm, so 400 gives 1 and -800 gives -2.
    controller.TakeReadSteps(TIVector{400, 800, 7874});
    controller.ReadStatus();
    EXPECT_EQ(controller.CurrentPosInSteps, (TIVector{400, -800, 7874}));
    EXPECT_DOUBLE_EQ(controller.CurrentPos.x, 1);
    EXPECT_DOUBLE_EQ(controller.CurrentPos.y, -2);
    EXPECT_NEAR(controller.CurrentPos.z, 99.99968, 1e-5);
}

TEST_F(ControllerBasicTest, PollsWithoutAFreshReadKeepThePosition) {
    // Once the link is gone the drivers read nothing; the last position must not flip with every
    // poll, or a datum taken then (a poll, then the position) would land on its mirror image.
    params->MotorDirectionX = -1;
    params->MotorDirectionY = -1;
    controller.TakeReadSteps(TIVector{400, 800, 7874});
    controller.ReadStatus();
    const TRVector shown = controller.CurrentPos;
    for (int poll = 0; poll < 3; ++poll) {
        controller.ReadStatus();
        EXPECT_EQ(controller.CurrentPosInSteps, (TIVector{-400, -800, 7874})) << poll;
        EXPECT_EQ(controller.CurrentPos, shown) << poll;
    }
    controller.TakeReadSteps(TIVector{400, 800, 7874}); // the link is back
    controller.ReadStatus();
    EXPECT_EQ(controller.CurrentPos, shown);
}

TEST_F(ControllerBasicTest, EventsReachTheirHandlersOrAreDropped) {
    // Sent before any handler is set, so it must simply be dropped.
    controller.DoDebugMessage("nobody listens");
    std::vector<std::string> debug, errors;
    controller.SetOnDebugMessage([&](void* sender, const std::string& text) {
        EXPECT_EQ(sender, &controller);
        debug.push_back(text);
    });
    controller.SetOnErrorMessage([&](void*, const std::string& text) { errors.push_back(text); });
    controller.DoDebugMessage("StartedJog");
    controller.DoErrorMessage("MCode: M8 did not complete");
    EXPECT_EQ(debug, std::vector<std::string>{"StartedJog"});
    EXPECT_EQ(errors, std::vector<std::string>{"MCode: M8 did not complete"});
}

class TBlockReceiver : public QObject {
public:
    int received = 0;
    // Counts only WM_NEXT_BLOCK events and hands every other event to QObject::event, so Qt's own
    // events still work.
    bool event(QEvent* e) override {
        if (e->type() != static_cast<QEvent::Type>(WM_NEXT_BLOCK))
            return QObject::event(e);
        ++received;
        return true;
    }
};

TEST(NextBlockRequest, IsPostedNotSent) {
    TQtAppGuard app;
    TBlockReceiver owner;
    PostNextBlock(&owner, 0, 0);
    // Still zero right after the call: the event is queued, not delivered at once, and arrives
    // only when processEvents runs.
    EXPECT_EQ(owner.received, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.received, 1);
    PostNextBlock(nullptr, 0, 0); // no owner yet: nothing to do
}

} // namespace
