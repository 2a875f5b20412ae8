// A job from file to motion: the real window and the real driver against the simulated controller
// on loopback. The operator connects, homes, sets the work origin with a manual move and the
// datum buttons, adds an NC file and presses GO; the simulator's motion log must show the whole
// path: every move in order, in motor steps and at its speed, with the program's place and the
// work offset applied, and the M-codes and spindle output between the moves. A second run is cut
// short by the emergency stop on the controller's side; RESET and Home recover.
#include "app/ZembaMainForm.h"

#include "core/ControllerVornMotion.h"
#include "core/MachineUnits.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"
#include "tests/app/MainFormTestSupport.h"
#include "tests/app_e2e/E2eScreenshot.h"
#include "tests/core/NextMoveTestSupport.h"
#include "tests/core/SimLoopbackSupport.h"
#include "tests/core/VornTestSupport.h"
#include "tests/tools/sim/MotionPath.h"
#include "tools/gerber2nc/Gerber2nc.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSlider>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>
#include <thread>

namespace {

constexpr std::int32_t EstopBackground = 239;
constexpr std::int32_t NormalBackground = 16646142;

struct TWithApp {
    TWithApp() { TestApp(); }
};

// Where the work origin is set: the table's X+ end is at machine X 0, so programs lie towards -X.
const TRVector Origin{-250, 20, -10};

std::string Fixture(const char* name) { return std::string(E2E_FIXTURES) + "/" + name; }

// A point in motor steps, as the drivers convert millimetres.
std::array<double, 3> Steps(const TRVector& mm) {
    return {double(MMToStepsXY(mm.x)), double(MMToStepsXY(mm.y)), double(MMToStepsZ(mm.z))};
}

// One step of the job as the machine must carry it out.
struct TJobStep {
    // RiseHere: a rapid that gives only Z, so X and Y stay where the tool stands.
    enum TKind { Rapid, RiseHere, Feed, Arc, ReturnHome, Mcode, Spindle } kind;
    TRVector p{}; // Rapid, RiseHere (its Z), Feed, Arc: a point of the program
    int code = 0; // Mcode: the code; Spindle: 1 on, 0 off
};

// fixtures/tail-square.fnc: a rise, then a square cut twice at depth; its last moves come after
// its last M-code, so when the PC has queued the last block the machine still cuts for seconds.
std::vector<TJobStep> TailSquareSteps() {
    std::vector<TJobStep> steps{{TJobStep::RiseHere, {0, 0, 2}}, {TJobStep::Rapid, {2, 2, 2}},
                                {TJobStep::Feed, {2, 2, -0.5}}};
    for (int pass = 0; pass < 2; ++pass)
        for (const TRVector& p : {TRVector{22, 2, -0.5}, TRVector{22, 22, -0.5}, TRVector{2, 22, -0.5},
                                  TRVector{2, 2, -0.5}})
            steps.push_back({TJobStep::Feed, p});
    return steps;
}

class RunnerE2e : public ::testing::Test, private TWithApp {
public: // the helpers below reach in as the operator would
    void TearDown() override {
        onPump = nullptr;
        form.reset();
    }

    void StartSim(TSimConfig config) {
        std::string error;
        ASSERT_TRUE(loopback.Start(config, error)) << error;
        sim = loopback.operator->();
        // The window's requests and timer run inside every pump, as in the program's event loop.
        onPump = [] { QCoreApplication::processEvents(); };
    }

    // The simulator on a clock of its own that runs `timeScale` times as fast as the real one
    // (the controller's watch of the heartbeat still measures the PC's real time). No pump hook:
    // the window's timers, the driver's heartbeat thread and the interface's clock run on real
    // time, as in the program.
    void StartRealTimeSim(TSimConfig config, double timeScale) {
        config.manualTime = false;
        config.timeScale = timeScale;
        config.cmdPort = -1;
        realTime = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(realTime->Start(error)) << error;
        sim = realTime.get();
        SetControllerEndpoint({"127.0.0.1", sim->PcPort(), 1});
    }

