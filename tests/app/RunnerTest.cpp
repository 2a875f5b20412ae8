// The job runner in the window, with the recording controller: GO and its refusals, the block
// feeder on the controller's requests, STOP and RESET, and what happens when they come in while
// the feeder waits.
#include "tests/app/MainFormTestSupport.h"
#include "tests/app/RunnerTestSupport.h"

#include "core/MachineUnits.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/NavBar.h"
#include "platform/widgets/ParamTreeWidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QSlider>
#include <QTimer>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The lines of the log that reach the machine, in order.
std::vector<std::string> MachineCalls(const std::vector<std::string>& log) {
    // Each log line is kept when it starts with one of these prefixes. A line that starts with
    // "Dropped" matches none of them, and no prefix starts another one, so no line is taken twice.
    static const char* const kinds[] = {"LinearBuffered", "RapidBuffered", "MCode", "setOutput", "ArcXY",
                                        "ArcXZ",          "ArcYZ"};
    std::vector<std::string> calls;
    for (const std::string& line : log)
        for (const char* kind : kinds)
            if (line.rfind(kind, 0) == 0) calls.push_back(line);
    return calls;
}

// SetUp makes each controller that the factory builds homed and standing at startSteps. A test
// therefore sets startSteps before it calls Create.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory runs this before the window gets the controller, so the window never sees
        // the machine unhomed.
        factory.configure = [this](TRecordingController& controller) {
            controller.Homed = true;
            controller.positionInSteps = startSteps;
        };
    }
    // A table large enough for the places used here; 400 steps per mm on every axis keeps the
    // positions exact.
    static void SetMachine() {
        Params->TravelXPositive = 500;
        Params->TravelYPositive = 500;
        Params->StepsPerMMZ = 400;
    }

    std::unique_ptr<TMainForm> Create() {
        auto form = std::make_unique<TMainForm>(factory.Factory());
        SetMachine(); // after the window has loaded the parameters
        // The status timer would poll at its own moments; the tests poll where they mean to.
        form->TimerStatus->stop();
        return form;
    }
    // The controller the factory made last. The window owns it, so it is valid only while that
    // window lives.
    TRecordingController& Controller() { return *factory.made; }
    const std::vector<std::string>& Log() const { return *factory.log; }
    int Count(const std::string& line) const { return static_cast<int>(std::count(Log().begin(), Log().end(), line)); }
    // `from` lets a search begin after an earlier line, for example to find the first
    // WaitForMotionComplete that follows FinishMoves.
    int IndexOf(const std::string& line, int from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < Log().size(); ++i)
            if (Log()[i] == line) return static_cast<int>(i);
        return -1;
    }
    // Counts lines by prefix. A "Dropped LinearBuffered" line is not counted under
    // "LinearBuffered".
    int CountStarting(const std::string& start) const {
        return static_cast<int>(
            std::count_if(Log().begin(), Log().end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }
    // GO and the requests until the run has ended.
    void Run(TMainForm& form) {
        // The log is cleared so that only this run's calls are checked.
        factory.log->clear();
        // GO is enabled by hand because the status timer is stopped, so no poll has set its state.
        form.GoButton->setEnabled(true);
        form.GoButtonClick();
        ASSERT_TRUE(PumpUntilIdle(form)) << "the run did not end";
    }

    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
    TIVector startSteps{};
};

// The first program will not fit and has no effect. The second is offset by 100 in X, so (0,0,2)
// becomes (100,0,2) and (10,0,-1) becomes (110,0,-1). The third has no moves and is skipped. The
// fourth is offset by 200 in Y, so (5,5,-1) becomes (5,205,-1).
TEST_F(RunnerTest, MainRoadPassesOverProgramsThatCannotRun) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1})}, .wontFit = true},
                        {.moves = {Move(mbtRapid, {0, 0, 2}), Move(mbtLinear, {10, 0, -1})}, .offset = {100, 0, 0}},
                        {.moves = {}}, // a first line that the reader could not take: no moves
                        {.moves = {Move(mbtLinear, {5, 5, -1})}, .offset = {0, 200, 0}}});
    Run(*form);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"RapidBuffered(100,0,2)", "LinearBuffered(110,0,-1)",
                                                             "LinearBuffered(5,205,-1)"}));
    // Start, feed, end in this order.
    const int start = IndexOf("StartBufferedMoves");
    const int feed = IndexOf("Feed(1000)");
    const int runStart = IndexOf("RunStart");
    const int finish = IndexOf("FinishMoves");
    const int runStop = IndexOf("RunStop");
    ASSERT_GE(start, 0);
    EXPECT_LT(start, feed);
    EXPECT_LT(feed, runStart);
    EXPECT_LT(runStart, finish);
    // The run ends once the machine has made its queue.
    EXPECT_EQ(IndexOf("WaitForMotionComplete", finish), finish + 1);
    EXPECT_EQ(runStop, finish + 2);
    // Rapids at the rapid rate, lines at the program feed.
    EXPECT_LT(IndexOf("Feed(4000)"), IndexOf("RapidBuffered(100,0,2)"));
    EXPECT_EQ(Count("GetNextBlock"), 3);
    // The controls are free again.
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_TRUE(form->HomeButt->isEnabled());
    EXPECT_TRUE(form->ProgramListBox->isEnabled());
    EXPECT_TRUE(form->FileMenu->menuAction()->isEnabled());
    // A run that reaches its end leaves no stop latched.
    EXPECT_FALSE(form->Stopped);
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(RunnerTest, ControlsAreLockedWhileRunning) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    form->AdvNavBar1->setActivePanel(0);
    // The run's requests arrive as posted events, so right after GO the run is under way and
    // nothing has been fed yet.
    form->GoButtonClick();
    ASSERT_TRUE(form->Running);
    // GO too: a second GO would be refused.
    for (QWidget* locked : std::initializer_list<QWidget*>{form->ConnectButt, form->HomeButt, form->JogButton,
                                                           form->XDatum, form->ZDatum, form->AddCNCButton,
                                                           form->AddPCBButton, form->SpindleButton,
                                                           form->ProgramListBox, form->XCommand, form->SpeedButton1,
                                                           form->Paramview, form->GoButton, form->ResetEstopButt})
        EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
    EXPECT_FALSE(form->FileMenu->menuAction()->isEnabled());
    for (QAction* modal : {form->mniVornConnections, form->SetupParameters1, form->SystemInfo1})
        EXPECT_FALSE(modal->isEnabled()) << modal->text().toStdString();
    for (QWidget* free : std::initializer_list<QWidget*>{form->StopButton, form->FeedOverrideBar})
        EXPECT_TRUE(free->isEnabled()) << free->objectName().toStdString();
    EXPECT_TRUE(form->OptionsMenu->menuAction()->isEnabled());
    // Once the run has ended, the controls and dialogs that were locked are free again.
    ASSERT_TRUE(PumpUntilIdle(*form));
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_TRUE(form->Paramview->isEnabled());
    for (QAction* modal : {form->mniVornConnections, form->SetupParameters1, form->SystemInfo1})
        EXPECT_TRUE(modal->isEnabled()) << modal->text().toStdString();
}

