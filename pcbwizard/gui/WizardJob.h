#pragma once
// Long work of the wizard (reading a board, calculating the cutter paths) on a worker thread, so
// the window keeps answering while it runs. The work's progress and its end reach the GUI thread
// as queued calls, in the order they happened; while a job runs the worker alone touches the
// wizard's model, and the window disables everything that would.

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

class TWizardJob : public QObject {
    Q_OBJECT
public:
    // What the work may report: a position from 0 to 100, and whether it is asked to stop.
    class TProgress {
    public:
        void Set(int Position);
        bool CancelRequested() const { return cancel_.load(); }

    private:
        friend class TWizardJob;
        TWizardJob* job_ = nullptr;
        int last_ = -1; // worker thread only
        std::atomic<bool> cancel_{false};
    };

    explicit TWizardJob(QObject* Parent = nullptr);
    ~TWizardJob() override; // asks a running job to stop and waits for it

    // Runs Work on the worker and then Done(result of Work) on the GUI thread. False while busy.
    bool Start(std::function<bool(TProgress&)> Work, std::function<void(bool)> Done);
    bool Busy() const { return busy_; }
    void Cancel();
    // Tests: the worker of each job started from now on waits for Cancel before its work begins,
    // so that a cancel always finds the work under way.
    void HoldWorkUntilCancelled(bool Hold) { holdUntilCancelled_ = Hold; }
    // Runs the event loop until the job has ended (tests, and closing the window).
    void WaitIdle();

signals:
    void ProgressChanged(int Position);
    void Finished(bool Ok);

private:
    void Complete(bool Ok);

    std::thread thread_;
    bool busy_ = false; // GUI thread only
    bool holdUntilCancelled_ = false; // GUI thread only
    TProgress progress_;
    std::function<void(bool)> onDone_;
};
