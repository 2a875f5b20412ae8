#pragma once
// The one owner of machine motion: the job runner and the machine's one current activity. It needs
// no window: the window forwards the operator's requests here, shows what this decides through
// IJobRunnerView, and disables what the current activity forbids. States, transitions and
// invariants open JobRunner.cpp.

#include "app/BlockStepper.h"
#include "core/ControllerBasic.h"
#include "core/MoveBlocks.h"
#include "core/VectorsNet.h"

#include <memory>
#include <string>
#include <vector>

// What the machine is doing; exactly one at a time.
enum class TActivity {
    Disconnected, // no link to the controller
    Idle,         // connected, nothing under way
    Stopped,      // idle with the STOP latched (until RESET)
    Homing,
    ManualMove, // absolute, incremental, XYZ or double-click move, until the machine stands
    Jogging,    // from the jog's start until its stop has brought the axes to rest
    Running,    // a program run, from GO to its end or STOP
    ListBusy,   // a program-list operation that redraws (and so pumps messages), or a datum
};
const char* ActivityName(TActivity activity);
// Whether the activity keeps the controls that start others locked.
bool IsBusy(TActivity activity);

// The program list as GO finds it.
struct TRunListEntry {
    const TProgram* Program = nullptr;
    bool Selected = false;
};
struct TRunRequest {
    std::vector<TRunListEntry> List;
    bool SelectedOnly = false; // "Selected" under " Display and Run "
    bool Grouped = false;      // "Group Tools in Multiple Programs"
    std::string GroupedCaption;
};

// One program of a run as it stood at GO.
struct TRunProgram {
    std::shared_ptr<const TMoveList> Moves;
    TRVector Offset;
    TToolDefs ToolDefs;
    int ListIndex = -1; // -1 for the combined program of grouped tools
};
// What a run takes at GO and keeps to its end, whatever changes meanwhile.
struct TRunSnapshot {
    std::vector<TRunProgram> Programs; // the runnable ones, in run order
    bool Grouped = false;
    TMachineFrame Frame; // work offset and feed ceiling, handed to the driver
    double ProgramFeed = 0;
    double RapidRate = 0;
    TRVector ReturnHome;
};
// The programs GO would run, in order (indexes into the list): all or the selected ones, without
// those that do not fit on the table.
std::vector<int> RunnableIndexes(const TRunRequest& request);

// What the window shows of the owner's decisions.
class IJobRunnerView {
public:
    virtual ~IJobRunnerView() = default;
    // The activity changed: lock or free the controls.
    virtual void ShowActivity(TActivity activity) = 0;
    // The run went on to this program of the list; -1: a grouped run has ended, the listed program
    // is current again.
    virtual void ShowRunProgram(int listIndex) = 0;
    virtual void ShowSpindle(bool on) = 0;
    // The homed state may have changed (lamp, GO, jog and manual moves).
    virtual void ShowHomed() = 0;
    virtual void ShowGoReset(bool goEnabled, bool resetEnabled) = 0;
    // A STOP was taken (from the button, the emergency stop or the guard): jog mode ends.
    virtual void ShowStopTaken() = 0;
    // The emergency stop came on (on) or went off.
    virtual void ShowEmergencyStop(bool on) = 0;
    // The status poll found the link gone; a run under way was ended.
    virtual void ShowLinkLost(bool duringRun) = 0;
};

class TJobRunner {
public:
    explicit TJobRunner(IJobRunnerView& view);

    // The controller; null once it has gone. Its owner receives the next-block requests and hands
    // them to NextBlock.
    void SetController(TControllerBasic* controller);
    void SetConnected(bool connected);

    TActivity Activity() const;
    bool Running() const { return running_; }
    bool Stopped() const { return latched_; }
    // The flags themselves, for those that keep reading them.
    const bool& RunningFlag() const { return running_; }
    const bool& StoppedFlag() const { return latched_; }
    double CycleStartTime() const { return cycleStartTime_; }

