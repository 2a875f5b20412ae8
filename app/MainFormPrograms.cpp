// The program list: loading NC programs and the wizard's output, copies, deleting, viewing, the
// program information panel and the layout of the programs on the table.
//
// Invariants kept by every operation here:
//   1. List item i shows ProgramList[i].
//   2. AProgram, AMoveList and ProgramIndex change together (SelectProgram): AProgram is
//      ProgramList[ProgramIndex] and AMoveList its moves, or AProgram and AMoveList are null.
//      A removal never leaves AProgram pointing at a freed program.
//   3. A program enters the list only when its text was read without a failing line.
#include "app/ZembaMainForm.h"

#include "app/HelperListBox.h"
#include "app/ProgramLayout.h"
#include "core/ParserQuick.h"
#include "core/UiUtilities.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/HtmlListDelegate.h"

#include <QAction>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <filesystem>

namespace {

bool FileExists(const std::string& fileName) {
    std::error_code error;
    return !fileName.empty() && std::filesystem::exists(fileName, error);
}

TRVector TravelPositive() { return {Params->TravelXPositive, Params->TravelYPositive, Params->TravelZPositive}; }

} // namespace

// ---- Adding programs ----

void TMainForm::AddCNCExecute() { AddCncFiles(); }

void TMainForm::AddCncFiles() {
    ui::TOpenFilesRequest request;
    request.Title = "Add CNC File(s)";
    request.Filter = OpenDialog.Filter;
    request.DefaultExt = OpenDialog.DefaultExt;
    request.MultiSelect = OpenDialog.AllowMultiSelect;
    request.InitialDir = FolderOf(Params->LastFNCFile);
    request.FileName = Params->LastFNCFile;
    std::vector<std::string> files;
    if (!ui::Ui().OpenFilesDialog(request, files)) return;
    // Each file's redraw pumps messages; a GO taken there would run programs not yet laid out.
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    for (const std::string& file : files) {
        LoadProgramFile(file, nullptr);
        Params->LastFNCFile = file;
    }
    AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::AddPCBButtonClick() {
    const TDialogFilter filter = GerberDialogFilter(Params->LastGerberFile);
    OpenGerberDialog.DefaultExt = filter.DefaultExt;
    OpenGerberDialog.Filter = filter.Filter;
    OpenGerberDialog.InitialDir = FolderOf(Params->LastGerberFile);
    ui::TOpenFilesRequest request;
    request.Title = "Add PCB File";
    request.Filter = OpenGerberDialog.Filter;
    request.DefaultExt = OpenGerberDialog.DefaultExt;
    request.InitialDir = OpenGerberDialog.InitialDir;
    request.MultiSelect = false;
    std::vector<std::string> files;
    if (!ui::Ui().OpenFilesDialog(request, files) || files.empty()) return;
    RunGerberWizard(files.front());
}

void TMainForm::RunGerberWizard(const std::string& fileName) {
    // The wizard's window pumps messages as long as it is open, and its program joins the list.
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    Params->LastGerberFile = fileName;
    std::unique_ptr<IGerberWizard> wizard = GerberWizardFactory(this);
    wizard->PrepareHosted(fileName, *Params);
    if (!wizard->Execute()) return;
    const std::vector<std::string> lines = wizard->CNCStrings();
    LoadProgramFile(fileName, &lines);
    AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
    wizard->StoreSettings(*Params);
}

std::unique_ptr<TProgram> TMainForm::ReadProgram(const std::string& fileName, const std::vector<std::string>* lines) {
    // Read straight into the program's records: a block per line would cost several times the
    // memory of the records for a large program, and the blocks are not needed afterwards.
    auto program = std::make_unique<TProgram>();
    const bool read =
        lines ? Parser->ReadStringsToProgram(*lines, *program) : Parser->ReadFileToProgram(fileName, *program);
    if (!read) {
        // A program that ends early at a bad line must never reach the machine as if complete.
        ui::Ui().MessageBox(ProgramReadErrorText(fileName, *Parser), "", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
        return nullptr;
    }
    program->SetFileName(fileName);
    return program;
}

void TMainForm::LoadProgramFile(const std::string& fileName, const std::vector<std::string>* lines) {
    if (!FileExists(fileName)) return;
    std::unique_ptr<TProgram> program = ReadProgram(fileName, lines);
    if (!program) return;
    ProgramList.push_back(std::move(program));
    SelectProgram(static_cast<int>(ProgramList.size()) - 1);
    BitMapsReady = false;
    RedrawPrograms();
    VeCad->Execute(TVecad::CmdZoomExtents);
    RefreshProgramList();
}

// ---- The current program and its information ----

void TMainForm::SelectProgram(int index) {
    if (index < 0 || index >= static_cast<int>(ProgramList.size())) {
        ProgramIndex = -1;
        AProgram = nullptr;
        AMoveList = nullptr;
        return;
    }
    ProgramIndex = index;
    AProgram = ProgramList[static_cast<size_t>(index)].get();
    AMoveList = &AProgram->MoveList();
    ShowProgramInfo();
}

void TMainForm::ShowProgramInfo() {
    if (!AProgram) return;
    ProgFilename->setToolTip(QString::fromStdString(AProgram->FileName()));
    ProgFilename->setText(QString::fromStdString(" " + AProgram->ShortFileName()));
    // Written with the change handlers quiet: they would write the rounded values back and redraw.
    {
        const QSignalBlocker blockX(ProgOffsetX), blockY(ProgOffsetY), blockW(ProgWidth), blockH(ProgHeight);
        ProgOffsetX->setValue(AProgram->Offset.x);
        ProgOffsetY->setValue(AProgram->Offset.y);
        const TRVector size = ProgramSize(*AProgram, UseBilletDef->isChecked());
        ProgWidth->setValue(size.x);
        ProgHeight->setValue(size.y);
    }
    SetHTMLLabelValue(*BilletDefX, "X:", AProgram->BilletDef.x);
    SetHTMLLabelValue(*BilletDefY, "Y:", AProgram->BilletDef.y);
    ShowToolChanges();
}

void TMainForm::ShowToolChanges() {
    if (!AProgram) return;
    SetHTMLLabelText(*ToolsLabel, ToolChangesText(*AProgram));
}

bool TMainForm::DisplaySelectedOnly() const { return DisplayModeButtons->checkedId() == 1; }

// ---- Layout ----

void TMainForm::AutoArrange() {
    if (ProgramList.empty()) return;
    SortTallestFirst(ProgramList, UseBilletDef->isChecked());
    // The current program keeps its place in the new order.
    for (size_t i = 0; i < ProgramList.size(); ++i)
        if (ProgramList[i].get() == AProgram) ProgramIndex = static_cast<int>(i);
    LayoutPrograms();
    RefreshProgramList();
}

void TMainForm::LayoutPrograms() {
    std::vector<TProgram*> placing;
    const bool selectedOnly = DisplaySelectedOnly();
    for (size_t i = 0; i < ProgramList.size(); ++i) {
        const QListWidgetItem* item = ProgramListBox->item(static_cast<int>(i));
        if (!selectedOnly || (item && item->isSelected())) placing.push_back(ProgramList[i].get());
    }
    const TRVector travel = TravelPositive();
    LayoutProgramsOnTable(placing, UsableTableArea(travel.x, travel.y, ActiveWorkOffset), GapEdit->value(),
                          UseBilletDef->isChecked());
    // The information panel shows the current program where the layout has put it.
    ShowProgramInfo();
}

void TMainForm::RefreshProgramList() {
    SaveListSelection();
    ProgramListBox->clear();
    for (const auto& program : ProgramList) {
        auto* item = new QListWidgetItem(ProgramListBox);
        SetHtmlItemText(*item, ProgramListItemText(*program));
        const std::string picture = ProgramListPicture(*program);
        item->setData(Qt::AccessibleDescriptionRole,
                      QString(picture == "orange" ? "copy" : picture == "red" ? "does not fit on the table" : "placed"));
    }
    RestoreListSelection();
}

void TMainForm::SaveListSelection() {
    if (ProgramListBox->selectedItems().isEmpty()) return;
    SelectedProgs.assign(static_cast<size_t>(ProgramListBox->count()), false);
    for (int i = 0; i < ProgramListBox->count(); ++i) SelectedProgs[static_cast<size_t>(i)] = ProgramListBox->item(i)->isSelected();
}

void TMainForm::RestoreListSelection() {
    // A list whose count changed has lost its selection: the old marks would pick other programs.
    if (SelectedProgs.empty() || static_cast<int>(SelectedProgs.size()) != ProgramListBox->count()) return;
    for (int i = 0; i < ProgramListBox->count(); ++i) ProgramListBox->item(i)->setSelected(SelectedProgs[static_cast<size_t>(i)]);
}

// ---- Copies ----

// Every operation that changes the list or the programs' places redraws the table, which pumps
// messages: each is the runner's ListBusy activity, refused while another one is under way.

void TMainForm::ApplyCopiesButtonClick() {
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    SetCopyCount(NumOfCopies->value());
    AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::SetCopyCount(int count) {
    if (!AProgram || ProgramListBox->selectedItems().isEmpty()) return;
    for (int i = 0; i < ProgramListBox->count(); ++i) {
        if (!ProgramListBox->item(i)->isSelected()) continue;
        SelectProgram(i);
        TProgram* parent = AProgram->CopiedFrom ? AProgram->CopiedFrom : AProgram;
        if (count <= 0) continue;
        const int change = count - parent->NumberOfCopies;
        const auto selectParent = [this, parent] {
            for (size_t k = 0; k < ProgramList.size(); ++k)
                if (ProgramList[k].get() == parent) SelectProgram(static_cast<int>(k));
        };
        selectParent();
        for (int k = 0; k < change; ++k) {
            AddProgramCopy();
            selectParent();
        }
        for (int k = 0; k < -change; ++k) {
            RemoveProgramCopy();
            selectParent();
        }
        // Each copy rebuilt the list with another count, so the selection is gone.
        if (change != 0) break;
    }
}

void TMainForm::AddProgramCopy() {
    if (!AProgram) return;
    ProgramList.push_back(AProgram->CreateCopy());
    SelectProgram(static_cast<int>(ProgramList.size()) - 1);
    RedrawPrograms();
    RefreshProgramList();
}

void TMainForm::RemoveProgramCopy() {
    if (!AProgram) return;
    TProgram* parent = AProgram->CopiedFrom ? AProgram->CopiedFrom : AProgram;
    if (parent->NumberOfCopies < 2) return;
    const auto newest = std::find_if(ProgramList.begin(), ProgramList.end(), [parent](const auto& program) {
        return program->CopiedFrom == parent && program->CopyID + 1 == parent->NumberOfCopies;
    });
    if (newest == ProgramList.end()) return;
    ProgramList.erase(newest);
    --parent->NumberOfCopies;
    // The copy removed may have been the current program: the parent takes its place.
    for (size_t i = 0; i < ProgramList.size(); ++i)
        if (ProgramList[i].get() == parent) SelectProgram(static_cast<int>(i));
    AutoArrange();
}

// ---- Deleting ----

namespace {

std::vector<int> SelectedIndexes(const QListWidget& list) {
    std::vector<int> indexes;
    for (int index = -1; NextSelected(list, index);) indexes.push_back(index);
    return indexes;
}

} // namespace

void TMainForm::DeleteProgPopupClick() {
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    const std::vector<int> indexes = SelectedIndexes(*ProgramListBox);
    for (auto i = indexes.rbegin(); i != indexes.rend(); ++i) DeleteProgram(*i);
}

void TMainForm::ClearSelectedButtonClick() { DeleteProgPopupClick(); }

void TMainForm::DeleteProgram(int index) {
    if (index < 0 || index >= static_cast<int>(ProgramList.size())) return;
    TProgram* program = ProgramList[static_cast<size_t>(index)].get();
    if (program->CopiedFrom || program->NumberOfCopies > 1) {
        // Any member of a family stands for it: its newest copy goes.
        SelectProgram(index);
        RemoveProgramCopy();
        // The copy is gone from the table too, and the previews no longer match the list.
        BitMapsReady = false;
        RedrawPrograms();
        return;
    }
    ProgramList.erase(ProgramList.begin() + index);
    SelectProgram(std::min(index, static_cast<int>(ProgramList.size()) - 1));
    BitMapsReady = false;
    RedrawPrograms();
    RefreshProgramList();
}

void TMainForm::ClearProgramsButtonClick() {
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    SelectProgram(-1);
    ProgramList.clear();
    BitmapList.clear();
    BitMapsReady = false;
    RefreshProgramList();
    DrawMachineTable(true);
}

void TMainForm::ClearAllProgramsClick() { ClearProgramsButtonClick(); }

// ---- Selecting, arranging, viewing, editing ----

void TMainForm::ArrangeButtonClick() {
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::DisplayModeRadioClick() {
    const TActivityScope busy(Runner(), TActivity::ListBusy);
    if (!busy) return;
    AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::ProgramListBoxClick() {
    const int focused = ProgramListBox->currentRow();
    if (focused >= 0 && focused < static_cast<int>(ProgramList.size())) {
        SelectProgram(focused);
        const TProgram* parent = AProgram->CopiedFrom ? AProgram->CopiedFrom : AProgram;
        NumOfCopies->setValue(parent->NumberOfCopies);
    }
    if (DisplaySelectedOnly() && UseBitmapPreviews->isChecked()) BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::ProgramListBoxDblClick() {
    const int focused = ProgramListBox->currentRow();
    if (focused >= 0) ViewProgramFile(focused);
}

void TMainForm::ViewProgram1Click() {
    const std::vector<int> indexes = SelectedIndexes(*ProgramListBox);
    for (auto i = indexes.rbegin(); i != indexes.rend(); ++i) ViewProgramFile(*i);
}

void TMainForm::ViewProgramFile(int index) {
    if (index < 0 || index >= static_cast<int>(ProgramList.size())) return;
    const std::string fileName = ProgramList[static_cast<size_t>(index)]->FileName();
    if (!FileExists(fileName)) return;
    SelectProgram(index);
    if (OpenProgViewer) OpenProgViewer(this, {fileName, {}, {}, index});
}

void TMainForm::ToolDetailsClick() {
    std::vector<const TProgram*> programs;
    for (const auto& program : ProgramList) programs.push_back(program.get());
    if (OpenProgViewer) OpenProgViewer(this, {{}, ToolUsageSummary(programs), "Tool usage summary", 0});
}

namespace {

// The edits of the information panel change the current program only while an item is selected,
// and not while another activity is under way (a run would cut elsewhere than drawn).
bool EditsApply(const TJobRunner& runner, const TProgram* program, const QListWidget& list,
                const QDoubleSpinBox& edit) {
    return !IsBusy(runner.Activity()) && program && !list.selectedItems().isEmpty() && !edit.text().isEmpty();
}

} // namespace

void TMainForm::ProgOffsetXChange() {
    if (!EditsApply(*runner_, AProgram, *ProgramListBox, *ProgOffsetX)) return;
    AProgram->Offset.x = ProgOffsetX->value();
    RedrawPrograms();
}

void TMainForm::ProgOffsetYChange() {
    if (!EditsApply(*runner_, AProgram, *ProgramListBox, *ProgOffsetY)) return;
    AProgram->Offset.y = ProgOffsetY->value();
    RedrawPrograms();
}

void TMainForm::ProgWidthChange() {
    if (!EditsApply(*runner_, AProgram, *ProgramListBox, *ProgWidth)) return;
    if (UseBilletDef->isChecked())
        AProgram->BilletDef.x = ProgWidth->value();
    else
        AProgram->ExtentMax.x = AProgram->ExtentMin.x + ProgWidth->value();
    RedrawPrograms();
}

void TMainForm::ProgHeightChange() {
    if (!EditsApply(*runner_, AProgram, *ProgramListBox, *ProgHeight)) return;
    if (UseBilletDef->isChecked())
        AProgram->BilletDef.y = ProgHeight->value();
    else
        AProgram->ExtentMax.y = AProgram->ExtentMin.y + ProgHeight->value();
    RedrawPrograms();
}
