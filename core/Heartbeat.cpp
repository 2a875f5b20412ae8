// The PC's heartbeat; its states, transitions and invariants open Heartbeat.h.
#include "core/Heartbeat.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {
// Where the count starts again: a single-precision register holds every whole number up to it.
constexpr unsigned CountWrap = 1000000;
} // namespace

THeartbeat::THeartbeat(int intervalMs, int windowHangMs) : intervalMs_(intervalMs), windowHangMs_(windowHangMs) {}

THeartbeat::~THeartbeat() { Stop(); }

std::int64_t THeartbeat::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double THeartbeat::NextValue() {
    unsigned value = count_.load();
    unsigned next = 0;
    do {
        next = value % CountWrap + 1;
    } while (!count_.compare_exchange_weak(value, next));
    return next;
}

void THeartbeat::NoteWindowAlive() { windowAliveMs_ = NowMs(); }

void THeartbeat::Start(TWrite write) {
    NoteWindowAlive();
    // The window thread's timer: it turns wherever that thread's event loop turns.
    auto* app = QCoreApplication::instance();
    if (!windowTimer_ && app && QThread::currentThread() == app->thread()) {
        windowTimer_ = std::make_unique<QTimer>();
        windowTimer_->setInterval(intervalMs_);
        QObject::connect(windowTimer_.get(), &QTimer::timeout, [this] { NoteWindowAlive(); });
    }
    if (windowTimer_) windowTimer_->start();
    watchWindow_ = windowTimer_ != nullptr;
    {
        std::lock_guard lock(mutex_);
        write_ = std::move(write);
        stop_ = false;
    }
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void THeartbeat::Pause() {
    armed_ = false;
    if (windowTimer_) windowTimer_->stop();
}

void THeartbeat::Stop() {
    Pause();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    write_ = nullptr;
}

void THeartbeat::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stop_; })) return;
        if (!armed_) continue;
        // A window thread hung past the bound lets the beat lapse until it turns again.
        if (watchWindow_ && NowMs() - windowAliveMs_ > windowHangMs_) continue;
        TWrite write = write_;
        // The write waits for the link's lock, not for this one: Stop is never held up by it
        // beyond the request under way.
        lock.unlock();
        if (write) write(NextValue());
        lock.lock();
    }
}
