// Machine status and manual control in the window, with the recording controller: the emergency
// stop and guard edges, a lost link, homing and its service places, jog by keys, manual moves,
// datums, spindle and feed override.
#include "tests/app/MainFormTestSupport.h"
#include "tests/app/RunnerTestSupport.h"

#include "platform/drawing/Vecad.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"
#include "platform/widgets/ParamTreeWidget.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QColor Green(0, 202, 0);
const QColor Red(Qt::red);
constexpr std::int32_t NormalBackground = 16646142;
constexpr std::int32_t EstopBackground = 239;

void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

class StatusControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        factory.configure = [this](TRecordingController& controller) {
            controller.Homed = homed;
            controller.positionInSteps = startSteps;
        };
    }
    std::unique_ptr<TMainForm> Create() {
        auto form = std::make_unique<TMainForm>(factory.Factory());
        // 400 steps per mm on every axis keeps the positions exact.
        Params->StepsPerMMZ = 400;
        form->TimerStatus->stop();
        form->PollStatus(); // the first poll takes over the emergency stop and the guard
        factory.log->clear();
        return form;
    }
    TRecordingController& Controller() { return *factory.made; }
    const std::vector<std::string>& Log() const { return *factory.log; }
    int Count(const std::string& line) const { return static_cast<int>(std::count(Log().begin(), Log().end(), line)); }
    int IndexOf(const std::string& line) const {
        const auto it = std::find(Log().begin(), Log().end(), line);
        return it == Log().end() ? -1 : static_cast<int>(it - Log().begin());
    }
    int CountStarting(const std::string& start) const {
        return static_cast<int>(
            std::count_if(Log().begin(), Log().end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }
    // A run that stays under way: the controller asks for no blocks.
    void StartEndlessRun(TMainForm& form) {
        AddPrograms(form, {{.moves = {Move(mbtLinear, {-1, 1, 1})}}});
        Controller().postRequests = false;
        form.GoButtonClick();
        ASSERT_TRUE(form.Running);
        factory.log->clear();
    }
    static void Key(QWidget* target, QEvent::Type type, int key, bool autoRepeat = false) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }

    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
    bool homed = true;
    TIVector startSteps{};
};

TEST_F(StatusControlTest, EmergencyStopActsOnItsEdges) {
    // Already pressed at the first poll: no STOP, no red.
    factory.configure = [](TRecordingController& controller) {
        controller.Homed = true;
        controller.estopped = true;
    };
    auto form = Create();
    EXPECT_EQ(IndexOf("Stop"), -1);
    EXPECT_FALSE(form->Stopped);
    EXPECT_EQ(form->VeCad->GetColor(0), NormalBackground);
    Controller().estopped = false;
    form->PollStatus();
    EXPECT_EQ(form->VeCad->GetColor(0), NormalBackground);
    EXPECT_EQ(IndexOf("Stop"), -1);

    // Pressed during a run: the run ends, the machine counts as not homed, the table turns red.
    StartEndlessRun(*form);
    Controller().estopped = true;
    form->PollStatus();
    EXPECT_FALSE(form->Running);
    EXPECT_TRUE(form->Stopped);
    EXPECT_FALSE(Controller().Homed);
    EXPECT_EQ(form->HomedShape->color(), Red);
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_TRUE(form->ResetEstopButt->isEnabled());
    EXPECT_EQ(form->VeCad->GetColor(0), EstopBackground);
    EXPECT_EQ(Count("Stop"), 1); // STOP's own, once
    // The run is over before STOP tells the controller, whose stop may pump messages.
    ASSERT_NE(IndexOf("RunStop"), -1);
    EXPECT_LT(IndexOf("RunStop"), IndexOf("Stop"));
    EXPECT_EQ(Log().back(), "Stop");
    // Home is off, and refused, while it is pressed; releasing it restores the table.
    EXPECT_FALSE(form->HomeButt->isEnabled());
    form->HomeButtClick();
    EXPECT_EQ(IndexOf("HomeAll"), -1);
    Controller().estopped = false;
    form->PollStatus();
    EXPECT_EQ(form->VeCad->GetColor(0), NormalBackground);
    EXPECT_TRUE(form->Stopped); // RESET and Home are still needed
}

TEST_F(StatusControlTest, GuardOpeningStopsARunButNotAToolChange) {
    // During a run.
    auto form = Create();
    StartEndlessRun(*form);
    Controller().guardOpen = true;
    form->PollStatus();
    EXPECT_FALSE(form->Running);
    EXPECT_TRUE(form->Stopped);
    EXPECT_GE(IndexOf("Stop"), 0);
    EXPECT_GE(IndexOf("setOutput(0,false)"), 0);
    // Closing it does nothing.
    factory.log->clear();
    Controller().guardOpen = false;
    form->PollStatus();
    EXPECT_EQ(IndexOf("setOutput(0,false)"), -1);

    // Asked to fit a tool, with the axes at rest, the operator opens the guard to change it: the
    // spindle goes off, the run goes on once the guard is closed again.
    auto toolChange = Create();
    form.reset();
    form = std::move(toolChange);
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {-1, 1, 1}, {3}), Move(mbtLinear, {-2, 1, 1}, {6}, 2),
                                   Move(mbtLinear, {-3, 1, 1})}}});
    Controller().onToolPrompt = [&](const std::string&) {
        Controller().guardOpen = true;
        form->PollStatus();
        Controller().guardOpen = false;
        form->PollStatus();
    };
    form->GoButtonClick();
    ASSERT_TRUE(PumpUntilIdle(*form));
    EXPECT_FALSE(form->Stopped);
    EXPECT_EQ(IndexOf("Stop"), -1);
    EXPECT_LT(IndexOf("MCode(602,0)"), IndexOf("setOutput(0,false)"));
    EXPECT_GE(IndexOf("LinearBuffered(-3,1,1)"), 0);
    EXPECT_FALSE(form->fSpindleOn);
    EXPECT_EQ(form->SpindleShape->color(), Red);
}

