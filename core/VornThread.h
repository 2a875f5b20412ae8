#pragma once
// The Vorn controller does not take moves as motion commands: its own program "MAIN" reads move
// records from the controller TABLE. This unit holds the cells of that protocol and the worker
// thread that streams queued records from the PC into the table, at most 16 records per pass.
//
// The driver (main thread) queues records and purges them; the worker takes them from the front
// of the queue in batches and writes each batch at TABLE(1000 + w), then the write counter
// TABLE(999) := w + q, where w is the counter read before the batch and q its number of values.
//
// States of the worker:
//   NotStarted  created; records may be queued and purged, nothing goes to the controller.
//   Streaming   the body runs a pass every 100 ms while the link is open; a pass writes at most
//               one batch.
//   Idle        the link is closed: each pass drops the queue and writes nothing.
//   Restarting  a batch took the stream past RestartThreshold values: the worker waits until MAIN
//               has read everything and stands, stops and cancels the axes and sets both counters
//               to 0, so the next batch goes to TABLE(1000) again.
//   Ended       Terminate was called; the body returns at its next check (at once from a pause).
// Each batch within Streaming: Take (up to 16 records off the queue, counted in flight) ->
// Write (the values, then the counter) -> Settle (not written and not purged: the records go back
// to the front of the queue; written: they leave the in-flight count).
//
// Transitions, and the function that makes each:
//   NotStarted -> Streaming/Idle   the driver's first successful connect            Start
//   Streaming <-> Idle             the link opens or closes (checked every pass)      Execute
//   Streaming -> Restarting        a written batch ends past RestartThreshold         RunBatch
//   Restarting -> Streaming        the counters are reset, or the wait is given up
//                                  because the link closed or the thread ends        RestartStream
//   any -> Ended                   the driver goes (destructor) or ends the thread    Terminate
//   Ended -> Streaming/Idle        Start again once the body has returned              Start
//   any state, main thread         STOP: counters to 0, queue emptied, the pass's
//                                  batch dropped                                      purgeMoves
//
// Invariants:
//   1. The write counter counts only values already written: it is written after its batch's
//      values succeeded, in the same streamMutex_ section, and a batch whose values failed is not
//      counted.
//   2. A purged batch is never counted: purgeMoves holds streamMutex_ for its whole reset and sets
//      purged_, which a batch checks when it takes records (under queueMutex_) and again before it
//      writes (under streamMutex_); purged_ is cleared only at the end of the pass.
//   3. Records reach the controller in the order they were queued: batches are taken from the
//      front, and a batch that could not be written goes back to the front.
//   4. PendingRecords counts every record not yet counted into TABLE(999), those of a batch being
//      written included, and keeps a batch counted until its stream restart is over: until then
//      the controller only looks idle, and the driver's waits for an empty queue must not end.
//   5. While the link is closed every pass empties the queue, so the driver's waits for an empty
//      queue end rather than wait for records that can never be written.
//   6. Lock order: streamMutex_ before queueMutex_; pauseMutex_ is never held with another. The
//      control object has a lock of its own around each request.
//   7. The worker shows nothing and pumps no messages; LastX, LastY and LastZ belong to the
//      driver's thread (addMove, addRapidMove, addArc).

#include "platform/vornpc/VornPC.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// The controller cells used by the PC and by "MAIN".
namespace VornCells {
constexpr int CodeVersionVr = 0;      // VR(0): version of the controller code
constexpr int MCodeBusy = 1;          // non-zero while MAIN carries out an M-code
constexpr int MCodeRequest = 18;      // M-code number requested by the PC
constexpr int StepsPerMMXY = 39;
constexpr int TravelXPositive = 42;   // 42..47: X+, X-, Y+, Y-, Z+, Z- in steps
constexpr int TravelXNegative = 43;
constexpr int TravelYPositive = 44;
constexpr int TravelYNegative = 45;
constexpr int TravelZPositive = 46;
constexpr int TravelZNegative = 47;
constexpr int StepsPerMMZ = 57;
constexpr int MotionDone = 118;       // non-zero when no motion is in progress
constexpr int PcConnected = 119;      // 1 while the PC is connected: MAIN takes records and M-codes
// The PC's heartbeat: a count the PC changes every quarter second or sooner while connected, never
// 0. Once it is non-zero MAIN watches it while the PC is connected: when it stands still for a
// second while the axes move, records wait, an M-code is under way or the spindle is on, MAIN
// stops the axes as the PC's STOP does, switches the spindle off, drops the M-code under way, sets
// TABLE(119) := 0 (no record is taken until the PC connects again) and TABLE(121) := 1.
constexpr int PcHeartbeat = 120;
// 1: MAIN stopped the machine because the heartbeat lapsed; it takes no M-code while it is set.
// The PC clears it when it connects.
constexpr int PcAbandoned = 121;
// MAIN latches a stop the PC did not ask for: 1 when the emergency stop was pressed while the PC
// is connected, 2 when motion ended in another stop of the controller's own (a limit, an axis
// fault). While it is set MAIN takes no record and no M-code; the PC reads it at every poll and
// in every wait, ends whatever was under way as stopped, and clears it at RESET (or before a
// manual move or jog the operator asks for) and when it connects.
constexpr int MachineStopped = 122;
constexpr int StopFlag = 200;         // zeroed by the PC's stop
constexpr int ReadCounter = 998;      // stream values consumed by MAIN
constexpr int WriteCounter = 999;     // stream values written by the PC
constexpr int StreamStart = 1000;     // value k of the stream lies in TABLE(1000 + k)
constexpr int RestartThreshold = 500000;
} // namespace VornCells

