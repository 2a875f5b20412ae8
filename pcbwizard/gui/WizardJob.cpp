/*
 * Runs one piece of work at a time on a std::thread and brings its progress and its end back to
 * the thread that owns the job, as queued calls. Start launches the worker; Set posts each change
 * of position; the worker's last act posts Complete, which joins the thread, clears the busy flag,
 * runs Done and emits Finished. Cancel only raises an atomic flag that the work polls, and wakes a
 * worker held before its work.
 */
#include "pcbwizard/gui/WizardJob.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

void TWizardJob::TProgress::Set(int Position) {
    // Repeated positions are dropped so the GUI queue gets only changes; last_ is touched on the
    // worker alone.
    if (Position == last_) return;
    last_ = Position;
    TWizardJob* job = job_;
    // The job pointer is copied so the queued lambda carries only that pointer and the position.
    QMetaObject::invokeMethod(job, [job, Position] { emit job->ProgressChanged(Position); }, Qt::QueuedConnection);
}

TWizardJob::TWizardJob(QObject* Parent) : QObject(Parent) { progress_.job_ = this; }

TWizardJob::~TWizardJob() {
    if (thread_.joinable()) {
        Cancel();
        thread_.join();
    }
}

void TWizardJob::Cancel() {
    progress_.cancel_.store(true);
    // Wakes a worker blocked in the hold wait inside Start.
    progress_.cancel_.notify_all();
}

bool TWizardJob::Start(std::function<bool(TProgress&)> Work, std::function<void(bool)> Done) {
    if (busy_) return false;
    busy_ = true;
    progress_.last_ = -1;
    progress_.cancel_.store(false);
    onDone_ = std::move(Done);
    // The hold setting is captured now, so changing it later does not affect a worker already
    // started.
    thread_ = std::thread([this, work = std::move(Work), hold = holdUntilCancelled_] {
        // Blocks while the flag is still false, so the work begins only after Cancel.
        if (hold) progress_.cancel_.wait(false);
        const bool ok = work(progress_);
        // Queued behind every progress report of the work.
        QMetaObject::invokeMethod(this, [this, ok] { Complete(ok); }, Qt::QueuedConnection);
    });
    return true;
}

void TWizardJob::Complete(bool Ok) {
    if (thread_.joinable()) thread_.join();
    busy_ = false;
    // Done is moved out after busy_ is cleared, so Done may start the next job and install its own
    // Done.
    auto done = std::move(onDone_);
    onDone_ = nullptr;
    if (done) done(Ok);
    emit Finished(Ok);
}

void TWizardJob::WaitIdle() {
    while (busy_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
