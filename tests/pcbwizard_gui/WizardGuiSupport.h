#pragma once
// Helpers of the wizard window tests: the application object, fixture files, a temporary folder,
// the window's controls by name, and waiting for the window's worker.

#include "pcbwizard/gui/GerberWizForm.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace wizgui {

// Kept to the end of the process and never destroyed: Qt's own statics go first at exit.
// Window tests run offscreen; a test of what GL draws asks for the display when there is one
// (test.sh gives it Xvfb), before anything else in its process made the application.
inline QApplication& App(bool onDisplay = false) {
    if (onDisplay && !QApplication::instance() && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "pcbwizard_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline std::string Fixture(const std::string& name) {
    return (std::filesystem::path(PCBWIZARD_FIXTURES) / name).string();
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own per test, removed afterwards.
class TTempFolder {
public:
    TTempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("wizgui-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return Path(name);
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};

// Runs the event loop until Done holds or Seconds have passed. The bound only ends a test that
// would hang: on a machine loaded many times over, reading a board under the sanitizers takes
// minutes.
inline bool WaitFor(const std::function<bool()>& Done, int Seconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > Seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

template <typename T>
T* Find(const QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// A board of Gerber text: one region (a rectangle) and, when Pads, round pads with holes.
inline std::string RectangleBoard(double x0, double y0, double x1, double y1) {
    const auto c = [](double mm) { return std::to_string(static_cast<long long>(mm * 10000)); };
    return "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nG36*\nX" + c(x0) + "Y" + c(y0) + "D02*\nX" + c(x1) + "Y" +
           c(y0) + "D01*\nX" + c(x1) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y0) +
           "D01*\nG37*\nM02*\n";
}

// A grid of round pads with 0.8 mm holes at 2.54 mm, one track along each row.
inline std::string PadGrid(int columns, int rows) {
    const auto c = [](double mm) { return std::to_string(static_cast<long long>(mm * 10000 + 0.5)); };
    std::string text = "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,1.6X0.8*%\n%ADD11C,0.3*%\nD10*\n";
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) text += "X" + c(5 + i * 2.54) + "Y" + c(5 + j * 2.54) + "D03*\n";
    text += "D11*\n";
    for (int j = 0; j < rows; ++j)
        text += "X" + c(5) + "Y" + c(5 + j * 2.54) + "D02*\nX" + c(5 + (columns - 1) * 2.54) + "Y" + c(5 + j * 2.54) + "D01*\n";
    return text + "M02*\n";
}

// A window test: the application, and the operator's answers from a script.
class TWizardTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }

    // Hosted as the operator program hosts it, with its file loaded.
    void Host(TGWizForm& form, const std::string& gerber) {
        form.CreateFNCLbl->show();
        form.GerberFile = gerber;
        form.Ostrevane = true;
        form.Vantorelle = true;
        form.show();
        ASSERT_TRUE(WaitFor([&] { return !form.GerberFile.empty() && form.Model().GerberFile == gerber && !form.Busy(); }));
    }
    // Own mode, with a file read through "Read Gerber File".
    void Open(TGWizForm& form, const std::string& gerber) {
        form.show();
        ui_.QueueFileName(gerber);
        Find<QAbstractButton>(form, "LoadButt")->click();
        form.WaitIdle();
    }
    static void Next(TGWizForm& form) {
        Find<QAbstractButton>(form, "NextButt")->click();
        form.WaitIdle();
    }

    ui::TRecordingUi ui_;
    ui::TUiGuard guard_{ui_};
};

} // namespace wizgui