TEST_F(RunnerTest, BlocksBecomeMachineCalls) {
    struct Case {
        const char* name;
        TIVector machineSteps; // where the machine stands at GO
        std::vector<TMoveBlock> moves;
        std::vector<std::string> calls;
    };
    // In the first case, -8000 and 12000 steps at 400 steps per mm put the tool at -20 and 30. A
    // rapid that gives only Z keeps that X and Y, so the program offset is not added. The other
    // cases add the offset (100,50,0): (1,2,3) becomes (101,52,3). The spindle output follows M3,
    // M5 and M30. A G28 first rises to Z 0 over the tool and then goes home. Tool, billet and G92
    // blocks produce no calls.
    const Case cases[] = {
        {"a first rapid that gives only Z moves Z where the tool is",
         {-8000, 12000, 400},
         {Move(mbtRapid, {NG, NG, 2})},
         {"RapidBuffered(-20,30,2)"}},
        {"the spindle is switched on before the move is queued",
         {},
         {Move(mbtRapid, {1, 2, 3}, {3})},
         {"MCode(3,-1)", "setOutput(0,true)", "RapidBuffered(101,52,3)"}},
        {"M-codes in their order, M5 and M30 switch the spindle off",
         {},
         {Move(mbtLinear, {1, 2, 3}, {8, 5}), Move(mbtMcode, {NG, NG, NG}, {30})},
         {"MCode(8,-1)", "MCode(5,-1)", "setOutput(0,false)", "LinearBuffered(101,52,3)", "MCode(30,-1)",
          "setOutput(0,false)"}},
        {"a return home rises over the tool, then goes home",
         {},
         {Move(mbtLinear, {20, 30, 2}), Move(mbtG28, {0, 0, 0}), Move(mbtRapid, {NG, NG, 1})},
         {"LinearBuffered(120,80,2)", "RapidBuffered(120,80,0)", "RapidBuffered(-200,175,0)",
          "RapidBuffered(-200,175,1)"}},
        {"blocks without motion are passed over",
         {},
         {Move(mbtToolDef, {0, 0, 0}), Move(mbtBilletDef, {50, 50, 2}), Move(mbtG92, {0, 0, 0}),
          Move(mbtLinear, {1, 1, NG})},
         {"LinearBuffered(101,51,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Create, because the factory reads startSteps while Create builds the
        // controller.
        startSteps = c.machineSteps;
        auto form = Create();
        AddPrograms(*form, {{.moves = c.moves, .offset = {100, 50, 0}}});
        Run(*form);
        EXPECT_EQ(MachineCalls(Log()), c.calls);
        EXPECT_TRUE(ui.Messages().empty()) << ui.Messages().front();
    }
    // Blocks without motion still tell the controller that they queued nothing.
    EXPECT_EQ(Count("ClearRequestFlag"), 3);
}

TEST_F(RunnerTest, ToolChangesAskForTheToolWithItsDiameter) {
    struct Case {
        const char* name;
        bool grouped;
        std::string call;
    };
    // With one program, the tool's diameter of 0.8 from its definition goes out as the M-code's
    // data. The combined program of a grouped run has no tool definitions, so its data is 0.
    for (const Case& c : {Case{"one program", false, "MCode(612,0.8)"},
                          Case{"grouped tools: the combined program has no tool definitions", true, "MCode(612,0)"}}) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        form->GroupTools->setChecked(c.grouped);
        AddPrograms(*form, {{.moves = {Move(mbtRapid, {0, 0, 2}, {6}, 112), Move(mbtLinear, {1, 0, -1}, {}, 112)},
                             .toolChanges = {{0, 112}},
                             .toolDefs = {{0.8, 112}}}});
        Run(*form);
        EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{c.call, "RapidBuffered(0,0,2)", "LinearBuffered(1,0,-1)"}));
    }
}

