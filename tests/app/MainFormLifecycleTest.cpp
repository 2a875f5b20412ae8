#include "tests/app/MainFormTestSupport.h"

#include "app/StatusTexts.h"
#include "core/ParserQuick.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"
#include "platform/widgets/NavBar.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QLineEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class MainFormTest : public ::testing::Test {
protected:
    std::unique_ptr<TMainForm> Create() { return std::make_unique<TMainForm>(factory.Factory()); }
    TRecordingController& Controller() { return *factory.made; }
    const std::vector<std::string>& Log() const { return *factory.log; }
    int IndexOf(const std::string& line) const {
        for (size_t i = 0; i < Log().size(); ++i)
            if (Log()[i] == line) return static_cast<int>(i);
        return -1;
    }

    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory factory;
};

TEST_F(MainFormTest, ProgramNameChoosesTheDriver) {
    struct Case {
        const char* argv0;
        bool vorn;
    };
    const Case cases[] = {
        {"/x/Vantorelle6.exe", true},     {"vantorelle6", true},      {"/a b/VANTORELLE6", true},
        {"/x/Vantorelle6 copy.exe", false}, {"/x/Vantorelle.exe", false}, {"/x/Vantorelle6.exe.bak", false},
        {"/x/Vantorelle6-nextmove", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        SetProgramFileName(c.argv0);
        factory.log->clear();
        auto form = Create();
        EXPECT_EQ(form->IsVornController, c.vorn);
        ASSERT_FALSE(factory.kinds.empty());
        EXPECT_EQ(factory.kinds.back(), c.vorn ? TControllerKind::Vorn : TControllerKind::NextMove);
        EXPECT_EQ(form->mniVornConnections->isVisible(), c.vorn);
        // Only the NextMove driver is initialised before connecting.
        EXPECT_EQ(IndexOf("Initialise") >= 0, !c.vorn);
    }
}

TEST_F(MainFormTest, CreationRunsInOrder) {
    place.SetProgramName("Orlimbrace");
    auto form = Create();
    const int create = IndexOf("Create NextMove");
    const int initialise = IndexOf("Initialise");
    const int connect = IndexOf("Connect");
    const int override = IndexOf("FeedOverride(100)");
    ASSERT_GE(create, 0);
    EXPECT_LT(create, initialise);
    EXPECT_LT(initialise, connect);
    EXPECT_LT(connect, override);
    // The parameters were applied before the controller existed, so it was never updated.
    EXPECT_EQ(IndexOf("Update"), -1);
    EXPECT_EQ(Controller().ownerHandle, form.get());
    EXPECT_EQ(Controller().FeedOverride(), 100);

    EXPECT_EQ(form->Memo1->toPlainText().toStdString(), "Creating Controller");
    Controller().RaiseDebug("Link open");
    EXPECT_EQ(form->Memo1->toPlainText().toStdString(), "Creating Controller\nLink open");
    Controller().RaiseError("MCode: M3 did not complete");
    EXPECT_EQ(ui.Messages(), std::vector<std::string>{"MCode: M3 did not complete"});

    // The bar runs from 5 after creation although its design minimum is 40.
    form->FeedOverrideBar->setValue(5);
    EXPECT_EQ(form->FeedOverrideBar->value(), 5);
    EXPECT_EQ(Controller().FeedOverride(), 5);
    EXPECT_EQ(form->GradientLabel2->text().toStdString(), "Feed Override 5   %");

    EXPECT_EQ(form->Runner().Activity(), TActivity::Idle);
    EXPECT_FALSE(form->Runner().JogMode());
    // The drawing shows the table's three corners, zoomed to them.
    const TVecadHandle layer = form->VeCad->GetFirstLayer();
    int entities = 0;
    for (TVecadHandle e = form->VeCad->LayerGetFirstEntity(layer); e != 0; e = form->VeCad->LayerGetNextEntity(layer, e))
        ++entities;
    EXPECT_EQ(entities, 3);
    EXPECT_FALSE(form->VeCad->GetPaintMark());
    EXPECT_EQ(form->VeCad->GetParam(11), 0);
    EXPECT_EQ(form->VeCad->MenuItems(3).size(), 3u);
}

// What the operator can use in each state: (connected, homed) -> enabled controls.
TEST_F(MainFormTest, EnableStatesFollowConnectionAndHoming) {
    struct Case {
        const char* name;
        bool connects;
        bool homed;
        bool control; // Home, Jog, Spindle, feed override
        bool manual;  // manual moves
        bool go;
        bool programInfo;
        const char* caption;
    };
    const Case cases[] = {
        {"absent", false, false, false, false, false, false, "Connect"},
        {"connected", true, false, true, false, false, true, "Disconnect"},
        {"connected and homed", true, true, true, true, true, true, "Disconnect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        factory.configure = [&c](TRecordingController& controller) {
            controller.connectResult = c.connects;
            controller.Homed = c.homed;
        };
        auto form = Create();
        EXPECT_EQ(form->fConnected, c.connects);
        EXPECT_TRUE(form->ConnectButt->isEnabled());
        EXPECT_EQ(form->ConnectButt->text().toStdString(), c.caption);
        EXPECT_EQ(form->HomeButt->isEnabled(), c.control);
        EXPECT_EQ(form->JogButton->isEnabled(), c.control); // jog needs no homing
        EXPECT_EQ(form->SpindleButton->isEnabled(), c.control);
        EXPECT_EQ(form->FeedOverrideBar->isEnabled(), c.control);
        EXPECT_EQ(form->XCommand->isEnabled(), c.manual);
        EXPECT_EQ(form->SpeedButton1->isEnabled(), c.manual);
        EXPECT_EQ(form->GoButton->isEnabled(), c.go);
        EXPECT_EQ(form->NumOfCopies->isEnabled(), c.programInfo);
        EXPECT_EQ(form->ArrangeButton->isEnabled(), c.programInfo);
        EXPECT_EQ(form->AddCNCButton->isEnabled(), c.connects);
        // The menu's actions stay usable either way.
        EXPECT_TRUE(form->AddCNC->isEnabled());
        EXPECT_EQ(form->HomedShape->color(), c.manual ? QColor(0, 202, 0) : QColor(Qt::red));
        // The status timer runs after creation in every case.
        EXPECT_TRUE(form->TimerStatus->isActive());
    }
}

TEST_F(MainFormTest, FirstStatusTickWithoutControllerStopsTheTimer) {
    factory.configure = [](TRecordingController& controller) { controller.connectResult = false; };
    auto form = Create();
    ASSERT_TRUE(form->TimerStatus->isActive());
    form->TimerStatusTimer();
    EXPECT_FALSE(form->TimerStatus->isActive());
    EXPECT_EQ(IndexOf("ReadStatus"), -1);
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
}

TEST_F(MainFormTest, StatusTickShowsPositionsAndNoticesALostController) {
    factory.configure = [](TRecordingController& controller) {
        controller.positionInSteps = {4000, -800, 394};
    };
    auto form = Create();
    form->TimerStatusTimer();
    EXPECT_TRUE(form->TimerStatus->isActive());
    EXPECT_EQ(form->StatusPanel0->PlainText(), " Guard Closed ");
    EXPECT_EQ(form->XPosLabel->text().toStdString(), "10.000");   // 400 steps per mm
    EXPECT_EQ(form->YPosLabel->text().toStdString(), "-2.000");
    EXPECT_EQ(form->XProgLabel->text().toStdString(), "10.000");
    EXPECT_EQ(form->HTMLabel2->PlainText(), "Mode:  In Motion: XYZ ");
    form->TimerStatusTimer();
    EXPECT_EQ(form->HTMLabel2->PlainText(), "Mode:  Stationary ");
    Controller().positionInSteps.y = 0;
    form->TimerStatusTimer();
    EXPECT_EQ(form->HTMLabel2->PlainText(), "Mode:  In Motion: Y ");

    Controller().Connected = false; // the link went away
    form->TimerStatusTimer();
    EXPECT_FALSE(form->fConnected);
    EXPECT_FALSE(form->TimerStatus->isActive());
    EXPECT_FALSE(form->HomeButt->isEnabled());
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
}

TEST_F(MainFormTest, DisconnectSwitchesTheSpindleOffFirst) {
    auto form = Create();
    form->JogButton->click();
    ASSERT_TRUE(form->Runner().JogMode());
    form->ConnectButt->click();
    const int spindleOff = IndexOf("setOutput(0,false)");
    const int disconnect = IndexOf("Disconnect");
    ASSERT_GE(spindleOff, 0);
    EXPECT_LT(spindleOff, disconnect);
    EXPECT_FALSE(form->fConnected);
    // Jog mode ends with the link, and the button shows it.
    EXPECT_FALSE(form->Runner().JogMode());
    EXPECT_FALSE(form->JogButton->isChecked());
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
    EXPECT_FALSE(form->TimerStatus->isActive());

    form->ConnectButt->click();
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Disconnect");
    EXPECT_TRUE(form->TimerStatus->isActive());
    EXPECT_EQ(Log().back(), "FeedOverride(100)");
}

TEST_F(MainFormTest, AFailedConnectionLeavesAUsableDisconnectedWindow) {
    struct Case {
        const char* name;
        std::function<void()> onConnect;
        std::string message;
    };
    const Case cases[] = {
        {"the driver reports and fails",
         [] { ui::Ui().MessageBox("'x' is not a valid integer value", "", ui::TMsgButtons::Ok, ui::TMsgIcon::Error); },
         "'x' is not a valid integer value"},
        {"the driver throws", [] { throw std::runtime_error("link refused"); }, "link refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        factory.configure = [&c](TRecordingController& controller) {
            controller.connectResult = false;
            controller.onConnect = c.onConnect;
        };
        auto form = Create();
        EXPECT_EQ(ui.Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(form->fConnected);
        EXPECT_EQ(form->ConnectButt->text().toStdString(), "Connect");
        // Creation went on after the failure: the reader reads into the window's block list.
        ASSERT_TRUE(form->Parser && form->BlockList);
        EXPECT_EQ(&form->Parser->BlockList(), form->BlockList.get());
        EXPECT_TRUE(form->Parser->ReadStrings({"G0 X1 Y2", "G1 Z-1"}));
        EXPECT_EQ(form->BlockList->size(), 2u);
        EXPECT_TRUE(form->VeCad->GetFirstLayer() != 0);
    }
}

// The controller-code update asks the program to end from inside the window's creation, before
// the event loop runs: the window still shows, and the loop then ends at once.
TEST_F(MainFormTest, QuitAskedDuringCreationEndsTheLoopOnceItRuns) {
    factory.configure = [](TRecordingController& controller) { controller.onConnect = [] { ui::RequestQuit(); }; };
    auto form = Create();
    form->show();
    EXPECT_TRUE(form->AppStarted);
    QTimer::singleShot(5000, form.get(), [] { QCoreApplication::exit(7); });
    EXPECT_EQ(ui::RunMessageLoop(), 0);
    // Qt leaves a quit of its own posted once its loop has ended (the program would end now). This
    // test program goes on: taken by the next pump outside a loop, it would end the next dialog's
    // loop at once.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
}

// GO's state is the owner's to decide: the show leaves it as the homed, connected machine allows.
TEST_F(MainFormTest, ShowHidesTheServiceTabsAndLeavesGoToTheOwner) {
    factory.configure = [](TRecordingController& controller) { controller.Homed = true; };
    auto form = Create();
    ASSERT_TRUE(form->GoButton->isEnabled());
    form->AdvNavBar1->setActivePanel(1);
    form->show();
    EXPECT_TRUE(form->AppStarted);
    EXPECT_EQ(form->AdvNavBar1->activePanel(), 0);
    EXPECT_TRUE(form->AdvNavBar1->panelTabVisible(0));
    EXPECT_TRUE(form->AdvNavBar1->panelTabVisible(1));
    EXPECT_FALSE(form->AdvNavBar1->panelTabVisible(2));
    EXPECT_FALSE(form->AdvNavBar1->panelTabVisible(3));
    EXPECT_TRUE(form->GoButton->isEnabled());
    EXPECT_EQ(form->windowTitle().toStdString(), "Orlimbrace");
    EXPECT_EQ(form->width(), 884);
}

// The parameter file at close: always written, never with less precision than it was read, and
// never over a file that could not be read.
TEST_F(MainFormTest, ParametersAreSavedAtClose) {
    struct Case {
        const char* name;
        std::string before; // "" : no per-user file
        double stepsPerMMZ; // as read back after the close
        double cycleTime;
        bool unchanged;     // the file is exactly as before
    };
    const Case cases[] = {
        {"no file yet", "", 78.74025, 0.001, false},
        {"values with many decimals", "[AXIS]\r\nStepsPerMMZ=78.740157\r\nCycleTime=0.0005\r\n", 78.740157, 0.0005,
         false},
        {"a file that is not parameter text", std::string("[AXIS]\nStepsPerMMZ=1\n\0\x01\x02", 24), 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place.SetProgramName("Vantorelle6");
        if (!c.before.empty()) place.WriteUserIni(c.before);
        {
            auto form = Create();
        }
        if (c.unchanged) {
            EXPECT_EQ(place.ReadUserIni(), c.before);
        } else {
            ASSERT_TRUE(std::filesystem::exists(place.UserIni()));
            TParams reread((place.Folder() / "Vantorelle6").string(), "", "");
            reread.LoadParams(place.UserIni());
            EXPECT_EQ(reread.StepsPerMMZ, c.stepsPerMMZ);
            EXPECT_EQ(reread.CycleTime, c.cycleTime);
        }
        std::filesystem::remove(place.UserIni());
    }
}

// Screen readers and scripted checks find every control: those that show no text of their own
// carry a name.
TEST_F(MainFormTest, EveryControlWithoutTextHasAName) {
    auto form = Create();
    std::vector<std::string> unnamed;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // Parts of a control (a spin box's edit, a tree's header) go with the control.
        if (w->objectName().startsWith("qt_") || qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
            qobject_cast<QAbstractItemView*>(w->parentWidget()))
            continue;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const bool textless = (button && button->text().isEmpty()) || qobject_cast<QAbstractSpinBox*>(w) ||
                              qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                              qobject_cast<QSlider*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                              dynamic_cast<TLamp*>(w) || w == form->VeCad;
        if (textless && w->accessibleName().isEmpty())
            unnamed.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString());
    }
    EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
    // Labels that show values are tied to what they show.
    for (QLabel* label : {form->XPosLabel, form->YProgLabel, form->ZPosLabel})
        EXPECT_FALSE(label->accessibleDescription().isEmpty()) << label->objectName().toStdString();
}

TEST_F(MainFormTest, EthernetConfigurationOpensTheSetUpDialog) {
    auto form = Create();
    QString title;
    QWidget* parent = nullptr;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        parent = dialog->parentWidget();
        dialog->close();
    });
    form->mniVornConnections->trigger();
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(parent, form.get());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(StatusTexts, ModeAndFeedOverride) {
    EXPECT_EQ(ModeText({1, 2, 3}, {1, 2, 3}),
              "<FONT face=\"Arial\">Mode: </FONT><FONT color=\"#FFFFFF\" bgcolor=\"#FF3010\" face=\"Arial\"> "
              "Stationary </FONT>");
    EXPECT_EQ(ModeText({1, 5, 4}, {1, 2, 3}),
              "<FONT face=\"Arial\">Mode: </FONT><FONT color=\"#000000\" bgcolor=\"#75F075\" face=\"Arial\"> In "
              "Motion: YZ </FONT>");
    struct Case {
        double percent;
        const char* caption;
    };
    for (const Case& c : {Case{100, "Feed Override 100 %"}, Case{80, "Feed Override 80  %"},
                          Case{5, "Feed Override 5   %"}})
        EXPECT_EQ(FeedOverrideCaption(c.percent), c.caption);
}

} // namespace
