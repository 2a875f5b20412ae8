// The program list: loading NC programs and the wizard's output, copies, deleting, viewing, the
// program information panel and the layout of the programs on the table.
#include "app/ZembaMainForm.h"

void TMainForm::AddCNCExecute() {}
void TMainForm::AddCncFiles() {}
void TMainForm::AddPCBButtonClick() {}
void TMainForm::RunGerberWizard(const std::string&) {}
void TMainForm::LoadProgramFile(const std::string&, const std::vector<std::string>*) {}
void TMainForm::SelectProgram(int) {}
void TMainForm::ShowProgramInfo() {}
void TMainForm::ShowToolChanges() {}
void TMainForm::AutoArrange() {}
void TMainForm::LayoutPrograms() {}
void TMainForm::RefreshProgramList() {}
void TMainForm::SaveListSelection() {}
void TMainForm::RestoreListSelection() {}
void TMainForm::SetCopyCount(int) {}
void TMainForm::AddProgramCopy() {}
void TMainForm::RemoveProgramCopy() {}
void TMainForm::DeleteProgram(int) {}
void TMainForm::ViewProgramFile(int) {}
void TMainForm::ApplyCopiesButtonClick() {}
void TMainForm::ArrangeButtonClick() {}
void TMainForm::DisplayModeRadioClick() {}
void TMainForm::DeleteProgPopupClick() {}
void TMainForm::ClearSelectedButtonClick() {}
void TMainForm::ClearProgramsButtonClick() {}
void TMainForm::ClearAllProgramsClick() {}
void TMainForm::ViewProgram1Click() {}
void TMainForm::ProgramListBoxClick() {}
void TMainForm::ProgramListBoxDblClick() {}
void TMainForm::ProgOffsetXChange() {}
void TMainForm::ProgOffsetYChange() {}
void TMainForm::ProgWidthChange() {}
void TMainForm::ProgHeightChange() {}
void TMainForm::ToolDetailsClick() {}
