#pragma once
// Ctrl-C (SIGINT) and SIGTERM (what ./run.sh sends the program on Ctrl-C) end the program the way
// File > Exit does: the main window is asked to close through its normal close path (STOP when a
// run is under way, then the close that saves the parameters), instead of the process dying with
// the parameter file unwritten.
//
// The signal handler only writes the signal's number into a pipe (async-signal-safe); a socket
// notifier on the pipe's other end hands it to the event loop of the GUI thread, where it is
// served like a click. A second signal of the same kind, before the first was served or while the
// close waits on something, ends the process as the signal always would.

#include <functional>
#include <string>

class QSocketNotifier;
class TMainForm;

class TCloseOnSignals {
public:
    // Installs the handlers for SIGINT and SIGTERM (a signal that is ignored, as SIGINT is for a
    // program started in the background of a script, stays ignored); `onSignal` runs in the event
    // loop once per signal received. Only one instance may be installed at a time.
    explicit TCloseOnSignals(std::function<void(int signal)> onSignal);
    // Restores the earlier handling of both signals.
    ~TCloseOnSignals();
    TCloseOnSignals(const TCloseOnSignals&) = delete;
    TCloseOnSignals& operator=(const TCloseOnSignals&) = delete;

    // False when the handlers could not be installed (Error says why); the signals then act as
    // before.
    bool Installed() const { return installed_; }
    const std::string& Error() const { return error_; }

private:
    void Serve();

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    bool caught_[2] = {false, false}; // SIGINT, SIGTERM
    std::string error_;
};

// What the operator program does on the signal, as File > Exit does: STOP first when a run is
// under way (the waits of a run pump messages, so without it the feeder would go on serving the
// controller until the message loop returns), then the main window's normal close, which ends the
// message loop and saves the parameters as the window goes. Dialogs the window holds open are
// closed as Esc closes them, so that no unanswered question keeps the program from ending. While the window is still being made
// (connecting, a controller-code update) the message loop is asked to end as soon as it starts.
void EndLikeFileExit(TMainForm* mainWindow);
