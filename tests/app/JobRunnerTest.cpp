// The one owner of machine motion without a window: the recording controller, a view that
// records what it is told, an owner object that hands the controller's next-block requests to
// the runner, as the window does, and settings of the test's own (no global is read or changed
// for the runner; the recording controller checks its moves against the default working area).
#include "tests/app/MainFormTestSupport.h"
#include "tests/app/RunnerTestSupport.h"

#include "app/JobRunner.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class TRecordingView : public IJobRunnerView {
public:
    std::vector<std::string> shown;
    // Runs when the activity is shown, as the window's reaction would (a focus change, say).
    std::function<void(TActivity)> onActivity;
    void ShowActivity(TActivity activity) override {
        shown.push_back(std::string("activity ") + ActivityName(activity));
        if (onActivity) onActivity(activity);
    }
    void ShowRunProgram(int listIndex) override { shown.push_back("program " + std::to_string(listIndex)); }
    void ShowSpindle(bool on) override { shown.push_back(on ? "spindle on" : "spindle off"); }
    void ShowControls() override {}
    void ShowStopTaken() override {}
    void ShowEmergencyStop(bool) override {}
    void ShowLinkLost(bool duringRun) override { shown.push_back(duringRun ? "link lost in a run" : "link lost"); }
};

// Receives the next-block requests.
class TOwner : public QObject {
public:
    explicit TOwner(TJobRunner& runner) : runner_(runner) {}
    bool event(QEvent* event) override {
        if (event->type() != static_cast<QEvent::Type>(WM_NEXT_BLOCK)) return QObject::event(event);
        runner_.NextBlock();
        return true;
    }

private:
    TJobRunner& runner_;
};

std::vector<std::string> MachineCalls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    for (const std::string& line : log)
        for (const char* kind : {"LinearBuffered", "RapidBuffered", "LinearRelative", "LinearJog(", "MCode",
                                 "setOutput", "Arc", "HomeAll", "RunStart", "StopReset"})
            if (line.rfind(kind, 0) == 0) calls.push_back(line);
    return calls;
}

class JobRunnerTest : public ::testing::Test {
public:
    JobRunnerTest() {
        Params->LoadParams(); // the recording controller's machine: the default working area
        controller.ownerHandle = &owner;
        controller.Connected = true;
        controller.Homed = true;
        runner.SetController(&controller);
        runner.SetConnected(true);
        programs.push_back(MakeProgram({.moves = {Move(mbtLinear, {-1, 1, 1}, {3}), Move(mbtLinear, {-2, 2, 1})}}));
        programs.push_back(MakeProgram({.moves = {Move(mbtLinear, {-3, 3, 1})}, .offset = {0, 100, 0}}));
        view.shown.clear();
        controller.ClearLog();
    }
    ~JobRunnerTest() override { runner.SetController(nullptr); }

    TRunRequest Request() const {
        TRunRequest request;
        for (const auto& program : programs) request.List.push_back({program.get(), false});
        return request;
    }
    bool PumpUntilIdle() {
        for (int i = 0; i < 2000 && runner.Running(); ++i) QCoreApplication::processEvents();
        return !runner.Running();
    }
    const std::vector<std::string>& Log() const { return controller.Log(); }

    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingEndCentreController controller;
    TRecordingView view;
    TRunnerSettings settings{.WorkOffset = {}, .RapidRate = 4000, .ProgramFeed = 1000, .JogSpeed = 3000,
                             .ReturnHome = {-200, 175, 0}};
    TJobRunner runner{view, [this] { return settings; }};
    TOwner owner{runner};
    std::vector<std::unique_ptr<TProgram>> programs;
};

