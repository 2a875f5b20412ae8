// The whole controller-code update: the driver finds older code on the controller, the operator
// agrees, the update form drives the registered loader control over the command port, and the
// driver starts the new code.
#include "platform/wire/ControllerAddress.h"
#include "core/ControllerVornMotion.h"
#include "app/VornUpdateProgress.h"
#include "app/ZembaMainForm.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "tests/core/VornTestSupport.h"
#include "tools/sim/SimController.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

class VornUpdateE2e : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "update_e2e_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        registry = std::filesystem::temp_directory_path() / ("quendal-update-reg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(registry);
        ::setenv("QUENDAL_REGISTRY", (registry / "registry.ini").c_str(), 1);
        ASSERT_EQ(std::system((std::string(REGSVR_PATH) + " -s " + KESTRELWAY_PATH).c_str()), 0);

        // The shipped controller project beside the test's program file; its version is newer.
        std::filesystem::copy(VORNCODE_DIR, ProgramFolder() + "/vorncode",
                              std::filesystem::copy_options::overwrite_existing |
                                  std::filesystem::copy_options::recursive);
        std::filesystem::remove(ProgramFolder() + "/vorncode/CMakeLists.txt");
        installed = std::stoi(ReadVersion());
        previousWait = SetVornUpdateOpenWaitMs(0);
        previousUpdate = SetVornCodeUpdate({});
        InstallVornCodeUpdate();
        ui.QueueAnswer(ui::TMsgResult::Ok); // the operator agrees to the update
    }
    void TearDown() override {
        SetVornCodeUpdate(previousUpdate);
        SetVornUpdateOpenWaitMs(previousWait);
        ClearControllerEndpoint();
        sim.reset();
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(registry);
        app.reset();
    }
    // The controller runs the code one version before the installed one, and MAIN runs.
    void StartController(const std::string& systemVersion) {
        TSimConfig config;
        config.initialVersion = installed - 1;
        config.mainRunning = true;
        config.identity.version = systemVersion;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        SetControllerEndpoint({"127.0.0.1", sim->PcPort(), sim->CmdPort()});
    }
    std::string ReadVersion() {
        std::ifstream in(ProgramFolder() + "/vorncode/version.txt");
        std::string text;
        std::getline(in, text);
        return text;
    }
    // Whether the application was asked to end: the event loop ends before this test's own exit.
    bool QuitQueued(int waitMs) {
        QTimer::singleShot(waitMs, app.get(), [this] { app->exit(7); });
        return ui::RunMessageLoop() == 0;
    }
    bool Sent(const std::string& service, const std::string& line) {
        const auto lines = sim->RequestLines(service);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::unique_ptr<QApplication> app;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program{"0"};
    std::filesystem::path registry;
    int installed = 0;
    std::unique_ptr<TSimController> sim;
    int previousWait = 0;
    TVornCodeUpdate previousUpdate;
};

// Boxes answered as the recording interface answers them, except the one whose text holds
// `trigger`: a quit is asked for while it is open (a signal, File > Exit), and it closes as Esc
// closes it.
class TQuitAtBoxUi : public ui::TRecordingUi {
public:
    explicit TQuitAtBoxUi(std::string trigger) : trigger_(std::move(trigger)) {}
    ui::TMsgResult MessageBox(const std::string& text, const std::string& caption, ui::TMsgButtons buttons,
                              ui::TMsgIcon icon) override {
        const ui::TMsgResult answer = ui::TRecordingUi::MessageBox(text, caption, buttons, icon);
        if (trigger_.empty() || text.find(trigger_) == std::string::npos) return answer;
        trigger_.clear();
        ui::RequestQuit();
        return ui::TMsgResult::Cancel;
    }

private:
    std::string trigger_;
};

// The alarm of a stop whose axes never came to rest, which a quit must not raise when nothing moved.
bool SaysNotAtRest(const std::vector<std::string>& messages) {
    return std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("does not report its axes at rest") != std::string::npos;
    });
}

} // namespace

