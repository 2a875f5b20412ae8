// Machine status and manual control: the status poll, homed state, home, jog, manual moves,
// datums, spindle and feed override.
#include "app/ZembaMainForm.h"

#include "app/StatusTexts.h"
#include "core/MachineUnits.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "core/UiUtilities.h"
#include "platform/widgets/WidgetUtilities.h"
#include "core/Utilities.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"

#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QToolBar>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>


void TMainForm::TimerStatusTimer() {
    // Stopped around each poll, so polls never overlap and are spaced from the end of the last.
    TimerStatus->stop();
    if (!Zemba || !Zemba->Connected) {
        Runner().LinkLost();
        return;
    }
    PollStatus();
    // A link this poll found lost is polled no more until the next Connect.
    if (Zemba && Zemba->Connected) TimerStatus->start();
}

void TMainForm::PollStatus() {
    if (!Zemba || !Zemba->Connected) return;
    Zemba->ReadStatus();
    StatusPanel0->SetHTMLText(Zemba->StatusString);
    ++CycleTimeUpdateCount;
    if (Running && CycleTimeUpdateCount > 4) {
        StatusPanel1->SetHTMLText(CycleTimeText(Runner().CycleStartTime()));
        CycleTimeUpdateCount = 0;
    }
    // Emergency stop and guard: the runner reacts to their edges, and ends what a link found lost
    // by this poll ended. The window then shows the link gone, not the last positions read.
    Runner().StatusRead();
    if (!Zemba || !Zemba->Connected) return;
    ShowPositions();
    // The homed state, the emergency stop and the guard as just read.
    ShowControls();
}

void TMainForm::ShowPositions() {
    ActualToolPos = Zemba->CurrentPos;
    const TIVector& steps = Zemba->CurrentPosInSteps;
    XPosLabel->setText(QString::fromStdString(StepsToTextXY(steps.x)));
    YPosLabel->setText(QString::fromStdString(StepsToTextXY(steps.y)));
    ZPosLabel->setText(QString::fromStdString(StepsToTextZ(steps.z)));
    XProgLabel->setText(QString::fromStdString(MMToText(ActualToolPos.x - ActiveWorkOffset.x)));
    YProgLabel->setText(QString::fromStdString(MMToText(ActualToolPos.y - ActiveWorkOffset.y)));
    ZProgLabel->setText(QString::fromStdString(MMToText(ActualToolPos.z - ActiveWorkOffset.z)));
    if (!RVectorsNear(ActualToolPos, GraphicsToolPos, 0.05)) MoveToolMarker(ActualToolPos);
    HTMLabel2->SetHTMLText(ModeText(steps, LastPosInSteps, Runner().NotAtRest()));
    LastPosInSteps = steps;
}

void TMainForm::UpdateHomedState() { ShowControls(); }

void TMainForm::EnableHomedControls() {
    EnableChildControls(ControlPanel, true);
    EnableChildControls(ProgInfoPanel, true);
    EnableChildControls(AddProgTB, true);
    // What starts motion still needs a link and the rest of the owner's state.
    ShowControls();
}

// ---- Home ----

void TMainForm::HomeButtClick() { Runner().Home(); }

// Service places: mark the machine homed without moving it; during a run or any other activity
// they change nothing.
void TMainForm::SecretHomeDblClick() {
    if (!Runner().MarkHomed(false)) return;
    UpdateHomedState();
}

void TMainForm::OverrideHomePanelDblClick() {
    if (!Runner().MarkHomed(true)) return;
    EnableHomedControls();
}

// ---- Jog: the owner holds jog mode and the jog under way; the window forwards keys and clicks ----

void TMainForm::JogButtonToggled(bool on) {
    Runner().SetJogMode(on);
    // The button shows jog mode as it now is, whatever the click asked.
    ShowControls();
    if (Runner().JogMode()) JogTrap->setFocus();
}

void TMainForm::JogTrapKeyDown(int key) {
    JogTrap->clear();
    Runner().JogKeyDown(key);
}

void TMainForm::JogTrapKeyUp(int key) { Runner().JogKeyUp(key); }

void TMainForm::JogTrapExit() { Runner().JogKeysLeft(); }

void TMainForm::FeedOverrideBarMouseUp() {
    // Back to the jog keys once the operator has set the feed override.
    if (Runner().JogMode()) JogTrap->setFocus();
}

void TMainForm::VeCadMouseDblClk(int, int x, int y) {
    // Only in jog mode (the owner decides, and says when the machine must be homed first).
    if (!Runner().JogMode()) return;
    double xm = 0, ym = 0, zm = 0;
    VeCad->CoordWinToModel(x, y, xm, ym, zm);
    Runner().MoveTo(xm, ym);
}

// ---- Manual moves and datums ----

void TMainForm::XCommandGoClick(int tag) {
    Runner().ManualMove(ManualModeButtons->checkedId() == 1, tag,
                        {XCommand->value(), YCommand->value(), ZCommand->value()});
}

void TMainForm::XDatumClick(int tag) {
    // A datum takes the machine position, which means nothing before homing.
    if (!Runner().TakesDatum()) return;
    // A datum moves the work origin, and with it what a run would cut; the programs are laid out
    // and drawn again, which pumps messages.
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    SetDatum(tag);
    LayoutPrograms();
    RefreshProgramList();
    RedrawPrograms();
}

void TMainForm::SetDatum(int axis) {
    if (!Zemba || axis < AxisX || axis > AxisZ) return;
    PollStatus(); // a fresh position
    WorkOffset[axis] = Zemba->CurrentPos[axis];
    ApplyWorkOffset();
    Params->OffsetX = WorkOffset.x;
    Params->OffsetY = WorkOffset.y;
    Params->OffsetZ = WorkOffset.z;
    Params->UpdateParamEditor(*Paramview);
    VeCad->update();
}

// ---- Spindle and feed override ----

void TMainForm::SpindleButtonClick() { Runner().SpindleButton(); }

void TMainForm::SetSpindle(bool on, bool withOutput) { Runner().SetSpindle(on, withOutput); }

void TMainForm::FeedOverrideBarChange() {
    if (!Zemba) return;
    // Through the owner: during homing it is held until homing has ended.
    Runner().SetFeedOverride(FeedOverrideBar->value());
    GradientLabel2->setText(QString::fromStdString(FeedOverrideCaption(Runner().FeedOverride())));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick) {
        if (watched == SecretHome) SecretHomeDblClick();
        if (watched == OverrideHomePanel) OverrideHomePanelDblClick();
    } else if (type == QEvent::MouseButtonRelease && watched == FeedOverrideBar) {
        FeedOverrideBarMouseUp();
    } else if (watched == JogTrap) {
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Tab still leaves the key trap (which stops a jog, see JogTrapExit).
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
            // A held key repeats on most systems; only the real press and release count.
            if (!key->isAutoRepeat()) {
                if (type == QEvent::KeyPress)
                    JogTrapKeyDown(key->key());
                else
                    JogTrapKeyUp(key->key());
            }
            return true;
        }
        if (type == QEvent::FocusOut) JogTrapExit();
    }
    return QMainWindow::eventFilter(watched, event);
}
