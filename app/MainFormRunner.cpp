// GO, STOP and RESET as the window forwards them to the job runner (JobRunner.h), and what the
// window shows of the runner's decisions: the controls each activity locks, the program being run,
// the lamps, and the controls that start motion as EnabledControls allows them.
#include "app/ZembaMainForm.h"

#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/Lamp.h"
#include "platform/widgets/NavBar.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "platform/widgets/WidgetUtilities.h"

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

namespace {

const QColor LampGreen(0, 202, 0); // colour value 51712
const QColor LampRed(Qt::red);
// The drawing's background (palette entry 0), as colour values 0x00BBGGRR.
constexpr std::int32_t NormalBackground = 16646142; // (254, 255, 253)
constexpr std::int32_t EstopBackground = 239;       // (239, 0, 0)

} // namespace

// ---- GO, STOP, RESET ----

void TMainForm::GoButtonClick() { Runner().Go(RunRequest()); }

void TMainForm::StopButtonClick() { Runner().Stop(); }

void TMainForm::ResetEstopButtClick() { Runner().Reset(); }

void TMainForm::WMNextBlock() { Runner().NextBlock(); }

TRunRequest TMainForm::RunRequest() const {
    TRunRequest request;
    for (size_t i = 0; i < ProgramList.size(); ++i) {
        const QListWidgetItem* item = ProgramListBox->item(static_cast<int>(i));
        request.List.push_back({ProgramList[i].get(), item && item->isSelected()});
    }
    // An empty list box runs nothing, whatever the list holds.
    if (ProgramListBox->count() == 0) request.List.clear();
    request.SelectedOnly = DisplaySelectedOnly();
    request.Grouped = GroupTools->isChecked();
    request.GroupedCaption = GroupTools->text().toStdString();
    return request;
}

int TMainForm::FirstRunnableProgram() { return NextRunnableProgram(-1); }

int TMainForm::NextRunnableProgram(int index) {
    for (int i : RunnableIndexes(RunRequest()))
        if (i > index) return i;
    return -1;
}

bool TMainForm::ControllerConnected() const { return Zemba && Zemba->Connected; }

TRunnerSettingsSource TMainForm::ParameterSettings() {
    return [] {
        TRunnerSettings settings;
        settings.WorkOffset = ActiveWorkOffset;
        settings.RapidRate = Params->RapidRate;
        settings.ProgramFeed = Params->ProgramFeed;
        settings.JogSpeed = Params->JogSpeed;
        settings.ReturnHome = {Params->G28PosX, Params->G28PosY, Params->G28PosZ};
        return settings;
    };
}

// ---- What the runner shows ----

void TMainForm::LockControlsForRun(bool lock, TActivity activity) {
    // Only a run: a jog would lose the focus of its key trap, and with it the jog.
    if (lock && activity == TActivity::Running && AdvNavBar1->activePanel() == 0) FeedOverrideBar->setFocus();
    EnableChildControls(AdvNavBarPanel3, !lock);
    // The set-up dialog reconfigures the adapter the controller is reached through. It, the password
    // form and the system information are modal: while one is open STOP cannot be pressed.
    for (QAction* item : {mniVornConnections, SetupParameters1, SystemInfo1})
        item->setEnabled(!lock);
    FileMenu->menuAction()->setEnabled(!lock);
    for (QWidget* control : std::initializer_list<QWidget*>{AddCNCButton, AddPCBButton}) control->setEnabled(!lock);
    // Connect, the parameters, the Options items, Home, jog, the manual moves, the datums and the
    // spindle: ShowControls.
}

void TMainForm::ShowActivity(TActivity activity) {
    JogShape->setVisible(activity == TActivity::Jogging);
    const bool busy = IsBusy(activity);
    if (busy != controlsLocked_) {
        controlsLocked_ = busy;
        LockControlsForRun(busy, activity);
        if (!busy && !fConnected) ShowConnectionControls();
    }
    ShowControls();
}

void TMainForm::ShowRunProgram(int listIndex) { SelectProgram(listIndex >= 0 ? listIndex : ProgramIndex); }

void TMainForm::ShowSpindle(bool on) {
    fSpindleOn = on;
    ShowSpindleImage(on ? 2 : 3);
    SpindleShape->setColor(on ? LampGreen : LampRed);
}

void TMainForm::ShowControls() {
    const TControlStates allowed = runner_->Controls();
    GoButton->setEnabled(allowed.Go);
    ResetEstopButt->setEnabled(allowed.Reset);
    HomeButt->setEnabled(allowed.Home);
    EnableChildControls(ManualCommandPanel, allowed.ManualMoves);
    // The Jog button shows jog mode as the owner holds it, and leaves it whenever nothing else is
    // under way.
    const bool jogMode = Runner().JogMode();
    {
        const QSignalBlocker quiet(JogButton);
        JogButton->setChecked(jogMode);
    }
    JogButton->setEnabled(jogMode ? !IsBusy(Runner().Activity()) : allowed.Jog);
    // The jog keys field takes the focus only in jog mode, and never by Tab.
    JogTrap->setFocusPolicy(jogMode ? Qt::ClickFocus : Qt::NoFocus);
    for (QPushButton* datum : {XDatum, YDatum, ZDatum}) datum->setEnabled(allowed.Datums);
    SpindleButton->setEnabled(allowed.Spindle);
    // A parameter edit or an option is applied at once: a new work offset or scale would move the
    // rest of the cut, and the options lay out and redraw the table.
    Paramview->setEnabled(allowed.Settings);
    for (QAction* option : {UseBilletDef, UseBitmapPreviews, GroupTools, NextMoveControl})
        option->setEnabled(allowed.Settings);
    ConnectButt->setEnabled(allowed.Connect);
    // The feed override is taken at all times, but stays where it is while a jog key is held.
    FeedOverrideBar->setEnabled(fConnected && Runner().Activity() != TActivity::Jogging);
    // The lamp tells the truth whatever may be used.
    HomedShape->setColor(Zemba && Zemba->Homed ? LampGreen : LampRed);
}

void TMainForm::ShowEmergencyStop(bool on) {
    if (on) VeCad->setFocus();
    // The table turns red while the emergency stop is pressed. The first poll usually finds it
    // released, which changes nothing to repaint.
    const std::int32_t background = on ? EstopBackground : NormalBackground;
    if (VeCad->GetColor(0) != background) {
        VeCad->SetColor(0, background);
        VeCad->update();
    }
}

void TMainForm::ShowLinkLost(const std::string& message) {
    if (!message.empty()) ui::Ui().MessageBox(message, "", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}

void TMainForm::ShowConnectionControls() {
    EnableChildControls(ControlPanel, fConnected);
    EnableChildControls(ProgInfoPanel, fConnected);
    EnableChildControls(AddProgTB, fConnected);
    ShowControls();
}
