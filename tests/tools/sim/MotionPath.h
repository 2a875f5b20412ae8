#pragma once
// The path end-to-end tests expect the simulated machine to take, compared line by line with the
// simulator's motion log: segments (kind, source, start and end in steps, speed, completed), the
// M-codes it took and the outputs it changed, in order. Times are left out: they depend on how
// fast the PC fed the controller. A segment that moves nothing (a driver may queue one) is no part
// of the path, on either side.

#include "tools/sim/SimController.h"

#include <array>
#include <string>
#include <vector>

// The motion log as path lines.
inline std::vector<std::string> PathLines(const std::vector<TSimMotionEntry>& log) {
    std::vector<std::string> lines;
    for (const TSimMotionEntry& entry : log)
        if (entry.kind != TSimMotionEntry::TKind::Segment || entry.segment.start != entry.segment.end)
            lines.push_back(MotionLogLine(entry, false));
    return lines;
}

class TExpectedPath {
public:
    explicit TExpectedPath(std::array<double, 3> start) : at_(start) {}

    // A completed segment from where the last one ended.
    TExpectedPath& Segment(const std::string& kind, const std::string& source, std::array<double, 3> to,
                           double speed) {
        TSimMotionEntry entry;
        entry.segment.kind = kind;
        entry.segment.source = source;
        entry.segment.start = at_;
        entry.segment.end = to;
        entry.segment.speed = speed;
        Add(entry);
        at_ = to;
        return *this;
    }
    TExpectedPath& Mcode(int code) {
        TSimMotionEntry entry;
        entry.kind = TSimMotionEntry::TKind::Mcode;
        entry.number = code;
        Add(entry);
        return *this;
    }
    TExpectedPath& Output(int output, bool on) {
        TSimMotionEntry entry;
        entry.kind = TSimMotionEntry::TKind::Output;
        entry.number = output;
        entry.on = on;
        Add(entry);
        return *this;
    }

    const std::array<double, 3>& At() const { return at_; }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    void Add(const TSimMotionEntry& entry) {
        const std::vector<std::string> line = PathLines({entry});
        lines_.insert(lines_.end(), line.begin(), line.end());
    }

    std::array<double, 3> at_;
    std::vector<std::string> lines_;
};
