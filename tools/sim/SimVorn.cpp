/*
 * Simulates the Vorn controller side: TickMain advances the controller program MAIN by one step,
 * and HandleVorn answers one PC-control request line. The PC and MAIN meet in table_. The PC
 * writes records from TABLE(1000) on and moves the write counter TABLE(999), while MAIN takes
 * whole records and advances the read counter TABLE(998). Cells 1 and 18 carry the M-code
 * handshake, 119 and 120 the connection and heartbeat, 121 the given-up mark and 122 the stop
 * latch. Records queue their TMoves on process MAIN through Enqueue, and requests queue theirs on
 * the session's process.
 */
#include "tools/sim/SimController.h"

#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"
#include "tools/sim/SimKernel.h"

#include <algorithm>

// The Vorn personality: the PC-control requests of the Vorn PC control, and MAIN, the controller
// program that executes the table stream and carries out M-codes.

using namespace simdetail;

namespace {

// The names SETVAR and GETVAR accept besides the read-only MPOS, DPOS and REP_DIST; any other name
// is answered as unknown.
const char* const SettableParameters[] = {"SPEED",         "CREEP",           "FS_LIMIT",         "RS_LIMIT",
                                          "FORCE_SPEED",   "ENDMOVE_SPEED",   "STARTMOVE_SPEED",  "LOOKAHEAD_FACTOR"};

// "RUNTYPE "name", a, p" and "RUNTYPE "name",a[,p]".
bool ParseRunType(std::string_view text, std::string& name, int& mode, int& priority) {
    // The keyword is matched without regard to case on the trimmed text, but offsets are taken in
    // the untrimmed text: the +7 skips RUNTYPE after its leading blanks.
    std::string upper = Upper(Trimmed(text));
    if (upper.rfind("RUNTYPE", 0) != 0) return false;
    std::string_view rest = std::string_view(text).substr(text.find_first_not_of(" \t") + 7);
    auto open = rest.find('"');
    auto close = open == std::string_view::npos ? open : rest.find('"', open + 1);
    if (open == std::string_view::npos || close == std::string_view::npos) return false;
    // Only blanks may stand between RUNTYPE and the opening quote.
    if (Trimmed(rest.substr(0, open)).size() != 0) return false;
    name = std::string(rest.substr(open + 1, close - open - 1));
    rest.remove_prefix(close + 1);
    std::vector<int> numbers;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        // Each number must follow a comma with only blanks before it. For example, RUNTYPE
        // "MAIN",1,3 gives the name MAIN, mode 1 and priority 3.
        if (comma == std::string_view::npos || Trimmed(rest.substr(0, comma)).size() != 0) return false;
        rest.remove_prefix(comma + 1);
        auto next = rest.find(',');
        int value = 0;
        if (!TryTextToInt(Trimmed(rest.substr(0, next)), value)) return false;
        numbers.push_back(value);
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    }
    // A non-empty name and one or two numbers are required; a missing priority is 0.
    if (name.empty() || numbers.empty() || numbers.size() > 2) return false;
    mode = numbers[0];
    priority = numbers.size() > 1 ? numbers[1] : 0;
    return true;
}

} // namespace

// ---- MAIN --------------------------------------------------------------------------------------