TEST_F(RunnerTest, ArcsGoInEachDriversTerms) {
    struct Case {
        const char* name;
        const char* program; // picks the driver
        TRVector start;      // a rapid there first
        TMoveBlock arc;
        std::string call;
        std::string next; // a rapid to Z 1 after it: it starts from the arc's end
    };
    // The program name picks the driver. Centre-and-sweep arcs from (10,20) about the centre
    // (0,20) give +90 clockwise and -90 counter-clockwise. The XZ arc from X 10 to X -10 is a half
    // turn of 180. End-and-centre arcs send direction 1 for clockwise and 0 for counter-clockwise.
    // The rapid that follows starts from the arc's end point.
    const Case cases[] = {
        {"NextMove, clockwise quarter", "Orlimbrace", {10, 20, 0}, ArcMove({0, 10, NG}, {0, 20, 0}, {0, 0, -1}),
         "ArcXY(0,20,90)", "RapidBuffered(0,10,1)"},
        {"NextMove, counter-clockwise quarter", "Orlimbrace", {10, 20, 0},
         ArcMove({0, 30, NG}, {0, 20, 0}, {0, 0, 1}), "ArcXY(0,20,-90)", "RapidBuffered(0,30,1)"},
        {"NextMove, XZ", "Orlimbrace", {10, 20, 0}, ArcMove({-10, NG, 0}, {0, 20, 0}, {0, 1, 0}), "ArcXZ(0,0,180)",
         "RapidBuffered(-10,20,1)"},
        {"Vorn, half circle in real millimetres", "Vantorelle6", {-20, 0, 0},
         ArcMove({-9.4, 0, NG}, {-14.7, 0, 0}, {0, 0, -1}), "ArcXY(-9.4,0,-14.7,0,1)", "RapidBuffered(-9.4,0,1)"},
        {"Vorn, counter-clockwise", "Vantorelle6", {-20, 0, 0}, ArcMove({-9.4, 0, NG}, {-14.7, 0, 0}, {0, 0, 1}),
         "ArcXY(-9.4,0,-14.7,0,0)", "RapidBuffered(-9.4,0,1)"},
        {"Vorn, YZ", "Vantorelle6", {-20, 0, 0}, ArcMove({NG, 0, -10}, {0, 0, -5}, {1, 0, 0}), "ArcYZ(0,-10,0,-5,0)",
         "RapidBuffered(-20,0,1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is set before Create because it decides which kind of controller the factory
        // builds.
        place.SetProgramName(c.program);
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtRapid, c.start), c.arc, Move(mbtRapid, {NG, NG, 1})}}});
        Run(*form);
        const auto calls = MachineCalls(Log());
        // Exactly the rapid, the arc and the closing rapid must reach the machine, or the two
        // indexed checks below would mean nothing.
        ASSERT_EQ(calls.size(), 3u) << (ui.Messages().empty() ? "" : ui.Messages().front());
        EXPECT_EQ(calls[1], c.call);
        EXPECT_EQ(calls[2], c.next);
        EXPECT_TRUE(ui.Messages().empty()) << ui.Messages().front();
    }
}

