#include "core/ControllerVornMotion.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/NumText.h"
#include "core/ProgramIdentity.h"
#include "core/UiUtilities.h"
#include "core/Utilities.h"
#include "core/MachineUnits.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/fileio/BoundedFile.h"


#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace {

constexpr int MCodeTimeoutMs = 5000;
constexpr int LinkCloseLimitMs = 10000;  // the controller drops the link for the update
constexpr int LinkReturnLimitMs = 30000; // and comes back once its code has started
constexpr double MinJogSpeed = 1;        // steps per second; a speed parameter must stay positive
constexpr int ToolChangePollMs = 50;

// A value no feed can equal, so the next feed always queues a speed record.
const double NoFeedSent = std::numeric_limits<double>::quiet_NaN();

std::mutex updateMutex;
TVornCodeUpdate& CodeUpdate() {
    static TVornCodeUpdate update = [](std::string& failure) {
        failure = "no controller-code update is available in this program";
        return false;
    };
    return update;
}

std::uint64_t Now() { return ui::Ui().TickCountMs(); }

// Pumps in steps of stepMs until the link reports `open`, or the limit passes.
bool WaitForLink(TVornPC& pc, bool open, int limitMs, int stepMs) {
    const std::uint64_t start = Now();
    while (pc.IsOpen(VornPort) != open) {
        if (Now() - start >= static_cast<std::uint64_t>(limitMs))
            return false;
        Delay(stepMs);
    }
    return true;
}

} // namespace

TVornCodeUpdate SetVornCodeUpdate(TVornCodeUpdate update) {
    std::lock_guard lock(updateMutex);
    std::swap(CodeUpdate(), update);
    return update;
}

TControllerVornMotion::TControllerVornMotion(std::unique_ptr<TVornPC> pc)
    : vornControlThread(std::make_unique<TVornThread>(std::move(pc))) {
    VornController = vornControlThread->axPC();
    threadStarted = false;
    lastZ = -10000;
}

TControllerVornMotion::~TControllerVornMotion() {
    // No beat may reach for the control object once the streaming thread has freed it.
    StopHeartbeat();
    if (Connected)
        Disconnect();
    // The thread joins and frees the control object it shares with this driver.
    vornControlThread.reset();
}

bool TControllerVornMotion::LinkOpen() { return VornController && VornController->IsOpen(VornPort); }

double TControllerVornMotion::ReadTable(std::uint8_t cell) { return vornControlThread->ReadComms(cell); }

void TControllerVornMotion::WriteTable(std::uint8_t cell, double value) {
    if (!VornController)
        return;
    const double values[1] = {value};
    VornController->SetTable(cell, 1, values);
}

// ---- Connection ----

bool TControllerVornMotion::CheckCode(int& installed) {
    const std::filesystem::path path = std::filesystem::path(ProgramFolder()) / VornVersionFile;
    // Through the bounded reader: a pipe or device in its place would hold the connection for good.
    std::string s;
    const fileio::TReadResult read = fileio::ReadRegularFile(path.string(), fileio::MaxControllerCodeBytes, s);
    std::string error;
    if (read.Status == fileio::TReadStatus::Missing || read.Status == fileio::TReadStatus::Failed) {
        error = "Cannot open file \"" + path.string() + "\". The file does not exist or cannot be read.";
    } else if (!read) {
        error = "Cannot read file \"" + path.string() + "\": " +
                fileio::ReadFailureReason(read, fileio::MaxControllerCodeBytes) + ".";
    } else {
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!s.empty() && blank(s.back()))
            s.pop_back();
        std::size_t first = 0;
        while (first < s.size() && blank(s[first]))
            ++first;
        s.erase(0, first);
        if (s.empty() || !TryTextToInt(s, installed))
            error = "'" + s + "' is not a valid integer value";
    }
    if (error.empty())
        return true;
    ui::Ui().MessageBox(error, "", ui::TMsgButtons::Ok, ui::TMsgIcon::Error);
    return false;
}

