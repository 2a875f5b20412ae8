// The operator window with the real drivers, against the simulated controller: it connects at
// creation, shows the controller's status, and closes cleanly.
#include "app/ZembaMainForm.h"

#include "core/ControllerVornMotion.h"
#include "core/VornThread.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"
#include "tests/app/MainFormTestSupport.h"
#include "tests/app_e2e/E2eScreenshot.h"
#include "tests/core/NextMoveTestSupport.h"
#include "tests/core/SimLoopbackSupport.h"
#include "tests/core/VornTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct TWithApp {
    TWithApp() { TestApp(); }
};

class VornWindowE2e : public ::testing::Test, private TWithApp {
protected:
    void SetUp() override {
        TSimConfig config;
        config.mainRunning = true;
        config.initialVersion = 12;
        config.initialPosition = {-8000, 8000, -400};
        std::string error;
        ASSERT_TRUE(sim.Start(config, error)) << error;
    }

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{"12\n"}; // the program is "Vantorelle6": the Vorn driver
    TSimOnLoopback sim{ui};
};

TEST_F(VornWindowE2e, ConnectsShowsStatusAndTellsTheControllerItHasGone) {
    auto form = std::make_unique<TMainForm>();
    ASSERT_TRUE(form->IsVornController);
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_TRUE(form->fConnected);
    EXPECT_EQ(form->ConnectButt->text().toStdString(), "Disconnect");
    EXPECT_EQ(sim->Table(VornCells::PcConnected), 1);
    auto* driver = dynamic_cast<TControllerVornMotion*>(form->Zemba.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->StreamingThread().Running());

    form->TimerStatusTimer();
    EXPECT_TRUE(form->TimerStatus->isActive());
    EXPECT_EQ(form->StatusPanel0->PlainText(), " Guard Closed ");
    // The simulator stands at (-8000, 8000, -400) steps: 400 steps per mm in X and Y, 78.74025 in Z.
    EXPECT_EQ(form->XPosLabel->text().toStdString(), "-20.000");
    EXPECT_EQ(form->ZPosLabel->text().toStdString(), "-5.080");
    sim->SetGuardClosed(false);
    form->TimerStatusTimer();
    EXPECT_EQ(form->StatusPanel0->PlainText(), " Guard Open ");

    form.reset();
    EXPECT_EQ(sim->Table(VornCells::PcConnected), 0);
    // The streaming thread ended with the driver: nothing asks the controller any more.
    const size_t requests = sim->Requests().size();
    for (int i = 0; i < 20; ++i) ui::PumpMessages();
    EXPECT_EQ(sim->Requests().size(), requests);
}

// The window after connecting, as the operator first sees it (saved for a person to look at).
TEST_F(VornWindowE2e, Screenshot) {
    auto form = std::make_unique<TMainForm>();
    ASSERT_TRUE(form->fConnected);
    form->show();
    // Two polls: the first compares with the zero position of creation and reads "In Motion".
    form->TimerStatusTimer();
    form->TimerStatusTimer();
    QApplication::processEvents();
    std::string path;
    ASSERT_TRUE(SaveWholeScreenshot(*form, "main-window.png", &path));
    EXPECT_EQ(QImage(QString::fromStdString(path)).size(), form->size());
}

// A version file that is missing makes the connection fail with the driver's message; the window
// still opens, disconnected and usable.
TEST_F(VornWindowE2e, MissingVersionFileLeavesAUsableDisconnectedWindow) {
    program.RemoveVersion();
    auto form = std::make_unique<TMainForm>();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_NE(ui.Messages().front().find("version.txt"), std::string::npos);
    EXPECT_FALSE(form->fConnected);
    EXPECT_TRUE(form->ConnectButt->isEnabled());
    EXPECT_FALSE(form->HomeButt->isEnabled());
    EXPECT_EQ(sim->Table(VornCells::PcConnected), 0);
    program.WriteVersion("12\n");
    form->ConnectButt->click();
    EXPECT_TRUE(form->fConnected);
    EXPECT_TRUE(form->HomeButt->isEnabled());
}

// What assistive technology finds: "Add CNC" can be pressed like any push button (and still
// offers its menu), and the homed, spindle and jog lamps say in words whether they are on.
TEST_F(VornWindowE2e, AssistiveTechnologyPressesAddCncAndReadsTheLamps) {
    auto form = std::make_unique<TMainForm>();
    ASSERT_TRUE(form->fConnected);
    form->show();
    const auto description = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description).toStdString();
    };
    EXPECT_EQ(description(form->HomedShape), "off: the machine is not homed");
    EXPECT_EQ(description(form->SpindleShape), "off: the spindle is off");
    EXPECT_EQ(description(form->JogShape), "off: no jog is running");

    form->HomeButt->click();
    ASSERT_TRUE(form->Zemba->Homed);
    EXPECT_EQ(description(form->HomedShape), "on: the machine is homed");
    form->SpindleButton->click();
    EXPECT_EQ(description(form->SpindleShape), "on: the spindle is on");
    form->SpindleButton->click();
    EXPECT_EQ(description(form->SpindleShape), "off: the spindle is off");

    QAccessibleInterface* addCnc = QAccessible::queryAccessibleInterface(form->AddCNCButton);
    ASSERT_NE(addCnc, nullptr);
    EXPECT_EQ(addCnc->text(QAccessible::Name).toStdString(), "Add CNC");
    QAccessibleActionInterface* actions = addCnc->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::pressAction())) << names.join(",").toStdString();
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::showMenuAction())) << names.join(",").toStdString();
    ui.Clear();
    ui.QueueFileNames({}); // the operator cancels the file dialog
    actions->doAction(QAccessibleActionInterface::pressAction());
    const auto calls = ui.Calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.kind == "OpenFilesDialog"; }))
        << "pressing Add CNC did not open the file dialog";
}

class NextMoveWindowE2e : public ::testing::Test, private TWithApp {
protected:
    void SetUp() override {
        TSimConfig config;
        config.initialPosition = {-4000, -3000, -400};
        std::string error;
        ASSERT_TRUE(sim.Start(config, error)) << error;
    }

    TNextMoveFolder folder; // the program is "Orlimbrace": the NextMove driver
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TParamsGuard params;
    TSimOnLoopback sim{ui};
};

TEST_F(NextMoveWindowE2e, ConnectsShowsStatusAndCloses) {
    auto form = std::make_unique<TMainForm>();
    ASSERT_FALSE(form->IsVornController);
    EXPECT_FALSE(form->mniVornConnections->isVisible());
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_TRUE(form->fConnected);
    EXPECT_TRUE(sim->MintRunning());
    EXPECT_EQ(sim->Comms(36), 1);
    EXPECT_EQ(sim->Comms(5), 100); // the feed override of the bar

    form->TimerStatusTimer();
    EXPECT_TRUE(form->TimerStatus->isActive());
    EXPECT_NE(form->StatusPanel0->PlainText().find("Guard Closed"), std::string::npos);
    EXPECT_NE(form->XPosLabel->text().toStdString(), "0.000");

    form->ConnectButt->click();
    EXPECT_FALSE(form->fConnected);
    EXPECT_EQ(sim->Output(0), 0);
    form.reset();
}

} // namespace
