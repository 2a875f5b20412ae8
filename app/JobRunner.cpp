// The one owner of machine motion. Every request that can move the machine or change what a run
// will do comes here first; a refused request does nothing. It owns the run (GO, the block feeder,
// STOP, RESET, the end of a run), the status poll's reactions that concern motion (emergency stop,
// guard, lost link), the spindle, and the machine's one current activity.
//
// States (Activity()):
//   Disconnected  no link; only the list may be worked on.
//   Idle          connected, nothing under way.
//   Stopped       Idle with the STOP latched; a run started now ends at its first request.
//   Homing        inside the controller's homing (it pumps messages).
//   ManualMove    an absolute, incremental, XYZ or double-click move, until the machine stands.
//   Jogging       from a jog's start until its stop has brought the axes to rest.
//   Running       a run: one next-block request in flight, or one block being handed over, or
//                 waiting for STOP after a dropped request or a refused move.
//   ListBusy      a program-list operation (add, delete, clear, copies, arrange, the wizard) or a
//                 datum: the table is laid out and redrawn, which pumps messages.
//
// Transitions, and the function that makes each:
//   Disconnected <-> Idle            the window connects or disconnects          SetConnected
//   any -> Disconnected              the status poll finds the link gone           LinkLost
//                                    (Homing, ManualMove and a jog's stop stay busy, their
//                                    token stale, until their waiter's End; a run ends at once)
//   Idle/Stopped -> Running          GO (homed, guard closed, something to run)    Go
//   Running -> Idle                  the last block has been taken                 FeedNextBlock
//   Running -> Stopped               STOP, the emergency stop, the guard opening   Stop (StatusRead)
//   Idle/Stopped -> Homing -> back   Home                                          Home
//   Idle/Stopped -> ManualMove -> back   a manual move                             ManualMove, MoveTo
//   Idle/Stopped -> Jogging -> back  a jog key and its release                     StartJog, StopJog
//   Idle/Stopped/Disconnected -> ListBusy -> back   a list operation              Begin, End
//   Stopped -> Idle                  RESET                                         Reset
//   (STOP is taken in every state; it ends a run at once, and any other activity ends when its
//   wait returns. Closing the window takes a STOP in every activity that moves the machine.)
//
// Invariants:
//   1. One activity at a time: Begin grants a busy activity only from Idle or Stopped (ListBusy
//      also from Disconnected), so GO, Home, manual moves, jog, the spindle button, the service
//      places, datums and list operations are refused while another one is under way.
//   2. After every wait that pumps messages (M-codes, moves, arcs, homing, manual-move waits, jog
//      stops, the feeder's pump) the waiter goes on only while its own activity is still the one
//      under way (StillUnderWay, RunGoesOn); otherwise it sends nothing more.
//   3. At most one next-block request is in flight: one is asked for only by StartRun (RunStart)
//      and by AdvanceToNextBlock after a block was taken, and StartRun and StopRun drop any still
//      queued.
//   4. A request is served only while running and feeding is allowed (FeedAllowed).
//   5. The STOP latch is set only by Stop and cleared only by Reset; while it is set no block's
//      motion is handed over and a run ends at its first request.
//   6. A run reads nothing but its snapshot: the programs, grouping, work offset, feed ceiling and
//      feeds taken at GO; the driver gets the work offset and feed ceiling as values.
//   7. An open guard stops the run except while the driver asks the operator to fit a tool with the
//      axes at rest.
//   8. lastCNCPos_ holds a position in the table frame: the program position at the start, then the
//      target of every taken block.
//   9. A link lost inside a wait makes the waiter's token stale (StillUnderWay false) but leaves its
//      activity busy until the waiter's own End, so nothing (not even Connect) starts while the
//      wait unwinds; the drivers count a lost link as a stop, so their waits end too.
//  10. The controller is told to stop once per STOP, after the latch (Stop); the emergency stop
//      and the guard go through Stop.
//  11. Begin's token is the activity's own: showing the activity may end it at once (the window
//      taking a jog back), and the starter then sends nothing.
#include "app/JobRunner.h"

