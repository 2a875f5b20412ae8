/*
 * Turns queued move records into flat lists of numbers and runs a worker thread that writes them
 * in batches into the controller's table. The driver thread queues records through the add
 * methods; each pass, the worker reads the write counter w, takes up to VornBatchRecords records,
 * encodes them into q values, writes those values at StreamStart + w, and then writes w + q as the
 * new counter. queueMutex_ guards the queue and the in-flight count. streamMutex_ spans a batch's
 * write and purgeMoves, and purged_ tells a batch that it was dropped. Once the counter passes
 * RestartThreshold, RestartStream waits for the controller to drain the stream and then resets
 * both counters.
 */
#include "core/VornThread.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <chrono>

namespace {

// ReadComms returns this value when no control object exists.
constexpr double NoControlValue = 9e9;

// There is one overload per record kind, each appending a code followed by the fields. For
// example, TMove{5,6,7} appends 0,5,6,7, a TNewSpeed appends 2 values, and an arc appends 7.
struct TEncoder {
    std::vector<double>& values;

    void operator()(const TMove& m) const { values.insert(values.end(), {0, m.x, m.y, m.z}); }
    void operator()(const TRapidMove& m) const { values.insert(values.end(), {1, m.x, m.y, m.z}); }
    void operator()(const TNewSpeed& s) const { values.insert(values.end(), {10, s.newSpeed}); }
    void operator()(const TArc& a) const {
        double code = 0;
        switch (a.axisType) {
        case TAxisMoveType::axXY: code = 2; break;
        case TAxisMoveType::axXZ: code = 4; break;
        case TAxisMoveType::axYZ: code = 3; break;
        // An arc of type axLinear or axNone appends nothing, so a batch made only of such arcs
        // encodes to q == 0.
        default: return; // MAIN knows no arc outside the three planes
        }
        // The last value is the enum's underlying int: 0 for axXY, 1 for axXZ, 2 for axYZ.
        values.insert(values.end(), {code, double(a.end1), double(a.end2), double(a.centre1), double(a.centre2),
                                     double(a.direction), double(static_cast<int>(a.axisType))});
    }
};

} // namespace

void EncodeRecord(const TQueuedRecord& record, std::vector<double>& values) {
    std::visit(TEncoder{values}, record);
}

TVornThread::TVornThread(std::unique_ptr<TVornPC> pc) : axPC_(std::move(pc)) {
    // The link is not open yet; these fail harmlessly against a closed link.
    SetCell(VornCells::WriteCounter, 0);
    SetCell(VornCells::ReadCounter, 0);
}

TVornThread::~TVornThread() {
    Terminate();
    if (worker_.joinable())
        worker_.join();
}

// A body that has already returned is joined before a new thread starts. The flags are set before
// the thread is created, so Running() is true immediately after Start returns.
void TVornThread::Start() {
    if (running_)
        return;
    if (worker_.joinable())
        worker_.join();
    terminated_ = false;
    running_ = true;
    started_ = true;
    worker_ = std::thread([this] {
        Execute();
        running_ = false;
    });
}

void TVornThread::Terminate() {
    {
        std::lock_guard lock(pauseMutex_);
        // This is set under pauseMutex_ so that a Pause checking its predicate cannot miss the
        // wake-up.
        terminated_ = true;
    }
    pauseWake_.notify_all();
}

