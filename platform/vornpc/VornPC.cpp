/*
 * Builds the text request line for each controller operation in vornrequest and sends those lines
 * over a TCP link from TTcpVornPC. The link is connected by a background thread, and each call is
 * answered through a blocking request with a timeout. Open only starts that thread; IsOpen turns
 * true once the connect and the HELLO handshake succeed. A call that finds the link broken drops
 * it, so later calls fail until the next Open. CreateVornPC hands out the TCP client unless a
 * factory has been set.
 */
#include "platform/vornpc/VornPC.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerLink.h"
#include "platform/wire/ControllerWire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vornrequest {

namespace {

// Writes at most count values and stops at the end of the span, so a count larger than the span
// yields fewer values than the count written before them.
template <typename T>
wire::TLineWriter& AddAll(wire::TLineWriter& line, std::span<const T> values, int count) {
    for (int i = 0; i < count && static_cast<size_t>(i) < values.size(); ++i) line.Add(values[static_cast<size_t>(i)]);
    return line;
}

} // namespace

// The recording implementation builds its call list from these same functions, so its lines match
// the ones the TCP client sends.
std::string GetTable(int first, int count) { return wire::TLineWriter("GETTABLE").Add(first).Add(count).Text(); }
std::string SetTable(int first, int count, std::span<const double> values) {
    wire::TLineWriter line("SETTABLE");
    line.Add(first).Add(count);
    return AddAll(line, values, count).Text();
}
std::string GetVr(int n) { return wire::TLineWriter("GETVR").Add(n).Text(); }
std::string SetVr(int n, double value) { return wire::TLineWriter("SETVR").Add(n).Add(value).Text(); }
std::string Execute(const std::string& command) { return wire::TLineWriter("EXECUTE").Tail(command).Text(); }
std::string Run(const std::string& program) { return wire::TLineWriter("RUN").Tail(program).Text(); }
std::string Base(int count, std::span<const int> axes) {
    wire::TLineWriter line("BASE");
    line.Add(count);
    return AddAll(line, axes, count).Text();
}
std::string GetVariable(const std::string& name) {
    return wire::TLineWriter("GETVAR").Add(std::string_view(name)).Text();
}
std::string SetVariable(const std::string& name, double value) {
    return wire::TLineWriter("SETVAR").Add(std::string_view(name)).Add(value).Text();
}
std::string GetAxisVariable(const std::string& name, int axis) {
    return wire::TLineWriter("GETAXISVAR").Add(std::string_view(name)).Add(axis).Text();
}
std::string SetAxisVariable(const std::string& name, int axis, double value) {
    return wire::TLineWriter("SETAXISVAR").Add(std::string_view(name)).Add(axis).Add(value).Text();
}
std::string MoveAbs(int count, std::span<const double> positions) {
    wire::TLineWriter line("MOVEABS");
    line.Add(count);
    return AddAll(line, positions, count).Text();
}
std::string MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) {
    wire::TLineWriter line("MOVEABSSP");
    line.Add(count);
    AddAll(line, positions, count);
    return AddAll(line, axes, count).Text();
}
std::string MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                          double linear) {
    return wire::TLineWriter("MOVEHELICALSP")
        .Add(finish1)
        .Add(finish2)
        .Add(centre1)
        .Add(centre2)
        .Add(direction)
        .Add(linear)
        .Text();
}
std::string Datum(int sequence, int axis) {
    wire::TLineWriter line("DATUM");
    line.Add(sequence);
    // A negative axis leaves the axis out, so the line carries the sequence alone.
    if (axis >= 0) line.Add(axis);
    return line.Text();
}
std::string Cancel(int mode) { return wire::TLineWriter("CANCEL").Add(mode).Text(); }
std::string RapidStop() { return wire::TLineWriter("RAPIDSTOP").Text(); }
std::string In(int first, int last) { return wire::TLineWriter("IN").Add(first).Add(last).Text(); }
std::string Op(int output, int state) { return wire::TLineWriter("OP").Add(output).Add(state).Text(); }

} // namespace vornrequest

