// The wizard's creation, navigation between its pages and the host's properties.

#include "pcbwizard/gui/GerberWizForm.h"
#include "pcbwizard/gui/WizardPreview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {
constexpr int RepaintDelayMs = 200;
constexpr int ClientWidth = 903, ClientHeight = 624;
} // namespace

// CreatePages must run first, because UpdateBillet, the three connects and CutterPathCheckClick
// all use controls that it creates.
TGWizForm::TGWizForm(QWidget* Owner) : QDialog(Owner) {
    setObjectName("GWizForm");
    setWindowTitle(WizardCaption);
    CreatePages();
    resize(ClientWidth, ClientHeight);
    // The fields show the board the program will be written for from the start.
    UpdateBillet();
    // The job's progress goes straight into the bar, whose range CreatePages sets to 0 to 100.
    connect(&job_, &TWizardJob::ProgressChanged, ProgressBar, &QProgressBar::setValue);
    connect(GLSceneViewer, &TWizardPreview::HolePicked, this, &TGWizForm::HolePicked);
    connect(GLSceneViewer, &TWizardPreview::FirstFrame, this,
            [this] { QTimer::singleShot(RepaintDelayMs, this, &TGWizForm::OnDelayTimerTimer); });
    // setChecked never emits clicked, so the output page's handler runs once here directly to
    // match its default check boxes.
    CutterPathCheckClick();
}

TGWizForm::~TGWizForm() {
    // A running job may still ask the operator something through the GUI thread: let it end.
    if (job_.Busy()) {
        // Cancel only asks the job to stop; WaitIdle then blocks until the worker has finished,
        // before model_ and the controls it reports into are destroyed.
        job_.Cancel();
        job_.WaitIdle();
    }
    // The viewer releases its GL objects while the window still exists.
    delete GLSceneViewer;
    // OnDelayTimerTimer checks this pointer, so a late redraw is skipped.
    GLSceneViewer = nullptr;
}

void TGWizForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; only a show made by the program resets the page.
    if (!Event->spontaneous()) FormShow();
}

void TGWizForm::FormShow() {
    // The first page is the board page when hosted and the Gerber page otherwise; SetActivePage
    // also runs that page's show handler, which sets the buttons.
    SetActivePage(FirstPage());
    GLSceneViewer->ResetView();
    // The host's file is read once the window is up, whether or not the view can draw.
    if (FirstTime && !GerberFile.empty())
        QTimer::singleShot(0, this, [this] {
            // FirstTime is checked again inside, because more than one show may queue this call
            // before it runs; only the first one loads.
            if (!FirstTime) return;
            FirstTime = false;
            LoadGerberFile(GerberFile);
        });
}

void TGWizForm::OnDelayTimerTimer() {
    if (GLSceneViewer) GLSceneViewer->Redraw();
}

// While a job runs, Escape or Cancel only asks it to stop and the dialog stays open; a second
// press after the job ends closes it.
void TGWizForm::reject() {
    if (job_.Busy()) {
        job_.Cancel();
        return;
    }
    QDialog::reject();
}