bool TControllerVornMotion::RunCodeUpdate(int installed) {
    std::string failure;
    bool ok = false;
    vornControlThread->closeVorn();
    Delay(100);
    if (!WaitForLink(*VornController, false, LinkCloseLimitMs, 10)) {
        failure = "the link to the machine did not close";
    } else {
        TVornCodeUpdate update;
        {
            std::lock_guard lock(updateMutex);
            update = CodeUpdate();
        }
        ok = update && update(failure);
        if (ok) {
            VornController->Open(VornPortType, VornPort);
            Delay(100);
            ok = WaitForLink(*VornController, true, LinkReturnLimitMs, 10);
            if (!ok)
                failure = "the machine did not answer after the update";
        }
    }
    if (!ok) {
        // The controller keeps its old version number, so the next start offers the update again.
        ui::Ui().MessageBox("The machine code update failed: " + failure, "", ui::TMsgButtons::Ok,
                            ui::TMsgIcon::Error);
        vornControlThread->closeVorn();
        return false;
    }
    ui::PumpMessages();
    VornController->SetVr(VornCells::CodeVersionVr, installed);
    VornController->Execute("RUNTYPE \"MAIN\", 1, 0");
    VornController->Run("MAIN");
    ui::Ui().MessageBox("Update Complete", "", ui::TMsgButtons::Ok, ui::TMsgIcon::Information);
    // Connect may run before the event loop has started (inside the main window's creation).
    ui::RequestQuit();
    return true;
}

bool TControllerVornMotion::SetUpTable() {
    const TParams& p = *Params;
    for (int axis = 0; axis < 3; ++axis) {
        const int axes[1] = {axis};
        VornController->Base(1, axes);
        // Speeds are steps per second: the slow homing speed is given in mm/min.
        VornController->SetVariable("CREEP", MMToStepsXY(p.HomeSpeedSlow / 60));
    }
    WriteTable(VornCells::TravelXPositive, MMToStepsXY(p.TravelXPositive));
    WriteTable(VornCells::TravelXNegative, MMToStepsXY(p.TravelXNegative));
    WriteTable(VornCells::TravelYPositive, MMToStepsXY(p.TravelYPositive));
    WriteTable(VornCells::TravelYNegative, MMToStepsXY(p.TravelYNegative));
    WriteTable(VornCells::TravelZPositive, MMToStepsZ(p.TravelZPositive));
    WriteTable(VornCells::TravelZNegative, MMToStepsZ(p.TravelZNegative));
    WriteTable(VornCells::StepsPerMMXY, p.StepsPerMM);
    WriteTable(VornCells::StepsPerMMZ, p.StepsPerMMZ);
    // A program that ended or lost its link mid-run leaves the rest of its stream in the table, and
    // MAIN takes records again once the PC is connected: clear the stream first, so that nothing
    // of an old run moves the machine.
    vornControlThread->purgeMoves();
    // MAIN watches the heartbeat from the moment the PC counts as connected: the flag of an earlier
    // session goes first, and a beat is there before MAIN starts watching.
    WriteTable(VornCells::PcAbandoned, 0);
    WriteTable(VornCells::MachineStopped, 0);
    WriteTable(VornCells::PcHeartbeat, NextHeartbeat());
    WriteTable(VornCells::PcConnected, 1);
    return true;
}

bool TControllerVornMotion::Connect() {
    Connected = false;
    if (!VornController)
        return false;
    vornControlThread->openVorn(ControllerAddress);
    Delay(100);
    if (!WaitForLink(*VornController, true, 2000, 100))
        return false;

    int installed = 0;
    if (!CheckCode(installed)) {
        vornControlThread->closeVorn();
        return false;
    }
    double onMachine = 0;
    VornController->GetVr(VornCells::CodeVersionVr, onMachine);
    int running = TruncToInt(onMachine);
    if (running != installed) {
        const std::string question = "The code in this installation is V" + IntToText(installed) +
                                     " and the code on the machine is V" + IntToText(RoundToInt(onMachine)) + ". " +
                                     "The machine will now be updated.";
        if (ui::Ui().MessageBox(question, "", ui::TMsgButtons::OkCancel, ui::TMsgIcon::Information) ==
            ui::TMsgResult::Ok) {
            if (!RunCodeUpdate(installed))
                return false;
            running = installed;
        }
    }

    SetUpTable();
    // Older code on the machine (the operator declined the update) does not watch the heartbeat.
    StopsWithoutPc = running >= VornCodeWatchingPc;
    Connected = true;
    TControllerBasic::Connect();
    StartHeartbeat([pc = VornController](double value) {
        const double values[1] = {value};
        return pc->SetTable(VornCells::PcHeartbeat, 1, values);
    });
    // A controller that restarted its program has forgotten the last speed.
    oldFeed = NoFeedSent;
    if (!vornControlThread->Started()) {
        threadStarted = true;
        vornControlThread->Start();
    }
    return true;
}

