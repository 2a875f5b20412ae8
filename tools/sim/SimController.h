#pragma once
// The simulated motion controller: three axes with positions, speeds, limits and home switches,
// inputs and outputs, the TABLE and VR store, the native controller program "MAIN" that executes
// the table stream (as vorncode/MAIN.bas: only while TABLE(119) says the PC is connected, and
// watching the PC's heartbeat), and the NextMove personality with its COMMS registers and the
// emulated Mint program (as pcb.55xx.mex, with the same watch). It serves the PC-control service (Vorn sessions and NextMove sessions on one port)
// and the command port. Tests start it in-process on 127.0.0.1 with ephemeral ports and drive or
// inspect it through the hooks below; `controller-sim` runs it beside the operator program.
// Both programs latch a stop the PC did not ask for (MAIN in TABLE(122), the NextMove program in
// register 39: 1 the emergency stop, 2 a motion error) and hold the machine while it is latched or
// while they have given up on the PC; see TickMain and TickMint.

#include "tools/sim/SimHost.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ISimStream;
class TSimCommandPort;
class TSimListener;
class TSimConnection;
namespace wire {
class TLineReader;
}

struct TSimConfig {
    std::string address = "127.0.0.1";
    int pcPort = 0;  // 0: an ephemeral port
    int cmdPort = 0; // 0: an ephemeral port; -1: no command port
    // Simulated milliseconds per real millisecond.
    double timeScale = 1.0;
    // No clock thread: time moves only through Advance().
    bool manualTime = false;

    // The machine's default layout: X homes at its positive end, Y at its negative end, Z at the
    // top; power-on finds every axis away from its switch, so homing is seen to move.
    std::array<double, 3> initialPosition{-20000, 15000, -1000}; // physical, steps
    std::array<double, 3> homeSwitch{0, 0, 0};                   // physical, steps
    double homeBackOff = 100;                                   // steps backed off the switch at CREEP
    double initialVersion = 0;                                  // VR(0) at power-on
    bool mainPresent = true;                                    // MAIN in the program store at power-on
    bool mainRunning = false;                                   // MAIN started at power-on
    double mcodeDwellMs = 100;                                  // simulated time an M-code takes
    // Simulated time before MAIN takes an M-code request and raises TABLE(1), as a controller
    // program that is busy with its loop does: the PC must not read a low cell as "done".
    double mcodeTakeMs = 30;
    int mainBufferMoves = 4;                                    // moves MAIN buffers ahead
    int contourBufferMoves = 32;                                // NextMove contour buffer places
    int contourWaitMs = 2000; // real time a move waits for room in a full contour buffer
    // The controller programs' watch of the PC's heartbeat (TABLE(120); NextMove register 37): how
    // long it may stand still while something moves before the program stops the machine. In
    // milliseconds of the PC's clock, which is the simulator's divided by timeScale: a faster
    // simulated clock does not make the PC slower. With a manual clock, timeScale tells how much
    // faster the test advances the simulator than the PC's clock.
    double pcWatchMs = 1000;
    bool nextMoveLimits = false;                                // NextMove moves obey FS/RS limits
    size_t logLimit = 200000; // entries per log; the older half goes when it is reached
    // When set, every motion log line also goes to this file as it happens (see MotionLogLine).
    std::string motionLogFile;
    TSimCommandIdentity identity;
};

struct TSimSegment {
    std::string kind;   // "linear", "arc", "jog", "homing"
    std::string source; // "MAIN", "PC", "Mint"
    std::array<double, 3> start{}, end{};     // reported position, steps
    std::array<double, 3> startMm{}, endMm{}; // by TABLE(39)/(57) when set, else 0
    double speed = 0;                          // steps per second
    bool spindle = false;
    bool completed = true; // false when stopped, cancelled or at a limit
    double startMs = 0, endMs = 0;
};

