#include "core/ControllerNextmove.h"

#include "core/MachineUnits.h"
#include "platform/wire/NumText.h"
#include "core/ProgramIdentity.h"
#include "core/UiUtilities.h"
#include "core/Utilities.h"
#include "core/ZembaParams.h"
#include "platform/mint/MintController.h"
#include "platform/registry/Registry.h"
#include "platform/ui/UiService.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <filesystem>
#include <numbers>
#include <cmath>
#include <stdexcept>

namespace {

constexpr int MinimumBuild = 5400;
constexpr int MCodeTimeoutMs = 5000;
constexpr int MCodePollMs = 10;
constexpr int BufferPollMs = 50;
constexpr int ToolChangePollMs = 50;
constexpr int MoveBufferRoomBit = 8;
constexpr int EstopBit = 1 << 11;
constexpr int GuardOpenBit = 1 << 6;
constexpr unsigned OutputsInBank = 8;

bool IsCommandRegister(int index) {
    return index == 7 || index == 17 || index == NextMoveComms::MCode || index == 20 ||
           index == NextMoveComms::PcLink;
}

// Numbers in the debug texts as the operator's number settings write them.
std::string DebugNumber(double value) {
    std::string text = FloatToText(value);
    std::replace(text.begin(), text.end(), '.', FormatSettings().DecimalSeparator);
    return text;
}

std::uint64_t Now() {
    return ui::Ui().TickCountMs();
}

// The Mint control's server reads its request time-out from here.
void WriteMintServerTimeout() {
    reg::TRegistry registry(reg::THive::LocalMachine);
    if (registry.OpenKey(MintServerKey, true)) registry.WriteInteger(MintTimeoutValue, MintTimeoutMs);
}

} // namespace

TControllerNextMove::TControllerNextMove(const TMintControllerFactory& factory) {
    WriteMintServerTimeout();
    MintError = false;
    ShuttingDown = false;
    DelayWithHourglass(40);
    if (factory) MintController = factory();
}

TControllerNextMove::~TControllerNextMove() {
    // No beat may reach for the control object once it has gone.
    StopHeartbeat();
    // Freed without disconnecting; only the event reports must no longer reach this object.
    if (MintController) MintController->SetOnDPREvent({});
}

template <typename TBody> void TControllerNextMove::Guarded(TBody&& body) {
    if (!MintController) return;
    try {
        body();
    } catch (const TMintLinkLost&) {
        LinkFoundLost();
    } catch (const std::exception&) {
        // Refused over a working link: still connected, unless the program has stopped the machine
        // and switched the drives off because no heartbeat came.
        try {
            if (Connected) Abandoned();
        } catch (const TMintLinkLost&) {
            LinkFoundLost();
        } catch (const std::exception&) {
        }
    }
}

bool TControllerNextMove::Abandoned() {
    if (!Connected || ShuttingDown) return false;
    if (MintController->Comms(NextMoveComms::Abandoned) == 1) {
        LinkFoundLost(TLinkLoss::Abandoned);
        return true;
    }
    TakeMachineStopCell(MintController->Comms(NextMoveComms::MachineStopped));
    return false;
}

bool TControllerNextMove::AllIdle() {
    return MintController->Idle(0) && MintController->Idle(1) && MintController->Idle(2);
}

void TControllerNextMove::WriteHeartbeat() {
    // Without the debug text of the other registers: one every quarter second would bury them.
    MintController->SetComms(NextMoveComms::Heartbeat, static_cast<float>(NextHeartbeat()));
}

// ---- Status ----

void TControllerNextMove::UpdateStatusString() {
    TControllerBasic::UpdateStatusString();
    StatusString = GuardEstopStatusText(GuardOpen, IsEstopped);
}

void TControllerNextMove::ReadInputs() {
    const int inputs = MintController->InState(0);
    IsEstopped = (inputs & EstopBit) != 0;
    GuardOpen = (inputs & GuardOpenBit) != 0;
}

void TControllerNextMove::ReadStatus() {
    Guarded([&] {
        if (Connected) {
            // A read that fails half-way throws before the position is taken.
            TIVector read{};
            for (int axis = 0; axis < 3; ++axis)
                read[axis] = RoundToInt(MintController->PosDemand(axis));
            TakeReadSteps(read);
            // An axis is idle once it stands with nothing left in its move buffer.
            AtRest = AllIdle();
            Abandoned();
        }
        ReadInputs();
    });
    UpdateStatusString();
    TControllerBasic::ReadStatus();
}