constexpr int VornPortType = 2;
constexpr int VornPort = 3240;
constexpr int VornBatchRecords = 16;

enum class TAxisMoveType { axXY, axXZ, axYZ, axLinear, axNone };

// Queued records before encoding; positions in steps, speeds in steps per second.
struct TMove {
    double x = 0, y = 0, z = 0;
};
struct TRapidMove {
    double x = 0, y = 0, z = 0;
};
struct TNewSpeed {
    double newSpeed = 0;
};
// End and centre relative to the last queued point on the plane's two axes.
struct TArc {
    int end1 = 0, end2 = 0, centre1 = 0, centre2 = 0, direction = 0;
    TAxisMoveType axisType = TAxisMoveType::axNone;
};
using TQueuedRecord = std::variant<TMove, TRapidMove, TNewSpeed, TArc>;

// Appends the stream values of one record (code first).
void EncodeRecord(const TQueuedRecord& record, std::vector<double>& values);

class TVornThread {
public:
    // The control object is shared with the driver; without one given, a new TCP control.
    explicit TVornThread(std::unique_ptr<TVornPC> pc = CreateVornPC());
    ~TVornThread();
    TVornThread(const TVornThread&) = delete;
    TVornThread& operator=(const TVornThread&) = delete;

    TVornPC* axPC() const { return axPC_.get(); }

    // Starts the body once; it runs until Terminate, idling while the link is closed.
    void Start();
    void Terminate();
    bool Running() const { return running_; }
    bool Started() const { return started_; }

    void addMove(int x, int y, int z);
    void addRapidMove(int x, int y, int z);
    void addNewSpeed(int newSpeed);
    void addArc(int end1, int end2, int centre1, int centre2, int direction, TAxisMoveType axisType);

    void openVorn(const std::string& host);
    void closeVorn();

    // TABLE(index); 9e9 without a control object, 0 when the read fails.
    double ReadComms(int index);
    // The same, false when the cell could not be read.
    bool ReadComms(int index, double& value);

    // Drops every queued record and resets both stream counters; a batch being written either
    // completes before the reset or is dropped.
    void purgeMoves();

    // Records not yet counted into TABLE(999): queued ones and those of a batch being written (or
    // whose stream restart is still running).
    std::size_t PendingRecords() const;
    std::vector<TQueuedRecord> QueuedRecords() const;

    // One pass of the body without its pause: a batch when records are queued, then the purge
    // mark cleared. Tests drive it.
    void RunPass();
    // The body: a pass every 100 ms while the link is open; while it is closed the queue is
    // dropped.
    void Execute();

    int LastX = 0, LastY = 0, LastZ = 0;

private:
    void Append(TQueuedRecord record);
    void RunBatch();
    void RestartStream();
    bool WaitUntil(const std::function<bool()>& done);
    bool SetCell(int cell, double value);
    bool Alive();
    // Sleeps on the worker; ends early on terminate.
    void Pause(int ms);

    std::unique_ptr<TVornPC> axPC_;

    mutable std::mutex queueMutex_; // the queue and the in-flight count
    std::deque<TQueuedRecord> moves_;
    std::size_t inFlight_ = 0;

    // Held by a batch from its purged check until its counter is written, and by purgeMoves
    // throughout: a purged batch is never counted into the stream.
    std::mutex streamMutex_;
    std::atomic<bool> purged_{false};

    std::thread worker_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};
    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
};
