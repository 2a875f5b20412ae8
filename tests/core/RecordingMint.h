#pragma once
// A Mint control for unit tests: records every call that changes something as a text line
// ("SetComms 36 1", "CircleA 0 1 6000 4000 -90"), keeps registers, inputs and outputs in memory,
// and fails on the calls a test names: as on a lost link, or as a request the controller refuses.
// The PC's heartbeats (register 37) are kept apart, in Beats(), unless `recordBeats` is set: they
// come from a thread of their own, which touches nothing else of the fake then.

#include "core/ControllerNextmove.h"
#include "platform/wire/NumText.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class TRecordingMint : public IMintController {
public:
    int build = 5500;
    int inputs = 0;  // input bank 0
    int outputs = 0; // output bank 0
    bool idle = true;
    int bufferStatus = 8; // room for another move
    int bufferFree[2] = {32, 32};
    double posDemand[3] = {0, 0, 0};
    std::map<int, float> comms;
    std::set<std::string> failing;  // operation names that throw as on a lost link
    std::set<std::string> refusing; // operation names the controller refuses, link kept
    std::vector<std::string> calls;
    bool recordBeats = false;
    std::vector<float> Beats() const {
        std::lock_guard lock(beatMutex_);
        return beats_;
    }
    // Called with the line of every call that changes something, heartbeats included, before it
    // is recorded (and before it fails).
    std::function<void(const std::string& call)> onCall;
    // Called at every read of a register, before the value is taken.
    std::function<void(int index)> onCommsRead;
    std::function<void(int code)> eventHandler;
    bool eventsInstalled = false;

    void RaiseEvent(int code) {
        if (eventsInstalled && eventHandler) eventHandler(code);
    }
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls)
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }
    bool Called(const std::string& line) const {
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }

    void SetUSBControllerLink(int node) override { Record("SetUSBControllerLink", {double(node)}); }
    void SetNullLink() override { Record("SetNullLink", {}); }
    int AAABuild() override {
        Check("AAABuild");
        return build;
    }
    void DoMintFileDownload(const std::string& fileName) override {
        Check("DoMintFileDownload");
        calls.push_back("DoMintFileDownload " + fileName);
    }
    void DoMintRun() override { Record("DoMintRun", {}); }
    void InstallDPREventHandler(bool install) override {
        Record("InstallDPREventHandler", {double(install)});
        eventsInstalled = install;
    }
    void SetOnDPREvent(std::function<void(int code)> handler) override { eventHandler = std::move(handler); }
    float Comms(int index) override {
        Check("Comms");
        if (onCommsRead) onCommsRead(index);
        return comms[index];
    }
    void SetComms(int index, float value) override {
        if (index == NextMoveComms::Heartbeat && !recordBeats) {
            std::lock_guard lock(beatMutex_);
            beats_.push_back(value);
            return;
        }
        Record("SetComms", {double(index), double(value)});
        comms[index] = value;
    }
    void DoCancel(int axis) override { Record("DoCancel", {double(axis)}); }
    void SetDriveEnable(int axis, bool enable) override {
        Record("SetDriveEnable", {double(axis), double(enable)});
    }
    void SetContourParameter(int axis, int parameter, double value) override {
        Record("SetContourParameter", {double(axis), double(parameter), value});
    }
    void SetContourAngle(int axis, double value) override {
        Record("SetContourAngle", {double(axis), value});
    }
    void SetContourMode(int axis, int value) override {
        Record("SetContourMode", {double(axis), double(value)});
    }
    void SetFeedrate(int axis, double value) override { Record("SetFeedrate", {double(axis), value}); }
    void VectorA(int count, std::span<const int> axes, std::span<const double> positions) override {
        Vector("VectorA", count, axes, positions);
    }
    void VectorR(int count, std::span<const int> axes, std::span<const double> positions) override {
        Vector("VectorR", count, axes, positions);
    }
    void CircleA(int axis1, int axis2, double centre1, double centre2, double angle) override {
        Record("CircleA", {double(axis1), double(axis2), centre1, centre2, angle});
    }
    void SetMoveA(int axis, double position) override { Record("SetMoveA", {double(axis), position}); }
    void SetHome(int axis, int value) override { Record("SetHome", {double(axis), double(value)}); }
    void DoStop(int axis) override { Record("DoStop", {double(axis)}); }
    bool Idle(int) override {
        Check("Idle");
        return idle;
    }
    int MoveBufferFree(int axis) override {
        Check("MoveBufferFree");
        return bufferFree[axis];
    }
    int MoveBufferStatus(int) override {
        Check("MoveBufferStatus");
        return bufferStatus;
    }
    double PosDemand(int axis) override {
        Check("PosDemand");
        return posDemand[axis];
    }
    int InState(int) override {
        Check("InState");
        return inputs;
    }
    int Out(int) override {
        Check("Out");
        return outputs;
    }
    void SetOut(int bank, int value) override {
        Record("SetOut", {double(bank), double(value)});
        outputs = value;
    }

private:
    void Check(const std::string& name) {
        if (failing.count(name)) throw TMintLinkLost(name + ": link lost");
        if (refusing.count(name)) throw std::runtime_error(name + ": refused");
    }
    void Record(const std::string& name, std::initializer_list<double> values) {
        std::string line = name;
        for (double value : values)
            line += " " + FloatToText(value);
        Taken(name, line);
    }
    void Vector(const std::string& name, int count, std::span<const int> axes,
                std::span<const double> positions) {
        std::string line = name + " " + IntToText(count);
        for (int axis : axes)
            line += " " + IntToText(axis);
        for (double position : positions)
            line += " " + FloatToText(position);
        Taken(name, line);
    }
    void Taken(const std::string& name, const std::string& line) {
        if (onCall) onCall(line);
        Check(name);
        calls.push_back(line);
    }

private:
    mutable std::mutex beatMutex_;
    std::vector<float> beats_;
};
