#pragma once
// The one owner of machine motion: the job runner and the machine's one current activity. It needs
// no window: the window forwards the operator's requests here, shows what this decides through
// IJobRunnerView, and enables only what EnabledControls allows. Every request that can move the
// machine or change what a run will do comes here first; a refused request does nothing. It owns
// the run (GO, the block feeder, STOP, RESET, the end of a run), the status poll's reactions that
// concern motion (emergency stop, guard, lost link), the spindle, the feed override and the
// machine's one current activity, the link (Connect, Disconnect) and the modes: jog mode (the
// double-click move and the jog keys act only in it) and the machine not reported at rest after a
// STOP. An activity lasts until the machine stands as the controller reports it, not until the PC
// has queued or sent its last command; a wait that ends because the link closed ends its activity
// as a lost link, never as a finished run or move.
//
// States (Activity()):
//   Disconnected  no link; only the list may be worked on.
//   Idle          connected, nothing under way.
//   Stopped       Idle with the STOP latched; GO is refused until RESET.
//   Homing        inside the controller's homing (it pumps messages).
//   ManualMove    an absolute, incremental, XYZ or double-click move, until the machine stands.
//   Jogging       from a jog's start until its stop has brought the axes to rest.
//   Running       a run: one next-block request in flight, or one block being handed over, or
//                 waiting for STOP after a dropped request or a refused move, or the tail: every
//                 block queued, waiting (FinishRun) until the controller reports motion complete.
//   Stopping      from STOP (when nothing else was under way, or it ended a run) until the
//                 controller's stop has returned with the axes at rest; also the stop the owner
//                 sends at every Connect, before the machine is shown idle.
//   ListBusy      a program-list operation (add, delete, clear, copies, arrange, the wizard) or a
//                 datum: the table is laid out and redrawn, which pumps messages.
//
// Transitions, and the function that makes each:
//   Disconnected -> Stopping -> Idle (Stopped with the latch)   Connect: whatever the
//                                    controller still does (a jog cut off by a lost link) is
//                                    stopped first; this stop sets no latch   Connect, SetConnected
//   Idle -> Disconnected             Disconnect                          Disconnect, SetConnected
//   any -> Disconnected              the status poll, or a wait that has just returned, finds the
//                                    link gone (WaitEndedByController)                     LinkLost
//                                    (Homing, ManualMove, a jog's stop and Stopping stay busy,
//                                    their token stale, until their waiter's End; a run ends at
//                                    once); the operator is told what it ended (LinkLostMessage)
//   Idle -> Running                  GO (homed, guard closed, no latch, something to run)   Go
//   Running -> Running (tail)        the last block has been queued                FeedNextBlock
//   Running (tail) -> Idle           the controller reports motion complete        FinishRun
//   Running -> Stopping -> Stopped   STOP, the emergency stop, the guard opening   Stop (StatusRead)
//   any -> Stopping -> Stopped       the controller reports a stop it latched by itself (the
//                                    emergency stop, even one pressed and released between two
//                                    polls), at a poll or after a wait    MachineStopTaken
//   Idle/Stopped -> Stopping -> Stopped   STOP with nothing under way              Stop
//   Idle/Stopped -> Homing -> back   Home                                          Home
//   Idle/Stopped -> ManualMove -> back   a manual move                             ManualMove, MoveTo
//   Idle/Stopped -> Jogging -> back  a jog key and its release                     StartJog, StopJog
//   Idle/Stopped/Disconnected -> ListBusy -> back   a list operation              Begin, End
//   Stopped -> Idle                  RESET (nothing under way, the axes at rest)   Reset
//   (STOP is taken in every state; inside homing, a manual move or a jog that activity stays
//   until its wait returns. Closing the window takes a STOP in every activity that moves the
//   machine, the tail of a run included.)
// The modes beside the activity:
//   jog mode off -> on               the Jog button, when its control allows       SetJogMode
//   jog mode on -> off               the Jog button, GO, Home, RESET, every STOP (the emergency
//                                    stop and the guard too), Disconnect, a lost link
//                                                                   SetJogMode, LeaveJogMode
//   at rest -> not at rest           a stop returned without the axes reported at rest
//                                                                   StopMachine, SetConnected
//   not at rest -> at rest           a status poll reports the axes at rest        StatusRead
//
// Invariants:
//   1. One activity at a time: Begin grants a busy activity only from Idle or Stopped (ListBusy
//      also from Disconnected), so GO, RESET (while Stopping), Home, manual moves, jog, the
//      spindle button, the service places, datums and list operations are refused while another
//      one is under way.
//   2. After every wait that pumps messages (M-codes, moves, arcs, the tail, homing, manual-move
//      waits, jog stops, the feeder's pump) the waiter goes on only while its own activity is
//      still the one under way (StillUnderWay, RunGoesOn); otherwise it sends nothing more.
//   3. At most one next-block request is in flight: one is asked for only by StartRun (RunStart)
//      and by AdvanceToNextBlock after a block was taken, and StartRun and StopRun drop any still
//      queued.
//   4. A request is served only while running and feeding is allowed (FeedAllowed).
//   5. The STOP latch is set only by Stop and cleared only by Reset; GO is refused while it is set.
//   6. A run reads nothing but its snapshot: the programs, grouping, work offset, feed ceiling and
//      feeds taken at GO; the driver gets the work offset and feed ceiling as values. The runner
//      reads its settings only from the source it was made with.
//   7. An open guard stops the run except while the driver asks the operator to fit a tool with the
//      axes at rest.
//   8. lastCNCPos_ holds a position in the table frame: the program position at the start, then the
//      target of every taken block. The position a run or a move starts from is read only once
//      the machine stands: the run before it lasts until motion complete, a STOP until the
//      controller's stop has returned.
//   9. A link lost inside a wait makes the waiter's token stale (StillUnderWay false) but leaves its
//      activity busy until the waiter's own End, so nothing (not even Connect) starts while the
//      wait unwinds; the drivers count a lost link as a stop, so their waits end too.
//  10. The controller is told to stop once per STOP, after the latch (Stop); the emergency stop
//      and the guard go through Stop.
//  11. Begin's token is the activity's own: showing the activity may end it at once (the window
//      taking a jog back), and the starter then sends nothing.
//  12. The enabled state of every control that starts motion or changes what a run does (GO,
//      RESET, Home, the manual-move panel, jog, the jog keys, the double-click move, the datums,
//      the spindle, Connect, the parameters and the Options items) is EnabledControls of State(),
//      each request is taken exactly when its control is enabled (TakesRequest), and the view is
//      told (ShowControls) after every change the runner makes to it.
//  13. Every manual move and jog releases the controller's own stop for itself; the latch stays.
//  14. The feed override never reaches the controller during homing: it is held and applied when
//      homing ends.
//  15. Jog mode is the owner's: the window's Jog button, jog lamp and jog keys field only show it.
//      A jog's stop under way is the only one: a second stop inside its wait returns at once.
//  16. After a STOP whose axes were not reported at rest, nothing starts (RESET included) until a
//      status poll reports them at rest; Connect, Disconnect and closing still work.
//  17. The link is found lost once: the activity it ended, not a later poll, decides the message,
//      and a wait that found it closed never lets its activity end as complete.
//  18. A stop the controller latched by itself is taken once per latch, like a STOP with the
//      message that names it; a wait it ended never lets its activity end as complete. The driver
//      releases the latch on the controller only at RESET and for the operator's own manual move
//      or jog (StopReset), and the next latch is taken again.