TEST_F(StatusControlTest, GuardOpenedWhileTheAxesRunBeforeAToolChangeStops) {
    // The tool change first waits for the queued moves to run out; the axes still move, so the
    // guard stops as anywhere else. Only the prompt itself, with the axes at rest, is exempt.
    auto form = Create();
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {-1, 1, 1}), Move(mbtLinear, {-2, 1, 1}, {6}, 2),
                                   Move(mbtLinear, {-3, 1, 1})}}});
    Controller().onMCode = [&](int code, double) {
        if (code != 602) return;
        Controller().guardOpen = true;
        form->PollStatus();
    };
    form->GoButtonClick();
    ASSERT_TRUE(PumpUntilIdle(*form));
    EXPECT_TRUE(form->Stopped);
    EXPECT_GE(IndexOf("Stop"), 0);
    EXPECT_EQ(IndexOf("ToolPrompt"), -1);
    EXPECT_EQ(IndexOf("LinearBuffered(-2,1,1)"), -1);
}

TEST_F(StatusControlTest, AGuardLeftOpenAfterAToolChangeHoldsTheRestOfTheBlock) {
    struct Case {
        const char* name;
        bool closedAgain; // the operator closes the guard before the tool change ends
    };
    for (const Case& c : {Case{"closed again", true}, Case{"left open", false}}) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {-2, 1, 1}, {6, 3}, 2), Move(mbtLinear, {-3, 1, 1})}}});
        Controller().onToolPrompt = [&](const std::string&) {
            Controller().guardOpen = true;
            form->PollStatus();
            if (!c.closedAgain) return;
            Controller().guardOpen = false;
            form->PollStatus();
        };
        form->GoButtonClick();
        PumpUntilIdle(*form);
        EXPECT_EQ(IndexOf("LinearBuffered(-2,1,1)") >= 0, c.closedAgain);
        EXPECT_EQ(IndexOf("LinearBuffered(-3,1,1)") >= 0, c.closedAgain);
        // The spindle asked for after the tool change stays off while the guard is open.
        EXPECT_EQ(IndexOf("MCode(3,-1)") >= 0, c.closedAgain);
        EXPECT_FALSE(form->Stopped);
        if (c.closedAgain) continue;
        // The run waits for STOP, as for a request that came with the guard open.
        EXPECT_TRUE(form->Running);
        EXPECT_EQ(IndexOf("setOutput(0,true)"), -1);
        form->StopButtonClick();
        PumpAWhile();
        EXPECT_FALSE(form->Running);
        EXPECT_EQ(IndexOf("LinearBuffered(-2,1,1)"), -1);
    }
}

TEST_F(StatusControlTest, ALostLinkEndsTheRunAndSaysSo) {
    auto form = Create();
    StartEndlessRun(*form);
    Controller().linkOpen = false;
    form->TimerStatusTimer();
    EXPECT_FALSE(form->Running);
    EXPECT_FALSE(form->fConnected);
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_FALSE(form->TimerStatus->isActive());
    // The run is not said to be stopped: the machine may run on what it holds.
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("lost during the program run"), std::string::npos) << ui.Messages()[0];
    EXPECT_NE(ui.Messages()[0].find("emergency stop on the machine"), std::string::npos);
    // A request still on its way finds no run.
    PumpAWhile();
    EXPECT_EQ(IndexOf("GetNextBlock"), -1);
}