    // Pumps (each lets 20 ms pass on the controller) while `more` holds, for at most `seconds` of
    // real time; the Vorn driver's streaming thread works in real time meanwhile. The limits only
    // end a test that would hang: on a loaded machine a long run takes minutes.
    bool PumpWhile(const std::function<bool()>& more, double seconds = 600) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (more()) {
            if (std::chrono::steady_clock::now() > end) return false;
            ui::PumpMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Connect, home, and the work origin at `origin` by a manual move and the three datums.
    void ConnectHomeAndSetOrigin(const TRVector& origin = Origin) {
        form = std::make_unique<TMainForm>();
        ASSERT_TRUE(form->fConnected);
        form->show();
        form->HomeButt->click();
        ASSERT_TRUE(form->Zemba->Homed);
        ASSERT_TRUE(form->GoButton->isEnabled());
        homedAt = sim->Position();
        MoveTo(origin);
        for (QPushButton* datum : {form->XDatum, form->YDatum, form->ZDatum}) datum->click();
        EXPECT_EQ(Params->OffsetX, origin.x);
        EXPECT_NEAR(Params->OffsetZ, origin.z, 1 / Params->StepsPerMMZ);
    }

    // The manual move of all three axes to `at` (in the coordinates the window shows): the
    // machine stands there, to the step, in machine coordinates `machine` (default: `at`).
    void MoveTo(const TRVector& at, const TRVector* machine = nullptr) {
        form->ManualModeButtons->button(0)->setChecked(true);
        form->XCommand->setValue(at.x);
        form->YCommand->setValue(at.y);
        form->ZCommand->setValue(at.z);
        ASSERT_TRUE(form->SpeedButton1->isEnabled());
        form->SpeedButton1->click();
        // The move's activity lasts until the machine stands: no pump is needed here.
        EXPECT_EQ(sim->Position(), Steps(machine ? *machine : at))
            << "activity " << int(form->Runner().Activity()) << ", MAIN took " << sim->Table(VornCells::ReadCounter)
            << " of " << sim->Table(VornCells::WriteCounter) << ", motion done " << sim->Table(VornCells::MotionDone)
            << ", latched " << sim->Table(VornCells::MachineStopped) << ", "
            << ::testing::PrintToString(ui.Messages());
    }

    void AddProgram(const std::string& file) {
        ui.QueueFileNames({file});
        form->AddCncFiles();
        ASSERT_EQ(form->ProgramList.size(), 1u);
        ASSERT_FALSE(form->ProgramList[0]->WontFit);
    }

    // GO, the requests until the run ends, and the machine until it stands.
    void RunToEnd() {
        sim->ClearLogs();
        ui.Clear();
        form->GoButton->click();
        ASSERT_TRUE(form->Running);
        ASSERT_TRUE(PumpWhile([this] { return form->Running; })) << "the run did not end";
        form->Zemba->WaitForMotionComplete();
        EXPECT_FALSE(form->Stopped);
    }

    // The moves the machine made (homing and zero-length records left out), in order.
    std::vector<TSimSegment> Motion() const {
        std::vector<TSimSegment> motion;
        for (const TSimSegment& s : sim->Segments())
            if (s.kind != "homing" && s.start != s.end) motion.push_back(s);
        return motion;
    }

    // The job of fixtures/runner-job.fnc, step by step. The tool changes only ask the operator.
    static std::vector<TJobStep> JobSteps() {
        return {
            {TJobStep::Rapid, {5, 5, 2}},
            {TJobStep::Mcode, {}, 3},
            {TJobStep::Spindle, {}, 1},
            {TJobStep::Feed, {5, 5, -0.5}},
            {TJobStep::Feed, {15.5, 5, -0.5}},
            {TJobStep::Feed, {15.5, 12.25, -0.5}},
            {TJobStep::Arc, {25.5, 12.25, -0.5}},
            {TJobStep::Feed, {25.5, 5.5, -0.5}},
            {TJobStep::Rapid, {25.5, 5.5, 2}},
            {TJobStep::Mcode, {}, 5},
            {TJobStep::Spindle, {}, 0},
            {TJobStep::Rapid, {12.3, 20.1, 2}},
            {TJobStep::Feed, {12.3, 20.1, -1.2}},
            {TJobStep::Rapid, {12.3, 20.1, 2}},
            {TJobStep::ReturnHome},
            {TJobStep::Mcode, {}, 30},
        };
    }

    // The path of the steps from the work origin, as the motion log states it: machine positions
    // in steps (program point + the program's place + the work offset), straight moves at the
    // program feed of the parameters and rapids at the rapid rate, in steps per second over the X
    // and Y scale. The return home rises to machine Z 0 over the tool, then goes to the G28
    // position. The Vorn controller never moves Z with X or Y (it rises first and plunges last),
    // makes arcs as moves of the PC and switches the spindle on output 8; the NextMove controller
    // moves all three axes together and has the spindle on output 0.
    // `from`: where the machine stands at GO; `end`, when given, receives where the path ends.
    static double Speed(double feed) { return double(MMToStepsXY(std::clamp(feed, 50.0, Params->RapidRate) / 60)); }
    static std::vector<std::string> ExpectedPath(const std::vector<TJobStep>& steps, const TRVector& place,
                                                 bool vorn, const TRVector& from = Origin,
                                                 TRVector* end = nullptr) {
        const std::string source = vorn ? "MAIN" : "Mint";
        const auto speed = [](double feed) { return Speed(feed); };
        TExpectedPath path(Steps(from));
        TRVector at = from;
        const auto move = [&](const TRVector& to, double feed) {
            if (!vorn) {
                path.Segment("linear", source, Steps(to), speed(feed));
            } else {
                if (to.z > at.z) path.Segment("linear", source, Steps({at.x, at.y, to.z}), speed(feed));
                path.Segment("linear", source, Steps({to.x, to.y, std::max(at.z, to.z)}), speed(feed));
                if (to.z < at.z) path.Segment("linear", source, Steps(to), speed(feed));
            }
            at = to;
        };
        for (const TJobStep& step : steps) {
            TRVector to = step.p;
            for (int axis = 0; axis < 3; ++axis) to[axis] += place[axis] + ActiveWorkOffset[axis];
            switch (step.kind) {
            case TJobStep::Rapid: move(to, Params->RapidRate); break;
            case TJobStep::RiseHere: move({at.x, at.y, to.z}, Params->RapidRate); break;
            case TJobStep::Feed: move(to, Params->ProgramFeed); break;
            case TJobStep::Arc:
                path.Segment("arc", vorn ? "PC" : "Mint", Steps(to), speed(Params->ProgramFeed));
                at = to;
                break;
            case TJobStep::ReturnHome:
                move({at.x, at.y, 0}, Params->RapidRate);
                move({Params->G28PosX, Params->G28PosY, Params->G28PosZ}, Params->RapidRate);
                break;
            case TJobStep::Mcode: path.Mcode(step.code); break;
            case TJobStep::Spindle: path.Output(vorn ? 8 : 0, step.code == 1); break;
            }
        }
        if (end) *end = at;
        return path.Lines();
    }

    // The job of fixtures/runner-job.fnc from GO to its end: the whole path, and both tool changes
    // asked for (answered through the message box).
    void RunTheJob(bool vorn) {
        ConnectHomeAndSetOrigin();
        AddProgram(Fixture("runner-job.fnc"));
        RunToEnd();
        EXPECT_EQ(PathLines(sim->MotionLog()), ExpectedPath(JobSteps(), form->ProgramList[0]->Offset, vorn));
        EXPECT_EQ(ui.Messages(), (std::vector<std::string>{"Please change to tool number 1 now\rTool Diameter: 0.500mm",
                                                           "Please change to tool number 2 now\rTool Diameter: 1.000mm"}));
    }

    // A second run, cut short by the emergency stop pressed on the machine once it moves: the run
    // ends, nothing moves after it, the table turns red; release, RESET and Home recover.
    void EmergencyStopDuringARun() {
        sim->ClearLogs();
        const auto atGo = sim->Position();
        form->GoButton->click();
        ASSERT_TRUE(PumpWhile([&] { return sim->Position() == atGo; })) << "the second run did not start moving";
        ASSERT_TRUE(form->Running);
        sim->SetEstop(true);
        const double pressed = sim->NowMs();
        // The status timer notices it (every 400 ms of real time).
        ASSERT_TRUE(PumpWhile([this] { return form->Running; }, 120)) << "the run did not end";
        EXPECT_TRUE(form->Stopped);
        EXPECT_FALSE(form->Zemba->Homed);
        EXPECT_EQ(form->HomedShape->color(), QColor(Qt::red));
        // The controller's latch may end the run before the status poll has read the input:
        // the next poll shows it.
        EXPECT_TRUE(PumpWhile([this] { return form->VeCad->GetColor(0) != EstopBackground; }, 30))
            << "the table never turned red";
        EXPECT_FALSE(form->GoButton->isEnabled());
        EXPECT_TRUE(form->ResetEstopButt->isEnabled());
        const auto position = sim->Position();
        const auto more = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        PumpWhile([&] { return std::chrono::steady_clock::now() < more; });
        EXPECT_EQ(sim->Position(), position);
        for (const TSimSegment& s : sim->Segments()) EXPECT_LE(s.startMs, pressed) << s.kind << " " << s.source;

        sim->SetEstop(false);
        form->TimerStatusTimer();
        EXPECT_EQ(form->VeCad->GetColor(0), NormalBackground);
        ResetAndHome();
    }

    // RESET and Home after a stop: the machine homed on the controller and offered for GO.
    void ResetAndHome() {
        form->ResetEstopButt->click();
        EXPECT_FALSE(form->Stopped);
        sim->ClearLogs();
        form->HomeButt->click();
        ASSERT_TRUE(form->Zemba->Homed);
        ExpectHomedOnTheController();
        EXPECT_TRUE(form->GoButton->isEnabled());
        EXPECT_EQ(form->HomedShape->color(), QColor(0, 202, 0));
    }

    // Homing since the logs were cleared was done by the controller, not only believed by the
    // driver: every axis found its switch (its homing segments ran to their end), the machine
    // stands where the first homing left it, and no stop of the controller's own is latched (a
    // latched stop takes no record, so homing would have moved nothing).
    void ExpectHomedOnTheController() {
        ASSERT_TRUE(PumpWhile([this] { return !sim->WaitIdle(0); }, 120)) << "the machine never stood";
        std::vector<int> homed;
        for (const TSimEvent& e : sim->Events())
            if (e.kind == "datum") homed.push_back(static_cast<int>(e.value));
        std::sort(homed.begin(), homed.end());
        EXPECT_EQ(homed, (std::vector<int>{0, 1, 2}));
        bool searched = false;
        for (const TSimSegment& s : sim->Segments())
            if (s.kind == "homing") {
                searched = true;
                EXPECT_TRUE(s.completed) << "a homing search was cut short";
            }
        EXPECT_TRUE(searched) << "homing moved nothing";
        EXPECT_EQ(sim->Position(), homedAt);
        EXPECT_EQ(sim->Table(VornCells::MachineStopped), 0);
        EXPECT_EQ(sim->Comms(NextMoveComms::MachineStopped), 0);
    }

    // An emergency stop pressed and released between two polls of the window, while the machine
    // cuts with the spindle on: the controller latches it, drops the moves it had taken and takes
    // nothing more, and the window ends the run stopped with a message that names it. It used to
    // go on with the rest of the program after the release, and the run ended as complete.
    // RESET and Home recover, and the next GO cuts the whole program.
    void ShortEmergencyStopDuringARun(bool vorn) {
        const int spindle = vorn ? 8 : 0;
        ConnectHomeAndSetOrigin();
        AddProgram(Fixture("runner-job.fnc"));
        const TRVector place = form->ProgramList[0]->Offset;
        sim->ClearLogs();
        ui.Clear();
        bool pressed = false;
        double pressedAt = 0;
        {
            // The first plunge made and the first cut under way, the spindle on.
            const TPumpStep step(onPump, [&] {
                if (pressed || !SpindleOn(spindle)) return;
                const std::vector<TSimSegment> motion = Motion();
                if (std::none_of(motion.begin(), motion.end(),
                                 [](const TSimSegment& s) { return s.end[2] < s.start[2]; }))
                    return;
                pressed = true;
                pressedAt = sim->NowMs();
                sim->SetEstop(true);
                sim->SetEstop(false);
            });
            form->GoButton->click();
            ASSERT_TRUE(form->Running);
            ASSERT_TRUE(PumpWhile([&] { return !pressed && form->Running; })) << "the run never cut";
            ASSERT_TRUE(pressed) << "the run ended before the cut: " << ::testing::PrintToString(ui.Messages())
                                 << ::testing::PrintToString(PathLines(sim->MotionLog()));
        }
        ASSERT_TRUE(PumpWhile([this] { return form->Running; }, 120)) << "the run did not end";
        EXPECT_TRUE(form->Stopped);
        EXPECT_FALSE(form->GoButton->isEnabled());
        EXPECT_TRUE(form->ResetEstopButt->isEnabled());
        const std::string named = "The emergency stop on the machine was pressed during the program run";
        const std::vector<std::string> messages = ui.Messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.find(named) != std::string::npos; }))
            << ::testing::PrintToString(messages);
        // The window as the operator finds it once the status has been read: where the machine
        // stopped, RESET offered, GO not. Saved for a person to look at.
        form->resize(1100, 760);
        PollTwice();
        EXPECT_TRUE(SaveWholeScreenshot(*form, vorn ? "runner-short-estop-vorn.png" : "runner-short-estop-nextmove.png"));

