#pragma once
// A controller for window tests: records every call the window makes, in order, as a line of text
// ("Connect", "setOutput(0,false)", "FeedOverride(100)", "LinearBuffered(1,2,3)"), answers Connect
// as configured, and keeps the machine state (homed, guard, emergency stop, position) that the test
// sets. Like the real drivers it posts a next-block request to its owner from RunStart and from
// each GetNextBlock, so the window's block feeder runs through the event loop as it does on a
// machine, and its M-codes pump messages while they "wait", so a test can press STOP (or open the
// guard) in the middle of one. A tool change then asks for the tool ("ToolPrompt") as the drivers
// do, with the axes at rest; the manual-move waits, the wait for motion complete (the tail of a
// run), the jog stop and the stop itself pump messages too. Moves outside the working area are
// refused by the controller base, with its message, exactly as on a machine; like the Vorn
// driver it drops moves while its own stop is set ("Dropped LinearBuffered(...)").
//
// The factory makes the kind the window asks for: for the Vorn controller one that takes arcs by
// end point and centre ("ArcXY(end1,end2,centre1,centre2,direction)"), for the NextMove controller
// one that takes them by centre and sweep ("ArcXY(centre1,centre2,degrees)").

#include "app/ControllerFactory.h"
#include "core/ControllerBasic.h"
#include "core/MachineUnits.h"
#include "platform/wire/NumText.h"
#include "core/UiUtilities.h"
#include "platform/ui/UiService.h"

#include <memory>
#include <string>
#include <vector>

class TRecordingController : public TControllerBasic {
public:
    // The log may be shared with the factory below, so that creation shows in the same order.
    explicit TRecordingController(std::shared_ptr<std::vector<std::string>> log = nullptr)
        : log_(log ? std::move(log) : std::make_shared<std::vector<std::string>>()) {}

    // ---- What the test sets ----
    bool connectResult = true;   // what Connect answers
    bool homeResult = true;      // HomeAll makes the machine homed
    TIVector positionInSteps{};  // what ReadStatus reports
    bool estopped = false;       // taken over by ReadStatus
    bool guardOpen = false;      // taken over by ReadStatus
    bool postRequests = true;    // RunStart and GetNextBlock post a request to the owner
    bool atRest = true;          // whether the axes report rest, at each ReadStatus and Stop
    // While false, every wait and status poll finds the link closed (as the drivers' do); a wait
    // then returns.
    bool linkOpen = true;
    // The controller's latch of a stop it made by itself (0: none, 1: the emergency stop, 2:
    // another), read at every wait and status poll as the drivers read it; StopReset clears it.
    double machineStopCell = 0;
    // Runs inside Connect (before it answers), e.g. to show a message as a driver may.
    std::function<void()> onConnect;
    // Runs inside each M-code (after it is recorded, before the messages are pumped), e.g. to press
    // STOP or open the guard while the machine carries it out.
    std::function<void(int code, double data)> onMCode;
    // Runs inside HomeAll, likewise (a STOP there leaves the machine unhomed).
    std::function<void()> onHome;
    // Runs while the operator is asked to fit a tool (the axes at rest), after the M-code's wait.
    std::function<void(const std::string& text)> onToolPrompt;
    // Runs inside Stop, before it is recorded.
    std::function<void()> onStop;
    // Runs inside the waits of a manual move (WaitForMotionStarted, WaitForMotionComplete,
    // DoLinearRelative), the tail of a run (WaitForMotionComplete), a jog's stop (LinearJogStop)
    // and a stop (Stop), before the messages are pumped.
    std::function<void(const std::string& call)> onWait;