// One entry of the motion log: a segment the kernel executed (logged when it ends), an M-code the
// controller program took, or an output that changed. The in-process log and the motion log file
// hold the same entries, the file as the lines of MotionLogLine.
struct TSimMotionEntry {
    enum class TKind { Segment, Mcode, Output } kind = TKind::Segment;
    TSimSegment segment; // a segment
    int number = 0;      // the M-code, or the output
    bool on = false;     // the output's new state
    double timeMs = 0;   // when the M-code was taken or the output changed
};

// The entry as one line, positions in steps and times in milliseconds on the simulator's clock:
//   segment KIND SOURCE from X Y Z to X Y Z speed STEPS_PER_S completed|interrupted time START END
//   mcode N time T
//   output N on|off time T
// Numbers are written exactly (the shortest text that reads back to the same double). Without
// times the line is the path alone, which does not depend on how fast the PC fed the controller.
std::string MotionLogLine(const TSimMotionEntry& entry, bool withTimes = true);
// The first line of a motion log file: what its lines hold.
extern const char* const MotionLogHeader;

struct TSimEvent {
    double timeMs = 0;
    // "mcode", "limit", "estop", "record", "stream-error", "bounds", "datum", "event", "pc-link",
    // "pc-lost" (a controller program stopped the machine: the PC's heartbeat lapsed),
    // "stop-latched" (a controller program latched a stop the PC did not ask for: value 1 or 2)
    std::string kind;
    std::string text;
    double value = 0;
};

struct TSimRequest {
    std::string service; // "PC", "NM", "CMD"
    int connection = 0;
    std::string line;
};

class TSimController : public ISimHost {
public:
    explicit TSimController(TSimConfig config = {});
    ~TSimController() override;

    bool Start(std::string& error);
    void Stop();
    // Serves one PC-control session from bytes received at once (greeting, request lines and
    // their payloads) and gives every answer line, as the session over a socket would. Needs no
    // Start; the request handlers see exactly what a connection would hand them.
    std::string ServeBytes(std::string_view received);
    int PcPort() const;
    int CmdPort() const;
    TSimConfig Config() const;
    TSimCommandPort* CommandPort() { return commandPort_.get(); }

    // Clock.
    void Advance(double ms); // manual time
    double NowMs() const;
    void SetTimeScale(double scale);
    // Waits (real time) until no axis moves and no M-code is busy; false after timeoutMs.
    bool WaitIdle(int timeoutMs);

    // Inputs, outputs, positions.
    void SetEstop(bool pressed);
    void SetGuardClosed(bool closed);
    void SetInput(int input, double value);
    int Output(int output) const;
    std::array<double, 3> Position() const;         // reported
    std::array<double, 3> PhysicalPosition() const;
    void SetPhysicalPosition(int axis, double steps);
    bool AxisParameter(int axis, const std::string& name, double& value) const;
    bool MotionError(int axis) const;

    // TABLE and VR directly.
    double Table(int cell) const;
    void SetTable(int cell, double value);
    double Vr(int n) const;
    void SetVr(int n, double value);
    bool MainRunning() const;

    // Logs.
    std::vector<TSimSegment> Segments() const; // the segments of the motion log
    std::vector<TSimMotionEntry> MotionLog() const;
    std::vector<std::string> MotionLogLines(bool withTimes = true) const;
    std::vector<TSimEvent> Events() const;
    std::vector<TSimRequest> Requests() const;
    std::vector<std::string> RequestLines(const std::string& service) const;
    // Empties the in-process logs; the motion log file keeps its lines.
    void ClearLogs();
    // PC-control sessions whose greeting has been answered and that are still connected.
    int GreetedSessions() const { return greetedSessions_.load(); }

    // Fault injection.
    void SetHandshakeDelayMs(int ms);       // real time before a session's greeting is answered;
                                            // a shorter one set later releases greetings held
    void DropLinks();                       // closes every PC-control connection
    void SetMcodeDwellMs(int code, double ms); // per code; a negative time never completes
    void SetMainStalled(bool stalled);      // MAIN consumes nothing
    void RefuseRequest(const std::string& word); // requests starting with this word get ERR
    void ClearRefusals();

