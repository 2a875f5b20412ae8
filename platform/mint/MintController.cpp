/*
 * Drives the controller over one TControllerLink by text requests. Each operation builds a request
 * line with TLineWriter, Call sends it and returns the numeric answers, Send ignores them, and
 * Fetch expects exactly one. Any failure goes through Fail into lastError_ and errorRaised_, which
 * stay set until ClearError. mutex_ guards the link and the error. eventMutex_ guards the poller's
 * flag and its queued codes. InstallDPREventHandler starts a thread that polls for reports and
 * posts DeliverEvents to context_, so StopPolling must run before the link is replaced or the
 * control is destroyed.
 */
#include "platform/mint/MintController.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerLink.h"
#include "platform/wire/ControllerWire.h"
#include "platform/wire/NumText.h"
#include "platform/registry/Registry.h"
#include "platform/fileio/BoundedFile.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace {

// Used when the registry value is missing, unreadable, zero or negative.
constexpr int DefaultTimeoutMs = 15000;
// The pause between two polls. A report can wait this long plus one round trip before it is
// fetched.
constexpr int EventPollMs = 20;

// Starts a request line with its command word. The Add calls append the arguments in order.
wire::TLineWriter Line(const char* word) { return wire::TLineWriter(word); }

} // namespace

// context_ is created on the constructing thread, so calls queued on it run in that thread's event
// loop. Destroying it drops any call still queued.
TMintController::TMintController() : context_(std::make_unique<QObject>()) {}

TMintController::~TMintController() {
    // The poller thread calls Call on this object, so it must be joined before link_ and the other
    // members go.
    StopPolling();
    std::lock_guard lock(mutex_);
    link_.reset();
}

// For example, a stored 0 or -5 gives 15000, and a stored 8000 gives 8000.
int TMintController::ReadTimeoutSetting() {
    reg::TRegistry registry(reg::THive::LocalMachine);
    int value = 0;
    if (registry.OpenKeyReadOnly("\\Software\\Baldor\\MILServer\\") && registry.ReadInteger("ICMTimeoutBBP2", value) &&
        value > 0)
        return value;
    return DefaultTimeoutMs;
}

bool TMintController::SetUSBControllerLink(int node) {
    // The poller uses link_, which is about to be replaced.
    StopPolling();
    int timeout = ReadTimeoutSetting();
    auto link = std::make_unique<TControllerLink>();
    std::string error;
    std::vector<double> values;
    // Connecting and the HELLO handshake (naming the node) run outside mutex_ and may each take up
    // to the timeout. Only the swap below is locked.
    bool ok = link->Connect(ResolveControllerAddress(ControllerAddress), MapControllerPort(ControllerPcControlPort),
                            timeout, error) &&
              link->Call(Line("HELLO").Add(std::string_view("NEXTMOVE")).Add(node).Text(), values, timeout, error);
    std::lock_guard lock(mutex_);
    // The old link is dropped and the new timeout is kept, whether the new link worked or not.
    timeoutMs_ = timeout;
    link_.reset();
    // After a failed attempt there is no link, so later calls fail with "no controller link". Fail
    // is called with mutex_ held, as it requires.
    if (!ok) return Fail("USB node " + IntToText(node) + " not found: " + error);
    link_ = std::move(link);
    return true;
}

bool TMintController::SetNullLink() {
    StopPolling();
    std::lock_guard lock(mutex_);
    link_.reset();
    return true;
}

bool TMintController::Linked() const {
    std::lock_guard lock(mutex_);
    return link_ != nullptr;
}

int TMintController::AAABuild() const {
    std::lock_guard lock(mutex_);
    return build_;
}

void TMintController::SetAAABuild(int build) {
    std::lock_guard lock(mutex_);
    build_ = build;
}

// The caller must hold mutex_. Fail always returns false, so `ok || Fail(error)` gives false. A
// later failure overwrites the message but leaves the flag set.
bool TMintController::Fail(const std::string& error) {
    lastError_ = error;
    errorRaised_ = true;
    return false;
}

// The lock is held for the whole request and answer, so the poller's requests and the caller's
// never interleave on the link.
bool TMintController::Call(const std::string& line, std::vector<double>& values, std::string_view payload) {
    std::lock_guard lock(mutex_);
    if (!link_) return Fail("no controller link");
    std::string error;
    bool ok = link_->Call(line, values, timeoutMs_, error, payload);
    // A link that reports itself disconnected is dropped. Every later call then fails at once
    // until a new link is set.
    if (!link_->Connected()) link_.reset();
    return ok || Fail(error);
}

