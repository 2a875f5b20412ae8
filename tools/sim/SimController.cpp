/*
 * Core of the simulated controller. The constructor fills the TABLE, VR and COMMS stores and the
 * axis parameters. Start opens the motion log file, the PC-control listener, the optional command
 * port and the clock thread. mutex_ guards all simulation state: the clock thread or Advance calls
 * Tick in steps of at most 1 ms under it, and each tick runs MAIN, then the Mint program, then
 * motion. The test hooks and ISimHost methods read or change state under the same lock. Serve runs
 * one PC-control session per connection: the greeting first, then each line goes to the Vorn or
 * NextMove handlers.
 */
#include "tools/sim/SimController.h"

#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"
#include "tools/sim/SimCommandPort.h"
#include "tools/sim/SimKernel.h"
#include "tools/sim/SimSocket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace simdetail;

TSimController::TSimController(TSimConfig config) : config_(std::move(config)) {
    table_.assign(TableSize, 0.0);
    vr_.assign(VrSize, 0.0);
    vr_[0] = config_.initialVersion;
    comms_.assign(CommsSize, 0.0);
    physical_ = config_.initialPosition;
    // All three axes start with the same parameter set; mainSpeed_ takes axis 0's SPEED.
    for (auto& p : params_) {
        p = {{"SPEED", 1000},        {"CREEP", 100},          {"FS_LIMIT", 2e6},
             {"RS_LIMIT", -2e6},     {"FORCE_SPEED", 1000},   {"ENDMOVE_SPEED", 0},
             {"STARTMOVE_SPEED", 0}, {"LOOKAHEAD_FACTOR", 1}, {"REP_DIST", 5e6}};
    }
    mainSpeed_ = params_[0]["SPEED"];
    // MAIN is stored compiled with run type AUTO, so AutoRun starts it. mainRunning_ mirrors its
    // running flag from power-on.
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

TSimController::~TSimController() {
    Stop();
    // Stop has already joined the clock thread; holding the lock keeps any other holder of mutex_
    // off the file while it closes.
    std::lock_guard lock(mutex_);
    if (motionFile_) std::fclose(motionFile_);
    motionFile_ = nullptr;
}

bool TSimController::Start(std::string& error) {
    // Each step returns at once on failure. When the command port fails, the PC listener is
    // stopped, while a motion log file opened earlier stays open until destruction.
    if (!config_.motionLogFile.empty() && !OpenMotionLogFile(error)) return false;
    pcListener_ = std::make_unique<TSimListener>();
    if (!pcListener_->Start(config_.address, config_.pcPort, [this](TSimConnection& c) { Serve(c); }, error))
        return false;
    // cmdPort -1 means no command port; 0 asks the listener for an ephemeral port.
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
    SetHandshakeDelayMs(0); // a greeting held back must not hold the stop
    if (pcListener_) pcListener_->Stop();
    if (commandPort_) commandPort_->Stop();
    {
        // stopClock_ changes under the lock, so the clock thread cannot miss it between its check
        // and its wait.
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
    // The loop holds mutex_ except while waiting up to 1 ms. Real elapsed time multiplied by
    // timeScale builds up in carry and is spent as whole 1 ms ticks. For example, timeScale 2 and
    // 1.4 ms real elapsed give carry 2.8: two ticks run and 0.8 remains.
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
        // At most 2000 ticks run per pass; any leftover above 1 ms is then discarded. A stall or a
        // large timeScale therefore loses simulated time instead of catching up.
        while (carry >= 1.0 && ticks < 2000) {
            Tick(1.0);
            carry -= 1.0;
            ++ticks;
        }
        if (carry > 1.0) carry = 0;
        // Wakes WaitIdle after every pass so it re-checks its condition.
        idleChanged_.notify_all();
    }
}

void TSimController::Advance(double ms) {
    std::lock_guard lock(mutex_);
    // Runs whole-millisecond ticks, then one tick for the remainder: Advance(2.5) ticks 1, 1 and
    // 0.5. Zero or negative ms runs no tick. The lock stays held for the whole advance.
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
    // The predicate runs under mutex_ after each notification. Idle means no axis moves, neither
    // MAIN's nor Mint's M-code is busy, TABLE(18) is 0, and, while MAIN runs, there are no stream
    // records it would take.
    return idleChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !AnyMotion() && !mcodeBusy_ && !mintMcodeBusy_ && table_[18] == 0 &&
               (!mainRunning_ || !StreamPending());
    });
}

// A disarmed watch, a zero beat or any change of the beat resets the still time; only an unchanged
// nonzero beat adds pcMs. For example, with watchMs 1000 and pcMs 1 per call, a beat that stays at
// 5 trips on the 1000th call after it last changed, and only if active then.
bool TSimController::TPcWatch::Lapsed(bool armed, double heartbeat, double pcMs, double watchMs, bool active) {
    if (!armed || heartbeat == 0 || heartbeat != beat) {
        beat = heartbeat;
        stillMs = 0;
        return false;
    }
    stillMs += pcMs;
    return active && stillMs >= watchMs;
}