    // ---- A busy activity: begun when the state allows it, ended once its waits are over ----
    // Whether `activity` may begin now.
    bool Allows(TActivity activity) const;
    // A token for the activity begun, 0 when refused.
    unsigned Begin(TActivity activity);
    // Whether the activity of `token` is still the one under way (checked after every wait).
    bool StillUnderWay(unsigned token) const { return token != 0 && token == token_; }
    void End(unsigned token);

    // ---- The run ----
    // GO; false when the request was refused (the state forbids it, or nothing is connected).
    bool Go(const TRunRequest& request);
    void Stop();
    void Reset();
    void NextBlock();
    // Whether blocks may be fed: not while the guard is open or the emergency stop is on.
    bool FeedAllowed() const;
    // The window is going: a run under way is stopped.
    void Closing();

    // ---- Status poll reactions (after the controller's status was read) ----
    void StatusRead();
    // The poll found the controller disconnected.
    void LinkLost();

    // ---- Manual control ----
    // False when refused (nothing connected, or another activity under way).
    bool Home();
    // The service places: the machine counts as homed without moving. withoutLink: also when
    // nothing is connected. False when refused.
    bool MarkHomed(bool withoutLink);
    // Tag 0..2: one axis, 3: all three; command: the three edits; the other axes keep the program
    // position (absolute) or stay (incremental).
    bool ManualMove(bool incremental, int tag, const TRVector& command);
    // A feed move to a machine point at the current height.
    bool MoveTo(double x, double y, double z);
    // Jog mode entered with the jog button: the controller's stop is released.
    bool EnterJogMode();
    bool StartJog(int axis, int direction);
    // Stops a jog (or nothing) and brings the axes to rest; refused while another activity runs.
    bool StopJog();
    bool SpindleButton();
    void SetSpindle(bool on, bool withOutput);

private:
    bool ControllerConnected() const { return controller_ && controller_->Connected; }
    unsigned SetBusy(TActivity activity);
    TMachineFrame CurrentFrame() const;
    TRunSnapshot TakeSnapshot(const TRunRequest& request) const;
    void BeginRun();
    void StartRun();
    void StopRun();
    bool RunGoesOn(unsigned run) const;
    bool MoveToRunnableBlock();
    void FeedNextBlock();
    void AdvanceToNextBlock();
    bool SendArcMove(const TArcRequest& arc);
    void ShowProgramOfRun();
    void Message(const std::string& text) const;

    IJobRunnerView& view_;
    TControllerBasic* controller_ = nullptr;
    bool connected_ = false;
    TActivity busy_ = TActivity::Idle; // Idle: nothing busy
    unsigned token_ = 0;
    unsigned tokens_ = 0;
    // The token of an activity whose link was lost inside its wait: it stays busy until that
    // waiter's End.
    unsigned orphan_ = 0;
    bool jogStopping_ = false; // inside a jog's stop
    bool running_ = false;
    bool latched_ = false;
    unsigned runSerial_ = 0;
    unsigned stopSerial_ = 0;
    bool spindleOn_ = false;
    bool wasEstopped_ = true, wasGuardOpen_ = true;
    double cycleStartTime_ = 0;

    TRunSnapshot snapshot_;
    size_t program_ = 0; // in snapshot_.Programs
    int currentBlock_ = 0;
    TRVector lastCNCPos_; // the previous target, in the table frame
};

// A busy activity for the length of a scope; false when the runner refused it.
class TActivityScope {
public:
    TActivityScope(TJobRunner& runner, TActivity activity) : runner_(runner), token_(runner.Begin(activity)) {}
    ~TActivityScope() { runner_.End(token_); }
    TActivityScope(const TActivityScope&) = delete;
    TActivityScope& operator=(const TActivityScope&) = delete;
    explicit operator bool() const { return token_ != 0; }

private:
    TJobRunner& runner_;
    unsigned token_;
};
