#include "platform/ui/QtUi.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// An application object for the test; runs the worker and pumps events until it is done.
class QtUiTest : public ::testing::Test {
protected:
    QtUiTest() : app_(argc_, argv_) {}

    template <typename F>
    void RunWorker(F work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.join();
    }

    int argc_ = 1;
    char name_[8] = "qt_ui";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
};

} // namespace

TEST_F(QtUiTest, WorkerCallsRunOnTheGuiThread) {
    QThread* ranOn = nullptr;
    int answer = 0;
    RunWorker([&] {
        ui::RunOnGuiThread([&] { ranOn = QThread::currentThread(); });
        answer = ui::OnGuiThread([] { return 42; });
    });
    EXPECT_EQ(ranOn, app_.thread());
    EXPECT_EQ(answer, 42);

    // On the GUI thread itself the call runs at once.
    ranOn = nullptr;
    ui::RunOnGuiThread([&] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, app_.thread());
}

TEST_F(QtUiTest, ProgressWindowFromAWorkerLivesOnTheGuiThread) {
    ui::TQtUi service;
    ui::TUiGuard guard(service);
    RunWorker([] {
        ui::Ui().ProgressShow("Update", "Loading project", 7);
        ui::Ui().ProgressSet(3, "Compiling");
    });
    QProgressDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(widget)) dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->thread(), app_.thread());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->labelText(), "Compiling");
    EXPECT_EQ(dialog->value(), 3);
    EXPECT_EQ(dialog->maximum(), 7);
    ui::Ui().ProgressHide();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(QtUiTest, EscapeKeyIsDownOrPressedSinceTheLastQuestion) {
    ui::TQtUi service;
    QWidget window;
    EXPECT_FALSE(service.IsEscapePressed());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_TRUE(service.IsEscapePressed());
    EXPECT_TRUE(service.IsEscapePressed()); // still down
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    EXPECT_FALSE(service.IsEscapePressed());

    // A press and release between two questions still counts once.
    QCoreApplication::sendEvent(&window, &press);
    QCoreApplication::sendEvent(&window, &release);
    EXPECT_TRUE(service.IsEscapePressed());
    EXPECT_FALSE(service.IsEscapePressed());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &other);
    EXPECT_FALSE(service.IsEscapePressed());
}

TEST(QtUi, FileFiltersBecomeQtNameFilters) {
    struct Case {
        const char* windows;
        const char* qt;
    } cases[] = {
        {"FNC Files (*.fnc)|*.fnc|All Files (*.*)|*.*", "FNC Files (*.fnc);;All Files (*)"},
        {"Gerber|*.gbr;*.gtl", "Gerber (*.gbr *.gtl)"},
        {"", ""},
        {"Dangling", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::QtFileFilter(c.windows), c.qt) << c.windows;
}

TEST(QtUi, RecordingClockIsRealUntilSet) {
    ui::TRecordingUi recorder;
    const double now = ui::SystemTimeOfDay();
    EXPECT_LT(std::fabs(std::remainder(recorder.TimeOfDay() - now, 1.0)), 2.0 / 86400); // midnight wraps
    recorder.SetClock(5, 0.25);
    EXPECT_EQ(recorder.TimeOfDay(), 0.25);
    EXPECT_EQ(recorder.TickCountMs(), 5u);
}