TEST_F(RunnerTest, GroupedRunSendsEveryToolsMovesToolByTool) {
    auto form = Create();
    form->GroupTools->setChecked(true);
    AddPrograms(*form,
                {{.moves = {Move(mbtLinear, {1, 0, 0}, {6}, 1), Move(mbtLinear, {2, 0, 0}, {6}, 2)},
                  .offset = {100, 0, 0},
                  .toolChanges = {{0, 1}, {1, 2}}},
                 {.moves = {Move(mbtLinear, {3, 0, 0}, {6}, 2), Move(mbtLinear, {4, 0, 0}, {6}, 1)},
                  .offset = {0, 200, 0},
                  .toolChanges = {{0, 2}, {1, 1}}}});
    Run(*form);
    // Grouped tools send tool 1's part of each program first, then tool 2's part, and each part
    // has its own tool change. Tool 1 gives 1 plus the offset of 100 in X, then 4 plus the offset
    // of 200 in Y. Tool 2 gives 102, then 3 at Y 200.
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"MCode(601,0)", "LinearBuffered(101,0,0)", "MCode(601,0)",
                                                             "LinearBuffered(4,200,0)", "MCode(602,0)",
                                                             "LinearBuffered(102,0,0)", "MCode(602,0)",
                                                             "LinearBuffered(3,200,0)"}));
    // Once the run is over the program information edits the listed program again, not the
    // combined one the run went through.
    EXPECT_FALSE(form->Running);
    // After the run the window's current program points back at the listed program, and the move
    // list points back at that program's moves.
    ASSERT_GE(form->ProgramIndex, 0);
    EXPECT_EQ(form->AProgram, form->ProgramList[static_cast<size_t>(form->ProgramIndex)].get());
    EXPECT_EQ(form->AMoveList, &form->AProgram->MoveList());
}

TEST_F(RunnerTest, SwitchingGroupedToolsDuringARunChangesNothingInIt) {
    // Both programs use tool 1, so a grouped run and a plain run send the same calls. Flipping the
    // option during the run must therefore leave this sequence as it is.
    for (bool grouped : {true, false}) {
        SCOPED_TRACE(grouped ? "grouped run, option switched off" : "plain run, option switched on");
        auto form = Create();
        form->GroupTools->setChecked(grouped);
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 0, 0}, {6}, 1), Move(mbtLinear, {2, 0, 0}, {}, 1)},
                             .toolChanges = {{0, 1}}},
                            {.moves = {Move(mbtLinear, {3, 0, 0}, {6}, 1)}, .toolChanges = {{0, 1}}}});
        Controller().onMCode = [&](int, double) { form->GroupTools->setChecked(!grouped); };
        Run(*form);
        EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"MCode(601,0)", "LinearBuffered(1,0,0)",
                                                                 "LinearBuffered(2,0,0)", "MCode(601,0)",
                                                                 "LinearBuffered(3,0,0)"}));
    }
}

TEST_F(RunnerTest, SwitchingTheBilletOptionDuringARunMovesNoProgram) {
    // The options are locked like the parameters during a run; a click that comes anyway changes
    // nothing, and the programs keep their places and their order.
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 0, 0}, {8}), Move(mbtLinear, {2, 0, 0})}, .offset = {100, 0, 0}},
                        {.moves = {Move(mbtLinear, {3, 0, 0})}, .offset = {0, 200, 0}, .name = "second.fnc"}});
    const bool billets = form->UseBilletDef->isChecked();
    bool switched = false;
    // Only the first M-code acts, so the option is switched just once during the run.
    Controller().onMCode = [&](int, double) {
        if (switched) return;
        switched = true;
        for (QAction* option : {form->UseBilletDef, form->UseBitmapPreviews, form->GroupTools})
            EXPECT_FALSE(option->isEnabled()) << option->text().toStdString();
        form->UseBilletDef->setChecked(!billets);
        form->UseBilletDefClick();
        // The click during the run is refused, and the check mark returns to the state it had
        // before.
        EXPECT_EQ(form->UseBilletDef->isChecked(), billets);
    };
    Run(*form);
    ASSERT_TRUE(switched);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"MCode(8,-1)", "LinearBuffered(101,0,0)",
                                                             "LinearBuffered(102,0,0)", "LinearBuffered(3,200,0)"}));
    // The parameter, the option's enabled state and the order of the programs all come through the
    // run unchanged.
    EXPECT_EQ(Params->UseBilletDef, billets);
    EXPECT_TRUE(form->UseBilletDef->isEnabled());
    EXPECT_EQ(form->ProgramList[1]->ShortFileName(), "second.fnc");

    // Outside a run the option arranges the table as before.
    form->UseBilletDef->trigger();
    // Outside a run the option rearranges the table, so the first program no longer sits at X 100.
    EXPECT_EQ(Params->UseBilletDef, !billets);
    EXPECT_NE(form->ProgramList[0]->Offset.x, 100);
}