    // ---- What the test reads ----
    const std::vector<std::string>& Log() const { return *log_; }
    std::shared_ptr<std::vector<std::string>> SharedLog() const { return log_; }
    void ClearLog() { log_->clear(); }
    // Index of the first line equal to `line`, -1 when there is none.
    int IndexOf(const std::string& line) const {
        for (size_t i = 0; i < log_->size(); ++i)
            if ((*log_)[i] == line) return static_cast<int>(i);
        return -1;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : *log_) n += l == line;
        return n;
    }
    void RaiseDebug(const std::string& text) { DoDebugMessage(text); }
    // The driver finds its link lost (a poll that reads the controller's report that it stopped by
    // itself, say).
    void FindLinkLost(TLinkLoss why) { LinkFoundLost(why); }
    void RaiseError(const std::string& text) { DoErrorMessage(text); }

    // ---- The interface ----
    void ApplyFeed(double Value) override {
        TControllerBasic::ApplyFeed(Value);
        Record("Feed(" + Num(Value) + ")");
    }
    void ApplyFeedOverride(double Value) override {
        fFeedOverride = Value;
        Record("FeedOverride(" + Num(Value) + ")");
    }
    void Initialise() override { Record("Initialise"); }
    bool Connect() override {
        Record("Connect");
        if (onConnect) onConnect();
        Connected = connectResult;
        return Connected;
    }
    void Disconnect() override {
        Record("Disconnect");
        TControllerBasic::Disconnect();
        Connected = false;
    }
    void ReadStatus() override {
        Record("ReadStatus");
        CheckLink();
        TakeStatus();
    }
    void UpdateStatusString() override { StatusString = GuardEstopStatusText(GuardOpen, IsEstopped); }
    void DoLinearBuffered(double x, double y, double z) override {
        Record(Dropped() + "LinearBuffered(" + Xyz(x, y, z) + ")");
    }
    void DoRapidBuffered(double x, double y, double z) override {
        Record(Dropped() + "RapidBuffered(" + Xyz(x, y, z) + ")");
    }
    void DoLinearRelative(double x, double y, double z) override {
        Record(Dropped() + "LinearRelative(" + Xyz(x, y, z) + ")");
        Wait("LinearRelative");
    }
    // Both drivers read the status here (not recorded, to keep the logs short).
    void StartBufferedMoves() override {
        Record("StartBufferedMoves");
        TakeStatus();
    }
    void DoMCodeBuffered(int aMcode, double Data) override {
        const unsigned mark = StopMark();
        Record("MCode(" + std::to_string(aMcode) + "," + Num(Data) + ")");
        if (onMCode) onMCode(aMcode, Data);
        ui::PumpMessages();
        CheckLink();
        // A tool change asks for the tool once the queue has run out, unless a STOP came.
        if (aMcode >= 600 && !StoppedSince(mark)) AskForToolChange(aMcode, Data, [] { return true; });
    }
    void ShowToolPrompt(const std::string& text) override {
        Record("ToolPrompt");
        if (onToolPrompt) onToolPrompt(text);
        ui::PumpMessages();
    }
    void LinearJog(int Axis, int Direction) override {
        Record("LinearJog(" + std::to_string(Axis) + "," + std::to_string(Direction) + ")");
    }
    void LinearJogStop() override {
        Record("LinearJogStop");
        Wait("LinearJogStop");
    }
    void FinishMoves() override { Record("FinishMoves"); }
    void HomeAll() override {
        Record("HomeAll");
        Stopped = false;
        if (onHome) onHome();
        ui::PumpMessages();
        CheckLink();
        Homed = homeResult && !Stopped;
    }
    // Like the Vorn driver, which waits for the axes to come to rest after its stop.
    void Stop() override {
        if (onStop) onStop();
        Record("Stop");
        CountStop();
        Stopped = true;
        Wait("Stop");
        AtRest = atRest;
    }
    void StopReset() override {
        Record("StopReset");
        Stopped = false;
        ReleaseMachineStop([this] {
            Record("ReleaseMachineStop");
            machineStopCell = 0;
        });
    }
    bool IsStopped() const { return Stopped; }
    void Update() override { Record("Update"); }
    void RunStart() override {
        Record("RunStart");
        if (postRequests) PostNextBlock(ownerHandle, 0, 0);
    }
    void RunStop() override { Record("RunStop"); }
    void ClearRequestFlag() override { Record("ClearRequestFlag"); }
    void setOutput(unsigned OutputNumber, bool TrueIsOn) override {
        Record("setOutput(" + std::to_string(OutputNumber) + "," + (TrueIsOn ? "true" : "false") + ")");
    }
    void WaitForMotionStarted() override {
        Record("WaitForMotionStarted");
        Wait("WaitForMotionStarted");
    }
    void WaitForMotionComplete() override {
        Record("WaitForMotionComplete");
        Wait("WaitForMotionComplete");
    }
    void GetNextBlock() override {
        Record("GetNextBlock");
        if (postRequests) PostNextBlock(ownerHandle, 0, 0);
    }

