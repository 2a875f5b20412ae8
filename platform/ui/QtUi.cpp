/*
 * Implements the UI service on Qt widgets. RunOnGuiThread hands each cross-thread request to the
 * GUI thread through a mutex-guarded queue and a condition variable, and the caller blocks until
 * the request runs. Dialogs, message boxes and the one long-lived progress dialog are all created
 * and used inside such calls. An application-wide event filter writes key state into a shared
 * TKeyState, which any thread can then query.
 */
#include "platform/ui/QtUi.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace ui {

namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Watches every key event of the application: a key state that can be asked from anywhere.
// onChange(key, down) for real presses and releases, onChange(0, false) when every key counts as
// released.
class TKeyFilter : public QObject {
public:
    TKeyFilter(std::function<void(int, bool)> onChange) : onChange_(std::move(onChange)) {}

protected:
    // Returns the base class's answer, so key events are only observed, never swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A held key repeats as release-press pairs on X11; only the real ones count.
            if (!key->isAutoRepeat()) onChange_(key->key(), type == QEvent::KeyPress);
        } else if (type == QEvent::ApplicationDeactivate) {
            // Key 0 with "released" tells the state to forget every held key, because their
            // releases go to another application.
            onChange_(0, false);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int, bool)> onChange_;
};

struct TButtonMap {
    QMessageBox::StandardButton button;
    TMsgResult result;
};

// Maps the box's clicked standard button back to the service's result; anything not listed falls
// to ClosedAnswer.
constexpr TButtonMap Buttons[] = {
    {QMessageBox::Ok, TMsgResult::Ok},         {QMessageBox::Cancel, TMsgResult::Cancel},
    {QMessageBox::Yes, TMsgResult::Yes},       {QMessageBox::No, TMsgResult::No},
    {QMessageBox::Retry, TMsgResult::Retry},   {QMessageBox::Abort, TMsgResult::Abort},
    {QMessageBox::Ignore, TMsgResult::Ignore},
};

QMessageBox::StandardButtons ButtonsOf(TMsgButtons buttons) {
    switch (buttons) {
    case TMsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TMsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TMsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TMsgButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case TMsgButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(TMsgIcon icon) {
    switch (icon) {
    case TMsgIcon::Information: return QMessageBox::Information;
    case TMsgIcon::Warning: return QMessageBox::Warning;
    case TMsgIcon::Error: return QMessageBox::Critical;
    case TMsgIcon::Question: return QMessageBox::Question;
    default: return QMessageBox::NoIcon;
    }
}

// A box closed without a button answers as its Cancel (or No, or the only button) would.
TMsgResult ClosedAnswer(TMsgButtons buttons) {
    switch (buttons) {
    case TMsgButtons::YesNo: return TMsgResult::No;
    case TMsgButtons::AbortRetryIgnore: return TMsgResult::Abort;
    case TMsgButtons::Ok: return TMsgResult::Ok;
    default: return TMsgResult::Cancel;
    }
}

} // namespace

namespace {

// Calls from other threads wait here for the GUI thread, under a lock and a completion signal of
// our own: Qt's event queue carries only the nudge, so what a call reads and writes is handed
// over visibly (Qt locks its queue inside its library, where a thread checker cannot follow).
struct TGuiCall {
    // Points at the caller's function, which stays alive because the caller waits until done is
    // set.
    const std::function<void()>* fn;
    bool done = false;
};
std::mutex guiCallsMutex;
std::condition_variable guiCallDone;
std::deque<TGuiCall*> guiCalls;

// Drains the whole queue on each nudge, so a later nudge may find it empty and return at once.
// Each function runs outside the lock so other threads can queue meanwhile. done is set under the
// lock so the waiter's predicate sees it, and notify_all wakes every waiter because each one
// checks its own call.
void RunGuiCalls() {
    for (;;) {
        TGuiCall* call = nullptr;
        {
            std::lock_guard lock(guiCallsMutex);
            if (guiCalls.empty()) return;
            call = guiCalls.front();
            guiCalls.pop_front();
        }
        (*call->fn)();
        {
            std::lock_guard lock(guiCallsMutex);
            call->done = true;
        }
        guiCallDone.notify_all();
    }
}

} // namespace

void RunOnGuiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or already on the GUI thread, the function runs inline; queuing
    // there would wait for a loop that cannot run.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // The call record lives on this stack frame, which does not return before the GUI thread marks
    // it done.
    TGuiCall call{&fn};
    std::unique_lock lock(guiCallsMutex);
    guiCalls.push_back(&call);
    // Posted under the lock the GUI thread takes first, so Qt's call object is handed over in order.
    QMetaObject::invokeMethod(app, &RunGuiCalls, Qt::QueuedConnection);
    // The wait releases the lock so RunGuiCalls can take it.
    guiCallDone.wait(lock, [&call] { return call.done; });
}

