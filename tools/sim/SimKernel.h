#pragma once
// Private to the simulator's own files: the motion kernel's move and process records, a session
// of the PC-control service, and the small helpers the files share.

#include "tools/sim/SimController.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdetail {

constexpr double Pi = 3.14159265358979323846;

// A long manual run must not grow the logs without bound.
template <typename T>
void Append(std::vector<T>& log, T entry, size_t limit) {
    if (limit > 1 && log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    log.push_back(std::move(entry));
}

inline std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

inline bool ValidAxis(int axis) { return axis >= 0 && axis < 3; }

} // namespace simdetail

struct TSimController::TMove {
    std::string kind = "linear";
    std::string source = "PC";
    std::vector<int> axes;
    std::array<double, 3> target{}; // reported, for the axes moved
    bool isArc = false;
    bool relativeArc = false; // end and centre relative to the start, sweep holds the direction
    double centre1 = 0, centre2 = 0, end1 = 0, end2 = 0, sweep = 0; // absolute, reported
    double speed = 0;    // steps per second
    bool mmPath = false; // path measured in mm (MAIN)
    bool obeyLimits = true;
    int homePhase = 0;   // 1 search, 2 back off
    int homeDirection = 0;

    // While it runs.
    std::array<double, 3> start{};
    double radius0 = 0, radius1 = 0, angle0 = 0;
    double length = 0, done = 0;
    double startMs = 0;
};

struct TSimController::TProcess {
    std::deque<TMove> queue;
    std::optional<TMove> active;
    std::array<double, 3> queuedEnd{};
    bool Busy() const { return active.has_value() || !queue.empty(); }
};

struct TSimController::TSession {
    enum class TKind { None, Vorn, NextMove } kind = TKind::None;
    int id = 0;
    std::vector<int> base{0};
    std::string process;
};
