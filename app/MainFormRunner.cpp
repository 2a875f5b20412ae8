// The job runner: GO, STOP and RESET, and the block feeder that answers each next-block request
// of the controller with the next block of the programs on the table.
//
// States (Running, Stopped):
//   Idle      (false, false)  nothing runs; GO starts a run.
//   Running   (true,  false)  one request in flight, or one block being handed over.
//   Waiting   (true,  false)  the last request was dropped (guard open, emergency stop) or the
//                             controller refused a move: no request is in flight and none comes
//                             until STOP ends the run.
//   Stopped   (false, true)   latched by STOP; only RESET clears it.
//
// Transitions, and the function that makes each:
//   Idle     -> Running   GO with the machine homed and the guard closed        GoButtonClick
//   Stopped  -> Running   GO after Home without RESET; ends at its first request GoButtonClick
//   Running  -> Running   a request hands over one block and asks for the next  FeedNextBlock
//   Running  -> Idle      the last block of the last program has been taken     FeedNextBlock
//   Running  -> Waiting   a request arrives while feeding is not allowed         WMNextBlock
//   Running  -> Waiting   the guard is still open when an M-code's wait ends    FeedNextBlock
//   Running  -> Waiting   the controller refuses a move                          FeedNextBlock
//   Running/Waiting -> Stopped   STOP, the emergency stop coming on, the guard opening outside a
//                                tool change                     StopButtonClick (PollStatus)
//   Running/Waiting -> Idle      the status poll finds the controller gone          TimerStatusTimer
//   Stopped  -> Idle      RESET                                                  ResetEstopButtClick
//
// Invariants:
//   1. At most one next-block request is in flight: the controller is asked for one only by
//      StartRun (RunStart) and by AdvanceToNextBlock after a block was taken (GetNextBlock), and
//      StartRun and StopRun drop any request still queued, so none outlives its run.
//   2. A request is served only while Running and feeding is allowed (FeedAllowed).
//   3. After every call that can pump messages (M-codes, moves, arcs, the pump in
//      AdvanceToNextBlock) the feeder goes on only while the same run is still under way
//      (RunGoesOn), and after an M-code only while feeding is still allowed; otherwise it sends
//      nothing more for that request.
//   4. Stopped is set only by STOP and cleared only by RESET; while it is set no block's motion is
//      handed over and a run ends at its first request.
//   5. GO does nothing while a run is under way or while files are being added.
//   6. The controls are locked exactly while Running (StartRun locks, StopRun unlocks).
//   7. LastCNCPos holds a position in the table frame: the program position at the start, then
//      the target of every taken block.
#include "app/ZembaMainForm.h"

#include "app/BlockStepper.h"
#include "app/HelperListBox.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/NavBar.h"
#include "platform/widgets/ParamTreeWidget.h"
#include "platform/widgets/WidgetUtilities.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

void ShowMessage(const std::string& text) {
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

} // namespace

// ---- GO, STOP, RESET ----

void TMainForm::GoButtonClick() {
    if (!ControllerConnected()) return;
    // A second GO inside a pumped wait would reset the counters under the waiting feeder; one while
    // files are being added would run programs not yet laid out on the table.
    if (Running || AddingPrograms) return;
    WasInJogMode = false;
    if (!Zemba->Homed) {
        ShowMessage("Please home the machine first !");
        return;
    }
    if (Zemba->GuardOpen) {
        ShowMessage("Please close the guard first !");
        return;
    }
    // The run keeps the mode it started in: the option stays at hand during a run, and switching it
    // half-way would end a run early or send a program's moves twice.
    RunGrouped = GroupTools->isChecked();
    if (RunGrouped) {
        BuildGroupedProgram();
        AProgram = OneBigProgram.get();
        AMoveList = &AProgram->MoveList();
        if (!AMoveList->empty()) {
            BeginRun();
            return;
        }
        SelectProgram(ProgramIndex);
        if (ProgramList.empty())
            ShowMessage("Please add program(s) to run");
        else
            ShowMessage("The option \"" + GroupTools->text().toStdString() + "\" is enabled.\r" +
                        "However, there are no tools defined in any of the program(s) added.");
        return;
    }
    if (!DisplaySelectedOnly()) {
        if (ProgramList.empty()) {
            ShowMessage("Please add program(s) to run");
            return;
        }
        SelectProgram(0);
        BeginRun();
        return;
    }
    if (ProgramListBox->selectedItems().isEmpty()) {
        ShowMessage("Please add and select a program to run");
        return;
    }
    CurrentSelectedProg = -1;
    NextSelected(*ProgramListBox, CurrentSelectedProg);
    SelectProgram(CurrentSelectedProg);
    BeginRun();
}