// motionErrorWas follows the error edge even while disconnected, so an error already standing when
// the PC connects never latches 2. A seen emergency stop forces 1 and overrides 2. A new error
// latches 2 only into a cell at 0; otherwise the cell keeps its value. An event is logged only
// when the cell changes.
void TSimController::LatchUnaskedStop(double& cell, bool connected, bool estopSeen, bool& motionErrorWas) {
    const bool motionError = AnyMotionError();
    const bool appeared = motionError && !motionErrorWas;
    motionErrorWas = motionError;
    if (!connected) return;
    const double latched = estopSeen ? 1 : appeared && cell == 0 ? 2 : cell;
    if (latched == cell) return;
    cell = latched;
    AddEvent("stop-latched", latched == 1 ? "emergency stop" : "motion error", latched);
}

bool TSimController::AnyMotionError() const {
    return std::find(motionError_.begin(), motionError_.end(), true) != motionError_.end();
}

void TSimController::Tick(double dtMs) {
    // Every part of a tick sees the same now_, already advanced by dtMs.
    now_ += dtMs;
    TickMain(dtMs);
    TickMint(dtMs);
    TickMotion(dtMs);
}


// ---- table, helpers ----------------------------------------------------------------------------

double TSimController::ReadTableLocked(int cell) const {
    // TABLE(118) is computed on read, not stored. It is 1 when nothing moves, MAIN is not busy
    // with an M-code or a TABLE(18) request, and no stream records are pending. A value written to
    // cell 118 lands in table_, but reads never return it.
    if (cell == 118) {
        bool mainBusy = mainRunning_ && (mcodeBusy_ || table_[18] != 0);
        return !AnyMotion() && !mainBusy && !StreamPending() ? 1.0 : 0.0;
    }
    return table_[static_cast<size_t>(cell)];
}

// Callers check the range; this and ReadTableLocked index without bounds checks.
void TSimController::WriteTableLocked(int cell, double value) { table_[static_cast<size_t>(cell)] = value; }

std::array<double, 3> TSimController::ToMm(const std::array<double, 3>& steps) const {
    std::array<double, 3> mm{};
    // TABLE(39) scales X and Y, and TABLE(57) scales Z. A zero or negative scale leaves that
    // millimetre value at 0. For example, 2000 steps with TABLE(39) at 100 gives 20 mm.
    if (table_[39] > 0) {
        mm[0] = steps[0] / table_[39];
        mm[1] = steps[1] / table_[39];
    }
    if (table_[57] > 0) mm[2] = steps[2] / table_[57];
    return mm;
}

bool TSimController::Output8On() const {
    auto it = outputs_.find(8);
    return it != outputs_.end() && it->second != 0;
}

bool TSimController::Spindle() const {
    // The spindle counts as on with Vorn output 8 set to nonzero or bit 0 of the NextMove output
    // bank set.
    return Output8On() || (outputBank0_ & 1);
}

void TSimController::AddEvent(const std::string& kind, const std::string& text, double value) {
    // Passing logLimit lets Append trim the event log once it reaches that size.
    Append(eventLog_, TSimEvent{now_, kind, text, value}, config_.logLimit);
}

TSimProgram* TSimController::FindLocked(const std::string& name) {
    // Names match regardless of case, and the first match wins.
    for (auto& program : programs_)
        if (Upper(program.name) == Upper(name)) return &program;
    return nullptr;
}

// ---- hooks -------------------------------------------------------------------------------------

void TSimController::SetEstop(bool pressed) {
    std::lock_guard lock(mutex_);
    // Only the press edge stops all motion and marks the stop as seen for both programs. The seen
    // flags are not cleared on release, so the latch logic still catches a short press.
    if (pressed && !estop_) {
        StopAll();
        mainEstopSeen_ = mintEstopSeen_ = true;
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
    // The reported position is the physical position minus each axis's datum offset.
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
    // Out-of-range cells read 0 and writes to them are dropped. In range, cell 118 goes through
    // the computed read.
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
    std::vector<TSimSegment> segments;
    // Keeps only segment entries; M-code and output entries are skipped.
    for (const TSimMotionEntry& entry : motion_)
        if (entry.kind == TSimMotionEntry::TKind::Segment) segments.push_back(entry.segment);
    return segments;
}

std::vector<TSimMotionEntry> TSimController::MotionLog() const {
    std::lock_guard lock(mutex_);
    return motion_;
}

std::vector<std::string> TSimController::MotionLogLines(bool withTimes) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(motion_.size());
    for (const TSimMotionEntry& entry : motion_) lines.push_back(MotionLogLine(entry, withTimes));
    return lines;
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
    // Returns the lines of one service ("PC", "NM" or "CMD") in arrival order.
    for (const auto& request : requests_)
        if (request.service == service) lines.push_back(request.line);
    return lines;
}

void TSimController::ClearLogs() {
    std::lock_guard lock(mutex_);
    motion_.clear();
    eventLog_.clear();
    // The motion log file keeps its lines; only the in-memory logs empty.
    requests_.clear();
}

