#pragma once
// Ctrl-C (SIGINT), SIGTERM (what ./run.sh sends the program on Ctrl-C) and a hang-up end it the way
// File > Exit does: the main window is asked to close through its normal close path (STOP when a
// run is under way, then the close that saves the parameters), instead of the process dying with
// the parameter file unwritten.
//
// The signal handler only writes the signal's number into a pipe (async-signal-safe); a socket
// notifier on the pipe's other end hands it to the event loop of the GUI thread, where it is
// served like a click. A second signal of the same kind, before the first was served or while the
// close waits on something, ends the process as the signal always would.

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class TMainForm;

class TCloseOnSignals {
public:
    // Installs the handlers for SIGINT, SIGTERM and SIGHUP (a closed terminal); a signal that is
    // ignored, as SIGINT is for a program started in the background of a script, stays ignored; `onSignal` runs in the event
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
    bool caught_[3] = {false, false, false}; // SIGINT, SIGTERM, SIGHUP
    std::string error_;
};

// What the operator program does on the signal, as File > Exit does: STOP first when a run is
// under way (the waits of a run pump messages, so without it the feeder would go on serving the
// controller until the message loop returns), then the main window's normal close, which ends the
// message loop and saves the parameters as the window goes. Dialogs open now (the tool prompt, a
// message, a parameter dialog) are closed as Esc closes them, so that no unanswered question keeps
// the program from ending. Without the window (while it is still being made: connecting, a
// controller-code update, a start-up warning; or while it is being destroyed) the message loop is
// asked to end as soon as it runs, and the dialogs open now are closed the same way.
void EndLikeFileExit(TMainForm* mainWindow);

// Once the program ends on a signal nobody is there to answer a question: from Start on, every
// modal window that opens (the next question of start-up, the box of a save that fails at exit)
// is closed as Esc closes it as soon as it shows, and a message's text goes to standard error
// instead, so that one signal ends the program wherever it comes. Until the object goes.
class TDialogsUnanswered {
public:
    TDialogsUnanswered();
    ~TDialogsUnanswered();
    TDialogsUnanswered(const TDialogsUnanswered&) = delete;
    TDialogsUnanswered& operator=(const TDialogsUnanswered&) = delete;

    void Start();

private:
    class TFilter;
    std::unique_ptr<TFilter> filter_;
};

// The main window's life as the program's main block runs it: made by `makeWindow`, shown, the
// message loop, destroyed. Ctrl-C and SIGTERM end it as File > Exit does at any point of that life
// (while the window is made, while it runs, while it is destroyed), and from then on no dialog
// waits for an answer. Returns the message loop's result.
int RunMainWindow(const std::function<std::unique_ptr<TMainForm>()>& makeWindow);