void TMainForm::BeginRun() {
    Zemba->StartBufferedMoves();
    ApplyProgramFeed();
    StartRun();
}

void TMainForm::StopButtonClick() {
    if (!ControllerConnected()) return;
    WasInJogMode = false;
    // The stop is latched and the run ended before the controller is told: its stop may pump
    // messages, and a block request served there must find the run over (an M3 would switch the
    // spindle on again).
    Stopped = true;
    ++StopSerial;
    StopRun();
    GoButton->setEnabled(false);
    SetSpindle(false, true);
    Zemba->Stop();
    ResetEstopButt->setEnabled(true);
    DisableJog = false;
    UpdateHomedState();
    GoButton->setEnabled(false);
}

void TMainForm::ResetEstopButtClick() {
    WasInJogMode = false;
    if (Zemba) Zemba->StopReset();
    Stopped = false;
    ResetEstopButt->setEnabled(false);
    GoButton->setEnabled(true);
}

// ---- Start and end of a run ----

void TMainForm::StartRun() {
    CycleStartTime = ui::Ui().TimeOfDay();
    CurrentBlock = 0;
    CurrentSubBlock = 0;
    LockControlsForRun(true);
    LastCNCPos = GetProgramPosition();
    CNCPosXYZ = {};
    CNCCentre = {};
    CNCNormal = {};
    ++RunSerial;
    QCoreApplication::removePostedEvents(this, WM_NEXT_BLOCK);
    // The first request arrives posted, so it is served once this has returned.
    Zemba->RunStart();
    Running = true;
}

void TMainForm::StopRun() {
    LockControlsForRun(false);
    // A grouped run went through the combined program; the program information edits the listed one.
    if (OneBigProgram && AProgram == OneBigProgram.get()) SelectProgram(ProgramIndex);
    Running = false;
    CurrentBlock = 0;
    CurrentSubBlock = 0;
    QCoreApplication::removePostedEvents(this, WM_NEXT_BLOCK);
    if (Zemba) Zemba->RunStop();
}

// A link lost inside a wait ends the feeding too; the status timer then ends the run and says so.
bool TMainForm::RunGoesOn(unsigned run) const { return Running && RunSerial == run && ControllerConnected(); }