void TSimController::TickMain(double dtMs) {
    // mainEstopSeen_ is cleared on every tick, even with MAIN stopped, so it only brings in a stop
    // seen since the previous tick.
    const bool estopSeen = estop_ || mainEstopSeen_;
    mainEstopSeen_ = false;
    if (!mainRunning_) return;
    WatchPcFromMain(dtMs);
    LatchUnaskedStop(table_[122], PcConnected(), estopSeen, mainMotionErrorWas_);
    // Given up on the PC, or a stop latched: nothing the PC sent meanwhile runs (its requests
    // cannot be refused, so every pass stops them), and the spindle stays off.
    const bool held = table_[121] == 1 || table_[122] != 0;
    if (held) {
        StopAll();
        if (Output8On()) SetOutputLocked(8, false);
    }
    if (mcodeBusy_) {
        // A negative mcodeLeft_ (a negative dwell) never counts down, so that M-code stays busy.
        // With a 100 ms dwell and 30 ms ticks, the M-code ends on the fourth tick, when 100 − 120
        // ≤ 0. Clearing TABLE(18) and TABLE(1) tells the PC it is done.
        if (mcodeLeft_ >= 0) {
            mcodeLeft_ -= dtMs;
            if (mcodeLeft_ <= 0) {
                mcodeBusy_ = false;
                table_[18] = 0;
                table_[1] = 0;
                AddEvent("mcode", "M" + IntToText(mcode_) + " done", mcode_);
            }
        }
    } else if (table_[18] != 0 && !held && TakesMcode(dtMs)) {
        mcode_ = RoundToInt(table_[18]);
        mcodeBusy_ = true;
        table_[1] = 1;
        // As vorncode/MAIN.bas does: the spindle is output 8.
        RecordMcode(mcode_);
        if (mcode_ == 3) SetOutputLocked(8, true);
        if (mcode_ == 5 || mcode_ == 30) SetOutputLocked(8, false);
        auto it = mcodeDwell_.find(mcode_);
        // A dwell set for this code in mcodeDwell_ wins over config_.mcodeDwellMs.
        mcodeLeft_ = it != mcodeDwell_.end() ? it->second : config_.mcodeDwellMs;
        AddEvent("mcode", "M" + IntToText(mcode_), mcode_);
    }

    // The read and write counters are offsets from TABLE(1000).
    int r = TruncToInt(table_[998]);
    int w = TruncToInt(table_[999]);
    // A stream error holds until the PC moves the read counter (its reset of the stream).
    if (streamError_ && r != streamErrorAt_) streamError_ = false;
    // Only while the PC says it is connected; what MAIN has taken already runs on. A latched stop
    // holds the records until the PC clears it.
    if (!PcConnected() || mainStalled_ || streamError_ || estop_ || table_[122] != 0) return;
    auto& main = processes_["MAIN"];
    if (!main) main = std::make_unique<TProcess>();
    // Records are taken until the reader catches up with the writer or the MAIN queue holds
    // config_.mainBufferMoves moves; the rest waits for a later tick.
    while (r < w && main->queue.size() < static_cast<size_t>(config_.mainBufferMoves)) {
        if (r < 0 || 1000 + w > TableSize) {
            streamError_ = true;
            streamErrorAt_ = r;
            AddEvent("stream-error", "counters out of range", r);
            return;
        }
        int code = TruncToInt(table_[1000 + r]);
        // A record is its code followed by its values: 3 for a linear move (codes 0 and 1), 5 for
        // an arc (codes 2 to 4) and 1 for a speed (code 10). With r = 0, w = 6 and a linear record
        // at TABLE(1000), that record is taken and r becomes 4. An arc at TABLE(1004) would then
        // need r up to 11, so it waits.
        int length = code == 0 || code == 1 ? 4 : code >= 2 && code <= 4 ? 7 : code == 10 ? 2 : 0;
        if (length == 0) {
            streamError_ = true;
            streamErrorAt_ = r;
            AddEvent("stream-error", "unknown record code " + IntToText(code), code);
            return;
        }
        if (r + length > w) return; // the rest of the record is not written yet
        std::string error = StartMainRecord(code, &table_[1000 + r + 1]);
        // An Enqueue refusal is logged, but the record is still consumed so the stream goes on.
        if (!error.empty()) AddEvent("stream-error", error, code);
        r += length;
        // The read counter is written back after every record, so the PC sees each one taken.
        table_[998] = r;
        AddEvent("record", "code " + IntToText(code), r);
    }
}

bool TSimController::PcConnected() const { return table_[119] == 1; }

// As vorncode/MAIN.bas: once the PC has beaten, a heartbeat that stands still for a second while
// anything is under way means the PC is gone. The axes stop as on the PC's STOP, the spindle goes
// off, the M-code under way is dropped, and MAIN takes no record (TABLE(119) = 0) and no M-code
// (TABLE(121) = 1) until the PC connects again.
void TSimController::WatchPcFromMain(double dtMs) {
    // The watch only counts while something is under way: motion, records pending, an M-code busy
    // or requested, or the spindle on.
    const bool active = AnyMotion() || StreamPending() || mcodeBusy_ || table_[18] != 0 || Output8On();
    // dtMs is simulated time. Dividing it by timeScale gives the real milliseconds that pcWatchMs
    // is in.
    if (!mainWatch_.Lapsed(PcConnected(), table_[120], dtMs / config_.timeScale, config_.pcWatchMs, active))
        return;
    StopAll();
    SetOutputLocked(8, false);
    mcodeBusy_ = false;
    mcodeTakeLeft_ = -1;
    table_[18] = 0;
    table_[1] = 0;
    table_[119] = 0;
    table_[121] = 1;
    AddEvent("pc-lost", "MAIN: no heartbeat from the PC; machine stopped", table_[120]);
}

// MAIN takes records only while the PC is connected: a stream left behind by a PC that went
// is not waiting for anything.
bool TSimController::StreamPending() const { return PcConnected() && table_[998] < table_[999]; }