bool TMintController::Send(const std::string& line) {
    std::vector<double> values;
    return Call(line, values);
}

// Returns 0 both on failure and for a real zero answer. Callers tell them apart through
// ErrorRaised.
double TMintController::Fetch(const std::string& line) {
    std::vector<double> values;
    if (!Call(line, values)) return 0;
    if (values.size() != 1) {
        // Call has already released mutex_, and Fail needs it.
        std::lock_guard lock(mutex_);
        Fail("unexpected answer to " + line);
        return 0;
    }
    return values[0];
}

bool TMintController::DoMintFileDownload(const std::string& fileName) {
    // A pipe or device there would hold the driver for good; a huge file is no controller program.
    std::string bytes;
    // The read is bounded, and only a regular file is accepted, before any request is sent.
    const fileio::TReadResult read = fileio::ReadRegularFile(fileName, fileio::MaxControllerCodeBytes, bytes);
    if (!read) {
        std::lock_guard lock(mutex_);
        return Fail("cannot read " + fileio::ReadFailureText(read, fileName, fileio::MaxControllerCodeBytes));
    }
    std::vector<double> values;
    // The line carries the byte count, and the file's bytes follow it as the payload.
    return Call(Line("DOWNLOAD").Add(static_cast<long long>(bytes.size())).Text(), values, bytes);
}

bool TMintController::DoMintRun() { return Send("MINTRUN"); }

bool TMintController::InstallDPREventHandler(bool install) {
    // Joins any running poller first. Assigning a new thread to a joinable std::thread would
    // terminate the program.
    StopPolling();
    // When this fails, no poller is started. An uninstall sends 0 after polling has already
    // stopped.
    if (!Send(Line("EVENTS").Add(install ? 1 : 0).Text())) return false;
    if (install) {
        std::lock_guard lock(eventMutex_);
        // The flag is set before the thread starts, so the loop's first check keeps it running.
        polling_ = true;
        poller_ = std::thread([this] { PollLoop(); });
    }
    return true;
}

void TMintController::PollLoop() {
    for (;;) {
        {
            std::unique_lock lock(eventMutex_);
            // This check happens once per turn, so StopPolling's join waits at most one request
            // plus one pause.
            if (!polling_) return;
        }
        std::vector<double> codes;
        // A failed poll is recorded as the control's error, like any other failed call.
        if (Call("POLLEVENTS", codes) && !codes.empty()) {
            std::lock_guard lock(eventMutex_);
            // Each reported value is rounded to an int code before it is queued.
            for (double code : codes) pendingEvents_.push_back(RoundToInt(code));
            // Delivered on the creating thread; dropped with the control if it goes first. Posted
            // under the lock that the delivery takes, so Qt's call object is handed over in order
            // with the codes (Qt's own queue lock is invisible to a thread checker).
            if (QCoreApplication::instance())
                QMetaObject::invokeMethod(context_.get(), [this] { DeliverEvents(); }, Qt::QueuedConnection);
        }
        // Sleeps without holding either lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(EventPollMs));
    }
}

void TMintController::StopPolling() {
    {
        std::lock_guard lock(eventMutex_);
        polling_ = false;
    }
    // Joins outside eventMutex_, because the loop takes that lock on every turn.
    if (poller_.joinable()) poller_.join();
}

void TMintController::DeliverEvents() {
    std::vector<int> codes;
    bool polling = false;
    {
        std::lock_guard lock(eventMutex_);
        // Swapping takes every queued code at once and empties the queue. The handler then runs
        // with no lock held and may call back into the control.
        codes.swap(pendingEvents_);
        polling = polling_;
    }
    // Reports are fetched here only when nothing is queued and no poller is running.
    if (codes.empty() && !polling) {
        // Without the poller (tests), fetch the reports directly.
        std::vector<double> fetched;
        if (Linked() && Call("POLLEVENTS", fetched))
            for (double code : fetched) codes.push_back(RoundToInt(code));
    }
    // Codes are delivered in the order they were queued. OnDPREvent is checked for each code, so
    // codes are dropped while it is empty.
    for (int code : codes)
        if (OnDPREvent) OnDPREvent(code);
}

double TMintController::Comms(int index) { return Fetch(Line("COMMS").Add(index).Text()); }
bool TMintController::SetComms(int index, double value) { return Send(Line("SETCOMMS").Add(index).Add(value).Text()); }

bool TMintController::DoCancel(int axis) { return Send(Line("DOCANCEL").Add(axis).Text()); }
bool TMintController::DoStop(int axis) { return Send(Line("DOSTOP").Add(axis).Text()); }

