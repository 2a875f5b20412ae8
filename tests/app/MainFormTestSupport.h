#pragma once
// What every main-window test needs: the application object, a recording UI service, parameters
// of the test's own (program file and per-user folder in a temporary folder) and the program name
// the window is started by.

#include "app/ZembaMainForm.h"
#include "core/ProgramIdentity.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/app/RecordingController.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

// The test program's one application object: made by the first test that needs it and destroyed
// once every test has run, before main returns. Qt's own registries (the input devices that key
// and mouse events create as the application's children among them) are gone by the time the
// exit handlers run, so the application must not be left to them.
class TTestAppEnvironment : public ::testing::Environment {
public:
    static QApplication& App() {
        if (!app_) {
            static int argc = 1;
            static char name[] = "quendal_app_tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QApplication>(argc, argv);
        }
        return *app_;
    }
    void TearDown() override { app_.reset(); }

private:
    static inline std::unique_ptr<QApplication> app_;
};
inline ::testing::Environment* const TestAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new TTestAppEnvironment);

inline QApplication& TestApp() { return TTestAppEnvironment::App(); }

// A program folder and a per-user configuration folder in a temporary folder; the program file is
// named `programName` (which picks the driver).
class TProgramPlace {
public:
    explicit TProgramPlace(const std::string& programName = "Vantorelle6") {
        TestApp();
        root_ = std::filesystem::temp_directory_path() /
                ("quendal-app-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::create_directories(root_ / "config");
        SetProgramName(programName);
    }
    ~TProgramPlace() {
        params_.reset();
        SetProgramFileName("");
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    TProgramPlace(const TProgramPlace&) = delete;
    TProgramPlace& operator=(const TProgramPlace&) = delete;

    // The program file name and fresh parameters that belong to it.
    void SetProgramName(const std::string& programName) {
        const std::string program = (root_ / "bin" / programName).string();
        SetProgramFileName(program);
        params_.reset();
        params_ = std::make_unique<TParamsGuard>(
            std::make_unique<TParams>(program, (root_ / "config").string(), (root_ / "bin").string()));
    }
    std::filesystem::path Folder() const { return root_ / "bin"; }
    // The per-user parameter file.
    std::string UserIni() const { return Params->ExeIni(); }
    void WriteUserIni(const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(UserIni()).parent_path());
        std::ofstream(UserIni(), std::ios::binary) << text;
    }
    std::string ReadUserIni() const {
        std::ifstream in(UserIni(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int count_ = 0;
    std::filesystem::path root_;
    std::unique_ptr<TParamsGuard> params_;
};

// Saves a picture of the widget in the build folder, for a person to look at.
inline std::string SaveScreenshot(QWidget& widget, const std::string& name) {
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name;
    widget.grab().toImage().save(QString::fromStdString(path));
    return path;
}