TEST_F(JobRunnerTest, RunsTheProgramsWithoutAWindow) {
    ASSERT_TRUE(runner.Go(Request()));
    EXPECT_EQ(runner.Activity(), TActivity::Running);
    ASSERT_TRUE(PumpUntilIdle()) << ::testing::PrintToString(Log()) << ::testing::PrintToString(view.shown);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"RunStart", "MCode(3,-1)", "setOutput(0,true)",
                                                             "LinearBuffered(-1,1,1)", "LinearBuffered(-2,2,1)",
                                                             "LinearBuffered(-3,103,1)"}));
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
    EXPECT_EQ(view.shown, (std::vector<std::string>{"activity running", "program 0", "spindle on", "program 1",
                                                    "activity idle"}));
    // The driver got the work offset and the feed ceiling as values.
    EXPECT_EQ(controller.Frame().FeedCeiling, 4000);
}

TEST_F(JobRunnerTest, TheRunKeepsWhatItTookAtGo) {
    settings.WorkOffset = {-10, 0, 0};
    controller.postRequests = false;
    ASSERT_TRUE(runner.Go(Request()));
    // What changes after GO does not reach the run.
    programs[1]->Offset = {0, 300, 0};
    programs[1]->WontFit = true;
    settings.WorkOffset = {-20, 0, 0};
    settings.RapidRate = 100;
    controller.postRequests = true;
    PostNextBlock(&owner, 0, 0);
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(controller.Frame().WorkOffset, (TRVector{-10, 0, 0}));
    EXPECT_EQ(controller.Frame().FeedCeiling, 4000);
    EXPECT_EQ(MachineCalls(Log()).back(), "LinearBuffered(-13,103,1)");
}

// Where a test acts from: inside each activity (inside its wait where it has one).
enum class TPlace { Homing, ManualMove, Jogging, RunMCode, RunTail, Stopping, LoneJogStop, ListBusy, Idle };
struct TPlaceCase {
    const char* name;
    TPlace place;
    TActivity activity; // what the runner says it is doing there
};
const TPlaceCase Places[] = {
    {"homing", TPlace::Homing, TActivity::Homing},
    {"manual move", TPlace::ManualMove, TActivity::ManualMove},
    {"jogging", TPlace::Jogging, TActivity::Jogging},
    {"a run's M-code", TPlace::RunMCode, TActivity::Running},
    {"the tail of a run", TPlace::RunTail, TActivity::Running},
    {"the controller's stop", TPlace::Stopping, TActivity::Stopping},
    // Esc or the focus leaving the jog trap with no jog under way still stops the controller.
    {"a jog's stop with no jog under way", TPlace::LoneJogStop, TActivity::Stopping},
    {"list busy", TPlace::ListBusy, TActivity::ListBusy},
};

// Starts the activity of `place` and runs `inside` from within it, then lets it end as it would.
void RunInside(JobRunnerTest& t, TPlace place, const std::function<void()>& inside) {
    bool done = false;
    const auto once = [&] {
        if (done) return;
        done = true;
        inside();
    };
    const auto inWait = [&](const char* wait) {
        return [&, wait](const std::string& call) {
            if (call == wait) once();
        };
    };
    switch (place) {
    case TPlace::Homing:
        t.controller.onHome = once;
        t.runner.Home();
        break;
    case TPlace::ManualMove:
        t.controller.onWait = inWait("WaitForMotionStarted");
        t.runner.ManualMove(false, 3, {-1, 1, 0});
        break;
    case TPlace::Jogging:
        ASSERT_TRUE(t.runner.StartJog(1, 1));
        once();
        t.runner.StopJog();
        break;
    case TPlace::RunMCode:
    case TPlace::RunTail:
        if (place == TPlace::RunMCode)
            t.controller.onMCode = [&](int, double) { once(); };
        else
            t.controller.onWait = [&](const std::string& call) {
                if (call == "WaitForMotionComplete" && t.runner.InTail()) once();
            };
        ASSERT_TRUE(t.runner.Go(t.Request()));
        t.PumpUntilIdle();
        break;
    case TPlace::Stopping:
        t.controller.onWait = inWait("Stop");
        t.runner.Stop();
        break;
    case TPlace::LoneJogStop:
        t.controller.onWait = inWait("LinearJogStop");
        t.runner.StopJog();
        break;
    case TPlace::ListBusy: {
        const TActivityScope scope(t.runner, TActivity::ListBusy);
        once();
        break;
    }
    case TPlace::Idle: once(); break;
    }
    EXPECT_TRUE(done);
    t.controller.onHome = nullptr;
    t.controller.onWait = nullptr;
    t.controller.onMCode = nullptr;
}