#include "app/BlockStepper.h"
#include "core/ControllerBasic.h"
#include "core/MoveBlocks.h"
#include "core/VectorsNet.h"

#include <functional>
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
    Running,    // a program run, from GO until the machine has made its last move, or STOP
    Stopping,   // from STOP until the controller's stop has returned (the axes at rest)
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

// The settings the runner works with, read from their source when an activity starts (a run keeps
// what it read at GO).
struct TRunnerSettings {
    TRVector WorkOffset;  // what program co-ordinates receive to become machine co-ordinates
    double RapidRate = 0; // also the ceiling of every feed
    double ProgramFeed = 0;
    double JogSpeed = 0;  // the feed of manual moves
    TRVector ReturnHome;  // the G28 position, machine co-ordinates
};
using TRunnerSettingsSource = std::function<TRunnerSettings()>;

// What the enabled state of the controls, and the owner's answer to every request, depend on.
struct TOwnerState {
    TActivity Activity = TActivity::Disconnected;
    bool Latched = false; // STOP latched until RESET
    bool Connected = false;
    bool Homed = false;
    bool Estopped = false;
    bool GuardOpen = false;
    bool JogMode = false;   // the double-click move and the jog keys act
    bool NotAtRest = false; // a STOP has not been followed by the controller reporting rest
};
// Which controls the operator may use now; the owner takes a request exactly when its control is
// enabled (TakesRequest).
struct TControlStates {
    bool Go = false;
    bool Reset = false;
    bool Home = false;
    bool ManualMoves = false; // the manual-move panel
    bool Jog = false;         // the Jog button entering jog mode (leaving it is always taken)
    bool JogKeys = false;     // a jog key's press starts a jog
    bool JogStop = false;     // a jog key's release or Esc stops the jog (or the machine)
    bool TableMove = false;   // the double-click move on the table
    bool Datums = false;
    bool Spindle = false;
    bool Connect = false;  // Connect or Disconnect, whichever the button offers
    bool Settings = false; // the parameters and the Options items, which change what a run does
    bool operator==(const TControlStates&) const = default;
};
// The one function that decides them (JobRunner.cpp).
TControlStates EnabledControls(const TOwnerState& state);