// A request waits a while before MAIN notices it; the PC's busy mark stays as the PC wrote it.
bool TSimController::TakesMcode(double dtMs) {
    // A negative mcodeTakeLeft_ means no wait is counting. The first call loads
    // config_.mcodeTakeMs and already subtracts its own tick. With 50 ms and 20 ms ticks, the
    // third call returns true (50 − 60 ≤ 0) and resets the count.
    if (mcodeTakeLeft_ < 0) mcodeTakeLeft_ = config_.mcodeTakeMs;
    mcodeTakeLeft_ -= dtMs;
    if (mcodeTakeLeft_ > 0) return false;
    mcodeTakeLeft_ = -1;
    return true;
}

std::string TSimController::StartMainRecord(int code, const double* v) {
    // Code 10 carries only a speed. It sets mainSpeed_ for later records and SPEED in every
    // parameter set, and it queues nothing.
    if (code == 10) {
        mainSpeed_ = v[0];
        for (auto& p : params_) p["SPEED"] = v[0];
        return {};
    }
    TMove move;
    move.source = "MAIN";
    // Record moves run at mainSpeed_ times the LOOKAHEAD_FACTOR of parameter set 0.
    move.speed = mainSpeed_ * params_[0]["LOOKAHEAD_FACTOR"];
    move.mmPath = table_[39] > 0;
    std::array<double, 3> target{};
    if (code == 0 || code == 1) {
        move.axes = {0, 1, 2};
        move.target = {v[0], v[1], v[2]};
        target = move.target;
    } else {
        // Rows 0 and 1 are not used, since codes 0 and 1 are linear. Code 2 arcs in axes 0 and 1,
        // code 3 in axes 1 and 2, and code 4 in axes 0 and 2.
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
        // The limits of axis a are TABLE(42 + 2a) and TABLE(43 + 2a), taken in either order. Both
        // zero means that axis has no limits.
        double high = table_[42 + 2 * axis], low = table_[43 + 2 * axis];
        if ((high != 0 || low != 0) && (target[axis] > std::max(high, low) || target[axis] < std::min(high, low)))
            AddEvent("bounds", "axis " + IntToText(axis) + " target " + FloatToText(target[axis]), axis);
    }
    return {};
}


// ---- PC-control requests -----------------------------------------------------------------------
// One handler per request word; each runs with the lock held, reads its words from `in` and gives
// the answer line. A malformed request is answered "ERR", never taken half.

namespace {

// The echoed request is cut to 80 characters.
std::string Bad(const std::string& line) { return wire::ErrAnswer("bad request: " + line.substr(0, 80)); }

} // namespace

std::string TSimController::HandleVorn(TSession& session, const std::string& line) {
    using THandler =
        std::string (TSimController::*)(TSession&, std::string_view, wire::TLineReader&, const std::string&);
    // Paired words share one handler, which tells them apart by the word's first letter or its
    // spelling.
    static const std::pair<const char*, THandler> handlers[] = {
        {"GETTABLE", &TSimController::VornTable},      {"SETTABLE", &TSimController::VornTable},
        {"GETVR", &TSimController::VornVr},            {"SETVR", &TSimController::VornVr},
        {"EXECUTE", &TSimController::VornExecute},     {"RUN", &TSimController::VornRun},
        {"BASE", &TSimController::VornBase},           {"GETVAR", &TSimController::VornVariable},
        {"SETVAR", &TSimController::VornVariable},     {"GETAXISVAR", &TSimController::VornVariable},
        {"SETAXISVAR", &TSimController::VornVariable}, {"MOVEABS", &TSimController::VornMoveAbs},
        {"MOVEABSSP", &TSimController::VornMoveAbs},   {"MOVEHELICALSP", &TSimController::VornHelical},
        {"DATUM", &TSimController::VornDatum},         {"CANCEL", &TSimController::VornCancel},
        {"RAPIDSTOP", &TSimController::VornRapidStop}, {"IN", &TSimController::VornIn},
        {"OP", &TSimController::VornOp},
    };
    wire::TLineReader in(line);
    std::string_view word;
    in.Word(word);
    std::lock_guard lock(mutex_);
    // A refused request is answered before its word is looked up, so even an unknown word gets
    // "refused". Refused and the handler both run under mutex_.
    if (Refused(line)) return wire::ErrAnswer("refused");
    for (const auto& [name, handler] : handlers)
        if (word == name) return (this->*handler)(session, word, in, line);
    return wire::ErrAnswer("unknown request " + std::string(word));
}

