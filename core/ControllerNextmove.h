#pragma once
// The driver of the NextMove motion controller on USB, through the Mint control. On connection it
// downloads and starts our controller program "pcb.55xx.mex", which carries out the M-codes that
// the driver requests through the controller's COMMS registers. Moves go straight into the
// controller's move buffer as vector and circle moves; that buffer, not the PC, holds the queue.

#include "core/ControllerBasic.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// The operations of the Mint control that the driver uses (indexed properties as Get/Set pairs).
// Positions are motor steps, feed rates steps per second. A failing call throws: TMintLinkLost
// when the link is gone (or was never made), another std::exception when the controller refused
// the request over a working link (a move during an emergency stop, say).
class TMintLinkLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IMintController {
public:
    virtual ~IMintController() = default;

    virtual void SetUSBControllerLink(int node) = 0;
    virtual void SetNullLink() = 0;
    virtual int AAABuild() = 0;
    virtual void DoMintFileDownload(const std::string& fileName) = 0;
    virtual void DoMintRun() = 0;
    // Event reports arrive on the main thread, through the handler, while installed.
    virtual void InstallDPREventHandler(bool install) = 0;
    virtual void SetOnDPREvent(std::function<void(int code)> handler) = 0;

    // COMMS registers hold single-precision values.
    virtual float Comms(int index) = 0;
    virtual void SetComms(int index, float value) = 0;

    virtual void DoCancel(int axis) = 0;
    virtual void SetDriveEnable(int axis, bool enable) = 0;
    virtual void SetContourParameter(int axis, int parameter, double value) = 0;
    virtual void SetContourAngle(int axis, double value) = 0;
    virtual void SetContourMode(int axis, int value) = 0;
    virtual void SetFeedrate(int axis, double value) = 0;
    virtual void VectorA(int count, std::span<const int> axes, std::span<const double> positions) = 0;
    virtual void VectorR(int count, std::span<const int> axes, std::span<const double> positions) = 0;
    // About an absolute centre through a signed angle in degrees (positive counter-clockwise).
    virtual void CircleA(int axis1, int axis2, double centre1, double centre2, double angle) = 0;
    virtual void SetMoveA(int axis, double position) = 0;
    virtual void SetHome(int axis, int value) = 0;
    virtual void DoStop(int axis) = 0;
    virtual bool Idle(int axis) = 0;
    virtual int MoveBufferFree(int axis) = 0;
    virtual int MoveBufferStatus(int axis) = 0;
    virtual double PosDemand(int axis) = 0;
    virtual int InState(int bank) = 0;
    virtual int Out(int bank) = 0;
    virtual void SetOut(int bank, int value) = 0;
};

// Makes the control object; the default gives the Mint control stand-in.
using TMintControllerFactory = std::function<std::unique_ptr<IMintController>()>;
std::unique_ptr<IMintController> CreateMintController();

// The controller program, looked for beside the program file.
inline constexpr const char* MintProgramFile = "pcb.55xx.mex";

// A time-out setting of the Mint control's server, written when the driver is created.
inline constexpr const char* MintServerKey = "\\Software\\Baldor\\MILServer\\";
inline constexpr const char* MintTimeoutValue = "ICMTimeoutBBP2";
inline constexpr int MintTimeoutMs = 15000;

// COMMS registers used with the controller program.
namespace NextMoveComms {
constexpr int Command = 1;      // index of the command register just written; 0 once carried out
constexpr int FeedOverride = 5; // percent, 5..100
constexpr int MCode = 18;       // M-code request
constexpr int PcLink = 36;      // 1 while the PC is connected
// The PC's heartbeat (a plain register): a count the PC changes every quarter second or sooner
// while connected, never 0. Once it is non-zero the controller program watches it while the PC
// link is on: when it stands still for a second while an axis moves or has moves buffered, an
// M-code is under way or the spindle (output 0) is on, the program stops the axes, empties the
// move buffer, switches the spindle and the drives off (so no move the PC sends runs any more),
// sets its PC link to 0 and the register below to 1 (no M-code is carried out while it is set).
// The next Connect starts the program again.
constexpr int Heartbeat = 37;
constexpr int Abandoned = 38;   // 1: the program stopped the machine because the heartbeat lapsed
// The program latches a stop the PC did not ask for: 1 when the emergency stop was pressed while
// the PC link is on, 2 when motion ended in another stop of the controller's own. While it is set
// the program stops any motion and carries out no M-code; the PC reads it at every poll and in
// every wait and clears it at RESET (or before a manual move or jog) and when it connects.
constexpr int MachineStopped = 39;
constexpr double NoValue = 9e9; // what a read gives without a usable link
} // namespace NextMoveComms

