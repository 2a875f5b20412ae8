#include "tools/sim/SimController.h"

#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"
#include "tools/sim/SimKernel.h"
#include "tools/sim/SimSocket.h"

#include <algorithm>
#include <chrono>

// The NextMove personality: the requests of the Mint control (COMMS registers, vector and
// circle moves into the contour buffer, homing, drives, inputs and outputs) and the emulated
// controller program that carries out M-codes.

using namespace simdetail;

// ---- NextMove program --------------------------------------------------------------------------

void TSimController::TickMint(double dtMs) {
    const bool estopSeen = estop_ || mintEstopSeen_;
    mintEstopSeen_ = false;
    if (!mintRunning_) return;
    WatchPcFromMint(dtMs);
    LatchUnaskedStop(comms_[39], mintPcLink_, estopSeen, mintMotionErrorWas_);
    // Given up on the PC, or a stop latched: every pass stops what the PC sent meanwhile (drives
    // it enabled again included) and keeps the spindle off.
    const bool held = comms_[38] == 1 || comms_[39] != 0;
    if (held) {
        StopAll();
        if (outputBank0_ & 1u) SetOutputBankLocked(outputBank0_ & ~1u);
    }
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
    // A program that gave up on the PC, or holds a latched stop, acknowledges an M-code without
    // carrying it out.
    if (command == 18 && !held) {
        int code = RoundToInt(comms_[18]);
        mintMcodeBusy_ = true;
        auto it = mcodeDwell_.find(code);
        mintMcodeLeft_ = it != mcodeDwell_.end() ? it->second : config_.mcodeDwellMs;
        AddEvent("mcode", "M" + IntToText(code), code);
        RecordMcode(code);
        return;
    }
    if (command == 36) {
        mintPcLink_ = comms_[36] != 0;
        AddEvent("pc-link", mintPcLink_ ? "on" : "off", comms_[36]);
    }
    comms_[1] = 0;
}

// As pcb.55xx.mex: once the PC has beaten, a heartbeat that stands still for a second while an
// axis moves or has moves buffered, an M-code is under way or the spindle (output 0) runs means the
// PC is gone. The axes stop, the buffer empties, the spindle and the drives go off (no move the PC
// sends runs any more), no M-code is carried out while register 38 is set, and the PC link counts
// as off until the next download and run.
void TSimController::WatchPcFromMint(double dtMs) {
    const bool active = AnyMotion() || mintMcodeBusy_ || (outputBank0_ & 1u) != 0;
    if (!mintWatch_.Lapsed(mintPcLink_, comms_[37], dtMs / config_.timeScale, config_.pcWatchMs, active)) return;
    StopAll();
    driveEnable_ = {false, false, false};
    SetOutputBankLocked(outputBank0_ & ~1u);
    mintMcodeBusy_ = false;
    comms_[1] = 0;
    comms_[36] = 0;
    mintPcLink_ = false;
    comms_[38] = 1;
    AddEvent("pc-lost", "Mint program: no heartbeat from the PC; machine stopped", comms_[37]);
}


// ---- Mint control requests ---------------------------------------------------------------------
// One handler per request word, run with the lock held (a move into a full contour buffer waits on
// it); each reads its words from `in` and gives the answer line.

namespace {

std::string Bad(const std::string& line) { return wire::ErrAnswer("bad request: " + line.substr(0, 80)); }

} // namespace