// Splits on '|' and pairs description with pattern. "Text (*.txt)|*.txt;*.log|All (*.*)|*.*" gives
// "Text (*.txt *.log);;All (*)". An unpaired last part is dropped, and an empty filter never
// enters the loop.
std::string QtFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= filter.size() && !filter.empty()) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string result;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = parts[i];
        // Qt reads the patterns from the parentheses, so they are rebuilt from the pattern part.
        if (const size_t paren = description.find('('); paren != std::string::npos) description.erase(paren);
        while (!description.empty() && description.back() == ' ') description.pop_back();
        std::string patterns;
        for (char c : parts[i + 1]) patterns += c == ';' ? ' ' : c;
        // Qt treats "*.*" as needing a dot, so it becomes "*" to match every file.
        for (size_t at; (at = patterns.find("*.*")) != std::string::npos;) patterns.replace(at, 3, "*");
        if (!result.empty()) result += ";;";
        result += description + " (" + patterns + ")";
    }
    return result;
}

// The callback keeps only a weak pointer, so it does nothing once the key state is gone. The
// Escape flags are atomics written outside the lock; key 0 clears escapeDown but leaves the
// pressed-since latch set.
TQtUi::TQtUi() : keys_(std::make_shared<TKeyState>()) {
    std::weak_ptr<TKeyState> state = keys_;
    RunOnGuiThread([this, state] {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        keyFilter_ = std::make_unique<TKeyFilter>([state](int key, bool down) {
            auto keys = state.lock();
            if (!keys) return;
            if (key == Qt::Key_Escape || key == 0) {
                keys->escapeDown = down;
                if (down) keys->escapePressedSince = true;
            }
            std::lock_guard lock(keys->mutex);
            if (key == 0)
                keys->down.clear();
            else if (down)
                keys->down.insert(key);
            else
                keys->down.erase(key);
        });
        app->installEventFilter(keyFilter_.get());
    });
}

// Both Qt objects are destroyed on the GUI thread, where they were made.
TQtUi::~TQtUi() {
    RunOnGuiThread([this] {
        progress_.reset();
        keyFilter_.reset(); // removes itself from the application
    });
}

// Captures by reference; that works because the call blocks until the lambda has run. An empty
// caption falls back to the application's display name.
TMsgResult TQtUi::MessageBox(const std::string& text, const std::string& caption, TMsgButtons buttons,
                             TMsgIcon icon) {
    return OnGuiThread([&] {
        const QString title = caption.empty() ? QGuiApplication::applicationDisplayName() : Q(caption);
        // The texts break their lines with a carriage return; the box shows a line break.
        QString shown = Q(text);
        // "\r\n" is replaced first, so a CRLF pair becomes one line break, not two.
        shown.replace("\r\n", "\n").replace('\r', '\n');
        QMessageBox box(IconOf(icon), title, shown, ButtonsOf(buttons));
        box.exec();
        // A box closed without a standard button gives NoButton, which matches no row.
        const auto clicked = box.standardButton(box.clickedButton());
        for (const auto& entry : Buttons)
            if (entry.button == clicked) return entry.result;
        return ClosedAnswer(buttons);
    });
}