        // Nothing moved after the press, and nothing moves later: the rest of the program (the
        // arc, the second tool's hole, the return home) was never cut, and the spindle is off.
        const auto at = sim->Position();
        PumpTimes(200);
        EXPECT_EQ(sim->Position(), at);
        for (const TSimMotionEntry& e : sim->MotionLog()) {
            if (e.kind == TSimMotionEntry::TKind::Segment) {
                EXPECT_LE(e.segment.startMs, pressedAt) << e.segment.kind << " " << e.segment.source;
            } else if (e.kind == TSimMotionEntry::TKind::Mcode) {
                EXPECT_LE(e.timeMs, pressedAt) << "M" << e.number;
            }
        }
        for (const TSimSegment& s : Motion()) EXPECT_NE(s.kind, "arc");
        TRVector end;
        ExpectedPath(JobSteps(), place, vorn, Origin, &end);
        EXPECT_NE(at, Steps(end));
        EXPECT_FALSE(SpindleOn(spindle));

        form->TimerStatusTimer();
        ResetAndHome();
        if (HasFatalFailure()) return;
        // Back to the work origin, and the whole program.
        MoveTo({0, 0, 0}, &Origin);
        RunToEnd();
        EXPECT_EQ(PathLines(sim->MotionLog()), ExpectedPath(JobSteps(), place, vorn));
        EXPECT_EQ(sim->Table(VornCells::MachineStopped), 0);
        EXPECT_EQ(sim->Comms(NextMoveComms::MachineStopped), 0);
    }

    // The operator's step at every pump (the window's waits pump, so this is where the operator
    // acts during a run), until the guard goes: then every pump only runs the window again.
    struct TPumpStep {
        TPumpStep(std::function<void()>& onPump, std::function<void()> step) : onPump_(onPump) {
            onPump_ = [step = std::move(step)] {
                QCoreApplication::processEvents();
                step();
            };
        }
        ~TPumpStep() {
            onPump_ = [] { QCoreApplication::processEvents(); };
        }
        TPumpStep(const TPumpStep&) = delete;
        TPumpStep& operator=(const TPumpStep&) = delete;

    private:
        std::function<void()>& onPump_;
    };

    // Two status polls 40 ms of machine time apart: the mode label then shows whether axes move.
    void PollTwice() {
        form->TimerStatusTimer();
        ui::PumpMessages();
        ui::PumpMessages();
        form->TimerStatusTimer();
        QCoreApplication::processEvents();
    }

    // The spindle's output as the motion log last recorded it (the NextMove controller's
    // outputs are a bank that Output() does not read).
    bool SpindleOn(int output) const {
        bool on = false;
        for (const TSimMotionEntry& e : sim->MotionLog())
            if (e.kind == TSimMotionEntry::TKind::Output && e.number == output) on = e.on;
        return on;
    }

    // MAIN holds records it has not taken yet: the machine has whole moves still to make.
    bool CutsOn() const { return sim->Table(998) < sim->Table(999); }

    // Polls until the window shows the machine in motion, for as long as `movesLeft` holds: on a
    // loaded host a poll can miss a position reply and keep the last one, or the stream fall behind
    // the simulator's clock for a moment, and the window then reads "Stationary".
    bool ShownMoving(const std::function<bool()>& movesLeft) {
        const auto moving = [this] { return form->HTMLabel2->PlainText().find("In Motion") != std::string::npos; };
        do PollTwice();
        while (!moving() && movesLeft());
        return moving();
    }

    // Pumps `count` times: the simulated machine goes on for count x 20 ms.
    void PumpTimes(int count) {
        PumpWhile([&count] { return count-- > 0; });
    }

    // GO on fixtures/tail-square.fnc; Go X pressed as soon as the window offers it. That is once
    // the machine stands at the end of the program, so X alone moves from there; it used to be
    // offered once the last block was queued, and was queued behind the rest with Y and Z read
    // mid-run.
    void GoXAsSoonAsOffered(bool vorn) {
        ConnectHomeAndSetOrigin();
        AddProgram(Fixture("tail-square.fnc"));
        const TRVector place = form->ProgramList[0]->Offset;
        const double goX = place.x + 12; // a program position between the square's sides
        form->ManualModeButtons->button(0)->setChecked(true);
        form->XCommand->setValue(goX);
        sim->ClearLogs();
        bool started = false, pressed = false;
        const TPumpStep step(onPump, [&] {
            if (!started || pressed || !form->XCommandGo->isEnabled()) return;
            pressed = true;
            form->XCommandGo->click();
        });
        form->GoButton->click();
        started = true;
        ASSERT_TRUE(PumpWhile([&] { return !pressed || IsBusy(form->Runner().Activity()); }))
            << "Go X was never offered";
        form->Zemba->WaitForMotionComplete();
        TRVector end;
        std::vector<std::string> expected = ExpectedPath(TailSquareSteps(), place, vorn, Origin, &end);
        TExpectedPath goXPath(Steps(end));
        goXPath.Segment("linear", vorn ? "MAIN" : "Mint", Steps({goX + ActiveWorkOffset.x, end.y, end.z}),
                        Speed(Params->JogSpeed));
        expected.insert(expected.end(), goXPath.Lines().begin(), goXPath.Lines().end());
        EXPECT_EQ(PathLines(sim->MotionLog()), expected);
    }

    // GO on fixtures/tail-square.fnc, and GO again as soon as the window offers it: the second run
    // starts where the first has ended. Offered once the last block was queued, it used to start
    // from the X and Y read mid-motion, and its first rise went through the middle of the cut.
    void SecondGoAsSoonAsOffered(bool vorn) {
        ConnectHomeAndSetOrigin();
        AddProgram(Fixture("tail-square.fnc"));
        const TRVector place = form->ProgramList[0]->Offset;
        sim->ClearLogs();
        bool started = false, pressed = false;
        const TPumpStep step(onPump, [&] {
            if (!started || pressed || form->Running || !form->GoButton->isEnabled()) return;
            pressed = true;
            form->GoButton->click();
        });
        form->GoButton->click();
        started = true;
        ASSERT_TRUE(PumpWhile([&] { return !pressed || form->Running; })) << "the runs did not end";
        form->Zemba->WaitForMotionComplete();
        TRVector end;
        std::vector<std::string> expected = ExpectedPath(TailSquareSteps(), place, vorn, Origin, &end);
        const std::vector<std::string> second = ExpectedPath(TailSquareSteps(), place, vorn, end);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(PathLines(sim->MotionLog()), expected);
        EXPECT_TRUE(ui.Messages().empty());
    }

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    std::function<void()> onPump;
    std::unique_ptr<TSimController> realTime;
    TSimOnLoopback loopback{ui, &onPump};
    // The simulator of either clock.
    TSimController* sim = nullptr;
    // Where the machine stood after the first homing.
    std::array<double, 3> homedAt{};
    std::unique_ptr<TMainForm> form;
};

