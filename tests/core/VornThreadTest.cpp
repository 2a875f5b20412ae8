#include "core/VornThread.h"

#include "tests/core/HookedVornPC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

class VornThreadTest : public ::testing::Test {
protected:
    VornThreadTest() {
        auto pc = std::make_unique<THookedVornPC>();
        fake = pc.get();
        thread = std::make_unique<TVornThread>(std::move(pc));
        fake->SetOpen(true);
        fake->ClearCalls();
    }

    // Polls a condition of the running thread; the stream has no event to wait on. The limit is
    // only reached by a fault: a loaded machine may take seconds.
    template <typename Condition>
    static bool Eventually(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    }

    // Whether the thread waits in the kernel for a lock (a futex wait).
    static bool WaitsForALock(pid_t tid) {
        std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        call >> number;
        return number == SYS_futex;
    }

    THookedVornPC* fake = nullptr;
    std::unique_ptr<TVornThread> thread;
};

TEST_F(VornThreadTest, CreationZeroesBothCounters) {
    auto pc = std::make_unique<THookedVornPC>();
    auto* raw = pc.get();
    TVornThread fresh(std::move(pc));
    EXPECT_EQ(raw->Calls(), (Lines{"SETTABLE 999 1 0", "SETTABLE 998 1 0"}));
}

TEST_F(VornThreadTest, OneBatchWritesValuesThenCounter) {
    fake->SetCell(999, 40);
    thread->addNewSpeed(6667);
    thread->addMove(4000, 8000, -79);
    thread->addMove(4400, 8000, -79);
    thread->RunPass();
    EXPECT_EQ(fake->Calls(), (Lines{"GETTABLE 999 1", "SETTABLE 1040 10 10 6667 0 4000 8000 -79 0 4400 8000 -79",
                                    "SETTABLE 999 1 50"}));
    EXPECT_EQ(thread->PendingRecords(), 0u);
}

TEST_F(VornThreadTest, AtMostSixteenRecordsPerPass) {
    for (int i = 0; i < 20; ++i)
        thread->addMove(i, 0, 0);
    thread->RunPass();
    EXPECT_EQ(fake->CallsStartingWith("SETTABLE 1000 64 0 0 0 0 0 1 0 0").size(), 1u);
    EXPECT_EQ(fake->Cell(999), 64);
    EXPECT_EQ(thread->PendingRecords(), 4u);
    thread->RunPass();
    EXPECT_EQ(fake->CallsStartingWith("SETTABLE 1064 16 0 16 0 0").size(), 1u);
    EXPECT_EQ(fake->Cell(999), 80);
    EXPECT_EQ(thread->PendingRecords(), 0u);
}

TEST_F(VornThreadTest, StreamRestartsPastHalfAMillionValues) {
    fake->SetCell(999, 499996);
    fake->SetCell(998, 499990);
    fake->SetCell(118, 1);
    // MAIN catches up on the second look, so the drain wait must poll.
    int reads = 0;
    std::vector<std::size_t> pending;
    fake->beforeGetTable = [&](int first) {
        if (first == 998 && ++reads == 2)
            fake->SetCell(998, 500004);
        if (first == 118)
            pending.push_back(thread->PendingRecords());
    };
    thread->addMove(1, 2, 3);
    thread->addMove(4, 5, 6);
    thread->RunPass();
    EXPECT_EQ(fake->Calls(), (Lines{"GETTABLE 999 1", "SETTABLE 500996 8 0 1 2 3 0 4 5 6", "SETTABLE 999 1 500004",
                                    "GETTABLE 998 1", "GETTABLE 999 1", "GETTABLE 998 1", "GETTABLE 999 1",
                                    "GETTABLE 118 1", "RUN RAPIDSTOP(2)", "BASE 1 0", "CANCEL 2", "BASE 1 1",
                                    "CANCEL 2", "BASE 1 2", "CANCEL 2", "BASE 1 0", "SETTABLE 999 1 0",
                                    "SETTABLE 998 1 0"}));
    // Until the restart is over, the driver must not take the controller for idle: the rapid stop
    // would cancel an arc or a jog started in between.
    EXPECT_EQ(pending, (std::vector<std::size_t>{2}));
    EXPECT_EQ(thread->PendingRecords(), 0u);
    fake->beforeGetTable = nullptr;
    fake->ClearCalls();
    thread->addMove(7, 8, 9);
    thread->RunPass();
    EXPECT_EQ(fake->CallsStartingWith("SETTABLE"), (Lines{"SETTABLE 1000 4 0 7 8 9", "SETTABLE 999 1 4"}));
}

