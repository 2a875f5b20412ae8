// The one owner of machine motion without a window: the recording controller, a view that
// records what it is told, and an owner object that hands the controller's next-block requests to
// the runner, as the window does.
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
    void ShowHomed() override {}
    void ShowGoReset(bool go, bool reset) override {
        shown.push_back(std::string("GO ") + (go ? "on" : "off") + ", RESET " + (reset ? "on" : "off"));
    }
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
                                 "setOutput", "Arc", "HomeAll", "RunStart"})
            if (line.rfind(kind, 0) == 0) calls.push_back(line);
    return calls;
}

class JobRunnerTest : public ::testing::Test {
public:
    JobRunnerTest() {
        Params->LoadParams(); // the defaults, as the window starts with
        Params->TravelXPositive = 500;
        Params->TravelYPositive = 500;
        Params->StepsPerMMZ = 400;
        controller.ownerHandle = &owner;
        controller.Connected = true;
        controller.Homed = true;
        runner.SetController(&controller);
        runner.SetConnected(true);
        programs.push_back(MakeProgram({.moves = {Move(mbtLinear, {1, 1, 1}, {3}), Move(mbtLinear, {2, 2, 1})}}));
        programs.push_back(MakeProgram({.moves = {Move(mbtLinear, {3, 3, 1})}, .offset = {0, 100, 0}}));
        view.shown.clear();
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
    TJobRunner runner{view};
    TOwner owner{runner};
    std::vector<std::unique_ptr<TProgram>> programs;
};

TEST_F(JobRunnerTest, RunsTheProgramsWithoutAWindow) {
    ASSERT_TRUE(runner.Go(Request()));
    EXPECT_EQ(runner.Activity(), TActivity::Running);
    ASSERT_TRUE(PumpUntilIdle()) << ::testing::PrintToString(Log()) << ::testing::PrintToString(view.shown);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"RunStart", "MCode(3,-1)", "setOutput(0,true)",
                                                             "LinearBuffered(1,1,1)", "LinearBuffered(2,2,1)",
                                                             "LinearBuffered(3,103,1)"}));
    EXPECT_EQ(runner.Activity(), TActivity::Idle);
    EXPECT_EQ(view.shown, (std::vector<std::string>{"activity running", "program 0", "spindle on", "program 1",
                                                    "activity idle"}));
    // The driver got the work offset and the feed ceiling as values.
    EXPECT_EQ(controller.Frame().FeedCeiling, Params->RapidRate);
}

// The work offset is global: a test that changes it puts it back however it ends.
struct TWorkOffsetGuard {
    TRVector saved = WorkOffset;
    ~TWorkOffsetGuard() {
        WorkOffset = saved;
        ApplyWorkOffset();
    }
};

TEST_F(JobRunnerTest, TheRunKeepsWhatItTookAtGo) {
    const TWorkOffsetGuard offsetGuard;
    WorkOffset = {-10, 0, 0};
    ApplyWorkOffset();
    controller.postRequests = false;
    ASSERT_TRUE(runner.Go(Request()));
    // What changes after GO does not reach the run.
    programs[1]->Offset = {0, 300, 0};
    programs[1]->WontFit = true;
    WorkOffset = {-20, 0, 0};
    ApplyWorkOffset();
    Params->RapidRate = 100;
    controller.postRequests = true;
    PostNextBlock(&owner, 0, 0);
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(controller.Frame().WorkOffset, (TRVector{-10, 0, 0}));
    EXPECT_NE(controller.Frame().FeedCeiling, 100);
    EXPECT_EQ(MachineCalls(Log()).back(), "LinearBuffered(-7,103,1)");
}

