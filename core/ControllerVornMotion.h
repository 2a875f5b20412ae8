#pragma once
// The driver of the Vorn motion controller on Ethernet. Linear and rapid moves and feed changes go
// as records through the streaming thread into the controller's table, where the controller's own
// program "MAIN" executes them; arcs, homing, jogging, stopping, status and the spindle go to the
// controller directly through the PC control. On connect it checks that the controller runs the
// controller code installed beside the program and offers the update when it does not.

#include "core/ControllerBasic.h"
#include "core/VornThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The controller-code update (loads, checks, compiles and starts the installed controller project
// over the command port). True when the controller took the code; otherwise `failure` says why.
using TVornCodeUpdate = std::function<bool(std::string& failure)>;
// Installs the update that Connect runs after the operator agrees; returns the previous one.
TVornCodeUpdate SetVornCodeUpdate(TVornCodeUpdate update);

// The installed controller-code version file, relative to the program's folder.
inline constexpr const char* VornVersionFile = "vorncode/version.txt";
// The first controller-code version whose MAIN watches the PC's heartbeat.
inline constexpr int VornCodeWatchingPc = 15;

class TControllerVornMotion : public TControllerBasic, public TEndCentreArcs {
public:
    // Without a control object given, the streaming thread makes one (the TCP client).
    explicit TControllerVornMotion(std::unique_ptr<TVornPC> pc = CreateVornPC());
    ~TControllerVornMotion() override;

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
    void WaitForMotionComplete() override;
    void GetNextBlock() override;

    // Arcs in program millimetres (absolute end and centre on the plane's two axes); direction 1
    // is clockwise. Sent to the controller directly once the queued moves have run.
    bool ArcXYBuffered(double end1, double end2, double centre1, double centre2, int direction) override;
    bool ArcXZBuffered(double end1, double end2, double centre1, double centre2, int direction) override;
    bool ArcYZBuffered(double end1, double end2, double centre1, double centre2, int direction) override;

    // TABLE(cell) for the cells below 256; the stream cells belong to the streaming thread.
    double ReadTable(std::uint8_t cell);
    void WriteTable(std::uint8_t cell, double value);

    TVornThread& StreamingThread() { return *vornControlThread; }
    TVornPC* Controller() const { return VornController; }
    // The last queued target in machine millimetres, from which the next move is split.
    TRVector LastQueued() const { return {lastX, lastY, lastZ}; }

private:
    bool LinkOpen();
    bool CheckCode(int& installed);
    bool RunCodeUpdate(int installed);
    bool SetUpTable();
    bool Arc(int axis1, int axis2, double end1, double end2, double centre1, double centre2, int direction);
    void QueueMove(double x, double y, double z);
    // Takes the last queued position from where the controller's demand stands.
    void SyncLastFromController();
    bool AxisPosition(const char* name, int axis, double& steps);
    void SetAxisParameters(int axis, std::initializer_list<std::pair<const char*, double>> values);
    // Waits until the guard is closed and the emergency stop clear; false on a STOP since `mark`.
    bool WaitForToolChangeSafe(unsigned mark);
    // Whether the link has closed; a driver that counted as connected then counts as having lost
    // it, so the caller of a wait that ends on it finds the driver disconnected.
    bool LinkClosed();
    // TABLE(118..122) in one read: whether MAIN reports motion done, whether it has given up on
    // the PC (which then counts as a lost link) and whether it latched a stop of its own (which
    // counts as a STOP). False when the read failed.
    bool ReadMainState(bool& motionDone);
    // Finds a closed link, or MAIN that gave up on the PC (either counts as a lost link, and so as
    // a STOP for every operation under way), or a stop MAIN latched (a STOP).
    void CheckLink();
    // How a wait for the axes ended.
    enum class TStanding {
        AtRest,   // the queue is empty and the controller reports motion complete
        Stopped,  // a STOP (or a lost link found by a poll) came meanwhile
        LinkLost, // the link closed, or MAIN stopped the machine because the heartbeat lapsed
        GaveUp,   // nothing can reach rest any more, or a stop's wait ran out
    };
    // Waits, pumping, until the queue is empty and the controller reports motion
    // complete; ends on a STOP or a lost link. A stop's own wait (`forStop`) ends also after
    // StopSettleMs and when the program is asked to end: its axes were already told to stop.
    TStanding WaitUntilStanding(bool forStop);
    void ReadInputs();

    std::unique_ptr<TVornThread> vornControlThread;
    TVornPC* VornController = nullptr;
    bool threadStarted = false;
    bool MCodeTimedOut = false;
    double lastX = 0, lastY = 0, lastZ = -10000;
    double oldFeed = 0;
};
