/*
 * Runs queued moves for named processes in the position frame physical_ minus datum_. Enqueue
 * works out each move's end from where the process's last queued move ends, so chained moves join
 * up. StartNext activates the front move once no other process is moving its axes, taking its
 * start from the live position and working out homing targets and path length. TickMotion then
 * advances each active move by speed times elapsed time, clamps it at software limits and writes
 * physical_. FinishMove logs the segment and, after a completed back-off, moves the datum.
 */
#include "tools/sim/SimController.h"

#include "platform/wire/NumText.h"
#include "tools/sim/SimKernel.h"

#include <algorithm>
#include <cmath>

// The motion kernel: per-process move queues, linear and arc moves in steps (or along a path in
// millimetres for MAIN), software limits, homing in two phases, stops and cancels. Every
// function here runs with the controller's lock held.

using namespace simdetail;

namespace {

// Stands for a target with no end: a homing search facing away from its switch runs until a limit
// or a cancel ends it.
constexpr double Unbounded = 1e12;
constexpr double SwitchWidth = 1; // steps

// Divisor from steps to path units; Z takes its own scale when positive, and a missing scale gives
// 1, so a steps move passes zeros and measures in steps.
double AxisScale(int axis, double stepsPerMM, double stepsPerMMZ) {
    double scale = axis == 2 && stepsPerMMZ > 0 ? stepsPerMMZ : stepsPerMM;
    return scale > 0 ? scale : 1.0;
}

} // namespace

// A busy process chains onto the end of its last queued move; an idle one starts from the live
// position.
std::array<double, 3> TSimController::QueueEnd(const TProcess& process) const {
    if (process.Busy()) return process.queuedEnd;
    std::array<double, 3> position;
    for (int i = 0; i < 3; ++i) position[static_cast<size_t>(i)] = physical_[i] - datum_[i];
    return position;
}

// Returns an empty string on success or the error text; a process is created on first use, and a
// zero capacity sets no limit.
std::string TSimController::Enqueue(const std::string& processName, TMove move, size_t capacity) {
    if (estop_) return "emergency stop";
    auto& process = processes_[processName];
    if (!process) process = std::make_unique<TProcess>();
    if (capacity && process->queue.size() >= capacity) return "move buffer full";
    std::array<double, 3> start = QueueEnd(*process);
    std::array<double, 3> end = start;
    if (move.isArc) {
        int a1 = move.axes[0], a2 = move.axes[1];
        if (move.relativeArc) {
            // Relative end and centre; sweep holds the direction (+1 counter-clockwise, -1 clockwise).
            bool clockwise = move.sweep < 0;
            move.end1 += start[a1];
            move.end2 += start[a2];
            move.centre1 += start[a1];
            move.centre2 += start[a2];
            double a0 = std::atan2(start[a2] - move.centre2, start[a1] - move.centre1);
            double a = std::atan2(move.end2 - move.centre2, move.end1 - move.centre1);
            double sweep = a - a0;
            // The raw angle difference is pushed to the requested side. Example: start angle 0,
            // end angle π/2, clockwise gives π/2 - 2π = -3π/2; an end equal to the start gives a
            // full turn.
            if (clockwise) {
                while (sweep >= -1e-12) sweep -= 2 * Pi;
            } else {
                while (sweep <= 1e-12) sweep += 2 * Pi;
            }
            if (sweep > 2 * Pi || sweep < -2 * Pi) sweep = std::fmod(sweep, 2 * Pi);
            move.sweep = sweep;
        } else {
            // Absolute centre and a signed sweep: the end follows.
            double r = std::hypot(start[a1] - move.centre1, start[a2] - move.centre2);
            double a0 = std::atan2(start[a2] - move.centre2, start[a1] - move.centre1);
            // The end is the start rotated by the sweep about the centre: centre (0,0), start
            // (10,0), sweep π/2 gives about (0,10).
            move.end1 = move.centre1 + r * std::cos(a0 + move.sweep);
            move.end2 = move.centre2 + r * std::sin(a0 + move.sweep);
        }
        end[a1] = move.end1;
        end[a2] = move.end2;
    } else if (move.homePhase == 0) {
        for (int axis : move.axes) end[axis] = move.target[axis];
    }
    process->queuedEnd = end;
    process->queue.push_back(std::move(move));
    // An idle process starts the move now; otherwise it waits for TickMotion or FinishMove to
    // reach it.
    if (!process->active) StartNext(*process);
    return {};
}

// Only other processes' active moves count; their queued moves do not hold axes.
bool TSimController::AxesTaken(const TProcess& process, const TMove& move) const {
    for (const auto& [name, other] : processes_) {
        if (other.get() == &process || !other->active) continue;
        for (int axis : move.axes)
            if (std::count(other->active->axes.begin(), other->active->axes.end(), axis)) return true;
    }
    return false;
}