class VornRunnerE2e : public RunnerE2e {
protected:
    void SetUp() override {
        TSimConfig config;
        config.mainRunning = true;
        config.initialVersion = 12;
        config.initialPosition = {-400, 400, -40};
        StartSim(config);
    }
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{"12\n"};
};

class NextMoveRunnerE2e : public RunnerE2e {
protected:
    void SetUp() override {
        TSimConfig config;
        config.initialPosition = {-400, 400, -40};
        StartSim(config);
    }
    TNextMoveFolder folder;
    TParamsGuard params;
};

// The controller runs the code of this installation, whose MAIN watches the PC's heartbeat; the
// machine a few millimetres from its switches.
TSimConfig WatchedVornConfig() {
    TSimConfig config;
    config.mainRunning = true;
    config.initialVersion = VornCodeWatchingPc;
    config.initialPosition = {-400, 400, -40};
    return config;
}

class VornWatchedE2e : public RunnerE2e {
protected:
    void SetUp() override { StartSim(WatchedVornConfig()); }
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{std::to_string(VornCodeWatchingPc) + "\n"};
};

TEST_F(VornRunnerE2e, JobRunsInOrderAndTheEmergencyStopEndsTheNext) {
    RunTheJob(true);
    EmergencyStopDuringARun();
}