#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"

#include <QCoreApplication>

const char* ActivityName(TActivity activity) {
    switch (activity) {
    case TActivity::Disconnected: return "disconnected";
    case TActivity::Idle: return "idle";
    case TActivity::Stopped: return "stopped";
    case TActivity::Homing: return "homing";
    case TActivity::ManualMove: return "manual move";
    case TActivity::Jogging: return "jogging";
    case TActivity::Running: return "running";
    case TActivity::ListBusy: return "list busy";
    }
    return "";
}

bool IsBusy(TActivity activity) {
    return activity != TActivity::Disconnected && activity != TActivity::Idle && activity != TActivity::Stopped;
}

std::vector<int> RunnableIndexes(const TRunRequest& request) {
    std::vector<int> indexes;
    for (size_t i = 0; i < request.List.size(); ++i) {
        const TRunListEntry& entry = request.List[i];
        if (entry.Program && !entry.Program->WontFit && (!request.SelectedOnly || entry.Selected))
            indexes.push_back(static_cast<int>(i));
    }
    return indexes;
}

TJobRunner::TJobRunner(IJobRunnerView& view) : view_(view) {}

void TJobRunner::SetController(TControllerBasic* controller) { controller_ = controller; }

void TJobRunner::Message(const std::string& text) const {
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

// ---- Activities ----

TActivity TJobRunner::Activity() const {
    if (busy_ != TActivity::Idle) return busy_;
    if (!connected_) return TActivity::Disconnected;
    return latched_ ? TActivity::Stopped : TActivity::Idle;
}

bool TJobRunner::Allows(TActivity activity) const {
    if (busy_ != TActivity::Idle) return false;
    if (activity == TActivity::ListBusy) return true;
    return connected_ && IsBusy(activity);
}

unsigned TJobRunner::SetBusy(TActivity activity) {
    busy_ = activity;
    const unsigned token = token_ = ++tokens_;
    view_.ShowActivity(Activity());
    return token;
}

unsigned TJobRunner::Begin(TActivity activity) {
    if (!Allows(activity)) return 0;
    // The activity's own token: showing it may have ended it already.
    return SetBusy(activity);
}

void TJobRunner::End(unsigned token) {
    if (token != 0 && token == orphan_) {
        orphan_ = 0;
    } else if (!StillUnderWay(token)) {
        return;
    }
    SetBusy(TActivity::Idle);
}

void TJobRunner::SetConnected(bool connected) {
    if (connected_ == connected) return;
    connected_ = connected;
    // A machine activity cannot outlive the link; a list operation does not depend on it.
    if (!connected && busy_ != TActivity::ListBusy) {
        if (running_) StopRun();
        // A waiter inside its wait (homing, a manual move, a jog's stop) finds its activity over
        // but keeps it busy until its End, so that nothing (not even a new link) starts while it
        // unwinds. A jog between its start and its stop has no waiter.
        const bool waiting = busy_ == TActivity::Homing || busy_ == TActivity::ManualMove ||
                             (busy_ == TActivity::Jogging && jogStopping_);
        if (waiting)
            orphan_ = token_;
        else
            busy_ = TActivity::Idle;
        token_ = ++tokens_;
    }
    view_.ShowActivity(Activity());
}

TMachineFrame TJobRunner::CurrentFrame() const { return {ActiveWorkOffset, Params->RapidRate}; }

// ---- GO, STOP, RESET ----

TRunSnapshot TJobRunner::TakeSnapshot(const TRunRequest& request) const {
    TRunSnapshot snapshot;
    snapshot.Grouped = request.Grouped;
    snapshot.Frame = CurrentFrame();
    snapshot.ProgramFeed = Params->ProgramFeed;
    snapshot.RapidRate = Params->RapidRate;
    snapshot.ReturnHome = {Params->G28PosX, Params->G28PosY, Params->G28PosZ};
    std::vector<const TProgram*> runnable;
    for (int index : RunnableIndexes(request)) {
        const TProgram& program = *request.List[static_cast<size_t>(index)].Program;
        runnable.push_back(&program);
        if (!request.Grouped)
            snapshot.Programs.push_back({program.SharedMoveList(), program.Offset, program.ToolDefs, index});
    }
    if (request.Grouped) {
        // The combined program's moves stand at their places already; it has no tool definitions.
        snapshot.Programs.push_back(
            {std::make_shared<const TMoveList>(TBlockStepper::BuildGroupedMoves(runnable)), {}, {}, -1});
    }
    return snapshot;
}

bool TJobRunner::Go(const TRunRequest& request) {
    if (!ControllerConnected()) return false;
    // A second GO during a run, or one inside another activity's wait, would run from where that
    // left the machine and the programs.
    if (!Allows(TActivity::Running)) return false;
    if (!controller_->Homed) {
        Message("Please home the machine first !");
        return true;
    }
    if (controller_->GuardOpen) {
        Message("Please close the guard first !");
        return true;
    }
    if (request.Grouped) {
        TRunSnapshot snapshot = TakeSnapshot(request);
        if (snapshot.Programs.front().Moves->empty()) {
            if (request.List.empty())
                Message("Please add program(s) to run");
            else
                Message("The option \"" + request.GroupedCaption + "\" is enabled.\r" +
                        "However, there are no tools defined in any of the program(s) added.");
            return true;
        }
        snapshot_ = std::move(snapshot);
    } else if (!request.SelectedOnly) {
        if (request.List.empty()) {
            Message("Please add program(s) to run");
            return true;
        }
        snapshot_ = TakeSnapshot(request);
    } else {
        bool anySelected = false;
        for (const TRunListEntry& entry : request.List) anySelected |= entry.Selected;
        if (!anySelected) {
            Message("Please add and select a program to run");
            return true;
        }
        snapshot_ = TakeSnapshot(request);
    }
    BeginRun();
    return true;
}

void TJobRunner::BeginRun() {
    controller_->SetFrame(snapshot_.Frame);
    controller_->StartBufferedMoves();
    controller_->SetFeed(snapshot_.ProgramFeed);
    StartRun();
}

void TJobRunner::Stop() {
    if (!ControllerConnected()) return;
    // The stop is latched and the run ended before the controller is told: its stop may pump
    // messages, and a block request served there must find the run over (an M3 would switch the
    // spindle on again).
    latched_ = true;
    ++stopSerial_;
    if (running_) StopRun();
    view_.ShowStopTaken();
    view_.ShowGoReset(false, true);
    SetSpindle(false, true);
    controller_->Stop();
    view_.ShowHomed();
    view_.ShowGoReset(false, true);
}

void TJobRunner::Reset() {
    if (controller_) controller_->StopReset();
    latched_ = false;
    view_.ShowGoReset(true, false);
    view_.ShowActivity(Activity());
}

void TJobRunner::Closing() {
    // Nothing feeds a run once the window has gone: the machine stops and the spindle goes off
    // rather than carry on with what was queued and no STOP left to press. Homing, a manual move
    // and a jog would go on the same way.
    if (IsBusy(busy_) && busy_ != TActivity::ListBusy) Stop();
}

// ---- Start and end of a run ----

void TJobRunner::StartRun() {
    cycleStartTime_ = ui::Ui().TimeOfDay();
    program_ = 0;
    currentBlock_ = 0;
    SetBusy(TActivity::Running);
    SubtractRVectors(controller_->CurrentPos, snapshot_.Frame.WorkOffset, lastCNCPos_);
    ++runSerial_;
    ShowProgramOfRun();
    QCoreApplication::removePostedEvents(controller_->ownerHandle, WM_NEXT_BLOCK);
    running_ = true;
    // The first request arrives posted, so it is served once this has returned.
    controller_->RunStart();
}

void TJobRunner::StopRun() {
    running_ = false;
    if (busy_ == TActivity::Running) SetBusy(TActivity::Idle);
    // The program information shows the listed program again, not the combined one.
    if (snapshot_.Grouped) view_.ShowRunProgram(-1);
    currentBlock_ = 0;
    if (!controller_) return;
    QCoreApplication::removePostedEvents(controller_->ownerHandle, WM_NEXT_BLOCK);
    controller_->RunStop();
}

// A link lost inside a wait ends the feeding too; the status poll then ends the run and says so.
bool TJobRunner::RunGoesOn(unsigned run) const { return running_ && runSerial_ == run && ControllerConnected(); }

void TJobRunner::ShowProgramOfRun() {
    if (program_ < snapshot_.Programs.size() && snapshot_.Programs[program_].ListIndex >= 0)
        view_.ShowRunProgram(snapshot_.Programs[program_].ListIndex);
}

// ---- The block feeder ----

bool TJobRunner::FeedAllowed() const {
    return !(ControllerConnected() && (controller_->GuardOpen || controller_->IsEstopped));
}

void TJobRunner::NextBlock() {
    // A request dropped here is not asked again: the run waits until STOP.
    if (running_ && FeedAllowed()) FeedNextBlock();
}

bool TJobRunner::MoveToRunnableBlock() {
    while (program_ < snapshot_.Programs.size() &&
           currentBlock_ >= static_cast<int>(snapshot_.Programs[program_].Moves->size())) {
        ++program_;
        currentBlock_ = 0;
        ShowProgramOfRun();
    }
    return program_ < snapshot_.Programs.size();
}

void TJobRunner::FeedNextBlock() {
    if (!running_ || !FeedAllowed()) return;
    const unsigned run = runSerial_;
    const bool more = MoveToRunnableBlock();
    if (latched_ || !more) {
        controller_->FinishMoves();
        StopRun();
        return;
    }
    // Copies: nothing may change them under the waits below.
    const TRunProgram program = snapshot_.Programs[program_];
    const TMoveBlock move = (*program.Moves)[static_cast<size_t>(currentBlock_)];
    const TBlockStepper stepper(snapshot_.Frame.WorkOffset, snapshot_.ReturnHome);
    const TBlockPlan plan = stepper.Plan(move, program.Offset, program.ToolDefs, lastCNCPos_);

    for (const TMCodeStep& step : plan.MCodes) {
        if (latched_) break;
        controller_->DoMCodeBuffered(step.Code, step.Data);
        if (!RunGoesOn(run) || latched_) return;
        // The guard may have been opened for a tool change and not closed again: nothing more of
        // this block goes out, and the run waits as for a request that came with the guard open.
        if (!FeedAllowed()) return;
        if (step.Spindle >= 0) SetSpindle(step.Spindle == 1, true);
    }
    if (latched_) return;

    switch (plan.Action) {
    case TBlockAction::Linear:
    case TBlockAction::Rapid: {
        const bool linear = plan.Action == TBlockAction::Linear;
        controller_->SetFeed(linear ? snapshot_.ProgramFeed : snapshot_.RapidRate);
        const TRVector& to = plan.Target;
        const bool taken = linear ? controller_->DoLinearBufferedProgram(to.x, to.y, to.z)
                                  : controller_->DoRapidBufferedProgram(to.x, to.y, to.z);
        if (!RunGoesOn(run)) return;
        lastCNCPos_ = to;
        // A refused move asks for nothing more: the run waits until STOP.
        if (taken) AdvanceToNextBlock();
        break;
    }
    case TBlockAction::Arc: {
        controller_->SetFeed(snapshot_.ProgramFeed);
        const bool taken = SendArcMove(plan.Arc);
        if (!RunGoesOn(run)) return;
        lastCNCPos_ = plan.Target;
        // A refused arc, like a refused move, leaves the run waiting for STOP.
        if (taken) AdvanceToNextBlock();
        break;
    }
    case TBlockAction::ReturnHome: {
        controller_->SetFeed(snapshot_.RapidRate);
        // A refused lift asks for nothing more: the way home from cutting depth would cross the work.
        const bool lifted = controller_->DoRapidBufferedMachine(plan.OverTool.x, plan.OverTool.y, plan.OverTool.z);
        if (!RunGoesOn(run) || !lifted) return;
        const bool taken = controller_->DoRapidBufferedMachine(plan.Home.x, plan.Home.y, plan.Home.z);
        if (!RunGoesOn(run)) return;
        if (taken) {
            lastCNCPos_ = plan.Target;
            AdvanceToNextBlock();
        }
        break;
    }
    case TBlockAction::None:
        AdvanceToNextBlock();
        if (RunGoesOn(run)) controller_->ClearRequestFlag();
        break;
    }
}

void TJobRunner::AdvanceToNextBlock() {
    if (latched_) return;
    const unsigned run = runSerial_;
    ++currentBlock_;
    ui::PumpMessages();
    // STOP (and RESET, even GO) may have come in meanwhile: a request for a run that has ended
    // would be served by the next one.
    if (!RunGoesOn(run) || latched_) return;
    controller_->GetNextBlock();
}

bool TJobRunner::SendArcMove(const TArcRequest& arc) {
    if (arc.Plane != 17 && arc.Plane != 18 && arc.Plane != 19) return true;
    if (auto* sweepArcs = dynamic_cast<TCentreSweepArcs*>(controller_)) {
        switch (arc.Plane) {
        case 17: return sweepArcs->ArcXYBuffered(arc.Centre1, arc.Centre2, arc.Degrees);
        case 18: return sweepArcs->ArcXZBuffered(arc.Centre1, arc.Centre2, arc.Degrees);
        default: return sweepArcs->ArcYZBuffered(arc.Centre1, arc.Centre2, arc.Degrees);
        }
    }
    if (auto* endArcs = dynamic_cast<TEndCentreArcs*>(controller_)) {
        // Millimetres as they are: whole millimetres would end the arc up to 1 mm short.
        const int direction = arc.Clockwise ? 1 : 0;
        switch (arc.Plane) {
        case 17: return endArcs->ArcXYBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction);
        case 18: return endArcs->ArcXZBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction);
        default: return endArcs->ArcYZBuffered(arc.End1, arc.End2, arc.Centre1, arc.Centre2, direction);
        }
    }
    return true;
}