    // NextMove personality.
    double Comms(int index) const;
    void SetComms(int index, double value);
    void RaiseEvent(int code);
    bool MintRunning() const;
    size_t MintDownloadSize() const;
    bool DriveEnabled(int axis) const;
    double ContourParameter(int axis, int parameter) const;
    double ContourAngle(int axis) const;
    double ContourMode(int axis) const;

    // ISimHost.
    std::vector<TSimProgram> Programs() const override;
    bool FindProgram(const std::string& name, TSimProgram& program) const override;
    void StoreProgram(const TSimProgram& program) override;
    bool DeleteProgram(const std::string& name) override;
    void DeleteAllPrograms() override;
    bool SetRunType(const std::string& name, const std::string& runType, int priority) override;
    bool RunProgram(const std::string& name) override;
    void HaltPrograms() override;
    void AutoRun() override;
    bool GetVrValue(int n, double& value) const override;
    bool SetVrValue(int n, double value) override;
    bool GetTableValue(int cell, double& value) const override;
    bool SetTableValue(int cell, double value) override;
    TSimCommandIdentity CommandIdentity() const override;
    void SetCommandIdentity(const TSimCommandIdentity& identity) override;
    void LogRequest(const std::string& service, int connection, const std::string& line) override;

    static constexpr int TableSize = 600000;
    static constexpr int VrSize = 1024;
    static constexpr int CommsSize = 100;

private:
    struct TMove;
    struct TProcess;
    struct TSession;

    void Serve(ISimStream& stream);
    bool Refused(const std::string& line) const;