bool TQtUi::FileDialog(bool save, const std::string& title, const std::string& filter,
                       const std::string& initialPath, std::string& fileName) {
    const QString chosen = OnGuiThread([&] {
        // Qt's own dialog, never the desktop's, so it behaves the same everywhere.
        const auto options = QFileDialog::DontUseNativeDialog;
        return save ? QFileDialog::getSaveFileName(nullptr, Q(title), Q(initialPath), Q(QtFileFilter(filter)),
                                                   nullptr, options)
                    : QFileDialog::getOpenFileName(nullptr, Q(title), Q(initialPath), Q(QtFileFilter(filter)),
                                                   nullptr, options);
    });
    // Qt returns an empty name on cancel; fileName is then left unchanged.
    if (chosen.isEmpty()) return false;
    fileName = chosen.toStdString();
    return true;
}

bool TQtUi::OpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                           std::string& fileName) {
    return FileDialog(false, title, filter, initialPath, fileName);
}

bool TQtUi::SaveFileDialog(const std::string& title, const std::string& filter, const std::string& initialPath,
                           std::string& fileName) {
    return FileDialog(true, title, filter, initialPath, fileName);
}

// A rejected dialog returns an empty list, so the result is false and fileNames keeps its old
// contents. The default suffix is added to typed names that lack one.
bool TQtUi::OpenFilesDialog(const TOpenFilesRequest& request, std::vector<std::string>& fileNames) {
    const QStringList chosen = OnGuiThread([&] {
        QFileDialog dialog(nullptr, Q(request.Title), Q(request.InitialDir), Q(QtFileFilter(request.Filter)));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.MultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(Q(request.DefaultExt));
        if (!request.FileName.empty()) dialog.selectFile(Q(request.FileName));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    });
    if (chosen.isEmpty()) return false;
    fileNames.clear();
    for (const QString& name : chosen) fileNames.push_back(name.toStdString());
    return true;
}

void TQtUi::ProgressShow(const std::string& caption, const std::string& text, int maximum) {
    RunOnGuiThread([&] {
        // The dialog is created once and reused. With no cancel button and a zero minimum duration
        // it shows at once. Without auto-close and auto-reset, reaching the maximum neither hides
        // nor resets it.
        if (!progress_) {
            progress_ = std::make_unique<QProgressDialog>();
            progress_->setCancelButton(nullptr);
            progress_->setMinimumDuration(0);
            progress_->setAutoClose(false);
            progress_->setAutoReset(false);
        }
        progress_->setWindowTitle(Q(caption));
        progress_->setLabelText(Q(text));
        progress_->setRange(0, maximum);
        progress_->setValue(0);
        progress_->show();
    });
}

void TQtUi::ProgressSet(int position, const std::string& text) {
    RunOnGuiThread([&] {
        // Before the first ProgressShow there is no dialog, so the call does nothing; empty text
        // keeps the current label.
        if (!progress_) return;
        if (!text.empty()) progress_->setLabelText(Q(text));
        progress_->setValue(position);
    });
}

void TQtUi::ProgressHide() {
    RunOnGuiThread([this] {
        // Hidden, not destroyed, so the next ProgressShow reuses it.
        if (progress_) progress_->hide();
    });
}

bool TQtUi::IsEscapePressed() {
    // exchange clears the latch on every call: a press and release between two calls makes the
    // first return true and the second false.
    const bool since = keys_->escapePressedSince.exchange(false);
    return keys_->escapeDown || since;
}

bool TQtUi::IsKeyDown(int key) {
    // The set holds Qt key codes and is written by the GUI thread, hence the lock.
    std::lock_guard lock(keys_->mutex);
    return keys_->down.count(key) > 0;
}

bool TQtUi::LaunchProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDir) {
    QStringList args;
    for (const auto& argument : arguments) args << Q(argument);
    // Runs on the calling thread, not the GUI thread; the result only tells whether the process
    // started.
    return QProcess::startDetached(Q(program), args, Q(workingDir));
}

bool TQtUi::ShellOpen(const std::string& path) {
    return OnGuiThread([&] {
        const QUrl url = path.find("://") != std::string::npos ? QUrl(Q(path)) : QUrl::fromLocalFile(Q(path));
        return QDesktopServices::openUrl(url);
    });
}

// Delegates to the shared system clock functions.
std::uint64_t TQtUi::TickCountMs() { return SystemTickCountMs(); }

double TQtUi::TimeOfDay() { return SystemTimeOfDay(); }

} // namespace ui
