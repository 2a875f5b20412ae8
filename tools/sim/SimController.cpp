#include "tools/sim/SimController.h"

#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"
#include "tools/sim/SimCommandPort.h"
#include "tools/sim/SimSocket.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// A long manual run must not grow the logs without bound.
template <typename T>
void Append(std::vector<T>& log, T entry, size_t limit) {
    if (limit > 1 && log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    log.push_back(std::move(entry));
}

constexpr double Pi = 3.14159265358979323846;
constexpr double Unbounded = 1e12;

const char* const SettableParameters[] = {"SPEED",         "CREEP",           "FS_LIMIT",         "RS_LIMIT",
                                          "FORCE_SPEED",   "ENDMOVE_SPEED",   "STARTMOVE_SPEED",  "LOOKAHEAD_FACTOR"};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

bool ValidAxis(int axis) { return axis >= 0 && axis < 3; }

// "RUNTYPE "name", a, p" and "RUNTYPE "name",a[,p]".
bool ParseRunType(std::string_view text, std::string& name, int& mode, int& priority) {
    std::string upper = Upper(Trimmed(text));
    if (upper.rfind("RUNTYPE", 0) != 0) return false;
    std::string_view rest = std::string_view(text).substr(text.find_first_not_of(" \t") + 7);
    auto open = rest.find('"');
    auto close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) return false;
    if (Trimmed(rest.substr(0, open)).size() != 0) return false;
    name = std::string(rest.substr(open + 1, close - open - 1));
    rest.remove_prefix(close + 1);
    std::vector<int> numbers;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        if (comma == std::string_view::npos || Trimmed(rest.substr(0, comma)).size() != 0) return false;
        rest.remove_prefix(comma + 1);
        auto next = rest.find(',');
        int value = 0;
        if (!TryTextToInt(Trimmed(rest.substr(0, next)), value)) return false;
        numbers.push_back(value);
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    }
    if (name.empty() || numbers.empty() || numbers.size() > 2) return false;
    mode = numbers[0];
    priority = numbers.size() > 1 ? numbers[1] : 0;
    return true;
}

} // namespace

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

TSimController::TSimController(TSimConfig config) : config_(std::move(config)) {
    table_.assign(TableSize, 0.0);
    vr_.assign(VrSize, 0.0);
    vr_[0] = config_.initialVersion;
    comms_.assign(CommsSize, 0.0);
    physical_ = config_.initialPosition;
    for (auto& p : params_) {
        p = {{"SPEED", 1000},        {"CREEP", 100},          {"FS_LIMIT", 2e6},
             {"RS_LIMIT", -2e6},     {"FORCE_SPEED", 1000},   {"ENDMOVE_SPEED", 0},
             {"STARTMOVE_SPEED", 0}, {"LOOKAHEAD_FACTOR", 1}, {"REP_DIST", 5e6}};
    }
    mainSpeed_ = params_[0]["SPEED"];
    if (config_.mainPresent) {
        TSimProgram main;
        main.name = "MAIN";
        main.text = "' stream executor";
        main.runType = "AUTO";
        main.priority = 1;
        main.compiled = true;
        main.running = config_.mainRunning;
        programs_.push_back(main);
        mainRunning_ = config_.mainRunning;
    }
}

TSimController::~TSimController() { Stop(); }

bool TSimController::Start(std::string& error) {
    pcListener_ = std::make_unique<TSimListener>();
    if (!pcListener_->Start(config_.address, config_.pcPort, [this](TSimConnection& c) { Serve(c); }, error))
        return false;
    if (config_.cmdPort >= 0) {
        commandPort_ = std::make_unique<TSimCommandPort>(*this);
        if (!commandPort_->Start(config_.address, config_.cmdPort, error)) {
            pcListener_->Stop();
            return false;
        }
    }
    if (!config_.manualTime) {
        stopClock_ = false;
        clock_ = std::thread([this] { ClockLoop(); });
    }
    return true;
}

void TSimController::Stop() {
    if (pcListener_) pcListener_->Stop();
    if (commandPort_) commandPort_->Stop();
    {
        std::lock_guard lock(mutex_);
        stopClock_ = true;
    }
    clockWake_.notify_all();
    if (clock_.joinable()) clock_.join();
}

TSimConfig TSimController::Config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

int TSimController::PcPort() const { return pcListener_ ? pcListener_->Port() : 0; }
int TSimController::CmdPort() const { return commandPort_ ? commandPort_->Port() : 0; }

// ---- clock -------------------------------------------------------------------------------------

void TSimController::ClockLoop() {
    auto last = std::chrono::steady_clock::now();
    double carry = 0;
    std::unique_lock lock(mutex_);
    while (!stopClock_) {
        clockWake_.wait_for(lock, std::chrono::milliseconds(1));
        auto now = std::chrono::steady_clock::now();
        carry += std::chrono::duration<double, std::milli>(now - last).count() * config_.timeScale;
        last = now;
        // Time slips rather than letting the lock be held for long.
        int ticks = 0;
        while (carry >= 1.0 && ticks < 2000) {
            Tick(1.0);
            carry -= 1.0;
            ++ticks;
        }
        if (carry > 1.0) carry = 0;
        idleChanged_.notify_all();
    }
}

void TSimController::Advance(double ms) {
    std::lock_guard lock(mutex_);
    for (; ms > 0; ms -= 1.0) Tick(std::min(1.0, ms));
    idleChanged_.notify_all();
}

double TSimController::NowMs() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void TSimController::SetTimeScale(double scale) {
    std::lock_guard lock(mutex_);
    config_.timeScale = scale;
}