// ---- Status poll reactions ----

void TJobRunner::StatusRead() {
    if (!controller_) return;
    // Edges only: a state already present at the first poll changes nothing.
    if (controller_->IsEstopped != wasEstopped_) {
        wasEstopped_ = controller_->IsEstopped;
        if (wasEstopped_) {
            controller_->Homed = false;
            view_.ShowHomed();
            Stop();
        }
        view_.ShowEmergencyStop(wasEstopped_);
    }
    if (controller_->GuardOpen != wasGuardOpen_) {
        wasGuardOpen_ = controller_->GuardOpen;
        if (wasGuardOpen_) {
            // The operator opens the guard to change the tool while asked to: that stops nothing.
            // Before the prompt the axes may still run the queue.
            if (!controller_->AskingForTool())
                Stop();
            else
                SetSpindle(false, true);
        }
    }
}

void TJobRunner::LinkLost() {
    // A run would wait for a request that can never come.
    const bool wasRunning = running_;
    SetConnected(false);
    view_.ShowLinkLost(wasRunning);
}

// ---- Home and the service places ----

bool TJobRunner::Home() {
    if (!ControllerConnected() || !Allows(TActivity::Homing)) return false;
    if (controller_->IsEstopped) {
        Message("Release Emergency Stop before homing the machine.");
    } else if (controller_->GuardOpen) {
        Message("Close the guard before homing the machine.");
    } else {
        const unsigned token = Begin(TActivity::Homing);
        const unsigned stops = stopSerial_;
        controller_->SetFrame(CurrentFrame());
        controller_->HomeAll();
        // A STOP (or an emergency stop) during homing keeps GO off and RESET at hand, as it left
        // them; a link lost meanwhile has ended the homing.
        if (StillUnderWay(token) && stopSerial_ == stops) view_.ShowGoReset(true, false);
        End(token);
    }
    view_.ShowHomed();
    return true;
}