// Returns true when a move became active. A blocked front move waits rather than being skipped, so
// a process keeps its order.
bool TSimController::StartNext(TProcess& process) {
    while (!process.queue.empty()) {
        // An axis runs one move at a time: a move waits while another process moves its axes.
        if (AxesTaken(process, process.queue.front())) return false;
        TMove move = std::move(process.queue.front());
        process.queue.pop_front();
        // The start is read at activation, not taken from queuedEnd, because an earlier move may
        // have stopped short at a limit.
        for (int i = 0; i < 3; ++i) move.start[i] = physical_[i] - datum_[i];
        if (move.homePhase) {
            int axis = move.axes[0];
            double d = move.homeDirection;
            move.target = move.start;
            // Distance to the switch in the search direction, positive when the switch lies ahead.
            // Example: switch 100, position 40, direction +1 gives 60 and a target at the switch;
            // direction -1 gives -60 and an unbounded search.
            const double ahead = (config_.homeSwitch[axis] - physical_[axis]) * d;
            // Within half a step of the switch it is already made: the search ends where it starts.
            if (move.homePhase == 1 && std::abs(ahead) <= SwitchWidth / 2)
                move.target[axis] = move.start[axis];
            else if (move.homePhase == 1)
                move.target[axis] =
                    ahead > 0 ? config_.homeSwitch[axis] - datum_[axis] : move.start[axis] + d * Unbounded;
            else
                move.target[axis] = move.start[axis] - d * config_.homeBackOff;
        } else if (!move.isArc) {
            // Axes the move does not name keep their start, so they add no length and stay still.
            std::array<double, 3> target = move.start;
            for (int axis : move.axes) target[axis] = move.target[axis];
            move.target = target;
        }
        // An mm path takes its step scales from table_; a steps move passes zeros, which AxisScale
        // turns into 1.
        double stepsPerMM = move.mmPath ? table_[39] : 0, stepsPerMMZ = move.mmPath ? table_[57] : 0;
        if (move.isArc) {
            int a1 = move.axes[0], a2 = move.axes[1];
            // The two radii may differ; the path blends them linearly, so an uneven arc becomes a
            // spiral that still meets its end.
            move.radius0 = std::hypot(move.start[a1] - move.centre1, move.start[a2] - move.centre2);
            move.radius1 = std::hypot(move.end1 - move.centre1, move.end2 - move.centre2);
            move.angle0 = std::atan2(move.start[a2] - move.centre2, move.start[a1] - move.centre1);
            // Length from a fine polyline, in the path's own units.
            const int n = 64;
            double length = 0;
            double p1 = move.start[a1], p2 = move.start[a2];
            for (int k = 1; k <= n; ++k) {
                double t = static_cast<double>(k) / n;
                double r = move.radius0 + (move.radius1 - move.radius0) * t;
                double q1 = move.centre1 + r * std::cos(move.angle0 + move.sweep * t);
                double q2 = move.centre2 + r * std::sin(move.angle0 + move.sweep * t);
                length += std::hypot((q1 - p1) / AxisScale(a1, stepsPerMM, stepsPerMMZ),
                                     (q2 - p2) / AxisScale(a2, stepsPerMM, stepsPerMMZ));
                p1 = q1;
                p2 = q2;
            }
            move.length = length;
        } else {
            double sum = 0;
            for (int axis = 0; axis < 3; ++axis) {
                double d = (move.target[axis] - move.start[axis]) / AxisScale(axis, stepsPerMM, stepsPerMMZ);
                sum += d * d;
            }
            // Straight-line length over all three axes in path units.
            move.length = std::sqrt(sum);
        }
        move.done = 0;
        move.startMs = now_;
        process.active = std::move(move);
        return true;
    }
    return false;
}

void TSimController::FinishMove(TProcess& process, bool completed) {
    // Without an active move there is nothing to log.
    if (!process.active) return;
    TMove& move = *process.active;
    TSimSegment segment;
    segment.kind = move.kind;
    segment.source = move.source;
    segment.start = move.start;
    // The logged end is where the axes actually stand, which differs from the target for an
    // interrupted move.
    for (int i = 0; i < 3; ++i) segment.end[i] = physical_[i] - datum_[i];
    segment.startMm = ToMm(segment.start);
    segment.endMm = ToMm(segment.end);
    segment.speed = move.speed;
    segment.spindle = Spindle();
    segment.completed = completed;
    segment.startMs = move.startMs;
    segment.endMs = now_;
    TSimMotionEntry entry;
    entry.segment = std::move(segment);
    RecordMotion(std::move(entry));
    // Read before reset, since move refers into the optional that reset destroys.
    bool setDatum = completed && move.homePhase == 2;
    int axis = move.axes.empty() ? 0 : move.axes[0];
    process.active.reset();
    if (setDatum) {
        // The switch's back-off position becomes zero, and the axis's limit error clears.
        datum_[axis] = physical_[axis];
        motionError_[axis] = false;
        AddEvent("datum", "axis " + IntToText(axis) + " homed", axis);
    }
}