TEST_F(StatusControlTest, HomeRefusesOrHomes) {
    struct Case {
        const char* name;
        bool estop, guard;
        bool homes;
    };
    // With the emergency stop on or the guard open, Home is off and a click on it does nothing
    // (the status bar says why).
    const Case cases[] = {
        {"emergency stop", true, true, false},
        {"guard open", false, true, false},
        {"ready", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        homed = false;
        // Present from the first poll: no edge, so no STOP.
        factory.configure = [&c](TRecordingController& controller) {
            controller.estopped = c.estop;
            controller.guardOpen = c.guard;
        };
        auto form = Create();
        form->JogButton->click();
        EXPECT_EQ(form->Runner().JogMode(), !c.estop);
        ui.Clear();
        factory.log->clear();
        EXPECT_EQ(form->HomeButt->isEnabled(), c.homes);
        form->HomeButtClick();
        // Homing leaves jog mode; a refused click leaves things as they were.
        EXPECT_EQ(form->Runner().JogMode(), !c.homes && !c.estop);
        EXPECT_EQ(IndexOf("HomeAll") >= 0, c.homes);
        EXPECT_TRUE(ui.Messages().empty());
        EXPECT_EQ(form->GoButton->isEnabled(), c.homes);
        EXPECT_EQ(form->HomedShape->color(), c.homes ? Green : Red);
        EXPECT_EQ(form->XCommandGo->isEnabled(), c.homes);
        EXPECT_FALSE(form->ResetEstopButt->isEnabled());
    }
}

TEST_F(StatusControlTest, StopDuringHomingLeavesTheMachineUnhomed) {
    struct Case {
        const char* name;
        bool estop; // the emergency stop comes on, else the operator presses STOP
    };
    for (const Case& c : {Case{"STOP", false}, Case{"emergency stop", true}}) {
        SCOPED_TRACE(c.name);
        homed = false;
        auto form = Create();
        Controller().onHome = [&] {
            if (c.estop) {
                Controller().estopped = true;
                form->PollStatus();
            } else {
                form->StopButtonClick();
            }
        };
        form->HomeButtClick();
        EXPECT_FALSE(Controller().Homed);
        EXPECT_FALSE(form->GoButton->isEnabled());
        EXPECT_EQ(form->HomedShape->color(), Red);
        EXPECT_TRUE(form->Stopped);
        // RESET stays at hand: without it the latched stop would end every later run at once.
        EXPECT_TRUE(form->ResetEstopButt->isEnabled());

        Controller().estopped = false;
        form->PollStatus();
        Controller().onHome = nullptr;
        form->ResetEstopButtClick();
        form->HomeButtClick();
        EXPECT_TRUE(Controller().Homed);
        EXPECT_TRUE(form->GoButton->isEnabled());
        EXPECT_FALSE(form->Stopped);
    }
}

TEST_F(StatusControlTest, ServicePlacesMarkTheMachineHomed) {
    struct Case {
        const char* name;
        bool connected;
        bool header; // the header picture, else the hidden panel beside the Home lamp
        bool homedAfter;
    };
    const Case cases[] = {
        {"hidden panel", true, false, true},
        {"header picture", true, true, true},
        // Only the header picture works without a controller; GO and the manual moves, which the
        // owner would refuse without one, stay disabled.
        {"header picture without a controller", false, true, true},
        {"hidden panel without a controller", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        homed = false;
        factory.configure = [&c](TRecordingController& controller) { controller.connectResult = c.connected; };
        auto form = Create();
        QWidget* place = c.header ? static_cast<QWidget*>(form->OverrideHomePanel) : form->SecretHome;
        SendMouse(place, QEvent::MouseButtonDblClick, Qt::LeftButton);
        EXPECT_EQ(form->GoButton->isEnabled(), c.homedAfter && c.connected);
        EXPECT_EQ(form->HomedShape->color(), c.homedAfter ? Green : Red);
        EXPECT_EQ(form->XCommand->isEnabled(), c.homedAfter && c.connected);
        EXPECT_EQ(form->NumOfCopies->isEnabled(), c.homedAfter || c.connected);
        EXPECT_EQ(IndexOf("HomeAll"), -1); // nothing moves
    }
}

TEST_F(StatusControlTest, ModalDialogsDoNotOpenDuringARun) {
    // While one is open STOP cannot be pressed.
    auto form = Create();
    StartEndlessRun(*form);
    for (const auto& open : std::vector<std::function<void()>>{[&] { form->SystemInfo1Click(); },
                                                               [&] { form->SetupParameters1Click(); }}) {
        bool opened = false;
        QTimer::singleShot(0, form.get(), [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        open();
        PumpAWhile();
        EXPECT_FALSE(opened);
    }
    EXPECT_TRUE(form->Running);
}

TEST_F(StatusControlTest, ServicePlacesChangeNoLockDuringARun) {
    auto form = Create();
    StartEndlessRun(*form);
    for (QWidget* place : {form->SecretHome, static_cast<QWidget*>(form->OverrideHomePanel)})
        SendMouse(place, QEvent::MouseButtonDblClick, Qt::LeftButton);
    for (QWidget* locked : std::initializer_list<QWidget*>{form->HomeButt, form->JogButton, form->XCommand,
                                                           form->XCommandGo, form->ConnectButt, form->AddCNCButton})
        EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
    // And a manual move asked for anyway sends nothing.
    form->XCommandGoClick(0);
    form->ManualModeButtons->button(1)->setChecked(true);
    form->XCommandGoClick(3);
    EXPECT_TRUE(Log().empty()) << Log().front();
    EXPECT_TRUE(form->Running);
}

TEST_F(StatusControlTest, AParameterEditDuringARunIsNotTaken) {
    auto form = Create();
    StartEndlessRun(*form);
    const double offset = Params->OffsetX;
    const std::string old = form->Paramview->GetValueByKey("OffsetX");
    form->Paramview->SetValueByKey("OffsetX", "-40");
    form->ParamviewParamChanged(0, "-40", old, "OffsetX");
    EXPECT_EQ(Params->OffsetX, offset);
    EXPECT_EQ(form->Paramview->GetValueByKey("OffsetX"), old);
    EXPECT_TRUE(form->Running);
}

TEST_F(StatusControlTest, GoAndManualControlWaitForTheActivityUnderWay) {
    // Each request is made inside the wait of another activity; none sends anything.
    struct Case {
        const char* name;
        const char* during; // "homing", "manual move", "jog"
        std::function<void(TMainForm&)> request;
        const char* call; // what the refused request would send
    };
    const auto manual = [](TMainForm& f) { f.XCommandGoClick(0); };
    const auto jogKey = [this](TMainForm& f) {
        ui.SetKeyDown(Qt::Key_Right, true);
        Key(f.JogTrap, QEvent::KeyPress, Qt::Key_Right);
        Key(f.JogTrap, QEvent::KeyRelease, Qt::Key_Right);
    };
    const auto go = [](TMainForm& f) { f.GoButtonClick(); };
    const Case cases[] = {
        {"GO during a manual move", "manual move", go, "RunStart"},
        {"GO during homing", "homing", go, "RunStart"},
        {"GO during a jog", "jog", go, "RunStart"},
        {"a manual move during homing", "homing", manual, "LinearBuffered(-1,4,5)"},
        {"a jog during homing", "homing", jogKey, "LinearJog(0,1)"},
        {"a manual move during another", "manual move", manual, "LinearBuffered(-1,4,5)"},
        {"a double-click move during homing", "homing",
         [](TMainForm& f) {
             f.JogButton->setChecked(true); // refused: jog mode stays off
             f.VeCadMouseDblClk(Qt::LeftButton, 5, 5);
         },
         "StopReset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSteps = {0, 1600, 2000}; // (0, 4, 5)
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {-1, 1, 1})}}});
        form->ManualModeButtons->button(0)->setChecked(true);
        form->XCommand->setValue(-1);
        bool made = false;
        const auto request = [&] {
            if (made) return;
            made = true;
            factory.log->clear();
            c.request(*form);
            EXPECT_EQ(IndexOf(c.call), -1);
        };
        const std::string during = c.during;
        if (during == "homing") {
            Controller().onHome = request;
            form->HomeButtClick();
        } else if (during == "manual move") {
            Controller().onWait = [&](const std::string&) { request(); };
            form->ZCommand->setValue(1);
            form->ZCommandGo->click();
        } else {
            form->JogButton->click();
            ui.SetKeyDown(Qt::Key_Up, true);
            Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Up);
            request();
            ui.SetKeyDown(Qt::Key_Up, false);
            Key(form->JogTrap, QEvent::KeyRelease, Qt::Key_Up);
        }
        EXPECT_TRUE(made);
        EXPECT_FALSE(form->Running);
    }
}