bool TSimController::WaitIdle(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !AnyMotion() && !mcodeBusy_ && !mintMcodeBusy_ && table_[18] == 0 &&
               (!mainRunning_ || table_[998] >= table_[999]);
    });
}

void TSimController::Tick(double dtMs) {
    now_ += dtMs;
    TickMain(dtMs);
    TickMint(dtMs);
    TickMotion(dtMs);
}

// ---- MAIN --------------------------------------------------------------------------------------

void TSimController::TickMain(double dtMs) {
    if (!mainRunning_) return;
    if (mcodeBusy_) {
        if (mcodeLeft_ >= 0) {
            mcodeLeft_ -= dtMs;
            if (mcodeLeft_ <= 0) {
                mcodeBusy_ = false;
                table_[18] = 0;
                table_[1] = 0;
                AddEvent("mcode", "M" + IntToText(mcode_) + " done", mcode_);
            }
        }
    } else if (table_[18] != 0 && TakesMcode(dtMs)) {
        mcode_ = RoundToInt(table_[18]);
        mcodeBusy_ = true;
        table_[1] = 1;
        // As vorncode/MAIN.bas does: the spindle is output 8.
        if (mcode_ == 3) outputs_[8] = 1;
        if (mcode_ == 5 || mcode_ == 30) outputs_[8] = 0;
        auto it = mcodeDwell_.find(mcode_);
        mcodeLeft_ = it != mcodeDwell_.end() ? it->second : config_.mcodeDwellMs;
        AddEvent("mcode", "M" + IntToText(mcode_), mcode_);
    }

    int r = TruncToInt(table_[998]);
    int w = TruncToInt(table_[999]);
    // A stream error holds until the PC moves the read counter (its reset of the stream).
    if (streamError_ && r != streamErrorAt_) streamError_ = false;
    if (mainStalled_ || streamError_ || estop_) return;
    auto& main = processes_["MAIN"];
    if (!main) main = std::make_unique<TProcess>();
    while (r < w && main->queue.size() < static_cast<size_t>(config_.mainBufferMoves)) {
        if (r < 0 || 1000 + w > TableSize) {
            streamError_ = true;
            streamErrorAt_ = r;
            AddEvent("stream-error", "counters out of range", r);
            return;
        }
        int code = TruncToInt(table_[1000 + r]);
        int length = code == 0 || code == 1 ? 4 : code >= 2 && code <= 4 ? 7 : code == 10 ? 2 : 0;
        if (length == 0) {
            streamError_ = true;
            streamErrorAt_ = r;
            AddEvent("stream-error", "unknown record code " + IntToText(code), code);
            return;
        }
        if (r + length > w) return; // the rest of the record is not written yet
        std::string error = StartMainRecord(code, &table_[1000 + r + 1]);
        if (!error.empty()) AddEvent("stream-error", error, code);
        r += length;
        table_[998] = r;
        AddEvent("record", "code " + IntToText(code), r);
    }
}

// A request waits a while before MAIN notices it; the PC's busy mark stays as the PC wrote it.
bool TSimController::TakesMcode(double dtMs) {
    if (mcodeTakeLeft_ < 0) mcodeTakeLeft_ = config_.mcodeTakeMs;
    mcodeTakeLeft_ -= dtMs;
    if (mcodeTakeLeft_ > 0) return false;
    mcodeTakeLeft_ = -1;
    return true;
}

std::string TSimController::StartMainRecord(int code, const double* v) {
    if (code == 10) {
        mainSpeed_ = v[0];
        for (auto& p : params_) p["SPEED"] = v[0];
        return {};
    }
    TMove move;
    move.source = "MAIN";
    move.speed = mainSpeed_ * params_[0]["LOOKAHEAD_FACTOR"];
    move.mmPath = table_[39] > 0;
    std::array<double, 3> target{};
    if (code == 0 || code == 1) {
        move.axes = {0, 1, 2};
        move.target = {v[0], v[1], v[2]};
        target = move.target;
    } else {
        static const int planes[5][2] = {{0, 0}, {0, 0}, {0, 1}, {1, 2}, {0, 2}};
        move.isArc = true;
        move.relativeArc = true;
        move.kind = "arc";
        move.axes = {planes[code][0], planes[code][1]};
        // Relative to the start; made absolute by Enqueue.
        move.end1 = v[0];
        move.end2 = v[1];
        move.centre1 = v[2];
        move.centre2 = v[3];
        move.sweep = v[4] != 0 ? -1 : 1; // direction: 1 clockwise
    }
    std::string error = Enqueue("MAIN", move);
    if (!error.empty()) return error;
    // Targets outside the travel limits the PC wrote are logged, not refused.
    const auto& queued = processes_["MAIN"]->queuedEnd;
    target = queued;
    for (int axis = 0; axis < 3; ++axis) {
        double high = table_[42 + 2 * axis], low = table_[43 + 2 * axis];
        if ((high != 0 || low != 0) && (target[axis] > std::max(high, low) || target[axis] < std::min(high, low)))
            AddEvent("bounds", "axis " + IntToText(axis) + " target " + FloatToText(target[axis]), axis);
    }
    return {};
}

// ---- NextMove program --------------------------------------------------------------------------

