/*
 * Tests the receive-side pieces of the link layer. These are the CCyclicCharBuffer ring (fixed,
 * growable and shared by two threads) and the ReceiveChannels escape decoder. They also cover the
 * CComms base class's mode switches, its suspendable receive thread, write streams and draining.
 * TQueueComms implements CComms over a mutex-guarded byte queue: the base class's receive thread
 * reads that queue and hands the bytes to a TRecorder, and WaitFor polls until the thread's
 * results appear.
 */
#include "loader/CComms.h"
#include "loader/CCyclicCharBuffer.h"

#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(CyclicCharBuffer, FixedRingRefusesWhenFullAndReusesItsStorage)
{
    CCyclicCharBuffer ring(4);
    for (char c : std::string("abcd"))
        EXPECT_TRUE(ring.Put(c));
    EXPECT_FALSE(ring.Put('e'));
    EXPECT_EQ(ring.GetFree(), 0);
    char out[10];
    // Taking one character frees a slot, and the next Put stores 'e' at the start of the storage,
    // so the held text then runs across the storage end.
    EXPECT_EQ(ring.Get(out, 1), 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_TRUE(ring.Put('e'));
    EXPECT_EQ(ring.PeekString(), "bcde"); // wrapped around the end of the storage
    EXPECT_EQ(ring.GetCount(), 4);        // Peek removed nothing

    // Get copies only what is held, 4 of the 10 asked for, and empties the ring.
    EXPECT_EQ(ring.Get(out, 10), 4);
    EXPECT_EQ(std::string(out, 4), "bcde");
    EXPECT_EQ(ring.GetCount(), 0);
    // Peek gives 0 on an empty ring, with a null buffer or with size 0.
    EXPECT_EQ(ring.Peek(out, 10), 0);
    EXPECT_EQ(ring.Peek(nullptr, 10), 0);
    EXPECT_EQ(ring.Peek(out, 0), 0);
}

TEST(CyclicCharBuffer, PutDataStoresUntilFullAndSetSizeEmpties)
{
    CCyclicCharBuffer ring(4);
    EXPECT_TRUE(ring.Put('x'));
    // PutData stores what fits and reports failure: 'x' plus "12345" in 4 slots keeps "123", and
    // the 2 characters left over are counted for TakeOverflow.
    EXPECT_FALSE(ring.PutData("12345", 5));
    EXPECT_EQ(ring.GetString(), "x123");
    EXPECT_EQ(ring.TakeOverflow(), 2);
    // A null pointer fails, while a zero length succeeds without storing anything.
    EXPECT_FALSE(ring.PutData(nullptr, 3));
    EXPECT_TRUE(ring.PutData("abc", 0));
    EXPECT_TRUE(ring.PutData("ab", 2));
    // SetSize discards the held "ab" and leaves an empty ring of the new size.
    ring.SetSize(8);
    EXPECT_EQ(ring.GetCount(), 0);
    EXPECT_EQ(ring.GetFree(), 8);
}

TEST(CyclicCharBuffer, GrowableRingKeepsEverythingUpToItsLimit)
{
    // Starts with room for 4 and may grow up to 64.
    CCyclicCharBuffer ring(4, 64);
    std::string text;
    for (int i = 0; i < 64; ++i)
        text += static_cast<char>('A' + i % 26);
    ring.Put('#');
    char skip;
    ring.Get(&skip, 1); // the read position is no longer at the start when it grows
    ring.PutData("xy", 2);
    ring.Get(&skip, 1);
    EXPECT_FALSE(ring.PutData(text.data(), 64)); // 1 held + 64 > 64
    EXPECT_EQ(ring.TakeOverflow(), 1);
    // Growth keeps the order even though the content had moved off the start: the held "y" comes
    // first, then 63 of the 64 new characters, with the last one counted as overflow.
    EXPECT_EQ(ring.GetString(), "y" + text.substr(0, 63));
}

TEST(CyclicCharBuffer, TwoThreadsPassEveryCharacterInOrder)
{
    // A 64-byte ring carrying 200000 characters is filled and emptied many times. The values
    // repeat every 251, which fits in a byte and divides neither 64 nor the 17-byte read size, so
    // a misplaced block gives wrong values at its positions.
    CCyclicCharBuffer ring(64);
    constexpr int Total = 200000;
    std::thread producer([&] {
        for (int i = 0; i < Total;) {
            // On a full ring the producer yields and retries the same value, so no value is
            // skipped.
            if (ring.Put(static_cast<char>(i % 251)))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    long long sum = 0;
    long long expected = 0;
    int received = 0;
    bool ordered = true;
    char buffer[17];
    while (received < Total) {
        const int count = ring.Get(buffer, sizeof buffer);
        for (int i = 0; i < count; ++i) {
            // Each byte must equal the value of its position in the whole stream, and the sum is
            // checked against the sum computed after the join.
            ordered = ordered && static_cast<unsigned char>(buffer[i]) == (received + i) % 251;
            sum += static_cast<unsigned char>(buffer[i]);
        }
        received += count;
    }
    producer.join();
    for (int i = 0; i < Total; ++i)
        expected += i % 251;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(sum, expected);
}

// Receive is called on the link's receive thread while the test thread calls All, so both hold the
// mutex.
struct TRecorder : CCommsReceiver {
    void Receive(int length, const char* data) override
    {
        std::lock_guard lock(mutex);
        chunks.emplace_back(data, static_cast<size_t>(length));
    }
    std::string All()
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (auto& c : chunks)
            all += c;
        return all;
    }
    std::mutex mutex;
    std::vector<std::string> chunks;
};

TEST(ReceiveChannels, SplitsAtChannelChangesAndDecodesEscapes)
{
    // Holds data, a channel switch and escape pairs. The receiver must get "A" first, then the
    // rest as text of channel 3, with each escape pair reduced to one byte.
    const std::string bytes("A\x1B" "3B\x1B\x1B\x1B\x01", 8);
    const std::vector<std::string> expected = {"A", std::string("B\x1B\x11")};
    // Whole, and split after the first ESC of a pair: the state carries over between calls.
    for (size_t split : {bytes.size(), size_t{5}, size_t{2}}) {
        TRecorder receiver;
        // No input sets -99, so ending on channel 3 proves the switch was read.
        int channel = -99;
        int escape = 0;
        ReceiveChannels(&receiver, &channel, &escape, static_cast<int>(split), bytes.data());
        ReceiveChannels(&receiver, &channel, &escape, static_cast<int>(bytes.size() - split), bytes.data() + split);
        std::string joined;
        for (auto& c : receiver.chunks)
            joined += c;
        EXPECT_EQ(joined, "AB\x1B\x11") << split;
        EXPECT_EQ(receiver.chunks.front(), expected.front()) << split;
        EXPECT_EQ(channel, 3);
        EXPECT_EQ(escape, 0);
    }
}

TEST(ReceiveChannels, OtherEscapesAndChannelMinusOne)
{
    TRecorder receiver;
    int channel = 0;
    int escape = 0;
    // Expected: escape plus '/' sets channel -1, escape plus 0x02 becomes one byte, and escape
    // plus 'q' reaches the receiver as both bytes.
    const std::string bytes("\x1B/x\x1B\x02\x1Bq", 7);
    ReceiveChannels(&receiver, &channel, &escape, static_cast<int>(bytes.size()), bytes.data());
    EXPECT_EQ(channel, -1);
    EXPECT_EQ(receiver.All(), std::string("x\x13\x1Bq"));
    ReceiveChannels(nullptr, &channel, &escape, 3, "abc"); // nothing happens without a receiver
}

// A link whose "device" is a byte queue, to drive the shared receive loop.
class TQueueComms : public CComms {
public:
    // The thread must stop here: by the time CComms's destructor runs, the queue and mutex that
    // Read uses are already destroyed.
    ~TQueueComms() override { Close(); }
    bool Open(CCommsReceiver* receiver) override
    {
        m_bOpen = true;
        // There is no device to open, so Open marks the link open and starts the base class's
        // receive thread for this receiver.
        return StartReceiveThread(receiver, 1024, 1, 1);
    }
    bool SetCommLink(const CCommLink*) override { return true; }
    bool SetParameters(const CCommLinkParameters*, bool) override { return true; }
    bool Close() override
    {
        StopReceiveThread();
        m_bOpen = false;
        return true;
    }
    bool IsConnected() override { return m_bOpen; }
    bool Write(int, const char*) override { return true; }
    int Read(char* buffer, int size) override
    {
        // Read takes the base class's m_TransportLock before the queue mutex. Push and Waiting
        // take only the queue mutex, so the two locks are never taken in the other order here.
        std::lock_guard lock(m_TransportLock);
        std::lock_guard queueLock(mutex);
        int count = 0;
        while (count < size && !queue.empty()) {
            buffer[count++] = queue.front();
            queue.pop_front();
        }
        return count;
    }
    void Push(const std::string& bytes)
    {
        std::lock_guard lock(mutex);
        queue.insert(queue.end(), bytes.begin(), bytes.end());
    }
    size_t Waiting()
    {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    std::mutex mutex;
    std::deque<char> queue;
};

// Polls until the predicate holds; the bound only keeps a broken build from hanging.
template <class Predicate>
bool WaitFor(Predicate predicate)
{
    // Checks every millisecond for up to 60 seconds, then once more, so a result that arrives at
    // the deadline still counts.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline;) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

TEST(Comms, ModeSwitchesFollowTheFastLoadRule)
{
    TQueueComms comms;
    // Fast-load mode stands alone: switching it on twice or off twice fails, and while it is on,
    // neither channel mode nor plain mode can be chosen.
    EXPECT_TRUE(comms.SetChannelMode());
    EXPECT_TRUE(comms.SetFastLoadMode(true, nullptr));
    EXPECT_FALSE(comms.SetFastLoadMode(true, nullptr));
    EXPECT_FALSE(comms.SetChannelMode());
    EXPECT_FALSE(comms.SetPlainMode());
    EXPECT_TRUE(comms.SetFastLoadMode(false, nullptr));
    EXPECT_FALSE(comms.SetFastLoadMode(false, nullptr));
    EXPECT_TRUE(comms.SetChannelMode());
    EXPECT_EQ(comms.GetMode(), CComms::MODE_CHANNELS);
    EXPECT_EQ(comms.GetLinkCode(), 4);
}

TEST(Comms, ReceiveLoopDemultiplexesOnlyInChannelMode)
{
    TQueueComms comms;
    TRecorder receiver;
    ASSERT_TRUE(comms.Open(&receiver));
    // Before any mode switch, the escape bytes reach the receiver as they are.
    comms.Push(std::string("A\x1B" "3B", 4));
    ASSERT_TRUE(WaitFor([&] { return receiver.All().size() == 4; }));
    EXPECT_EQ(receiver.All(), std::string("A\x1B" "3B", 4));
    // Switched while the thread is held, the mode applies to everything read after it resumes.
    ASSERT_TRUE(comms.SuspendReceive());
    comms.SetChannelMode();
    comms.Push(std::string("C\x1B" "3D", 4));
    comms.ResumeReceive();
    ASSERT_TRUE(WaitFor([&] { return receiver.All().size() == 6; }));
    // In channel mode "C", escape, "3", "D" arrives as "CD": the channel switch is taken out.
    EXPECT_EQ(receiver.All(), std::string("A\x1B" "3BCD", 6));
}

TEST(Comms, SuspendedReceiveThreadLeavesTheBytesToDirectReads)
{
    TQueueComms comms;
    EXPECT_FALSE(comms.SuspendReceive()); // no thread yet
    EXPECT_FALSE(comms.ResumeReceive());  // nor one to resume
    TRecorder receiver;
    ASSERT_TRUE(comms.Open(&receiver));
    EXPECT_TRUE(comms.ResumeReceive()); // never suspended: it runs
    ASSERT_TRUE(comms.SuspendReceive());
    comms.Push("hello");
    // Once the thread waits in its suspension it has taken nothing.
    ASSERT_TRUE(WaitFor([&] { return comms.IsReceiveParked(); }));
    EXPECT_EQ(comms.Waiting(), 5u);
    char buffer[16];
    EXPECT_EQ(comms.Read(buffer, sizeof buffer), 5);
    EXPECT_TRUE(receiver.All().empty());
    // A second suspension adds to the first, so two resumes are needed before the thread runs
    // again.
    EXPECT_TRUE(comms.SuspendReceive());
    EXPECT_FALSE(comms.ResumeReceive()); // still suspended once more
    EXPECT_TRUE(comms.ResumeReceive());
    comms.Push("later");
    EXPECT_TRUE(WaitFor([&] { return receiver.All() == "later"; }));
    ASSERT_TRUE(comms.SuspendReceive());
    EXPECT_TRUE(comms.Close()); // a suspended thread still ends
}

TEST(Comms, AStreamStopsAtItsFirstFailedWriteUntilItEnds)
{
    class TFailingComms : public TQueueComms {
    public:
        bool Write(int, const char*) override
        {
            ++writes;
            return !failing;
        }
        int writes = 0;
        bool failing = false;
    } comms;
    // Outside a stream every write reaches the link, a failed one too.
    comms.failing = true;
    EXPECT_FALSE(comms.Send(1, "A"));
    comms.failing = false;
    EXPECT_TRUE(comms.Send(1, "B"));
    EXPECT_EQ(comms.writes, 2);
    {
        CComms::TStreamScope outer(&comms);
        EXPECT_TRUE(comms.Send(1, "C"));
        {
            // Both scopes share one stream state, so the failure inside the inner scope also
            // breaks the outer one.
            CComms::TStreamScope inner(&comms);
            comms.failing = true;
            EXPECT_FALSE(comms.Send(1, "D"));
            comms.failing = false;
            EXPECT_TRUE(inner.Broken());
        }
        // Broken for the rest of the outer stream: refused without touching the link.
        EXPECT_FALSE(comms.Send(1, "E"));
        EXPECT_TRUE(outer.Broken());
        EXPECT_EQ(comms.writes, 4);
    }
    // Leaving the outermost scope clears the broken state. The writes that reached the link are A,
    // B, C, D and then F as the fifth, while E was refused.
    EXPECT_FALSE(comms.StreamBroken());
    EXPECT_TRUE(comms.Send(1, "F"));
    EXPECT_EQ(comms.writes, 5);
}

TEST(Comms, DrainReceiveDiscardsAndCountsWhatWaits)
{
    TQueueComms comms;
    comms.Push(std::string(200, 'z'));
    int pumps = 0;
    ui::SetPumpHook([&] { ++pumps; });
    // 200 bytes in reads of at most 65 take four reads (65 + 65 + 65 + 5).
    EXPECT_EQ(comms.DrainReceive(0), 200);
    ui::SetPumpHook(nullptr);
    EXPECT_EQ(comms.Waiting(), 0u);
    EXPECT_GE(pumps, 4); // once per read of at most 65 bytes
}

TEST(Comms, DrainReceiveEndsWhileTheLinkKeepsTalking)
{
    // A controller that never stops sending: the drain gives up after a bounded amount instead of
    // keeping the caller (and the command it prepares) forever.
    class TEndlessComms : public TQueueComms {
    public:
        int Read(char* buffer, int size) override
        {
            // Every read fills the whole buffer, so the link never runs dry.
            std::fill(buffer, buffer + size, 'z');
            return size;
        }
    } comms;
    const int drained = comms.DrainReceive(0);
    // The drain stops at the first check after DrainLimit is reached, so it goes past it by less
    // than one 65-byte read.
    EXPECT_GE(drained, CComms::DrainLimit);
    EXPECT_LT(drained, CComms::DrainLimit + 65);
}

} // namespace
