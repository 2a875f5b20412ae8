// Ctrl-C and SIGTERM end the operator program as File > Exit does: STOP first when a run is under
// way, then the close that saves the parameters.
#include "app/main/CloseOnSignals.h"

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
#include <filesystem>
#include <fstream>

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
        for (int i = 0; i < 2; ++i) sigaction(Signals[i], nullptr, &saved[i]);
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) sigaction(Signals[i], &saved[i], nullptr);
    }
    static void Install(int signal, void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    static constexpr int Signals[2] = {SIGINT, SIGTERM};
    struct sigaction saved[2];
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

} // namespace