bool TJobRunner::MarkHomed(bool withoutLink) {
    // During a run or any other activity the service places change nothing.
    if (!controller_ || busy_ != TActivity::Idle || (!withoutLink && !connected_)) return false;
    controller_->Homed = true;
    return true;
}

// ---- Manual moves and jog ----

bool TJobRunner::ManualMove(bool incremental, int tag, const TRVector& command) {
    if (!controller_) return false;
    const unsigned token = Begin(TActivity::ManualMove);
    if (!token) return false;
    // Absolute: the axes not named keep the program position; incremental: they stay where they are.
    const TMachineFrame frame = CurrentFrame();
    TRVector v;
    if (!incremental) SubtractRVectors(controller_->CurrentPos, frame.WorkOffset, v);
    switch (tag) {
    case 0: v.x = command.x; break;
    case 1: v.y = command.y; break;
    case 2: v.z = command.z; break;
    default: v = command; break;
    }
    controller_->SetFrame(frame);
    controller_->SetFeed(Params->JogSpeed);
    if (incremental) {
        controller_->DoLinearRelative(v.x, v.y, v.z);
    } else {
        controller_->StartBufferedMoves();
        // The message of a refused move pumps too.
        const bool queued = controller_->DoLinearBufferedProgram(v.x, v.y, v.z);
        if (StillUnderWay(token) && queued) controller_->WaitForMotionStarted();
        if (StillUnderWay(token) && queued) controller_->WaitForMotionComplete();
    }
    End(token);
    return true;
}

