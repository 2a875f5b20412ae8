#include "app/main/CloseOnSignals.h"

#include "app/ZembaMainForm.h"
#include "core/ProgramIdentity.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr int Signals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];
// The pipe's writing end for the handler; -1 while no instance is installed.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        (void)written; // a full pipe holds requests enough
    }
    errno = saved;
}

} // namespace

TCloseOnSignals::TCloseOnSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (signalPipe.load() >= 0) {
        error_ = "the signal handlers are installed already";
        return;
    }
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("no pipe for the signals: ") + std::strerror(errno);
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    signalPipe = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { Serve(); });
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(Signals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // The handler serves one signal; the next one of its kind acts as it would without it, so
        // a close that hangs can still be ended from the keyboard.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        caught_[i] = ::sigaction(Signals[i], &action, &previous[i]) == 0;
    }
    installed_ = true;
}

TCloseOnSignals::~TCloseOnSignals() {
    for (int i = 0; i < 3; ++i)
        if (caught_[i]) ::sigaction(Signals[i], &previous[i], nullptr);
    if (pipe_[1] >= 0) {
        signalPipe = -1;
        delete notifier_;
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
}

void TCloseOnSignals::Serve() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(pipe_[0], numbers, sizeof numbers);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_) onSignal_(numbers[i]);
    }
}

namespace {

std::string ProgramName() {
    const std::string name = std::filesystem::path(ProgramFileName()).filename().string();
    return name.empty() ? "Vantorelle6" : name;
}

// Closes a modal window as Esc does (a message box takes its escape button; the driver reads a
// box closed without one as its own closed answer). What a message said goes to standard error,
// the only place left where someone may read it.
void CloseUnanswered(QWidget* window) {
    if (!window->isVisible()) return;
    if (const auto* box = qobject_cast<QMessageBox*>(window))
        std::fprintf(stderr, "%s: ending, not answered: %s\n", ProgramName().c_str(), box->text().toStdString().c_str());
    window->close();
    if (window->isVisible())
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
}

void CloseOpenDialogs() {
    for (QWidget* modal = QApplication::activeModalWidget(); modal;) {
        CloseUnanswered(modal);
        QWidget* next = QApplication::activeModalWidget();
        if (next == modal) break; // it refused to close
        modal = next;
    }
}

} // namespace

void EndLikeFileExit(TMainForm* mainWindow) {
    // Closing stops a run under way before anything else, as File > Exit does.
    if (mainWindow)
        mainWindow->close();
    else
        ui::RequestQuit();
    // A dialog open now (the tool prompt, a message, a parameter dialog, a box of start-up or of
    // the save at exit) would keep the program waiting for an answer nobody gives; each is closed
    // as Esc closes it, so the waits unwind and the close that saves the parameters can come.
    CloseOpenDialogs();
}

// Watches every window of the application show; a modal one is closed once its own event loop
// runs (closing it inside its show would leave that loop to start afterwards).
class TDialogsUnanswered::TFilter : public QObject {
public:
    bool started = false;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (started && event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal())
                QTimer::singleShot(0, widget, [widget] { CloseUnanswered(widget); });
        }
        return false;
    }
};

TDialogsUnanswered::TDialogsUnanswered() : filter_(std::make_unique<TFilter>()) {}

TDialogsUnanswered::~TDialogsUnanswered() = default; // the filter removes itself as it goes

void TDialogsUnanswered::Start() {
    if (filter_->started) return;
    filter_->started = true;
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(filter_.get());
    CloseOpenDialogs();
}

int RunMainWindow(const std::function<std::unique_ptr<TMainForm>()>& makeWindow) {
    // Null while the window is made and while it is destroyed: the window cannot be closed then,
    // so the signal asks the message loop to end instead (at once when it runs) and leaves the
    // destruction, which saves the parameters, to go on.
    TMainForm* window = nullptr;
    TDialogsUnanswered dialogs;
    // Ctrl-C and SIGTERM end the program as File > Exit does, parameters saved.
    const TCloseOnSignals closeOnSignals([&window, &dialogs](int) {
        EndLikeFileExit(window);
        dialogs.Start();
    });
    if (!closeOnSignals.Installed())
        std::fprintf(stderr, "%s: Ctrl-C will not save the parameters: %s\n", ProgramName().c_str(),
                     closeOnSignals.Error().c_str());
    std::unique_ptr<TMainForm> form = makeWindow();
    window = form.get();
    MainForm = window;
    // Shown even when the controller-code update or a signal asked to end: that end takes effect
    // once the loop below runs.
    form->show();
    const int result = ui::RunMessageLoop();
    window = nullptr;
    form.reset();
    return result;
}
