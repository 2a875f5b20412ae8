#pragma once
// The one type through which the main window drives the motion controller. It holds the state
// every driver shares, raises the drivers' texts as events, checks every program move against
// the working area before it is queued, and defines the next-block request by which a driver asks
// its owner for more work. The base performs no motion; the drivers override the operations.

#include "core/Heartbeat.h"
#include "core/VectorsNet.h"

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

// The next-block request: a posted (never sent) event to the owner window.
constexpr int WM_NEXT_BLOCK = QEvent::User + 125;

class TNextBlockEvent : public QEvent {
public:
    TNextBlockEvent(std::intptr_t wParam, std::intptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(WM_NEXT_BLOCK)), WParam(wParam), LParam(lParam) {}
    std::intptr_t WParam;
    std::intptr_t LParam;
};

// Queues a next-block request for the owner; it runs when the owner's event loop next turns.
void PostNextBlock(QObject* owner, std::intptr_t wParam, std::intptr_t lParam);

// Arcs are not part of the common interface: each driver takes them in its own terms, and the
// block feeder asks the controller which of these it offers. Co-ordinates are program millimetres
// on the plane's two axes (X,Y; X,Z; Y,Z); the arc starts where the previous move ends.

// Like a straight move, an arc whose end or whose extreme points lie outside the working area is
// reported and not sent: the result is false.

// About an absolute centre through a signed sweep in degrees, positive clockwise.
class TCentreSweepArcs {
public:
    virtual ~TCentreSweepArcs() = default;
    virtual bool ArcXYBuffered(double x, double y, double a) = 0;
    virtual bool ArcXZBuffered(double x, double z, double a) = 0;
    virtual bool ArcYZBuffered(double y, double z, double a) = 0;
};

// To an absolute end point about an absolute centre; direction 1 is clockwise, 0 counter-clockwise.
class TEndCentreArcs {
public:
    virtual ~TEndCentreArcs() = default;
    virtual bool ArcXYBuffered(double end1, double end2, double centre1, double centre2, int direction) = 0;
    virtual bool ArcXZBuffered(double end1, double end2, double centre1, double centre2, int direction) = 0;
    virtual bool ArcYZBuffered(double end1, double end2, double centre1, double centre2, int direction) = 0;
};

// What the owner hands the driver as values before it moves the machine (a run takes them at its
// start): the offset that program co-ordinates receive to become machine co-ordinates, and the
// ceiling of every feed (the rapid rate). Until the owner gives them: no offset and no ceiling.
struct TMachineFrame {
    TRVector WorkOffset{};
    double FeedCeiling = std::numeric_limits<double>::infinity();
};

class TControllerBasic {
public:
    TControllerBasic();
    virtual ~TControllerBasic();
    TControllerBasic(const TControllerBasic&) = delete;
    TControllerBasic& operator=(const TControllerBasic&) = delete;

    double Feed() const { return fFeed; }
    void SetFeed(double value) { ApplyFeed(value); }
    double FeedOverride() const { return fFeedOverride; }
    void SetFeedOverride(double value) { ApplyFeedOverride(value); }

    const TMachineFrame& Frame() const { return frame_; }
    void SetFrame(const TMachineFrame& frame) { frame_ = frame; }

    // True only while the operator is asked to fit a tool, which is done with the axes at rest
    // (the queue has run out): the one moment an open guard stops nothing.
    bool AskingForTool() const { return askingForTool_; }

    const EOnMessage& OnErrorMessage() const { return fOnErrorMessage; }
    void SetOnErrorMessage(EOnMessage handler) { fOnErrorMessage = std::move(handler); }
    const EOnMessage& OnDebugMessage() const { return fOnDebugMessage; }
    void SetOnDebugMessage(EOnMessage handler) { fOnDebugMessage = std::move(handler); }

    virtual void UpdateStatusString();
    virtual void DoLinearBuffered(double x, double y, double z);
    virtual void DoRapidBuffered(double x, double y, double z);
    virtual void ApplyFeed(double Value);
    virtual void ApplyFeedOverride(double Value);
    virtual void Initialise();
    virtual bool Connect();
    virtual void Disconnect();
    virtual void DoLinearRelative(double x, double y, double z);
    virtual void ReadStatus();
    virtual void StartBufferedMoves();
    virtual void DoMCodeBuffered(int aMcode, double Data);
    virtual void LinearJog(int Axis, int Direction);
    virtual void LinearJogStop();
    virtual void FinishMoves();
    virtual void HomeAll();
    virtual void Stop();
    virtual void Test();
    virtual void StopReset();
    virtual void Update();
    virtual void RunStart();
    virtual void RunStop();
    virtual void ClearRequestFlag();
    virtual void DripFeedFlush();
    virtual void setOutput(unsigned OutputNumber, bool TrueIsOn);
    virtual void WaitForMotionStarted();
    virtual void WaitForMotionComplete();
    virtual void GetNextBlock();

    // The PC's heartbeat (Heartbeat.h): the controller program watches it while the PC is
    // connected; once it has stood still for PcWatchMs while anything is under way, the controller
    // stops the axes as STOP does, switches the spindle off and takes nothing more until the next
    // Connect. Each driver writes the first beat itself when it connects and then starts the
    // heartbeat's thread, which alone beats from there on.
    static constexpr int PcWatchMs = 1000;
    THeartbeat& Heartbeat() { return heartbeat_; }