namespace {

// A request that gets no answer within this time marks the link closed.
constexpr int RequestTimeoutMs = 5000;
// Open keeps trying this long, so a controller that is still starting is found.
constexpr int OpenRetryMs = 30000;
// If every attempt used its full 200 ms and every pause its 50 ms, the 30000 ms window would allow
// about 120 tries.
constexpr int ConnectAttemptMs = 200;
constexpr int RetryPauseMs = 50;

class TTcpVornPC : public TVornPC {
public:
    // Close joins the connector thread, which captures this, before the members that thread uses
    // are destroyed.
    ~TTcpVornPC() override { Close(); }

    std::string HostAddress() const override {
        std::lock_guard lock(mutex_);
        return host_;
    }
    void SetHostAddress(const std::string& address) override {
        std::lock_guard lock(mutex_);
        host_ = address;
    }

    bool Open(int /*portType*/, int port) override {
        // The old connector must be stopped before mutex_ is taken: its loop takes mutex_ to
        // install a link, so joining it under the lock could deadlock.
        StopConnector();
        std::lock_guard lock(mutex_);
        link_.reset();
        stopConnect_ = false;
        // The host is resolved now and captured by value, so a later SetHostAddress only affects
        // the next Open. The method returns true at once, and success shows later through IsOpen.
        connector_ = std::thread([this, host = ResolveControllerAddress(host_), port] { ConnectLoop(host, port); });
        return true;
    }

    bool IsOpen(int /*port*/) override {
        std::lock_guard lock(mutex_);
        // A link whose peer has closed is dropped here, so IsOpen reports false and later calls
        // fail at once instead of waiting for a timeout.
        if (link_ && link_->PeerClosed()) link_.reset();
        return link_ != nullptr;
    }

    bool Close() override {
        StopConnector();
        std::lock_guard lock(mutex_);
        link_.reset();
        return true;
    }

    bool GetTable(int first, int count, std::span<double> values) override {
        // count is checked before the line is built, and only the first count slots go to Fetch,
        // so the answer must carry exactly count values.
        if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
        return Fetch(vornrequest::GetTable(first, count), values.first(static_cast<size_t>(count)));
    }
    bool SetTable(int first, int count, std::span<const double> values) override {
        if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
        return Send(vornrequest::SetTable(first, count, values));
    }
    bool GetVr(int n, double& value) override { return Fetch(vornrequest::GetVr(n), {&value, 1}); }
    bool SetVr(int n, double value) override { return Send(vornrequest::SetVr(n, value)); }
    bool Execute(const std::string& command) override { return Send(vornrequest::Execute(command)); }
    bool Run(const std::string& program) override { return Send(vornrequest::Run(program)); }
    bool Base(int count, std::span<const int> axes) override {
        // A count of 0 is accepted and sends a BASE line with no axes.
        if (count < 0 || static_cast<size_t>(count) > axes.size()) return false;
        return Send(vornrequest::Base(count, axes));
    }
    bool GetVariable(const std::string& name, double& value) override {
        return Fetch(vornrequest::GetVariable(name), {&value, 1});
    }
    bool SetVariable(const std::string& name, double value) override {
        return Send(vornrequest::SetVariable(name, value));
    }
    bool GetAxisVariable(const std::string& name, int axis, double& value) override {
        return Fetch(vornrequest::GetAxisVariable(name, axis), {&value, 1});
    }
    bool SetAxisVariable(const std::string& name, int axis, double value) override {
        return Send(vornrequest::SetAxisVariable(name, axis, value));
    }
    bool MoveAbs(int count, std::span<const double> positions) override {
        if (count < 0 || static_cast<size_t>(count) > positions.size()) return false;
        return Send(vornrequest::MoveAbs(count, positions));
    }
    bool MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) override {
        if (count < 0 || static_cast<size_t>(count) > positions.size() || static_cast<size_t>(count) > axes.size())
            return false;
        return Send(vornrequest::MoveAbsSP(count, positions, axes));
    }
    bool MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                       double linear) override {
        return Send(vornrequest::MoveHelicalSP(finish1, finish2, centre1, centre2, direction, linear));
    }
    bool Datum(int sequence, int axis) override { return Send(vornrequest::Datum(sequence, axis)); }
    bool Cancel(int mode) override { return Send(vornrequest::Cancel(mode)); }
    bool RapidStop() override { return Send(vornrequest::RapidStop()); }
    bool In(int first, int last, double& value) override { return Fetch(vornrequest::In(first, last), {&value, 1}); }
    bool Op(int output, int state) override { return Send(vornrequest::Op(output, state)); }