TEST_F(RunnerTest, SelectedModeRunsTheSelectedProgramsOnly) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 0, 0})}},
                        {.moves = {Move(mbtLinear, {2, 0, 0})}, .wontFit = true},
                        {.moves = {Move(mbtLinear, {3, 0, 0})}},
                        {.moves = {Move(mbtLinear, {4, 0, 0})}}});
    form->DisplayModeButtons->button(1)->setChecked(true);
    // Program 1 is selected but will not fit, so only program 3 runs, and (4,0,0) goes out without
    // an offset.
    SelectItems(*form, {1, 3});
    Run(*form);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"LinearBuffered(4,0,0)"}));
    EXPECT_EQ(form->FirstRunnableProgram(), 3);
    SelectItems(*form, {0, 2});
    EXPECT_EQ(form->FirstRunnableProgram(), 0);
    // The next runnable program after 0 is 2, and after 2 there is none, shown as -1.
    EXPECT_EQ(form->NextRunnableProgram(0), 2);
    EXPECT_EQ(form->NextRunnableProgram(2), -1);
}

TEST_F(RunnerTest, GoRefusesWithTheReason) {
    struct Case {
        const char* name;
        bool homed, guardOpen, grouped, selectedMode;
        std::vector<TProgramSpec> programs;
        std::vector<int> selection;
        std::string message;
    };
    const TProgramSpec untooled{.moves = {Move(mbtLinear, {1, 1, 1})}};
    // Not homed or with the guard open GO is off, and a click that comes anyway does nothing (the
    // homed lamp and the status bar say why).
    const Case cases[] = {
        {"not homed", false, false, false, false, {untooled}, {}, ""},
        {"guard open", true, true, false, false, {untooled}, {}, ""},
        {"not homed and the guard open", false, true, false, false, {untooled}, {}, ""},
        {"no programs", true, false, false, false, {}, {}, "Please add program(s) to run"},
        {"none selected", true, false, false, true, {untooled}, {}, "Please add and select a program to run"},
        {"grouped without programs", true, false, true, false, {}, {}, "Please add program(s) to run"},
        {"grouped without tools", true, false, true, false, {untooled}, {},
         "The option \"Group Tools in Multiple Programs\" is enabled.\rHowever, there are no tools defined in any of "
         "the program(s) added."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference. That is sound here because the factory runs inside Create
        // while c is still in scope.
        factory.configure = [&c](TRecordingController& controller) {
            controller.Homed = c.homed;
            controller.guardOpen = c.guardOpen;
        };
        auto form = Create();
        Controller().GuardOpen = c.guardOpen;
        form->GroupTools->setChecked(c.grouped);
        form->DisplayModeButtons->button(c.selectedMode ? 1 : 0)->setChecked(true);
        AddPrograms(*form, c.programs);
        ui.Clear();
        factory.log->clear();
        // The poll refreshes GO's enabled state from the machine's status.
        form->PollStatus();
        // GO is enabled exactly in the cases where the click, rather than the poll, gives the
        // reason.
        EXPECT_EQ(form->GoButton->isEnabled(), c.message != "");
        form->GoButtonClick();
        EXPECT_EQ(ui.Messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        EXPECT_FALSE(form->Running);
        EXPECT_EQ(IndexOf("RunStart"), -1);
    }
}

TEST_F(RunnerTest, GoDoesNothingWithoutAController) {
    // A controller that fails to connect leaves the window without a controller, so GO neither
    // runs nor speaks.
    factory.configure = [](TRecordingController& controller) { controller.connectResult = false; };
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1})}}});
    form->GoButtonClick();
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_FALSE(form->Running);
}

// ---- Interlocks and re-entrance ----

TEST_F(RunnerTest, ARequestWhileTheGuardIsOpenIsDroppedAndTheRunWaitsForStop) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    factory.log->clear();
    form->GoButtonClick();
    Controller().GuardOpen = true; // as the next status read would find it
    // Pumping serves the queued requests. With the guard open each request is dropped, so nothing
    // reaches the machine and the run stays open.
    PumpAWhile(50);
    EXPECT_TRUE(form->Running);
    EXPECT_TRUE(MachineCalls(Log()).empty());
    form->StopButtonClick();
    EXPECT_FALSE(form->Running);
    EXPECT_TRUE(form->Stopped);
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    EXPECT_FALSE(form->GoButton->isEnabled());
    // The spindle is switched off before the controller's Stop.
    EXPECT_LT(IndexOf("setOutput(0,false)"), IndexOf("Stop"));
}

