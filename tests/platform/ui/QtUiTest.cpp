#include "platform/ui/QtUi.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <thread>
#include <unistd.h>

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

// Qt's painting splits a large see-through fill into parts for its global thread pool and waits
// for them. With one pooled thread the parts queue up, and the thread checker, which cannot see how
// the pool passes them on, ends the checked run with a report on Qt's own task objects (as on any
// machine of few cores, where the pool is small); the picture comes out the same either way.
TEST_F(QtUiTest, PaintingSpreadOverOnePooledThreadPassesTheThreadChecker) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QImage image(200, 600, QImage::Format_ARGB32_Premultiplied);
    for (int round = 0; round < 20; ++round) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0, 150)); // see-through: blended, and so spread
        painter.drawEllipse(image.rect());
    }
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(image.pixel(100, 300), qRgb(255, 105, 105));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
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

TEST_F(QtUiTest, KeysAreDownFromTheirPressToTheirRealRelease) {
    ui::TQtUi service;
    QWidget window;
    const auto send = [&](QEvent::Type type, int key, bool autoRepeat) {
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(&window, &event);
    };
    EXPECT_FALSE(service.IsKeyDown(Qt::Key_Up));
    send(QEvent::KeyPress, Qt::Key_Up, false);
    EXPECT_TRUE(service.IsKeyDown(Qt::Key_Up));
    EXPECT_FALSE(service.IsKeyDown(Qt::Key_Down));
    // A held key repeats as release-press pairs: it stays down throughout.
    for (int i = 0; i < 3; ++i) {
        send(QEvent::KeyRelease, Qt::Key_Up, true);
        EXPECT_TRUE(service.IsKeyDown(Qt::Key_Up));
        send(QEvent::KeyPress, Qt::Key_Up, true);
    }
    send(QEvent::KeyPress, Qt::Key_PageUp, false);
    send(QEvent::KeyRelease, Qt::Key_Up, false);
    EXPECT_FALSE(service.IsKeyDown(Qt::Key_Up));
    EXPECT_TRUE(service.IsKeyDown(Qt::Key_PageUp));
    // Losing the keyboard loses the releases too, so nothing counts as held after it.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(&app_, &deactivate);
    EXPECT_FALSE(service.IsKeyDown(Qt::Key_PageUp));
}

TEST_F(QtUiTest, OpenDialogIsQtsOwnAndStartsWhereItIsTold) {
    const auto folder = std::filesystem::temp_directory_path() / ("quendal-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.fnc", "b.fnc", "c.txt"}) std::ofstream(folder / name) << "G0 X1\n";
    ui::TQtUi service;
    ui::TOpenFilesRequest request{"Add CNC File(s)", "FNC Files (*.fnc)|*.fnc|Any Files (*.*)|*.*", folder.string(),
                                  "b.fnc", "fnc", true};
    QStringList seenSelection;
    QString seenFolder;
    bool native = true;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        mode = dialog->fileMode();
        seenFolder = dialog->directory().absolutePath();
        seenSelection = dialog->selectedFiles();
        // The operator picks two files, b first.
        dialog->selectFile("\"b.fnc\" \"a.fnc\"");
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept checks the names
    });
    std::vector<std::string> chosen;
    ASSERT_TRUE(service.OpenFilesDialog(request, chosen));
    EXPECT_FALSE(native);
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(seenFolder.toStdString(), folder.string());
    ASSERT_EQ(seenSelection.size(), 1);
    EXPECT_EQ(seenSelection.front().toStdString(), (folder / "b.fnc").string());
    EXPECT_EQ(chosen, (std::vector<std::string>{(folder / "b.fnc").string(), (folder / "a.fnc").string()}));

    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(service.OpenFilesDialog(request, chosen));
    std::filesystem::remove_all(folder);
}

TEST_F(QtUiTest, MessageLinesBrokenByACarriageReturnShowOnLinesOfTheirOwn) {
    ui::TQtUi service;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
    });
    service.MessageBox("Please change to tool number 3 now\rTool Diameter: 1.500mm\r\nlast", "", ui::TMsgButtons::Ok,
                       ui::TMsgIcon::None);
    EXPECT_EQ(shown.toStdString(), "Please change to tool number 3 now\nTool Diameter: 1.500mm\nlast");
}

TEST_F(QtUiTest, LaunchedProgramsGetTheirArgumentsAsTheyAre) {
    const auto folder = std::filesystem::temp_directory_path() / ("quendal-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ui::TQtUi service;
    // A name a shell would split and run a command from; the program must see it unchanged.
    const std::string tricky = "lesson \"1\"; touch hacked $(id).avi";
    ASSERT_TRUE(service.LaunchProgram("/bin/sh", {"-c", "printf '%s' \"$1\" > out.txt", "sh", tricky}, folder.string()));
    const auto out = folder / "out.txt";
    const auto written = [&] {
        std::error_code error;
        return std::filesystem::file_size(out, error) == tricky.size();
    };
    for (int i = 0; i < 500 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tricky);
    EXPECT_FALSE(std::filesystem::exists(folder / "hacked"));
    EXPECT_FALSE(service.LaunchProgram((folder / "no-such-program").string(), {}, folder.string()));
    std::filesystem::remove_all(folder);
}

// A quit asked for before the event loop runs is kept until the loop starts: pumps and nested
// loops before it (waits, dialogs) must not swallow it.
TEST_F(QtUiTest, QuitAskedBeforeTheLoopEndsItOnceItRuns) {
    struct Case {
        const char* name;
        std::function<void()> before; // what happens between the request and the loop
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"pumps of a wait",
         [] {
             for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
         }},
        {"a dialog's loop",
         [] {
             QEventLoop nested;
             QTimer::singleShot(50, &nested, [&nested] { nested.quit(); });
             nested.exec();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::RequestQuit();
        c.before();
        EXPECT_TRUE(ui::QuitRequested());
        QTimer::singleShot(5000, &app_, [this] { app_.exit(7); });
        EXPECT_EQ(ui::RunMessageLoop(), 0);
        EXPECT_FALSE(ui::QuitRequested());
    }
    // Asked inside the loop, it ends that loop.
    QTimer::singleShot(0, [] { ui::RequestQuit(); });
    QTimer::singleShot(5000, &app_, [this] { app_.exit(7); });
    EXPECT_EQ(ui::RunMessageLoop(), 0);
}