TEST_F(NextMoveRunnerE2e, JobRunsInOrderAndTheEmergencyStopEndsTheNext) {
    RunTheJob(false);
    EmergencyStopDuringARun();
}

TEST_F(VornRunnerE2e, AnEmergencyStopShorterThanAPollEndsTheRunStopped) { ShortEmergencyStopDuringARun(true); }
TEST_F(NextMoveRunnerE2e, AnEmergencyStopShorterThanAPollEndsTheRunStopped) { ShortEmergencyStopDuringARun(false); }

// The shipped sample board as the PCB wizard's model writes it (tools/gerber2nc), through GO: every
// plunge goes to the cutting or the drilling depth, the engraving tool comes first, then the drill.
TEST_F(VornRunnerE2e, WizardProgramCutsAndDrillsAtItsDepths) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("quendal-runner-board-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string board = (folder / "timer-board.fnc").string();
    std::ostringstream out, err;
    ASSERT_EQ(RunGerber2nc({"--drill", "--depth", "0.3", "--drill-depth", "2", "-o", board,
                            std::string(SAMPLES_DIR) + "/timer-board.gbr", std::string(SAMPLES_DIR) + "/timer-board.drl"},
                           out, err),
              0)
        << err.str();
    EXPECT_EQ(err.str(), ""); // the sample has nothing to warn about

    ConnectHomeAndSetOrigin();
    AddProgram(board);
    RunToEnd();
    std::filesystem::remove_all(folder);

    // Depths below the work surface are plunges; each must end at one of the two depths.
    const double surface = ActiveWorkOffset.z;
    int cuts = 0, drills = 0;
    for (const TSimSegment& s : Motion()) {
        if (s.end[2] >= s.start[2] || s.end[2] >= MMToStepsZ(surface)) continue;
        const bool cut = s.end[2] == MMToStepsZ(ActiveWorkOffset.z - 0.3);
        const bool drill = s.end[2] == MMToStepsZ(ActiveWorkOffset.z - 2);
        EXPECT_TRUE(cut || drill) << "plunge to " << s.end[2] << " steps";
        cuts += cut;
        drills += drill;
    }
    EXPECT_GT(cuts, 10);
    EXPECT_GT(drills, 3);
    ASSERT_EQ(ui.Messages().size(), 2u);
    EXPECT_EQ(ui.Messages()[0].rfind("Please change to tool number 1 now\rTool Diameter: 0.250mm", 0), 0u);
    EXPECT_EQ(ui.Messages()[1].rfind("Please change to tool number 2 now", 0), 0u);
    EXPECT_EQ(sim->Output(8), 0);
    // Drilling comes after all the engraving.
    bool drilled = false;
    for (const TSimSegment& s : Motion()) {
        if (s.end[2] == MMToStepsZ(ActiveWorkOffset.z - 2)) drilled = true;
        if (drilled) {
            EXPECT_NE(s.end[2], MMToStepsZ(ActiveWorkOffset.z - 0.3)) << "engraving after drilling";
        }
    }
}

// The parameters shipped beside the program for the simulated machine put the work origin where the
// samples fit, as these tests set it.
TEST(ShippedParameters, PutTheWorkOriginWhereTheSamplesFit) {
    TParamsGuard params;
    Params->LoadParams(std::string(SAMPLES_DIR) + "/simulator-machine.ini.in");
    EXPECT_EQ((TRVector{Params->OffsetX, Params->OffsetY, Params->OffsetZ}), Origin);
    EXPECT_EQ(Params->LastFNCFile, "@SAMPLES_OUT@/nameplate.fnc");
}

// The window as the operator watches the shipped sample run: mid-run (the tool marker on the path,
// the positions and the mode changing) and once it has ended. Saved for a person to look at.
TEST_F(VornRunnerE2e, ScreenshotsDuringAndAfterARun) {
    ConnectHomeAndSetOrigin();
    form->resize(1100, 760);
    AddProgram(std::string(SAMPLES_DIR) + "/nameplate.fnc");
    sim->ClearLogs();
    form->GoButton->click();
    // Into the spiral: some twenty moves made and the machine moving.
    ASSERT_TRUE(PumpWhile([this] { return sim->Segments().size() < 20; }));
    EXPECT_TRUE(ShownMoving([this] { return form->Running; }));
    EXPECT_TRUE(form->Running);
    EXPECT_EQ(form->GraphicsToolPos, form->ActualToolPos);
    ASSERT_TRUE(SaveWholeScreenshot(*form, "runner-mid-run.png"));

    ASSERT_TRUE(PumpWhile([this] { return form->Running; })) << "the run did not end";
    form->Zemba->WaitForMotionComplete();
    form->TimerStatusTimer();
    form->TimerStatusTimer();
    QCoreApplication::processEvents();
    EXPECT_NE(form->HTMLabel2->PlainText().find("Stationary"), std::string::npos);
    ASSERT_TRUE(SaveWholeScreenshot(*form, "runner-after-run.png"));
}

// ---- An activity lasts until the machine stands ----

TEST_F(VornRunnerE2e, GoXDuringTheTailOfARunWaitsForTheMachineToStand) { GoXAsSoonAsOffered(true); }
TEST_F(NextMoveRunnerE2e, GoXDuringTheTailOfARunWaitsForTheMachineToStand) { GoXAsSoonAsOffered(false); }
TEST_F(VornRunnerE2e, ASecondGoStartsWhereTheFirstRunEnded) { SecondGoAsSoonAsOffered(true); }
TEST_F(NextMoveRunnerE2e, ASecondGoStartsWhereTheFirstRunEnded) { SecondGoAsSoonAsOffered(false); }