void TSimController::SetHandshakeDelayMs(int ms) {
    {
        std::lock_guard lock(mutex_);
        handshakeDelayMs_ = ms;
    }
    // Wakes every session holding a greeting, so each recomputes its due time from the new delay.
    handshakeChanged_.notify_all();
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
    // Stored through float, so a COMMS value keeps single precision: 0.1 reads back as about
    // 0.10000000149.
    if (index >= 0 && index < CommsSize) comms_[index] = static_cast<float>(value);
}

void TSimController::RaiseEvent(int code) {
    std::lock_guard lock(mutex_);
    // The code is queued for the Mint side only while events are on, but the event log records it
    // either way.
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
    // FindLocked is non-const; the found program is only copied out here.
    auto* found = const_cast<TSimController*>(this)->FindLocked(name);
    if (found) program = *found;
    return found != nullptr;
}

void TSimController::StoreProgram(const TSimProgram& program) {
    std::lock_guard lock(mutex_);
    // A program matching regardless of case is overwritten whole, name included; otherwise the new
    // one is appended.
    if (auto* found = FindLocked(program.name))
        *found = program;
    else
        programs_.push_back(program);
}

bool TSimController::DeleteProgram(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto before = programs_.size();
    // Removes every case-insensitive match. Deleting the name MAIN clears mainRunning_ even when
    // no program was stored under it.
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
    // Other programs only get their running flag; MAIN also sets mainRunning_, which WaitIdle and
    // TABLE(118) read.
    if (Upper(name) == "MAIN") mainRunning_ = true;
    return true;
}

void TSimController::HaltPrograms() {
    std::lock_guard lock(mutex_);
    for (auto& program : programs_) program.running = false;
    // Also clears an M-code in progress and any request MAIN has not yet taken (-1), then stops
    // all motion.
    mainRunning_ = false;
    mcodeBusy_ = false;
    mcodeTakeLeft_ = -1;
    StopAll();
}

void TSimController::AutoRun() {
    std::lock_guard lock(mutex_);
    for (auto& program : programs_) {
        // The run type is compared case-sensitively against "AUTO", while the MAIN check
        // upper-cases the name.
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
    // The request word is the text before the first space, upper-cased; a line without a space is
    // used whole.
    std::string word = Upper(line.substr(0, line.find(' ')));
    return refused_.count(word) > 0;
}

std::string TSimController::ServeBytes(std::string_view received) {
    // Serve runs the session until the stream's ReadLine fails; the answers collected by then are
    // returned.
    TSimByteStream stream(received);
    Serve(stream);
    return stream.Answers();
}

void TSimController::Serve(ISimStream& connection) {
    TSession session;
    session.id = connection.Id();
    // The process name PC<id> ties queued moves to this session, so they can be cleared when it
    // ends.
    session.process = "PC" + IntToText(session.id);
    std::string line;
    while (connection.ReadLine(line)) {
        std::string answer;
        // Until greeted, every line must be HELLO VORN or HELLO NEXTMOVE. Any other line is logged
        // under PC and answered with an error, and the session stays ungreeted.
        if (session.kind == TSession::TKind::None) {
            wire::TLineReader reader(line);
            std::string_view word, kind;
            if (!reader.Word(word) || word != "HELLO" || !reader.Word(kind) || (kind != "VORN" && kind != "NEXTMOVE")) {
                LogRequest("PC", session.id, line);
                connection.Write(wire::ErrAnswer("greeting expected") + "\n");
                continue;
            }
            LogRequest(kind == "VORN" ? "PC" : "NM", session.id, line);
            {
                // The greeting is answered once the delay set at the time has passed since it came:
                // a shorter delay set meanwhile (0 in the end) lets it go at once.
                std::unique_lock lock(mutex_);
                // The arrival time is fixed once, so a changed delay moves the due time. For
                // example, a 500 ms delay cut to 100 ms after 50 ms releases the greeting at 100
                // ms; cut to 0, it releases at once.
                const auto arrived = std::chrono::steady_clock::now();
                for (;;) {
                    const auto due = arrived + std::chrono::milliseconds(handshakeDelayMs_);
                    if (std::chrono::steady_clock::now() >= due) break;
                    handshakeChanged_.wait_until(lock, due);
                }
            }
            session.kind = kind == "VORN" ? TSession::TKind::Vorn : TSession::TKind::NextMove;
            // Counts a session only once its greeting is answered; the count drops again when that
            // session ends.
            ++greetedSessions_;
            answer = wire::OkAnswer();
        } else if (session.kind == TSession::TKind::Vorn) {
            LogRequest("PC", session.id, line);
            answer = HandleVorn(session, line);
        } else {
            LogRequest("NM", session.id, line);
            answer = HandleNextMove(session, connection, line);
        }
        // A failed write ends the session the same way a closed connection does.
        if (!connection.Write(answer + "\n")) break;
    }
    if (session.kind != TSession::TKind::None) --greetedSessions_;
    // A closed connection ends its process: its moves are dropped, as on a real controller.
    std::lock_guard lock(mutex_);
    // Clears only the session's queued moves; when no process has this name, nothing changes.
    if (auto it = processes_.find(session.process); it != processes_.end()) {
        it->second->queue.clear();
    }
}