TEST_F(RunnerTest, ARefusedMoveEndsTheRequestsAndShowsTheReason) {
    auto form = Create();
    // X 600 against a travel of 500 gives the X:100.000 in the message. Only the first move is
    // queued before the requests end.
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {600, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    factory.log->clear();
    form->GoButtonClick();
    PumpAWhile(50);
    EXPECT_TRUE(form->Running);
    EXPECT_EQ(MachineCalls(Log()), std::vector<std::string>{"LinearBuffered(1,1,1)"});
    EXPECT_EQ(Count("GetNextBlock"), 1);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{
                                 "Linear move is out of the machines working area by: X:100.000 Y:0.000 Z:0.000"});
    form->StopButtonClick();
    EXPECT_FALSE(form->Running);
}

TEST_F(RunnerTest, OperatorActionsDuringAnMCodeWait) {
    // The M-code of the first block waits on the machine and pumps messages; the operator acts
    // meanwhile. In no case does the waiting block's move go out after the run has ended, and never
    // are two requests in flight.
    struct Case {
        const char* name;
        std::vector<const char*> clicks;
        bool stoppedAfter;
        std::vector<std::string> calls;
        int finishes; // runs that came to their end
    };
    // A STOP during the wait turns the spindle off, and the second move never goes out. RESET
    // clears the latch but does not resume the run. A GO during the run is ignored, and the run
    // finishes. STOP, RESET and GO start a new run that repeats the M8.
    const Case cases[] = {
        {"STOP", {"STOP"}, true, {"MCode(8,-1)", "setOutput(0,false)"}, 0},
        {"STOP and RESET", {"STOP", "RESET"}, false, {"MCode(8,-1)", "setOutput(0,false)"}, 0},
        {"GO is ignored", {"GO"}, false, {"MCode(8,-1)", "LinearBuffered(1,1,1)", "LinearBuffered(2,2,1)"}, 1},
        {"STOP, RESET and GO: the new run starts afresh",
         {"STOP", "RESET", "GO"},
         false,
         {"MCode(8,-1)", "setOutput(0,false)", "MCode(8,-1)", "LinearBuffered(1,1,1)", "LinearBuffered(2,2,1)"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}, {8}), Move(mbtLinear, {2, 2, 1})}}});
        bool clicked = false;
        // Only the first M-code clicks. Without the flag, the new run's M8 in the last case would
        // click again.
        Controller().onMCode = [&](int, double) {
            if (clicked) return;
            clicked = true;
            for (const char* click : c.clicks) {
                const std::string which = click;
                if (which == "STOP") form->StopButtonClick();
                if (which == "RESET") form->ResetEstopButtClick();
                if (which == "GO") form->GoButtonClick();
            }
        };
        factory.log->clear();
        form->GoButtonClick();
        PumpUntilIdle(*form);
        // After idle, a short extra pump catches any late request that could still feed a block.
        PumpAWhile(20);
        EXPECT_FALSE(form->Running);
        EXPECT_EQ(form->Stopped, c.stoppedAfter);
        // A second request in flight would feed a block twice.
        EXPECT_EQ(MachineCalls(Log()), c.calls);
        EXPECT_EQ(Count("FinishMoves"), c.finishes);
    }
}

TEST_F(RunnerTest, GoIsIgnoredWhileTheListIsBusy) {
    // Each of these redraws the table, which pumps messages; a GO taken there used to start a run
    // that then jumped program mid-run.
    struct Case {
        const char* name;
        std::function<void(TMainForm&)> operation;
    };
    const Case cases[] = {
        {"delete", [](TMainForm& f) { SelectItems(f, {0}), f.DeleteProgPopupClick(); }},
        {"clear selected", [](TMainForm& f) { SelectItems(f, {0}), f.ClearSelectedButtonClick(); }},
        {"copies", [](TMainForm& f) { SelectItems(f, {1}), f.NumOfCopies->setValue(2), f.ApplyCopiesButtonClick(); }},
        {"arrange", [](TMainForm& f) { f.ArrangeButtonClick(); }},
        {"display mode", [](TMainForm& f) { f.DisplayModeRadioClick(); }},
        {"datum", [](TMainForm& f) { f.XDatumClick(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {-1, 1, 1}, {3}), Move(mbtLinear, {-2, 1, 1})}},
                            {.moves = {Move(mbtLinear, {-3, 1, 1})}, .name = "second.fnc"}});
        factory.log->clear();
        bool tried = false;
        // A zero-delay timer fires at the first message pump inside the operation, that is, while
        // the list is busy. The tried flag shows that the GO was really attempted.
        QTimer::singleShot(0, form.get(), [&] {
            tried = true;
            form->GoButtonClick();
        });
        c.operation(*form);
        EXPECT_TRUE(tried);
        EXPECT_EQ(IndexOf("RunStart"), -1);
        EXPECT_FALSE(form->Running);
        // Once it is over, GO runs.
        Run(*form);
        EXPECT_GE(IndexOf("RunStart"), 0);
    }
}

