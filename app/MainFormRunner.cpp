// The job runner: GO, STOP and RESET, and the block feeder that answers each next-block request
// of the controller with the next block of the programs on the table.
#include "app/ZembaMainForm.h"

void TMainForm::GoButtonClick() {}
void TMainForm::StopButtonClick() {}
void TMainForm::ResetEstopButtClick() {}
void TMainForm::StartRun() {}
void TMainForm::StopRun() {}
void TMainForm::LockControlsForRun(bool) {}
void TMainForm::WMNextBlock() {}
bool TMainForm::FeedAllowed() { return false; }
void TMainForm::FeedNextBlock() {}
void TMainForm::AdvanceToNextBlock() {}
void TMainForm::TakeGivenAxes(const TMoveBlock&) {}
void TMainForm::SendArcMove(const TRVector&, const TRVector&, const TRVector&, const TRVector&) {}
void TMainForm::BuildGroupedProgram() {}
int TMainForm::FirstRunnableProgram() { return -1; }
int TMainForm::NextRunnableProgram(int) { return -1; }
void TMainForm::ApplyProgramFeed() {}
void TMainForm::ApplyRapidFeed() {}
TRVector TMainForm::GetProgramPosition() { return {}; }
