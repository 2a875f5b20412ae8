/*
 * Routes operator-facing calls through one process-wide service pointer, and falls back to a
 * recording service built on first use whenever none is installed. It also supplies the system
 * clock, event pumping and quit handling around the Qt event loop. A quit request is a flag plus,
 * when possible, a queued quit on the GUI thread, so it survives being asked before the loop
 * starts. TRecordingUi keeps every call and every scripted answer behind one mutex; its setters
 * fill queues that the dialog methods consume front first, and its readers return copies.
 */
#include "platform/ui/UiService.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QTime>

#include <atomic>
#include <chrono>

namespace ui {

namespace {
std::atomic<IUiService*> current{nullptr};
std::mutex hookMutex;
std::function<void()> pumpHook;
std::atomic<bool> quitRequested{false};

// Built on first use and kept for the life of the process, so the fallback reference that Ui may
// return never dangles.
TRecordingUi& Fallback() {
    static TRecordingUi fallback;
    return fallback;
}
} // namespace

IUiService& Ui() {
    IUiService* service = current.load();
    return service ? *service : Fallback();
}

void SetUi(IUiService* service) { current.store(service); }

// exchange installs the new service and captures the old one in one step; nested guards unwind
// correctly only when destroyed in reverse order of construction.
TUiGuard::TUiGuard(IUiService& service) : previous_(current.exchange(&service)) {}
TUiGuard::~TUiGuard() { current.store(previous_); }

std::uint64_t SystemTickCountMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Divides local milliseconds since midnight by the 86400000 ms of a day: 18:00 gives 64800000 /
// 86400000 = 0.75.
double SystemTimeOfDay() { return QTime::currentTime().msecsSinceStartOfDay() / 86400000.0; }

void RequestQuit() {
    quitRequested = true;
    auto* app = QCoreApplication::instance();
    // A quit is queued only on the GUI thread with a loop already running, and the zero-delay
    // single shot defers it until control returns to the loop. From other threads, or before exec,
    // only the flag is kept.
    if (app && QThread::currentThread() == app->thread() && app->thread()->loopLevel() > 0)
        QTimer::singleShot(0, app, [] { QCoreApplication::quit(); });
}

bool QuitRequested() { return quitRequested; }

int RunMessageLoop() {
    auto* app = QCoreApplication::instance();
    if (!app) {
        quitRequested = false; // nothing to run: the request is served at once
        return 0;
    }
    // Clearing with exchange and queuing the quit before exec makes a loop started after an early
    // request process that quit first and return at once.
    if (quitRequested.exchange(false)) QTimer::singleShot(0, app, [] { QCoreApplication::quit(); });
    const int result = QCoreApplication::exec();
    // Also clears a request made while the loop ran, so a later RunMessageLoop starts fresh.
    quitRequested = false; // served by this loop
    return result;
}

void SetPumpHook(std::function<void()> hook) {
    std::lock_guard lock(hookMutex);
    pumpHook = std::move(hook);
}

void PumpMessages() {
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        // The hook is copied and then called outside the lock, so a hook that calls SetPumpHook
        // does not deadlock on the non-recursive mutex.
        hook = pumpHook;
    }
    if (hook) {
        hook();
        return;
    }
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Used by the methods that do not already hold mutex_; the others push into calls_ directly,
// because std::mutex is not recursive.
void TRecordingUi::Record(TCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void TRecordingUi::QueueAnswer(TMsgResult answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

void TRecordingUi::QueueFileName(const std::string& fileName) {
    std::lock_guard lock(mutex_);
    fileNames_.push_back(fileName);
}

void TRecordingUi::QueueFileNames(const std::vector<std::string>& fileNames) {
    std::lock_guard lock(mutex_);
    fileLists_.push_back(fileNames);
}

void TRecordingUi::SetKeyDown(int key, bool down) {
    std::lock_guard lock(mutex_);
    if (down)
        keysDown_.insert(key);
    else
        keysDown_.erase(key);
}

void TRecordingUi::SetLaunchResult(bool started) {
    std::lock_guard lock(mutex_);
    launchResult_ = started;
}

TOpenFilesRequest TRecordingUi::LastOpenFilesRequest() const {
    std::lock_guard lock(mutex_);
    return lastOpenFiles_;
}

void TRecordingUi::SetEscapePressed(bool pressed) {
    std::lock_guard lock(mutex_);
    escape_ = pressed;
}

void TRecordingUi::SetClock(std::uint64_t tickMs, double timeOfDay) {
    std::lock_guard lock(mutex_);
    useRealClock = false;
    tick_ = tickMs;
    timeOfDay_ = timeOfDay;
}

void TRecordingUi::AdvanceClock(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    tick_ += ms;
    timeOfDay_ += static_cast<double>(ms) / 86400000.0;
}

std::vector<TRecordingUi::TCall> TRecordingUi::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> TRecordingUi::Messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& call : calls_)
        if (call.kind == "MessageBox") texts.push_back(call.text);
    return texts;
}

// Empties the history and the answer scripts; keys, Esc, launch result, clock and the last open
// request keep their values.
void TRecordingUi::Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    answers_.clear();
    fileNames_.clear();
    fileLists_.clear();
}

