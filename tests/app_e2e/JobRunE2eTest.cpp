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
#include <QDoubleSpinBox>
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
    enum TKind { Rapid, Feed, Arc, ReturnHome, Mcode, Spindle } kind;
    TRVector p{}; // Rapid, Feed, Arc: a point of the program
    int code = 0; // Mcode: the code; Spindle: 1 on, 0 off
};

class RunnerE2e : public ::testing::Test, private TWithApp {
protected:
    void TearDown() override {
        onPump = nullptr;
        form.reset();
    }

    void StartSim(TSimConfig config) {
        std::string error;
        ASSERT_TRUE(sim.Start(config, error)) << error;
        // The window's requests and timer run inside every pump, as in the program's event loop.
        onPump = [] { QCoreApplication::processEvents(); };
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

    // Connect, home, and the work origin at `Origin` by a manual move and the three datums.
    void ConnectHomeAndSetOrigin() {
        form = std::make_unique<TMainForm>();
        ASSERT_TRUE(form->fConnected);
        form->show();
        form->HomeButt->click();
        ASSERT_TRUE(form->Zemba->Homed);
        ASSERT_TRUE(form->GoButton->isEnabled());
        form->ManualModeButtons->button(0)->setChecked(true);
        form->XCommand->setValue(Origin.x);
        form->YCommand->setValue(Origin.y);
        form->ZCommand->setValue(Origin.z);
        form->SpeedButton1->click();
        for (QPushButton* datum : {form->XDatum, form->YDatum, form->ZDatum}) datum->click();
        // The machine stands where it was sent, to the step.
        EXPECT_EQ(sim->Position(), Steps(Origin));
        EXPECT_EQ(Params->OffsetX, Origin.x);
        EXPECT_NEAR(Params->OffsetZ, Origin.z, 1 / Params->StepsPerMMZ);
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
    static std::vector<std::string> ExpectedPath(const std::vector<TJobStep>& steps, const TRVector& place,
                                                 bool vorn) {
        const std::string source = vorn ? "MAIN" : "Mint";
        const auto speed = [](double feed) {
            return double(MMToStepsXY(std::clamp(feed, 50.0, Params->RapidRate) / 60));
        };
        TExpectedPath path(Steps(Origin));
        TRVector at = Origin;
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
        EXPECT_EQ(form->VeCad->GetColor(0), EstopBackground);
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
        form->ResetEstopButt->click();
        EXPECT_FALSE(form->Stopped);
        form->HomeButt->click();
        EXPECT_TRUE(form->Zemba->Homed);
        EXPECT_TRUE(form->GoButton->isEnabled());
        EXPECT_EQ(form->HomedShape->color(), QColor(0, 202, 0));
    }

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    std::function<void()> onPump;
    TSimOnLoopback sim{ui, &onPump};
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

TEST_F(VornRunnerE2e, JobRunsInOrderAndTheEmergencyStopEndsTheNext) {
    RunTheJob(true);
    EmergencyStopDuringARun();
}

TEST_F(NextMoveRunnerE2e, JobRunsInOrderAndTheEmergencyStopEndsTheNext) {
    RunTheJob(false);
    EmergencyStopDuringARun();
}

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
    form->TimerStatusTimer();
    ui::PumpMessages();
    ui::PumpMessages();
    form->TimerStatusTimer();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->Running);
    EXPECT_NE(form->HTMLabel2->PlainText().find("In Motion"), std::string::npos);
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

} // namespace