std::string TSimController::HandleNextMove(TSession& /*session*/, ISimStream& stream, const std::string& line) {
    wire::TLineReader in(line);
    std::string_view word;
    in.Word(word);
    if (word == "DOWNLOAD") {
        // The program text follows the line; it is taken as it is, not interpreted.
        int size = 0;
        std::string bytes;
        if (!in.Int(size) || size < 0 || size > 16 * 1024 * 1024) return Bad(line);
        if (!stream.ReadBytes(static_cast<size_t>(size), bytes)) return Bad(line);
        std::lock_guard lock(mutex_);
        if (Refused(line)) return wire::ErrAnswer("refused");
        mintDownload_ = bytes.size();
        mintRunning_ = false;
        mintPcLink_ = false;
        return wire::OkAnswer();
    }

    using THandler = std::string (TSimController::*)(std::string_view, wire::TLineReader&, const std::string&, TLock&);
    static const std::pair<const char*, THandler> handlers[] = {
        {"MINTRUN", &TSimController::MintRun},          {"EVENTS", &TSimController::MintEvents},
        {"POLLEVENTS", &TSimController::MintEvents},    {"COMMS", &TSimController::MintComms},
        {"SETCOMMS", &TSimController::MintComms},       {"CONTOURPARAM", &TSimController::MintContourParameter},
        {"VECTORA", &TSimController::MintVector},       {"VECTORR", &TSimController::MintVector},
        {"CIRCLEA", &TSimController::MintCircle},       {"DOCANCEL", &TSimController::MintStopAxis},
        {"DOSTOP", &TSimController::MintStopAxis},      {"GET", &TSimController::MintGet},
        {"SET", &TSimController::MintSet},
    };
    std::unique_lock lock(mutex_);
    if (Refused(line)) return wire::ErrAnswer("refused");
    for (const auto& [name, handler] : handlers)
        if (word == name) return (this->*handler)(word, in, line, lock);
    return wire::ErrAnswer("unknown request " + std::string(word));
}

std::string TSimController::MintRun(std::string_view, wire::TLineReader&, const std::string&,
                                    TLock&) {
    // The program starts afresh: its PC link is off until the PC turns it on.
    mintRunning_ = true;
    mintPcLink_ = false;
    return wire::OkAnswer();
}

std::string TSimController::MintEvents(std::string_view word, wire::TLineReader& in, const std::string& line,
                                       TLock&) {
    if (word == "POLLEVENTS") {
        std::vector<double> codes(events_.begin(), events_.end());
        events_.clear();
        return wire::OkAnswer(codes);
    }
    int on = 0;
    if (!in.Int(on)) return Bad(line);
    eventsOn_ = on != 0;
    if (!eventsOn_) events_.clear();
    return wire::OkAnswer();
}

std::string TSimController::MintComms(std::string_view word, wire::TLineReader& in, const std::string& line,
                                      TLock&) {
    int index = 0;
    if (!in.Int(index) || index < 0 || index >= CommsSize) return wire::ErrAnswer("register out of bounds");
    if (word == "COMMS") return wire::OkAnswer({comms_[index]});
    double value = 0;
    if (!in.Number(value)) return Bad(line);
    comms_[index] = static_cast<float>(value); // registers hold single precision
    return wire::OkAnswer();
}

std::string TSimController::MintContourParameter(std::string_view, wire::TLineReader& in, const std::string& line,
                                                 TLock&) {
    int axis = 0, parameter = 0;
    double value = 0;
    if (!in.Int(axis) || !ValidAxis(axis) || !in.Int(parameter) || !in.Number(value)) return Bad(line);
    contourParameter_[{axis, parameter}] = value;
    return wire::OkAnswer();
}

double TSimController::MintSpeedOverride() const { return comms_[5] > 0 ? comms_[5] / 100.0 : 1.0; }

std::string TSimController::QueueContour(TMove move, TLock& lock) {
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
}

std::string TSimController::MintVector(std::string_view word, wire::TLineReader& in, const std::string& line,
                                       TLock& lock) {
    int count = 0;
    if (!in.Int(count) || count < 1 || count > 3) return Bad(line);
    std::vector<int> axes(static_cast<size_t>(count));
    for (auto& axis : axes)
        if (!in.Int(axis) || !ValidAxis(axis)) return Bad(line);
    std::vector<double> positions(static_cast<size_t>(count));
    for (auto& p : positions)
        if (!in.Number(p)) return Bad(line);
    TMove move;
    move.axes = axes;
    auto processIt = processes_.find("NM");
    std::array<double, 3> from = processIt == processes_.end() ? QueueEnd(TProcess{}) : QueueEnd(*processIt->second);
    for (size_t i = 0; i < axes.size(); ++i)
        move.target[axes[i]] = positions[i] + (word == "VECTORR" ? from[axes[i]] : 0.0);
    move.speed = feedrate_[axes[0]] * MintSpeedOverride();
    return QueueContour(std::move(move), lock);
}