std::string TSimController::VornTable(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line) {
    int first = 0, count = 0;
    // The test first > TableSize − count is written this way so that first + count cannot
    // overflow. count may be 1 to 100000.
    if (!in.Int(first) || !in.Int(count) || count < 1 || count > 100000 || first < 0 || first > TableSize - count)
        return wire::ErrAnswer("table range out of bounds");
    if (word[0] == 'G') {
        std::vector<double> values;
        for (int i = 0; i < count; ++i) values.push_back(ReadTableLocked(first + i));
        return wire::OkAnswer(values);
    }
    std::vector<double> values(static_cast<size_t>(count));
    // All values are parsed, and the line is checked for trailing text, before the first cell is
    // written, so a malformed SETTABLE changes nothing.
    for (auto& v : values)
        if (!in.Number(v)) return Bad(line);
    if (!in.AtEnd()) return Bad(line);
    for (int i = 0; i < count; ++i) WriteTableLocked(first + i, values[static_cast<size_t>(i)]);
    return wire::OkAnswer();
}

std::string TSimController::VornVr(TSession&, std::string_view word, wire::TLineReader& in, const std::string& line) {
    int n = 0;
    double value = 0;
    // n must lie in 0 to VrSize − 1; SETVR then needs one number.
    if (!in.Int(n) || n < 0 || n >= VrSize) return wire::ErrAnswer("VR out of bounds");
    if (word[0] == 'G') return wire::OkAnswer({vr_[n]});
    if (!in.Number(value)) return Bad(line);
    vr_[n] = value;
    return wire::OkAnswer();
}

std::string TSimController::VornExecute(TSession&, std::string_view, wire::TLineReader& in, const std::string&) {
    std::string name;
    int mode = 0, priority = 0;
    if (!ParseRunType(in.Tail(), name, mode, priority)) return wire::ErrAnswer("unknown command");
    auto* program = FindLocked(name);
    if (!program) return wire::ErrAnswer("no program " + name);
    // Mode 0 is MANUAL, mode 1 is AUTO, and any other value is NONE.
    program->runType = mode == 0 ? "MANUAL" : mode == 1 ? "AUTO" : "NONE";
    program->priority = priority;
    return wire::OkAnswer();
}

std::string TSimController::VornRun(TSession&, std::string_view, wire::TLineReader& in, const std::string&) {
    std::string name = Trimmed(in.Tail());
    // RUN RAPIDSTOP(2), in any case, stops every axis instead of starting a program.
    if (Upper(name) == "RAPIDSTOP(2)") {
        StopAll();
        return wire::OkAnswer();
    }
    auto* program = FindLocked(name);
    if (!program) return wire::ErrAnswer("no program " + name);
    program->running = true;
    // Only MAIN, in any case, also starts the table stream that TickMain reads.
    if (Upper(name) == "MAIN") mainRunning_ = true;
    return wire::OkAnswer();
}

std::string TSimController::VornBase(TSession& session, std::string_view, wire::TLineReader& in, const std::string& line) {
    int count = 0;
    // One to three axes are allowed. Each is checked before the base is replaced, so a bad list
    // keeps the old base.
    if (!in.Int(count) || count < 1 || count > 3) return Bad(line);
    std::vector<int> axes(static_cast<size_t>(count));
    for (auto& axis : axes)
        if (!in.Int(axis) || !ValidAxis(axis)) return Bad(line);
    session.base = axes;
    return wire::OkAnswer();
}

// GETVAR / SETVAR act on the first base axis, GETAXISVAR / SETAXISVAR on the axis named.
std::string TSimController::VornVariable(TSession& session, std::string_view word, wire::TLineReader& in, const std::string& line) {
    const bool get = word[0] == 'G';
    // This is true only for GETAXISVAR and SETAXISVAR, where AXISVAR starts after the three
    // letters GET or SET.
    const bool ofAxis = word.find("AXISVAR") == 3;
    std::string_view nameWord;
    if (!in.Word(nameWord)) return Bad(line);
    std::string name = Upper(std::string(nameWord));
    int axis = session.base.front();
    if (ofAxis && (!in.Int(axis) || !ValidAxis(axis))) return Bad(line);
    // MPOS and DPOS both give the physical position less the datum.
    if (name == "MPOS" || name == "DPOS") {
        if (!get) return wire::ErrAnswer(name + " is read-only");
        return wire::OkAnswer({physical_[axis] - datum_[axis]});
    }
    if (name == "REP_DIST") {
        if (!get) return wire::ErrAnswer(name + " is read-only");
        return wire::OkAnswer({params_[axis]["REP_DIST"]});
    }
    if (std::find(std::begin(SettableParameters), std::end(SettableParameters), name) == std::end(SettableParameters))
        return wire::ErrAnswer("unknown parameter " + name);
    if (get) return wire::OkAnswer({params_[axis][name]});
    double value = 0;
    if (!in.Number(value)) return Bad(line);
    params_[axis][name] = value;
    return wire::OkAnswer();
}