// The window closed while the machine still makes the program's last moves (every block queued
// long before, the first pass of the square made): the machine stops there, and nothing moves any
// more.
TEST_F(VornRunnerE2e, ClosingDuringTheTailOfARunStopsTheMachine) {
    ConnectHomeAndSetOrigin();
    AddProgram(Fixture("tail-square.fnc"));
    TRVector end;
    ExpectedPath(TailSquareSteps(), form->ProgramList[0]->Offset, true, Origin, &end);
    const auto* vorn = dynamic_cast<const TControllerVornMotion*>(form->Zemba.get());
    ASSERT_NE(vorn, nullptr);
    sim->ClearLogs();
    bool started = false, closed = false;
    const TPumpStep step(onPump, [&] {
        if (!started || closed || !RVectorsNear(vorn->LastQueued(), end, 1e-6) || sim->Segments().size() < 7 ||
            sim->Position() == Steps(end))
            return;
        closed = true;
        form->close();
    });
    form->GoButton->click();
    started = true;
    ASSERT_TRUE(PumpWhile([&] { return !closed; })) << "the last block was never queued";
    const auto at = sim->Position();
    PumpTimes(200);
    EXPECT_EQ(sim->Position(), at);
    EXPECT_NE(sim->Position(), Steps(end));
    EXPECT_TRUE(form->Stopped);
    EXPECT_EQ(sim->Output(8), 0);
}

// STOP is under way until the controller's own stop has returned: RESET and GO pressed while the
// axes run down are refused, and nothing starts moving after the STOP. A run started there used to
// queue its first rise to the X and Y of the old target.
TEST_F(VornRunnerE2e, NothingStartsWhileTheStopRunsDown) {
    ConnectHomeAndSetOrigin();
    AddProgram(Fixture("tail-square.fnc"));
    sim->ClearLogs();
    form->GoButton->click();
    ASSERT_TRUE(PumpWhile([&] { return sim->Segments().size() < 4; })) << "the run did not start moving";
    bool inStop = false, tried = false;
    const TPumpStep step(onPump, [&] {
        if (!inStop || tried) return;
        tried = true;
        form->ResetEstopButt->click();
        form->GoButton->click();
    });
    const double pressed = sim->NowMs();
    inStop = true;
    form->StopButton->click();
    inStop = false;
    ASSERT_TRUE(tried) << "the stop did not wait";
    PumpTimes(200);
    for (const TSimSegment& s : sim->Segments()) EXPECT_LE(s.startMs, pressed) << s.kind << " " << s.source;
    EXPECT_FALSE(form->Running);
    EXPECT_TRUE(form->Stopped);
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    EXPECT_FALSE(form->GoButton->isEnabled());
}

// The feed-override bar moved while the machine homes goes through the owner, which applies it once
// homing has ended; Z is homed first and every axis is referenced. It used to send Z's datum to X,
// with the tool down.
TEST_F(VornRunnerE2e, TheFeedOverrideBarMovedDuringHomingLeavesZFirst) {
    form = std::make_unique<TMainForm>();
    ASSERT_TRUE(form->fConnected);
    form->show();
    sim->ClearLogs();
    bool moved = false;
    const TPumpStep step(onPump, [&] {
        if (moved || form->Runner().Activity() != TActivity::Homing) return;
        moved = true;
        form->FeedOverrideBar->setValue(50);
    });
    form->HomeButt->click();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(form->Zemba->Homed);
    std::vector<int> homed;
    for (const TSimEvent& e : sim->Events())
        if (e.kind == "datum") homed.push_back(static_cast<int>(e.value));
    ASSERT_FALSE(homed.empty());
    EXPECT_EQ(homed.front(), 2) << "Z is not homed first";
    std::sort(homed.begin(), homed.end());
    EXPECT_EQ(homed, (std::vector<int>{0, 1, 2}));
    for (int axis = 0; axis < 3; ++axis) {
        double factor = 0;
        ASSERT_TRUE(sim->AxisParameter(axis, "LOOKAHEAD_FACTOR", factor));
        EXPECT_EQ(factor, 0.5) << "axis " << axis;
    }
    EXPECT_EQ(form->GradientLabel2->text().toStdString(), "Feed Override 50  %");
}

// A jog runs on to the end of travel when the link is lost between its start and its stop. At the
// next Connect the owner stops it before it shows the machine idle, and the window shows where the
// machine stands.
TEST_F(VornRunnerE2e, AJogCutOffByALostLinkIsStoppedAtTheNextConnect) {
    form = std::make_unique<TMainForm>();
    ASSERT_TRUE(form->fConnected);
    form->show();
    form->HomeButt->click();
    ASSERT_TRUE(form->Zemba->Homed);
    form->Zemba->WaitForMotionComplete();
    sim->ClearLogs();
    form->JogButton->click();
    ui.SetKeyDown(Qt::Key_Left, true);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(form->JogTrap, &press);
    const auto atStart = sim->Position();
    ASSERT_TRUE(PumpWhile([&] { return sim->Position() == atStart; })) << "the jog did not start";
    sim->DropLinks();
    form->TimerStatusTimer(); // the poll finds the link gone
    form->TimerStatusTimer();
    ASSERT_FALSE(form->fConnected);
    ui.SetKeyDown(Qt::Key_Left, false);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(form->JogTrap, &release);
    form->ConnectButt->click();
    ASSERT_TRUE(form->fConnected);
    EXPECT_EQ(form->Runner().Activity(), TActivity::Idle);
    const auto at = sim->Position();
    // The driver rounds the controller's position to whole steps.
    EXPECT_EQ(form->XPosLabel->text().toStdString(), StepsToTextXY(static_cast<int>(std::lround(at[0]))));
    PumpTimes(200);
    EXPECT_EQ(sim->Position(), at);
    EXPECT_GT(at[0], MMToStepsXY(Params->TravelXNegative)) << "the jog ran to the end of travel";
    EXPECT_FALSE(form->Stopped);
}