void TControllerVornMotion::Disconnect() {
    StopHeartbeat();
    TControllerBasic::Disconnect();
    WriteTable(VornCells::PcConnected, 0);
}

// ---- Status ----

void TControllerVornMotion::UpdateStatusString() {
    TControllerBasic::UpdateStatusString();
    StatusString = GuardEstopStatusText(GuardOpen, IsEstopped);
}

void TControllerVornMotion::ReadInputs() {
    if (!VornController)
        return;
    double estop = 0, guard = 0;
    VornController->In(0, 0, estop);
    VornController->In(7, 7, guard);
    IsEstopped = estop == 1;
    GuardOpen = guard == 0;
}

bool TControllerVornMotion::LinkClosed() {
    if (LinkOpen())
        return false;
    if (Connected)
        LinkFoundLost();
    return true;
}

void TControllerVornMotion::CheckLink() {
    bool motionDone = false;
    if (!LinkClosed())
        ReadMainState(motionDone);
}

bool TControllerVornMotion::ReadMainState(bool& motionDone) {
    static_assert(VornCells::PcAbandoned - VornCells::MotionDone == 3);
    static_assert(VornCells::MachineStopped - VornCells::MotionDone == 4);
    double cells[5] = {};
    motionDone = false;
    if (!VornController || !VornController->GetTable(VornCells::MotionDone, 5, cells))
        return false;
    motionDone = cells[0] != 0;
    if (cells[3] == 1 && Connected)
        LinkFoundLost(TLinkLoss::Abandoned);
    else if (Connected)
        TakeMachineStopCell(cells[4]);
    return true;
}

bool TControllerVornMotion::AxisPosition(const char* name, int axis, double& steps) {
    steps = 0;
    return VornController && VornController->GetAxisVariable(name, axis, steps);
}

void TControllerVornMotion::ReadStatus() {
    // The window learns of a lost link from here and switches to disconnected. A link that broke
    // since the last call shows up once a read has failed on it.
    if (Connected && !LinkOpen())
        LinkFoundLost();
    if (Connected) {
        // All three or none: a half-read position would mix this poll with the last.
        TIVector read{};
        bool complete = true;
        for (int axis = 0; axis < 3 && complete; ++axis) {
            double steps = 0;
            complete = AxisPosition("MPOS", axis, steps);
            read[axis] = RoundToInt(steps);
        }
        if (complete)
            TakeReadSteps(read);
        // Records still on the PC side first: counted into the table before the cells are read,
        // they show in the controller's motion-done cell.
        const bool queueEmpty = vornControlThread->PendingRecords() == 0;
        bool motionDone = false;
        if (ReadMainState(motionDone))
            AtRest = queueEmpty && motionDone;
    }
    ReadInputs();
    if (Connected && !LinkOpen())
        LinkFoundLost();
    UpdateStatusString();
    TControllerBasic::ReadStatus();
}

// ---- Queued moves ----

void TControllerVornMotion::QueueMove(double x, double y, double z) {
    if (Stopped)
        return;
    const auto add = [this](double X, double Y, double Z) {
        if (!Stopped)
            vornControlThread->addMove(MMToStepsXY(X), MMToStepsXY(Y), MMToStepsZ(Z));
    };
    // Z never moves together with X or Y: rise first, plunge last.
    if (z > lastZ) {
        lastZ = z;
        add(lastX, lastY, z);
    }
    add(x, y, lastZ);
    if (z < lastZ) {
        lastZ = z;
        add(x, y, z);
    }
    lastX = x;
    lastY = y;
    lastZ = z;
}

void TControllerVornMotion::DoLinearBuffered(double x, double y, double z) { QueueMove(x, y, z); }
void TControllerVornMotion::DoRapidBuffered(double x, double y, double z) { QueueMove(x, y, z); }

void TControllerVornMotion::ApplyFeed(double Value) {
    TControllerBasic::ApplyFeed(Value);
    if (Feed() != oldFeed) {
        oldFeed = Feed();
        vornControlThread->addNewSpeed(MMToStepsXY(Feed() / 60));
    }
}