TEST_F(StatusControlTest, JogByKeys) {
    auto form = Create();
    form->JogButton->click();
    EXPECT_TRUE(form->JogButton->isChecked());
    EXPECT_TRUE(form->Runner().JogMode());
    EXPECT_GE(IndexOf("StopReset"), 0);

    struct Case {
        int key;
        const char* jog;
    };
    const Case cases[] = {{Qt::Key_Up, "LinearJog(1,1)"},       {Qt::Key_Down, "LinearJog(1,-1)"},
                          {Qt::Key_Left, "LinearJog(0,-1)"},    {Qt::Key_Right, "LinearJog(0,1)"},
                          {Qt::Key_PageUp, "LinearJog(2,1)"},   {Qt::Key_PageDown, "LinearJog(2,-1)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jog);
        factory.log->clear();
        ui.SetKeyDown(c.key, true);
        Key(form->JogTrap, QEvent::KeyPress, c.key);
        // Each jog releases the controller's own stop first, as every manual move does.
        EXPECT_EQ(Log(), (std::vector<std::string>{"StopReset", c.jog}));
        EXPECT_TRUE(form->JogShape->isVisibleTo(form.get()));
        EXPECT_FALSE(form->FeedOverrideBar->isEnabled());
        // Held down, the key repeats: nothing new starts, nothing stops.
        Key(form->JogTrap, QEvent::KeyRelease, c.key, true);
        Key(form->JogTrap, QEvent::KeyPress, c.key, true);
        Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Left);
        EXPECT_EQ(Log(), (std::vector<std::string>{"StopReset", c.jog}));
        ui.SetKeyDown(c.key, false);
        Key(form->JogTrap, QEvent::KeyRelease, c.key);
        EXPECT_EQ(Log(), (std::vector<std::string>{"StopReset", c.jog, "LinearJogStop"}));
        EXPECT_FALSE(form->JogShape->isVisibleTo(form.get()));
        EXPECT_TRUE(form->FeedOverrideBar->isEnabled());
    }

    // A key let go before the jog started stops it at once.
    factory.log->clear();
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_EQ(Log(), (std::vector<std::string>{"StopReset", "LinearJog(0,1)", "LinearJogStop"}));
    Key(form->JogTrap, QEvent::KeyRelease, Qt::Key_Right);

    // Escape stops without a key-up; other keys start nothing.
    factory.log->clear();
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Escape);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_A);
    EXPECT_EQ(Log(), std::vector<std::string>{"LinearJogStop"});

    // Leaving the key trap stops the jog under way (its release would never come); jog mode
    // stays, so that the double-click on the table still moves, and the feed-override bar gives
    // the keys their focus back.
    ui.SetKeyDown(Qt::Key_Up, true);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Up);
    factory.log->clear();
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(form->JogTrap, &focusOut);
    EXPECT_EQ(Log(), std::vector<std::string>{"LinearJogStop"});
    EXPECT_TRUE(form->JogButton->isChecked());
    EXPECT_TRUE(form->Runner().JogMode());
    QApplication::sendEvent(form->JogTrap, &focusOut); // nothing under way: nothing sent
    EXPECT_EQ(Log(), std::vector<std::string>{"LinearJogStop"});
    SendMouse(form->FeedOverrideBar, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_TRUE(form->JogButton->isChecked());
    ui.SetKeyDown(Qt::Key_Up, false);
}