protected:
    void TakeStatus() {
        CurrentPosInSteps = positionInSteps;
        StepsToMM(CurrentPosInSteps, CurrentPos);
        IsEstopped = estopped;
        GuardOpen = guardOpen;
        AtRest = atRest;
        StatusString = GuardEstopStatusText(GuardOpen, IsEstopped);
    }
    static std::string Num(double value) { return FloatToText(value); }
    static std::string Xyz(double x, double y, double z) { return Num(x) + "," + Num(y) + "," + Num(z); }
    void Record(std::string line) { log_->push_back(std::move(line)); }
    std::string Dropped() const { return Stopped ? "Dropped " : ""; }
    void Wait(const std::string& call) {
        if (onWait) onWait(call);
        ui::PumpMessages();
        CheckLink();
    }
    void CheckLink() {
        if (!linkOpen && Connected) LinkFoundLost();
        if (Connected) TakeMachineStopCell(machineStopCell);
    }

private:

    std::shared_ptr<std::vector<std::string>> log_;
};

// Arcs by end point and centre, direction 1 clockwise (as the Vorn driver takes them).
class TRecordingEndCentreController : public TRecordingController, public TEndCentreArcs {
public:
    using TRecordingController::TRecordingController;
    bool ArcXYBuffered(double e1, double e2, double c1, double c2, int d) override { return Arc("ArcXY", e1, e2, c1, c2, d); }
    bool ArcXZBuffered(double e1, double e2, double c1, double c2, int d) override { return Arc("ArcXZ", e1, e2, c1, c2, d); }
    bool ArcYZBuffered(double e1, double e2, double c1, double c2, int d) override { return Arc("ArcYZ", e1, e2, c1, c2, d); }
    bool arcResult = true; // what the arcs answer (false: refused as outside the working area)

private:
    bool Arc(const char* name, double e1, double e2, double c1, double c2, int d) {
        Record(std::string(name) + "(" + Num(e1) + "," + Num(e2) + "," + Num(c1) + "," + Num(c2) + "," +
               std::to_string(d) + ")");
        return arcResult;
    }
};

// Arcs by centre and sweep in degrees, positive clockwise (as the NextMove driver takes them).
class TRecordingCentreSweepController : public TRecordingController, public TCentreSweepArcs {
public:
    using TRecordingController::TRecordingController;
    bool ArcXYBuffered(double c1, double c2, double a) override { return Arc("ArcXY(" + Xyz(c1, c2, a) + ")"); }
    bool ArcXZBuffered(double c1, double c2, double a) override { return Arc("ArcXZ(" + Xyz(c1, c2, a) + ")"); }
    bool ArcYZBuffered(double c1, double c2, double a) override { return Arc("ArcYZ(" + Xyz(c1, c2, a) + ")"); }
    bool arcResult = true;

private:
    bool Arc(std::string line) {
        Record(std::move(line));
        return arcResult;
    }
};

// A factory for the window that makes one recording controller, logs "Create Vorn" or
// "Create NextMove" into the controller's log, and keeps a pointer to it for the test.
class TRecordingControllerFactory {
public:
    // Settings applied to the controller before the window sees it.
    std::function<void(TRecordingController&)> configure;

    TControllerFactory Factory() {
        return [this](TControllerKind kind) -> std::unique_ptr<TControllerBasic> {
            log->push_back(kind == TControllerKind::Vorn ? "Create Vorn" : "Create NextMove");
            std::unique_ptr<TRecordingController> controller;
            if (kind == TControllerKind::Vorn)
                controller = std::make_unique<TRecordingEndCentreController>(log);
            else
                controller = std::make_unique<TRecordingCentreSweepController>(log);
            if (configure) configure(*controller);
            made = controller.get();
            kinds.push_back(kind);
            return controller;
        };
    }

    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    TRecordingController* made = nullptr; // owned by the window
    std::vector<TControllerKind> kinds;
};