void TGWizForm::closeEvent(QCloseEvent* Event) {
    if (job_.Busy()) {
        job_.Cancel();
        // Ignoring the event keeps the window open; the job is asked to stop, and the next close
        // will succeed once the job is idle.
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

void TGWizForm::wheelEvent(QWheelEvent* Event) {
    // Wheel turns that no child consumed zoom the preview; only the vertical delta is used, and
    // accepting stops the event at the dialog.
    GLSceneViewer->Wheel(Event->angleDelta().y());
    Event->accept();
}

// The stack index equals TPage, because CreatePages adds the pages in enum order.
int TGWizForm::ActivePage() const { return PageControl->currentIndex(); }

void TGWizForm::SetActivePage(int Index) {
    // setCurrentIndex alone does not run a page's show handler, so every move goes through here.
    PageControl->setCurrentIndex(Index);
    PageShow(Index);
}

void TGWizForm::PageShow(int Index) {
    switch (Index) {
    case LoadGerberTab: LoadGerberTabShow(); break;
    case SetupBilletTab: SetupBilletTabShow(); break;
    case SelectSideTab: SelectSideTabShow(); break;
    case CutterTab: CutterTabShow(); break;
    case DrillsTab: DrillsTabShow(); break;
    case SpeedFeedTab: SpeedFeedTabShow(); break;
    case CNCOutTab: CNCOutTabShow(); break;
    // An index outside TPage changes nothing.
    default: break;
    }
}

void TGWizForm::NextButtClick() {
    // Without a board the pages past the first are out of reach.
    if (!model_.HasBoard()) {
        // Next stays disabled until a board is loaded.
        NextButt->setEnabled(false);
        return;
    }
    const int current = ActivePage();
    // This is set before the move so that the page's show handler can override it; CutterTabShow
    // does. For example, from SpeedFeedTab (5) the next page is 6, which equals PageCount - 1, so
    // Next is disabled.
    NextButt->setEnabled(current + 1 != PageCount - 1);
    // On the last page there is no move.
    if (current + 1 < PageCount) SetActivePage(current + 1);
    const int now = ActivePage();
    // Prev is allowed only past the first page: page 1 or later when standalone, page 2 or later
    // when hosted.
    PrevButt->setEnabled(now >= (Ostrevane ? SetupBilletTab + 1 : LoadGerberTab + 1));
}

void TGWizForm::PrevButtClick() {
    const int current = ActivePage();
    // Standalone on SetupBilletTab (1): 0 >= 1 is false, so Prev is disabled and the page moves to
    // 0. Hosted on SelectSideTab (2): 1 >= 2 is false, so Prev is disabled on reaching the board
    // page.
    PrevButt->setEnabled(current - 1 >= (Ostrevane ? SetupBilletTab + 1 : LoadGerberTab + 1));
    // Hosted, the Gerber page is never reached.
    if (current - 1 >= FirstPage()) SetActivePage(current - 1);
    // After a move back, Next is enabled unless the page is the last one.
    NextButt->setEnabled(ActivePage() != PageCount - 1);
}

// SetActivePage runs the first page's show handler, which resets the buttons.
void TGWizForm::RestartButtClick() { SetActivePage(FirstPage()); }

void TGWizForm::SetNextCalculates(bool Calculates) {
    // The Next button's click lambda in CreatePages reads this flag to choose between
    // CalculateButtClick and NextButtClick.
    nextCalculates_ = Calculates;
    NextButt->setText(Calculates ? CalculateCaption : NextCaption);
}

void TGWizForm::LoadGerberTabShow() {
    // Both buttons are disabled on the Gerber page, and the preview hides drills and the cutter
    // path.
    PrevButt->setEnabled(false);
    NextButt->setEnabled(false);
    ShowDrills(false);
    ShowCutterPath(false);
}

void TGWizForm::SetupBilletTabShow() {
    // When hosted, this is the first page: there is no Prev, and Next only with a board.
    // Standalone, the buttons stay as navigation set them.
    if (Ostrevane) {
        PrevButt->setEnabled(false);
        NextButt->setEnabled(model_.HasBoard());
    }
    ShowDrills(false);
    ShowCutterPath(false);
}

void TGWizForm::SelectSideTabShow() {
    // The side handler runs again with the current choice on every entry to the page.
    ComponentSideButtClick();
    ShowDrills(false);
    SetNextCalculates(false);
    ShowCutterPath(false);
}

void TGWizForm::CutterTabShow() {
    // The pass controls are usable only while MorePasses is checked.
    for (QWidget* w : std::initializer_list<QWidget*>{PercentCombo, PassesCombo, PercentLabel, PassesLabel})
        w->setEnabled(MorePasses->isChecked());
    NextButt->setEnabled(true);
    // While the path is out of date, Next reads "Calculate..." and the old path stays hidden.
    SetNextCalculates(model_.ToolPathOutOfDate());
    ShowCutterPath(!model_.ToolPathOutOfDate());
    ShowDrills(false);
}

void TGWizForm::DrillsTabShow() {
    SetNextCalculates(false);
    ShowCutterPath(false);
    ShowDrills(true);
    // Pilot-only cannot be chosen without drill groups; PilotOnlyClick then applies the current
    // state.
    PilotOnlyCheck->setEnabled(!model_.DrillGroupList.empty());
    PilotOnlyClick();
}

void TGWizForm::SpeedFeedTabShow() {
    ShowCutterPath(true);
    // The list is rebuilt only when the tools have changed, so entering the page again keeps
    // values the operator edited.
    if (model_.ToolsDirty) BuildSpeedFeedList();
}

void TGWizForm::CNCOutTabShow() {
    // The cutter path check is turned on at every entry.
    CutterPathCheck->setChecked(true);
    // Drilling and spot drilling are offered only while at least one drill group is checked.
    DrillingCheck->setEnabled(model_.CountCheckedDrillGroups() > 0);
    SpotDrillCheck->setEnabled(DrillingCheck->isEnabled());
    ShowCutterPath(true);
    CutterPathCheckClick();
}

// Host properties.

void TGWizForm::SetMaxSpeed(int Value) {
    FMaxSpeed = Value;
    // The getter reads FMaxSpeed; the model's copy is the one the work uses.
    model_.Settings.MaxSpeed = Value;
}

void TGWizForm::SetMaxFeed(int Value) {
    FMaxFeed = Value;
    model_.Settings.MaxFeed = Value;
}

double TGWizForm::LastDepth() const { return DepthEdit->value(); }

void TGWizForm::SetLastDepth(double Value) {
    DepthEdit->setValue(Value);
    // setValue clamps to the field's range of 0 to EditLimit, and the model takes the clamped
    // value, so both agree; for example, -1 becomes 0.
    model_.Settings.CutDepth = DepthEdit->value();
}

double TGWizForm::LastRetract() const { return RetractHeightEdit->value(); }

void TGWizForm::SetLastRetract(double Value) {
    // The model derives the height from the host's value; the blocker keeps
    // RetractHeightEditChange from firing on this set and lifts itself at the end of scope.
    const double height = model_.Settings.SetRetractFromHost(Value);
    const QSignalBlocker block(RetractHeightEdit);
    RetractHeightEdit->setValue(height);
}

double TGWizForm::LastDiam() const { return DiamEdit->value(); }

void TGWizForm::SetLastDiam(double Value) {
    // The flag stays raised while setValue emits valueChanged into DiamEditChange.
    ChangingDiamEdit = true;
    DiamEdit->setValue(Value);
    // The field's minimum is 0.01, so a stored 0 reaches the model as 0.01.
    model_.Settings.CutterDiameter = DiamEdit->value();
    ChangingDiamEdit = false;
}

void TGWizForm::SetBilletSize(bool AlongX, double Value) {
    // A stored size of no board is not taken: the board keeps its size. Otherwise the field's
    // range holds for the host too.
    if (!(Value > 0)) return;
    QDoubleSpinBox* edit = AlongX ? XBilletEdit : YBilletEdit;
    // DisableEditEvents stays raised while setValue emits valueChanged into the X or Y edit
    // handler.
    DisableEditEvents = true;
    edit->setValue(Value);
    DisableEditEvents = false;
    (AlongX ? model_.Settings.BilletX : model_.Settings.BilletY) = edit->value();
    (AlongX ? model_.BilletCentreX : model_.BilletCentreY) = edit->value() / 2;
    // Every size set by the host also resets the thickness to 1.6.
    model_.Settings.BilletZ = 1.6;
    UpdateBillet();
}

void TGWizForm::SetBilletSizeX(double Value) { SetBilletSize(true, Value); }

void TGWizForm::SetBilletSizeY(double Value) { SetBilletSize(false, Value); }

// Combo index 0 holds tool 1, since CreateToolChoice lists tools 1 to MaxToolNumber.
int TGWizForm::LastCutter() const { return CutterToolCombo->currentIndex() + 1; }

// Tool numbers from a parameter file may lie outside the choice: the nearest tool is taken.
void TGWizForm::SetLastCutter(int Value) { CutterToolCombo->setCurrentIndex(std::clamp(Value, 1, MaxToolNumber) - 1); }

int TGWizForm::LastPilotDrill() const { return PilotToolCombo->currentIndex() + 1; }

void TGWizForm::SetLastPilotDrill(int Value) {
    // For example, 0 gives tool 1 (index 0), and any value above MaxToolNumber gives the last
    // tool.
    PilotToolCombo->setCurrentIndex(std::clamp(Value, 1, MaxToolNumber) - 1);
}

bool TGWizForm::PilotOnlyMode() const { return PilotOnlyCheck->isChecked(); }

void TGWizForm::SetPilotOnlyMode(bool Value) {
    // setChecked does not emit clicked, so the handler is called directly.
    PilotOnlyCheck->setChecked(Value);
    PilotOnlyClick();
}

bool TGWizForm::CutCCW() const { return CutCCWCheck->isChecked(); }

void TGWizForm::SetCutCCW(bool Value) {
    // setChecked does not emit clicked, so the output page's handler is called directly.
    CutCCWCheck->setChecked(Value);
    CutterPathCheckClick();
}