void TControllerVornMotion::ApplyFeedOverride(double Value) {
    fFeedOverride = Value < 5 ? 5 : Value > 100 ? 100 : Value;
    if (!VornController)
        return;
    // Each axis by name: the base axes stay as they are, since another operation may be inside a
    // wait between setting them up and using them.
    for (int axis = 0; axis < 3; ++axis)
        VornController->SetAxisVariable("LOOKAHEAD_FACTOR", axis, fFeedOverride / 100);
}

void TControllerVornMotion::SyncLastFromController() {
    double steps[3] = {};
    for (int axis = 0; axis < 3; ++axis)
        if (!AxisPosition("DPOS", axis, steps[axis]))
            return;
    TRVector mm;
    StepsToMM(TIVector{RoundToInt(steps[0]), RoundToInt(steps[1]), RoundToInt(steps[2])}, mm);
    lastX = mm.x;
    lastY = mm.y;
    lastZ = mm.z;
}

void TControllerVornMotion::StartBufferedMoves() {
    ReadStatus();
    // The machine may have been moved since the last queued move (jog, manual move, homing).
    if (LinkOpen() && vornControlThread->PendingRecords() == 0 && ReadTable(VornCells::MotionDone) != 0)
        SyncLastFromController();
}

void TControllerVornMotion::DoLinearRelative(double x, double y, double z) {
    if (!VornController)
        return;
    const unsigned mark = StopMark();
    WaitForMotionComplete();
    if (StoppedSince(mark))
        return;
    SyncLastFromController();
    if (DoLinearBufferedMachine(lastX + x, lastY + y, lastZ + z))
        WaitForMotionComplete();
}

void TControllerVornMotion::WaitForMotionComplete() { WaitUntilStanding(false); }

TControllerVornMotion::TStanding TControllerVornMotion::WaitUntilStanding(bool forStop) {
    if (!VornController)
        return TStanding::GaveUp;
    // A STOP ends the wait: its own stop waits for the axes to come to rest.
    const unsigned mark = StopMark();
    const std::uint64_t start = ui::Ui().TickCountMs();
    for (;;) {
        Delay(10);
        // A stop MAIN latched holds whatever waits there until RESET: only the stop's own wait
        // waits on for rest.
        if (StoppedSince(mark) || (!forStop && MachineStop != TMachineStop::None))
            return TStanding::Stopped;
        // A closed link is never motion complete: the machine may still run what it was given.
        if (LinkClosed())
            return TStanding::LinkLost;
        // Records still on the PC side first: counted into the table before the cells are read,
        // they show in MAIN's motion-done cell; read the other way round, a batch counted in
        // between would leave a stale "done" standing for it.
        const bool queueEmpty = vornControlThread->PendingRecords() == 0;
        // Read at every pass, queue or no queue: MAIN that has latched a stop of its own takes no
        // more records, so the queue may never drain.
        bool motionDone = false;
        const bool wasConnected = Connected;
        const bool read = ReadMainState(motionDone);
        // MAIN that gave up on the PC stands, but the run did not complete.
        if (wasConnected && !Connected)
            return TStanding::LinkLost;
        // So does MAIN that latched the emergency stop: that ends the wait as a STOP does.
        if (StoppedSince(mark))
            return TStanding::Stopped;
        if (queueEmpty) {
            if (read && motionDone)
                return TStanding::AtRest;
        } else if (!vornControlThread->Running()) {
            return TStanding::GaveUp; // nothing will ever take the queued records
        }
        // Only after the controller has had its say: a quit that cuts a stop short while the
        // machine stands is no stop that failed to see rest.
        if (forStop && (ui::QuitRequested() || ui::Ui().TickCountMs() - start > StopSettleMs)) {
            DoDebugMessage("Stop: the controller does not report its axes at rest");
            return TStanding::GaveUp;
        }
    }
}

void TControllerVornMotion::DripFeedFlush() { WaitForMotionComplete(); }

// ---- Arcs ----