TEST_F(RunnerTest, ARefusedArcLeavesTheRunWaitingForStop) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtRapid, {-20, 0, 0}), ArcMove({-9.4, 0, NG}, {-14.7, 0, 0}, {0, 0, -1}),
                                   Move(mbtRapid, {NG, NG, 1})}}});
    // The cast holds because this program's controller is the end-and-centre kind, as the arc line
    // in the expected log shows. A refused arc ends the requests, and the run waits for STOP.
    static_cast<TRecordingEndCentreController&>(Controller()).arcResult = false;
    factory.log->clear();
    form->GoButtonClick();
    PumpAWhile(50);
    EXPECT_TRUE(form->Running);
    EXPECT_EQ(MachineCalls(Log()), (std::vector<std::string>{"RapidBuffered(-20,0,0)", "ArcXY(-9.4,0,-14.7,0,1)"}));
    EXPECT_EQ(Count("GetNextBlock"), 1);
    form->StopButtonClick();
    EXPECT_FALSE(form->Running);
}

TEST_F(RunnerTest, ARequestServedWhileTheControllerStopsFeedsNothing) {
    // GO leaves a block request queued; the controller's stop pumps messages and serves it.
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}, {3}), Move(mbtLinear, {2, 2, 1})}}});
    factory.log->clear();
    form->GoButtonClick();
    // STOP comes before any request has been served. The controller's stop pumps messages and
    // serves the queued request, which then feeds nothing, so the M3 never goes out.
    form->StopButtonClick();
    PumpAWhile(20);
    const std::vector<std::string> calls = MachineCalls(Log());
    EXPECT_EQ(calls, std::vector<std::string>{"setOutput(0,false)"});
    EXPECT_FALSE(form->fSpindleOn);
    EXPECT_FALSE(form->Running);
    EXPECT_TRUE(form->Stopped);
}

TEST_F(RunnerTest, ALinkLostInsideAWaitFeedsNothingMore) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}, {8}), Move(mbtLinear, {2, 2, 1})}}});
    // The link is dropped inside the first M-code. After the M8, nothing more is fed.
    Controller().onMCode = [&](int, double) { Controller().Connected = false; };
    factory.log->clear();
    form->GoButtonClick();
    PumpUntilIdle(*form);
    EXPECT_EQ(MachineCalls(Log()), std::vector<std::string>{"MCode(8,-1)"});
}

// While the STOP latch is set GO is disabled and RESET enabled, Home or not: a GO there used to end
// at once without a word.
TEST_F(RunnerTest, AfterStopGoWaitsForResetHomeOrNot) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1})}}});
    form->StopButtonClick();
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    form->HomeButtClick(); // Home clears the controller's stop, not the window's
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    factory.log->clear();
    // While the window's stop is latched, GO starts nothing, even though Home has run.
    form->GoButtonClick();
    EXPECT_FALSE(form->Running);
    EXPECT_EQ(IndexOf("RunStart"), -1);
    EXPECT_TRUE(form->Stopped);

    form->ResetEstopButtClick();
    EXPECT_TRUE(form->GoButton->isEnabled());
    EXPECT_FALSE(form->ResetEstopButt->isEnabled());
    Run(*form);
    EXPECT_EQ(MachineCalls(Log()), std::vector<std::string>{"LinearBuffered(1,1,1)"});
}

TEST_F(RunnerTest, ClosingTheWindowDuringARunStopsTheMachine) {
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "during a run" : "idle");
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
        if (running) {
            // The run is kept open with no requests, so destroying the window finds it still under
            // way.
            Controller().postRequests = false; // the run stays under way
            form->GoButtonClick();
            ASSERT_TRUE(form->Running);
        }
        factory.log->clear();
        // The log belongs to the factory through a shared pointer, so it outlives the controller
        // that the window destroys.
        form.reset();
        // Nothing would feed the run any more, and no STOP could be pressed.
        EXPECT_EQ(IndexOf("Stop") >= 0, running);
        EXPECT_EQ(IndexOf("setOutput(0,false)") >= 0, running);
        EXPECT_EQ(IndexOf("RunStop") >= 0, running);
        EXPECT_EQ(CountStarting("LinearBuffered"), 0);
    }
}

// File > Exit may be chosen inside a wait that pumps messages; the window then only hides, and the
// feeder would carry on until the waits unwind and the window is destroyed.
TEST_F(RunnerTest, FileExitDuringARunStopsAtOnce) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    Controller().postRequests = false; // the run stays under way
    form->GoButtonClick();
    ASSERT_TRUE(form->Running);
    factory.log->clear();
    form->Exit1->trigger();
    EXPECT_FALSE(form->Running);
    EXPECT_GE(IndexOf("Stop"), 0);
    EXPECT_GE(IndexOf("setOutput(0,false)"), 0);
    // Simulates a request still on its way after the exit. It must not queue a move.
    form->WMNextBlock(); // a request still on its way feeds nothing
    EXPECT_EQ(CountStarting("LinearBuffered"), 0);
}

