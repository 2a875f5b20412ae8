// What the wizard's pages do: reading the board, the board size and side, the cutter paths, the
// drill groups, the speeds and feeds, and the program.

#include "core/Utilities.h"
#include "pcbwizard/NCProgramWriter.h"
#include "pcbwizard/gui/GerberWizForm.h"
#include "pcbwizard/gui/WizardPreview.h"
#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

#include <filesystem>
#include <memory>

namespace {

// Turns each page's widget edits into model_ settings and model calls, then refreshes the preview
// scene by raising its version counters and redrawing. Reading a board, calculating cutter paths,
// reading drills and auto drilling go through RunJob: the work lambda runs while SetWorking keeps
// the pages, navigation and picking off, and the done lambda then moves results parked in
// jobCopper_ or jobStrips_ into the scene. DrawControl maps a job's per-drawing progress onto one
// slice of the progress bar and passes on cancel requests. Drill and speed rows are child widgets
// stacked downward from FirstRowTop through ScrollBoxPos, which ClearRows resets. A program is
// checked by TNCProgramWriter, then saved to a file or, when Ostrevane is set, handed to the host.
constexpr int FirstRowTop = 8;

// Only the last path element is kept for the label; LoadGerberFile puts the full path in the
// tooltip.
std::string NameOnly(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

std::string FolderOf(const std::string& Path) {
    // For example, "boards/a.gbr" gives "boards".
    return Path.empty() ? std::string() : std::filesystem::path(Path).parent_path().string();
}

// A name typed without an extension gets the dialog's default one.
std::string WithDefaultExtension(const std::string& FileName, const char* Extension) {
    std::filesystem::path p(FileName);
    // An existing file named "board" is opened as typed; "board" that is not on disk becomes
    // "board.gbr".
    if (p.has_extension() || std::filesystem::exists(p)) return FileName;
    return FileName + Extension;
}

// What the operator is told when a Gerber or drill file is not taken; empty for a stop. A file
// that was read but not taken gets its cause ("<file>: <why>") on a line of its own.
std::string LoadFailureMessage(const TGWizModel& Model, const char* NotUnderstoodText) {
    const auto withCause = [&Model](const char* Text) {
        // The cause follows on a new line, separated by "\r"; with no ErrorText only the fixed
        // text is shown.
        return Model.ErrorText.empty() ? std::string(Text) : Text + std::string("\r") + Model.ErrorText;
    };
    switch (Model.LoadFailure) {
    case TLoadFailure::Unreadable:
        // An unreadable file always gets the "Open failed - " prefix, even when ErrorText is
        // empty.
        return "Open failed - " + Model.ErrorText;
    case TLoadFailure::NotUnderstood:
        return withCause(NotUnderstoodText);
    case TLoadFailure::Mismatch:
        return withCause(DrillMismatchText);
    case TLoadFailure::None:
    // A stop or no failure falls through to the empty string, which callers treat as nothing to
    // show.
    case TLoadFailure::Cancelled:
        break;
    }
    return {};
}

} // namespace

void TGWizForm::ShowMessage(const std::string& Text) {
    ui::Ui().MessageBox(Text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

// For example, with From 0, To 49 and 3 drawings, the second drawing at Done 50 of Total 100 gives
// part (1 + 0.5) / 3 = 0.5, and the bar is set to 0 + 24.
TDrawControl TGWizForm::DrawControl(TWizardJob::TProgress& Progress, int From, int To, int Drawings) {
    // The drawings of one job follow one another; each starts its statements from 0 again.
    struct TCount {
        int drawing = 0, lastDone = 0;
    };
    // The counter sits behind a shared_ptr so that every copy of the lambda updates the same state
    // between calls; Progress is captured by reference and must outlive the returned control.
    auto count = std::make_shared<TCount>();
    TDrawControl control;
    control.Progress = [&Progress, count, From, To, Drawings](int Done, int Total) {
        // A Done below the last one marks the start of the next drawing; the index is capped at
        // Drawings - 1, so part never goes past 1.
        if (Done < count->lastDone) count->drawing = std::min(count->drawing + 1, Drawings - 1);
        count->lastDone = Done;
        // A Total of 0 counts the current drawing as finished.
        const double part = (count->drawing + (Total > 0 ? static_cast<double>(Done) / Total : 1)) / Drawings;
        Progress.Set(From + static_cast<int>(part * (To - From)));
    };
    control.Stop = [&Progress] { return Progress.CancelRequested(); };
    return control;
}

// Returns false without starting when a job is already running; otherwise it returns what
// job_.Start returns.
bool TGWizForm::RunJob(std::function<bool(TWizardJob::TProgress&)> Work, std::function<void(bool)> Done) {
    if (job_.Busy()) return false;
    SetWorking(true);
    // The wrapper turns the form back on and empties the bar before the caller's Done runs, so
    // Done can start another job.
    return job_.Start(std::move(Work), [this, Done = std::move(Done)](bool ok) {
        SetWorking(false);
        ProgressBar->setValue(0);
        if (Done) Done(ok);
    });
}

void TGWizForm::SetWorking(bool Working) {
    // The pages and the buttons stay off while the worker owns the model.
    PageControl->setEnabled(!Working);
    NavPanel->setEnabled(!Working);
    // The cancel button is shown only while a job runs.
    CancelButt->setVisible(Working);
    // HolePicked also refuses while busy, so a pick cannot change the drill groups under the
    // worker.
    GLSceneViewer->SetPickingAllowed(!Working);
    if (Working)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Preview.

void TGWizForm::UpdatePreview() { GLSceneViewer->Redraw(); }

void TGWizForm::ShowCopper(TMesh Mesh) {
    TPreviewScene& scene = GLSceneViewer->Scene();
    // The mesh is moved in, and CopperVersion rises with every change.
    scene.Copper = std::move(Mesh);
    ++scene.CopperVersion;
    UpdatePreview();
}

void TGWizForm::ShowDrills(bool Visible) {
    GLSceneViewer->Scene().DrillsVisible = Visible;
    UpdatePreview();
}

void TGWizForm::ShowCutterPath(bool Visible) {
    GLSceneViewer->Scene().CutterPathVisible = Visible;
    UpdatePreview();
}

void TGWizForm::RebuildCutterPath() {
    TPreviewScene& scene = GLSceneViewer->Scene();
    // Built here on the calling thread, whereas CalculateButtClick builds its strips inside the
    // job.
    scene.CutterPath = BuildCutterPathStrips(model_);
    ++scene.CutterPathVersion;
    UpdatePreview();
}

void TGWizForm::HolePicked(int Group, int Hole) {
    // Indices are checked against the model's lists. The scene's drills are then addressed with
    // the same numbers, so the two lists must agree in order.
    if (job_.Busy() || Group < 0 || Group >= static_cast<int>(model_.DrillGroupList.size())) return;
    auto& holes = model_.DrillGroupList[static_cast<size_t>(Group)].Holes;
    if (Hole < 0 || Hole >= static_cast<int>(holes.size())) return;
    TDrillHole& hole = holes[static_cast<size_t>(Hole)];
    // Each pick flips Ghost, so a second pick on the same hole undoes the first.
    hole.Ghost = !hole.Ghost;
    TPreviewScene& scene = GLSceneViewer->Scene();
    scene.Drills[static_cast<size_t>(Group)].Holes[static_cast<size_t>(Hole)].Ghost = hole.Ghost;
    ++scene.DrillsVersion;
    UpdatePreview();
}

// Reading the board.

void TGWizForm::LoadButtClick() {
    std::string file;
    // The dialog starts in the folder of the last board that was read; a cancelled dialog changes
    // nothing.
    if (!ui::Ui().OpenFileDialog("Open", GerberFilter, FolderOf(GerberFile), file)) return;
    LoadGerberFile(WithDefaultExtension(file, ".gbr"));
}

void TGWizForm::LoadGerberFile(const std::string& FileName) {
    if (job_.Busy()) return;
    // The name is shown before the job starts, so it stays visible during reading.
    FileNameLbl->setText(QString::fromStdString(" " + NameOnly(FileName)));
    FileNameLbl->setToolTip(QString::fromStdString(FileName));
    RunJob(
        [this, FileName](TWizardJob::TProgress& progress) {
            progress.Set(5);
            // Drawing fills 10 to 70 on the bar. A false return leaves the cause in
            // model_.LoadFailure and ErrorText for LoadFailureMessage.
            if (!model_.LoadGerberFile(FileName, DrawControl(progress, 10, 70))) return false;
            progress.Set(70);
            // The copper's outline is computed here, off the GUI thread, and kept by the model.
            jobCopper_ = TMesh();
            if (const auto& outline = model_.Circuit.Outline()) {
                progress.Set(80);
                BuildExtrusion(*outline, CopperBottom, CopperTop, CopperSmoothingAngle, jobCopper_);
            }
            progress.Set(100);
            return true;
        },
        [this](bool ok) {
            if (!ok) {
                // A file that is not taken leaves the board as it was (or none).
                if (const std::string message = LoadFailureMessage(model_, GerberOpenFailedText);
                    !message.empty())
                    ShowMessage(message);
                ShowBoardState(true);
                return;
            }
            // GerberFile changes only on success, so dialogs and the program name follow the last
            // board that was read.
            GerberFile = model_.GerberFile;
            ShowCopper(std::move(jobCopper_));
            // The mirror is taken from the model before the cutter path and drills are rebuilt.
            GLSceneViewer->Scene().Mirror = TSceneMirror::FromModel(model_);
            WarningPanel->hide();
            RebuildCutterPath();
            RebuildDrillRows();
            GLSceneViewer->ResetView();
            ShowBoardState(false);
            // Copper that is not drawn must not go unnoticed.
            for (const std::string& warning : model_.GerberWarnings)
                ShowMessage(warning);
        });
}

void TGWizForm::ShowBoardState(bool LoadFailed) {
    // The pages after the first lead to a program, so they need a board.
    if (ActivePage() == FirstPage()) NextButt->setEnabled(model_.HasBoard());
    std::string refusal = model_.IncompleteBoardText();
    // NoBoardText is used only when the model has no text of its own, the load failed, no board is
    // left and Ostrevane is set.
    if (refusal.empty() && LoadFailed && !model_.HasBoard() && Ostrevane) refusal = NoBoardText;
    RefusedPanel->setText(QString::fromStdString(refusal));
    RefusedPanel->setVisible(!refusal.empty());
    // Checks again whether a program can be created, because HasBoard or CopperIncomplete may have
    // changed.
    CutterPathCheckClick();
}

// Board page.

void TGWizForm::UpdateBillet() {
    const TGWizSettings& s = model_.Settings;
    TPreviewScene& scene = GLSceneViewer->Scene();
    scene.BoardSize = QVector3D(static_cast<float>(s.BilletX), static_cast<float>(s.BilletY), static_cast<float>(s.BilletZ));
    // The centre's z is -BilletZ / 2, so the top of the board lies at 0: BilletZ 1.6 gives a
    // centre at -0.8 and a span from -1.6 to 0.
    scene.BoardCentre = QVector3D(static_cast<float>(model_.BilletCentreX), static_cast<float>(model_.BilletCentreY),
                                  static_cast<float>(-s.BilletZ / 2));
    scene.BoardVisible = true;
    // The spin box being typed in is not written back. QSignalBlocker keeps setValue from calling
    // the change handlers again.
    if (!EditingBilletValues) {
        const QSignalBlocker bx(XBilletEdit), by(YBilletEdit), bz(ZBilletEdit);
        XBilletEdit->setValue(s.BilletX);
        YBilletEdit->setValue(s.BilletY);
        ZBilletEdit->setValue(s.BilletZ);
    }
    UpdatePreview();
}

void TGWizForm::AutoSizeButtClick() {
    // Without copper there is nothing to fit the board to.
    if (model_.AutoSizeBillet()) UpdateBillet();
}

// A typed width or height keeps the board's start: at 0, or at the copper's start when the copper
// reaches below 0.
void TGWizForm::BilletEditChange(bool AlongX) {
    // Edits made while DisableEditEvents is set are ignored.
    if (DisableEditEvents) return;
    // Extents are computed only on first use, when ExtentsOK is still false.
    if (!model_.GerberData.ExtentsOK) model_.GerberData.GetExtents(model_.Circuit);
    const TExtents& e = model_.GerberData.Extents;
    const double start = AlongX ? e.XMin : e.YMin;
    double& size = AlongX ? model_.Settings.BilletX : model_.Settings.BilletY;
    double& centre = AlongX ? model_.BilletCentreX : model_.BilletCentreY;
    // The flag is held while UpdateBillet runs, so the edited box keeps what the operator typed.
    EditingBilletValues = true;
    size = (AlongX ? XBilletEdit : YBilletEdit)->value();
    // With XMin -5 and size 100 the centre is 45, so the board spans -5 to 95; with XMin 3 it is
    // 50, spanning 0 to 100. XMin 0 gives 50 either way.
    centre = start > 0 ? size / 2 : start + size / 2;
    UpdateBillet();
    EditingBilletValues = false;
}

void TGWizForm::XBilletEditChange() { BilletEditChange(true); }

void TGWizForm::YBilletEditChange() { BilletEditChange(false); }

void TGWizForm::ZBilletEditChange() {
    if (DisableEditEvents) return;
    EditingBilletValues = true;
    model_.Settings.BilletZ = ZBilletEdit->value();
    UpdateBillet();
    EditingBilletValues = false;
}

// Side page.

void TGWizForm::ComponentSideButtClick() {
    const bool solder = SolderSideButt->isChecked();
    model_.Settings.SolderSide = solder;
    // The turn choice applies only to the solder side.
    TurnRadioGroup->setEnabled(solder);
    model_.Settings.TurnVertically = TurnVertically->isChecked();
    // The settings are written first, because the model reads them in this call.
    model_.ComponentSideButtClick();
    GLSceneViewer->Scene().Mirror = TSceneMirror::FromModel(model_);
    // The drills are marked changed so that they are drawn with the new mirror.
    ++GLSceneViewer->Scene().DrillsVersion;
    RebuildCutterPath();
}

// Cutter page.

void TGWizForm::RetractHeightEditChange() { model_.Settings.SetRetractFromUser(RetractHeightEdit->value()); }

void TGWizForm::DiamEditChange() {
    // Changes made by the code while ChangingDiamEdit is set are not treated as user edits.
    if (ChangingDiamEdit) return;
    model_.UserChangedCutterDiameter(DiamEdit->value());
    // A new diameter makes the current path stale: Next now calculates, and the old path is
    // hidden.
    SetNextCalculates(true);
    ShowCutterPath(false);
}

void TGWizForm::MorePassesClick() {
    const bool on = MorePasses->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{PercentCombo, PassesCombo, PercentLabel, PassesLabel})
        w->setEnabled(on);
    // The setting is stored whether extra passes are on or off.
    model_.Settings.ExtraPasses = on;
    if (on) {
        // Passes that were never calculated must not reach a program.
        SetNextCalculates(true);
        ShowCutterPath(false);
    }
    // The preview is rebuilt from the model in both cases.
    RebuildCutterPath();
}

void TGWizForm::PassChoiceChange() {
    // Combo indices start at 0: index 0 means 1 pass, and percent index 2 means 30.
    model_.Settings.PassCount = PassesCombo->currentIndex() + 1;
    model_.Settings.PassPercent = (PercentCombo->currentIndex() + 1) * 10;
    // With extra passes off the values are stored, but the path is not marked stale.
    if (!MorePasses->isChecked()) return;
    SetNextCalculates(true);
    ShowCutterPath(false);
}

void TGWizForm::CalculateButtClick() {
    if (job_.Busy()) return;
    WarningPanel->hide();
    CalculatingPanel->show();
    // The widgets' values are copied into model_ before the job, so the worker reads only the
    // model.
    model_.Settings.ExtraPasses = MorePasses->isChecked();
    model_.Settings.PassCount = PassesCombo->currentIndex() + 1;
    model_.Settings.PassPercent = (PercentCombo->currentIndex() + 1) * 10;
    model_.Settings.CutterDiameter = DiamEdit->value();
    RunJob(
        [this](TWizardJob::TProgress& progress) {
            // Each extra pass is one more drawing: 3 passes give 4 drawings sharing 0 to 49 on the
            // bar, and the model's own positions set the rest.
            const int drawings = 1 + (model_.Settings.ExtraPasses ? model_.Settings.PassCount : 0);
            if (!model_.CalculateToolPaths([&progress](int position) { progress.Set(position); },
                                           DrawControl(progress, 0, 49, drawings)))
                return false;
            jobStrips_ = BuildCutterPathStrips(model_);
            return true;
        },
        [this](bool ok) {
            CalculatingPanel->hide();
            TPreviewScene& scene = GLSceneViewer->Scene();
            // A failed or stopped calculation leaves no path in the scene.
            scene.CutterPath = ok ? std::move(jobStrips_) : TLineStrips();
            ++scene.CutterPathVersion;
            if (!ok) {
                ShowCutterPath(false);
                // A calculation the operator stopped needs no message.
                if (model_.ErrorText != CancelledText) ShowMessage(model_.ErrorText);
                return;
            }
            ShowCutterPath(true);
            WarningPanel->setVisible(model_.IsolationWarning);
            NextButt->setEnabled(true);
            // A finished calculation makes Next advance instead of calculating again.
            SetNextCalculates(false);
        });
}

// Drills page.

void TGWizForm::ClearRows(QWidget* Rows) {
    // Only direct children are deleted. The row vectors point at these widgets, so each caller
    // clears its vector right after.
    qDeleteAll(Rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ScrollBoxPos = FirstRowTop;
}

void TGWizForm::ClearDrillRows() {
    ClearRows(DrillRows);
    drillRows_.clear();
}

// Rows are rebuilt from nothing, 25 pixels each from FirstRowTop: 3 groups leave ScrollBoxPos at
// 83, which becomes the minimum height.
void TGWizForm::RebuildDrillRows() {
    ClearDrillRows();
    TPreviewScene& scene = GLSceneViewer->Scene();
    // The scene's drills are reset from the model first, so scene groups and rows have the same
    // numbering.
    scene.SetDrillsFromModel(model_);
    for (size_t g = 0; g < model_.DrillGroupList.size(); ++g) {
        const TDrillGroup& group = model_.DrillGroupList[g];
        TDrillGroupRow row;
        row.CheckBox = new QCheckBox(QString::fromStdString(DimToText(group.DrillDiameter) + "mm"), DrillRows);
        row.CheckBox->setObjectName(QString("DrillGroupCheck%1").arg(g));
        QFont font = row.CheckBox->font();
        font.setPointSize(10);
        row.CheckBox->setFont(font);
        row.CheckBox->setGeometry(12, ScrollBoxPos, 95, 21);
        row.CheckBox->setChecked(group.Checked);
        // The tag holds the group index.
        row.CheckBox->setProperty("tag", static_cast<int>(g));
        row.DrillToolLabel = new QLabel(DrillToolLabelText, DrillRows);
        row.DrillToolLabel->setGeometry(108, ScrollBoxPos + 3, 34, 17);
        row.DrillToolNo = CreateToolChoice(DrillRows, "DrillToolNo");
        row.DrillToolNo->setObjectName(QString("DrillToolNo%1").arg(g));
        row.DrillToolNo->move(142, ScrollBoxPos);
        // Tool numbers start at 1 and combo indices at 0.
        row.DrillToolNo->setCurrentIndex(group.DrillToolNo - 1);
        row.DrillToolNo->setEnabled(model_.GroupToolEnabled(static_cast<int>(g)));
        row.DrillToolLabel->setBuddy(row.DrillToolNo);
        const int index = static_cast<int>(g);
        // The index is captured by value, so each box reports its own group.
        connect(row.CheckBox, &QCheckBox::clicked, this, [this, index] { CheckBoxesClick(index); });
        // Every row's combo calls the same handler, which uses sender() to find the row that
        // changed.
        connect(row.DrillToolNo, &QComboBox::currentIndexChanged, this, &TGWizForm::CutterPathToolChange);
        for (QWidget* w : std::initializer_list<QWidget*>{row.CheckBox, row.DrillToolLabel, row.DrillToolNo}) w->show();
        drillRows_.push_back(row);
        ScrollBoxPos += 25;
    }
    DrillRows->setMinimumHeight(ScrollBoxPos);
    PilotOnlyCheck->setEnabled(!model_.DrillGroupList.empty());
    UpdatePreview();
}

void TGWizForm::ReadDrillButtClick() {
    std::string file;
    // The dialog suggests the board's name with ".drl".
    std::filesystem::path start(GerberFile);
    start.replace_extension(".drl");
    if (!ui::Ui().OpenFileDialog("Open", DrillFilter, start.string(), file)) return;
    file = WithDefaultExtension(file, ".drl");
    // Reading drills reports no progress.
    RunJob([this, file](TWizardJob::TProgress&) { return model_.LoadDrillFile(file); },
           [this](bool ok) {
               if (!ok) ShowMessage(LoadFailureMessage(model_, DrillOpenFailedText));
               // The rows are rebuilt even after a failure, and auto drilling becomes available
               // again.
               RebuildDrillRows();
               AutoDrillButt->setEnabled(true);
           });
}

void TGWizForm::AutoDrillButtClick() {
    RunJob(
        [this](TWizardJob::TProgress& progress) {
            progress.Set(10);
            // The work always succeeds, so the done lambda ignores its result.
            model_.AutoDrill();
            progress.Set(60);
            // Drawing the pads again also drew the copper again.
            jobCopper_ = TMesh();
            if (const auto& outline = model_.Circuit.Outline())
                BuildExtrusion(*outline, CopperBottom, CopperTop, CopperSmoothingAngle, jobCopper_);
            progress.Set(100);
            return true;
        },
        [this](bool) {
            ShowCopper(std::move(jobCopper_));
            RebuildDrillRows();
            // Auto drilling is turned off after one run until drills are read again.
            AutoDrillButt->setEnabled(false);
            ShowBoardState(false);
        });
}

void TGWizForm::CheckBoxesClick(int Group) {
    // Out-of-range groups are ignored; the scene's drills use the same index as the rows.
    if (Group < 0 || Group >= static_cast<int>(drillRows_.size())) return;
    const bool checked = drillRows_[static_cast<size_t>(Group)].CheckBox->isChecked();
    model_.SetGroupChecked(Group, checked);
    drillRows_[static_cast<size_t>(Group)].DrillToolNo->setEnabled(model_.GroupToolEnabled(Group));
    GLSceneViewer->Scene().Drills[static_cast<size_t>(Group)].Visible = checked;
    ++GLSceneViewer->Scene().DrillsVersion;
    UpdatePreview();
}

void TGWizForm::PilotOnlyClick() {
    const bool pilot = PilotOnlyCheck->isChecked();
    model_.SetPilotOnly(pilot);
    for (size_t g = 0; g < drillRows_.size(); ++g)
        drillRows_[g].DrillToolNo->setEnabled(model_.GroupToolEnabled(static_cast<int>(g)));
    PilotToolCombo->setVisible(pilot);
    PilotToolLabel->setVisible(pilot);
}

void TGWizForm::CutterPathToolChange() {
    // Cutter and pilot tools are read first, because a new cutter tool can move the groups'
    // default tools.
    const int cutter = CutterToolCombo->currentIndex() + 1;
    if (cutter != model_.Settings.CutterTool) model_.SetCutterTool(cutter);
    const int pilot = PilotToolCombo->currentIndex() + 1;
    if (pilot != model_.Settings.PilotTool) model_.SetPilotTool(pilot);
    for (size_t g = 0; g < drillRows_.size() && g < model_.DrillGroupList.size(); ++g) {
        const int tool = drillRows_[g].DrillToolNo->currentIndex() + 1;
        // A group's tool is taken only from the row whose combo sent the signal; the other rows
        // are only brought into line with the model.
        if (tool != model_.DrillGroupList[g].DrillToolNo && sender() == drillRows_[g].DrillToolNo)
            model_.SetGroupTool(static_cast<int>(g), tool);
        // A new cutter tool moves the groups' default tools.
        const QSignalBlocker block(drillRows_[g].DrillToolNo);
        // Signals are blocked, so bringing the row into line does not call this handler again.
        drillRows_[g].DrillToolNo->setCurrentIndex(model_.DrillGroupList[g].DrillToolNo - 1);
    }
    // Set on every call, even when nothing changed.
    model_.ToolsDirty = true;
}

// Speeds and feeds page.

void TGWizForm::ClearToolList() {
    ClearRows(SpeedRows);
    ToolList.clear();
}

void TGWizForm::BuildSpeedFeedList() {
    ClearToolList();
    // The rows are rebuilt while the box is hidden, after the form's limits have been copied into
    // the settings the model reads.
    SpeedScrollBox->hide();
    model_.Settings.Vantorelle = Vantorelle;
    model_.Settings.MaxSpeed = FMaxSpeed;
    model_.Settings.MaxFeed = FMaxFeed;
    model_.BuildSpeedFeedList();
    for (size_t row = 0; row < model_.ToolList.size(); ++row) AddToolSpeedFeed(row);
    SpeedRows->setMinimumHeight(ScrollBoxPos);
    SpeedScrollBox->show();
}

void TGWizForm::AddToolSpeedFeed(size_t Row) {
    TToolSpeedsFeeds& values = model_.ToolList[Row];
    TToolSpeedsFeedsRow row;
    row.ToolNumber = values.ToolNumber;
    row.ToolLabel = new QLabel(QString("T%1 Feed:").arg(values.ToolNumber), SpeedRows);
    row.ToolLabel->setGeometry(4, ScrollBoxPos + 3, 56, 17);
    row.FeedValue = new QDoubleSpinBox(SpeedRows);
    row.FeedValue->setObjectName(QString("FeedValue%1").arg(Row));
    row.FeedValue->setDecimals(3);
    // The value is clamped to the range, so an FMaxFeed below 600 makes FMaxFeed the starting
    // feed, and that is the value stored in the model.
    row.FeedValue->setRange(10, FMaxFeed);
    row.FeedValue->setSingleStep(100);
    row.FeedValue->setValue(600);
    row.FeedValue->setGeometry(60, ScrollBoxPos, 85, 22);
    row.FeedValue->setAccessibleName(row.ToolLabel->text());
    row.ToolLabel->setBuddy(row.FeedValue);
    values.FeedValue = row.FeedValue->value();
    connect(row.FeedValue, &QDoubleSpinBox::valueChanged, this,
            [this, Row](double v) { model_.ToolList[Row].FeedValue = v; });
    ScrollBoxPos += 25;
    // When Vantorelle is set there are no speed widgets. A tool then takes 25 pixels, otherwise 25
    // + 35 = 60.
    if (!Vantorelle) {
        row.SpeedLabel = new QLabel("    Speed:", SpeedRows);
        row.SpeedLabel->setGeometry(4, ScrollBoxPos + 3, 56, 17);
        row.SpeedValue = new QSpinBox(SpeedRows);
        row.SpeedValue->setObjectName(QString("SpeedValue%1").arg(Row));
        row.SpeedValue->setRange(100, FMaxSpeed);
        row.SpeedValue->setSingleStep(500);
        // The speed starts at the maximum.
        row.SpeedValue->setValue(FMaxSpeed);
        row.SpeedValue->setGeometry(60, ScrollBoxPos, 100, 22);
        row.SpeedValue->setAccessibleName(QString("T%1 Speed:").arg(values.ToolNumber));
        row.SpeedLabel->setBuddy(row.SpeedValue);
        values.SpeedValue = row.SpeedValue->value();
        connect(row.SpeedValue, &QSpinBox::valueChanged, this,
                [this, Row](int v) { model_.ToolList[Row].SpeedValue = v; });
        ScrollBoxPos += 35;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{row.ToolLabel, row.FeedValue, row.SpeedLabel, row.SpeedValue})
        if (w) w->show();
    ToolList.push_back(row);
}

// Output page.

void TGWizForm::CutterPathCheckClick() {
    TGWizSettings& s = model_.Settings;
    // ShowBoardState also calls this, so the Create button follows board changes as well as
    // clicks.
    s.OutputCutterPath = CutterPathCheck->isChecked();
    s.SpotDrill = SpotDrillCheck->isChecked();
    s.OutputDrilling = DrillingCheck->isChecked();
    s.CutCCW = CutCCWCheck->isChecked();
    // No program without a board, nor for a board whose copper is incomplete.
    CreateCNCButt->setEnabled((s.OutputCutterPath || s.OutputDrilling || s.SpotDrill) && model_.HasBoard() &&
                              !model_.CopperIncomplete());
}

std::string TGWizForm::ProgramFileName() const {
    std::filesystem::path p(GerberFile);
    // For example, "boards/a.gbr" gives "boards/a.fnc", which MakeUniqueFileName may then change
    // in place.
    p.replace_extension(".fnc");
    std::string name = p.string();
    MakeUniqueFileName(name);
    return name;
}

void TGWizForm::CreateCNCButtClick() {
    if (job_.Busy()) return;
    // The output choices are read from the boxes before the writer checks them.
    CutterPathCheckClick();
    model_.Settings.Vantorelle = Vantorelle;
    TNCProgramWriter writer(model_);
    // A depth of 0, a cutter path out of date, ...: no program, and the operator is told why.
    if (const std::string fault = writer.CheckSettings(); !fault.empty()) {
        ShowMessage(fault);
        return;
    }
    // A cancelled dialog writes nothing. CNCStrings is taken even when writing the file failed.
    const auto saveToFile = [&] {
        std::string file;
        if (!ui::Ui().SaveFileDialog("Save As", FncFilter, ProgramFileName(), file)) return;
        file = WithDefaultExtension(file, ".fnc");
        if (!writer.CreateCNCProgram(file)) ShowMessage(writer.ErrorText);
        CNCStrings = writer.CNCStrings;
    };
    if (Ostrevane) {
        // The file is saved only when its label is visible within its parent and the box is
        // ticked.
        if (CreateFNCLbl->isVisibleTo(CreateFNCLbl->parentWidget()) && SaveFNCCheck->isChecked()) saveToFile();
        // The host takes the lines also when the file could not be written.
        if (!writer.CreateCNCProgram("")) {
            ShowMessage(writer.ErrorText);
            return;
        }
        CNCStrings = writer.CNCStrings;
        if (CNCStrings.empty()) return; // never an empty program for the host
        // The form closes as accepted only when there are lines to hand over.
        accept();
        return;
    }
    saveToFile();
}
