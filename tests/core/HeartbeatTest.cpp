#include "core/Heartbeat.h"

#include "tests/support/QtAppGuard.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Beats noted with their values; the write runs on the heartbeat's thread.
struct TBeats {
    std::mutex mutex;
    std::vector<double> values;
    THeartbeat::TWrite Writer() {
        return [this](double value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
            return true;
        };
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

// Holds the calling thread (it turns no event loop) until `done`, at most a minute.
template <typename TDone> bool HoldUntil(TDone&& done) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > std::chrono::minutes(1)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(HeartbeatTest, CountsChangeAtEveryBeatAndAreNeverZero) {
    THeartbeat heartbeat;
    std::set<double> seen;
    double last = 0;
    for (int i = 0; i < 1000001; ++i) {
        const double value = heartbeat.NextValue();
        ASSERT_NE(value, last);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 1000000);
        // Exact in a single-precision register.
        ASSERT_EQ(static_cast<double>(static_cast<float>(value)), value);
        last = value;
    }
    EXPECT_EQ(last, 1); // wrapped round
}

// The window thread held for longer than any beat interval (a repaint, a large file): the beat
// goes on from its own thread. Held past the bound (a hung window): the beat lapses, so the
// controller stops the machine; once the window turns again the beat comes back.
TEST(HeartbeatTest, AHeldWindowKeepsTheBeatUntilTheBoundThenItLapses) {
    TQtAppGuard<> app;
    constexpr int interval = 10, bound = 2000;
    THeartbeat heartbeat(interval, bound);
    TBeats beats;
    const auto start = Clock::now();
    heartbeat.Start(beats.Writer());
    // Well within the bound: beats go on while nothing here turns the event loop.
    ASSERT_TRUE(HoldUntil([&] { return beats.Count() >= 5; })) << "no beat while the window was held";
    // Still held: the beat must stand still for good once the bound has passed.
    std::size_t count = beats.Count();
    auto still = Clock::now();
    ASSERT_TRUE(HoldUntil([&] {
        if (beats.Count() != count) {
            count = beats.Count();
            still = Clock::now();
        }
        return Clock::now() - start > std::chrono::milliseconds(bound) &&
               Clock::now() - still > std::chrono::milliseconds(20 * interval);
    })) << "the beat never lapsed for a hung window";
    // The window turns again: the beat comes back.
    const std::size_t lapsed = beats.Count();
    ASSERT_TRUE(HoldUntil([&] {
        QCoreApplication::processEvents();
        return beats.Count() > lapsed + 2;
    })) << "the beat did not come back";
    heartbeat.Stop();
    EXPECT_FALSE(heartbeat.Beating());
}

// Paused (the link was found lost), it writes nothing; Start takes it up again; after Stop nothing
// more is written, so the control object may go.
TEST(HeartbeatTest, PauseAndStopWriteNothingMore) {
    THeartbeat heartbeat(5, 1000);
    TBeats beats;
    heartbeat.Start(beats.Writer());
    ASSERT_TRUE(HoldUntil([&] { return beats.Count() >= 2; }));
    heartbeat.Pause();
    EXPECT_FALSE(heartbeat.Beating());
    heartbeat.Start(beats.Writer());
    const std::size_t resumed = beats.Count();
    ASSERT_TRUE(HoldUntil([&] { return beats.Count() >= resumed + 2; }));
    heartbeat.Stop();
    const std::size_t stopped = beats.Count();
    heartbeat.Stop(); // twice is harmless
    EXPECT_EQ(beats.Count(), stopped);
}

} // namespace