    // The Vorn personality (SimVorn.cpp): one handler per request word, run with the lock held.
    std::string HandleVorn(TSession& session, const std::string& line);
    std::string VornTable(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornVr(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornExecute(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornRun(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornBase(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornVariable(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornMoveAbs(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornHelical(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornDatum(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornCancel(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornRapidStop(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornIn(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);
    std::string VornOp(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line);

    // The NextMove personality (SimNextMove.cpp): likewise, the lock held by the caller's `lock`.
    using TLock = std::unique_lock<std::mutex>;
    std::string HandleNextMove(TSession& session, ISimStream& stream, const std::string& line);
    std::string MintRun(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintEvents(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintComms(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintContourParameter(std::string_view word, wire::TLineReader& in, const std::string& line,
                                     TLock& lock);
    std::string MintVector(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintCircle(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintStopAxis(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintGet(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintSet(std::string_view word, wire::TLineReader& in, const std::string& line, TLock& lock);
    std::string MintAxisMove(std::string_view property, int axis, double value);
    std::string QueueContour(TMove move, TLock& lock);
    double MintSpeedOverride() const;

    // The heartbeat watch of a controller program: the beat last seen, and how long it has stood
    // still on the PC's clock.
    struct TPcWatch {
        double beat = 0, stillMs = 0;
        // Whether the beat has stood still for watchMs now, while `active`. Only `armed` (the PC
        // link on and a beat there) it counts; otherwise it only follows the beat.
        bool Lapsed(bool armed, double heartbeat, double pcMs, double watchMs, bool active);
    };

    // All below run with mutex_ held.
    void Tick(double dtMs);
    void TickMain(double dtMs);
    // MAIN's and the NextMove program's watch; each stops the machine when it trips.
    void WatchPcFromMain(double dtMs);
    void WatchPcFromMint(double dtMs);
    // A stop the PC did not ask for, latched into `cell` (TABLE(122), register 39) while the PC is
    // connected: 1 the emergency stop was seen, else 2 when a motion error appeared; 1 wins.
    void LatchUnaskedStop(double& cell, bool connected, bool estopSeen, bool& motionErrorWas);
    bool AnyMotionError() const;
    bool TakesMcode(double dtMs);
    bool PcConnected() const;   // TABLE(119) is 1
    bool StreamPending() const; // records MAIN would take now
    void TickMint(double dtMs);
    void TickMotion(double dtMs);
    bool StartNext(TProcess& process);
    bool AxesTaken(const TProcess& process, const TMove& move) const;
    void FinishMove(TProcess& process, bool completed);
    std::string Enqueue(const std::string& processName, TMove move, size_t capacity = 0);
    std::array<double, 3> QueueEnd(const TProcess& process) const;
    bool AnyMotion() const;
    bool AxisBusy(int axis) const;
    void StopAll();
    void CancelAxis(int axis);
    double ReadTableLocked(int cell) const;
    void WriteTableLocked(int cell, double value);
    double SpeedOf(int axis, const std::string& name) const;
    std::array<double, 3> ToMm(const std::array<double, 3>& steps) const;
    bool Spindle() const;
    bool Output8On() const; // the Vorn spindle
    void AddEvent(const std::string& kind, const std::string& text, double value = 0);
    bool OpenMotionLogFile(std::string& error);
    void RecordMotion(TSimMotionEntry entry);
    void RecordMcode(int code);
    void RecordOutput(int output, bool on);
    void SetOutputLocked(int output, bool on);
    void SetOutputBankLocked(unsigned bits);
    std::string StartDatum(int axis, int sequence, const std::string& source);
    std::string StartMainRecord(int code, const double* values);
    TSimProgram* FindLocked(const std::string& name);
    void ClockLoop();

    TSimConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable idleChanged_;

    double now_ = 0;
    std::vector<double> table_;
    std::vector<double> vr_;
    std::array<double, 3> physical_{};
    std::array<double, 3> datum_{};
    std::array<std::map<std::string, double>, 3> params_;
    std::array<bool, 3> motionError_{};
    bool estop_ = false;
    bool guardClosed_ = true;
    std::map<int, double> inputs_;
    std::map<int, int> outputs_;
    std::map<std::string, std::unique_ptr<TProcess>> processes_;
    std::vector<TSimProgram> programs_;

    // MAIN.
    bool mainRunning_ = false;
    bool mainStalled_ = false;
    bool streamError_ = false;
    int streamErrorAt_ = 0;
    double mainSpeed_ = 0;
    bool mcodeBusy_ = false;
    int mcode_ = 0;
    double mcodeLeft_ = 0;
    double mcodeTakeLeft_ = -1; // time until MAIN takes a pending request; -1: none pending
    // The emergency-stop input as MAIN's next pass sees it: a press stays seen until then, as the
    // controller's input latch keeps it, even when it was released before.
    bool mainEstopSeen_ = false;
    bool mainMotionErrorWas_ = false;
    std::map<int, double> mcodeDwell_;
    TPcWatch mainWatch_;

    // NextMove.
    std::vector<double> comms_;
    std::array<bool, 3> driveEnable_{};
    std::array<double, 3> feedrate_{};
    std::array<double, 3> contourAngle_{}, contourMode_{}, homeValue_{};
    std::map<std::pair<int, int>, double> contourParameter_;
    bool mintRunning_ = false;
    size_t mintDownload_ = 0;
    bool eventsOn_ = false;
    std::deque<int> events_;
    bool mintMcodeBusy_ = false;
    double mintMcodeLeft_ = 0;
    bool mintPcLink_ = false; // the program's PC link: on from register 36 := 1
    bool mintEstopSeen_ = false; // as mainEstopSeen_, for the NextMove program
    bool mintMotionErrorWas_ = false;
    TPcWatch mintWatch_;
    unsigned outputBank0_ = 0; // the NextMove output bank, one bit per output

    // Logs and faults.
    std::vector<TSimMotionEntry> motion_;
    std::FILE* motionFile_ = nullptr;
    std::vector<TSimEvent> eventLog_;
    std::vector<TSimRequest> requests_;
    int handshakeDelayMs_ = 0;
    std::condition_variable handshakeChanged_;
    std::set<std::string> refused_;

    std::atomic<int> greetedSessions_{0};
    std::unique_ptr<TSimListener> pcListener_;
    std::unique_ptr<TSimCommandPort> commandPort_;
    std::thread clock_;
    bool stopClock_ = false;
    std::condition_variable clockWake_;
};