bool TControllerVornMotion::Arc(int axis1, int axis2, double end1, double end2, double centre1, double centre2,
                                int direction) {
    // An arc is a move: dropped while stopped, like the queued ones, and after a STOP that came
    // while the queued moves ran out.
    if (!VornController || Stopped)
        return true;
    const unsigned mark = StopMark();
    WaitForMotionComplete();
    if (StoppedSince(mark))
        return true;
    double d1 = 0, d2 = 0;
    AxisPosition("DPOS", axis1, d1);
    AxisPosition("DPOS", axis2, d2);
    const auto steps = [](int axis, double mm) { return axis == AxisZ ? MMToStepsZ(mm) : MMToStepsXY(mm); };
    const TRVector offset = Frame().WorkOffset;
    const double o1 = offset[axis1], o2 = offset[axis2];
    // The arc starts where the axes stand and turns towards its end in the given direction; equal
    // ends make a whole circle.
    TIVector demand{};
    demand[axis1] = RoundToInt(d1);
    demand[axis2] = RoundToInt(d2);
    TRVector demandMM;
    StepsToMM(demand, demandMM);
    TRVector start{lastX, lastY, lastZ};
    start[axis1] = demandMM[axis1];
    start[axis2] = demandMM[axis2];
    TRVector centre = start;
    centre[axis1] = centre1 + o1;
    centre[axis2] = centre2 + o2;
    const double from = std::atan2(start[axis2] - centre[axis2], start[axis1] - centre[axis1]);
    const double to = std::atan2(end2 + o2 - centre[axis2], end1 + o1 - centre[axis1]);
    const double turn = 2 * std::numbers::pi;
    double sweep = std::fmod(to - from + 2 * turn, turn); // counter-clockwise, 0 .. one turn
    if (direction == 1)
        sweep = sweep > 0 ? sweep - turn : -turn;
    else if (sweep == 0)
        sweep = turn;
    if (!CheckArcWorkingArea(start, centre, axis1, axis2, sweep))
        return false;
    const int axes[2] = {axis1, axis2};
    VornController->Base(2, axes);
    VornController->MoveHelicalSP(steps(axis1, end1 + o1) - d1, steps(axis2, end2 + o2) - d2,
                                  steps(axis1, centre1 + o1) - d1, steps(axis2, centre2 + o2) - d2, direction, 0);
    // The next queued move starts where the arc ends.
    double* last[3] = {&lastX, &lastY, &lastZ};
    *last[axis1] = end1 + o1;
    *last[axis2] = end2 + o2;
    return true;
}

bool TControllerVornMotion::ArcXYBuffered(double end1, double end2, double centre1, double centre2, int direction) {
    return Arc(AxisX, AxisY, end1, end2, centre1, centre2, direction);
}
bool TControllerVornMotion::ArcXZBuffered(double end1, double end2, double centre1, double centre2, int direction) {
    return Arc(AxisX, AxisZ, end1, end2, centre1, centre2, direction);
}
bool TControllerVornMotion::ArcYZBuffered(double end1, double end2, double centre1, double centre2, int direction) {
    return Arc(AxisY, AxisZ, end1, end2, centre1, centre2, direction);
}

// ---- M-codes and tool changes ----

bool TControllerVornMotion::WaitForToolChangeSafe(unsigned mark) {
    ReadInputs();
    while (GuardOpen || IsEstopped) {
        if (Stopped || StoppedSince(mark))
            return false;
        Delay(ToolChangePollMs);
        CheckLink();
        if (StoppedSince(mark))
            return false;
        ReadInputs();
    }
    return !StoppedSince(mark);
}

void TControllerVornMotion::DoMCodeBuffered(int aMcode, double Data) {
    const unsigned mark = StopMark();
    DelayWithHourglass(500);
    WaitForMotionComplete();
    // A STOP in either wait ends the M-code: an M3 after it would start the spindle. MAIN takes
    // none while it holds a stop it latched.
    if (StoppedSince(mark) || MachineStop != TMachineStop::None)
        return;
    ui::Ui().IsEscapePressed(); // an Esc from before the M-code does not count
    if (aMcode < 600) {
        // The PC raises the busy cell itself before the request, so the wait below can only end
        // once the controller program has taken the request and cleared the cell again; a
        // controller slow to raise it would otherwise count as done at the first poll.
        WriteTable(VornCells::MCodeBusy, 1);
        WriteTable(VornCells::MCodeRequest, aMcode);
        const std::uint64_t start = Now();
        MCodeTimedOut = false;
        for (;;) {
            Delay(10);
            if (StoppedSince(mark))
                return; // the operator stopped; nothing more goes out
            // A lost link, or MAIN that gave up on the PC (and cancelled the M-code), never
            // reports the M-code done; MAIN that latched the emergency stop does not take it, and
            // that ends the wait as a STOP does.
            if (LinkClosed()) {
                MCodeTimedOut = true;
                break;
            }
            const bool wasConnected = Connected;
            bool motionDone = false;
            ReadMainState(motionDone);
            if (wasConnected && !Connected) {
                MCodeTimedOut = true;
                break;
            }
            if (StoppedSince(mark))
                return;
            if (ui::Ui().IsEscapePressed())
                MCodeTimedOut = true;
            double busy = 0;
            if (vornControlThread->ReadComms(VornCells::MCodeBusy, busy) && busy == 0)
                break;
            if (Now() - start >= MCodeTimeoutMs)
                MCodeTimedOut = true;
            if (MCodeTimedOut)
                break;
        }
        if (MCodeTimedOut)
            DoErrorMessage("MCode: M" + IntToText(aMcode) + " did not complete");
        return;
    }
    // The operator is asked only once the guard is closed and no emergency stop is set.
    AskForToolChange(aMcode, Data, [this, mark] { return WaitForToolChangeSafe(mark); });
}

