#pragma once
// The PC's heartbeat to the controller. The controller program watches a cell the PC changes at
// least every IntervalMs: once it has stood still for a second while anything is under way, the
// controller stops the machine by itself. The beat comes from a thread of its own, so the window
// thread may pause for a repaint, a large file or a message box without stopping a cut; the
// window thread's health is watched with a generous bound instead.
//
// States:
//   Idle      no thread; nothing is written.
//   Beating   the thread writes the next count every IntervalMs.
//   Paused    the thread runs but writes nothing (the link was found lost: a beat has nothing to
//             reach, and a driver that connects again starts it afresh).
//   Lapsing   Beating, but the window thread has not turned its event loop for WindowHangMs: the
//             thread writes nothing until it does, so a program that can no longer take a STOP
//             does not cut on for ever; the controller stops the machine a second later.
//
// Transitions, and the function that makes each:
//   Idle/Paused -> Beating     a driver has connected                                   Start
//   Beating -> Paused          the link was found lost                                  Pause
//   Beating <-> Lapsing        the window thread stops or starts turning again    (the thread)
//   any -> Idle                Disconnect, the driver goes (joins the thread)           Stop
//
// Invariants:
//   1. Only the heartbeat's thread writes beats after Start; the count it writes changes at every
//      beat, is never 0, and stays exact in a single-precision register (NextValue).
//   2. The thread does nothing but wait and write one beat through the control object, whose own
//      lock serialises the beat with every other request on the link; it never touches the
//      driver's state, shows nothing and pumps no messages.
//   3. After Stop has returned no beat is written, so the control object may go.
//   4. The window thread counts as alive only where an application object exists: a timer on its
//      thread notes it every IntervalMs, which fires in every wait that pumps and under every box.
//      Without one (a tool, a test) the window is not watched.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

class THeartbeat {
public:
    // Writes one beat; false when the link did not take it. Runs on the heartbeat's thread.
    using TWrite = std::function<bool(double value)>;

    static constexpr int IntervalMs = 250;
    // How long the window thread may stand still before the beat lapses: longer than anything a
    // healthy window does (a repaint, reading or laying out a million-line program, a resize
    // storm on a loaded PC, all measured at under 3 s), short enough that a hung program stops
    // the machine within seconds rather than at the end of the cut.
    static constexpr int WindowHangMs = 8000;

    explicit THeartbeat(int intervalMs = IntervalMs, int windowHangMs = WindowHangMs);
    ~THeartbeat();
    THeartbeat(const THeartbeat&) = delete;
    THeartbeat& operator=(const THeartbeat&) = delete;

    // The next count: 1 .. 1000000, then 1 again.
    double NextValue();
    // Starts beating through `write` (the thread is started once); the window thread is the one
    // that calls Start.
    void Start(TWrite write);
    void Pause();
    void Stop();
    // The window thread turned its event loop.
    void NoteWindowAlive();

    bool Beating() const { return armed_; }

private:
    void Run();
    static std::int64_t NowMs();

    const int intervalMs_;
    const int windowHangMs_;
    std::atomic<unsigned> count_{0};
    std::atomic<bool> armed_{false};
    std::atomic<bool> watchWindow_{false};
    std::atomic<std::int64_t> windowAliveMs_{0};

    std::mutex mutex_; // write_ and stop_
    std::condition_variable wake_;
    TWrite write_;
    bool stop_ = false;
    std::thread thread_;
    std::unique_ptr<QTimer> windowTimer_;
};