// The window as the operator watches it during the tail of a run (every block queued, the machine
// still cutting: the run shown under way, nothing offered but STOP) and after a STOP (RESET offered,
// GO not). Saved for a person to look at.
TEST_F(VornRunnerE2e, ScreenshotsDuringTheTailOfARunAndAfterAStop) {
    ConnectHomeAndSetOrigin();
    form->resize(1100, 760);
    AddProgram(Fixture("tail-square.fnc"));
    sim->ClearLogs();
    bool shot = false;
    {
        const TPumpStep step(onPump, [&] {
            if (shot || !form->Runner().InTail() || sim->Segments().size() < 5 || !CutsOn()) return;
            shot = true;
            // Inside the run's own wait: bounded by the moves MAIN has still to take.
            EXPECT_TRUE(ShownMoving([this] { return CutsOn(); }));
            EXPECT_TRUE(form->Running);
            for (QWidget* locked : std::initializer_list<QWidget*>{form->GoButton, form->ResetEstopButt,
                                                                   form->HomeButt, form->XCommandGo, form->JogButton,
                                                                   form->XDatum, form->ConnectButt})
                EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
            EXPECT_TRUE(form->StopButton->isEnabled());
            EXPECT_TRUE(SaveWholeScreenshot(*form, "runner-tail.png"));
        });
        form->GoButton->click();
        ASSERT_TRUE(PumpWhile([this] { return form->Running; })) << "the run did not end";
    }
    EXPECT_TRUE(shot);

    form->GoButton->click();
    const size_t made = sim->Segments().size();
    ASSERT_TRUE(PumpWhile([&] { return sim->Segments().size() < made + 4; }));
    form->StopButton->click();
    form->TimerStatusTimer();
    form->TimerStatusTimer();
    QCoreApplication::processEvents();
    EXPECT_NE(form->HTMLabel2->PlainText().find("Stationary"), std::string::npos);
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    EXPECT_FALSE(form->GoButton->isEnabled());
    for (QWidget* offered : std::initializer_list<QWidget*>{form->HomeButt, form->XCommandGo, form->JogButton,
                                                            form->XDatum, form->ConnectButt, form->SpindleButton})
        EXPECT_TRUE(offered->isEnabled()) << offered->objectName().toStdString();
    ASSERT_TRUE(SaveWholeScreenshot(*form, "runner-after-stop.png"));
}


// ---- The link lost while the machine works ----

// Where the link is dropped, and how the operator started what was under way there.
enum class TDropDuring { Run, Tail, Homing, ManualMove, Jog };

// Drops every link of the controller at the moment `when` says, while the activity of `during`
// runs, and follows the machine until it stands: the controller stops it by itself once the
// heartbeat has lapsed, within two seconds of the drop; the window has said that the link was
// lost during that activity, and shows itself disconnected.
void DropTheLinkDuring(RunnerE2e& t, TDropDuring during, const std::string& says, int spindleOutput = 8) {
    bool dropped = false;
    double droppedAt = 0;
    const auto drop = [&] {
        if (dropped) return;
        dropped = true;
        t.sim->DropLinks();
        droppedAt = t.sim->NowMs();
    };
    // The machine moves (a segment of the activity under way is running).
    const auto moving = [&t](const std::array<double, 3>& from) { return t.sim->Position() != from; };
    t.sim->ClearLogs();
    const auto start = t.sim->Position();
    switch (during) {
    case TDropDuring::Run:
    case TDropDuring::Tail: {
        const RunnerE2e::TPumpStep step(t.onPump, [&] {
            if (during == TDropDuring::Run ? t.sim->Segments().size() >= 3 && moving(start)
                                           : t.form->Runner().InTail() && t.CutsOn())
                drop();
        });
        t.form->GoButton->click();
        ASSERT_TRUE(t.PumpWhile([&] { return !dropped || t.form->fConnected; })) << "the run never ended";
        break;
    }
    case TDropDuring::Homing: {
        const RunnerE2e::TPumpStep step(t.onPump, [&] {
            if (moving(start)) drop();
        });
        t.form->HomeButt->click();
        break;
    }
    case TDropDuring::ManualMove: {
        const RunnerE2e::TPumpStep step(t.onPump, [&] {
            if (moving(start)) drop();
        });
        t.form->ManualModeButtons->button(0)->setChecked(true);
        t.form->XCommand->setValue(200); // towards the table's X+ end, seconds away
        t.form->XCommandGo->click();
        break;
    }
    case TDropDuring::Jog: {
        t.form->JogButton->click();
        // Towards the table's X+ end, seconds away.
        t.ui.SetKeyDown(Qt::Key_Right, true);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(t.form->JogTrap, &press);
        ASSERT_TRUE(t.PumpWhile([&] { return !moving(start); })) << "the jog did not start";
        drop();
        break;
    }
    }
    ASSERT_TRUE(dropped) << "the activity ended before the drop";
    // The window finds the link lost at its next wait or poll.
    ASSERT_TRUE(t.PumpWhile([&] { return t.form->fConnected; }, 120)) << "the window never saw the link lost";
    t.ui.SetKeyDown(Qt::Key_Right, false);
    // The controller's clock runs only as the test pumps.
    ASSERT_TRUE(t.PumpWhile([&] { return !t.sim->WaitIdle(0); }, 120)) << "the machine never stood";
    EXPECT_EQ(t.form->Runner().Activity(), TActivity::Disconnected);
    EXPECT_FALSE(t.form->Running);
    EXPECT_FALSE(t.form->Runner().JogMode());
    EXPECT_EQ(t.form->ConnectButt->text().toStdString(), "Connect");
    // Whether a wait or the status poll found it, the window shows the link gone.
    EXPECT_EQ(t.form->HTMLabel2->PlainText(), "Mode:  Not Connected ");
    EXPECT_FALSE(t.form->TimerStatus->isActive());
    // Stood within two seconds (of the PC's clock) of the drop, with the spindle off.
    double last = droppedAt;
    for (const TSimSegment& s : t.sim->Segments()) last = std::max(last, s.endMs);
    EXPECT_LE(TSimOnLoopback::PcMs(last - droppedAt), 2000) << "the machine ran on after the drop";
    EXPECT_FALSE(t.SpindleOn(spindleOutput)) << "the spindle was left on";
    // The controller stopped it by itself, and the operator was told what is known.
    bool lost = false;
    for (const TSimEvent& e : t.sim->Events()) lost |= e.kind == "pc-lost";
    // (A motion that ends by itself before the heartbeat could lapse, such as a short homing move,
    // needs no stop.)
    EXPECT_TRUE(lost || TSimOnLoopback::PcMs(last - droppedAt) < TControllerBasic::PcWatchMs)
        << "nothing stopped the machine";
    ASSERT_FALSE(t.ui.Messages().empty());
    const std::string message = t.ui.Messages().back();
    EXPECT_NE(message.find("lost " + says), std::string::npos) << message;
    EXPECT_NE(message.find("stops by itself"), std::string::npos) << message;
}

