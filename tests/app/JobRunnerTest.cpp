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
    void ShowActivity(TActivity activity) override { shown.push_back(std::string("activity ") + ActivityName(activity)); }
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

TEST_F(JobRunnerTest, TheRunKeepsWhatItTookAtGo) {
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
    WorkOffset = {};
    ApplyWorkOffset();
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
        {"Home", [](TJobRunner& r) { return r.Allows(TActivity::Homing); }},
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

} // namespace