// What the operator is told when the link is found lost: what it ended and what is known of the
// machine; empty when nothing was moving or turning.
std::string LinkLostMessage(TActivity activity, bool spindleOn, TControllerBasic::TLinkLoss how, bool stopsWithoutPc);

// What the operator is told when the controller reports a stop it made and latched by itself (the
// emergency stop, or another stop the PC did not ask for): what it cut short, if anything.
std::string MachineStopMessage(TActivity activity, TControllerBasic::TMachineStop stop);

// Every request the operator can make of the owner that can move the machine or change what a run
// does; STOP and the feed override are taken at all times.
enum class TRequest {
    Go,
    Reset,
    Home,
    ManualMove,
    JogMode,
    JogKey,
    JogStop,
    TableMove,
    Datum,
    Spindle,
    Connect,
    Settings
};
// Whether the control of the request is enabled.
bool ControlOf(const TControlStates& controls, TRequest request);

// What the window shows of the owner's decisions.
class IJobRunnerView {
public:
    virtual ~IJobRunnerView() = default;
    // The activity changed: lock or free the controls.
    virtual void ShowActivity(TActivity activity) = 0;
    // The link came or went (Connect, Disconnect, a lost link).
    virtual void ShowConnection(bool connected) = 0;
    // The run went on to this program of the list; -1: a grouped run has ended, the listed program
    // is current again.
    virtual void ShowRunProgram(int listIndex) = 0;
    virtual void ShowSpindle(bool on) = 0;
    // Something EnabledControls depends on may have changed (jog mode among them): the controls
    // follow Controls().
    virtual void ShowControls() = 0;
    // The emergency stop came on (on) or went off.
    virtual void ShowEmergencyStop(bool on) = 0;
    // The link was found lost (the window is disconnected already); `message` says what it ended
    // and what is known of the machine, empty when nothing was under way.
    virtual void ShowLinkLost(const std::string& message) = 0;
};

class TJobRunner {
public:
    TJobRunner(IJobRunnerView& view, TRunnerSettingsSource settings);

    // The controller; null once it has gone. Its owner receives the next-block requests and hands
    // them to NextBlock.
    void SetController(TControllerBasic* controller);
    // Connect and Disconnect; false when refused (another activity under way) or when the link did
    // not open. A connection failure the driver lets escape is shown.
    bool Connect();
    bool Disconnect();
    // Takes the link state as it is now (the window's start, tests); Connect and Disconnect use it.
    void SetConnected(bool connected);
    bool Connected() const { return connected_; }
    // The parameters changed: the controller takes them. Refused (false) during an activity.
    bool SettingsChanged();

    TActivity Activity() const;
    bool Running() const { return running_; }
    bool Stopped() const { return latched_; }
    // The flags themselves, for those that keep reading them.
    const bool& RunningFlag() const { return running_; }
    const bool& StoppedFlag() const { return latched_; }
    double CycleStartTime() const { return cycleStartTime_; }
    // The run has queued its last block and waits for the machine to make it.
    bool InTail() const { return tail_; }
    // The double-click move and the jog keys act only in jog mode.
    bool JogMode() const { return jogMode_; }
    // A STOP has not yet been followed by the controller reporting its axes at rest.
    bool NotAtRest() const { return notAtRest_; }

    TOwnerState State() const;
    TControlStates Controls() const { return EnabledControls(State()); }
    bool TakesRequest(TRequest request) const { return ControlOf(Controls(), request); }

    // ---- A busy activity: begun when the state allows it, ended once its waits are over ----
    // Whether `activity` may begin now.
    bool Allows(TActivity activity) const;
    // A token for the activity begun, 0 when refused.
    unsigned Begin(TActivity activity);
    // Whether the activity of `token` is still the one under way (checked after every wait).
    bool StillUnderWay(unsigned token) const { return token != 0 && token == token_; }
    void End(unsigned token);

    // ---- The run ----
    // GO; false when the request was refused (its control is disabled).
    bool Go(const TRunRequest& request);
    // STOP, taken at all times; without a link the operator is told that it cannot reach the
    // machine.
    void Stop();
    // False when refused: no latch, an activity under way, or the axes not reported at rest.
    bool Reset();
    void NextBlock();
    // Whether blocks may be fed: not while the guard is open or the emergency stop is on.
    bool FeedAllowed() const;
    // The window is going: a run under way is stopped.
    void Closing();