private:
    // One request and its answer under the lock; a broken link is dropped.
    bool Call(const std::string& line, std::vector<double>& values) {
        // The lock covers the whole round trip, so requests from different threads never
        // interleave on the link; a slow answer keeps other calls, and IsOpen, waiting up to
        // RequestTimeoutMs.
        std::lock_guard lock(mutex_);
        if (!link_) return false;
        std::string error;
        // The error text is not passed on; callers see only false.
        bool ok = link_->Call(line, values, RequestTimeoutMs, error);
        // Checked whether or not the call succeeded, so a broken link is dropped at once and
        // IsOpen then reports false.
        if (!link_->Connected()) link_.reset();
        return ok;
    }
    bool Send(const std::string& line) {
        std::vector<double> values;
        return Call(line, values);
    }
    bool Fetch(const std::string& line, std::span<double> out) {
        std::vector<double> values;
        // A count mismatch fails and leaves out untouched: a GETVR answered with two values
        // returns false.
        if (!Call(line, values) || values.size() != out.size()) return false;
        std::copy(values.begin(), values.end(), out.begin());
        return true;
    }

    void ConnectLoop(std::string host, int port) {
        // The deadline is fixed when the loop starts, so retries stop 30000 ms after Open however
        // short each try is.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OpenRetryMs);
        while (!stopConnect_ && std::chrono::steady_clock::now() < deadline) {
            auto link = std::make_unique<TControllerLink>();
            std::string error, answer;
            std::vector<double> values;
            // The handshake may take a while; it is waited for without holding the lock.
            if (link->Connect(host, MapControllerPort(port), ConnectAttemptMs, error) &&
                link->Call(wire::TLineWriter("HELLO").Add(std::string_view("VORN")).Add(port).Text(), values,
                           RequestTimeoutMs, error)) {
                std::lock_guard lock(mutex_);
                // If a Close or a new Open set stopConnect_ while the handshake ran, the finished
                // link is thrown away instead of being installed.
                if (!stopConnect_) link_ = std::move(link);
                return;
            }
            std::unique_lock lock(waitMutex_);
            // The predicate lets StopConnector cut the pause short, because the wait returns as
            // soon as the flag is set.
            wake_.wait_for(lock, std::chrono::milliseconds(RetryPauseMs), [this] { return stopConnect_.load(); });
        }
    }

    void StopConnector() {
        {
            std::lock_guard lock(waitMutex_);
            // The flag is set under waitMutex_ so it cannot change between the waiter's predicate
            // check and its sleep; that would lose the wake-up and delay the join by a full pause.
            stopConnect_ = true;
        }
        wake_.notify_all();
        if (connector_.joinable()) connector_.join();
    }

    // mutex_ guards host_ and link_, while waitMutex_ serves only the retry pause, so the
    // connector can sleep without blocking calls.
    mutable std::mutex mutex_;
    std::string host_ = ControllerAddress;
    std::unique_ptr<TControllerLink> link_;
    std::thread connector_;
    std::atomic<bool> stopConnect_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;
};

std::mutex factoryMutex;
// Empty by default; calling SetVornPCFactory with an empty function restores the TCP client.
std::function<std::unique_ptr<TVornPC>()> factory;

} // namespace

std::unique_ptr<TVornPC> CreateTcpVornPC() { return std::make_unique<TTcpVornPC>(); }

std::unique_ptr<TVornPC> CreateVornPC() {
    std::lock_guard lock(factoryMutex);
    // The factory runs under factoryMutex, so it must not call SetVornPCFactory or CreateVornPC
    // itself.
    return factory ? factory() : CreateTcpVornPC();
}

void SetVornPCFactory(std::function<std::unique_ptr<TVornPC>()> newFactory) {
    std::lock_guard lock(factoryMutex);
    factory = std::move(newFactory);
}
