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

namespace {

const QColor LampGreen(0, 202, 0); // colour value 51712
const QColor LampRed(Qt::red);
// The drawing's background (palette entry 0), as colour values 0x00BBGGRR.
constexpr std::int32_t NormalBackground = 16646142; // (254, 255, 253)
constexpr std::int32_t EstopBackground = 239;       // (239, 0, 0)

const char* const LinkLostDuringRunText =
    "The connection to the machine was lost. The program run has been stopped.";

void ShowMessage(const std::string& text) { ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None); }

bool IsJogKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
           key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

} // namespace

void TMainForm::TimerStatusTimer() {
    // Stopped around each poll, so polls never overlap and are spaced from the end of the last.
    TimerStatus->stop();
    if (!Zemba || !Zemba->Connected) {
        // A run would wait for a request that can never come.
        const bool wasRunning = Running;
        if (wasRunning) StopRun();
        SetConnectedState(false);
        if (wasRunning) ShowMessage(LinkLostDuringRunText);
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
    // Edges only: a state already present at the first poll changes nothing.
    if (Zemba->IsEstopped != WasEstopped) {
        WasEstopped = Zemba->IsEstopped;
        if (WasEstopped) {
            VeCad->setFocus();
            Zemba->Homed = false;
            UpdateHomedState();
            Zemba->Stop();
            StopButtonClick();
        }
        // The table turns red while the emergency stop is pressed. The first poll usually finds it
        // released, which changes nothing to repaint.
        const std::int32_t background = WasEstopped ? EstopBackground : NormalBackground;
        if (VeCad->GetColor(0) != background) {
            VeCad->SetColor(0, background);
            VeCad->update();
        }
    }
    if (Zemba->GuardOpen != WasGuardOpen) {
        WasGuardOpen = Zemba->GuardOpen;
        if (WasGuardOpen) {
            // The operator opens the guard to change the tool: that stops nothing.
            if (!DoingToolchange) StopButtonClick();
            SetSpindle(false, true);
        }
    }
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

// ---- Home ----

void TMainForm::HomeButtClick() {
    if (!ControllerConnected()) return;
    WasInJogMode = false;
    if (Zemba->IsEstopped) {
        ShowMessage("Release Emergency Stop before homing the machine.");
    } else if (Zemba->GuardOpen) {
        ShowMessage("Close the guard before homing the machine.");
    } else {
        const unsigned stops = StopSerial;
        Zemba->HomeAll();
        // A STOP (or an emergency stop) during homing keeps GO off and RESET at hand, as it left them.
        if (StopSerial == stops) {
            GoButton->setEnabled(true);
            ResetEstopButt->setEnabled(false);
        }
    }
    UpdateHomedState();
}

// Service places: mark the machine homed without moving it.
void TMainForm::SecretHomeDblClick() {
    if (!Zemba) return;
    Zemba->Homed = true;
    UpdateHomedState();
}

void TMainForm::OverrideHomePanelDblClick() {
    if (!Zemba) return;
    Zemba->Homed = true;
    GoButton->setEnabled(true);
    JogButton->setEnabled(true);
    EnableChildControls(ManualCommandPanel, true);
    HomedShape->setColor(LampGreen);
    EnableHomedControls();
}

// ---- Jog ----

void TMainForm::JogButtonClick() {
    WasInJogMode = true;
    if (!JogButton->isChecked()) return;
    if (ControllerConnected()) Zemba->StopReset();
    JogTrap->setFocus();
}

// The key trap stays usable during a run (only its button is locked), but a jog or its stop there
// would move an axis under the program, or stop the controller under a run that then carries on
// as if its moves had been made.
void TMainForm::JogTrapKeyDown(int key) {
    if (!ControllerConnected() || Running) return;
    FeedOverrideBar->setEnabled(false);
    if (CanJog && !DisableJog) {
        DisableJog = true;
        JogTrap->clear();
        // Auto-repeated presses of a held key never reach here, and a jog under way ignores keys.
        if (!AlreadyJogging && IsJogKey(key)) JogKeyStep(key);
        DisableJog = false;
    }
    if (key == Qt::Key_Escape) {
        JogStopOnly();
        AlreadyJogging = false;
    }
}

void TMainForm::JogKeyStep(int key) {
    AlreadyJogging = true;
    StopJoggingNow = false;
    switch (key) {
    case Qt::Key_PageUp: StartJog(AxisZ, 1); break;
    case Qt::Key_PageDown: StartJog(AxisZ, -1); break;
    case Qt::Key_Left: StartJog(AxisX, -1); break;
    case Qt::Key_Right: StartJog(AxisX, 1); break;
    case Qt::Key_Up: StartJog(AxisY, 1); break;
    case Qt::Key_Down: StartJog(AxisY, -1); break;
    default: break;
    }
    // The key may have been let go before the jog started.
    if (!ui::Ui().IsKeyDown(key) || StopJoggingNow) {
        DisableJog = true;
        StopJog();
        StopJoggingNow = false;
    }
}

void TMainForm::JogTrapKeyUp(int) {
    if (!ControllerConnected() || Running) return;
    StopJoggingNow = true;
    StopJog();
    AlreadyJogging = false;
    FeedOverrideBar->setEnabled(true);
}

void TMainForm::JogTrapExit() {
    if (!ControllerConnected() || Running) return;
    JogButton->setChecked(false);
    WasInJogMode = true;
    StopJoggingNow = true;
    StopJog();
    AlreadyJogging = false;
    FeedOverrideBar->setEnabled(true);
}

void TMainForm::StartJog(int axis, int direction) {
    JogShape->show();
    Zemba->LinearJog(axis, direction);
}

void TMainForm::StopJog() {
    JogStopOnly();
    JogShape->hide();
}

void TMainForm::JogStopOnly() {
    if (Zemba) Zemba->LinearJogStop();
}

void TMainForm::FeedOverrideBarMouseUp() {
    // Back to jog mode once the operator has set the feed override. A plain click would toggle the
    // button up again, so it is set down and its handler run.
    if (!WasInJogMode) return;
    JogButton->setChecked(true);
    JogButtonClick();
}

void TMainForm::VeCadMouseDblClk(int, int x, int y) {
    if (!WasInJogMode || Running || !ControllerConnected()) return;
    Zemba->StopReset();
    double xm = 0, ym = 0, zm = 0;
    VeCad->CoordWinToModel(x, y, xm, ym, zm);
    ApplyJogFeed();
    Zemba->StartBufferedMoves();
    Zemba->DoLinearBufferedMachine(xm, ym, ActualToolPos.z);
}

// ---- Manual moves and datums ----

void TMainForm::XCommandGoClick(int tag) {
    if (!Zemba) return;
    const bool incremental = ManualModeButtons->checkedId() == 1;
    const double x = XCommand->value(), y = YCommand->value(), z = ZCommand->value();
    // Absolute: the axes not named keep the program position; incremental: they stay where they are.
    TRVector v;
    if (!incremental) SubtractRVectors(ActualToolPos, ActiveWorkOffset, v);
    switch (tag) {
    case 0: v.x = x; break;
    case 1: v.y = y; break;
    case 2: v.z = z; break;
    default: v = {x, y, z}; break;
    }
    ApplyJogFeed();
    if (incremental) {
        Zemba->DoLinearRelative(v.x, v.y, v.z);
        return;
    }
    Zemba->StartBufferedMoves();
    Zemba->DoLinearBufferedProgram(v.x, v.y, v.z);
    Zemba->WaitForMotionStarted();
    Zemba->WaitForMotionComplete();
}

void TMainForm::ApplyJogFeed() {
    if (Zemba) Zemba->SetFeed(Params->JogSpeed);
}

void TMainForm::XDatumClick(int tag) {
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
