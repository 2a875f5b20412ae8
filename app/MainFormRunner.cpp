// GO, STOP and RESET as the window forwards them to the job runner (JobRunner.h), and what the
// window shows of the runner's decisions: the controls each activity locks, the program being run,
// the lamps and the GO and RESET buttons.
#include "app/ZembaMainForm.h"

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

const char* const LinkLostDuringRunText =
    "The connection to the machine was lost. The program run has been stopped.";

} // namespace

// ---- GO, STOP, RESET ----

void TMainForm::GoButtonClick() {
    if (Runner().Go(RunRequest())) WasInJogMode = false;
}

void TMainForm::StopButtonClick() { Runner().Stop(); }

void TMainForm::ResetEstopButtClick() {
    WasInJogMode = false;
    Runner().Reset();
}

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

// ---- What the runner shows ----

void TMainForm::LockControlsForRun(bool lock, TActivity activity) {
    // Only a run: a jog would lose the focus of its key trap, and with it the jog.
    if (lock && activity == TActivity::Running && AdvNavBar1->activePanel() == 0) FeedOverrideBar->setFocus();
    EnableChildControls(AdvNavBarPanel3, !lock);
    EnableChildControls(ManualCommandPanel, !lock);
    // A parameter edit is applied at once: a new work offset or scale would move the rest of the cut.
    Paramview->setEnabled(!lock);
    ConnectButt->setEnabled(!lock);
    // The set-up dialog reconfigures the adapter the controller is reached through. It, the password
    // form and the system information are modal: while one is open STOP cannot be pressed.
    for (QAction* item : {mniVornConnections, SetupParameters1, SystemInfo1})
        item->setEnabled(!lock);
    FileMenu->menuAction()->setEnabled(!lock);
    for (QWidget* control : std::initializer_list<QWidget*>{HomeButt, JogButton, XDatum, YDatum, ZDatum, AddCNCButton,
                                                            AddPCBButton, SpindleButton})
        control->setEnabled(!lock);
}

void TMainForm::ShowActivity(TActivity activity) {
    const bool busy = IsBusy(activity);
    if (busy == controlsLocked_) return;
    controlsLocked_ = busy;
    LockControlsForRun(busy, activity);
    if (busy) return;
    // Freed: what the homed state and the connection allow.
    ShowManualControls();
    if (!fConnected) ShowConnectionControls();
}

void TMainForm::ShowRunProgram(int listIndex) { SelectProgram(listIndex >= 0 ? listIndex : ProgramIndex); }

void TMainForm::ShowSpindle(bool on) {
    fSpindleOn = on;
    ShowSpindleImage(on ? 2 : 3);
    SpindleShape->setColor(on ? LampGreen : LampRed);
}

void TMainForm::ShowHomed() { UpdateHomedState(); }

void TMainForm::ShowGoReset(bool goEnabled, bool resetEnabled) {
    GoButton->setEnabled(goEnabled);
    ResetEstopButt->setEnabled(resetEnabled);
}

void TMainForm::ShowStopTaken() {
    WasInJogMode = false;
    DisableJog = false;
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

void TMainForm::ShowLinkLost(bool duringRun) {
    SetConnectedState(false);
    if (duringRun)
        ui::Ui().MessageBox(LinkLostDuringRunText, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

void TMainForm::ShowManualControls() {
    const bool homed = fConnected && Zemba && Zemba->Homed;
    // While another activity is under way they stay locked; the lamp still tells the truth.
    JogButton->setEnabled(homed && !controlsLocked_);
    EnableChildControls(ManualCommandPanel, homed && !controlsLocked_);
    HomedShape->setColor(homed ? LampGreen : LampRed);
}

void TMainForm::ShowConnectionControls() {
    EnableChildControls(ControlPanel, fConnected);
    EnableChildControls(ProgInfoPanel, fConnected);
    EnableChildControls(AddProgTB, fConnected);
    // Connect stays at hand while no run locks it.
    if (!fConnected) ConnectButt->setEnabled(!controlsLocked_);
}