void TSimController::TickMint(double dtMs) {
    if (!mintRunning_) return;
    if (mintMcodeBusy_) {
        if (mintMcodeLeft_ >= 0) {
            mintMcodeLeft_ -= dtMs;
            if (mintMcodeLeft_ <= 0) {
                mintMcodeBusy_ = false;
                comms_[1] = 0;
                AddEvent("mcode", "M" + IntToText(RoundToInt(comms_[18])) + " done", comms_[18]);
            }
        }
        return;
    }
    int command = RoundToInt(comms_[1]);
    if (command == 0) return;
    if (command == 18) {
        int code = RoundToInt(comms_[18]);
        mintMcodeBusy_ = true;
        auto it = mcodeDwell_.find(code);
        mintMcodeLeft_ = it != mcodeDwell_.end() ? it->second : config_.mcodeDwellMs;
        AddEvent("mcode", "M" + IntToText(code), code);
        return;
    }
    if (command == 36) AddEvent("pc-link", comms_[36] != 0 ? "on" : "off", comms_[36]);
    comms_[1] = 0;
}

// ---- motion kernel -----------------------------------------------------------------------------

namespace {

double AxisScale(int axis, double stepsPerMM, double stepsPerMMZ) {
    double scale = axis == 2 && stepsPerMMZ > 0 ? stepsPerMMZ : stepsPerMM;
    return scale > 0 ? scale : 1.0;
}

} // namespace

std::array<double, 3> TSimController::QueueEnd(const TProcess& process) const {
    if (process.Busy()) return process.queuedEnd;
    std::array<double, 3> position;
    for (int i = 0; i < 3; ++i) position[static_cast<size_t>(i)] = physical_[i] - datum_[i];
    return position;
}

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
    if (!process->active) StartNext(*process);
    return {};
}

bool TSimController::AxesTaken(const TProcess& process, const TMove& move) const {
    for (const auto& [name, other] : processes_) {
        if (other.get() == &process || !other->active) continue;
        for (int axis : move.axes)
            if (std::count(other->active->axes.begin(), other->active->axes.end(), axis)) return true;
    }
    return false;
}