bool TJobRunner::MoveTo(double x, double y, double z) {
    if (!ControllerConnected()) return false;
    const unsigned token = Begin(TActivity::ManualMove);
    if (!token) return false;
    controller_->StopReset();
    controller_->SetFrame(CurrentFrame());
    controller_->SetFeed(Params->JogSpeed);
    controller_->StartBufferedMoves();
    // The move is under way until the machine stands: a GO meanwhile would start from half-way.
    if (controller_->DoLinearBufferedMachine(x, y, z) && StillUnderWay(token)) {
        controller_->WaitForMotionStarted();
        if (StillUnderWay(token)) controller_->WaitForMotionComplete();
    }
    End(token);
    return true;
}

bool TJobRunner::EnterJogMode() {
    if (busy_ != TActivity::Idle) return false;
    if (ControllerConnected()) controller_->StopReset();
    return true;
}

bool TJobRunner::StartJog(int axis, int direction) {
    if (!ControllerConnected()) return false;
    const unsigned token = Begin(TActivity::Jogging);
    // Showing the jog may have ended it already (the focus leaving the jog trap).
    if (!StillUnderWay(token)) return false;
    controller_->SetFrame(CurrentFrame());
    controller_->LinearJog(axis, direction);
    return true;
}

bool TJobRunner::StopJog() {
    if (!controller_) return false;
    // A jog's stop stops the controller: inside another activity it would end that one's motion.
    if (busy_ != TActivity::Idle && busy_ != TActivity::Jogging) return false;
    // The jog's own token, also when the window takes the jog back while it is being shown.
    const unsigned token = busy_ != TActivity::Jogging ? 0 : orphan_ ? orphan_ : token_;
    jogStopping_ = true;
    controller_->LinearJogStop();
    jogStopping_ = false;
    End(token);
    return true;
}

// ---- Spindle ----

bool TJobRunner::SpindleButton() {
    if (busy_ != TActivity::Idle) return false;
    SetSpindle(!spindleOn_, true);
    return true;
}

void TJobRunner::SetSpindle(bool on, bool withOutput) {
    if (!connected_ || !controller_) return;
    // Asking for the spindle with the guard open or the emergency stop on switches it off.
    const bool run = on && !controller_->GuardOpen && !controller_->IsEstopped;
    spindleOn_ = run;
    view_.ShowSpindle(run);
    if (withOutput) controller_->setOutput(0, run);
}
