#include "app/main/CloseOnSignals.h"

#include "app/ZembaMainForm.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[2] = {SIGINT, SIGTERM};
struct sigaction previous[2];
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
    for (int i = 0; i < 2; ++i) {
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
    for (int i = 0; i < 2; ++i)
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

void EndLikeFileExit(TMainForm* mainWindow) {
    if (!mainWindow) {
        ui::RequestQuit();
        return;
    }
    // Closing stops a run under way before anything else, as File > Exit does.
    mainWindow->close();
    // A dialog the window holds open (the tool prompt, a message, a parameter dialog) would keep the
    // program waiting for an answer nobody gives; each is closed as Esc closes it, so the waits
    // unwind and the close that saves the parameters can come.
    for (QWidget* modal = QApplication::activeModalWidget(); modal; ) {
        modal->close();
        QWidget* next = QApplication::activeModalWidget();
        if (next == modal) break; // it refused to close
        modal = next;
    }
}
