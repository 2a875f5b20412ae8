#include "tools/sim/SimController.h"

#include "platform/wire/NumText.h"
#include "tools/sim/SimKernel.h"

#include <cerrno>
#include <cstring>

// The motion log: what the machine did, as one record per segment, M-code and output change. The
// in-process log and the file are written in one place, so a test reading either sees the same.
// Every function here runs with the controller's lock held, which also keeps the file's lines in
// the order of the simulator's clock.

using namespace simdetail;

const char* const MotionLogHeader =
    "# controller-sim motion log (steps, steps per second, milliseconds on the simulator's clock): "
    "segment KIND SOURCE from X Y Z to X Y Z speed S completed|interrupted time START END; "
    "mcode N time T; output N on|off time T";

std::string MotionLogLine(const TSimMotionEntry& entry, bool withTimes) {
    std::string line;
    const auto point = [&line](const std::array<double, 3>& p) {
        for (double v : p) line += " " + FloatToText(v);
    };
    switch (entry.kind) {
    case TSimMotionEntry::TKind::Segment: {
        const TSimSegment& s = entry.segment;
        line = "segment " + s.kind + " " + s.source + " from";
        point(s.start);
        line += " to";
        point(s.end);
        line += " speed " + FloatToText(s.speed) + (s.completed ? " completed" : " interrupted");
        if (withTimes) line += " time " + FloatToText(s.startMs) + " " + FloatToText(s.endMs);
        return line;
    }
    case TSimMotionEntry::TKind::Mcode:
        line = "mcode " + IntToText(entry.number);
        break;
    case TSimMotionEntry::TKind::Output:
        line = "output " + IntToText(entry.number) + (entry.on ? " on" : " off");
        break;
    }
    if (withTimes) line += " time " + FloatToText(entry.timeMs);
    return line;
}

bool TSimController::OpenMotionLogFile(std::string& error) {
    std::lock_guard lock(mutex_);
    if (motionFile_) return true;
    motionFile_ = std::fopen(config_.motionLogFile.c_str(), "we");
    if (!motionFile_) {
        error = "cannot write the motion log " + config_.motionLogFile + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(motionFile_, "%s\n", MotionLogHeader);
    std::fflush(motionFile_);
    return true;
}

void TSimController::RecordMotion(TSimMotionEntry entry) {
    if (motionFile_) {
        // Flushed line by line: a reader follows the machine as it goes, and a crash loses nothing.
        const std::string line = MotionLogLine(entry) + "\n";
        if (std::fputs(line.c_str(), motionFile_) < 0 || std::fflush(motionFile_) != 0) {
            AddEvent("motion-log", std::string("writing the motion log failed: ") + std::strerror(errno));
            std::fclose(motionFile_);
            motionFile_ = nullptr;
        }
    }
    Append(motion_, std::move(entry), config_.logLimit);
}

void TSimController::RecordMcode(int code) {
    TSimMotionEntry entry;
    entry.kind = TSimMotionEntry::TKind::Mcode;
    entry.number = code;
    entry.timeMs = now_;
    RecordMotion(std::move(entry));
}

void TSimController::RecordOutput(int output, bool on) {
    TSimMotionEntry entry;
    entry.kind = TSimMotionEntry::TKind::Output;
    entry.number = output;
    entry.on = on;
    entry.timeMs = now_;
    RecordMotion(std::move(entry));
}

void TSimController::SetOutputLocked(int output, bool on) {
    int& state = outputs_[output];
    if ((state != 0) == on) return;
    state = on ? 1 : 0;
    RecordOutput(output, on);
}

void TSimController::SetOutputBankLocked(unsigned bits) {
    const unsigned changed = bits ^ outputBank0_;
    outputBank0_ = bits;
    for (int bit = 0; bit < 32; ++bit)
        if (changed >> bit & 1u) RecordOutput(bit, (bits >> bit & 1u) != 0);
}
