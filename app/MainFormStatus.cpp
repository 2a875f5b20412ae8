// Machine status and manual control: the status poll, homed state, home, jog, manual moves,
// datums, spindle and feed override.
#include "app/ZembaMainForm.h"

#include "app/StatusTexts.h"
#include "core/MachineUnits.h"
#include "core/UiUtilities.h"
#include "platform/widgets/WidgetUtilities.h"
#include "core/Utilities.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/Lamp.h"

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

namespace {

const QColor LampGreen(0, 202, 0); // colour value 51712
const QColor LampRed(Qt::red);

} // namespace

void TMainForm::TimerStatusTimer() {
    // Stopped around each poll, so polls never overlap and are spaced from the end of the last.
    TimerStatus->stop();
    if (!Zemba || !Zemba->Connected) {
        SetConnectedState(false);
        return;
    }
    PollStatus();
    TimerStatus->start();
}

void TMainForm::PollStatus() {
    if (!Zemba || !Zemba->Connected) return;
    Zemba->ReadStatus();
    StatusPanel0->SetHTMLText(Zemba->StatusString);
    ++CycleTimeUpdateCount;
    if (Running && CycleTimeUpdateCount > 4) {
        StatusPanel1->SetHTMLText(CycleTimeText(CycleStartTime));
        CycleTimeUpdateCount = 0;
    }
    // The emergency-stop and guard reactions belong with the job runner they stop.
    ShowPositions();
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
    HTMLabel2->SetHTMLText(ModeText(steps, LastPosInSteps));
    LastPosInSteps = steps;
}

void TMainForm::UpdateHomedState() {
    const bool homed = fConnected && Zemba && Zemba->Homed;
    GoButton->setEnabled(homed);
    JogButton->setEnabled(homed);
    EnableChildControls(ManualCommandPanel, homed);
    HomedShape->setColor(homed ? LampGreen : LampRed);
}

void TMainForm::EnableHomedControls() {
    GoButton->setEnabled(true);
    EnableChildControls(ControlPanel, true);
    EnableChildControls(ProgInfoPanel, true);
    EnableChildControls(AddProgTB, true);
    if (Zemba) Zemba->Homed = true;
}

void TMainForm::HomeButtClick() {}
void TMainForm::SecretHomeDblClick() {}
void TMainForm::OverrideHomePanelDblClick() {}
void TMainForm::JogButtonClick() {}
void TMainForm::JogTrapKeyDown(int) {}
void TMainForm::JogTrapKeyUp(int) {}
void TMainForm::JogTrapExit() {}
void TMainForm::JogKeyStep(int) {}
void TMainForm::StartJog(int, int) {}
void TMainForm::StopJog() {}
void TMainForm::JogStopOnly() {}
void TMainForm::FeedOverrideBarMouseUp() {}
void TMainForm::VeCadMouseDblClk(int, int, int) {}
void TMainForm::XCommandGoClick(int) {}
void TMainForm::ApplyJogFeed() {}
void TMainForm::XDatumClick(int) {}
void TMainForm::SetDatum(int) {}

void TMainForm::SpindleButtonClick() { SetSpindle(!fSpindleOn, true); }

void TMainForm::SetSpindle(bool on, bool withOutput) {
    if (!fConnected || !Zemba) return;
    // Asking for the spindle with the guard open or the emergency stop on switches it off.
    const bool run = on && !Zemba->GuardOpen && !Zemba->IsEstopped;
    fSpindleOn = run;
    ShowSpindleImage(run ? 2 : 3);
    SpindleShape->setColor(run ? LampGreen : LampRed);
    if (withOutput) Zemba->setOutput(0, run);
}

void TMainForm::FeedOverrideBarChange() {
    if (!Zemba) return;
    Zemba->SetFeedOverride(FeedOverrideBar->value());
    GradientLabel2->setText(QString::fromStdString(FeedOverrideCaption(Zemba->FeedOverride())));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonDblClick) {
        if (watched == SecretHome) SecretHomeDblClick();
        if (watched == OverrideHomePanel) OverrideHomePanelDblClick();
    } else if (watched == JogTrap) {
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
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