bool TSimController::StartNext(TProcess& process) {
    while (!process.queue.empty()) {
        // An axis runs one move at a time: a move waits while another process moves its axes.
        if (AxesTaken(process, process.queue.front())) return false;
        TMove move = std::move(process.queue.front());
        process.queue.pop_front();
        for (int i = 0; i < 3; ++i) move.start[i] = physical_[i] - datum_[i];
        if (move.homePhase) {
            int axis = move.axes[0];
            double d = move.homeDirection;
            move.target = move.start;
            if (move.homePhase == 1)
                move.target[axis] = (config_.homeSwitch[axis] - physical_[axis]) * d > 0
                                        ? config_.homeSwitch[axis] - datum_[axis]
                                        : move.start[axis] + d * Unbounded;
            else
                move.target[axis] = move.start[axis] - d * config_.homeBackOff;
        } else if (!move.isArc) {
            std::array<double, 3> target = move.start;
            for (int axis : move.axes) target[axis] = move.target[axis];
            move.target = target;
        }
        double stepsPerMM = move.mmPath ? table_[39] : 0, stepsPerMMZ = move.mmPath ? table_[57] : 0;
        if (move.isArc) {
            int a1 = move.axes[0], a2 = move.axes[1];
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
    if (!process.active) return;
    TMove& move = *process.active;
    TSimSegment segment;
    segment.kind = move.kind;
    segment.source = move.source;
    segment.start = move.start;
    for (int i = 0; i < 3; ++i) segment.end[i] = physical_[i] - datum_[i];
    segment.startMm = ToMm(segment.start);
    segment.endMm = ToMm(segment.end);
    segment.speed = move.speed;
    segment.spindle = Spindle();
    segment.completed = completed;
    segment.startMs = move.startMs;
    segment.endMs = now_;
    Append(segments_, std::move(segment), config_.logLimit);
    bool setDatum = completed && move.homePhase == 2;
    int axis = move.axes.empty() ? 0 : move.axes[0];
    process.active.reset();
    if (setDatum) {
        datum_[axis] = physical_[axis];
        motionError_[axis] = false;
        AddEvent("datum", "axis " + IntToText(axis) + " homed", axis);
    }
}

void TSimController::TickMotion(double dtMs) {
    for (auto& [name, process] : processes_) {
        if (!process->active && !StartNext(*process)) continue;
        TMove& move = *process->active;
        double rate = move.mmPath && table_[39] > 0 ? move.speed / table_[39] : move.speed;
        if (rate <= 0) continue; // a zero speed holds the move
        move.done += rate * dtMs / 1000.0;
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
        if (atLimit) {
            FinishMove(*process, false);
            process->queue.clear();
        } else if (t >= 1.0) {
            FinishMove(*process, true);
            StartNext(*process);
        }
    }
}

bool TSimController::AnyMotion() const {
    for (const auto& [name, process] : processes_)
        if (process->Busy()) return true;
    return false;
}

bool TSimController::AxisBusy(int axis) const {
    for (const auto& [name, process] : processes_) {
        if (process->active && std::count(process->active->axes.begin(), process->active->axes.end(), axis)) return true;
        for (const auto& move : process->queue)
            if (std::count(move.axes.begin(), move.axes.end(), axis)) return true;
    }
    return false;
}

void TSimController::StopAll() {
    for (auto& [name, process] : processes_) {
        FinishMove(*process, false);
        process->queue.clear();
    }
}

void TSimController::CancelAxis(int axis) {
    auto involves = [axis](const TMove& move) { return std::count(move.axes.begin(), move.axes.end(), axis) > 0; };
    for (auto& [name, process] : processes_) {
        std::erase_if(process->queue, involves);
        if (process->active && involves(*process->active)) {
            FinishMove(*process, false);
            StartNext(*process);
        }
    }
}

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

// ---- table, helpers ----------------------------------------------------------------------------

double TSimController::ReadTableLocked(int cell) const {
    if (cell == 118) {
        bool mainBusy = mainRunning_ && (mcodeBusy_ || table_[18] != 0);
        return !AnyMotion() && !mainBusy && table_[998] >= table_[999] ? 1.0 : 0.0;
    }
    return table_[static_cast<size_t>(cell)];
}

void TSimController::WriteTableLocked(int cell, double value) { table_[static_cast<size_t>(cell)] = value; }

std::array<double, 3> TSimController::ToMm(const std::array<double, 3>& steps) const {
    std::array<double, 3> mm{};
    if (table_[39] > 0) {
        mm[0] = steps[0] / table_[39];
        mm[1] = steps[1] / table_[39];
    }
    if (table_[57] > 0) mm[2] = steps[2] / table_[57];
    return mm;
}

bool TSimController::Spindle() const {
    auto it = outputs_.find(8);
    return (it != outputs_.end() && it->second != 0) || (outputBank0_ & 1);
}

void TSimController::AddEvent(const std::string& kind, const std::string& text, double value) {
    Append(eventLog_, TSimEvent{now_, kind, text, value}, config_.logLimit);
}

TSimProgram* TSimController::FindLocked(const std::string& name) {
    for (auto& program : programs_)
        if (Upper(program.name) == Upper(name)) return &program;
    return nullptr;
}

// ---- hooks -------------------------------------------------------------------------------------

void TSimController::SetEstop(bool pressed) {
    std::lock_guard lock(mutex_);
    if (pressed && !estop_) {
        StopAll();
        AddEvent("estop", "pressed", 1);
    } else if (!pressed && estop_) {
        AddEvent("estop", "released", 0);
    }
    estop_ = pressed;
}

void TSimController::SetGuardClosed(bool closed) {
    std::lock_guard lock(mutex_);
    guardClosed_ = closed;
}

void TSimController::SetInput(int input, double value) {
    std::lock_guard lock(mutex_);
    inputs_[input] = value;
}

int TSimController::Output(int output) const {
    std::lock_guard lock(mutex_);
    auto it = outputs_.find(output);
    return it == outputs_.end() ? 0 : it->second;
}

std::array<double, 3> TSimController::Position() const {
    std::lock_guard lock(mutex_);
    std::array<double, 3> position;
    for (int i = 0; i < 3; ++i) position[i] = physical_[i] - datum_[i];
    return position;
}

std::array<double, 3> TSimController::PhysicalPosition() const {
    std::lock_guard lock(mutex_);
    return physical_;
}

void TSimController::SetPhysicalPosition(int axis, double steps) {
    std::lock_guard lock(mutex_);
    if (ValidAxis(axis)) physical_[axis] = steps;
}

bool TSimController::AxisParameter(int axis, const std::string& name, double& value) const {
    std::lock_guard lock(mutex_);
    if (!ValidAxis(axis)) return false;
    auto it = params_[axis].find(name);
    if (it == params_[axis].end()) return false;
    value = it->second;
    return true;
}

bool TSimController::MotionError(int axis) const {
    std::lock_guard lock(mutex_);
    return ValidAxis(axis) && motionError_[axis];
}

double TSimController::Table(int cell) const {
    std::lock_guard lock(mutex_);
    return cell >= 0 && cell < TableSize ? ReadTableLocked(cell) : 0.0;
}

void TSimController::SetTable(int cell, double value) {
    std::lock_guard lock(mutex_);
    if (cell >= 0 && cell < TableSize) WriteTableLocked(cell, value);
}

double TSimController::Vr(int n) const {
    std::lock_guard lock(mutex_);
    return n >= 0 && n < VrSize ? vr_[n] : 0.0;
}

void TSimController::SetVr(int n, double value) {
    std::lock_guard lock(mutex_);
    if (n >= 0 && n < VrSize) vr_[n] = value;
}

bool TSimController::MainRunning() const {
    std::lock_guard lock(mutex_);
    return mainRunning_;
}

std::vector<TSimSegment> TSimController::Segments() const {
    std::lock_guard lock(mutex_);
    return segments_;
}

std::vector<TSimEvent> TSimController::Events() const {
    std::lock_guard lock(mutex_);
    return eventLog_;
}

std::vector<TSimRequest> TSimController::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TSimController::RequestLines(const std::string& service) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& request : requests_)
        if (request.service == service) lines.push_back(request.line);
    return lines;
}

void TSimController::ClearLogs() {
    std::lock_guard lock(mutex_);
    segments_.clear();
    eventLog_.clear();
    requests_.clear();
}

void TSimController::SetHandshakeDelayMs(int ms) {
    std::lock_guard lock(mutex_);
    handshakeDelayMs_ = ms;
}

void TSimController::DropLinks() {
    if (pcListener_) pcListener_->DropConnections();
}

void TSimController::SetMcodeDwellMs(int code, double ms) {
    std::lock_guard lock(mutex_);
    mcodeDwell_[code] = ms;
}

void TSimController::SetMainStalled(bool stalled) {
    std::lock_guard lock(mutex_);
    mainStalled_ = stalled;
}

void TSimController::RefuseRequest(const std::string& word) {
    std::lock_guard lock(mutex_);
    refused_.insert(Upper(word));
}

void TSimController::ClearRefusals() {
    std::lock_guard lock(mutex_);
    refused_.clear();
}

double TSimController::Comms(int index) const {
    std::lock_guard lock(mutex_);
    return index >= 0 && index < CommsSize ? comms_[index] : 0.0;
}

void TSimController::SetComms(int index, double value) {
    std::lock_guard lock(mutex_);
    if (index >= 0 && index < CommsSize) comms_[index] = static_cast<float>(value);
}

void TSimController::RaiseEvent(int code) {
    std::lock_guard lock(mutex_);
    if (eventsOn_) events_.push_back(code);
    AddEvent("event", "DPR event " + IntToText(code), code);
}