// Each process moves independently; a move that ends starts the next, which only advances on the
// following tick.
void TSimController::TickMotion(double dtMs) {
    for (auto& [name, process] : processes_) {
        if (!process->active && !StartNext(*process)) continue;
        TMove& move = *process->active;
        // Progress in path units per second. Example: speed 800 steps/s over 400 steps per mm
        // gives 2 mm/s, so 500 ms adds 1 mm.
        double rate = move.mmPath && table_[39] > 0 ? move.speed / table_[39] : move.speed;
        if (rate <= 0) continue; // a zero speed holds the move
        move.done += rate * dtMs / 1000.0;
        // A zero-length move completes on its first tick.
        double t = move.length > 0 ? std::min(1.0, move.done / move.length) : 1.0;
        std::array<double, 3> p{};
        if (move.isArc) {
            p = move.start;
            int a1 = move.axes[0], a2 = move.axes[1];
            if (t >= 1.0) {
                p[a1] = move.end1;
                p[a2] = move.end2;
            } else {
                double r = move.radius0 + (move.radius1 - move.radius0) * t;
                p[a1] = move.centre1 + r * std::cos(move.angle0 + move.sweep * t);
                p[a2] = move.centre2 + r * std::sin(move.angle0 + move.sweep * t);
            }
        } else {
            for (int i = 0; i < 3; ++i) p[i] = move.start[i] + (move.target[i] - move.start[i]) * t;
        }
        bool atLimit = false;
        // Limits are compared in the datum frame, per axis of the move; a crossing clamps the axis
        // and flags its error.
        if (move.obeyLimits) {
            for (int axis : move.axes) {
                double high = params_[axis]["FS_LIMIT"], low = params_[axis]["RS_LIMIT"];
                if (p[axis] > high || p[axis] < low) {
                    p[axis] = std::clamp(p[axis], low, high);
                    atLimit = true;
                    motionError_[axis] = true;
                    AddEvent("limit", "axis " + IntToText(axis) + " at its software limit", axis);
                }
            }
        }
        // Only the move's own axes: other processes may be moving the rest.
        for (int axis : move.axes) physical_[axis] = p[axis] + datum_[axis];
        // A limit interrupts the move and drops the rest of this process's queue; other processes
        // carry on.
        if (atLimit) {
            FinishMove(*process, false);
            process->queue.clear();
        } else if (t >= 1.0) {
            FinishMove(*process, true);
            StartNext(*process);
        }
    }
}

// Queued moves count as motion even before they start.
bool TSimController::AnyMotion() const {
    for (const auto& [name, process] : processes_)
        if (process->Busy()) return true;
    return false;
}

// An axis is busy if any process has it in an active or a queued move.
bool TSimController::AxisBusy(int axis) const {
    for (const auto& [name, process] : processes_) {
        if (process->active && std::count(process->active->axes.begin(), process->active->axes.end(), axis)) return true;
        for (const auto& move : process->queue)
            if (std::count(move.axes.begin(), move.axes.end(), axis)) return true;
    }
    return false;
}

// Axes stay where they got to; each active move is logged as interrupted.
void TSimController::StopAll() {
    for (auto& [name, process] : processes_) {
        FinishMove(*process, false);
        process->queue.clear();
    }
}

void TSimController::CancelAxis(int axis) {
    auto involves = [axis](const TMove& move) { return std::count(move.axes.begin(), move.axes.end(), axis) > 0; };
    for (auto& [name, process] : processes_) {
        // Queued moves go first so StartNext cannot pick up another move on this axis.
        std::erase_if(process->queue, involves);
        if (process->active && involves(*process->active)) {
            FinishMove(*process, false);
            StartNext(*process);
        }
    }
}

// Sequence 3 homes in the positive direction, 4 in the negative. Two moves go to the DATUMn
// process: a search at SPEED, then a back-off at CREEP. A Mint move obeys limits only when
// nextMoveLimits is set. If the search cannot be queued, the back-off is not queued either.
std::string TSimController::StartDatum(int axis, int sequence, const std::string& source) {
    if (!ValidAxis(axis) || (sequence != 3 && sequence != 4)) return "bad datum";
    if (auto it = processes_.find("DATUM" + IntToText(axis)); it != processes_.end() && it->second->Busy())
        return "axis is homing";
    TMove search;
    search.kind = "homing";
    search.source = source;
    search.axes = {axis};
    search.homePhase = 1;
    search.homeDirection = sequence == 3 ? 1 : -1;
    search.speed = params_[axis]["SPEED"];
    search.obeyLimits = source != "Mint" || config_.nextMoveLimits;
    TMove backOff = search;
    backOff.homePhase = 2;
    backOff.speed = params_[axis]["CREEP"];
    std::string error = Enqueue("DATUM" + IntToText(axis), search);
    if (error.empty()) error = Enqueue("DATUM" + IntToText(axis), backOff);
    return error;
}

