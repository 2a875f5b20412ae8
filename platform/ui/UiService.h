#pragma once
// The operator-facing services that the machine code calls: message boxes, questions, file
// dialogs, the progress window, the Esc key, shell open and the clock. The Qt implementation shows
// real windows; the recording implementation answers from a script so that no test ever blocks on
// a modal window. Calls may come from any thread; the Qt implementation runs them on the GUI thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ui {

enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class TMsgIcon { None, Information, Warning, Error, Question };
enum class TMsgResult { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// What an open dialog starts with.
struct TOpenFilesRequest {
    std::string Title;
    std::string Filter;     // "Description|*.ext|Description|*.a;*.b" pairs
    std::string InitialDir; // the folder it shows first
    std::string FileName;   // preselected in that folder
    std::string DefaultExt; // added to a typed name without one ("fnc")
    bool MultiSelect = false;
};

class IUiService {
public:
    virtual ~IUiService() = default;

    virtual TMsgResult MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                                  TMsgIcon icon) = 0;
    // Open and save dialogs: filter in the "Description (*.ext)|*.ext" form; false when cancelled.
    virtual bool OpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                                std::string& fileName) = 0;
    virtual bool SaveFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                                std::string& fileName) = 0;
    // The chosen files in the dialog's order; false when cancelled.
    virtual bool OpenFilesDialog(const TOpenFilesRequest& request, std::vector<std::string>& fileNames) = 0;

    // One modeless progress window at a time.
    virtual void ProgressShow(const std::string& caption, const std::string& text, int maximum) = 0;
    virtual void ProgressSet(int position, const std::string& text) = 0;
    virtual void ProgressHide() = 0;

    virtual bool IsEscapePressed() = 0;
    // Whether the key (a Qt key code) is held down now; a held key's repeats change nothing.
    virtual bool IsKeyDown(int key) = 0;
    virtual bool ShellOpen(const std::string& path) = 0;
    // Starts a program with each argument passed as it is (no shell reads them) in the working
    // folder, without waiting for it; false when it could not be started.
    virtual bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& workingDir) = 0;

    // Milliseconds from a monotonic clock, and the time of day as a fraction of a day.
    virtual std::uint64_t TickCountMs() = 0;
    virtual double TimeOfDay() = 0;
};

// The service in use. Without one installed, a recording service with default answers is used.
IUiService& Ui();
void SetUi(IUiService* service);

// Installs a service for the lifetime of the guard and restores the previous one.
class TUiGuard {
public:
    explicit TUiGuard(IUiService& service);
    ~TUiGuard();
    TUiGuard(const TUiGuard&) = delete;
    TUiGuard& operator=(const TUiGuard&) = delete;

private:
    IUiService* previous_;
};

// The system clock: milliseconds of a monotonic clock, and the local time of day as a fraction of a
// day.
std::uint64_t SystemTickCountMs();
double SystemTimeOfDay();

// Processes the pending events of the GUI thread; does nothing without an application object or
// off the GUI thread. Every wait that must keep the program responsive calls it.
void PumpMessages();
// Replaces what PumpMessages does (tests without an application object); empty restores it.
void SetPumpHook(std::function<void()> hook);

// Asks the application to end. Asked inside the event loop, the loop ends once control returns to
// it. Asked before the loop runs (while the main window is made, or inside a wait or a dialog
// before it), the request is kept until RunMessageLoop starts the loop, which then ends at once:
// a quit delivered earlier would be lost.
void RequestQuit();
bool QuitRequested();
// Runs the application's event loop (honouring a quit asked for before) and returns its result.
int RunMessageLoop();

// Records every call and answers from a script; thread-safe.
class TRecordingUi : public IUiService {
public:
    struct TCall {
        std::string kind; // "MessageBox", "OpenFileDialog", "SaveFileDialog", "ProgressShow", ...
        std::string text;
        std::string caption;
        TMsgButtons buttons = TMsgButtons::Ok;
        TMsgIcon icon = TMsgIcon::None;
        int value = 0;
        std::vector<std::string> list; // the files chosen, or a program's arguments
    };

    // Answers given in order; when the script is empty: Ok / Yes, dialogs cancelled.
    void QueueAnswer(TMsgResult answer);
    void QueueFileName(const std::string& fileName); // an empty name cancels
    // The answer of the next OpenFilesDialog; an empty list cancels. Without one, the next queued
    // file name answers alone.
    void QueueFileNames(const std::vector<std::string>& fileNames);
    void SetEscapePressed(bool pressed);
    void SetKeyDown(int key, bool down);
    // LaunchProgram answers this (true by default).
    void SetLaunchResult(bool started);
    TOpenFilesRequest LastOpenFilesRequest() const;
    void SetClock(std::uint64_t tickMs, double timeOfDay);
    void AdvanceClock(std::uint64_t ms);

    std::vector<TCall> Calls() const;
    std::vector<std::string> Messages() const; // the texts of the message boxes, in order
    void Clear();

    TMsgResult MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                          TMsgIcon icon) override;
    bool OpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                        std::string& fileName) override;
    bool SaveFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                        std::string& fileName) override;
    bool OpenFilesDialog(const TOpenFilesRequest& request, std::vector<std::string>& fileNames) override;
    void ProgressShow(const std::string& caption, const std::string& text, int maximum) override;
    void ProgressSet(int position, const std::string& text) override;
    void ProgressHide() override;
    bool IsEscapePressed() override;
    bool IsKeyDown(int key) override;
    bool ShellOpen(const std::string& path) override;
    bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingDir) override;
    std::uint64_t TickCountMs() override;
    double TimeOfDay() override;

    bool useRealClock = true; // false: the clock set by SetClock/AdvanceClock (set it before use)

private:
    bool FileAnswer(const std::string& kind, const std::string& title, const std::string& initialPath,
                    std::string& fileName);
    void Record(TCall call);

    mutable std::mutex mutex_;
    std::vector<TCall> calls_;
    std::deque<TMsgResult> answers_;
    std::deque<std::string> fileNames_;
    std::deque<std::vector<std::string>> fileLists_;
    TOpenFilesRequest lastOpenFiles_;
    std::set<int> keysDown_;
    bool launchResult_ = true;
    bool escape_ = false;
    std::uint64_t tick_ = 0;
    double timeOfDay_ = 0;
};

} // namespace ui