TEST_F(StatusControlTest, TheKeyTrapSendsNothingDuringARun) {
    auto form = Create();
    StartEndlessRun(*form);
    ui.SetKeyDown(Qt::Key_Up, true);
    for (int key : {Qt::Key_Up, Qt::Key_Escape}) {
        Key(form->JogTrap, QEvent::KeyPress, key);
        Key(form->JogTrap, QEvent::KeyRelease, key);
    }
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(form->JogTrap, &focusOut);
    EXPECT_TRUE(Log().empty()) << Log().front();
    EXPECT_TRUE(form->Running);
}

TEST_F(StatusControlTest, DoubleClickOnTheTableMovesThereInJogMode) {
    auto form = Create();
    startSteps = {};
    Controller().positionInSteps = {-4000, 4000, -800}; // (-10, 10, -2)
    form->PollStatus();
    factory.log->clear();
    form->resize(900, 700);
    const QPoint point(form->VeCad->width() / 2, form->VeCad->height() / 2);
    double xm = 0, ym = 0, zm = 0;
    form->VeCad->CoordWinToModel(point.x(), point.y(), xm, ym, zm);

    form->VeCadMouseDblClk(Qt::LeftButton, point.x(), point.y());
    EXPECT_TRUE(Log().empty()); // not in jog mode
    form->JogButton->click();
    factory.log->clear();
    form->VeCadMouseDblClk(Qt::LeftButton, point.x(), point.y());
    const std::string move = "LinearBuffered(" + FloatToText(xm) + "," + FloatToText(ym) + ",-2)";
    // The move is under way until the machine stands.
    EXPECT_EQ(Log(), (std::vector<std::string>{"StopReset", "StartBufferedMoves", "Feed(4000)", move,
                                               "WaitForMotionStarted", "WaitForMotionComplete"}));
    // Jog mode turned off again: the double-click moves nothing.
    form->JogButton->click();
    EXPECT_FALSE(form->Runner().JogMode());
    factory.log->clear();
    form->VeCadMouseDblClk(Qt::LeftButton, point.x(), point.y());
    EXPECT_TRUE(Log().empty()) << Log().front();
}