TEST_F(VornThreadTest, PurgeDuringCounterReadWritesNothing) {
    thread->addMove(1, 2, 3);
    fake->beforeGetTable = [&](int first) {
        if (first == 999) {
            fake->beforeGetTable = nullptr;
            thread->purgeMoves();
        }
    };
    thread->RunPass();
    EXPECT_TRUE(fake->CallsStartingWith("SETTABLE 1000").empty());
    EXPECT_EQ(fake->Cell(999), 0);
    EXPECT_EQ(thread->PendingRecords(), 0u);
    // The purge mark lasts one pass only: the next records stream normally.
    thread->addMove(4, 5, 6);
    thread->RunPass();
    EXPECT_TRUE(fake->Called("SETTABLE 1000 4 0 4 5 6"));
}

TEST_F(VornThreadTest, PurgeDuringBatchWriteZeroesCountersLast) {
    fake->SetCell(999, 40);
    thread->addMove(1, 2, 3);
    std::thread purger;
    fake->afterSetTable = [&](int first) {
        if (first >= 1000) {
            fake->afterSetTable = nullptr;
            std::atomic<pid_t> purgerTid{0};
            purger = std::thread([&] {
                purgerTid = ::gettid();
                thread->purgeMoves();
            });
            // The purge has reached its lock (which this batch holds) before the batch writes its
            // counter.
            EXPECT_TRUE(Eventually([&] { return purgerTid != 0 && WaitsForALock(purgerTid); }));
        }
    };
    thread->RunPass();
    purger.join();
    const auto writes = fake->CallsStartingWith("SETTABLE");
    ASSERT_GE(writes.size(), 6u);
    EXPECT_EQ(writes[1], "SETTABLE 999 1 44");
    EXPECT_EQ(Lines(writes.end() - 4, writes.end()),
              (Lines{"SETTABLE 999 1 0", "SETTABLE 998 1 0", "SETTABLE 999 1 0", "SETTABLE 998 1 0"}));
    EXPECT_EQ(fake->Cell(999), 0);
}