// Every request that can move the machine or change what a run does, made while another activity
// is under way (the tail of a run and the controller's stop included): each is refused and sends
// nothing, and the controls that would make it are disabled.
TEST_F(JobRunnerTest, OneActivityAtATime) {
    struct TAsk {
        const char* name;
        std::function<bool(TJobRunner&)> make; // true when taken
    };
    const TAsk requests[] = {
        {"GO", [this](TJobRunner& r) { return r.Go(Request()); }},
        {"Home", [](TJobRunner& r) { return r.Home(); }},
        {"manual move", [](TJobRunner& r) { return r.ManualMove(true, 0, {-1, 1, 1}); }},
        {"double-click move", [](TJobRunner& r) { return r.MoveTo(-1, 1); }},
        {"jog", [](TJobRunner& r) { return r.StartJog(0, 1); }},
        {"jog mode", [](TJobRunner& r) { return r.EnterJogMode(); }},
        {"service place", [](TJobRunner& r) { return r.MarkHomed(true); }},
        {"spindle", [](TJobRunner& r) { return r.SpindleButton(); }},
        {"list operation or datum", [](TJobRunner& r) { return r.Allows(TActivity::ListBusy); }},
    };
    for (const TPlaceCase& busy : Places) {
        SCOPED_TRACE(busy.name);
        runner.Reset();
        RunInside(*this, busy.place, [&] {
            EXPECT_EQ(runner.Activity(), busy.activity);
            EXPECT_EQ(runner.Controls(), TControlStates{});
            const size_t before = MachineCalls(Log()).size();
            for (const TAsk& request : requests) EXPECT_FALSE(request.make(runner)) << request.name;
            EXPECT_EQ(MachineCalls(Log()).size(), before) << ::testing::PrintToString(Log());
            // RESET only waits for the controller's stop.
            EXPECT_EQ(runner.Reset(), busy.activity != TActivity::Stopping);
        });
        EXPECT_EQ(runner.Activity(), busy.place == TPlace::Stopping ? TActivity::Stopped : TActivity::Idle);
    }
}