// ---- Jog, homing, stop ----

void TControllerVornMotion::SetAxisParameters(int axis, std::initializer_list<std::pair<const char*, double>> values) {
    const int axes[1] = {axis};
    VornController->Base(1, axes);
    for (const auto& [name, value] : values)
        VornController->SetVariable(name, value);
}

void TControllerVornMotion::LinearJog(int Axis, int Direction) {
    if (!VornController)
        return;
    const TParams& p = *Params;
    double v = 0;
    int target = 0;
    if (Axis == AxisX || Axis == AxisY)
        v = MMToStepsXY(p.JogSpeed) / 60.0;
    else if (Axis == AxisZ)
        v = MMToStepsZ(p.JogSpeed / 8) / 60.0;
    switch (Axis) {
    case AxisX: target = MMToStepsXY(Direction == 1 ? p.TravelXPositive : p.TravelXNegative); break;
    case AxisY: target = MMToStepsXY(Direction == 1 ? p.TravelYPositive : p.TravelYNegative); break;
    case AxisZ: target = MMToStepsZ(Direction == 1 ? p.TravelZPositive : p.TravelZNegative); break;
    default: break;
    }
    const auto positive = [](double s) { return s < MinJogSpeed ? MinJogSpeed : s; };
    VornController->SetAxisVariable("FORCE_SPEED", Axis, positive(v - 20));
    VornController->SetAxisVariable("ENDMOVE_SPEED", Axis, positive(v - 40));
    VornController->SetAxisVariable("STARTMOVE_SPEED", Axis, positive(v - 60));
    DoDebugMessage("Jogging to:" + IntToText(target) + " on axis:" + IntToText(Axis));
    const double positions[1] = {double(target)};
    const int axes[1] = {Axis};
    VornController->MoveAbsSP(1, positions, axes);
    DoDebugMessage("StartedJog");
}

void TControllerVornMotion::LinearJogStop() {
    // Ending a jog is not the operator's STOP: the next manual move must still run. But a STOP
    // pressed while the axes come to rest stays.
    const bool wasStopped = Stopped;
    ApplyFeed(0);
    const unsigned mark = StopMark();
    Stop();
    WaitForMotionComplete();
    if (StopMark() == mark + 1)
        Stopped = wasStopped;
}