bool TSimController::MintRunning() const {
    std::lock_guard lock(mutex_);
    return mintRunning_;
}

size_t TSimController::MintDownloadSize() const {
    std::lock_guard lock(mutex_);
    return mintDownload_;
}

bool TSimController::DriveEnabled(int axis) const {
    std::lock_guard lock(mutex_);
    return ValidAxis(axis) && driveEnable_[axis];
}

double TSimController::ContourParameter(int axis, int parameter) const {
    std::lock_guard lock(mutex_);
    auto it = contourParameter_.find({axis, parameter});
    return it == contourParameter_.end() ? 0.0 : it->second;
}

double TSimController::ContourAngle(int axis) const {
    std::lock_guard lock(mutex_);
    return ValidAxis(axis) ? contourAngle_[axis] : 0.0;
}

double TSimController::ContourMode(int axis) const {
    std::lock_guard lock(mutex_);
    return ValidAxis(axis) ? contourMode_[axis] : 0.0;
}

// ---- ISimHost ----------------------------------------------------------------------------------

std::vector<TSimProgram> TSimController::Programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
}

bool TSimController::FindProgram(const std::string& name, TSimProgram& program) const {
    std::lock_guard lock(mutex_);
    auto* found = const_cast<TSimController*>(this)->FindLocked(name);
    if (found) program = *found;
    return found != nullptr;
}

void TSimController::StoreProgram(const TSimProgram& program) {
    std::lock_guard lock(mutex_);
    if (auto* found = FindLocked(program.name))
        *found = program;
    else
        programs_.push_back(program);
}

bool TSimController::DeleteProgram(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto before = programs_.size();
    std::erase_if(programs_, [&](const TSimProgram& p) { return Upper(p.name) == Upper(name); });
    if (Upper(name) == "MAIN") mainRunning_ = false;
    return programs_.size() != before;
}

void TSimController::DeleteAllPrograms() {
    std::lock_guard lock(mutex_);
    programs_.clear();
    mainRunning_ = false;
}

bool TSimController::SetRunType(const std::string& name, const std::string& runType, int priority) {
    std::lock_guard lock(mutex_);
    auto* program = FindLocked(name);
    if (!program) return false;
    program->runType = runType;
    program->priority = priority;
    return true;
}

bool TSimController::RunProgram(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto* program = FindLocked(name);
    if (!program) return false;
    program->running = true;
    if (Upper(name) == "MAIN") mainRunning_ = true;
    return true;
}

void TSimController::HaltPrograms() {
    std::lock_guard lock(mutex_);
    for (auto& program : programs_) program.running = false;
    mainRunning_ = false;
    mcodeBusy_ = false;
    mcodeTakeLeft_ = -1;
    StopAll();
}

void TSimController::AutoRun() {
    std::lock_guard lock(mutex_);
    for (auto& program : programs_) {
        if (program.runType != "AUTO") continue;
        program.running = true;
        if (Upper(program.name) == "MAIN") mainRunning_ = true;
    }
}

bool TSimController::GetVrValue(int n, double& value) const {
    std::lock_guard lock(mutex_);
    if (n < 0 || n >= VrSize) return false;
    value = vr_[n];
    return true;
}

bool TSimController::SetVrValue(int n, double value) {
    std::lock_guard lock(mutex_);
    if (n < 0 || n >= VrSize) return false;
    vr_[n] = value;
    return true;
}

bool TSimController::GetTableValue(int cell, double& value) const {
    std::lock_guard lock(mutex_);
    if (cell < 0 || cell >= TableSize) return false;
    value = ReadTableLocked(cell);
    return true;
}

bool TSimController::SetTableValue(int cell, double value) {
    std::lock_guard lock(mutex_);
    if (cell < 0 || cell >= TableSize) return false;
    WriteTableLocked(cell, value);
    return true;
}

TSimCommandIdentity TSimController::CommandIdentity() const {
    std::lock_guard lock(mutex_);
    return config_.identity;
}

void TSimController::SetCommandIdentity(const TSimCommandIdentity& identity) {
    std::lock_guard lock(mutex_);
    config_.identity = identity;
}

void TSimController::LogRequest(const std::string& service, int connection, const std::string& line) {
    std::lock_guard lock(mutex_);
    Append(requests_, TSimRequest{service, connection, line}, config_.logLimit);
}

// ---- PC-control service ------------------------------------------------------------------------

bool TSimController::Refused(const std::string& line) const {
    std::string word = Upper(line.substr(0, line.find(' ')));
    return refused_.count(word) > 0;
}

void TSimController::Serve(TSimConnection& connection) {
    TSession session;
    session.id = connection.Id();
    session.process = "PC" + IntToText(session.id);
    std::string line;
    while (connection.ReadLine(line)) {
        std::string answer;
        if (session.kind == TSession::TKind::None) {
            wire::TLineReader reader(line);
            std::string_view word, kind;
            if (!reader.Word(word) || word != "HELLO" || !reader.Word(kind) || (kind != "VORN" && kind != "NEXTMOVE")) {
                LogRequest("PC", session.id, line);
                connection.Write(wire::ErrAnswer("greeting expected") + "\n");
                continue;
            }
            LogRequest(kind == "VORN" ? "PC" : "NM", session.id, line);
            int delay = 0;
            {
                std::lock_guard lock(mutex_);
                delay = handshakeDelayMs_;
            }
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            session.kind = kind == "VORN" ? TSession::TKind::Vorn : TSession::TKind::NextMove;
            ++greetedSessions_;
            answer = wire::OkAnswer();
        } else if (session.kind == TSession::TKind::Vorn) {
            LogRequest("PC", session.id, line);
            answer = HandleVorn(session, line);
        } else {
            LogRequest("NM", session.id, line);
            answer = HandleNextMove(session, connection, line);
        }
        if (!connection.Write(answer + "\n")) break;
    }
    if (session.kind != TSession::TKind::None) --greetedSessions_;
    // A closed connection ends its process: its moves are dropped, as on a real controller.
    std::lock_guard lock(mutex_);
    if (auto it = processes_.find(session.process); it != processes_.end()) {
        it->second->queue.clear();
    }
}