class TControllerNextMove : public TControllerBasic, public TCentreSweepArcs {
public:
    explicit TControllerNextMove(const TMintControllerFactory& factory = CreateMintController);
    ~TControllerNextMove() override;

    void UpdateStatusString() override;
    void DoLinearBuffered(double x, double y, double z) override;
    void DoRapidBuffered(double x, double y, double z) override;
    void ApplyFeed(double Value) override;
    void ApplyFeedOverride(double Value) override;
    bool Connect() override;
    void Disconnect() override;
    void DoLinearRelative(double x, double y, double z) override;
    void ReadStatus() override;
    void StartBufferedMoves() override;
    void DoMCodeBuffered(int aMcode, double Data) override;
    void LinearJog(int Axis, int Direction) override;
    void LinearJogStop() override;
    void HomeAll() override;
    void Stop() override;
    void StopReset() override;
    void RunStart() override;
    void DripFeedFlush() override;
    void setOutput(unsigned OutputNumber, bool TrueIsOn) override;
    void WaitForMotionStarted() override;
    void WaitForMotionComplete() override;
    void GetNextBlock() override;

    // Arcs about a centre in program millimetres through the signed sweep a in degrees, from where
    // the previous move ends, at the feed last applied.
    bool ArcXYBuffered(double x, double y, double a) override;
    bool ArcXZBuffered(double x, double z, double a) override;
    bool ArcYZBuffered(double y, double z, double a) override;

    // COMMS register access; a write to a command register also writes its index into register 1.
    // Reads give NoValue without a control object, after Disconnect and for index 0; writes are
    // skipped unless connected.
    double ReadComms(int index);
    void WriteComms(int index, double value);

    bool LastConnectFailed() const { return MintError; }
    int ControllerBuild() const { return Build; }

    // The control itself (for its move-buffer counts). Its calls throw when the link fails; the
    // driver's own operations never let that through.
    std::unique_ptr<IMintController> MintController;

private:
    bool DownloadMint();
    void Drives(bool on);
    void DPREvent(int code);
    // The register access itself; the public forms above catch a failing link.
    double ReadRegister(int index);
    void WriteRegister(int index, double value);
    void SendFeed();
    void SendVector(bool relative, double x, double y, double z);
    bool Circle(int axis1, int axis2, double centre1, double centre2, double a);
    // Waits, pumping messages, until the move buffer has room; false when a STOP came meanwhile.
    bool WaitForBufferRoom(bool report);
    // Waits until the guard is closed and the emergency stop released; false on a STOP since `mark`.
    bool WaitForToolChangeSafe(unsigned mark);
    // Where the axes are demanded to be, in machine millimetres.
    TRVector DemandPosition();
    void ReadInputs();
    void MotionStarted();
    void MotionComplete();
    // A failing call of the control ends the operation there; when the link is gone the driver
    // also counts as disconnected, so the owner's next status poll switches to that state. A
    // refused call leaves it connected, unless the program has given up on the PC.
    template <typename TBody> void Guarded(TBody&& body);
    // Whether the controller program has given up on the PC; then the driver counts as having
    // lost the link. Otherwise a stop the program latched is taken (TakeMachineStopCell). Throws
    // as the control does.
    bool Abandoned();
    bool AllIdle();
    void WriteHeartbeat();

    std::array<int, 3> AllAxes{0, 1, 2};
    std::array<double, 3> AxesPositions{0, 0, 0};
    bool MintError = false;
    int Build = 0;
    bool MCodeTimedOut = false;
    // Where the last queued move ends (machine mm): an arc starts there.
    TRVector lastTarget_{};
};
