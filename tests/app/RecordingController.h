#pragma once
// A controller for window tests: records every call the window makes, in order, as a line of text
// ("Connect", "setOutput(0,false)", "FeedOverride(100)", "LinearBuffered(1,2,3)"), answers Connect
// as configured, and keeps the machine state (homed, guard, emergency stop, position) that the test
// sets. Like the real drivers it posts a next-block request to its owner from RunStart and from
// each GetNextBlock, so the window's block feeder runs through the event loop as it does on a
// machine.

#include "app/ControllerFactory.h"
#include "core/ControllerBasic.h"
#include "core/MachineUnits.h"
#include "platform/wire/NumText.h"
#include "core/UiUtilities.h"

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
    // Runs inside Connect (before it answers), e.g. to show a message as a driver may.
    std::function<void()> onConnect;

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
        CurrentPosInSteps = positionInSteps;
        StepsToMM(CurrentPosInSteps, CurrentPos);
        IsEstopped = estopped;
        GuardOpen = guardOpen;
        StatusString = GuardEstopStatusText(GuardOpen, IsEstopped);
    }
    void UpdateStatusString() override { StatusString = GuardEstopStatusText(GuardOpen, IsEstopped); }
    void DoLinearBuffered(double x, double y, double z) override { Record("LinearBuffered(" + Xyz(x, y, z) + ")"); }
    void DoRapidBuffered(double x, double y, double z) override { Record("RapidBuffered(" + Xyz(x, y, z) + ")"); }
    void DoLinearRelative(double x, double y, double z) override { Record("LinearRelative(" + Xyz(x, y, z) + ")"); }
    void StartBufferedMoves() override { Record("StartBufferedMoves"); }
    void DoMCodeBuffered(int aMcode, double Data) override {
        Record("MCode(" + std::to_string(aMcode) + "," + Num(Data) + ")");
    }
    void LinearJog(int Axis, int Direction) override {
        Record("LinearJog(" + std::to_string(Axis) + "," + std::to_string(Direction) + ")");
    }
    void LinearJogStop() override { Record("LinearJogStop"); }
    void FinishMoves() override { Record("FinishMoves"); }
    void HomeAll() override {
        Record("HomeAll");
        Homed = homeResult;
    }
    void Stop() override { Record("Stop"); }
    void StopReset() override { Record("StopReset"); }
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
    void WaitForMotionStarted() override { Record("WaitForMotionStarted"); }
    void WaitForMotionComplete() override { Record("WaitForMotionComplete"); }
    void GetNextBlock() override {
        Record("GetNextBlock");
        if (postRequests) PostNextBlock(ownerHandle, 0, 0);
    }

private:
    static std::string Num(double value) { return FloatToText(value); }
    static std::string Xyz(double x, double y, double z) { return Num(x) + "," + Num(y) + "," + Num(z); }
    void Record(std::string line) { log_->push_back(std::move(line)); }

    std::shared_ptr<std::vector<std::string>> log_;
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
            auto controller = std::make_unique<TRecordingController>(log);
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