std::string TSimController::MintCircle(std::string_view, wire::TLineReader& in, const std::string& line,
                                       TLock& lock) {
    int a1 = 0, a2 = 0;
    double c1 = 0, c2 = 0, angle = 0;
    if (!in.Int(a1) || !in.Int(a2) || !ValidAxis(a1) || !ValidAxis(a2) || a1 == a2 || !in.Number(c1) ||
        !in.Number(c2) || !in.Number(angle))
        return Bad(line);
    TMove move;
    move.kind = "arc";
    move.isArc = true;
    move.axes = {a1, a2};
    move.centre1 = c1;
    move.centre2 = c2;
    move.sweep = angle * Pi / 180.0;
    move.speed = feedrate_[a1] * MintSpeedOverride();
    return QueueContour(std::move(move), lock);
}

std::string TSimController::MintStopAxis(std::string_view word, wire::TLineReader& in, const std::string& line,
                                         TLock&) {
    int axis = 0;
    if (!in.Int(axis) || !ValidAxis(axis)) return Bad(line);
    CancelAxis(axis);
    if (word == "DOCANCEL") motionError_[axis] = false;
    return wire::OkAnswer();
}

namespace {

// GET and SET name a property and an index: an axis, or bank 0 for the input and output banks.
bool ReadProperty(wire::TLineReader& in, std::string_view& property, int& index) {
    return in.Word(property) && in.Int(index);
}
bool IsBank(std::string_view property) { return property == "InState" || property == "Out"; }

} // namespace

std::string TSimController::MintGet(std::string_view, wire::TLineReader& in, const std::string& line,
                                    TLock&) {
    std::string_view property;
    int axis = 0;
    if (!ReadProperty(in, property, axis)) return Bad(line);
    if (IsBank(property) ? axis != 0 : !ValidAxis(axis)) return wire::ErrAnswer("bad index");
    if (property == "DriveEnable") return wire::OkAnswer({driveEnable_[axis] ? 1.0 : 0.0});
    if (property == "Feedrate") return wire::OkAnswer({feedrate_[axis]});
    if (property == "ContourAngle") return wire::OkAnswer({contourAngle_[axis]});
    if (property == "ContourMode") return wire::OkAnswer({contourMode_[axis]});
    if (property == "Home") return wire::OkAnswer({homeValue_[axis]});
    if (property == "Idle") return wire::OkAnswer({AxisBusy(axis) ? 0.0 : 1.0});
    if (property == "PosDemand" || property == "MoveA") return wire::OkAnswer({physical_[axis] - datum_[axis]});
    if (property == "MoveBufferFree" || property == "MoveBufferStatus") {
        auto it = processes_.find("NM");
        const size_t queued = it == processes_.end() ? 0 : it->second->queue.size();
        const auto capacity = static_cast<size_t>(config_.contourBufferMoves);
        const double free = static_cast<double>(capacity - std::min(queued, capacity));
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
    if (property == "Out") return wire::OkAnswer({static_cast<double>(static_cast<int>(outputBank0_))});
    return wire::ErrAnswer("unknown property " + std::string(property));
}

std::string TSimController::MintSet(std::string_view, wire::TLineReader& in, const std::string& line,
                                    TLock&) {
    std::string_view property;
    int axis = 0;
    double value = 0;
    if (!ReadProperty(in, property, axis)) return Bad(line);
    if (IsBank(property) ? axis != 0 : !ValidAxis(axis)) return wire::ErrAnswer("bad index");
    if (!in.Number(value)) return Bad(line);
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
        // Saturated: a double beyond the int range has no integer value to cast to.
        SetOutputBankLocked(static_cast<unsigned>(TruncToInt(value)));
    } else if (property == "MoveA" || property == "Home") {
        return MintAxisMove(property, axis, value);
    } else {
        return wire::ErrAnswer("unknown or read-only property " + std::string(property));
    }
    return wire::OkAnswer();
}

// MoveA runs one axis to a position; Home starts its homing in the direction the value selects.
std::string TSimController::MintAxisMove(std::string_view property, int axis, double value) {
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
}