void TControllerVornMotion::HomeAll() {
    Homed = false;
    Stopped = false;
    // Homing is the operator's own request: MAIN's latched stop would stop it at once.
    ReleaseMachineStop([this] { WriteTable(VornCells::MachineStopped, 0); });
    if (!VornController) {
        Homed = !Stopped;
        return;
    }
    const TParams& p = *Params;
    const unsigned mark = StopMark();
    // Every wait can take in a STOP; after one no further axis is started or prepared.
    // A lost link, or MAIN that gave up on the PC, counts as a STOP too.
    const auto waited = [&](int ms) {
        DelayWithHourglass(ms);
        CheckLink();
        return !StoppedSince(mark);
    };
    const auto settled = [&] {
        WaitForMotionComplete();
        return !StoppedSince(mark);
    };
    const auto pumped = [&] {
        ui::PumpMessages();
        CheckLink();
        return !StoppedSince(mark);
    };
    bool ok = true;
    const int q = MMToStepsXY(p.HomeSpeedQuick / 120);
    double r = 0;
    ok &= VornController->GetVariable("REP_DIST", r);

    SetAxisParameters(AxisZ, {{"SPEED", q / 4.0}, {"FS_LIMIT", r}, {"RS_LIMIT", -r}});
    bool going = waited(200);
    if (going) {
        // Every datum names its axis: the wait before it pumps messages.
        ok &= VornController->Datum(p.HomeDirectionZ > 0 ? 3 : 4, AxisZ);
        going = waited(200) && settled();
    }
    // X and Y home together, Y starting about a second after X.
    if (going) {
        SetAxisParameters(AxisX, {{"SPEED", double(q)}, {"FS_LIMIT", r}, {"RS_LIMIT", -r}});
        going = waited(200);
    }
    if (going) {
        ok &= VornController->Datum(p.HomeDirectionX > 0 ? 3 : 4, AxisX);
        going = waited(500);
    }
    if (going) {
        SetAxisParameters(AxisY, {{"FORCE_SPEED", double(q)}});
        going = waited(200) && pumped();
    }
    if (going) {
        SetAxisParameters(AxisY, {{"SPEED", double(q)}, {"FS_LIMIT", r}, {"RS_LIMIT", -r}});
        going = waited(200) && pumped();
    }
    if (going) {
        ok &= VornController->Datum(p.HomeDirectionY > 0 ? 3 : 4, AxisY);
        SetAxisParameters(AxisY, {{"SPEED", double(q)}});
        going = waited(200) && settled();
    }

    // The travel limits come back whatever happened: they are what keeps the axes in the machine.
    SetAxisParameters(AxisX, {{"FS_LIMIT", double(MMToStepsXY(p.TravelXPositive))},
                              {"RS_LIMIT", double(MMToStepsXY(p.TravelXNegative))}});
    SetAxisParameters(AxisY, {{"FS_LIMIT", double(MMToStepsXY(p.TravelYPositive))},
                              {"RS_LIMIT", double(MMToStepsXY(p.TravelYNegative))}});
    SetAxisParameters(AxisZ, {{"FS_LIMIT", double(MMToStepsZ(p.TravelZPositive))},
                              {"RS_LIMIT", double(MMToStepsZ(p.TravelZNegative))}});

    if (going) {
        const int axes[3] = {0, 1, 2};
        const double zero[3] = {0, 0, 0};
        VornController->Base(3, axes);
        VornController->MoveAbs(3, zero);
        lastX = lastY = lastZ = 0;
        // Homing lasts until the machine stands at its zero.
        going = settled();
    } else {
        SyncLastFromController();
    }
    ApplyFeed(0);
    // Without the link all the way through, the axes were never referenced.
    Homed = going && ok && LinkOpen();
}

void TControllerVornMotion::Stop() {
    CountStop();
    Stopped = true;
    vornControlThread->purgeMoves();
    oldFeed = NoFeedSent; // the purged queue may have held the last speed record
    // An M-code request MAIN has not taken yet goes too: it would be carried out once the axes
    // stand (an M3 would start the spindle after the STOP), and while it waits MAIN does not
    // report rest.
    WriteTable(VornCells::MCodeRequest, 0);
    WriteTable(VornCells::MCodeBusy, 0);
    if (VornController) {
        VornController->RapidStop();
        for (int axis = 0; axis < 3; ++axis) {
            const int axes[1] = {axis};
            VornController->Base(1, axes);
            VornController->Cancel(2);
        }
    }
    WriteTable(VornCells::StopFlag, 0);
    // Not at rest until the controller says so; a STOP taken inside the wait sets it itself.
    AtRest = false;
    // A stop latched by MAIN meanwhile (the emergency stop) is noted, but this wait goes on: the
    // machine is being stopped anyway.
    InOwnStop = true;
    const TStanding standing = WaitUntilStanding(true);
    InOwnStop = false;
    if (standing == TStanding::AtRest)
        AtRest = true;
    SyncLastFromController();
}

void TControllerVornMotion::StopReset() {
    Stopped = false;
    ReleaseMachineStop([this] { WriteTable(VornCells::MachineStopped, 0); });
}

void TControllerVornMotion::RunStart() {
    StopReset();
    PostNextBlock(ownerHandle, 0, 0);
}

void TControllerVornMotion::GetNextBlock() { PostNextBlock(ownerHandle, 0, 0); }

void TControllerVornMotion::setOutput(unsigned, bool TrueIsOn) {
    // The spindle is output 8 on this controller, whatever output the owner names.
    if (!VornController)
        return;
    VornController->Op(8, TrueIsOn ? 1 : 0);
}