std::string TSimController::HandleVorn(TSession& session, const std::string& line) {
    wire::TLineReader in(line);
    std::string_view word;
    in.Word(word);
    std::string command(word);
    std::lock_guard lock(mutex_);
    if (Refused(line)) return wire::ErrAnswer("refused");
    auto bad = [&] { return wire::ErrAnswer("bad request: " + line.substr(0, 80)); };

    if (command == "GETTABLE" || command == "SETTABLE") {
        int first = 0, count = 0;
        if (!in.Int(first) || !in.Int(count) || count < 1 || count > 100000 || first < 0 || first + count > TableSize)
            return wire::ErrAnswer("table range out of bounds");
        if (command == "GETTABLE") {
            std::vector<double> values;
            for (int i = 0; i < count; ++i) values.push_back(ReadTableLocked(first + i));
            return wire::OkAnswer(values);
        }
        std::vector<double> values(static_cast<size_t>(count));
        for (auto& v : values)
            if (!in.Number(v)) return bad();
        if (!in.AtEnd()) return bad();
        for (int i = 0; i < count; ++i) WriteTableLocked(first + i, values[static_cast<size_t>(i)]);
        return wire::OkAnswer();
    }
    if (command == "GETVR" || command == "SETVR") {
        int n = 0;
        double value = 0;
        if (!in.Int(n) || n < 0 || n >= VrSize) return wire::ErrAnswer("VR out of bounds");
        if (command == "GETVR") return wire::OkAnswer({vr_[n]});
        if (!in.Number(value)) return bad();
        vr_[n] = value;
        return wire::OkAnswer();
    }
    if (command == "EXECUTE") {
        std::string name;
        int mode = 0, priority = 0;
        if (!ParseRunType(in.Tail(), name, mode, priority)) return wire::ErrAnswer("unknown command");
        auto* program = FindLocked(name);
        if (!program) return wire::ErrAnswer("no program " + name);
        program->runType = mode == 0 ? "MANUAL" : mode == 1 ? "AUTO" : "NONE";
        program->priority = priority;
        return wire::OkAnswer();
    }
    if (command == "RUN") {
        std::string name = Trimmed(in.Tail());
        if (Upper(name) == "RAPIDSTOP(2)") {
            StopAll();
            return wire::OkAnswer();
        }
        auto* program = FindLocked(name);
        if (!program) return wire::ErrAnswer("no program " + name);
        program->running = true;
        if (Upper(name) == "MAIN") mainRunning_ = true;
        return wire::OkAnswer();
    }
    if (command == "BASE") {
        int count = 0;
        if (!in.Int(count) || count < 1 || count > 3) return bad();
        std::vector<int> axes(static_cast<size_t>(count));
        for (auto& axis : axes)
            if (!in.Int(axis) || !ValidAxis(axis)) return bad();
        session.base = axes;
        return wire::OkAnswer();
    }
    if (command == "GETVAR" || command == "SETVAR" || command == "GETAXISVAR" || command == "SETAXISVAR") {
        std::string_view nameWord;
        if (!in.Word(nameWord)) return bad();
        std::string name = Upper(std::string(nameWord));
        int axis = session.base.front();
        if ((command == "GETAXISVAR" || command == "SETAXISVAR") && (!in.Int(axis) || !ValidAxis(axis))) return bad();
        bool get = command[0] == 'G';
        if (name == "MPOS" || name == "DPOS") {
            if (!get) return wire::ErrAnswer(name + " is read-only");
            return wire::OkAnswer({physical_[axis] - datum_[axis]});
        }
        if (name == "REP_DIST") {
            if (!get) return wire::ErrAnswer(name + " is read-only");
            return wire::OkAnswer({params_[axis]["REP_DIST"]});
        }
        if (std::find(std::begin(SettableParameters), std::end(SettableParameters), name) ==
            std::end(SettableParameters))
            return wire::ErrAnswer("unknown parameter " + name);
        if (get) return wire::OkAnswer({params_[axis][name]});
        double value = 0;
        if (!in.Number(value)) return bad();
        params_[axis][name] = value;
        return wire::OkAnswer();
    }
    if (command == "MOVEABS" || command == "MOVEABSSP") {
        int count = 0;
        if (!in.Int(count) || count < 1 || count > 3) return bad();
        std::vector<double> positions(static_cast<size_t>(count));
        for (auto& p : positions)
            if (!in.Number(p)) return bad();
        std::vector<int> axes;
        if (command == "MOVEABSSP") {
            axes.resize(static_cast<size_t>(count));
            for (auto& axis : axes)
                if (!in.Int(axis) || !ValidAxis(axis)) return bad();
        } else {
            if (static_cast<size_t>(count) > session.base.size()) return bad();
            axes.assign(session.base.begin(), session.base.begin() + count);
        }
        TMove move;
        move.kind = command == "MOVEABSSP" ? "jog" : "linear";
        move.axes = axes;
        for (size_t i = 0; i < axes.size(); ++i) move.target[axes[i]] = positions[i];
        move.speed = params_[axes[0]][command == "MOVEABSSP" ? "FORCE_SPEED" : "SPEED"];
        std::string error = Enqueue(session.process, move);
        return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
    }
    if (command == "MOVEHELICALSP") {
        double v[6];
        for (double& x : v)
            if (!in.Number(x)) return bad();
        if (session.base.size() < 2) return wire::ErrAnswer("an arc needs two base axes");
        TMove move;
        move.kind = "arc";
        move.isArc = true;
        move.relativeArc = true;
        move.axes = {session.base[0], session.base[1]};
        move.end1 = v[0];
        move.end2 = v[1];
        move.centre1 = v[2];
        move.centre2 = v[3];
        move.sweep = v[4] != 0 ? -1 : 1;
        move.speed = params_[session.base[0]]["SPEED"];
        std::string error = Enqueue(session.process, move);
        return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
    }
    if (command == "DATUM") {
        int sequence = 0, axis = session.base.front();
        if (!in.Int(sequence)) return bad();
        if (!in.AtEnd() && (!in.Int(axis) || !ValidAxis(axis))) return bad();
        std::string error = StartDatum(axis, sequence, "PC");
        return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
    }
    if (command == "CANCEL") {
        int mode = 0;
        if (!in.Int(mode)) return bad();
        CancelAxis(session.base.front());
        return wire::OkAnswer();
    }
    if (command == "RAPIDSTOP") {
        StopAll();
        return wire::OkAnswer();
    }
    if (command == "IN") {
        int first = 0, last = 0;
        if (!in.Int(first) || !in.Int(last) || first < 0 || last < first || last - first > 31) return bad();
        auto state = [this](int n) -> double {
            if (n == 0) return estop_ ? 1 : 0;
            if (n == 7) return guardClosed_ ? 1 : 0;
            auto it = inputs_.find(n);
            return it == inputs_.end() ? 0 : (it->second != 0 ? 1 : 0);
        };
        double bits = 0;
        for (int n = last; n >= first; --n) bits = bits * 2 + state(n);
        return wire::OkAnswer({bits});
    }
    if (command == "OP") {
        int output = 0, state = 0;
        if (!in.Int(output) || !in.Int(state) || output < 0) return bad();
        outputs_[output] = state != 0 ? 1 : 0;
        return wire::OkAnswer();
    }
    return wire::ErrAnswer("unknown request " + command);
}