TEST_F(VornWatchedE2e, ALinkLostMidRunStopsTheMachineWithinTwoSeconds) {
    ConnectHomeAndSetOrigin();
    AddProgram(Fixture("tail-square.fnc"));
    DropTheLinkDuring(*this, TDropDuring::Run, "during the program run");
    // The rest of the program was not cut: the machine stopped inside the first pass.
    EXPECT_LT(Motion().size(), TailSquareSteps().size());
    // Disconnected, not homed, nothing offered but Connect.
    form->resize(1100, 760);
    QApplication::processEvents();
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_FALSE(form->HomeButt->isEnabled());
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_EQ(form->HomedShape->color(), QColor(Qt::red));
    EXPECT_EQ(form->HTMLabel2->PlainText(), "Mode:  Not Connected ");
    EXPECT_TRUE(SaveWholeScreenshot(*form, "runner-link-lost.png"));
}

TEST_F(VornWatchedE2e, ALinkLostInTheTailOfARunStopsTheMachineWithinTwoSeconds) {
    ConnectHomeAndSetOrigin();
    AddProgram(Fixture("tail-square.fnc"));
    DropTheLinkDuring(*this, TDropDuring::Tail, "during the program run");
}

TEST_F(VornWatchedE2e, ALinkLostDuringHomingAManualMoveOrAJogStopsTheMachine) {
    struct Case {
        const char* name;
        TDropDuring during;
        const char* says;
    };
    const Case cases[] = {
        {"homing", TDropDuring::Homing, "during homing"},
        {"manual move", TDropDuring::ManualMove, "during a manual move"},
        {"jog", TDropDuring::Jog, "during a jog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        if (c.during == TDropDuring::Homing) {
            form = std::make_unique<TMainForm>();
            ASSERT_TRUE(form->fConnected);
            form->show();
        } else {
            ConnectHomeAndSetOrigin();
        }
        DropTheLinkDuring(*this, c.during, c.says);
        form.reset();
    }
}

// The same with the NextMove controller, whose program (loaded at every Connect) keeps the same watch.
TEST_F(NextMoveRunnerE2e, ALinkLostMidRunStopsTheMachineWithinTwoSeconds) {
    ConnectHomeAndSetOrigin();
    AddProgram(Fixture("tail-square.fnc"));
    DropTheLinkDuring(*this, TDropDuring::Run, "during the program run", 0);
    EXPECT_LT(Motion().size(), TailSquareSteps().size());
}

// ---- The window thread paused, on the real clock ----

// The simulator on a clock twice as fast as the real one, the installation's own code on the
// controller (so no update is offered, and MAIN watches the heartbeat), the machine a few
// millimetres from its switches so that homing is short.
constexpr double RealTimeScale = 2;

class VornRealTimeE2e : public RunnerE2e {
protected:
    void SetUp() override { StartRealTimeSim(WatchedVornConfig(), RealTimeScale); }
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{std::to_string(VornCodeWatchingPc) + "\n"};
};

class NextMoveRealTimeE2e : public RunnerE2e {
protected:
    void SetUp() override {
        TSimConfig config;
        config.initialPosition = WatchedVornConfig().initialPosition;
        StartRealTimeSim(config, RealTimeScale);
    }
    TNextMoveFolder folder;
    TParamsGuard params;
};

// GO on fixtures/tail-square.fnc, and the window thread held for 2.5 s once the machine cuts (a
// repaint, a large file or a resize storm on a loaded PC do that): the heartbeat comes from a
// thread of its own, so the controller cuts on through the pause and the run ends complete. It
// used to beat from the window thread, and the controller stopped the machine a second into the
// pause with the tool at depth.
void HoldTheWindowThreadDuringARun(RunnerE2e& t, bool vorn) {
    // Near the switches: the program lies towards -X from here.
    const TRVector origin{-30, 20, -10};
    t.ConnectHomeAndSetOrigin(origin);
    if (::testing::Test::HasFatalFailure()) return;
    t.AddProgram(Fixture("tail-square.fnc"));
    const TRVector place = t.form->ProgramList[0]->Offset;
    t.sim->ClearLogs();
    t.ui.Clear();
    constexpr auto Hold = std::chrono::milliseconds(2500);
    bool held = false;
    std::array<double, 3> holdFrom{}, holdTo{};
    // Once the plunge is made and the first side is being cut (the rise, the rapid and the plunge
    // logged), the next turn of the event loop (wherever the window turns it: its own loop or a
    // wait of the run) holds the window thread.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (held || t.Motion().size() < 3) return;
        held = true;
        holdFrom = t.sim->Position();
        std::this_thread::sleep_for(Hold); // the scenario itself: the window thread paused
        holdTo = t.sim->Position();
    });
    watch.start();
    t.form->GoButton->click();
    ASSERT_TRUE(t.PumpWhile([&] { return t.form->Running; }, 300)) << "the run did not end";
    watch.stop();
    ASSERT_TRUE(held) << "the run ended before the pause: " << ::testing::PrintToString(t.ui.Messages())
                      << ::testing::PrintToString(PathLines(t.sim->MotionLog()));
    ASSERT_TRUE(t.PumpWhile([&] { return !t.sim->WaitIdle(0); }, 60)) << "the machine never stood";
    // The machine cut on through the pause.
    EXPECT_NE(holdFrom, holdTo) << "nothing moved while the window thread was held";
    for (const TSimEvent& e : t.sim->Events()) EXPECT_NE(e.kind, "pc-lost") << e.text;
    EXPECT_EQ(t.sim->Table(VornCells::PcAbandoned), 0);
    EXPECT_EQ(t.sim->Comms(NextMoveComms::Abandoned), 0);
    EXPECT_EQ(t.sim->Table(VornCells::MachineStopped), 0);
    EXPECT_EQ(t.sim->Comms(NextMoveComms::MachineStopped), 0);
    // The run ended complete: the whole path cut, nothing said, the machine free for the next.
    EXPECT_EQ(PathLines(t.sim->MotionLog()), RunnerE2e::ExpectedPath(TailSquareSteps(), place, vorn, origin));
    EXPECT_TRUE(t.ui.Messages().empty()) << ::testing::PrintToString(t.ui.Messages());
    EXPECT_TRUE(t.form->fConnected);
    EXPECT_FALSE(t.form->Stopped);
    EXPECT_EQ(t.form->Runner().Activity(), TActivity::Idle);
    EXPECT_TRUE(t.form->GoButton->isEnabled());
}

TEST_F(VornRealTimeE2e, TheWindowThreadPausedDuringARunDoesNotStopTheCut) { HoldTheWindowThreadDuringARun(*this, true); }
TEST_F(NextMoveRealTimeE2e, TheWindowThreadPausedDuringARunDoesNotStopTheCut) {
    HoldTheWindowThreadDuringARun(*this, false);
}

} // namespace
