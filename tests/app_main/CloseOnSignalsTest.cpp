// Ctrl-C and SIGTERM end the operator program as File > Exit does: STOP first when a run is under
// way, then the close that saves the parameters.
#include "app/main/CloseOnSignals.h"

#include "core/ControllerVornMotion.h"
#include "platform/ui/QtUi.h"
#include "platform/vornpc/RecordingVornPC.h"
#include "tests/app/MainFormTestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENDAL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENDAL_SANITIZED 1
#endif
#endif
#ifdef QUENDAL_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Turns the event loop until `done` holds, for at most ten seconds of real time.
template <typename TDone>
bool PumpUntil(TDone done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Counts the signals that reach the handling in place before the one under test.
std::atomic<int> earlierHandlerCalls{0};
void EarlierHandler(int) { ++earlierHandlerCalls; }

class SignalDispositions : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], nullptr, &saved[i]);
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) sigaction(Signals[i], &saved[i], nullptr);
    }
    static void Install(int signal, void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    // A closed terminal or session hangs up: that ends the program as the others do.
    static constexpr int Signals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3];
};

// The handler only wakes the event loop; the close runs there, once per signal, and afterwards the
// signals are handled as before.
TEST_F(SignalDispositions, EachSignalIsServedInTheEventLoopAndTheEarlierHandlingComesBack) {
    for (const int signal : Signals) {
        SCOPED_TRACE(signal);
        Install(signal, EarlierHandler);
        earlierHandlerCalls = 0;
        std::vector<int> served;
        {
            TCloseOnSignals closer([&](int s) { served.push_back(s); });
            ASSERT_TRUE(closer.Installed()) << closer.Error();
            std::raise(signal);
            EXPECT_TRUE(served.empty()); // not from inside the signal handler
            ASSERT_TRUE(PumpUntil([&] { return !served.empty(); }));
            EXPECT_EQ(served, std::vector<int>{signal});
            EXPECT_EQ(earlierHandlerCalls, 0);
        }
        std::raise(signal);
        EXPECT_EQ(earlierHandlerCalls, 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(served.size(), 1u);
    }
}

// A program started in the background of a script ignores SIGINT; it keeps ignoring it.
TEST_F(SignalDispositions, AnIgnoredSignalStaysIgnored) {
    Install(SIGINT, SIG_IGN);
    int served = 0;
    TCloseOnSignals closer([&](int) { ++served; });
    ASSERT_TRUE(closer.Installed()) << closer.Error();
    std::raise(SIGINT);
    QCoreApplication::processEvents();
    EXPECT_EQ(served, 0);
    TCloseOnSignals second([](int) {});
    EXPECT_FALSE(second.Installed()); // one at a time: the handler has one pipe to write to
}

// Before the window exists (it connects, and may update the controller code, while it is made) the
// signal asks the message loop to end as soon as it runs; the window is then closed as usual.
TEST_F(SignalDispositions, BeforeTheWindowExistsTheQuitWaitsForTheMessageLoop) {
    EndLikeFileExit(nullptr);
    EXPECT_TRUE(ui::QuitRequested());
    EXPECT_EQ(ui::RunMessageLoop(), 0); // ends at once
}

// A signal while a dialog holds the window (the tool prompt, a message waiting for OK): the dialog
// is closed as Esc would close it, so the program does not wait for an answer before it ends.
TEST_F(SignalDispositions, ADialogHeldOpenDoesNotKeepTheProgramFromEnding) {
    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard(ui);
    auto log = std::make_shared<std::vector<std::string>>();
    auto form = std::make_unique<TMainForm>(
        [&](TControllerKind) { return std::make_unique<TRecordingEndCentreController>(log); });
    TCloseOnSignals closer([&form](int) { EndLikeFileExit(form.get()); });
    ASSERT_TRUE(closer.Installed()) << closer.Error();
    form->show();
    QMessageBox prompt(QMessageBox::NoIcon, "", "Please change to tool number 2 now", QMessageBox::Ok, form.get());
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    // A watchdog in case the dialog stays: the test then fails instead of hanging.
    QTimer::singleShot(20000, &prompt, [&prompt] { prompt.done(-1); });
    EXPECT_NE(prompt.exec(), -1) << "the dialog stayed open";
    EXPECT_FALSE(form->isVisible());
}

// The recording controller that notes whether the parameters had been written when STOP came.
class TStopWatchingController : public TRecordingEndCentreController {
public:
    TStopWatchingController(std::shared_ptr<std::vector<std::string>> log, std::string paramFile, bool& writtenAtStop)
        : TRecordingEndCentreController(std::move(log)), paramFile_(std::move(paramFile)), writtenAtStop_(writtenAtStop) {}
    void Stop() override {
        writtenAtStop_ = std::filesystem::exists(paramFile_);
        TRecordingEndCentreController::Stop();
    }

private:
    std::string paramFile_;
    bool& writtenAtStop_;
};

// SIGTERM in the middle of a run (here while the machine carries out the M3): the window closes
// as by File > Exit, STOP reaches the controller before the parameters are written, and they are
// written with what the operator set (a datum).
TEST_F(SignalDispositions, SigtermDuringARunStopsTheMachineThenSavesTheParameters) {
    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard(ui);
    auto log = std::make_shared<std::vector<std::string>>();
    bool parametersWrittenAtStop = false;
    TStopWatchingController* controller = nullptr; // until the window goes
    std::unique_ptr<TMainForm> form;
    TCloseOnSignals closer([&form](int) { EndLikeFileExit(form.get()); });
    ASSERT_TRUE(closer.Installed()) << closer.Error();
    form = std::make_unique<TMainForm>([&](TControllerKind) {
        auto made = std::make_unique<TStopWatchingController>(log, place.UserIni(), parametersWrittenAtStop);
        made->onMCode = [](int code, double) {
            if (code == 3) std::raise(SIGTERM);
        };
        controller = made.get();
        return made;
    });
    form->show();
    form->HomeButt->click();
    controller->positionInSteps = {-4000, 4000, -200};
    form->XDatum->click();
    const double datumX = Params->OffsetX;
    ASSERT_NE(datumX, 0);

    const std::string file = (place.Folder() / "signal.fnc").string();
    std::ofstream(file, std::ios::binary) << "G0 X1 Y1 Z1\r\nM03\r\nG1 X2 F100\r\nG1 X3\r\nM05\r\nM30\r\n";
    ui.QueueFileNames({file});
    form->AddCncFiles();
    ASSERT_EQ(form->ProgramList.size(), 1u);
    ASSERT_FALSE(form->ProgramList[0]->WontFit);
    ASSERT_FALSE(std::filesystem::exists(place.UserIni()));

    log->clear();
    form->GoButton->click();
    ASSERT_TRUE(PumpUntil([&] { return !form->isVisible(); })) << "the signal did not close the window";
    // What main does once its message loop has returned.
    form.reset();
    controller = nullptr;
    const auto at = [&log](const std::string& line) {
        return static_cast<size_t>(std::find(log->begin(), log->end(), line) - log->begin());
    };
    ASSERT_LT(at("MCode(3,-1)"), log->size()) << ::testing::PrintToString(*log);
    ASSERT_LT(at("Stop"), log->size()) << "the run was not stopped: " << ::testing::PrintToString(*log);
    EXPECT_FALSE(parametersWrittenAtStop);
    // Nothing of the program after the M3 went out: the feeder did not go on until the window went.
    for (size_t i = at("MCode(3,-1)") + 1; i < log->size(); ++i)
        EXPECT_EQ((*log)[i].find("Buffered"), std::string::npos) << (*log)[i];
    EXPECT_EQ(at("MCode(5,-1)"), log->size());
    ASSERT_TRUE(std::filesystem::exists(place.UserIni()));
    TParams reread((place.Folder() / "Vantorelle6").string(), "", "");
    reread.LoadParams(place.UserIni());
    EXPECT_EQ(reread.OffsetX, datumX);
}

// ---- One signal ends the program wherever a box waits for an answer ----

// Watches the message boxes of the application as they show: notes their texts, raises the signal
// once the box whose text holds `trigger` is open (none: no signal from here), and closes a box
// that is still open after twenty seconds, noting that it stayed, so that a box the signal failed
// to close fails the test instead of hanging it.
class TBoxWatch : public QObject {
public:
    TBoxWatch(int signal, std::string trigger) : signal_(signal), trigger_(std::move(trigger)) {
        TestApp().installEventFilter(this);
    }
    std::vector<std::string> shown;
    bool stayed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show) return false;
        const std::string text = box->text().toStdString();
        shown.push_back(text);
        if (!trigger_.empty() && text.find(trigger_) != std::string::npos) {
            trigger_.clear();
            QTimer::singleShot(0, box, [this] { std::raise(signal_); });
        }
        QTimer::singleShot(20000, box, [this, box] {
            stayed = true;
            box->done(-1);
        });
        return false;
    }