    // How the link was last found lost (LinkFoundLost); None again after a successful Connect.
    enum class TLinkLoss {
        None,
        Closed,    // the link closed or failed: whether the machine stopped is not known here
        Abandoned, // the controller reported that it stopped the machine itself: no heartbeat came
    };
    TLinkLoss LinkLoss = TLinkLoss::None;
    // Whether the controller as connected now stops the machine by itself when the heartbeat
    // lapses (its program watches it).
    bool StopsWithoutPc = false;
    // A stop the controller made by itself and latched (its program sets a cell that the PC reads
    // at every poll and in every wait, and takes no move or M-code while it is set): the
    // emergency stop, or another stop the PC did not ask for (a limit, an axis fault). Found once,
    // it counts as a STOP for every operation under way; it stays until StopReset clears it on
    // the controller, or the next Connect.
    enum class TMachineStop { None, EmergencyStop, Other };
    TMachineStop MachineStop = TMachineStop::None;
    // Latches found so far: each one counts once, however often the cell is read.
    unsigned MachineStopsFound() const { return machineStops_; }
    // The axes stand and nothing waits to be made, as the controller last reported it: read at
    // every ReadStatus, and set by Stop to whether the axes reported rest before it returned.
    bool AtRest = true;

    // How long a stop waits for the axes to report rest. They were told to stop at once; a
    // controller that reports nothing by then is not reporting at all (its program not running),
    // and a longer wait would only hold the window, or the program's start, for good.
    static constexpr int StopSettleMs = 10000;

    // Guarded moves: a point outside the working area is reported and not queued (false).
    bool DoLinearBufferedProgram(double x, double y, double z);
    bool DoRapidBufferedProgram(double x, double y, double z);
    bool DoRapidBufferedMachine(double x, double y, double z);
    bool DoLinearBufferedMachine(double x, double y, double z);

    QObject* ownerHandle = nullptr;
    TIVector CurrentPosInSteps{};
    TRVector CurrentPos{};
    std::string StatusString;
    bool Connected = false;
    bool Homed = false;
    bool IsEstopped = false;
    bool GuardOpen = false;

protected:
    void DoDebugMessage(const std::string& text);
    void DoErrorMessage(const std::string& text);
    // A tool change (M-code 600 + tool): unless the tool is fitted already, asks the operator to
    // fit it once waitUntilSafe says that the moment is safe; when it says no, nothing is asked and
    // CurrentTool stays.
    // The driver calls it with the axes at rest.
    void AskForToolChange(int aMcode, double Diameter, const std::function<bool()>& waitUntilSafe);
    // The prompt itself (a message box; a test's controller shows it its own way).
    virtual void ShowToolPrompt(const std::string& text);

    // The link was found lost: a controller that comes back may have restarted, so the machine
    // counts as not homed, as after Disconnect. It also counts as a STOP: every wait under way ends
    // and sends nothing more, not even to a link connected again meanwhile.
    void LinkFoundLost(TLinkLoss why = TLinkLoss::Closed) {
        if (Connected) LinkLoss = why;
        Connected = false;
        heartbeat_.Pause();
        Homed = false;
        CountStop();
    }

    // The controller's latch cell as just read (0: nothing). The first report of a latch sets
    // MachineStop and counts as a STOP, unless the driver's own stop is waiting for rest (the
    // machine is stopping anyway). True when it is latched.
    bool TakeMachineStopCell(double cell);
    // Inside the driver's own stop, while it waits for the axes to come to rest.
    bool InOwnStop = false;
    // Clears a latch the controller reported, through `clear` (which writes the cell), so that it
    // takes moves and M-codes again.
    void ReleaseMachineStop(const std::function<void()>& clear);

    // The heartbeat's count: the value of the next beat (the first one, which Connect writes).
    double NextHeartbeat() { return heartbeat_.NextValue(); }
    // Starts the heartbeat's thread writing through `write` (see THeartbeat::TWrite).
    void StartHeartbeat(THeartbeat::TWrite write) { heartbeat_.Start(std::move(write)); }
    // Stops it and waits until no beat is being written: each driver calls it before the control
    // object that the beat writes through goes.
    void StopHeartbeat() { heartbeat_.Stop(); }

    // STOPs so far. A wait that pumps messages can take in a STOP (and a RESET right after it):
    // an operation notes the count before it waits and sends nothing more once it has changed.
    // Each driver's Stop counts itself.
    unsigned StopMark() const { return stopCount_; }
    bool StoppedSince(unsigned mark) const { return stopCount_ != mark; }
    void CountStop() { ++stopCount_; }

    // The step position just read from the controller, before the motor directions. ReadStatus
    // finishes a fresh read once; a poll without one leaves the position as it was.
    void TakeReadSteps(const TIVector& steps);

    // Whether the machine point (mm) lies in the working area; outside, the operator is told by how
    // much, with `what` naming the move ("Machine move"), and the result is false.
    bool CheckWorkingArea(double x, double y, double z, const char* what);
    // The same for an arc in the plane of axis1 and axis2 (machine mm) from start about centre
    // through ccwSweep radians (positive from axis1 towards axis2): its end and every extreme point
    // it passes must lie inside on the plane's axes; outside, the operator is told by how much
    // ("Arc move").
    bool CheckArcWorkingArea(const TRVector& start, const TRVector& centre, int axis1, int axis2, double ccwSweep);

    double fFeedOverride = 0;
    double fFeed = 100;
    bool Stopped = false;
    EOnMessage fOnErrorMessage;
    EOnMessage fOnDebugMessage;
    int CurrentTool = -1;
    bool ShuttingDown = false;

private:
    unsigned stopCount_ = 0;
    unsigned machineStops_ = 0;
    THeartbeat heartbeat_;
    bool freshSteps_ = false;
    bool askingForTool_ = false;
    TMachineFrame frame_;
    bool ReportOutside(double ex, double ey, double ez, const char* what);

    enum class TMoveKind { Linear, Rapid };
    bool GuardedMove(double x, double y, double z, bool program, TMoveKind kind, const char* what);
};