void TMainForm::LockControlsForRun(bool lock) {
    if (lock && AdvNavBar1->activePanel() == 0) FeedOverrideBar->setFocus();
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

// ---- The block feeder ----

bool TMainForm::FeedAllowed() {
    return !(Zemba && Zemba->Connected && (Zemba->GuardOpen || Zemba->IsEstopped));
}

void TMainForm::WMNextBlock() {
    // A request dropped here is not asked again: the run waits until STOP.
    if (Running && FeedAllowed()) FeedNextBlock();
}

bool TMainForm::MoveToRunnableBlock() {
    if (RunGrouped) return CurrentBlock < static_cast<int>(AMoveList ? AMoveList->size() : 0);
    const auto exhausted = [this] {
        return !AProgram || !AMoveList || CurrentBlock >= static_cast<int>(AMoveList->size()) || AProgram->WontFit;
    };
    while (exhausted()) {
        if (!DisplaySelectedOnly()) {
            const int next = ProgramIndex + 1;
            if (next >= static_cast<int>(ProgramList.size())) return false;
            SelectProgram(next);
        } else {
            if (!NextSelected(*ProgramListBox, CurrentSelectedProg)) return false;
            SelectProgram(CurrentSelectedProg);
        }
        CurrentBlock = 0;
        CurrentSubBlock = 0;
    }
    return true;
}

void TMainForm::FeedNextBlock() {
    if (!Running || !FeedAllowed()) return;
    const unsigned run = RunSerial;
    const bool more = MoveToRunnableBlock();
    if (Stopped || !more) {
        Zemba->FinishMoves();
        StopRun();
        return;
    }
    CNCPosXYZ = LastCNCPos;
    // A copy: nothing may change it under the waits below.
    const TMoveBlock move = (*AMoveList)[static_cast<size_t>(CurrentBlock)];
    const TBlockPlan plan = Stepper().Plan(move, *AProgram, LastCNCPos);

    for (const TMCodeStep& step : plan.MCodes) {
        if (Stopped) break;
        DoingToolchange = step.ToolChange;
        Zemba->DoMCodeBuffered(step.Code, step.Data);
        DoingToolchange = false;
        if (!RunGoesOn(run) || Stopped) return;
        // The guard may have been opened for a tool change and not closed again: nothing more of
        // this block goes out, and the run waits as for a request that came with the guard open.
        if (!FeedAllowed()) return;
        if (step.Spindle >= 0) SetSpindle(step.Spindle == 1, true);
    }
    if (Stopped) return;

    switch (plan.Action) {
    case TBlockAction::Linear:
    case TBlockAction::Rapid: {
        TakeGivenAxes(move);
        const bool linear = plan.Action == TBlockAction::Linear;
        if (linear)
            ApplyProgramFeed();
        else
            ApplyRapidFeed();
        const bool taken = linear ? Zemba->DoLinearBufferedProgram(CNCPosXYZ.x, CNCPosXYZ.y, CNCPosXYZ.z)
                                  : Zemba->DoRapidBufferedProgram(CNCPosXYZ.x, CNCPosXYZ.y, CNCPosXYZ.z);
        if (!RunGoesOn(run)) return;
        LastCNCPos = CNCPosXYZ;
        // A refused move asks for nothing more: the run waits until STOP.
        if (taken) AdvanceToNextBlock();
        break;
    }
    case TBlockAction::Arc:
        TakeGivenAxes(move);
        CNCCentre = plan.Centre;
        CNCNormal = plan.Normal;
        ApplyProgramFeed();
        SendArcMove(LastCNCPos, CNCPosXYZ, CNCNormal, CNCCentre);
        if (!RunGoesOn(run)) return;
        LastCNCPos = CNCPosXYZ;
        AdvanceToNextBlock();
        break;
    case TBlockAction::ReturnHome: {
        CNCPosXYZ = plan.OverTool;
        ApplyRapidFeed();
        // A refused lift asks for nothing more: the way home from cutting depth would cross the work.
        const bool lifted = Zemba->DoRapidBufferedMachine(plan.OverTool.x, plan.OverTool.y, plan.OverTool.z);
        if (!RunGoesOn(run) || !lifted) return;
        const bool taken = Zemba->DoRapidBufferedMachine(plan.Home.x, plan.Home.y, plan.Home.z);
        if (!RunGoesOn(run)) return;
        if (taken) {
            CNCPosXYZ = plan.Target;
            LastCNCPos = CNCPosXYZ;
            AdvanceToNextBlock();
        }
        break;
    }
    case TBlockAction::None:
        AdvanceToNextBlock();
        if (RunGoesOn(run)) Zemba->ClearRequestFlag();
        break;
    }
}

void TMainForm::AdvanceToNextBlock() {
    if (Stopped) return;
    const unsigned run = RunSerial;
    ++CurrentBlock;
    CurrentSubBlock = 0;
    ui::PumpMessages();
    // STOP (and RESET, even GO) may have come in meanwhile: a request for a run that has ended
    // would be served by the next one.
    if (!RunGoesOn(run) || Stopped) return;
    Zemba->GetNextBlock();
}

void TMainForm::TakeGivenAxes(const TMoveBlock& move) {
    CNCPosXYZ = TBlockStepper::TakeGivenAxes(CNCPosXYZ, move, AProgram->Offset);
}

void TMainForm::SendArcMove(const TRVector& start, const TRVector& end, const TRVector& normal,
                            const TRVector& centre) {
    const TArcRequest arc = TBlockStepper::ArcRequest(start, end, normal, centre);
    if (arc.Plane != 17 && arc.Plane != 18 && arc.Plane != 19) return;
    if (auto* sweepArcs = dynamic_cast<TCentreSweepArcs*>(Zemba.get())) {
        switch (arc.Plane) {
        case 17: sweepArcs->ArcXYBuffered(arc.Centre1, arc.Centre2, arc.Degrees); break;
        case 18: sweepArcs->ArcXZBuffered(arc.Centre1, arc.Centre2, arc.Degrees); break;
        default: sweepArcs->ArcYZBuffered(arc.Centre1, arc.Centre2, arc.Degrees); break;
        }
    } else if (auto* endArcs = dynamic_cast<TEndCentreArcs*>(Zemba.get())) {
        // Millimetres as they are: whole millimetres would end the arc up to 1 mm short.
        const int direction = arc.Clockwise ? 1 : 0;
        switch (arc.Plane) {
        case 17: endArcs->ArcXYBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction); break;
        case 18: endArcs->ArcXZBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction); break;
        default: endArcs->ArcYZBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction); break;
        }
    }
}