// Every request that can move the machine or change what a run does, made while another activity
// is under way: each is refused and sends nothing.
TEST_F(JobRunnerTest, OneActivityAtATime) {
    struct TAsk {
        const char* name;
        std::function<bool(TJobRunner&)> make; // true when taken
    };
    const TAsk requests[] = {
        {"GO", [this](TJobRunner& r) { return r.Go(Request()); }},
        {"Home", [](TJobRunner& r) { return r.Home(); }},
        {"manual move", [](TJobRunner& r) { return r.ManualMove(true, 0, {1, 1, 1}); }},
        {"double-click move", [](TJobRunner& r) { return r.MoveTo(-1, 1, 0); }},
        {"jog", [](TJobRunner& r) { return r.StartJog(0, 1); }},
        {"jog mode", [](TJobRunner& r) { return r.EnterJogMode(); }},
        {"service place", [](TJobRunner& r) { return r.MarkHomed(true); }},
        {"spindle", [](TJobRunner& r) { return r.SpindleButton(); }},
        {"list operation or datum", [](TJobRunner& r) { return r.Allows(TActivity::ListBusy); }},
    };
    struct Busy {
        const char* name;
        TActivity activity;
    };
    for (const Busy& busy : {Busy{"homing", TActivity::Homing}, Busy{"manual move", TActivity::ManualMove},
                             Busy{"jogging", TActivity::Jogging}, Busy{"running", TActivity::Running},
                             Busy{"list busy", TActivity::ListBusy}}) {
        SCOPED_TRACE(busy.name);
        bool inside = false;
        const auto tryAll = [&] {
            if (inside) return;
            inside = true;
            EXPECT_EQ(runner.Activity(), busy.activity);
            const size_t before = MachineCalls(Log()).size();
            for (const TAsk& request : requests) EXPECT_FALSE(request.make(runner)) << request.name;
            EXPECT_EQ(MachineCalls(Log()).size(), before);
        };
        controller.onHome = tryAll;
        controller.onWait = [&](const std::string& call) {
            if (call != "LinearJogStop") tryAll();
        };
        controller.onMCode = [&](int, double) { tryAll(); };
        switch (busy.activity) {
        case TActivity::Homing: runner.Home(); break;
        case TActivity::ManualMove: runner.ManualMove(false, 3, {-1, 1, 0}); break;
        case TActivity::Jogging:
            ASSERT_TRUE(runner.StartJog(1, 1));
            tryAll();
            runner.StopJog();
            break;
        case TActivity::Running:
            runner.Go(Request());
            PumpUntilIdle();
            break;
        default: {
            const TActivityScope scope(runner, TActivity::ListBusy);
            tryAll();
            break;
        }
        }
        EXPECT_TRUE(inside);
        EXPECT_EQ(runner.Activity(), TActivity::Idle);
        controller.onHome = nullptr;
        controller.onWait = nullptr;
        controller.onMCode = nullptr;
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

// Starts `activity` and runs `inside` from within it (inside its wait where it has one), then
// lets it end as it would.
void RunInside(JobRunnerTest& t, TActivity activity, const std::function<void()>& inside) {
    bool done = false;
    const auto once = [&] {
        if (done) return;
        done = true;
        inside();
    };
    t.controller.onHome = once;
    t.controller.onWait = [&](const std::string&) { once(); };
    switch (activity) {
    case TActivity::Homing: t.runner.Home(); break;
    case TActivity::ManualMove: t.runner.ManualMove(false, 3, {-1, 1, 0}); break;
    case TActivity::Jogging:
        t.controller.onWait = nullptr;
        ASSERT_TRUE(t.runner.StartJog(1, 1));
        once();
        t.runner.StopJog();
        break;
    case TActivity::Running:
        t.controller.onMCode = [&](int, double) { once(); };
        ASSERT_TRUE(t.runner.Go(t.Request()));
        t.PumpUntilIdle();
        break;
    case TActivity::ListBusy: {
        const TActivityScope scope(t.runner, TActivity::ListBusy);
        once();
        break;
    }
    default: once(); break;
    }
    EXPECT_TRUE(done);
    t.controller.onHome = nullptr;
    t.controller.onWait = nullptr;
    t.controller.onMCode = nullptr;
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
        {"double-click move", TActivity::ManualMove, [](JobRunnerTest& t) { t.runner.MoveTo(-1, 1, 0); },
         "WaitForMotionStarted"},
        {"jog stop", TActivity::Jogging,
         [](JobRunnerTest& t) {
             ASSERT_TRUE(t.runner.StartJog(0, 1));
             t.runner.StopJog();
         },
         "LinearJogStop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.Connected = true;
        runner.SetConnected(true);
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

// The window going stops whatever can move the machine; a list operation or nothing at all is
// left alone.
TEST_F(JobRunnerTest, ClosingStopsEveryActivityThatMovesTheMachine) {
    for (const TActivity activity : {TActivity::Homing, TActivity::ManualMove, TActivity::Jogging,
                                     TActivity::Running, TActivity::ListBusy, TActivity::Idle}) {
        SCOPED_TRACE(ActivityName(activity));
        runner.Reset();
        controller.Homed = true; // a homing cut off by the STOP left it unhomed
        controller.ClearLog();
        RunInside(*this, activity, [&] {
            EXPECT_EQ(runner.Activity(), activity);
            runner.Closing();
        });
        const bool moves = activity != TActivity::ListBusy && activity != TActivity::Idle;
        EXPECT_EQ(controller.Count("Stop"), moves ? 1 : 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(runner.Stopped(), moves);
    }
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

} // namespace