std::string TSimController::HandleNextMove(TSession& /*session*/, TSimConnection& connection, const std::string& line) {
    wire::TLineReader in(line);
    std::string_view word;
    in.Word(word);
    std::string command(word);
    auto bad = [&] { return wire::ErrAnswer("bad request: " + line.substr(0, 80)); };

    if (command == "DOWNLOAD") {
        // The program text follows the line; it is taken as it is, not interpreted.
        int size = 0;
        std::string bytes;
        if (!in.Int(size) || size < 0 || size > 16 * 1024 * 1024) return bad();
        if (!connection.ReadBytes(static_cast<size_t>(size), bytes)) return bad();
        std::lock_guard lock(mutex_);
        if (Refused(line)) return wire::ErrAnswer("refused");
        mintDownload_ = bytes.size();
        mintRunning_ = false;
        return wire::OkAnswer();
    }

    std::unique_lock lock(mutex_);
    if (Refused(line)) return wire::ErrAnswer("refused");
    if (command == "MINTRUN") {
        mintRunning_ = true;
        return wire::OkAnswer();
    }
    if (command == "EVENTS") {
        int on = 0;
        if (!in.Int(on)) return bad();
        eventsOn_ = on != 0;
        if (!eventsOn_) events_.clear();
        return wire::OkAnswer();
    }
    if (command == "POLLEVENTS") {
        std::vector<double> codes(events_.begin(), events_.end());
        events_.clear();
        return wire::OkAnswer(codes);
    }
    if (command == "COMMS" || command == "SETCOMMS") {
        int index = 0;
        if (!in.Int(index) || index < 0 || index >= CommsSize) return wire::ErrAnswer("register out of bounds");
        if (command == "COMMS") return wire::OkAnswer({comms_[index]});
        double value = 0;
        if (!in.Number(value)) return bad();
        comms_[index] = static_cast<float>(value); // registers hold single precision
        return wire::OkAnswer();
    }
    if (command == "CONTOURPARAM") {
        int axis = 0, parameter = 0;
        double value = 0;
        if (!in.Int(axis) || !ValidAxis(axis) || !in.Int(parameter) || !in.Number(value)) return bad();
        contourParameter_[{axis, parameter}] = value;
        return wire::OkAnswer();
    }
    auto speedOverride = [this] { return comms_[5] > 0 ? comms_[5] / 100.0 : 1.0; };
    auto queueContour = [&](TMove move) -> std::string {
        if (estop_) return wire::ErrAnswer("emergency stop");
        for (int axis : move.axes)
            if (!driveEnable_[axis]) return wire::ErrAnswer("drive disabled on axis " + IntToText(axis));
        move.source = "Mint";
        move.obeyLimits = config_.nextMoveLimits;
        auto full = [this] {
            auto it = processes_.find("NM");
            return it != processes_.end() && it->second->queue.size() >= static_cast<size_t>(config_.contourBufferMoves);
        };
        // A full buffer holds the call for a while, as the control does, then gives up.
        if (!idleChanged_.wait_for(lock, std::chrono::milliseconds(config_.contourWaitMs), [&] { return !full(); }))
            return wire::ErrAnswer("move buffer full");
        std::string error = Enqueue("NM", move);
        return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
    };
    if (command == "VECTORA" || command == "VECTORR") {
        int count = 0;
        if (!in.Int(count) || count < 1 || count > 3) return bad();
        std::vector<int> axes(static_cast<size_t>(count));
        for (auto& axis : axes)
            if (!in.Int(axis) || !ValidAxis(axis)) return bad();
        std::vector<double> positions(static_cast<size_t>(count));
        for (auto& p : positions)
            if (!in.Number(p)) return bad();
        TMove move;
        move.axes = axes;
        auto processIt = processes_.find("NM");
        std::array<double, 3> from = processIt == processes_.end() ? QueueEnd(TProcess{}) : QueueEnd(*processIt->second);
        for (size_t i = 0; i < axes.size(); ++i)
            move.target[axes[i]] = positions[i] + (command == "VECTORR" ? from[axes[i]] : 0.0);
        move.speed = feedrate_[axes[0]] * speedOverride();
        return queueContour(move);
    }
    if (command == "CIRCLEA") {
        int a1 = 0, a2 = 0;
        double c1 = 0, c2 = 0, angle = 0;
        if (!in.Int(a1) || !in.Int(a2) || !ValidAxis(a1) || !ValidAxis(a2) || a1 == a2 || !in.Number(c1) ||
            !in.Number(c2) || !in.Number(angle))
            return bad();
        TMove move;
        move.kind = "arc";
        move.isArc = true;
        move.axes = {a1, a2};
        move.centre1 = c1;
        move.centre2 = c2;
        move.sweep = angle * Pi / 180.0;
        move.speed = feedrate_[a1] * speedOverride();
        return queueContour(move);
    }
    if (command == "DOCANCEL" || command == "DOSTOP") {
        int axis = 0;
        if (!in.Int(axis) || !ValidAxis(axis)) return bad();
        CancelAxis(axis);
        if (command == "DOCANCEL") motionError_[axis] = false;
        return wire::OkAnswer();
    }
    if (command == "GET" || command == "SET") {
        std::string_view property;
        int axis = 0;
        if (!in.Word(property) || !in.Int(axis)) return bad();
        bool bank = property == "InState" || property == "Out";
        if (bank ? axis != 0 : !ValidAxis(axis)) return wire::ErrAnswer("bad index");
        double value = 0;
        if (command == "SET" && !in.Number(value)) return bad();
        auto nmQueued = [this] {
            auto it = processes_.find("NM");
            return it == processes_.end() ? size_t(0) : it->second->queue.size();
        };
        if (command == "GET") {
            if (property == "DriveEnable") return wire::OkAnswer({driveEnable_[axis] ? 1.0 : 0.0});
            if (property == "Feedrate") return wire::OkAnswer({feedrate_[axis]});
            if (property == "ContourAngle") return wire::OkAnswer({contourAngle_[axis]});
            if (property == "ContourMode") return wire::OkAnswer({contourMode_[axis]});
            if (property == "Home") return wire::OkAnswer({homeValue_[axis]});
            if (property == "Idle") return wire::OkAnswer({AxisBusy(axis) ? 0.0 : 1.0});
            if (property == "PosDemand" || property == "MoveA")
                return wire::OkAnswer({physical_[axis] - datum_[axis]});
            if (property == "MoveBufferFree" || property == "MoveBufferStatus") {
                double free = static_cast<double>(static_cast<size_t>(config_.contourBufferMoves) -
                                                  std::min(nmQueued(), static_cast<size_t>(config_.contourBufferMoves)));
                if (property == "MoveBufferFree") return wire::OkAnswer({free});
                return wire::OkAnswer({free > 0 ? 8.0 : 0.0});
            }
            if (property == "InState") {
                int bits = 0;
                for (const auto& [n, v] : inputs_)
                    if (n >= 0 && n < 31 && v != 0) bits |= 1 << n;
                bits = (bits & ~((1 << 11) | (1 << 6))) | (estop_ ? 1 << 11 : 0) | (guardClosed_ ? 0 : 1 << 6);
                return wire::OkAnswer({static_cast<double>(bits)});
            }
            if (property == "Out") return wire::OkAnswer({static_cast<double>(outputBank0_)});
            return wire::ErrAnswer("unknown property " + std::string(property));
        }
        if (property == "DriveEnable") {
            driveEnable_[axis] = value != 0;
            if (!driveEnable_[axis]) CancelAxis(axis);
        } else if (property == "Feedrate") {
            feedrate_[axis] = value;
        } else if (property == "ContourAngle") {
            contourAngle_[axis] = value;
        } else if (property == "ContourMode") {
            contourMode_[axis] = value;
        } else if (property == "Out") {
            outputBank0_ = static_cast<int>(value);
        } else if (property == "MoveA" || property == "Home") {
            if (estop_) return wire::ErrAnswer("emergency stop");
            if (!driveEnable_[axis]) return wire::ErrAnswer("drive disabled on axis " + IntToText(axis));
            if (property == "Home") {
                homeValue_[axis] = value;
                double saved = params_[axis]["SPEED"];
                if (feedrate_[axis] > 0) params_[axis]["SPEED"] = feedrate_[axis];
                std::string error = StartDatum(axis, value > 0 ? 3 : 4, "Mint");
                params_[axis]["SPEED"] = saved;
                return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
            }
            TMove move;
            move.kind = "jog";
            move.source = "Mint";
            move.axes = {axis};
            move.target[axis] = value;
            move.speed = feedrate_[axis];
            move.obeyLimits = config_.nextMoveLimits;
            std::string error = Enqueue("NMAXIS" + IntToText(axis), move);
            return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
        } else {
            return wire::ErrAnswer("unknown or read-only property " + std::string(property));
        }
        return wire::OkAnswer();
    }
    return wire::ErrAnswer("unknown request " + command);
}