private:
    int signal_;
    std::string trigger_;
};

// A disk that takes nothing more: every file write past its first byte fails, as on a full disk
// (a limit of the process, which root obeys too), until the object goes.
class TFullDisk {
public:
    TFullDisk() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit tiny{1, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~TFullDisk() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// Standard error into a pipe while the object lives (a file would meet the full disk above); what
// came is passed on to the real standard error as well. A sanitizer's report goes straight to the
// real standard error: the sanitizer ends the program right after it, before anything is passed on.
class TStderrCapture {
public:
    TStderrCapture() {
        if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20); // far more than the test writes: no write waits
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(pipe_[1], 2);
        SanitizerReportsTo(saved_);
    }
    ~TStderrCapture() { Take(); }
    // Ends the capture and returns what was written.
    std::string Take() {
        if (saved_ < 0) return text_;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        SanitizerReportsTo(2);
        ::close(saved_);
        saved_ = -1;
        ::close(pipe_[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(n));
        ::close(pipe_[0]);
        std::fputs(text_.c_str(), stderr);
        return text_;
    }

private:
    static void SanitizerReportsTo([[maybe_unused]] int fd) {
#ifdef QUENDAL_SANITIZED
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
    }

    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::string text_;
};

// A sanitizer's report made while standard error is captured (here inside a second capture, which
// stands for the real standard error) is not held back with the captured text.
TEST(StderrCapture, ASanitizerReportGoesStraightToTheRealStandardError) {
#ifndef QUENDAL_SANITIZED
    GTEST_SKIP() << "no sanitizer in this build";
#else
    const char* const report = "a test's stand-in for a sanitizer's report, not a fault";
    TStderrCapture outer;
    std::string captured;
    {
        TStderrCapture capture;
        std::fputs("what the program writes\n", stderr);
        __sanitizer_report_error_summary(report);
        captured = capture.Take();
    }
    const std::string real = outer.Take();
    EXPECT_NE(captured.find("what the program writes"), std::string::npos) << captured;
    EXPECT_EQ(captured.find(report), std::string::npos) << captured;
    EXPECT_NE(real.find(report), std::string::npos) << real;
#endif
}

// What each case does to the program and what it sees.
struct TBoxCase {
    const char* name;
    // The box whose showing raises the signal; empty: the signal comes while the window runs.
    const char* trigger;
    bool readOnlyParameters; // the parameter file cannot be written: a warning at start-up
    bool olderControllerCode; // the Vorn driver finds older code on the controller: the update question
    bool fullDiskAtExit;      // the save at exit fails: a box says so
    const char* expectedBox;  // the start of a box that must have been shown (and closed)
};

void PrintTo(const TBoxCase& c, std::ostream* out) { *out << c.name; }

class BoxesAndSignals : public SignalDispositions, public ::testing::WithParamInterface<TBoxCase> {};

// SIGTERM while a box waits for an answer, at start-up (inside the window's making, before the
// window exists) or at exit (inside its destruction, after the message loop), and SIGTERM before a
// box that comes later: the box is closed as Esc closes it and the program ends on that one signal,
// the parameters saved where they can be and the old file kept where they cannot.
TEST_P(BoxesAndSignals, OneSignalEndsTheProgram) {
    const TBoxCase& c = GetParam();
    TProgramPlace place;
    ui::TQtUi qtUi; // real boxes, each with its own event loop
    ui::TUiGuard uiGuard(qtUi);
    const std::string original = "[AXIS]\r\nOffsetX=12.5\r\n";
    place.WriteUserIni(original);
    if (c.readOnlyParameters) {
        std::filesystem::permissions(place.UserIni(), std::filesystem::perms::owner_read);
        place.SetProgramName("Vantorelle6"); // fresh parameters see the file as it is now
    }
    int updatesRun = 0;
    const TVornCodeUpdate previousUpdate = SetVornCodeUpdate([&updatesRun](std::string&) {
        ++updatesRun;
        return false;
    });
    if (c.olderControllerCode) {
        std::filesystem::create_directories(place.Folder() / "vorncode");
        std::ofstream(place.Folder() / "vorncode" / "version.txt") << "13\n";
    }
    auto log = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<TFullDisk> fullDisk;
    TBoxWatch watch(SIGTERM, c.trigger);

    TStderrCapture capture;
    const int result = RunMainWindow([&]() {
        auto form = std::make_unique<TMainForm>([&](TControllerKind) -> std::unique_ptr<TControllerBasic> {
            if (!c.olderControllerCode) return std::make_unique<TRecordingEndCentreController>(log);
            auto pc = std::make_unique<TRecordingVornPC>();
            pc->SetVr(0, 12);
            pc->SetInput(7, 1); // guard closed
            return std::make_unique<TControllerVornMotion>(std::move(pc));
        });
        if (c.fullDiskAtExit) fullDisk = std::make_unique<TFullDisk>();
        if (*c.trigger == 0)
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        else if (c.fullDiskAtExit)
            QTimer::singleShot(0, form.get(), [window = form.get()] { window->close(); }); // File > Exit
        return form;
    });
    fullDisk.reset();
    const std::string errors = capture.Take();
    SetVornCodeUpdate(previousUpdate);
    std::filesystem::permissions(place.UserIni(), std::filesystem::perms::owner_all);

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(watch.stayed) << "a box stayed open after the signal";
    const auto expected = std::find_if(watch.shown.begin(), watch.shown.end(), [&](const std::string& text) {
        return text.rfind(c.expectedBox, 0) == 0;
    });
    ASSERT_NE(expected, watch.shown.end()) << ::testing::PrintToString(watch.shown);
    // Nobody read the box: what it said went to standard error.
    EXPECT_NE(errors.find(*expected), std::string::npos) << errors;
    EXPECT_EQ(updatesRun, 0) << "the unanswered question started the update";
    if (c.readOnlyParameters || c.fullDiskAtExit)
        EXPECT_EQ(place.ReadUserIni(), original);
    else
        EXPECT_NE(place.ReadUserIni().find("OffsetX=12.5"), std::string::npos) << place.ReadUserIni();
    if (ui::QuitRequested()) ui::RunMessageLoop(); // the request of a signal that came before the loop
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxesAndSignals,
    ::testing::Values(
        TBoxCase{"StartUpWarning", "Changes to the parameters will not be kept", true, false, false,
                 "Changes to the parameters will not be kept"},
        TBoxCase{"CodeUpdateQuestion", "The machine will now be updated", false, true, false,
                 "The code in this installation is V13 and the code on the machine is V12."},
        TBoxCase{"SaveFailsAtExit", "Cannot save the parameter file", false, false, true,
                 "Cannot save the parameter file"},
        TBoxCase{"SignalFirstThenTheSaveFails", "", false, false, true, "Cannot save the parameter file"}),
    [](const ::testing::TestParamInfo<TBoxCase>& info) { return std::string(info.param.name); });

} // namespace