void TVornThread::Pause(int ms) {
    std::unique_lock lock(pauseMutex_);
    pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

// WaitUntil uses this to stop waiting once the thread is ending or the link is closed.
bool TVornThread::Alive() { return !terminated_ && axPC_ && axPC_->IsOpen(VornPort); }

void TVornThread::Append(TQueuedRecord record) {
    std::lock_guard lock(queueMutex_);
    moves_.push_back(record);
}

void TVornThread::addMove(int x, int y, int z) {
    Append(TMove{double(x), double(y), double(z)});
    // These track the last queued point so that addArc can make its end and centre relative to it.
    LastX = x;
    LastY = y;
    LastZ = z;
}

void TVornThread::addRapidMove(int x, int y, int z) {
    Append(TRapidMove{double(x), double(y), double(z)});
    LastX = x;
    LastY = y;
    LastZ = z;
}

void TVornThread::addNewSpeed(int newSpeed) { Append(TNewSpeed{double(newSpeed)}); }

// Example: with LastX=100 and LastY=50, an XY arc ending at (200,50) with centre (150,50) gives
// end1=100, end2=0, centre1=50, centre2=0, and LastX becomes 200. Any other axis type leaves the
// offsets at 0 and the Last values unchanged.
void TVornThread::addArc(int end1, int end2, int centre1, int centre2, int direction, TAxisMoveType axisType) {
    TArc arc;
    arc.direction = direction;
    arc.axisType = axisType;
    int* last1 = nullptr;
    int* last2 = nullptr;
    switch (axisType) {
    case TAxisMoveType::axXY: last1 = &LastX; last2 = &LastY; break;
    case TAxisMoveType::axXZ: last1 = &LastX; last2 = &LastZ; break;
    case TAxisMoveType::axYZ: last1 = &LastY; last2 = &LastZ; break;
    default: break;
    }
    if (last1) {
        arc.end1 = end1 - *last1;
        arc.centre1 = centre1 - *last1;
        arc.end2 = end2 - *last2;
        arc.centre2 = centre2 - *last2;
        *last1 = end1;
        *last2 = end2;
    }
    Append(arc);
}

void TVornThread::openVorn(const std::string& host) {
    if (!axPC_)
        return;
    axPC_->SetHostAddress(host);
    axPC_->Open(VornPortType, VornPort);
}

void TVornThread::closeVorn() {
    if (axPC_)
        axPC_->Close();
}

// On a failed read the value is 0; without a control object it is NoControlValue.
bool TVornThread::ReadComms(int index, double& value) {
    value = 0;
    if (!axPC_) {
        value = NoControlValue;
        return false;
    }
    double cell[1] = {0};
    bool ok = axPC_->GetTable(index, 1, cell);
    value = ok ? cell[0] : 0;
    return ok;
}

double TVornThread::ReadComms(int index) {
    double value = 0;
    ReadComms(index, value);
    return value;
}

bool TVornThread::SetCell(int cell, double value) {
    if (!axPC_)
        return false;
    const double values[1] = {value};
    return axPC_->SetTable(cell, 1, values);
}

void TVornThread::purgeMoves() {
    // Holding streamMutex_ means a running batch has either already written its counter, which the
    // resets here overwrite, or will see purged_ and write nothing.
    std::lock_guard stream(streamMutex_);
    SetCell(VornCells::WriteCounter, 0);
    SetCell(VornCells::ReadCounter, 0);
    purged_ = true;
    {
        std::lock_guard lock(queueMutex_);
        moves_.clear();
    }
    SetCell(VornCells::WriteCounter, 0);
    SetCell(VornCells::ReadCounter, 0);
}

std::size_t TVornThread::PendingRecords() const {
    std::lock_guard lock(queueMutex_);
    // Includes the batch being written, so the driver's waits do not end while it is still on its
    // way.
    return moves_.size() + inFlight_;
}

std::vector<TQueuedRecord> TVornThread::QueuedRecords() const {
    std::lock_guard lock(queueMutex_);
    return {moves_.begin(), moves_.end()};
}

void TVornThread::RunPass() {
    bool queued;
    {
        std::lock_guard lock(queueMutex_);
        queued = !moves_.empty();
    }
    if (queued)
        RunBatch();
    // purged_ is cleared only after the batch, so a purge anywhere in this pass drops that pass's
    // batch.
    purged_ = false;
}

void TVornThread::RunBatch() {
    double writeCounter = 0;
    // Without the counter the batch would land on the wrong cells; try again next pass.
    if (!ReadComms(VornCells::WriteCounter, writeCounter))
        return;
    const int w = TruncToInt(writeCounter);

    std::vector<TQueuedRecord> batch;
    {
        std::lock_guard lock(queueMutex_);
        if (purged_)
            return;
        // At most VornBatchRecords records are taken, from the front of the queue, which keeps the
        // queue order.
        const std::size_t n = std::min<std::size_t>(VornBatchRecords, moves_.size());
        batch.assign(moves_.begin(), moves_.begin() + static_cast<std::ptrdiff_t>(n));
        moves_.erase(moves_.begin(), moves_.begin() + static_cast<std::ptrdiff_t>(n));
        inFlight_ = n;
    }
    std::vector<double> values;
    for (const auto& record : batch)
        EncodeRecord(record, values);
    const int q = static_cast<int>(values.size());
    if (q == 0) {
        // Nothing for the controller; an empty write would only be refused, again and again.
        std::lock_guard lock(queueMutex_);
        inFlight_ = 0;
        return;
    }

    bool restart = false;
    {
        std::lock_guard stream(streamMutex_);
        bool written = false;
        // purged_ is checked again here because a purge may have happened since the records were
        // taken.
        if (!purged_ && axPC_->SetTable(VornCells::StreamStart + w, q, values)) {
            const double counter[1] = {double(w + q)};
            written = axPC_->SetTable(VornCells::WriteCounter, 1, counter);
        }
        // Example: w=499990 and q=40 give a counter of 500030, which is above the threshold, so
        // the stream restarts.
        restart = written && w + q > VornCells::RestartThreshold;
        std::lock_guard lock(queueMutex_);
        // A batch the controller never saw counted goes back to the front, unless purged.
        if (!written && !purged_)
            moves_.insert(moves_.begin(), batch.begin(), batch.end());
        // The restart ends in a rapid stop: until then the controller only looks idle.
        if (!restart)
            inFlight_ = 0;
    }
    if (restart) {
        RestartStream();
        std::lock_guard lock(queueMutex_);
        inFlight_ = 0;
    }
}

// Polls every 100 ms. Returns false when the thread ends or the link closes, and RestartStream
// then gives up.
bool TVornThread::WaitUntil(const std::function<bool()>& done) {
    while (!done()) {
        if (!Alive())
            return false;
        Pause(100);
    }
    return true;
}

void TVornThread::RestartStream() {
    // Let MAIN consume everything and come to rest before the stream goes back to TABLE(1000).
    const bool drained = WaitUntil([this] {
        double r = 0, w = 0;
        return ReadComms(VornCells::ReadCounter, r) && ReadComms(VornCells::WriteCounter, w) && r == w;
    });
    if (!drained || !WaitUntil([this] { return ReadComms(VornCells::MotionDone) != 0; }))
        return;
    // The axes are stopped and cancelled one by one only after MAIN has read everything and motion
    // is done.
    axPC_->Run("RAPIDSTOP(2)");
    for (int axis = 0; axis < 3; ++axis) {
        const int axes[1] = {axis};
        axPC_->Base(1, axes);
        axPC_->Cancel(2);
    }
    const int first[1] = {0};
    axPC_->Base(1, first);
    // After this reset, the next batch reads w = 0 and writes at StreamStart again.
    SetCell(VornCells::WriteCounter, 0);
    Pause(10);
    SetCell(VornCells::ReadCounter, 0);
}

void TVornThread::Execute() {
    while (!terminated_) {
        if (axPC_ && axPC_->IsOpen(VornPort)) {
            RunPass();
        } else {
            // Records queued for a closed link can never reach the controller; the waits for an
            // empty queue must not hang on them. The body idles until the link is open again.
            std::lock_guard lock(queueMutex_);
            // Dropping the queue lets PendingRecords reach 0 while the link is closed.
            moves_.clear();
        }
        Pause(100);
    }
}