TEST_F(JobRunnerTest, AnActivityEndedUnderItsWaitSendsNothingMore) {
    struct Case {
        const char* name;
        std::function<void(JobRunnerTest&)> interrupt;
        TActivity after;
    };
    const Case cases[] = {
        {"the link is lost", [](JobRunnerTest& t) { t.controller.Connected = false, t.runner.LinkLost(); },
         TActivity::Disconnected},
        {"STOP", [](JobRunnerTest& t) { t.runner.Stop(); }, TActivity::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.Connected = true;
        runner.SetConnected(true);
        runner.Reset();
        controller.ClearLog();
        bool interrupted = false;
        controller.onWait = [&](const std::string& call) {
            if (call != "WaitForMotionStarted" || interrupted) return;
            interrupted = true;
            c.interrupt(*this);
        };
        runner.ManualMove(false, 0, {-5, 0, 0});
        EXPECT_TRUE(interrupted);
        // The move's wait for its end is not made for a move that is over.
        EXPECT_EQ(controller.IndexOf("WaitForMotionComplete") >= 0, c.after == TActivity::Stopped);
        EXPECT_EQ(runner.Activity(), c.after);
        controller.onWait = nullptr;
    }
}

// A link lost inside a wait: the activity stays busy (so Connect and every other request are
// refused) until its wait has unwound, and sends nothing more; then the runner is disconnected.
TEST_F(JobRunnerTest, ALostLinkKeepsTheActivityUntilItsWaitHasUnwound) {
    struct Case {
        const char* name;
        TActivity activity;
        std::function<void(JobRunnerTest&)> start;
        const char* lostIn; // the wait in which the link goes
    };
    const Case cases[] = {
        {"homing", TActivity::Homing, [](JobRunnerTest& t) { t.runner.Home(); }, "HomeAll"},
        {"absolute move", TActivity::ManualMove,
         [](JobRunnerTest& t) { t.runner.ManualMove(false, 3, {-1, 1, 0}); }, "WaitForMotionStarted"},
        {"relative move", TActivity::ManualMove, [](JobRunnerTest& t) { t.runner.ManualMove(true, 0, {1, 1, 1}); },
         "LinearRelative"},
        {"double-click move", TActivity::ManualMove, [](JobRunnerTest& t) { t.runner.MoveTo(-1, 1); },
         "WaitForMotionStarted"},
        {"jog stop", TActivity::Jogging,
         [](JobRunnerTest& t) {
             ASSERT_TRUE(t.runner.StartJog(0, 1));
             t.runner.StopJog();
         },
         "LinearJogStop"},
        {"the controller's stop", TActivity::Stopping, [](JobRunnerTest& t) { t.runner.Stop(); }, "Stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.Connected = true;
        runner.SetConnected(true);
        runner.Reset();
        ASSERT_EQ(runner.Activity(), TActivity::Idle);
        bool lost = false;
        size_t callsAtLoss = 0;
        const auto loseLink = [&](const std::string& wait) {
            if (wait != c.lostIn || lost) return;
            lost = true;
            controller.Connected = false;
            runner.LinkLost();
            // The window refuses Connect while the activity is busy.
            EXPECT_EQ(runner.Activity(), c.activity);
            EXPECT_TRUE(IsBusy(runner.Activity()));
            EXPECT_FALSE(runner.Allows(TActivity::ListBusy));
            EXPECT_FALSE(runner.MarkHomed(true));
            callsAtLoss = MachineCalls(Log()).size();
        };
        controller.onHome = [&] { loseLink("HomeAll"); };
        controller.onWait = loseLink;
        c.start(*this);
        EXPECT_TRUE(lost);
        EXPECT_EQ(MachineCalls(Log()).size(), callsAtLoss);
        EXPECT_EQ(runner.Activity(), TActivity::Disconnected);
        controller.onHome = nullptr;
        controller.onWait = nullptr;
    }
}

// The window going stops whatever can move the machine, the tail of a run included (its queue
// still holds seconds of the program); a stop under way, a list operation or nothing at all is
// left alone.
TEST_F(JobRunnerTest, ClosingStopsEveryActivityThatMovesTheMachine) {
    std::vector<TPlaceCase> places(std::begin(Places), std::end(Places));
    places.push_back({"idle", TPlace::Idle, TActivity::Idle});
    for (const TPlaceCase& c : places) {
        SCOPED_TRACE(c.name);
        runner.Reset();
        controller.Homed = true; // a homing cut off by the STOP left it unhomed
        controller.ClearLog();
        RunInside(*this, c.place, [&] {
            EXPECT_EQ(runner.Activity(), c.activity);
            runner.Closing();
        });
        // A jog's stop with no jog under way is itself a stop of the controller.
        const bool moves = c.place != TPlace::ListBusy && c.place != TPlace::Idle && c.place != TPlace::LoneJogStop;
        // The controller's stop under way is the one STOP.
        EXPECT_EQ(controller.Count("Stop"), moves ? 1 : 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(runner.Stopped(), moves);
        EXPECT_FALSE(runner.Running());
    }
}

// Nothing moves during the emergency stop, whatever the window offers: a manual move's wait for
// the machine would never end.
TEST_F(JobRunnerTest, NoManualMotionDuringTheEmergencyStop) {
    controller.estopped = true;
    controller.ReadStatus();
    runner.StatusRead();
    controller.ClearLog();
    EXPECT_FALSE(runner.ManualMove(true, 0, {-1, 1, 1}));
    EXPECT_FALSE(runner.ManualMove(false, 3, {-1, 1, 1}));
    EXPECT_FALSE(runner.MoveTo(-1, 1));
    EXPECT_FALSE(runner.EnterJogMode());
    EXPECT_FALSE(runner.StartJog(0, 1));
    EXPECT_EQ(MachineCalls(Log()), std::vector<std::string>{}) << ::testing::PrintToString(Log());
    controller.estopped = false;
    controller.ReadStatus();
    runner.StatusRead();
    EXPECT_TRUE(runner.EnterJogMode());
}

// The emergency stop, and the guard opened when no tool is asked for, stop the machine once: the
// spindle goes off and the controller is told after the STOP has been latched.
TEST_F(JobRunnerTest, AnEmergencyStopOrAnOpenGuardStopsOnceAfterTheLatch) {
    for (const bool estop : {true, false}) {
        SCOPED_TRACE(estop ? "emergency stop" : "guard");
        controller.estopped = controller.guardOpen = false;
        controller.ReadStatus();
        runner.StatusRead();
        runner.Reset();
        controller.ClearLog();
        bool latchedAtStop = false;
        controller.onStop = [&] { latchedAtStop = runner.Stopped(); };
        (estop ? controller.estopped : controller.guardOpen) = true;
        controller.ReadStatus();
        runner.StatusRead();
        EXPECT_EQ(controller.Count("Stop"), 1) << ::testing::PrintToString(Log());
        EXPECT_EQ(controller.Count("setOutput(0,false)"), 1) << ::testing::PrintToString(Log());
        EXPECT_TRUE(latchedAtStop);
        EXPECT_EQ(runner.Activity(), TActivity::Stopped);
        controller.onStop = nullptr;
    }
}

// The window may take the jog back as soon as it is shown (the focus leaving the jog trap ends
// it): no jog may go out after its stop.
TEST_F(JobRunnerTest, AJogEndedWhileItIsShownIsNotSent) {
    view.onActivity = [&](TActivity activity) {
        if (activity == TActivity::Jogging) runner.StopJog();
    };
    runner.StartJog(0, 1);
    view.onActivity = nullptr;
    EXPECT_EQ(controller.IndexOf("LinearJog(0,1)"), -1) << ::testing::PrintToString(Log());
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
}

// The last block queued is not the end of the run: the machine has still to make the queue. Until
// the controller reports motion complete the run goes on and keeps its locks.
TEST_F(JobRunnerTest, TheRunLastsUntilTheMachineStands) {
    bool inTail = false;
    controller.onWait = [&](const std::string& call) {
        if (call != "WaitForMotionComplete" || inTail) return;
        inTail = true;
        EXPECT_EQ(MachineCalls(Log()).back(), "LinearBuffered(-3,103,1)");
        EXPECT_TRUE(runner.Running());
        EXPECT_TRUE(runner.InTail());
        EXPECT_EQ(runner.Activity(), TActivity::Running);
    };
    ASSERT_TRUE(runner.Go(Request()));
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_TRUE(inTail);
    EXPECT_LT(controller.IndexOf("FinishMoves"), controller.IndexOf("WaitForMotionComplete"));
    EXPECT_LT(controller.IndexOf("WaitForMotionComplete"), controller.IndexOf("RunStop"));
    EXPECT_EQ(controller.Count("RunStop"), 1);
    EXPECT_FALSE(runner.InTail());
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
}

// The tail's wait ends as every wait does: on STOP, the emergency stop, the guard or a lost link;
// the run then ends once, and nothing more goes out.
TEST_F(JobRunnerTest, TheTailEndsOnStopTheEmergencyStopTheGuardOrALostLink) {
    struct Case {
        const char* name;
        std::function<void(JobRunnerTest&)> event;
        TActivity after;
        int stops;
    };
    // The status poll reads an input that came on.
    const auto poll = [](bool TRecordingController::*input) {
        return [input](JobRunnerTest& t) {
            t.controller.*input = true;
            t.controller.ReadStatus();
            t.runner.StatusRead();
        };
    };
    const Case cases[] = {
        {"STOP", [](JobRunnerTest& t) { t.runner.Stop(); }, TActivity::Stopped, 1},
        {"emergency stop", poll(&TRecordingController::estopped), TActivity::Stopped, 1},
        {"guard", poll(&TRecordingController::guardOpen), TActivity::Stopped, 1},
        {"lost link",
         [](JobRunnerTest& t) {
             t.controller.Connected = false;
             t.runner.LinkLost();
         },
         TActivity::Disconnected, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.estopped = controller.guardOpen = false;
        controller.Connected = controller.Homed = true;
        controller.ReadStatus();
        runner.StatusRead();
        runner.SetConnected(true);
        runner.Reset();
        controller.ClearLog();
        view.shown.clear();
        size_t callsAtEvent = 0;
        RunInside(*this, TPlace::RunTail, [&] {
            c.event(*this);
            callsAtEvent = MachineCalls(Log()).size();
        });
        EXPECT_EQ(runner.Activity(), c.after);
        EXPECT_FALSE(runner.Running());
        EXPECT_EQ(controller.Count("RunStop"), 1) << ::testing::PrintToString(Log());
        EXPECT_EQ(controller.Count("Stop"), c.stops);
        EXPECT_EQ(MachineCalls(Log()).size(), callsAtEvent);
        if (c.after == TActivity::Disconnected) {
            EXPECT_EQ(view.shown.back(), "link lost in a run");
        }
    }
}

// STOP is an activity until the controller's stop has returned (the Vorn driver waits there for
// the axes to come to rest): RESET and GO inside it are refused, and the run after it starts from
// where the axes stand once they have stopped.
TEST_F(JobRunnerTest, ARunAfterAStopStartsWhereTheAxesCameToRest) {
    // Its first block gives only Z: X and Y stay where the tool stands at GO.
    programs.clear();
    programs.push_back(MakeProgram({.moves = {Move(mbtRapid, {NG, NG, 2})}}));
    controller.positionInSteps = {-4000, 4000, 0}; // (-10, 10) while the axes run down
    bool inside = false;
    controller.onWait = [&](const std::string& call) {
        if (call != "Stop" || inside) return;
        inside = true;
        EXPECT_EQ(runner.Activity(), TActivity::Stopping);
        EXPECT_FALSE(runner.Reset());
        EXPECT_FALSE(runner.Go(Request()));
        controller.positionInSteps = {-8000, 8000, 0}; // at rest at (-20, 20)
    };
    runner.Stop();
    controller.onWait = nullptr;
    ASSERT_TRUE(inside);
    EXPECT_EQ(controller.IndexOf("RunStart"), -1);
    EXPECT_EQ(runner.Activity(), TActivity::Stopped);
    EXPECT_TRUE(runner.Controls().Reset);
    EXPECT_FALSE(runner.Controls().Go);
    ASSERT_TRUE(runner.Reset());
    ASSERT_TRUE(runner.Go(Request()));
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(MachineCalls(Log()).back(), "RapidBuffered(-20,20,2)");
}

// Manual motion after STOP follows one rule: every manual move and jog is taken, the owner
// releasing the controller's own stop for it (which would drop the move without a word); the
// run's latch stays, so GO still needs RESET.
TEST_F(JobRunnerTest, ManualMovesAfterStopReleaseTheControllersStopOnly) {
    struct Case {
        const char* name;
        std::function<bool(TJobRunner&)> move;
        const char* call;
    };
    const Case cases[] = {
        {"Go X", [](TJobRunner& r) { return r.ManualMove(false, 0, {-5, 0, 0}); }, "LinearBuffered(-5,0,0)"},
        {"XYZ", [](TJobRunner& r) { return r.ManualMove(false, 3, {-5, 6, -1}); }, "LinearBuffered(-5,6,-1)"},
        {"incremental Y", [](TJobRunner& r) { return r.ManualMove(true, 1, {0, 2, 0}); }, "LinearRelative(0,2,0)"},
        {"double-click", [](TJobRunner& r) { return r.MoveTo(-7, 8); }, "LinearBuffered(-7,8,0)"},
        {"jog", [](TJobRunner& r) { return r.StartJog(0, -1) && r.StopJog(); }, "LinearJog(0,-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.Stop();
        controller.ClearLog();
        EXPECT_TRUE(c.move(runner));
        EXPECT_EQ(controller.IndexOf(std::string("Dropped ") + c.call), -1) << ::testing::PrintToString(Log());
        const int release = controller.IndexOf("StopReset");
        ASSERT_GE(release, 0);
        EXPECT_LT(release, controller.IndexOf(c.call));
        EXPECT_TRUE(runner.Stopped());
        EXPECT_EQ(runner.Activity(), TActivity::Stopped);
        EXPECT_FALSE(runner.Controls().Go);
        EXPECT_TRUE(runner.Controls().Reset);
        EXPECT_FALSE(runner.Go(Request()));
    }
}

// The double-click move goes to a machine point, which means nothing before homing: it waits for
// Home as GO does. A jog needs no homing.
TEST_F(JobRunnerTest, TheDoubleClickMoveWaitsForHome) {
    controller.Homed = false;
    EXPECT_FALSE(runner.MoveTo(-7, 8));
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{"Please home the machine first !"});
    EXPECT_TRUE(MachineCalls(Log()).empty()) << ::testing::PrintToString(Log());
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
    EXPECT_TRUE(runner.StartJog(2, 1));
    EXPECT_GE(controller.IndexOf("LinearJog(2,1)"), 0);
    EXPECT_TRUE(runner.StopJog());
}

// The feed override goes through the owner: during homing, whose driver sets its axes up between
// waits that pump messages, it is held, and applied once homing has ended.
TEST_F(JobRunnerTest, TheFeedOverrideWaitsForHomingToEnd) {
    controller.onHome = [&] {
        runner.SetFeedOverride(50);
        EXPECT_EQ(controller.IndexOf("FeedOverride(50)"), -1);
        EXPECT_EQ(runner.FeedOverride(), 50);
    };
    ASSERT_TRUE(runner.Home());
    controller.onHome = nullptr;
    EXPECT_GT(controller.IndexOf("FeedOverride(50)"), controller.IndexOf("HomeAll"));
    EXPECT_EQ(controller.FeedOverride(), 50);
    runner.SetFeedOverride(70); // at once otherwise
    EXPECT_EQ(Log().back(), "FeedOverride(70)");
}

// A link lost between a jog's start and its stop leaves the jog running to the end of travel. At
// the next Connect the owner stops whatever the controller still does before the machine counts
// as idle; that stop latches nothing.
TEST_F(JobRunnerTest, ConnectStopsWhatTheControllerStillDoes) {
    ASSERT_TRUE(runner.StartJog(0, 1));
    controller.Connected = false;
    runner.LinkLost();
    EXPECT_EQ(runner.Activity(), TActivity::Disconnected);
    controller.ClearLog();
    controller.Connected = true;
    bool inside = false;
    controller.onWait = [&](const std::string& call) {
        if (call != "Stop") return;
        inside = true;
        EXPECT_EQ(runner.Activity(), TActivity::Stopping);
        EXPECT_FALSE(runner.StartJog(0, 1));
    };
    runner.SetConnected(true);
    controller.onWait = nullptr;
    EXPECT_TRUE(inside);
    EXPECT_EQ(Log(), (std::vector<std::string>{"Stop", "StopReset"}));
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
    EXPECT_FALSE(runner.Stopped());
    EXPECT_TRUE(runner.StartJog(0, 1));
}

// The axes an absolute move does not name keep where the machine stands when the move is taken,
// not where the last status poll saw it (which may be from before the machine came to rest).
TEST_F(JobRunnerTest, AnAbsoluteMoveKeepsTheOtherAxesWhereTheMachineStandsNow) {
    controller.positionInSteps = {-4000, 4000, 0};
    controller.ReadStatus(); // the last poll, the machine still moving
    controller.positionInSteps = {-8000, 8000, 0};
    ASSERT_TRUE(runner.ManualMove(false, 0, {-5, 0, 0}));
    EXPECT_GE(controller.IndexOf("LinearBuffered(-5,20,0)"), 0) << ::testing::PrintToString(Log());
}

} // namespace