namespace {

// Builds a GET request of the property name and the axis or bank. Set appends the new value the
// same way.
std::string Get(const char* property, int axis) { return Line("GET").Add(std::string_view(property)).Add(axis).Text(); }
std::string Set(const char* property, int axis, double value) {
    return Line("SET").Add(std::string_view(property)).Add(axis).Add(value).Text();
}

} // namespace

// Any nonzero answer means enabled. A failed call gives 0, which reads as false.
bool TMintController::DriveEnable(int axis) { return Fetch(Get("DriveEnable", axis)) != 0; }
// The flag is sent as 1 or 0.
bool TMintController::SetDriveEnable(int axis, bool enable) { return Send(Set("DriveEnable", axis, enable ? 1 : 0)); }
bool TMintController::SetContourParameter(int axis, int parameter, double value) {
    return Send(Line("CONTOURPARAM").Add(axis).Add(parameter).Add(value).Text());
}
double TMintController::ContourAngle(int axis) { return Fetch(Get("ContourAngle", axis)); }
bool TMintController::SetContourAngle(int axis, double angle) { return Send(Set("ContourAngle", axis, angle)); }
double TMintController::ContourMode(int axis) { return Fetch(Get("ContourMode", axis)); }
bool TMintController::SetContourMode(int axis, double mode) { return Send(Set("ContourMode", axis, mode)); }
double TMintController::Feedrate(int axis) { return Fetch(Get("Feedrate", axis)); }
bool TMintController::SetFeedrate(int axis, double stepsPerSecond) {
    return Send(Set("Feedrate", axis, stepsPerSecond));
}

bool TMintController::Vector(const char* word, int count, std::span<const int> axes, std::span<const double> values) {
    // count must lie between 1 and the size of both spans. Entries beyond count are ignored.
    if (count < 1 || static_cast<size_t>(count) > axes.size() || static_cast<size_t>(count) > values.size()) {
        std::lock_guard lock(mutex_);
        return Fail(std::string(word) + ": fewer axes or positions than the count");
    }
    auto line = Line(word);
    line.Add(count);
    // All the axes are written first, then all the values. For example, count 2, axes {0,1,2} and
    // values {10,20} give the word, 2, 0, 1, 10, 20.
    for (int i = 0; i < count; ++i) line.Add(axes[static_cast<size_t>(i)]);
    for (int i = 0; i < count; ++i) line.Add(values[static_cast<size_t>(i)]);
    return Send(line.Text());
}

bool TMintController::VectorA(int count, std::span<const int> axes, std::span<const double> positions) {
    return Vector("VECTORA", count, axes, positions);
}
bool TMintController::VectorR(int count, std::span<const int> axes, std::span<const double> distances) {
    return Vector("VECTORR", count, axes, distances);
}
bool TMintController::CircleA(int axis1, int axis2, double centre1, double centre2, double angle) {
    return Send(Line("CIRCLEA").Add(axis1).Add(axis2).Add(centre1).Add(centre2).Add(angle).Text());
}
bool TMintController::SetMoveA(int axis, double position) { return Send(Set("MoveA", axis, position)); }
bool TMintController::SetHome(int axis, double value) { return Send(Set("Home", axis, value)); }
double TMintController::Home(int axis) { return Fetch(Get("Home", axis)); }

bool TMintController::Idle(int axis) { return Fetch(Get("Idle", axis)) != 0; }
// The answer is rounded to an int. A failed call gives 0.
int TMintController::MoveBufferFree(int axis) { return RoundToInt(Fetch(Get("MoveBufferFree", axis))); }
int TMintController::MoveBufferStatus(int axis) { return RoundToInt(Fetch(Get("MoveBufferStatus", axis))); }
double TMintController::PosDemand(int axis) { return Fetch(Get("PosDemand", axis)); }
int TMintController::InState(int bank) { return RoundToInt(Fetch(Get("InState", bank))); }
int TMintController::Out(int bank) { return RoundToInt(Fetch(Get("Out", bank))); }
bool TMintController::SetOut(int bank, int value) { return Send(Set("Out", bank, value)); }

bool TMintController::ErrorRaised() const {
    std::lock_guard lock(mutex_);
    return errorRaised_;
}

std::string TMintController::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void TMintController::ClearError() {
    std::lock_guard lock(mutex_);
    // Clears both the flag and the message, so the next failure starts a fresh sequence.
    errorRaised_ = false;
    lastError_.clear();
}