TEST_F(StatusControlTest, ManualMoves) {
    struct Case {
        const char* name;
        bool incremental;
        int tag;
        std::vector<std::string> calls;
    };
    // Program position (3, 4, 5) with the work offset (-20, 20, -5); commands X 1, Y 10, Z -1.5.
    // Each first releases the controller's own stop.
    const Case cases[] = {
        {"absolute Y keeps X and Z", false, 1,
         {"StopReset", "StartBufferedMoves", "Feed(4000)", "LinearBuffered(-17,30,0)", "WaitForMotionStarted",
          "WaitForMotionComplete"}},
        {"absolute XYZ", false, 3,
         {"StopReset", "StartBufferedMoves", "Feed(4000)", "LinearBuffered(-19,30,-6.5)", "WaitForMotionStarted",
          "WaitForMotionComplete"}},
        {"incremental Z", true, 2, {"StopReset", "Feed(4000)", "LinearRelative(0,0,-1.5)"}},
        {"incremental X", true, 0, {"StopReset", "Feed(4000)", "LinearRelative(1,0,0)"}},
        {"incremental XYZ", true, 3, {"StopReset", "Feed(4000)", "LinearRelative(1,10,-1.5)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startSteps = {-17 * 400, 24 * 400, 0};
        auto form = Create();
        WorkOffset = {-20, 20, -5};
        ApplyWorkOffset();
        form->PollStatus();
        form->ManualModeButtons->button(c.incremental ? 1 : 0)->setChecked(true);
        form->XCommand->setValue(1);
        form->YCommand->setValue(10);
        form->ZCommand->setValue(-1.5);
        factory.log->clear();
        form->XCommandGoClick(c.tag);
        EXPECT_EQ(Log(), c.calls);
    }
    // The buttons carry their tags.
    auto form = Create();
    factory.log->clear();
    form->ManualModeButtons->button(1)->setChecked(true);
    form->ZCommandGo->click();
    EXPECT_EQ(Log().back(), "LinearRelative(0,0," + FloatToText(form->ZCommand->value()) + ")");
}

TEST_F(StatusControlTest, DatumTakesTheMachinePosition) {
    startSteps = {-4000, 800, -5000}; // Z at -12.5
    auto form = Create();
    // A program 5 mm wide: with the work origin at the table's X+ end (offset 0) nothing fits.
    AddPrograms(*form, {{.moves = {Move(mbtLinear, {5, 5, 0})}}});
    form->ProgramList[0]->ExtentMax = {5, 5, 0};
    form->ProgramList[0]->BilletDef = {5, 5, 0};
    form->LayoutPrograms();
    ASSERT_TRUE(form->ProgramList[0]->WontFit);
    form->ZDatum->click();
    EXPECT_EQ(Params->OffsetZ, -12.5);
    EXPECT_EQ(WorkOffset.z, -12.5);
    EXPECT_EQ(ActiveWorkOffset.z, -12.5);
    EXPECT_EQ(Params->OffsetX, 0);
    EXPECT_EQ(form->Paramview->GetValueByKey("OffsetZ"), "-12.500");
    form->PollStatus();
    EXPECT_EQ(form->ZProgLabel->text().toStdString(), "0.000");
    EXPECT_EQ(form->ZPosLabel->text().toStdString(), "-12.500");
    EXPECT_EQ(form->XProgLabel->text().toStdString(), "-10.000");
    // A datum on X 10 mm in from the end makes room for it: the programs are laid out again.
    form->XDatum->click();
    EXPECT_EQ(Params->OffsetX, -10);
    EXPECT_FALSE(form->ProgramList[0]->WontFit);
}

TEST_F(StatusControlTest, SpindleFollowsTheButtonUnlessUnsafe) {
    struct Case {
        const char* name;
        bool guard, estop;
        bool on;
    };
    for (const Case& c : {Case{"safe", false, false, true}, Case{"guard open", true, false, false},
                          Case{"emergency stop", false, true, false}}) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        Controller().GuardOpen = c.guard;
        Controller().IsEstopped = c.estop;
        // With the guard open or the emergency stop on the button is off, and a click that comes
        // anyway switches nothing on.
        form->SpindleButtonClick();
        EXPECT_EQ(form->fSpindleOn, c.on);
        EXPECT_EQ(form->SpindleButton->property("imageIndex").toInt(), c.on ? 2 : 3);
        EXPECT_EQ(form->SpindleShape->color(), c.on ? Green : Red);
        EXPECT_EQ(Log(), c.on ? std::vector<std::string>{"setOutput(0,true)"} : std::vector<std::string>{});
    }
}

TEST_F(StatusControlTest, FeedOverrideBarSetsTheControllerAndCaption) {
    auto form = Create();
    form->FeedOverrideBar->setValue(80);
    EXPECT_EQ(Controller().FeedOverride(), 80);
    EXPECT_EQ(form->GradientLabel2->text().toStdString(), "Feed Override 80  %");
}

// What the window offers comes from one function of the owner's state: inside every activity
// nothing that starts another is enabled (GO used to stay enabled during homing, manual moves,
// jogs, list operations and runs, and did nothing when pressed); after STOP, RESET is, GO is not
// (Home or not), and the manual moves are, since they are taken after STOP.
TEST_F(StatusControlTest, EveryActivityOffersOnlyWhatTheOwnerWouldTake) {
    struct TShown {
        bool go, reset, home, manual, jog, datums, spindle;
    };
    const auto shown = [](TMainForm& f) {
        return TShown{f.GoButton->isEnabled(), f.ResetEstopButt->isEnabled(), f.HomeButt->isEnabled(),
                      f.XCommandGo->isEnabled(), f.JogButton->isEnabled(), f.XDatum->isEnabled(),
                      f.SpindleButton->isEnabled()};
    };
    const auto text = [](const TShown& s) {
        return std::string("GO ") + (s.go ? "on" : "off") + ", RESET " + (s.reset ? "on" : "off") + ", Home " +
               (s.home ? "on" : "off") + ", manual " + (s.manual ? "on" : "off") + ", jog " + (s.jog ? "on" : "off") +
               ", datums " + (s.datums ? "on" : "off") + ", spindle " + (s.spindle ? "on" : "off");
    };
    const TShown none{false, false, false, false, false, false, false};
    struct Case {
        const char* name;
        std::function<void(TMainForm&, const std::function<void()>&)> inside;
    };
    const auto once = [](const std::function<void()>& check) {
        return [check, done = std::make_shared<bool>(false)](auto&&...) {
            if (*done) return;
            *done = true;
            check();
        };
    };
    const Case cases[] = {
        {"homing",
         [&](TMainForm& f, const std::function<void()>& check) {
             Controller().onHome = once(check);
             f.HomeButt->click();
         }},
        {"manual move",
         [&](TMainForm& f, const std::function<void()>& check) {
             Controller().onWait = once(check);
             f.XCommandGo->click();
         }},
        {"jog",
         [&](TMainForm& f, const std::function<void()>& check) {
             f.JogButton->click();
             ui.SetKeyDown(Qt::Key_Up, true);
             Key(f.JogTrap, QEvent::KeyPress, Qt::Key_Up);
             check();
             ui.SetKeyDown(Qt::Key_Up, false);
             Key(f.JogTrap, QEvent::KeyRelease, Qt::Key_Up);
         }},
        {"run",
         [&](TMainForm& f, const std::function<void()>& check) {
             Controller().onMCode = once(check);
             f.GoButton->click();
             PumpUntilIdle(f);
         }},
        {"the tail of a run",
         [&](TMainForm& f, const std::function<void()>& check) {
             Controller().onWait = [&f, c = once(check)](const std::string& call) {
                 if (call == "WaitForMotionComplete" && f.Runner().InTail()) c();
             };
             f.GoButton->click();
             PumpUntilIdle(f);
         }},
        {"the controller's stop",
         [&](TMainForm& f, const std::function<void()>& check) {
             Controller().onWait = [c = once(check)](const std::string& call) {
                 if (call == "Stop") c();
             };
             f.StopButton->click();
             f.ResetEstopButt->click();
         }},
        {"a datum",
         [&](TMainForm& f, const std::function<void()>& check) {
             QTimer::singleShot(0, &f, check);
             f.XDatum->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = Create();
        AddPrograms(*form, {{.moves = {Move(mbtLinear, {-1, 1, 1}, {8})}}});
        PumpAWhile();
        bool checked = false;
        c.inside(*form, [&] {
            checked = true;
            EXPECT_EQ(text(shown(*form)), text(none));
            EXPECT_TRUE(form->StopButton->isEnabled());
        });
        EXPECT_TRUE(checked);
        Controller().onHome = nullptr;
        Controller().onWait = nullptr;
        Controller().onMCode = nullptr;
        EXPECT_EQ(text(shown(*form)), text({true, false, true, true, true, true, true}));
    }

    // After STOP, Home or not: RESET and everything but GO.
    auto form = Create();
    form->StopButton->click();
    const TShown afterStop{false, true, true, true, true, true, true};
    EXPECT_EQ(text(shown(*form)), text(afterStop));
    // A manual move after STOP is made, not dropped by the controller's stop.
    factory.log->clear();
    form->XCommandGo->click();
    EXPECT_EQ(CountStarting("Dropped"), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(CountStarting("LinearBuffered"), 1) << ::testing::PrintToString(Log());
    EXPECT_EQ(text(shown(*form)), text(afterStop));
    form->HomeButt->click();
    EXPECT_EQ(text(shown(*form)), text(afterStop));
    form->ResetEstopButt->click();
    EXPECT_EQ(text(shown(*form)), text({true, false, true, true, true, true, true}));
}

// The emergency stop and the guard are part of the owner's state: with either, GO, Home and the
// spindle are disabled; the emergency stop also disables the manual moves and the jog.
TEST_F(StatusControlTest, TheEmergencyStopAndTheGuardDisableWhatCannotProceed) {
    auto form = Create();
    Controller().guardOpen = true;
    form->PollStatus();
    form->ResetEstopButt->click(); // the guard's STOP
    EXPECT_FALSE(form->GoButton->isEnabled());
    EXPECT_FALSE(form->HomeButt->isEnabled());
    EXPECT_FALSE(form->SpindleButton->isEnabled());
    EXPECT_TRUE(form->XCommandGo->isEnabled());
    EXPECT_TRUE(form->JogButton->isEnabled());
    Controller().guardOpen = false;
    form->PollStatus();
    EXPECT_TRUE(form->GoButton->isEnabled());
    EXPECT_TRUE(form->HomeButt->isEnabled());
    // Already pressed at the first poll, so no edge unhomes the machine.
    Controller().IsEstopped = true;
    form->UpdateHomedState();
    for (QWidget* control : std::initializer_list<QWidget*>{form->GoButton, form->HomeButt, form->SpindleButton,
                                                            form->XCommandGo, form->JogButton})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
}

// The datums take the machine position, which means nothing before homing.
TEST_F(StatusControlTest, DatumsWaitForHome) {
    homed = false;
    startSteps = {-4000, 800, -5000};
    auto form = Create();
    for (QPushButton* datum : {form->XDatum, form->YDatum, form->ZDatum}) EXPECT_FALSE(datum->isEnabled());
    const double offset = Params->OffsetZ;
    form->XDatumClick(2);
    EXPECT_EQ(Params->OffsetZ, offset);
    form->HomeButt->click();
    EXPECT_TRUE(form->ZDatum->isEnabled());
    form->ZDatum->click();
    EXPECT_EQ(Params->OffsetZ, -12.5);
}

// The bar goes through the owner: moved during homing, it reaches the controller once homing has
// ended (the Vorn driver's homing sets its axes up between waits that pump messages).
TEST_F(StatusControlTest, TheFeedOverrideBarDuringHomingIsAppliedAfterIt) {
    auto form = Create();
    Controller().onHome = [&] {
        form->FeedOverrideBar->setValue(50);
        EXPECT_EQ(IndexOf("FeedOverride(50)"), -1) << "sent inside homing";
    };
    form->HomeButt->click();
    EXPECT_GT(IndexOf("FeedOverride(50)"), IndexOf("HomeAll")) << ::testing::PrintToString(Log());
    EXPECT_EQ(form->GradientLabel2->text().toStdString(), "Feed Override 50  %");
    EXPECT_EQ(Controller().FeedOverride(), 50);
}

// A link lost between a jog's start and its stop: at the next Connect the owner stops whatever the
// controller is still doing before the machine counts as idle, and the first jog key then works.
TEST_F(StatusControlTest, AfterALinkLostDuringAJogConnectStopsItAndTheNextKeyJogs) {
    auto form = Create();
    form->JogButton->click();
    ui.SetKeyDown(Qt::Key_Up, true);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Up);
    ASSERT_GE(IndexOf("LinearJog(1,1)"), 0);
    Controller().linkOpen = false;
    form->TimerStatusTimer();
    ASSERT_FALSE(form->fConnected);
    ui.SetKeyDown(Qt::Key_Up, false);
    Key(form->JogTrap, QEvent::KeyRelease, Qt::Key_Up); // nothing to send it to
    factory.log->clear();
    Controller().linkOpen = true;
    form->ConnectButt->click();
    ASSERT_TRUE(form->fConnected);
    ASSERT_GE(Log().size(), 3u);
    EXPECT_EQ((std::vector<std::string>(Log().begin(), Log().begin() + 3)),
              (std::vector<std::string>{"Connect", "Stop", "StopReset"}));
    EXPECT_FALSE(form->Stopped);
    EXPECT_EQ(form->Runner().Activity(), TActivity::Idle);
    form->JogButton->click();
    factory.log->clear();
    ui.SetKeyDown(Qt::Key_Right, true);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Right);
    EXPECT_GE(IndexOf("LinearJog(0,1)"), 0) << ::testing::PrintToString(Log());
    ui.SetKeyDown(Qt::Key_Right, false);
    Key(form->JogTrap, QEvent::KeyRelease, Qt::Key_Right);
}

// The double-click move is an absolute move: like GO it waits for Home, also after a lost link
// that cleared Homed.
TEST_F(StatusControlTest, TheDoubleClickMoveWaitsForHome) {
    homed = false;
    auto form = Create();
    form->JogButton->click();
    factory.log->clear();
    form->VeCadMouseDblClk(Qt::LeftButton, 5, 5);
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{"Please home the machine first !"});
    EXPECT_EQ(CountStarting("LinearBuffered"), 0);
    EXPECT_EQ(IndexOf("StopReset"), -1);
}


// Jog mode is the owner's: every way of toggling the Jog button (mouse, keyboard, assistive
// technology) enters or leaves it, the button shows it after a lost link too, and while it is off
// the jog keys field is out of reach of Tab and its keys move nothing.
TEST_F(StatusControlTest, TheJogButtonShowsJogModeHoweverItIsToggled) {
    auto form = Create();
    form->resize(1024, 700);
    form->show();
    QApplication::processEvents();
    SaveScreenshot(*form, "main-window-jog-mode-off.png");
    // Off: no Tab stop, and keys that reach the field anyway jog nothing.
    EXPECT_FALSE(form->JogTrap->focusPolicy() & Qt::TabFocus);
    ui.SetKeyDown(Qt::Key_Up, true);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Up);
    ui.SetKeyDown(Qt::Key_Up, false);
    Key(form->JogTrap, QEvent::KeyRelease, Qt::Key_Up);
    EXPECT_EQ(CountStarting("LinearJog"), 0) << ::testing::PrintToString(Log());

    struct Way {
        const char* name;
        std::function<void(TMainForm&)> toggle;
    };
    const Way ways[] = {
        {"mouse", [](TMainForm& f) { f.JogButton->click(); }},
        {"keyboard",
         [](TMainForm& f) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
             QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
             QApplication::sendEvent(f.JogButton, &press);
             QApplication::sendEvent(f.JogButton, &release);
         }},
        {"assistive technology",
         [](TMainForm& f) {
             QAccessibleInterface* button = QAccessible::queryAccessibleInterface(f.JogButton);
             ASSERT_TRUE(button && button->actionInterface());
             button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.toggle(*form);
        EXPECT_TRUE(form->Runner().JogMode());
        EXPECT_TRUE(form->JogButton->isChecked());
        EXPECT_FALSE(form->JogTrap->focusPolicy() & Qt::TabFocus);
        if (std::string(way.name) == "mouse") SaveScreenshot(*form, "main-window-jog-mode-on.png");
        way.toggle(*form);
        EXPECT_FALSE(form->Runner().JogMode());
        EXPECT_FALSE(form->JogButton->isChecked());
    }

    // A jog cut off by a lost link: jog mode is gone, and the button and the lamp say so.
    form->JogButton->click();
    ui.SetKeyDown(Qt::Key_Down, true);
    Key(form->JogTrap, QEvent::KeyPress, Qt::Key_Down);
    ASSERT_EQ(form->Runner().Activity(), TActivity::Jogging);
    EXPECT_TRUE(form->JogShape->isVisibleTo(form.get()));
    SaveScreenshot(*form, "main-window-jogging.png");
    Controller().linkOpen = false;
    form->TimerStatusTimer();
    EXPECT_FALSE(form->Runner().JogMode());
    EXPECT_FALSE(form->JogButton->isChecked());
    EXPECT_FALSE(form->JogShape->isVisibleTo(form.get()));
    // A controller that comes back may have restarted: the machine counts as not homed.
    EXPECT_EQ(form->HomedShape->color(), Red);
    // Whether the axes move is no longer known.
    EXPECT_EQ(form->HTMLabel2->PlainText(), "Mode:  Not Connected ");
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages()[0].find("lost during a jog"), std::string::npos) << ui.Messages()[0];
    QApplication::processEvents();
    SaveScreenshot(*form, "main-window-link-lost.png");
    ui.SetKeyDown(Qt::Key_Down, false);
}

// Tab walks the whole window without ever landing on the jog keys field, in jog mode or not.
TEST_F(StatusControlTest, TabNeverReachesTheJogKeys) {
    auto form = Create();
    form->show();
    form->activateWindow();
    QApplication::processEvents();
    if (!form->isActiveWindow()) GTEST_SKIP() << "this platform activates no window";
    for (const bool jogMode : {false, true}) {
        SCOPED_TRACE(jogMode ? "jog mode" : "no jog mode");
        if (jogMode) form->JogButton->click();
        form->ConnectButt->setFocus();
        QApplication::processEvents();
        for (int i = 0; i < 300; ++i) {
            QWidget* at = QApplication::focusWidget();
            ASSERT_NE(at, nullptr);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(at, &tab);
            ASSERT_NE(QApplication::focusWidget(), form->JogTrap) << "after " << i + 1 << " presses";
        }
    }
}

} // namespace