    // ---- Status poll reactions (after the controller's status was read) ----
    void StatusRead();
    // The controller reports the link lost (the poll, or a wait that found it closed): whatever
    // was under way ends as a lost link, and the operator is told what is known of the machine.
    void LinkLost();

    // ---- Manual control ----
    // False when refused (its control is disabled).
    bool Home();
    // The service places: the machine counts as homed without moving. withoutLink: also when
    // nothing is connected. False when refused.
    bool MarkHomed(bool withoutLink);
    // Tag 0..2: one axis, 3: all three; command: the three edits; the other axes keep the program
    // position (absolute) or stay (incremental).
    bool ManualMove(bool incremental, int tag, const TRVector& command);
    // A feed move to a machine point at the height the machine stands at (the double-click move);
    // only in jog mode, and like GO it needs a homed machine.
    bool MoveTo(double x, double y);
    // Jog mode on (the controller's stop is released) or off (a jog under way is stopped). Turning
    // it on is refused when the Jog button is disabled; turning it off is always taken.
    bool SetJogMode(bool on);
    // The jog keys (Qt key codes), real presses and releases only. A press of an arrow or page key
    // starts a jog unless one runs, Esc stops it; a release stops it.
    void JogKeyDown(int key);
    void JogKeyUp(int key);
    // The jog keys lost the focus: a jog under way stops (its release would never arrive).
    void JogKeysLeft();
    bool StartJog(int axis, int direction);
    // Stops a jog (or nothing) and brings the axes to rest; refused while another activity runs,
    // and a stop already under way is the stop: a second one returns at once.
    bool StopJog();
    // A datum may be set (the list is then laid out again under ListBusy).
    bool TakesDatum() const { return TakesRequest(TRequest::Datum); }
    bool SpindleButton();
    void SetSpindle(bool on, bool withOutput);
    // The feed-override bar: applied at once, except during homing, where it is held and applied
    // once homing has ended (the driver's homing must not meet a changed axis set-up in its waits).
    void SetFeedOverride(double percent);
    // What the feed override is, or is going to be once held.
    double FeedOverride() const;

private:
    bool ControllerConnected() const { return controller_ && controller_->Connected; }
    unsigned SetBusy(TActivity activity);
    // Begins a manual move or a jog: the controller's own stop is released for it (the STOP latch
    // of the run stays). 0 when refused.
    unsigned BeginManual(TActivity activity);
    void ApplyHeldFeedOverride();
    TMachineFrame CurrentFrame(const TRunnerSettings& settings) const;
    TRunSnapshot TakeSnapshot(const TRunRequest& request) const;
    void BeginRun();
    void StartRun();
    // Ends the run; `next` is the activity that follows it.
    void StopRun(TActivity next = TActivity::Idle);
    // The last block has been queued: the run lasts until the machine stands.
    void FinishRun(unsigned run);
    bool RunGoesOn(unsigned run) const;
    bool MoveToRunnableBlock();
    void FeedNextBlock();
    void AdvanceToNextBlock();
    bool SendArcMove(const TArcRequest& arc);
    void ShowProgramOfRun();
    void Message(const std::string& text) const;
    // The controller found its link lost inside a wait that has just returned, or reported a stop
    // it latched by itself (the emergency stop): the activity ends now as a lost link (LinkLost)
    // or as a STOP with its message (MachineStopTaken), not at the next poll, and never as
    // complete. True when either happened.
    bool WaitEndedByController();
    // The controller's latched stop, taken once per latch: the run (or whatever was under way)
    // ends latched, the operator is told what it cut short. True when it was taken now.
    bool MachineStopTaken();
    // The machine stop of STOP, the emergency stop, the guard and closing (Stop without its
    // message).
    void StopMachine();
    void LeaveJogMode();

    IJobRunnerView& view_;
    TRunnerSettingsSource settings_;
    TControllerBasic* controller_ = nullptr;
    bool connected_ = false;
    TActivity busy_ = TActivity::Idle; // Idle: nothing busy
    unsigned token_ = 0;
    unsigned tokens_ = 0;
    // The token of an activity whose link was lost inside its wait: it stays busy until that
    // waiter's End.
    unsigned orphan_ = 0;
    bool jogStopping_ = false; // inside a jog's stop
    bool jogMode_ = false;
    bool jogKeyUp_ = false; // a jog key went up (or the focus left) since the last jog key press
    bool notAtRest_ = false;
    bool running_ = false;
    bool tail_ = false;
    bool latched_ = false;
    unsigned runSerial_ = 0;
    bool spindleOn_ = false;
    double feedOverride_ = 100;
    bool feedOverrideHeld_ = false;
    bool wasEstopped_ = true, wasGuardOpen_ = true;
    unsigned machineStopsTaken_ = 0; // the controller's latched stops taken so far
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