TMsgResult TRecordingUi::MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                                    TMsgIcon icon) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"MessageBox", text, caption, buttons, icon, 0, {}});
    if (!answers_.empty()) {
        const TMsgResult answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // With no scripted answer, the first affirmative button is chosen: YesNo and YesNoCancel
    // answer Yes, RetryCancel answers Retry, AbortRetryIgnore answers Abort, and Ok or OkCancel
    // answer Ok.
    switch (buttons) {
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel: return TMsgResult::Yes;
    case TMsgButtons::RetryCancel: return TMsgResult::Retry;
    case TMsgButtons::AbortRetryIgnore: return TMsgResult::Abort;
    default: return TMsgResult::Ok;
    }
}

bool TRecordingUi::FileAnswer(const std::string& kind, const std::string& title, const std::string& initialPath,
                              std::string& fileName) {
    std::lock_guard lock(mutex_);
    // The initial path goes into text and the title into caption; the filter is not stored.
    calls_.push_back({kind, initialPath, title, TMsgButtons::Ok, TMsgIcon::None, 0, {}});
    if (fileNames_.empty()) return false;
    std::string answer = fileNames_.front();
    fileNames_.pop_front();
    // An empty queued name consumes the entry and cancels, leaving fileName as the caller passed
    // it.
    if (answer.empty()) return false;
    fileName = answer;
    return true;
}

bool TRecordingUi::OpenFileDialog(const std::string& title, const std::string&, const std::string& initialPath,
                                  std::string& fileName) {
    return FileAnswer("OpenFileDialog", title, initialPath, fileName);
}

bool TRecordingUi::SaveFileDialog(const std::string& title, const std::string&, const std::string& initialPath,
                                  std::string& fileName) {
    return FileAnswer("SaveFileDialog", title, initialPath, fileName);
}

bool TRecordingUi::OpenFilesDialog(const TOpenFilesRequest& request, std::vector<std::string>& fileNames) {
    std::lock_guard lock(mutex_);
    lastOpenFiles_ = request;
    std::vector<std::string> answer;
    // A queued list takes priority over a queued single name. A single name is used as a
    // one-element answer, and an empty name is consumed as a cancel: QueueFileName("a.fnc") alone
    // answers {"a.fnc"}.
    if (!fileLists_.empty()) {
        answer = fileLists_.front();
        fileLists_.pop_front();
    } else if (!fileNames_.empty()) {
        if (!fileNames_.front().empty()) answer.push_back(fileNames_.front());
        fileNames_.pop_front();
    }
    // The chosen answer is stored in the call's list, which is empty when the dialog cancels.
    calls_.push_back({"OpenFilesDialog", request.InitialDir, request.Title, TMsgButtons::Ok, TMsgIcon::None, 0, answer});
    if (answer.empty()) return false;
    fileNames = answer;
    return true;
}

void TRecordingUi::ProgressShow(const std::string& caption, const std::string& text, int maximum) {
    Record({"ProgressShow", text, caption, TMsgButtons::Ok, TMsgIcon::None, maximum, {}});
}

void TRecordingUi::ProgressSet(int position, const std::string& text) {
    Record({"ProgressSet", text, "", TMsgButtons::Ok, TMsgIcon::None, position, {}});
}

void TRecordingUi::ProgressHide() { Record({"ProgressHide", "", "", TMsgButtons::Ok, TMsgIcon::None, 0, {}}); }

bool TRecordingUi::IsEscapePressed() {
    std::lock_guard lock(mutex_);
    return escape_;
}

bool TRecordingUi::IsKeyDown(int key) {
    std::lock_guard lock(mutex_);
    return keysDown_.count(key) > 0;
}

bool TRecordingUi::LaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDir) {
    std::lock_guard lock(mutex_);
    calls_.push_back({"LaunchProgram", program, workingDir, TMsgButtons::Ok, TMsgIcon::None, 0, arguments});
    return launchResult_;
}

bool TRecordingUi::ShellOpen(const std::string& path) {
    Record({"ShellOpen", path, "", TMsgButtons::Ok, TMsgIcon::None, 0, {}});
    return true;
}

std::uint64_t TRecordingUi::TickCountMs() {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before the system clock is read, so it covers only the flag and the
        // stored value.
        if (!useRealClock) return tick_;
    }
    return SystemTickCountMs();
}

double TRecordingUi::TimeOfDay() {
    {
        std::lock_guard lock(mutex_);
        if (!useRealClock) return timeOfDay_;
    }
    return SystemTimeOfDay();
}

} // namespace ui