TEST_F(VornThreadTest, RecordsCountAsPendingUntilTheCounterIsWritten) {
    thread->addMove(1, 2, 3);
    thread->addMove(4, 5, 6);
    std::vector<std::size_t> pending;
    fake->afterSetTable = [&](int) { pending.push_back(thread->PendingRecords()); };
    thread->RunPass();
    // Taken off the queue, but until TABLE(999) says so the controller has not seen them.
    EXPECT_EQ(pending, (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(thread->PendingRecords(), 0u);
}

TEST_F(VornThreadTest, FailedTableCallsKeepRecordsQueued) {
    struct Case {
        const char* refused;
        const char* forbidden;
    };
    for (const Case& c : {Case{"GETTABLE 999", "SETTABLE"}, Case{"SETTABLE 1000", "SETTABLE 999"}}) {
        SCOPED_TRACE(c.refused);
        auto pc = std::make_unique<THookedVornPC>();
        auto* raw = pc.get();
        TVornThread stream(std::move(pc));
        raw->SetOpen(true);
        raw->ClearCalls();
        raw->Refuse(c.refused);
        stream.addMove(1, 2, 3);
        stream.addMove(4, 5, 6);
        stream.RunPass();
        EXPECT_TRUE(raw->CallsStartingWith(c.forbidden).empty());
        ASSERT_EQ(stream.PendingRecords(), 2u);
        EXPECT_TRUE(std::holds_alternative<TMove>(stream.QueuedRecords()[0]));
        EXPECT_EQ(std::get<TMove>(stream.QueuedRecords()[0]).x, 1);
    }
}

TEST_F(VornThreadTest, ArcIsRelativeToLastQueuedPoint) {
    thread->addMove(1000, 77, -400);
    thread->addArc(1500, -400, 1250, -400, 1, TAxisMoveType::axXZ);
    EXPECT_EQ(thread->LastX, 1500);
    EXPECT_EQ(thread->LastY, 77);
    EXPECT_EQ(thread->LastZ, -400);
    const auto records = thread->QueuedRecords();
    ASSERT_EQ(records.size(), 2u);
    std::vector<double> values;
    EncodeRecord(records[1], values);
    EXPECT_EQ(values, (std::vector<double>{4, 500, 0, 250, 0, 1, 1}));
}

TEST_F(VornThreadTest, RecordEncodings) {
    struct Case {
        TQueuedRecord record;
        std::vector<double> values;
    };
    const Case cases[] = {
        {TMove{1, 2, 3}, {0, 1, 2, 3}},
        {TRapidMove{1, 2, 3}, {1, 1, 2, 3}},
        {TNewSpeed{6667}, {10, 6667}},
        {TArc{1, 2, 3, 4, 0, TAxisMoveType::axXY}, {2, 1, 2, 3, 4, 0, 0}},
        {TArc{1, 2, 3, 4, 1, TAxisMoveType::axYZ}, {3, 1, 2, 3, 4, 1, 2}},
        {TArc{1, 2, 3, 4, 1, TAxisMoveType::axNone}, {}},
    };
    for (const auto& c : cases) {
        std::vector<double> values;
        EncodeRecord(c.record, values);
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(VornThreadTest, BatchWithoutValuesWritesNothingAndLeavesTheQueue) {
    // An arc outside the three planes encodes to no values; the controller would refuse an empty
    // write, and the record must not block the stream for good.
    fake->SetCell(999, 40);
    thread->addArc(1, 2, 3, 4, 0, TAxisMoveType::axNone);
    thread->RunPass();
    EXPECT_TRUE(fake->CallsStartingWith("SETTABLE").empty());
    EXPECT_EQ(thread->PendingRecords(), 0u);
    thread->addMove(1, 2, 3);
    thread->RunPass();
    EXPECT_TRUE(fake->Called("SETTABLE 1040 4 0 1 2 3"));
}

TEST_F(VornThreadTest, TerminateEndsARestartWait) {
    fake->SetCell(999, 499996);
    fake->SetCell(998, 0); // MAIN never catches up
    thread->addMove(1, 2, 3);
    thread->addMove(4, 5, 6);
    thread->Start();
    ASSERT_TRUE(Eventually([&] { return fake->Called("GETTABLE 998 1"); }));
    thread.reset(); // joins; hangs here if the wait ignored the request
    SUCCEED();
}

TEST_F(VornThreadTest, ClosedLinkDropsTheQueueUntilItOpensAgain) {
    thread->addMove(1, 2, 3);
    fake->SetOpen(false);
    thread->Start();
    ASSERT_TRUE(Eventually([&] { return thread->PendingRecords() == 0; }));
    EXPECT_TRUE(fake->CallsStartingWith("SETTABLE").empty());
    // The link back: the stream flows again without a new start.
    fake->SetOpen(true);
    thread->addMove(4, 5, 6);
    EXPECT_TRUE(Eventually([&] { return fake->Cell(999) == 4; }));
    EXPECT_TRUE(fake->Called("SETTABLE 1000 4 0 4 5 6"));
    EXPECT_TRUE(thread->Running());
}

} // namespace