// MOVEABS moves the base axes; MOVEABSSP names its axes and runs at their forced (jog) speed.
std::string TSimController::VornMoveAbs(TSession& session, std::string_view word, wire::TLineReader& in, const std::string& line) {
    const bool jog = word == "MOVEABSSP";
    int count = 0;
    if (!in.Int(count) || count < 1 || count > 3) return Bad(line);
    std::vector<double> positions(static_cast<size_t>(count));
    for (auto& p : positions)
        if (!in.Number(p)) return Bad(line);
    std::vector<int> axes;
    if (jog) {
        axes.resize(static_cast<size_t>(count));
        for (auto& axis : axes)
            if (!in.Int(axis) || !ValidAxis(axis)) return Bad(line);
    } else {
        // MOVEABS may give no more positions than the session has base axes, and it moves the
        // first count of them.
        if (static_cast<size_t>(count) > session.base.size()) return Bad(line);
        axes.assign(session.base.begin(), session.base.begin() + count);
    }
    TMove move;
    move.kind = jog ? "jog" : "linear";
    move.axes = axes;
    for (size_t i = 0; i < axes.size(); ++i) move.target[axes[i]] = positions[i];
    // The speed comes from the first axis: its SPEED, or its FORCE_SPEED for MOVEABSSP.
    move.speed = params_[axes[0]][jog ? "FORCE_SPEED" : "SPEED"];
    std::string error = Enqueue(session.process, move);
    return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
}

std::string TSimController::VornHelical(TSession& session, std::string_view, wire::TLineReader& in, const std::string& line) {
    double v[6];
    for (double& x : v)
        if (!in.Number(x)) return Bad(line);
    // All six numbers are parsed before the base is checked. The arc lies in the first two base
    // axes, relative to the start like an arc record of MAIN.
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

std::string TSimController::VornDatum(TSession& session, std::string_view, wire::TLineReader& in, const std::string& line) {
    int sequence = 0, axis = session.base.front();
    if (!in.Int(sequence)) return Bad(line);
    // The axis is optional; without it, the datum runs on the first base axis.
    if (!in.AtEnd() && (!in.Int(axis) || !ValidAxis(axis))) return Bad(line);
    std::string error = StartDatum(axis, sequence, "PC");
    return error.empty() ? wire::OkAnswer() : wire::ErrAnswer(error);
}

std::string TSimController::VornCancel(TSession& session, std::string_view, wire::TLineReader& in, const std::string& line) {
    int mode = 0;
    if (!in.Int(mode)) return Bad(line);
    // The mode must parse as an integer, and then the first base axis is cancelled.
    CancelAxis(session.base.front());
    return wire::OkAnswer();
}

std::string TSimController::VornRapidStop(TSession&, std::string_view, wire::TLineReader&, const std::string&) {
    StopAll();
    return wire::OkAnswer();
}

std::string TSimController::VornIn(TSession&, std::string_view, wire::TLineReader& in, const std::string& line) {
    int first = 0, last = 0;
    // At most 32 inputs are read, from first to last.
    if (!in.Int(first) || !in.Int(last) || first < 0 || last < first || last - first > 31) return Bad(line);
    // Input 0 reads the emergency stop and input 7 the guard. Others come from inputs_, where any
    // non-zero value reads 1.
    auto state = [this](int n) -> double {
        if (n == 0) return estop_ ? 1 : 0;
        if (n == 7) return guardClosed_ ? 1 : 0;
        auto it = inputs_.find(n);
        return it == inputs_.end() ? 0 : (it->second != 0 ? 1 : 0);
    };
    double bits = 0;
    // The highest input is shifted in first, so bit k holds input first + k. For IN 3 5 with
    // inputs 3 and 5 on, bits goes 1, 2, 5.
    for (int n = last; n >= first; --n) bits = bits * 2 + state(n);
    return wire::OkAnswer({bits});
}

std::string TSimController::VornOp(TSession&, std::string_view, wire::TLineReader& in, const std::string& line) {
    int output = 0, state = 0;
    // Any non-zero state turns the output on.
    if (!in.Int(output) || !in.Int(state) || output < 0) return Bad(line);
    SetOutputLocked(output, state != 0);
    return wire::OkAnswer();
}