TEST_F(RunnerTest, StopAndResetWithoutAController) {
    factory.configure = [](TRecordingController& controller) { controller.connectResult = false; };
    auto form = Create();
    factory.log->clear();
    // With no controller, STOP latches nothing and sends nothing, and RESET stays disabled.
    form->StopButtonClick();
    EXPECT_FALSE(form->Stopped);
    EXPECT_TRUE(Log().empty());
    form->ResetEstopButtClick();
    EXPECT_FALSE(form->ResetEstopButt->isEnabled());
}

TEST_F(RunnerTest, CycleTimeStartsAtGo) {
    ui.useRealClock = false;
    // The clock counts in days: 0.5 is noon, and 75/86400 of a day is 75 seconds, shown as
    // 00:01:15.
    ui.SetClock(0, 0.5); // noon
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1})}}});
    Controller().postRequests = false; // the run stays under way
    form->GoButtonClick();
    EXPECT_EQ(form->Runner().CycleStartTime(), 0.5);
    ui.SetClock(0, 0.5 + 75.0 / 86400); // 1 min 15 s later
    // The count is set to 4, so the next poll is the fifth one. It updates the text and resets the
    // count to 0. The poll after it, at 80 seconds, leaves the text as it was.
    form->CycleTimeUpdateCount = 4;
    form->PollStatus();
    EXPECT_EQ(form->StatusPanel1->PlainText(), "Cycle time: 00:01:15 ");
    EXPECT_EQ(form->CycleTimeUpdateCount, 0);
    ui.SetClock(0, 0.5 + 80.0 / 86400);
    form->PollStatus();
    EXPECT_EQ(form->StatusPanel1->PlainText(), "Cycle time: 00:01:15 "); // every fifth poll only
}

// The last block queued is not the end of the run: until the controller reports motion complete
// the window shows the run under way and offers nothing that starts another activity. Go X there
// used to be queued after the rest of the program with Y and Z read mid-run.
TEST_F(RunnerTest, TheWindowShowsTheRunUnderWayUntilTheMachineStands) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    form->ManualModeButtons->button(0)->setChecked(true);
    bool inTail = false;
    Controller().onWait = [&](const std::string& call) {
        // Acts only once, during the wait at the tail of the run.
        if (call != "WaitForMotionComplete" || !form->Runner().InTail() || inTail) return;
        inTail = true;
        EXPECT_TRUE(form->Running);
        for (QWidget* locked : std::initializer_list<QWidget*>{
                 form->GoButton, form->ResetEstopButt, form->ConnectButt, form->HomeButt, form->JogButton,
                 form->XDatum, form->SpindleButton, form->XCommandGo, form->SpeedButton1, form->ProgramListBox,
                 form->AddCNCButton, form->Paramview})
            EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
        for (QAction* modal : {form->mniVornConnections, form->SetupParameters1, form->SystemInfo1})
            EXPECT_FALSE(modal->isEnabled()) << modal->text().toStdString();
        EXPECT_TRUE(form->StopButton->isEnabled());
        const size_t calls = Log().size();
        form->XCommandGoClick(0);
        form->GoButtonClick();
        form->HomeButtClick();
        form->ConnectButtClick();
        // None of these clicks may add a controller call while the machine is still making the
        // last moves.
        EXPECT_EQ(Log().size(), calls) << Log().back();
    };
    Run(*form);
    EXPECT_TRUE(inTail);
    EXPECT_EQ(Count("RunStart"), 1);
    EXPECT_TRUE(form->GoButton->isEnabled());
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_TRUE(form->XCommandGo->isEnabled());
}

// Closing the window while the machine still makes the last moves stops it.
TEST_F(RunnerTest, FileExitDuringTheTailOfARunStopsTheMachine) {
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {1, 1, 1}), Move(mbtLinear, {2, 2, 1})}}});
    bool closed = false;
    Controller().onWait = [&](const std::string& call) {
        if (call != "WaitForMotionComplete" || !form->Runner().InTail() || closed) return;
        closed = true;
        // Exiting while the last moves are under way must stop the machine once, turn the spindle
        // off and latch the stop.
        form->Exit1->trigger();
    };
    Run(*form);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Count("Stop"), 1);
    EXPECT_GE(IndexOf("setOutput(0,false)"), 0);
    EXPECT_TRUE(form->Stopped);
}

} // namespace
