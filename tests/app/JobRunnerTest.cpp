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
#include <optional>
#include <set>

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
    void ShowConnection(bool connected) override { shown.push_back(connected ? "connected" : "disconnected"); }
    void ShowControls() override {}
    void ShowEmergencyStop(bool) override {}
    void ShowLinkLost(const std::string& message) override { shown.push_back("link lost: " + message); }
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

// One runner with its recording controller, view, owner and programs, connected and homed.
struct TBench {
    TBench() {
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
    ~TBench() { runner.SetController(nullptr); }
    TBench(const TBench&) = delete;
    TBench& operator=(const TBench&) = delete;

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

class JobRunnerTest : public ::testing::Test, public TBench {};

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
void RunInside(TBench& t, TPlace place, const std::function<void()>& inside) {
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
        ASSERT_TRUE(t.runner.SetJogMode(true));
        ASSERT_TRUE(t.runner.StartJog(1, 1));
        once();
        t.runner.StopJog();
        t.runner.SetJogMode(false);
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
        ASSERT_TRUE(t.runner.SetJogMode(true));
        t.runner.JogKeyUp(Qt::Key_Up);
        t.runner.SetJogMode(false);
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
        {"service place", [](TJobRunner& r) { return r.MarkHomed(true); }},
        {"spindle", [](TJobRunner& r) { return r.SpindleButton(); }},
        {"list operation or datum", [](TJobRunner& r) { return r.Allows(TActivity::ListBusy); }},
    };
    for (const TPlaceCase& busy : Places) {
        SCOPED_TRACE(busy.name);
        runner.Reset();
        RunInside(*this, busy.place, [&] {
            EXPECT_EQ(runner.Activity(), busy.activity);
            // Only the jog's own stop acts inside a jog (its key's release and Esc).
            TControlStates none;
            none.JogStop = busy.activity == TActivity::Jogging;
            EXPECT_EQ(runner.Controls(), none);
            const size_t before = MachineCalls(Log()).size();
            for (const TAsk& request : requests) EXPECT_FALSE(request.make(runner)) << request.name;
            EXPECT_EQ(MachineCalls(Log()).size(), before) << ::testing::PrintToString(Log());
            EXPECT_FALSE(runner.Reset());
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
        {"double-click move", TActivity::ManualMove,
         [](JobRunnerTest& t) {
             ASSERT_TRUE(t.runner.SetJogMode(true));
             t.runner.MoveTo(-1, 1);
         },
         "WaitForMotionStarted"},
        {"jog stop", TActivity::Jogging,
         [](JobRunnerTest& t) {
             ASSERT_TRUE(t.runner.SetJogMode(true));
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
    EXPECT_FALSE(runner.SetJogMode(true));
    EXPECT_FALSE(runner.StartJog(0, 1));
    EXPECT_EQ(MachineCalls(Log()), std::vector<std::string>{}) << ::testing::PrintToString(Log());
    controller.estopped = false;
    controller.ReadStatus();
    runner.StatusRead();
    EXPECT_TRUE(runner.SetJogMode(true));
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
        if (activity == TActivity::Jogging) runner.JogKeysLeft();
    };
    ASSERT_TRUE(runner.SetJogMode(true));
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
            EXPECT_NE(view.shown.back().find("lost during the program run"), std::string::npos) << view.shown.back();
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
        {"double-click", [](TJobRunner& r) { return r.SetJogMode(true) && r.MoveTo(-7, 8); },
         "LinearBuffered(-7,8,0)"},
        {"jog", [](TJobRunner& r) { return r.SetJogMode(true) && r.StartJog(0, -1) && r.StopJog(); },
         "LinearJog(0,-1)"},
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
    ASSERT_TRUE(runner.SetJogMode(true));
    controller.ClearLog();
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
    ASSERT_TRUE(runner.SetJogMode(true));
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
    // The lost link ended jog mode.
    EXPECT_FALSE(runner.JogMode());
    EXPECT_FALSE(runner.StartJog(0, 1));
    ASSERT_TRUE(runner.SetJogMode(true));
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


// ---- One set of rules for every entry point ----

// What the operator can ask of the owner, made as the window makes it.
struct TRequestCase {
    TRequest request;
    const char* name;
    std::function<void(TBench&)> make;
};
const TRequestCase Requests[] = {
    {TRequest::Go, "GO", [](TBench& b) { b.runner.Go(b.Request()); }},
    {TRequest::Reset, "RESET", [](TBench& b) { b.runner.Reset(); }},
    {TRequest::Home, "Home", [](TBench& b) { b.runner.Home(); }},
    {TRequest::ManualMove, "manual move", [](TBench& b) { b.runner.ManualMove(true, 0, {1, 0, 0}); }},
    {TRequest::JogMode, "the Jog button", [](TBench& b) { b.runner.SetJogMode(true); }},
    {TRequest::JogKey, "a jog key", [](TBench& b) { b.runner.JogKeyDown(Qt::Key_Left); }},
    {TRequest::JogStop, "Esc in the jog keys", [](TBench& b) { b.runner.JogKeyDown(Qt::Key_Escape); }},
    {TRequest::JogStop, "a jog key's release", [](TBench& b) { b.runner.JogKeyUp(Qt::Key_Up); }},
    {TRequest::TableMove, "the double-click move", [](TBench& b) { b.runner.MoveTo(-5, 5); }},
    // As the datum buttons do: the datum is set inside a list operation.
    {TRequest::Datum, "a datum",
     [](TBench& b) {
         if (b.runner.TakesDatum()) const TActivityScope scope(b.runner, TActivity::ListBusy);
     }},
    {TRequest::Spindle, "the Spindle button", [](TBench& b) { b.runner.SpindleButton(); }},
    {TRequest::Connect, "Connect or Disconnect",
     [](TBench& b) { b.runner.Connected() ? b.runner.Disconnect() : b.runner.Connect(); }},
    {TRequest::Settings, "a parameter or an option", [](TBench& b) { b.runner.SettingsChanged(); }},
};

// Everything a taken request changes: what went to the controller, what the window was shown, and
// the owner's own state.
struct TTrace {
    size_t calls = 0, shown = 0;
    TOwnerState state;
    explicit TTrace(TBench& b) : calls(b.Log().size()), shown(b.view.shown.size()), state(b.runner.State()) {}
    bool operator==(const TTrace& other) const {
        const TOwnerState& a = state;
        const TOwnerState& z = other.state;
        return calls == other.calls && shown == other.shown && a.Activity == z.Activity && a.Latched == z.Latched &&
               a.Connected == z.Connected && a.JogMode == z.JogMode && a.NotAtRest == z.NotAtRest;
    }
};

std::string Describe(const TOwnerState& s) {
    return std::string(ActivityName(s.Activity)) + (s.Latched ? " latched" : "") + (s.Connected ? "" : " unlinked") +
           (s.Homed ? " homed" : "") + (s.Estopped ? " estop" : "") + (s.GuardOpen ? " guard" : "") +
           (s.JogMode ? " jog-mode" : "") + (s.NotAtRest ? " not-at-rest" : "");
}

// Every request in every state the owner can be in: it is taken (it changes something) exactly when
// its control is enabled, so no entry point (a button, a key, a double-click, a menu item, assistive
// technology) can do what the window does not offer, nor miss what it offers.
TEST_F(JobRunnerTest, EveryRequestIsTakenExactlyWhenItsControlIsEnabled) {
    enum class TBase { Disconnected, Idle, Stopped };
    struct TWhere {
        const char* name;
        TBase base;
        std::optional<TPlace> place; // inside this activity's wait
    };
    std::vector<TWhere> wheres = {{"disconnected", TBase::Disconnected, {}}, {"idle", TBase::Idle, {}},
                                  {"stopped", TBase::Stopped, {}}};
    for (const TPlaceCase& p : Places) wheres.push_back({p.name, TBase::Idle, p.place});
    std::set<std::string> statesSeen;
    int checks = 0;
    for (const TWhere& where : wheres)
        for (int flags = 0; flags < 32; ++flags) {
            const bool homed = flags & 1, estop = flags & 2, guard = flags & 4, jogMode = flags & 8,
                       notAtRest = flags & 16;
            // Only a stop can leave the axes not reported at rest, and nothing but a list operation or
            // another stop starts from there.
            if (notAtRest && (where.base == TBase::Disconnected ||
                              (where.place && *where.place != TPlace::ListBusy && *where.place != TPlace::Stopping)))
                continue;
            for (const TRequestCase& request : Requests) {
                SCOPED_TRACE(std::string(where.name) + " " + std::to_string(flags) + ": " + request.name);
                TBench b;
                if (notAtRest) {
                    b.controller.atRest = false;
                    if (where.base == TBase::Stopped) {
                        b.runner.Stop();
                    } else {
                        // The stop at Connect found the axes still moving: no latch.
                        b.runner.SetConnected(false);
                        b.runner.SetConnected(true);
                    }
                    ASSERT_TRUE(b.runner.NotAtRest());
                } else if (where.base == TBase::Stopped) {
                    b.runner.Stop();
                }
                if (jogMode) b.runner.SetJogMode(true);
                if (where.base == TBase::Disconnected) {
                    b.controller.Connected = false;
                    b.runner.SetConnected(false);
                }
                const auto check = [&] {
                    b.controller.Homed = homed;
                    b.controller.IsEstopped = estop;
                    b.controller.GuardOpen = guard;
                    // The Jog button enters jog mode; it is not asked again once on.
                    if (request.request == TRequest::JogMode && b.runner.JogMode()) return;
                    const TOwnerState state = b.runner.State();
                    const bool enabled = ControlOf(EnabledControls(state), request.request);
                    EXPECT_EQ(enabled, b.runner.TakesRequest(request.request));
                    const TTrace before(b);
                    request.make(b);
                    const bool taken = !(TTrace(b) == before);
                    EXPECT_EQ(taken, enabled) << Describe(state) << ::testing::PrintToString(b.Log());
                    statesSeen.insert(Describe(state));
                    ++checks;
                };
                if (where.place)
                    RunInside(b, *where.place, check);
                else
                    check();
            }
        }
    // The states met cover every activity with and without its modes.
    EXPECT_GT(statesSeen.size(), 120u);
    EXPECT_GT(checks, 3000);
}


// ---- A lost link is a lost link ----

// The waits that pump messages inside an activity, and how the operator's messages name it.
struct TWaitPlace {
    const char* name;
    TPlace place;
    const char* named; // what a message says was under way
};
const TWaitPlace WaitPlaces[] = {
    {"the tail of a run", TPlace::RunTail, "during the program run"},
    {"a run's M-code", TPlace::RunMCode, "during the program run"},
    {"homing", TPlace::Homing, "during homing"},
    {"a manual move", TPlace::ManualMove, "during a manual move"},
    {"a jog's stop", TPlace::Jogging, "during a jog"},
    {"the controller's stop", TPlace::Stopping, "during a stop"},
};

// Each wait that pumps messages can find the link closed (the drivers then count as disconnected):
// the activity ends there as a lost link, with the message that names it, never as a finished run
// or move; and nothing more goes out.
TEST_F(JobRunnerTest, AWaitThatFindsTheLinkClosedEndsItsActivityAsALostLink) {
    for (const TWaitPlace& c : WaitPlaces) {
        SCOPED_TRACE(c.name);
        TBench b;
        size_t callsAtLoss = 0;
        RunInside(b, c.place, [&] {
            b.controller.linkOpen = false;
            callsAtLoss = MachineCalls(b.Log()).size();
        });
        // At once, not at the next status poll.
        EXPECT_EQ(b.runner.Activity(), TActivity::Disconnected);
        EXPECT_FALSE(b.runner.Running());
        EXPECT_FALSE(b.runner.Connected());
        // Said once, naming what it ended.
        std::vector<std::string> said;
        for (const std::string& line : b.view.shown)
            if (line.rfind("link lost: ", 0) == 0) said.push_back(line);
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(b.view.shown);
        EXPECT_NE(said[0].find(c.named), std::string::npos) << said[0];
        // A run that lost its link never shows as having ended idle.
        EXPECT_EQ(std::count(b.view.shown.begin(), b.view.shown.end(), "activity idle"), 0)
            << ::testing::PrintToString(b.view.shown);
        EXPECT_EQ(MachineCalls(b.Log()).size(), callsAtLoss) << ::testing::PrintToString(b.Log());
        // The poll that comes after finds nothing more to end.
        const size_t shown = b.view.shown.size();
        b.runner.LinkLost();
        EXPECT_EQ(b.view.shown.size(), shown);
    }
}

// The controller latches the emergency stop (even one pressed and released between two polls, which
// no poll of the input sees) and takes nothing more: a wait that finds it ends its activity as a
// STOP, latched, with a message naming the emergency stop; a run it cut short never ends as
// complete, and nothing more goes out.
TEST_F(JobRunnerTest, AStopTheControllerLatchedEndsItsActivityAsAStop) {
    for (const TWaitPlace& c : WaitPlaces) {
        // A stop under way was asked for: the latch cuts nothing short there.
        if (c.place == TPlace::Stopping) continue;
        SCOPED_TRACE(c.name);
        TBench b;
        size_t callsAtLatch = 0;
        RunInside(b, c.place, [&] {
            b.controller.machineStopCell = 1;
            callsAtLatch = MachineCalls(b.Log()).size();
        });
        EXPECT_EQ(b.runner.Activity(), TActivity::Stopped);
        EXPECT_FALSE(b.runner.Running());
        EXPECT_TRUE(b.runner.Connected());
        EXPECT_FALSE(b.controller.Homed);
        EXPECT_EQ(b.controller.Count("Stop"), 1) << ::testing::PrintToString(b.Log());
        // Said once, naming the emergency stop and what it cut short.
        ASSERT_EQ(b.ui.Messages().size(), 1u) << ::testing::PrintToString(b.ui.Messages());
        EXPECT_NE(b.ui.Messages()[0].find("emergency stop"), std::string::npos) << b.ui.Messages()[0];
        EXPECT_NE(b.ui.Messages()[0].find(c.named), std::string::npos) << b.ui.Messages()[0];
        // Never shown as a run that ended: only the spindle goes off after the latch.
        const auto calls = MachineCalls(b.Log());
        for (size_t i = callsAtLatch; i < calls.size(); ++i)
            EXPECT_EQ(calls[i], "setOutput(0,false)") << ::testing::PrintToString(b.Log());
        // Polls after it find nothing new to take.
        b.controller.ReadStatus();
        b.runner.StatusRead();
        EXPECT_EQ(b.ui.Messages().size(), 1u);
        // RESET releases it on the controller; GO runs again (once homed).
        ASSERT_TRUE(b.runner.Reset());
        EXPECT_NE(b.controller.IndexOf("ReleaseMachineStop"), -1);
        EXPECT_EQ(b.controller.machineStopCell, 0);
        b.controller.Homed = true;
        EXPECT_TRUE(b.runner.TakesRequest(TRequest::Go));
    }
}

// The status poll takes the latch too, whether or not the emergency stop is still held then: the
// run ends once, latched, with one stop and one message; a later latch is taken again.
TEST_F(JobRunnerTest, APollTakesTheStopTheControllerLatchedOnce) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "still held at the poll" : "released before the poll");
        TBench b;
        b.controller.ReadStatus();
        b.runner.StatusRead();
        b.controller.ClearLog();
        ASSERT_TRUE(b.runner.Go(b.Request()));
        b.controller.machineStopCell = 1;
        b.controller.estopped = held;
        b.controller.ReadStatus();
        b.runner.StatusRead();
        EXPECT_FALSE(b.runner.Running());
        EXPECT_EQ(b.runner.Activity(), TActivity::Stopped);
        EXPECT_EQ(b.controller.Count("Stop"), 1) << ::testing::PrintToString(b.Log());
        ASSERT_EQ(b.ui.Messages().size(), 1u);
        EXPECT_NE(b.ui.Messages()[0].find("emergency stop on the machine was pressed during the program run"),
                  std::string::npos)
            << b.ui.Messages()[0];
        // The requests still queued find the run over.
        b.PumpUntilIdle();
        EXPECT_EQ(b.controller.Count("RunStop"), 1);
        b.controller.estopped = false;
        b.controller.ReadStatus();
        b.runner.StatusRead();
        ASSERT_TRUE(b.runner.Reset());
        // Another stop of the controller's own, idle this time: taken and said again.
        b.controller.machineStopCell = 2;
        b.controller.ReadStatus();
        b.runner.StatusRead();
        EXPECT_EQ(b.runner.Activity(), TActivity::Stopped);
        ASSERT_EQ(b.ui.Messages().size(), 2u);
        EXPECT_NE(b.ui.Messages()[1].find("stopped by itself"), std::string::npos) << b.ui.Messages()[1];
    }
}

// What the operator is told when the link is lost says what is known: the controller's own report
// that it stopped, or a link that closed with a controller that stops by itself (or one whose code
// does not, when the update was declined); nothing when nothing moved or turned.
TEST_F(JobRunnerTest, TheLostLinkMessageSaysWhatIsKnownOfTheMachine) {
    using L = TControllerBasic::TLinkLoss;
    struct Case {
        TActivity activity;
        bool spindle;
        L how;
        bool stopsWithoutPc;
        std::vector<const char*> says; // empty: no message
    };
    const Case cases[] = {
        {TActivity::Running, false, L::Abandoned, true, {"stopped by itself during the program run", "Connect"}},
        {TActivity::Homing, false, L::Closed, true,
         {"lost during homing", "stops by itself", "if it is still moving, press the emergency stop"}},
        {TActivity::Jogging, false, L::Closed, false, {"lost during a jog", "may still be moving", "emergency stop"}},
        {TActivity::Idle, true, L::Closed, true, {"during a spindle run", "emergency stop"}},
        {TActivity::Idle, false, L::Closed, true, {}},
        {TActivity::Stopped, false, L::Closed, false, {}},
    };
    for (const Case& c : cases) {
        const std::string text = LinkLostMessage(c.activity, c.spindle, c.how, c.stopsWithoutPc);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.empty(), c.says.empty());
        for (const char* part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part;
    }
}

// The controller's report that it stopped the machine by itself (the heartbeat lapsed) ends the
// run at the next poll with its own message; a STOP with no link says that it cannot reach the
// machine instead of doing nothing.
TEST_F(JobRunnerTest, TheControllersOwnStopAndAStopWithoutALinkAreSaid) {
    controller.postRequests = false;
    ASSERT_TRUE(runner.Go(Request()));
    controller.FindLinkLost(TControllerBasic::TLinkLoss::Abandoned);
    runner.StatusRead();
    EXPECT_EQ(runner.Activity(), TActivity::Disconnected);
    ASSERT_FALSE(view.shown.empty());
    EXPECT_NE(view.shown.back().find("stopped by itself during the program run"), std::string::npos)
        << view.shown.back();
    controller.ClearLog();
    runner.Stop();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("no connection to the machine"), std::string::npos) << ui.Messages()[0];
    EXPECT_EQ(controller.Count("Stop"), 0);
}

// ---- A stop is a stop ----

// A controller that does not report its axes at rest after STOP: the operator is told, and RESET,
// GO and every manual control stay refused (the window shows the machine in motion) until a poll
// reports rest; Disconnect still works.
TEST_F(JobRunnerTest, AStopThatNeverReportsRestKeepsEverythingOff) {
    controller.atRest = false;
    runner.Stop();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("does not report its axes at rest"), std::string::npos);
    EXPECT_TRUE(runner.NotAtRest());
    EXPECT_EQ(runner.Activity(), TActivity::Stopped);
    const TControlStates controls = runner.Controls();
    EXPECT_FALSE(controls.Reset || controls.Go || controls.Home || controls.ManualMoves || controls.Jog ||
                 controls.Spindle || controls.Datums);
    EXPECT_TRUE(controls.Connect);
    controller.ClearLog();
    EXPECT_FALSE(runner.Reset());
    EXPECT_FALSE(runner.Home());
    EXPECT_FALSE(runner.SetJogMode(true));
    EXPECT_TRUE(MachineCalls(Log()).empty()) << ::testing::PrintToString(Log());
    // Still moving at the next poll: nothing changes.
    controller.ReadStatus();
    runner.StatusRead();
    EXPECT_FALSE(runner.Reset());
    // At rest: RESET, then GO.
    controller.atRest = true;
    controller.ReadStatus();
    runner.StatusRead();
    EXPECT_FALSE(runner.NotAtRest());
    EXPECT_TRUE(runner.Reset());
    EXPECT_TRUE(runner.Go(Request()));
    EXPECT_TRUE(PumpUntilIdle());

    // Disconnect is taken while the axes are not reported at rest.
    controller.atRest = false;
    runner.Stop();
    EXPECT_TRUE(runner.Disconnect());
    EXPECT_EQ(runner.Activity(), TActivity::Disconnected);
}

// ---- Jog mode is the owner's ----

// A second stop of a jog inside the first one's wait (Esc, a release, the focus leaving) returns
// without ending anything: the jog lasts until the first stop has brought the axes to rest, and GO
// is refused meanwhile.
TEST_F(JobRunnerTest, ASecondJogStopInsideTheFirstEndsNothing) {
    ASSERT_TRUE(runner.SetJogMode(true));
    ui.SetKeyDown(Qt::Key_Up, true);
    runner.JogKeyDown(Qt::Key_Up);
    ASSERT_EQ(runner.Activity(), TActivity::Jogging);
    bool inside = false;
    controller.onWait = [&](const std::string& call) {
        if (call != "LinearJogStop" || inside) return;
        inside = true;
        runner.JogKeyDown(Qt::Key_Escape);
        runner.JogKeysLeft();
        runner.JogKeyUp(Qt::Key_Up);
        EXPECT_FALSE(runner.StopJog());
        EXPECT_EQ(runner.Activity(), TActivity::Jogging);
        EXPECT_FALSE(runner.Go(Request()));
    };
    ui.SetKeyDown(Qt::Key_Up, false);
    runner.JogKeyUp(Qt::Key_Up);
    controller.onWait = nullptr;
    EXPECT_TRUE(inside);
    EXPECT_EQ(controller.Count("LinearJogStop"), 1);
    EXPECT_EQ(controller.IndexOf("RunStart"), -1);
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
    EXPECT_TRUE(runner.JogMode());
}

// Jog mode ends with GO, Home, RESET, every STOP and the link; while it is off, neither the jog
// keys nor the double-click move act.
TEST_F(JobRunnerTest, JogModeEndsWithEveryActivityThatTakesTheMachine) {
    struct Case {
        const char* name;
        std::function<void(JobRunnerTest&)> event;
    };
    const Case cases[] = {
        {"GO", [](JobRunnerTest& t) { t.runner.Go(t.Request()); t.PumpUntilIdle(); }},
        {"Home", [](JobRunnerTest& t) { t.runner.Home(); }},
        {"STOP", [](JobRunnerTest& t) { t.runner.Stop(); }},
        {"the emergency stop",
         [](JobRunnerTest& t) {
             t.controller.ReadStatus(); // released at the first poll
             t.runner.StatusRead();
             t.controller.estopped = true;
             t.controller.ReadStatus();
             t.runner.StatusRead();
             t.controller.estopped = false;
             t.controller.ReadStatus();
             t.runner.StatusRead();
         }},
        {"Disconnect", [](JobRunnerTest& t) { t.runner.Disconnect(); }},
        {"a lost link",
         [](JobRunnerTest& t) {
             t.controller.Connected = false;
             t.runner.LinkLost();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.Connected = controller.Homed = true;
        runner.SetConnected(true);
        runner.Reset();
        ASSERT_TRUE(runner.SetJogMode(true));
        c.event(*this);
        EXPECT_FALSE(runner.JogMode());
        controller.Connected = controller.Homed = true;
        runner.SetConnected(true);
        runner.Reset();
        controller.ClearLog();
        ui.SetKeyDown(Qt::Key_Left, true);
        runner.JogKeyDown(Qt::Key_Left);
        ui.SetKeyDown(Qt::Key_Left, false);
        runner.JogKeyUp(Qt::Key_Left);
        EXPECT_FALSE(runner.MoveTo(-5, 5));
        EXPECT_TRUE(MachineCalls(Log()).empty()) << ::testing::PrintToString(Log());
    }
}

} // namespace