TBlockStepper TMainForm::Stepper() const {
    return TBlockStepper(ActiveWorkOffset, {Params->G28PosX, Params->G28PosY, Params->G28PosZ});
}

// ---- Programs of a run ----

int TMainForm::FirstRunnableProgram() { return NextRunnableProgram(-1); }

int TMainForm::NextRunnableProgram(int index) {
    const auto runnable = [this](int i) {
        return i >= 0 && i < static_cast<int>(ProgramList.size()) && !ProgramList[static_cast<size_t>(i)]->WontFit;
    };
    if (ProgramListBox->count() == 0) return -1;
    if (!DisplaySelectedOnly()) {
        for (int i = index + 1; i < static_cast<int>(ProgramList.size()); ++i)
            if (runnable(i)) return i;
        return -1;
    }
    while (NextSelected(*ProgramListBox, index))
        if (runnable(index)) return index;
    return -1;
}

std::vector<const TProgram*> TMainForm::RunnablePrograms() {
    std::vector<const TProgram*> programs;
    for (int i = FirstRunnableProgram(); i >= 0; i = NextRunnableProgram(i))
        programs.push_back(ProgramList[static_cast<size_t>(i)].get());
    return programs;
}

std::set<int> TMainForm::CollectUsedTools() { return TBlockStepper::CollectUsedTools(RunnablePrograms()); }

void TMainForm::BuildGroupedProgram() { OneBigProgram->SetMoveList(TBlockStepper::BuildGroupedMoves(RunnablePrograms())); }

void TMainForm::ApplyProgramFeed() { Zemba->SetFeed(Params->ProgramFeed); }

void TMainForm::ApplyRapidFeed() { Zemba->SetFeed(Params->RapidRate); }

TRVector TMainForm::GetProgramPosition() {
    TRVector position;
    SubtractRVectors(Zemba->CurrentPos, ActiveWorkOffset, position);
    return position;
}

bool TMainForm::ControllerConnected() const { return Zemba && Zemba->Connected; }