TEST_F(VornUpdateE2e, OlderCodeIsReplacedAndStarted) {
    StartController("2.0300");
    TControllerVornMotion driver;
    ASSERT_TRUE(driver.Connect());
    const auto messages = ui.Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), "The code in this installation is V" + std::to_string(installed) +
                                    " and the code on the machine is V" + std::to_string(installed - 1) +
                                    ". The machine will now be updated.");
    EXPECT_EQ(messages.back(), "Update Complete");

    TSimProgram main;
    ASSERT_TRUE(sim->FindProgram("MAIN", main));
    EXPECT_TRUE(main.compiled);
    EXPECT_TRUE(sim->MainRunning());
    EXPECT_EQ(sim->Vr(0), installed);
    EXPECT_TRUE(Sent("CMD", "AUTORUN"));
    EXPECT_TRUE(driver.Connected);
    // The installed code watches the PC's heartbeat: once it runs, the machine stops without the PC.
    EXPECT_EQ(driver.StopsWithoutPc, installed >= VornCodeWatchingPc);
    EXPECT_GE(installed, VornCodeWatchingPc);
    EXPECT_TRUE(QuitQueued(5000));
}

TEST_F(VornUpdateE2e, AControllerWithoutTheProjectLoadKeepsItsCodeAndVersion) {
    StartController("1.1500"); // too old for the fast project load: every try fails at once
    TControllerVornMotion driver;
    EXPECT_FALSE(driver.Connect());
    const auto messages = ui.Messages();
    const std::string refused = "Controller system version does not support fast load project.";
    EXPECT_EQ(std::count(messages.begin(), messages.end(), refused), TfrmVornUpdateProgress::LoadProjectTries);
    EXPECT_EQ(messages.back(), "The machine code update failed: the controller project did not load");
    EXPECT_EQ(sim->Vr(0), installed - 1);
    EXPECT_FALSE(Sent("CMD", "COMPILE"));
    EXPECT_FALSE(Sent("CMD", "AUTORUN"));
    EXPECT_FALSE(driver.Connected);
    EXPECT_FALSE(driver.StreamingThread().Started());
    EXPECT_FALSE(QuitQueued(200));
}

// A registry file that another user could have written names no library the program loads; the
// operator is told why the update cannot start, not only a code.
TEST_F(VornUpdateE2e, ARegistryFileOthersCanWriteIsRefusedWithItsReason) {
    const auto file = registry / "registry.ini";
    std::filesystem::permissions(file, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    std::string error;
    EXPECT_EQ(TfrmVornUpdateProgress::Create(error), nullptr);
    EXPECT_EQ(error.rfind("the project loader control could not be created (0x80070005): ", 0), 0u) << error;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

// The main window connects (and stops whatever the controller may still do) on the way to the
// quit the update asks for, and to a quit asked for while the update was offered: the machine
// stands, so that stop is no stop that failed to see rest, and nothing raises the alarm. It used
// to be cut short by the quit before the controller was read, and the alarm came every time.
TEST_F(VornUpdateE2e, TheQuitAfterTheUpdateRaisesNoAlarmWhenNothingMoved) {
    StartController("2.0300");
    auto form = std::make_unique<TMainForm>();
    EXPECT_TRUE(form->fConnected);
    form->show();
    const auto messages = ui.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Update Complete") << ::testing::PrintToString(messages);
    EXPECT_EQ(sim->Vr(0), installed);
    EXPECT_TRUE(QuitQueued(5000));
    form.reset();
    EXPECT_FALSE(SaysNotAtRest(ui.Messages())) << ::testing::PrintToString(ui.Messages());
    EXPECT_TRUE(sim->Segments().empty());
    EXPECT_TRUE(sim->WaitIdle(0));
}

TEST_F(VornUpdateE2e, AQuitWhileTheUpdateIsOfferedRaisesNoAlarmWhenNothingMoved) {
    StartController("2.0300");
    TQuitAtBoxUi quitUi("The machine will now be updated");
    const ui::TUiGuard guard(quitUi);
    auto form = std::make_unique<TMainForm>();
    form->show();
    const auto messages = quitUi.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("The machine will now be updated"), std::string::npos) << messages.front();
    // Closed unanswered: the controller keeps its code.
    EXPECT_EQ(sim->Vr(0), installed - 1);
    EXPECT_TRUE(QuitQueued(5000));
    form.reset();
    EXPECT_FALSE(SaysNotAtRest(quitUi.Messages())) << ::testing::PrintToString(quitUi.Messages());
    EXPECT_TRUE(sim->Segments().empty());
    EXPECT_TRUE(sim->WaitIdle(0));
}
