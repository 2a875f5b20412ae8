// The main window's life: creation (controller choice, parameters, connection, drawing set-up,
// lists and reader), show, destruction, the Connect/Disconnect toggle and the parameter apply step.
#include "app/ZembaMainForm.h"

#include "app/StatusTexts.h"
#include "app/VeCadUtils.h"
#include "core/ParserQuick.h"
#include "core/ProgramIdentity.h"
#include "core/UiUtilities.h"
#include "platform/widgets/WidgetUtilities.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/NavBar.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QCloseEvent>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QToolButton>


void TMainForm::FormCreate() {
    const TControllerKind kind = ControllerKindFor(ProgramFileName());
    IsVornController = kind == TControllerKind::Vorn;
    mniVornConnections->setVisible(IsVornController);

    AppStarted = false;
    fConnected = false;
    fSpindleOn = false;

    Params->LoadParams();
    Params->ReadParamsIntoParamEditor(*Paramview);
    ApplyParams(); // no controller yet, so no controller update

    FeedOverrideBar->setMinimum(5);

    ControllerDebugMessage(this, "Creating Controller");
    Zemba = factory_(kind);
    Zemba->ownerHandle = this;
    Runner().SetController(Zemba.get());
    Zemba->SetOnDebugMessage([this](void* sender, const std::string& text) { ControllerDebugMessage(sender, text); });
    Zemba->SetOnErrorMessage([this](void* sender, const std::string& text) { ControllerErrorMessage(sender, text); });
    if (!IsVornController) Zemba->Initialise();
    // With the Vorn controller this may run the whole controller-code update, before the window shows.
    ConnectButtClick();

    Runner().SetFeedOverride(FeedOverrideBar->value());
    TimerStatus->start();

    DebugCounter = 0;
    GraphTime = 0;
    LastGraphTime = 0;
    CycleTimeUpdateCount = 0;

    SetupVecad(*VeCad);
    SetVecadZoomMenu(*VeCad);
    VeCad->SetParam(11, 0);
    VeCad->PutPaintMark(false);
    DrawMachineTable(true);

    LastGraph = {};
    GraphicsToolPos = {};
    ActualToolPos = {};
    UpdateToolPosOnly = false;
    BitMapsReady = false;

    // The lists, the reader and the combined program were made with the window, before connecting,
    // so a failed connection cannot leave them missing.
    ProgramIndex = 0;
    CadPaintCount = 0;
    Parser->SetBlockList(BlockList.get());
    SelectedProgs.clear();
}

void TMainForm::FormShow() {
    GetTutorials();
    AdvNavBar1->setActivePanel(0);
    AdvNavBar1->setPanelTabVisible(3, false); // "Debug"
    AdvNavBar1->setPanelTabVisible(2, false); // "Parameters"
    if (!AppStarted) DrawMachineTable(true);
    AppStarted = true;
}

void TMainForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    TimerStatus->stop();
    // Requests still queued for the window must not reach a window that is going.
    QCoreApplication::removePostedEvents(this);
    Runner().Closing();
    // Saved before the controller goes, and at every close, changed or not.
    if (Params) Params->SaveParams();
    Parser.reset();
    BlockList.reset();
    AProgram = nullptr;
    AMoveList = nullptr;
    ProgramList.clear();
    // The Vorn driver tells the controller that the PC has gone and ends its streaming thread.
    Runner().SetController(nullptr);
    Zemba.reset();
    DrawCanvas = nullptr;
}

void TMainForm::ConnectButtClick() {
    // The owner connects and disconnects (not while another activity is under way: its wait would
    // go on against a link that changed) and shows the window its new state.
    if (Runner().Connected()) {
        Runner().Disconnect();
    } else if (Runner().Connect()) {
        Runner().SetFeedOverride(FeedOverrideBar->value());
        // The machine as it stands after the owner's stop at Connect (at start-up the first tick
        // shows it).
        if (AppStarted) PollStatus();
    } else if (!IsBusy(Runner().Activity())) {
        SetConnectedState(false);
    }
}

void TMainForm::ShowConnection(bool connected) { SetConnectedState(connected); }

void TMainForm::SetConnectedState(bool connected) {
    fConnected = connected;
    UpdateHomedState();
    ShowConnectionControls();
    if (connected) {
        TimerStatus->start();
        ConnectButt->setText("Disconnect");
    } else {
        TimerStatus->stop();
        ConnectButt->setText("Connect");
        // The last poll's motion is no longer known.
        HTMLabel2->SetHTMLText(DisconnectedModeText());
    }
}

void TMainForm::ApplyParams() {
    // Only the rows the operator changed are taken back, so full-precision values stay as loaded.
    Params->WriteParamsFromParamEditor(*Paramview);
    WorkOffset = {Params->OffsetX, Params->OffsetY, Params->OffsetZ};
    UseBilletDef->setChecked(Params->UseBilletDef);
    UseBitmapPreviews->setChecked(Params->UseBitmapPreviews);
    NextMoveControl->setChecked(Params->NextMoveControl);
    GroupTools->setChecked(Params->GroupTools);
    ApplyWorkOffset();
    Runner().SettingsChanged();
    VeCad->update();
}

void TMainForm::ControllerDebugMessage(void*, const std::string& text) {
    Memo1->appendPlainText(QString::fromStdString(text));
}

void TMainForm::ControllerErrorMessage(void*, const std::string& text) {
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(WM_NEXT_BLOCK)) {
        if (!destroyed_) WMNextBlock();
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // File > Exit can come inside a wait that pumps messages: the run is stopped now, not when the
    // window is destroyed once the waits have unwound, by which time the feeder would have gone on.
    if (event->isAccepted()) Runner().Closing();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Restoring a minimised window is no new show.
    if (!event->spontaneous()) FormShow();
}
