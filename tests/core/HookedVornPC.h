#pragma once
// The recording control with hooks around table calls, so a test can act at the exact moment the
// streaming thread reads or writes a cell.

#include "platform/vornpc/RecordingVornPC.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class THookedVornPC : public TRecordingVornPC {
public:
    std::function<void(int first)> beforeGetTable;
    std::function<void(int first)> afterSetTable;

    bool GetTable(int first, int count, std::span<double> values) override {
        if (beforeGetTable)
            beforeGetTable(first);
        return TRecordingVornPC::GetTable(first, count, values);
    }
    bool SetTable(int first, int count, std::span<const double> values) override {
        const bool ok = TRecordingVornPC::SetTable(first, count, values);
        if (afterSetTable)
            afterSetTable(first);
        return ok;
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
};