void TControllerNextMove::StartBufferedMoves() {
    ReadStatus();
    // The machine may have been moved since the last queued move (jog, manual move, homing); while
    // moves still run, the last queued target stands.
    Guarded([&] {
        if (AllIdle()) lastTarget_ = DemandPosition();
    });
}

// ---- Connection ----

bool TControllerNextMove::Connect() {
    Connected = false;
    try {
        if (!MintController) throw std::runtime_error("no Mint control");
        MintController->SetUSBControllerLink(2);
        DoDebugMessage("Trying NextMove USB link . . .");
        Build = MintController->AAABuild();
        DoDebugMessage("Build: " + IntToText(Build));
        if (Build >= MinimumBuild && DownloadMint()) {
            MintController->SetOnDPREvent([this](int code) { DPREvent(code); });
            MintController->InstallDPREventHandler(true);
            Connected = true;
            // The program watches the heartbeat once the PC link is on: the flag of an earlier
            // session goes first, and a beat is there before the link counts as on.
            WriteRegister(NextMoveComms::Abandoned, 0);
            WriteRegister(NextMoveComms::MachineStopped, 0);
            WriteHeartbeat();
            Drives(true);
            for (int axis = 0; axis < 3; ++axis) {
                MintController->SetContourParameter(axis, 1, 0);
                MintController->SetContourAngle(axis, 35);
                MintController->SetContourParameter(axis, 1, 34.9);
                MintController->SetContourParameter(axis, 3, 90);
                MintController->SetContourParameter(axis, 4, 0.1);
                MintController->SetContourMode(axis, 9);
            }
        }
    } catch (const std::exception&) {
        // A half-made connection is no connection: the drives may not be on.
        DoDebugMessage("Failed to find NextMove USB link");
        MintError = true;
        Connected = false;
    }
    // The program that watches the heartbeat is ours and started afresh by every connection.
    StopsWithoutPc = Connected;
    if (Connected) {
        StartHeartbeat([mint = MintController.get()](double value) {
            try {
                mint->SetComms(NextMoveComms::Heartbeat, static_cast<float>(value));
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
    }
    return TControllerBasic::Connect();
}

bool TControllerNextMove::DownloadMint() {
    const std::string file = ProgramFolder() + "/" + MintProgramFile;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        ui::Ui().MessageBox("Mint file:" + file + " does not exist !", "", ui::TMsgButtons::Ok,
                            ui::TMsgIcon::None);
        return false;
    }
    DelayWithHourglass(50);
    DoDebugMessage("Downloading Mint:" + file);
    MintController->DoMintFileDownload(file);
    DelayWithHourglass(250);
    MintController->DoMintRun();
    DoDebugMessage("MintRun");
    DelayWithHourglass(300);
    return true;
}

void TControllerNextMove::Drives(bool on) {
    WriteRegister(NextMoveComms::PcLink, on ? 1 : 0);
    for (int axis = 0; axis < 3; ++axis)
        MintController->DoCancel(axis);
    for (int axis = 0; axis < 3; ++axis)
        MintController->SetDriveEnable(axis, on);
}

void TControllerNextMove::Disconnect() {
    StopHeartbeat();
    TControllerBasic::Disconnect();
    DoDebugMessage("Disconnecting NextMove . . .");
    Guarded([&] {
        MintController->InstallDPREventHandler(false);
        if (!MintError) Drives(false);
    });
    ShuttingDown = true;
    DelayWithHourglass(60);
    if (!MintError) Guarded([&] { MintController->SetNullLink(); });
}

// ---- Registers and events ----

double TControllerNextMove::ReadRegister(int index) {
    if (!MintController || ShuttingDown || index == 0) return NextMoveComms::NoValue;
    const double value = MintController->Comms(index);
    DoDebugMessage("Read Comms:" + IntToText(index) + ";" + DebugNumber(value));
    return value;
}

void TControllerNextMove::WriteRegister(int index, double value) {
    if (!MintController || ShuttingDown || !Connected) return;
    MintController->SetComms(index, static_cast<float>(value)); // the registers hold single precision
    DoDebugMessage("Write Comms:" + IntToText(index) + ";" + DebugNumber(value));
    if (IsCommandRegister(index)) {
        MintController->SetComms(NextMoveComms::Command, static_cast<float>(index));
        DoDebugMessage("Write Comms1 (command):" + IntToText(index));
    }
}

double TControllerNextMove::ReadComms(int index) {
    double value = NextMoveComms::NoValue;
    if (!MintController) return value;
    Guarded([&] { value = ReadRegister(index); });
    return value;
}

void TControllerNextMove::WriteComms(int index, double value) {
    Guarded([&] { WriteRegister(index, value); });
}

void TControllerNextMove::DPREvent(int code) {
    Guarded([&] {
        DoDebugMessage("DPREVent EVENT ***********" + IntToText(code));
        const double value = ReadRegister(code);
        DoDebugMessage("EVENT VALUE:" + DebugNumber(value));
    });
}

// ---- Feed ----

void TControllerNextMove::ApplyFeed(double Value) {
    TControllerBasic::ApplyFeed(Value);
    Guarded([&] { SendFeed(); });
}

void TControllerNextMove::SendFeed() {
    // The X/Y scale for Z too: the three axes move as one vector.
    const double stepsPerSecond = MMToStepsXY(Feed() / 60);
    for (int axis = 0; axis < 3; ++axis)
        MintController->SetFeedrate(axis, stepsPerSecond);
}

void TControllerNextMove::ApplyFeedOverride(double Value) {
    fFeedOverride = Value < 5 ? 5 : Value > 100 ? 100 : Value;
    Guarded([&] { WriteRegister(NextMoveComms::FeedOverride, fFeedOverride); });
    std::string text = FloatToFixed(Value, 2, FormatSettings().DecimalSeparator);
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    DoDebugMessage("Set Feed Override: " + text);
}

// ---- Moves ----

bool TControllerNextMove::WaitForBufferRoom(bool report) {
    const unsigned mark = StopMark();
    const auto room = [this](int axis) {
        return (MintController->MoveBufferStatus(axis) & MoveBufferRoomBit) != 0;
    };
    while (!(room(0) && room(1))) {
        Delay(BufferPollMs);
        // A program that gave up on the PC empties the buffer, but takes no move any more; one
        // that latched a stop of its own ends the wait as a STOP does.
        if (Abandoned() || StoppedSince(mark)) return false;
    }
    if (report) DoDebugMessage("Move Buffer Free");
    // A STOP taken while waiting must not be followed by the move that waited.
    return !StoppedSince(mark);
}

void TControllerNextMove::SendVector(bool relative, double x, double y, double z) {
    // The program takes no move while it holds a stop it latched: none is sent until RESET.
    if (MachineStop != TMachineStop::None || !WaitForBufferRoom(false)) return;
    AxesPositions = {double(MMToStepsXY(x)), double(MMToStepsXY(y)), double(MMToStepsZ(z))};
    if (relative)
        MintController->VectorR(3, AllAxes, AxesPositions);
    else
        MintController->VectorA(3, AllAxes, AxesPositions);
    lastTarget_ = relative ? TRVector{lastTarget_.x + x, lastTarget_.y + y, lastTarget_.z + z} : TRVector{x, y, z};
}

TRVector TControllerNextMove::DemandPosition() {
    TIVector steps{};
    for (int axis = 0; axis < 3; ++axis)
        steps[axis] = RoundToInt(MintController->PosDemand(axis));
    TRVector mm;
    StepsToMM(steps, mm);
    return mm;
}

void TControllerNextMove::DoLinearBuffered(double x, double y, double z) {
    TControllerBasic::ApplyFeed(Feed());
    Guarded([&] {
        SendFeed();
        SendVector(false, x, y, z);
    });
}

void TControllerNextMove::DoRapidBuffered(double x, double y, double z) {
    Guarded([&] { SendVector(false, x, y, z); });
}

void TControllerNextMove::DoLinearRelative(double x, double y, double z) {
    Guarded([&] {
        // The same working-area check as every other move, from where the axes are demanded to
        // be (a manual move is made with the machine at rest).
        const TRVector from = DemandPosition();
        if (!CheckWorkingArea(from.x + x, from.y + y, from.z + z, "Machine move")) return;
        lastTarget_ = from;
        SendVector(true, x, y, z);
        MotionStarted();
        MotionComplete();
    });
}

bool TControllerNextMove::Circle(int axis1, int axis2, double centre1, double centre2, double a) {
    const auto steps = [](int axis, double mm) {
        return double(axis == AxisZ ? MMToStepsZ(mm) : MMToStepsXY(mm));
    };
    const TRVector offset = Frame().WorkOffset;
    TRVector centre = lastTarget_;
    centre[axis1] = centre1 + offset[axis1];
    centre[axis2] = centre2 + offset[axis2];
    // The controller turns positive angles from the first axis towards the second; a is clockwise.
    const double ccwSweep = -a * std::numbers::pi / 180;
    if (!CheckArcWorkingArea(lastTarget_, centre, axis1, axis2, ccwSweep)) return false;
    const double c1 = steps(axis1, centre[axis1]);
    const double c2 = steps(axis2, centre[axis2]);
    Guarded([&] {
        if (MachineStop != TMachineStop::None || !WaitForBufferRoom(false)) return;
        MintController->CircleA(axis1, axis2, c1, c2, -a);
        // The next move starts where the arc ends.
        const double r1 = lastTarget_[axis1] - centre[axis1], r2 = lastTarget_[axis2] - centre[axis2];
        lastTarget_[axis1] = centre[axis1] + r1 * std::cos(ccwSweep) - r2 * std::sin(ccwSweep);
        lastTarget_[axis2] = centre[axis2] + r1 * std::sin(ccwSweep) + r2 * std::cos(ccwSweep);
    });
    return true;
}

bool TControllerNextMove::ArcXYBuffered(double x, double y, double a) {
    return Circle(AxisX, AxisY, x, y, a);
}
bool TControllerNextMove::ArcXZBuffered(double x, double z, double a) {
    return Circle(AxisX, AxisZ, x, z, a);
}
bool TControllerNextMove::ArcYZBuffered(double y, double z, double a) {
    return Circle(AxisY, AxisZ, y, z, a);
}

void TControllerNextMove::DripFeedFlush() {
    Guarded([&] { WaitForBufferRoom(true); });
}

// ---- M-codes and tool changes ----

void TControllerNextMove::DoMCodeBuffered(int aMcode, double Data) {
    Guarded([&] {
        const unsigned mark = StopMark();
        // A STOP while the buffer drains ends the M-code: an M3 after it would start the spindle.
        if (!WaitForBufferRoom(true)) return;
        // An M-code belongs after the moves queued before it: without this wait an M5, and the
        // spindle output after it, went off while the cut before it still ran.
        MotionComplete();
        // The program carries out none while it holds a stop it latched.
        if (StoppedSince(mark) || MachineStop != TMachineStop::None) return;
        ui::Ui().IsEscapePressed(); // an Esc from before the M-code does not count
        if (aMcode >= 600) {
            // The queue has run out above: the operator is asked with the axes at rest.
            AskForToolChange(aMcode, Data, [this, mark] { return WaitForToolChangeSafe(mark); });
            return;
        }
        WriteRegister(NextMoveComms::MCode, aMcode);
        const std::uint64_t start = Now();
        MCodeTimedOut = false;
        do {
            DelayWithHourglass(MCodePollMs);
            if (StoppedSince(mark)) return; // the operator stopped; nothing more goes out
            if (ui::Ui().IsEscapePressed() || Now() - start >= MCodeTimeoutMs) MCodeTimedOut = true;
        } while (!(ReadRegister(NextMoveComms::Command) == 0 || MCodeTimedOut));
        // The program that gave up on the PC clears the command: the M-code was not carried out.
        // One that latched a stop of its own acknowledges it undone too, and that is a STOP.
        if (Abandoned())
            MCodeTimedOut = true;
        else if (StoppedSince(mark))
            return;
        if (MCodeTimedOut) DoErrorMessage("MCode: M" + IntToText(aMcode) + " did not complete");
    });
}

bool TControllerNextMove::WaitForToolChangeSafe(unsigned mark) {
    // Cutting on with the wrong tool is worse than waiting; a STOP (or the emergency-stop
    // reaction, which stops too) ends the wait without asking.
    ReadInputs();
    while ((GuardOpen || IsEstopped) && !StoppedSince(mark)) {
        Delay(ToolChangePollMs);
        if (Abandoned()) break;
        ReadInputs();
    }
    return !StoppedSince(mark);
}

// ---- Jog, homing, stop ----

void TControllerNextMove::LinearJog(int Axis, int Direction) {
    if (Axis < AxisX || Axis > AxisZ) return;
    const TParams& p = *Params;
    const double positive[3] = {p.TravelXPositive, p.TravelYPositive, p.TravelZPositive};
    const double negative[3] = {p.TravelXNegative, p.TravelYNegative, p.TravelZNegative};
    const double limit = Direction == 1 ? positive[Axis] : negative[Axis];
    const int target = Axis == AxisZ ? MMToStepsZ(limit) : MMToStepsXY(limit);
    Guarded([&] {
        DoDebugMessage("Jogging to:" + IntToText(target) + " on axis:" + IntToText(Axis));
        MintController->SetMoveA(Axis, target);
        DoDebugMessage("StartedJog");
    });
}

void TControllerNextMove::LinearJogStop() {
    Stop();
    DoDebugMessage("  StoppedJog");
    Guarded([&] { MotionComplete(); });
}

void TControllerNextMove::HomeAll() {
    Homed = false;
    Stopped = false;
    // Homing is the operator's own request: the program's latched stop would stop it at once.
    ReleaseMachineStop([this] { WriteComms(NextMoveComms::MachineStopped, 0); });
    const TParams& p = *Params;
    const auto direction = [](int home) { return home <= 0 ? 0 : 2; };
    const unsigned mark = StopMark();
    Guarded([&] {
        MintController->SetHome(AxisZ, direction(p.HomeDirectionZ));
        DelayWithHourglass(200);
        MotionComplete();
        // A STOP during Z's search ends the homing there: X and Y are not started.
        if (StoppedSince(mark)) return;
        MintController->SetHome(AxisX, direction(p.HomeDirectionX));
        MintController->SetHome(AxisY, direction(p.HomeDirectionY));
        DelayWithHourglass(200);
        MotionComplete();
        Homed = !Stopped && !StoppedSince(mark);
    });
}

void TControllerNextMove::Stop() {
    CountStop();
    Guarded([&] {
        for (int axis = 0; axis < 3; ++axis)
            MintController->DoStop(axis);
    });
    Stopped = true;
    // The stop has happened once the axes stand: whatever starts next starts from where they came
    // to rest. A lost link ends the wait, as every failing call does. Not at rest until the
    // controller says so; a STOP taken inside the wait sets it itself.
    AtRest = false;
    const unsigned mark = StopMark();
    bool rest = false;
    // A stop the program latched meanwhile (the emergency stop) is noted, but this wait goes on.
    InOwnStop = true;
    Guarded([&] {
        const std::uint64_t start = ui::Ui().TickCountMs();
        while (!(rest = AllIdle())) {
            if (ui::QuitRequested() || ui::Ui().TickCountMs() - start > StopSettleMs) {
                DoDebugMessage("Stop: the controller does not report its axes at rest");
                break;
            }
            Delay(10);
            if (StoppedSince(mark)) return;
        }
        // A program that gave up on the PC stands too; the link then counts as lost.
        if (rest && Abandoned()) rest = false;
    });
    InOwnStop = false;
    if (rest) AtRest = true;
}

void TControllerNextMove::StopReset() {
    Stopped = false;
    ReleaseMachineStop([this] { WriteComms(NextMoveComms::MachineStopped, 0); });
}

void TControllerNextMove::RunStart() {
    GetNextBlock();
}

void TControllerNextMove::setOutput(unsigned OutputNumber, bool TrueIsOn) {
    if (OutputNumber >= OutputsInBank) return;
    Guarded([&] {
        const int bit = 1 << OutputNumber;
        const int bank = MintController->Out(0);
        MintController->SetOut(0, TrueIsOn ? bank | bit : bank & ~bit);
    });
}

// ---- Waits ----

void TControllerNextMove::MotionStarted() {
    for (int pass = 0; pass < 20 && AllIdle(); ++pass) {
        DelayWithHourglass(50);
    }
    DoDebugMessage("Motion Started");
}

void TControllerNextMove::MotionComplete() {
    // Unbounded: a move may take long. A lost link ends it, as every failing call does; a program
    // that gave up on the PC, or latched a stop of its own, ends it as a STOP does.
    const unsigned mark = StopMark();
    while (!AllIdle()) {
        ui::PumpMessages();
        if (Abandoned() || StoppedSince(mark)) return;
    }
    // A program that gave up on the PC stands too, but the motion did not complete.
    if (Abandoned() || StoppedSince(mark)) return;
    DoDebugMessage("Motion Complete");
}

void TControllerNextMove::WaitForMotionStarted() {
    Guarded([&] { MotionStarted(); });
}

void TControllerNextMove::WaitForMotionComplete() {
    Guarded([&] { MotionComplete(); });
}

void TControllerNextMove::GetNextBlock() {
    Guarded([&] {
        const int free0 = MintController->MoveBufferFree(0);
        const int free1 = MintController->MoveBufferFree(1);
        PostNextBlock(ownerHandle, free0, free1);
    });
}

// ---- The Mint control stand-in ----

namespace {

class TMintRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stand-in keeps a failure as its error; the driver takes it as the control's exception. A
// refused request leaves the link open; any other failure closes it. Each call and the look at its
// error are made under one lock: the heartbeat's thread calls too, and its failure must never be
// taken for the driver's, nor clear it.
class TMintControllerLink final : public IMintController {
private:
    template <typename TCall> void Check(TCall&& call) {
        std::lock_guard lock(callMutex_);
        if (!call()) Raise();
    }
    // A read gives no flag of its own: its failure shows as the control's error.
    template <typename TRead> auto Read(TRead&& read) {
        std::lock_guard lock(callMutex_);
        mint_.ClearError();
        const auto value = read();
        if (mint_.ErrorRaised()) Raise();
        return value;
    }
    [[noreturn]] void Raise() {
        std::string error = mint_.LastError();
        mint_.ClearError();
        if (!mint_.Linked()) throw TMintLinkLost(error);
        throw TMintRefused(error);
    }

public:
    void SetUSBControllerLink(int node) override { Check([&] { return mint_.SetUSBControllerLink(node); }); }
    void SetNullLink() override { Check([&] { return mint_.SetNullLink(); }); }
    int AAABuild() override { return mint_.AAABuild(); }
    void DoMintFileDownload(const std::string& fileName) override {
        Check([&] { return mint_.DoMintFileDownload(fileName); });
    }
    void DoMintRun() override { Check([&] { return mint_.DoMintRun(); }); }
    void InstallDPREventHandler(bool install) override { Check([&] { return mint_.InstallDPREventHandler(install); }); }
    void SetOnDPREvent(std::function<void(int code)> handler) override {
        mint_.OnDPREvent = std::move(handler);
    }
    float Comms(int index) override {
        return static_cast<float>(Read([&] { return mint_.Comms(index); }));
    }
    void SetComms(int index, float value) override { Check([&] { return mint_.SetComms(index, value); }); }
    void DoCancel(int axis) override { Check([&] { return mint_.DoCancel(axis); }); }
    void SetDriveEnable(int axis, bool enable) override { Check([&] { return mint_.SetDriveEnable(axis, enable); }); }
    void SetContourParameter(int axis, int parameter, double value) override {
        Check([&] { return mint_.SetContourParameter(axis, parameter, value); });
    }
    void SetContourAngle(int axis, double value) override { Check([&] { return mint_.SetContourAngle(axis, value); }); }
    void SetContourMode(int axis, int value) override { Check([&] { return mint_.SetContourMode(axis, value); }); }
    void SetFeedrate(int axis, double value) override { Check([&] { return mint_.SetFeedrate(axis, value); }); }
    void VectorA(int count, std::span<const int> axes, std::span<const double> positions) override {
        Check([&] { return mint_.VectorA(count, axes, positions); });
    }
    void VectorR(int count, std::span<const int> axes, std::span<const double> positions) override {
        Check([&] { return mint_.VectorR(count, axes, positions); });
    }
    void CircleA(int axis1, int axis2, double centre1, double centre2, double angle) override {
        Check([&] { return mint_.CircleA(axis1, axis2, centre1, centre2, angle); });
    }
    void SetMoveA(int axis, double position) override { Check([&] { return mint_.SetMoveA(axis, position); }); }
    void SetHome(int axis, int value) override { Check([&] { return mint_.SetHome(axis, value); }); }
    void DoStop(int axis) override { Check([&] { return mint_.DoStop(axis); }); }
    bool Idle(int axis) override {
        return Read([&] { return mint_.Idle(axis); });
    }
    int MoveBufferFree(int axis) override {
        return Read([&] { return mint_.MoveBufferFree(axis); });
    }
    int MoveBufferStatus(int axis) override {
        return Read([&] { return mint_.MoveBufferStatus(axis); });
    }
    double PosDemand(int axis) override {
        return Read([&] { return mint_.PosDemand(axis); });
    }
    int InState(int bank) override {
        return Read([&] { return mint_.InState(bank); });
    }
    int Out(int bank) override {
        return Read([&] { return mint_.Out(bank); });
    }
    void SetOut(int bank, int value) override { Check([&] { return mint_.SetOut(bank, value); }); }

private:
    std::mutex callMutex_;
    TMintController mint_;
};

} // namespace

std::unique_ptr<IMintController> CreateMintController() {
    return std::make_unique<TMintControllerLink>();
}
