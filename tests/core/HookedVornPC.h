#pragma once
// The recording control with hooks around table calls, so a test can act at the exact moment the
// streaming thread reads or writes a cell, and before every call that starts motion or switches an
// output.

#include "core/VornThread.h"
#include "platform/vornpc/RecordingVornPC.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class THookedVornPC : public TRecordingVornPC {
public:
    std::function<void(int first)> beforeGetTable;
    // After the values were taken, before the caller sees them.
    std::function<void(int first)> afterGetTable;
    std::function<void(int first)> afterSetTable;
    // Called with the request line before every call that starts motion or switches an output.
    std::function<void(const std::string& request)> beforeStart;

    bool GetTable(int first, int count, std::span<double> values) override {
        if (beforeGetTable)
            beforeGetTable(first);
        const bool ok = TRecordingVornPC::GetTable(first, count, values);
        if (afterGetTable)
            afterGetTable(first);
        return ok;
    }
    bool SetTable(int first, int count, std::span<const double> values) override {
        const bool ok = TRecordingVornPC::SetTable(first, count, values);
        // Not for the heartbeat, whose thread writes while the test's hooks change.
        if (afterSetTable && first != VornCells::PcHeartbeat)
            afterSetTable(first);
        return ok;
    }

    bool MoveAbs(int count, std::span<const double> positions) override {
        Starting(vornrequest::MoveAbs(count, positions));
        return TRecordingVornPC::MoveAbs(count, positions);
    }
    bool MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) override {
        Starting(vornrequest::MoveAbsSP(count, positions, axes));
        return TRecordingVornPC::MoveAbsSP(count, positions, axes);
    }
    bool MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                       double linear) override {
        Starting(vornrequest::MoveHelicalSP(finish1, finish2, centre1, centre2, direction, linear));
        return TRecordingVornPC::MoveHelicalSP(finish1, finish2, centre1, centre2, direction, linear);
    }
    bool Datum(int sequence, int axis) override {
        Starting(vornrequest::Datum(sequence, axis));
        return TRecordingVornPC::Datum(sequence, axis);
    }
    bool Op(int output, int state) override {
        Starting(vornrequest::Op(output, state));
        return TRecordingVornPC::Op(output, state);
    }

    // The recorded calls starting with `prefix`, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : Calls())
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
    bool Called(const std::string& line) const {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }

private:
    void Starting(const std::string& request) {
        if (beforeStart)
            beforeStart(request);
    }
};
