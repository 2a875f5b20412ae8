// The one owner of machine motion; its states, transitions and invariants open JobRunner.h.
#include "app/JobRunner.h"

#include "platform/ui/UiService.h"

#include <QCoreApplication>

namespace {

const char* const NotAtRestText =
    "The controller does not report its axes at rest after the stop. RESET, GO and the manual controls stay "
    "off until it does. If the machine is still moving, press the emergency stop on the machine.";

// The jog keys: Page Up/Down move Z, the arrows X and Y.
bool JogKeyAxis(int key, int& axis, int& direction) {
    switch (key) {
    case Qt::Key_PageUp: axis = AxisZ, direction = 1; return true;
    case Qt::Key_PageDown: axis = AxisZ, direction = -1; return true;
    case Qt::Key_Left: axis = AxisX, direction = -1; return true;
    case Qt::Key_Right: axis = AxisX, direction = 1; return true;
    case Qt::Key_Up: axis = AxisY, direction = 1; return true;
    case Qt::Key_Down: axis = AxisY, direction = -1; return true;
    default: return false;
    }
}

} // namespace

const char* ActivityName(TActivity activity) {
    switch (activity) {
    case TActivity::Disconnected: return "disconnected";
    case TActivity::Idle: return "idle";
    case TActivity::Stopped: return "stopped";
    case TActivity::Homing: return "homing";
    case TActivity::ManualMove: return "manual move";
    case TActivity::Jogging: return "jogging";
    case TActivity::Running: return "running";
    case TActivity::Stopping: return "stopping";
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

TControlStates EnabledControls(const TOwnerState& state) {
    const bool busy = IsBusy(state.Activity);
    // Free: connected and nothing else under way (the STOP latch alone keeps nothing locked).
    const bool free = state.Connected && !busy;
    // Nothing starts from a machine whose axes may still run down after a STOP.
    const bool standing = free && !state.NotAtRest;
    TControlStates controls;
    // GO runs only from a homed machine with the guard closed; while the emergency stop is on its
    // requests would be dropped and the run would wait for STOP.
    controls.Go = standing && !state.Latched && state.Homed && !state.Estopped && !state.GuardOpen;
    // RESET clears the latch, but not while an activity (a homing, a manual move or a jog, a stop)
    // still unwinds after the STOP, nor before the controller reports the axes at rest.
    controls.Reset = state.Latched && !busy && !state.NotAtRest;
    controls.Home = standing && !state.Estopped && !state.GuardOpen;
    // Absolute positions mean something only on a homed machine; nothing moves during an
    // emergency stop, so a move's wait would never end.
    controls.ManualMoves = standing && state.Homed && !state.Estopped;
    controls.Jog = standing && !state.Estopped;
    // In jog mode a jog key starts a jog when nothing else is under way; its release and Esc stop
    // it (a jog under way ignores further presses).
    controls.JogKeys = state.JogMode && controls.Jog;
    controls.JogStop = state.JogMode && state.Connected && !state.NotAtRest && !state.Estopped &&
                       (!busy || state.Activity == TActivity::Jogging);
    controls.TableMove = state.JogMode && controls.ManualMoves;
    controls.Datums = standing && state.Homed;
    controls.Spindle = standing && !state.Estopped && !state.GuardOpen;
    // Connecting again inside another activity's wait would change the link under it; a parameter
    // or an option changed under a run would change the rest of the cut.
    controls.Connect = !busy;
    controls.Settings = !busy;
    return controls;
}

bool ControlOf(const TControlStates& controls, TRequest request) {
    switch (request) {
    case TRequest::Go: return controls.Go;
    case TRequest::Reset: return controls.Reset;
    case TRequest::Home: return controls.Home;
    case TRequest::ManualMove: return controls.ManualMoves;
    case TRequest::JogMode: return controls.Jog;
    case TRequest::JogKey: return controls.JogKeys;
    case TRequest::JogStop: return controls.JogStop;
    case TRequest::TableMove: return controls.TableMove;
    case TRequest::Datum: return controls.Datums;
    case TRequest::Spindle: return controls.Spindle;
    case TRequest::Connect: return controls.Connect;
    case TRequest::Settings: return controls.Settings;
    }
    return false;
}

namespace {

// The motion an activity stands for, as the operator's messages name it; empty for none.
std::string MotionOf(TActivity activity) {
    switch (activity) {
    case TActivity::Running: return "the program run";
    case TActivity::Homing: return "homing";
    case TActivity::ManualMove: return "a manual move";
    case TActivity::Jogging: return "a jog";
    case TActivity::Stopping: return "a stop";
    default: return {};
    }
}

} // namespace

std::string LinkLostMessage(TActivity activity, bool spindleOn, TControllerBasic::TLinkLoss how, bool stopsWithoutPc) {
    std::string what = MotionOf(activity);
    if (what.empty() && spindleOn) what = "a spindle run";
    // Nothing was moving or turning: the window shows the lost link.
    if (what.empty()) return {};
    const std::string connect = " Press Connect to go on.";
    if (how == TControllerBasic::TLinkLoss::Abandoned)
        return "The machine has stopped by itself during " + what +
               ": it heard nothing from this program for over a second. The axes and the spindle are stopped." +
               connect;
    const std::string lost = "The connection to the machine was lost during " + what + ". ";
    if (stopsWithoutPc)
        return lost +
               "The machine stops by itself about a second after it loses this program, but that cannot be "
               "seen from here: if it is still moving, press the emergency stop on the machine." +
               connect;
    return lost +
           "The machine may still be moving: its controller code does not stop it without this program. "
           "Press the emergency stop on the machine." +
           connect;
}

std::string MachineStopMessage(TActivity activity, TControllerBasic::TMachineStop stop) {
    // A stop under way was asked for already: the latch cut nothing short then.
    const std::string what = activity == TActivity::Stopping ? std::string() : MotionOf(activity);
    const std::string cause = stop == TControllerBasic::TMachineStop::EmergencyStop
                                  ? "The emergency stop on the machine was pressed"
                                  : "The machine stopped by itself (a limit or a fault on an axis), not at this "
                                    "program's request";
    const std::string after = " Release the emergency stop if it is pressed, check the work and press RESET; home "
                              "the machine before you run again.";
    if (what.empty()) return cause + ": the machine is stopped." + after;
    return cause + " during " + what + ": the controller dropped the moves it had not made, so " + what +
           " did not finish and will not go on." + after;
}

TJobRunner::TJobRunner(IJobRunnerView& view, TRunnerSettingsSource settings)
    : view_(view), settings_(std::move(settings)) {}

void TJobRunner::SetController(TControllerBasic* controller) {
    controller_ = controller;
    machineStopsTaken_ = 0;
}

void TJobRunner::Message(const std::string& text) const {
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

// ---- Activities ----

TActivity TJobRunner::Activity() const {
    if (busy_ != TActivity::Idle) return busy_;
    if (!connected_) return TActivity::Disconnected;
    return latched_ ? TActivity::Stopped : TActivity::Idle;
}

TOwnerState TJobRunner::State() const {
    TOwnerState state;
    state.Activity = Activity();
    state.Latched = latched_;
    state.Connected = ControllerConnected() && connected_;
    if (controller_) {
        state.Homed = controller_->Homed;
        state.Estopped = controller_->IsEstopped;
        state.GuardOpen = controller_->GuardOpen;
    }
    state.JogMode = jogMode_;
    state.NotAtRest = notAtRest_;
    return state;
}

bool TJobRunner::Allows(TActivity activity) const {
    if (busy_ != TActivity::Idle) return false;
    if (activity == TActivity::ListBusy) return true;
    return connected_ && IsBusy(activity);
}

unsigned TJobRunner::SetBusy(TActivity activity) {
    busy_ = activity;
    const unsigned token = token_ = ++tokens_;
    ApplyHeldFeedOverride();
    view_.ShowActivity(Activity());
    return token;
}

unsigned TJobRunner::BeginManual(TActivity activity) {
    // Nothing moves during an emergency stop: the move's wait would never end.
    if (controller_->IsEstopped) return 0;
    const unsigned token = Begin(activity);
    // The STOP latch stops runs, not the operator's own moves: the controller's stop (which would
    // drop the move without a word) is released for this one.
    if (StillUnderWay(token)) controller_->StopReset();
    return StillUnderWay(token) ? token : 0;
}

unsigned TJobRunner::Begin(TActivity activity) {
    if (!Allows(activity)) return 0;
    // The activity's own token: showing it may have ended it already.
    return SetBusy(activity);
}

void TJobRunner::End(unsigned token) {
    // Every busy activity ends here after its waits: a link lost inside them ends it as such.
    WaitEndedByController();
    if (token != 0 && token == orphan_) {
        orphan_ = 0;
    } else if (!StillUnderWay(token)) {
        return;
    }
    SetBusy(TActivity::Idle);
}

bool TJobRunner::Connect() {
    if (connected_ || !controller_ || !TakesRequest(TRequest::Connect)) return false;
    bool connected = false;
    // A driver reports its own failures; anything it lets escape is shown here and counts as a
    // failed connection, so start-up always completes with a usable window.
    try {
        connected = controller_->Connect();
    } catch (const std::exception& error) {
        ui::Ui().MessageBox(error.what(), "", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
    } catch (...) {
        ui::Ui().MessageBox("The connection to the machine failed.", "", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
    }
    SetConnected(connected && ControllerConnected());
    return connected_;
}

bool TJobRunner::Disconnect() {
    if (!connected_ || !TakesRequest(TRequest::Connect)) return false;
    SetSpindle(false, true);
    if (controller_) controller_->Disconnect();
    SetConnected(false);
    return true;
}

bool TJobRunner::SettingsChanged() {
    if (!TakesRequest(TRequest::Settings)) return false;
    if (controller_) controller_->Update();
    return true;
}

void TJobRunner::SetConnected(bool connected) {
    if (connected_ == connected) return;
    connected_ = connected;
    view_.ShowConnection(connected);
    if (connected && busy_ == TActivity::Idle && ControllerConnected()) {
        // The controller may still be doing what it was last told: a jog runs on to the end of
        // travel when the link was lost before its stop. It is stopped before the machine is
        // shown idle; the run's latch is not set by it.
        const unsigned token = SetBusy(TActivity::Stopping);
        controller_->Stop();
        if (StillUnderWay(token)) {
            controller_->StopReset();
            notAtRest_ = !controller_->AtRest;
            if (notAtRest_) Message(NotAtRestText);
        }
        End(token);
    }
    // Jog mode ends with the link; a jog cut off by it is stopped at the next Connect (above).
    if (!connected) jogMode_ = false;
    // A machine activity cannot outlive the link; a list operation does not depend on it.
    if (!connected && busy_ != TActivity::ListBusy) {
        if (running_) StopRun();
        // A waiter inside its wait (homing, a manual move, a jog's stop, the controller's stop)
        // finds its activity over but keeps it busy until its End, so that nothing (not even a
        // new link) starts while it unwinds. A jog between its start and its stop has no waiter.
        const bool waiting = busy_ == TActivity::Homing || busy_ == TActivity::ManualMove ||
                             busy_ == TActivity::Stopping || (busy_ == TActivity::Jogging && jogStopping_);
        if (waiting)
            orphan_ = token_;
        else
            busy_ = TActivity::Idle;
        token_ = ++tokens_;
    }
    view_.ShowActivity(Activity());
    view_.ShowControls();
}

TMachineFrame TJobRunner::CurrentFrame(const TRunnerSettings& settings) const {
    return {settings.WorkOffset, settings.RapidRate};
}

// ---- GO, STOP, RESET ----

TRunSnapshot TJobRunner::TakeSnapshot(const TRunRequest& request) const {
    const TRunnerSettings settings = settings_();
    TRunSnapshot snapshot;
    snapshot.Grouped = request.Grouped;
    snapshot.Frame = CurrentFrame(settings);
    snapshot.ProgramFeed = settings.ProgramFeed;
    snapshot.RapidRate = settings.RapidRate;
    snapshot.ReturnHome = settings.ReturnHome;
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
    // A second GO during a run (its tail included), or one inside another activity's wait, would
    // run from where that left the machine and the programs; after STOP, RESET comes first; GO
    // needs a homed machine, the guard closed and no emergency stop, and the status bar says which
    // of them keeps it off.
    if (!ControllerConnected() || !TakesRequest(TRequest::Go)) return false;
    LeaveJogMode();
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
    if (!ControllerConnected()) {
        Message("There is no connection to the machine: STOP cannot reach it. If the machine is moving, press "
                "the emergency stop on the machine.");
        return;
    }
    StopMachine();
}

void TJobRunner::StopMachine() {
    if (!ControllerConnected()) return;
    LeaveJogMode();
    // The stop is latched and the run ended before the controller is told: its stop may pump
    // messages, and a block request served there must find the run over (an M3 would switch the
    // spindle on again).
    latched_ = true;
    // Until the controller's stop has returned the axes may still run down: nothing may start
    // from where they stand now. Homing, a manual move or a jog under way keeps its own activity
    // until its wait returns.
    unsigned token = 0;
    if (running_) {
        StopRun(TActivity::Stopping);
        token = busy_ == TActivity::Stopping ? token_ : 0;
    } else if (busy_ == TActivity::Idle) {
        token = SetBusy(TActivity::Stopping);
    }
    view_.ShowControls();
    SetSpindle(false, true);
    controller_->Stop();
    // Axes that do not report rest may still be running down, or the controller may not be
    // reporting at all: nothing starts (RESET included) until a poll reports them at rest.
    if (ControllerConnected() && !controller_->AtRest) {
        notAtRest_ = true;
        view_.ShowControls();
        Message(NotAtRestText);
    }
    End(token);
    view_.ShowControls();
}

bool TJobRunner::Reset() {
    if (!TakesRequest(TRequest::Reset)) return false;
    LeaveJogMode();
    if (controller_) controller_->StopReset();
    latched_ = false;
    view_.ShowActivity(Activity());
    view_.ShowControls();
    return true;
}

void TJobRunner::Closing() {
    // Nothing feeds a run once the window has gone: the machine stops and the spindle goes off
    // rather than carry on with what was queued and no STOP left to press; the tail of a run, with
    // its queue still to be made, no less. Homing, a manual move and a jog would go on the same
    // way. A stop under way is left to end.
    if (IsBusy(busy_) && busy_ != TActivity::ListBusy && busy_ != TActivity::Stopping) StopMachine();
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

void TJobRunner::StopRun(TActivity next) {
    running_ = false;
    tail_ = false;
    if (busy_ == TActivity::Running) SetBusy(next);
    // The program information shows the listed program again, not the combined one.
    if (snapshot_.Grouped) view_.ShowRunProgram(-1);
    currentBlock_ = 0;
    if (!controller_) return;
    QCoreApplication::removePostedEvents(controller_->ownerHandle, WM_NEXT_BLOCK);
    controller_->RunStop();
}

// A link lost inside a wait ends the feeding too; the waiter then ends the run as a lost link.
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
    if (latched_) {
        StopRun();
        return;
    }
    if (!more) {
        FinishRun(run);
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
        if (WaitEndedByController() || !RunGoesOn(run) || latched_) return;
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
        if (WaitEndedByController() || !RunGoesOn(run)) return;
        lastCNCPos_ = to;
        // A refused move asks for nothing more: the run waits until STOP.
        if (taken) AdvanceToNextBlock();
        break;
    }
    case TBlockAction::Arc: {
        controller_->SetFeed(snapshot_.ProgramFeed);
        const bool taken = SendArcMove(plan.Arc);
        if (WaitEndedByController() || !RunGoesOn(run)) return;
        lastCNCPos_ = plan.Target;
        // A refused arc, like a refused move, leaves the run waiting for STOP.
        if (taken) AdvanceToNextBlock();
        break;
    }
    case TBlockAction::ReturnHome: {
        controller_->SetFeed(snapshot_.RapidRate);
        // A refused lift asks for nothing more: the way home from cutting depth would cross the work.
        const bool lifted = controller_->DoRapidBufferedMachine(plan.OverTool.x, plan.OverTool.y, plan.OverTool.z);
        if (WaitEndedByController() || !RunGoesOn(run) || !lifted) return;
        const bool taken = controller_->DoRapidBufferedMachine(plan.Home.x, plan.Home.y, plan.Home.z);
        if (WaitEndedByController() || !RunGoesOn(run)) return;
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

void TJobRunner::FinishRun(unsigned run) {
    controller_->FinishMoves();
    // The controller's queue still holds the program's last moves (seconds of them): until they
    // are made, the run goes on and keeps its locks. A STOP, the emergency stop, the guard or a
    // lost link ends it inside the wait.
    tail_ = true;
    controller_->WaitForMotionComplete();
    // A wait that ended because the link closed ends the run as a lost link, never as complete.
    if (WaitEndedByController() || !RunGoesOn(run) || latched_) return;
    StopRun();
}

void TJobRunner::AdvanceToNextBlock() {
    if (latched_) return;
    const unsigned run = runSerial_;
    ++currentBlock_;
    ui::PumpMessages();
    // STOP (and RESET, even GO) may have come in meanwhile: a request for a run that has ended
    // would be served by the next one.
    if (WaitEndedByController() || !RunGoesOn(run) || latched_) return;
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
    // A stop the controller latched has been made (StopMachine) once this returns.
    const bool stoppedByController = WaitEndedByController();
    if (!connected_) return;
    // The axes reported at rest after a stop that did not see them come to rest.
    if (notAtRest_ && controller_->AtRest) {
        notAtRest_ = false;
        view_.ShowControls();
    }
    // Edges only: a state already present at the first poll changes nothing.
    if (controller_->IsEstopped != wasEstopped_) {
        wasEstopped_ = controller_->IsEstopped;
        if (wasEstopped_) {
            controller_->Homed = false;
            view_.ShowControls();
            // The controller's latch of the same press has stopped the machine already.
            if (!stoppedByController) StopMachine();
        }
        view_.ShowEmergencyStop(wasEstopped_);
    }
    if (controller_->GuardOpen != wasGuardOpen_) {
        wasGuardOpen_ = controller_->GuardOpen;
        if (wasGuardOpen_) {
            // The operator opens the guard to change the tool while asked to: that stops nothing.
            // Before the prompt the axes may still run the queue.
            if (!controller_->AskingForTool())
                StopMachine();
            else
                SetSpindle(false, true);
        }
    }
}

bool TJobRunner::WaitEndedByController() {
    if (!connected_ || !controller_) return false;
    if (!ControllerConnected()) {
        LinkLost();
        return true;
    }
    return MachineStopTaken();
}

bool TJobRunner::MachineStopTaken() {
    const auto stop = controller_->MachineStop;
    // Once per latch: the driver counts every one it finds.
    if (stop == TControllerBasic::TMachineStop::None || controller_->MachineStopsFound() == machineStopsTaken_)
        return false;
    machineStopsTaken_ = controller_->MachineStopsFound();
    // What it cut short, as the operator knew it.
    const TActivity what = running_ ? TActivity::Running : busy_;
    // Axes stopped without their ramp may have lost steps.
    controller_->Homed = false;
    // The controller has stopped already and takes nothing more; the run ends latched, and the
    // controller's own stop is made as for every STOP.
    StopMachine();
    Message(MachineStopMessage(what, stop));
    view_.ShowControls();
    return true;
}

void TJobRunner::LinkLost() {
    if (!connected_) return;
    // What it ended, as the operator knew it: a run (its tail included), the activity whose wait
    // found the link gone, or a spindle left running.
    const TActivity what = running_ ? TActivity::Running : busy_;
    const bool spindle = spindleOn_;
    const auto how = controller_ ? controller_->LinkLoss : TControllerBasic::TLinkLoss::Closed;
    const bool stopsWithoutPc = controller_ && controller_->StopsWithoutPc;
    // A run would wait for a request that can never come; the spindle is not known to turn.
    spindleOn_ = false;
    view_.ShowSpindle(false);
    SetConnected(false);
    view_.ShowLinkLost(LinkLostMessage(what, spindle, how, stopsWithoutPc));
}

// ---- Home and the service places ----

bool TJobRunner::Home() {
    if (!ControllerConnected() || !TakesRequest(TRequest::Home)) return false;
    LeaveJogMode();
    const unsigned token = Begin(TActivity::Homing);
    controller_->SetFrame(CurrentFrame(settings_()));
    controller_->HomeAll();
    // A STOP (or an emergency stop) during homing leaves its latch; a link lost meanwhile ends the
    // homing as a lost link. A feed override held meanwhile is applied now.
    End(token);
    view_.ShowControls();
    return true;
}

bool TJobRunner::MarkHomed(bool withoutLink) {
    // During a run or any other activity the service places change nothing.
    if (!controller_ || busy_ != TActivity::Idle || (!withoutLink && !connected_)) return false;
    controller_->Homed = true;
    view_.ShowControls();
    return true;
}

// ---- Manual moves and jog ----

bool TJobRunner::ManualMove(bool incremental, int tag, const TRVector& command) {
    if (!ControllerConnected() || !TakesRequest(TRequest::ManualMove)) return false;
    const unsigned token = BeginManual(TActivity::ManualMove);
    if (!token) return false;
    // Absolute: the axes not named keep the program position, read now that nothing moves (the
    // last status poll may be from before the machine came to rest); incremental: they stay where
    // they are.
    const TRunnerSettings settings = settings_();
    const TMachineFrame frame = CurrentFrame(settings);
    controller_->SetFrame(frame);
    TRVector v;
    if (!incremental) {
        controller_->StartBufferedMoves();
        SubtractRVectors(controller_->CurrentPos, frame.WorkOffset, v);
    }
    switch (tag) {
    case 0: v.x = command.x; break;
    case 1: v.y = command.y; break;
    case 2: v.z = command.z; break;
    default: v = command; break;
    }
    controller_->SetFeed(settings.JogSpeed);
    if (incremental) {
        controller_->DoLinearRelative(v.x, v.y, v.z);
    } else {
        // The message of a refused move pumps too.
        const bool queued = controller_->DoLinearBufferedProgram(v.x, v.y, v.z);
        if (StillUnderWay(token) && queued) controller_->WaitForMotionStarted();
        if (StillUnderWay(token) && queued) controller_->WaitForMotionComplete();
    }
    End(token);
    return true;
}

bool TJobRunner::MoveTo(double x, double y) {
    if (!ControllerConnected()) return false;
    if (!TakesRequest(TRequest::TableMove)) {
        // A point of the table drawing is a machine position, which means nothing before homing.
        if (jogMode_ && Allows(TActivity::ManualMove) && !controller_->Homed)
            Message("Please home the machine first !");
        return false;
    }
    const unsigned token = BeginManual(TActivity::ManualMove);
    if (!token) return false;
    const TRunnerSettings settings = settings_();
    controller_->SetFrame(CurrentFrame(settings));
    // The height as the machine stands now.
    controller_->StartBufferedMoves();
    const double z = controller_->CurrentPos.z;
    controller_->SetFeed(settings.JogSpeed);
    // The move is under way until the machine stands: a GO meanwhile would start from half-way.
    if (controller_->DoLinearBufferedMachine(x, y, z) && StillUnderWay(token)) {
        controller_->WaitForMotionStarted();
        if (StillUnderWay(token)) controller_->WaitForMotionComplete();
    }
    End(token);
    return true;
}

bool TJobRunner::SetJogMode(bool on) {
    if (!on) {
        LeaveJogMode();
        return true;
    }
    if (jogMode_) return true;
    if (!TakesRequest(TRequest::JogMode)) {
        view_.ShowControls(); // the button shows jog mode as it is
        return false;
    }
    jogMode_ = true;
    jogKeyUp_ = false;
    // The STOP latch stops runs, not the operator's own moves.
    controller_->StopReset();
    view_.ShowControls();
    return true;
}

void TJobRunner::LeaveJogMode() {
    if (!jogMode_) return;
    jogMode_ = false;
    // A jog has no key left to end it.
    if (busy_ == TActivity::Jogging && !jogStopping_) StopJog();
    view_.ShowControls();
}

void TJobRunner::JogKeyDown(int key) {
    if (key == Qt::Key_Escape) {
        if (TakesRequest(TRequest::JogStop)) StopJog();
        return;
    }
    int axis = 0, direction = 0;
    // A jog under way ignores other keys until its own goes up.
    if (!JogKeyAxis(key, axis, direction) || !TakesRequest(TRequest::JogKey)) return;
    jogKeyUp_ = false;
    if (!StartJog(axis, direction)) return;
    // The key may have been let go (or the focus may have left) before the jog started.
    if (jogKeyUp_ || !ui::Ui().IsKeyDown(key)) StopJog();
}

void TJobRunner::JogKeyUp(int) {
    jogKeyUp_ = true;
    if (TakesRequest(TRequest::JogStop)) StopJog();
}

void TJobRunner::JogKeysLeft() {
    jogKeyUp_ = true;
    if (busy_ == TActivity::Jogging) StopJog();
}

bool TJobRunner::StartJog(int axis, int direction) {
    if (!ControllerConnected() || !TakesRequest(TRequest::JogKey)) return false;
    // Showing the jog may have ended it already (the focus leaving the jog keys).
    const unsigned token = BeginManual(TActivity::Jogging);
    if (!token) return false;
    controller_->SetFrame(CurrentFrame(settings_()));
    controller_->LinearJog(axis, direction);
    return true;
}

bool TJobRunner::StopJog() {
    if (!controller_) return false;
    // A stop under way is the stop: a second one (Esc, the focus leaving, inside the first one's
    // wait) would end the jog while the axes still run down.
    if (jogStopping_) return false;
    // A jog's stop stops the controller: inside another activity it would end that one's motion.
    if (busy_ != TActivity::Idle && busy_ != TActivity::Jogging) return false;
    if (busy_ == TActivity::Idle && !ControllerConnected()) return false;
    // The jog's own token, also when the window takes the jog back while it is being shown. With
    // no jog under way (Esc, a release) the stop still goes out, as a Stopping activity of its own:
    // nothing starts inside its wait.
    const unsigned token = busy_ != TActivity::Jogging ? SetBusy(TActivity::Stopping) : orphan_ ? orphan_ : token_;
    jogStopping_ = true;
    controller_->LinearJogStop();
    jogStopping_ = false;
    End(token);
    return true;
}

// ---- Spindle ----

bool TJobRunner::SpindleButton() {
    if (!TakesRequest(TRequest::Spindle)) return false;
    SetSpindle(!spindleOn_, true);
    return true;
}

void TJobRunner::SetFeedOverride(double percent) {
    feedOverride_ = percent;
    feedOverrideHeld_ = true;
    ApplyHeldFeedOverride();
}

void TJobRunner::ApplyHeldFeedOverride() {
    // Homing sets its axes up between waits that pump messages: nothing may change them there.
    if (!feedOverrideHeld_ || busy_ == TActivity::Homing || !controller_) return;
    feedOverrideHeld_ = false;
    controller_->SetFeedOverride(feedOverride_);
}

double TJobRunner::FeedOverride() const {
    if (feedOverrideHeld_ || !controller_) return feedOverride_ < 5 ? 5 : feedOverride_ > 100 ? 100 : feedOverride_;
    return controller_->FeedOverride();
}

void TJobRunner::SetSpindle(bool on, bool withOutput) {
    if (!connected_ || !controller_) return;
    // Asking for the spindle with the guard open or the emergency stop on switches it off.
    const bool run = on && !controller_->GuardOpen && !controller_->IsEstopped;
    spindleOn_ = run;
    view_.ShowSpindle(run);
    if (withOutput) controller_->setOutput(0, run);
}
