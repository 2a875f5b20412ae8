// The Ethernet dialog end to end: the simulated ipconfig, netsh and ping on a temporary network
// state, and the simulated controller on loopback for ping to find.

#include "app/mainConnector.h"
#include "platform/wire/ControllerAddress.h"
#include "core/ProgramIdentity.h"
#include "platform/ui/UiService.h"
#include "tools/nettools/NetTools.h"
#include "tools/sim/SimController.h"
#include "tests/app/MainFormTestSupport.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nettools::TAdapter;
using nettools::TNetState;

// Answers like the recording service; `onQuestion` runs inside each OK/Cancel question, where a
// real question box would run its own event loop.
class TScriptedUi : public ui::TRecordingUi {
public:
    // Runs just before the recorded answer is given, so a test can change the network state or
    // fire the dialog's timer while the dialog waits on the question; left empty, nothing extra
    // runs.
    std::function<void()> onQuestion;
    ui::TMsgResult MessageBox(const std::string& text, const std::string& caption, ui::TMsgButtons buttons,
                              ui::TMsgIcon icon) override {
        // Only OK/Cancel questions call the hook; plain message boxes go straight to the recorder,
        // so the hook fires exactly where the dialog waits on a choice.
        if (buttons == ui::TMsgButtons::OkCancel && onQuestion) onQuestion();
        return TRecordingUi::MessageBox(text, caption, buttons, icon);
    }
};

// Builds one simulated adapter for the saved network state; the tests pass an empty address with
// connected false for an adapter the dialog should treat as inactive.
TAdapter Adapter(const std::string& name, const std::string& ipv4, bool connected = true) {
    TAdapter a;
    a.name = name;
    // Derived from the name so each row of the list carries its own description.
    a.description = "Simulated adapter of " + name;
    a.ipv4 = ipv4;
    a.connected = connected;
    return a;
}

// A loopback port on which nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the zeroed address, so bind lets the kernel pick a free loopback
    // port; getsockname reads it back, and closing the socket leaves that port with no listener,
    // so a ping aimed there gets no answer.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order; ntohs turns it into the plain number the endpoint string
    // needs.
    return ntohs(address.sin_port);
}

// Handles the window's events until the condition holds; false when it still does not after five
// minutes (far beyond any wait here even on a loaded machine, so only a fault reaches it).
bool PumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // 300000 ms is the five minutes named above; the clock is checked only between rounds, so
        // the real limit can run over by one round.
        if (clock.elapsed() > 300000) return false;
        // Handles pending events for at most 20 ms per round, so the condition is tested again
        // often while the dialog's background work finishes.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Until the dialog has no operation and no program left: the programs run off the GUI thread.
void Settle(const TfrmMain& dialog) {
    // An ASSERT inside this void helper returns only from Settle, not from the calling test, so a
    // failed wait is recorded and the test goes on.
    ASSERT_TRUE(PumpUntil([&] { return !dialog.Busy(); }));
}

// The dialog made, with its first list and device check done.
struct TSettledDialog {
    // The member dialog is built before this body runs; settling here means each test starts after
    // the first list and check, so its first click is not refused while the dialog is still busy.
    TSettledDialog() { Settle(dialog); }
    TfrmMain dialog;
};

class EthernetDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // Called before anything else in SetUp, since every later step and each test works with Qt
        // widgets.
        TestApp();
        // The counter keeps the folders of tests in one process apart, and the process id keeps
        // parallel test processes apart.
        static int count = 0;
        folder_ = fs::temp_directory_path() /
                  ("ethernet-dialog-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::create_directories(folder_);
        // The simulated tools find this file through the variable set next, so each test has its
        // own network state and netsh log.
        state_ = (folder_ / "state.ini").string();
        ::setenv(nettools::StateVariable, state_.c_str(), 1);
        // Never the controller's real address: a simulator started by hand must not answer here.
        PointPingAt(ClosedPort());
        // Made last and released first in TearDown, so the scripted service is in place for
        // exactly the span of the test.
        guard_ = std::make_unique<ui::TUiGuard>(ui_);
    }
    void TearDown() override {
        // The guard goes first, then the simulator, then the tools folder and variables, and the
        // folder is deleted last because stuck or partial tool folders may live inside it.
        guard_.reset();
        sim_.reset();
        SetNetToolsFolder("");
        ::unsetenv(nettools::StateVariable);
        ::unsetenv(ControllerEndpointVariable);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    // Aims the dialog's ping at loopback on the given port; SetUp aims it at a closed port, and
    // only StartController moves it to a live listener.
    static void PointPingAt(int port) {
        const std::string endpoint = "127.0.0.1,pc=" + std::to_string(port);
        ::setenv(ControllerEndpointVariable, endpoint.c_str(), 1);
    }
    // Ping is re-aimed only after Start succeeded; on failure the assertion leaves the helper with
    // the endpoint still at the closed port and the message in the failure text.
    void StartController() {
        TSimConfig config;
        config.cmdPort = -1;
        config.manualTime = true;
        sim_ = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim_->Start(error)) << error;
        PointPingAt(sim_->PcPort());
    }
    void WriteState(const TNetState& state) {
        std::string error;
        ASSERT_TRUE(nettools::SaveState(state_, state, error)) << error;
    }
    TNetState ReadState() const {
        TNetState state;
        std::string error;
        // EXPECT rather than ASSERT because ASSERT needs a void function; on failure the
        // default-made state is returned and the later checks fail too.
        EXPECT_TRUE(nettools::LoadState(state_, state, error)) << error;
        return state;
    }
    // Each line of the log beside the state file is one netsh command line as run; a missing log
    // gives an empty list, which the tests read as no netsh run at all.
    std::vector<std::string> NetshCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(state_ + ".log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string Name(const TfrmMain& dialog, int row) {
        // Column 0 holds the adapter name; the item must exist, so row has to be inside rowCount.
        return dialog.strgEthernetConnections->item(row, 0)->text().toStdString();
    }
    static void Select(TfrmMain& dialog, const std::string& name) {
        for (int row = 0; row < dialog.strgEthernetConnections->rowCount(); ++row)
            if (Name(dialog, row) == name) return dialog.strgEthernetConnections->selectRow(row);
        ADD_FAILURE() << "no row " << name;
    }
    // The status bar's colour is read from its palette's Window role.
    static QColor BarColour(const TfrmMain& dialog) {
        return dialog.Shape1->palette().color(QPalette::Window);
    }
    static std::string NetshStatic(const std::string& name, const std::string& address) {
        return "netsh interface ip set address name=\"" + name + "\" static " + address + " 255.255.255.0";
    }

    fs::path folder_;
    std::string state_;
    TScriptedUi ui_;
    std::unique_ptr<ui::TUiGuard> guard_;
    // Empty while no controller runs; the tests reset it before starting another.
    std::unique_ptr<TSimController> sim_;
};

// Expected bar colours: Green when the device was found, Red when not.
const QColor Green(0x00, 0x80, 0x00);
const QColor Red(0xFF, 0x00, 0x00);
// Texts of the boxes that an explicit device check shows; the first check at creation shows none.
const std::string FoundBox = "Vorn Device Found! Press Close to continue.";
const std::string NotFoundBox = "Vorn Device NOT Found!";

TEST_F(EthernetDialog, CreationShowsWhetherTheControllerAnswers) {
    struct Case {
        const char* what;
        std::string address;
        bool controller;
        bool found;
    };
    // The third case shows that a listening controller alone is not enough: the adapter must also
    // sit in 127.0.50.x for the device to count as found.
    const Case cases[] = {
        {"configured and the controller listening", "127.0.50.100", true, true},
        {"configured, controller off", "127.0.50.100", false, false},
        {"listening, but the adapter in another network", "127.0.60.100", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stops the last case's controller and re-aims ping at a closed port, so nothing
        // from one case answers in the next.
        sim_.reset();
        PointPingAt(ClosedPort());
        if (c.controller) StartController();
        WriteState({true, "en", {}, {Adapter("Local Area Connection", c.address)}});
        // Cleared so only the boxes of this case are counted.
        ui_.Clear();

        TSettledDialog made;
        TfrmMain& dialog = made.dialog;
        EXPECT_TRUE(ui_.Calls().empty()) << "the first check shows no box";
        EXPECT_TRUE(dialog.showDialog);
        EXPECT_EQ(BarColour(dialog), c.found ? Green : Red);
        EXPECT_EQ(dialog.Label6->text().toStdString(),
                  c.found ? "Vorn Device found. You may continue."
                          : "No Vorn Device found. Follow the instructions below.");
        EXPECT_EQ(dialog.Label2->isHidden(), c.found);
        ASSERT_EQ(dialog.strgEthernetConnections->rowCount(), 1);
        // Column 3 shows "True" only for an address in 127.0.50.x, whatever the controller does.
        EXPECT_EQ(dialog.strgEthernetConnections->item(0, 3)->text(),
                  c.address == "127.0.50.100" ? "True" : "False");
        EXPECT_TRUE(dialog.tmrUpdate->isActive());

        // Unlike the check at creation, a click reports its outcome in a box.
        dialog.btnCheckForDeviceClick();
        Settle(dialog);
        EXPECT_EQ(ui_.Messages(), std::vector<std::string>{c.found ? FoundBox : NotFoundBox});
    }
}

TEST_F(EthernetDialog, ConfigurePassesOverUsedAndExistingAddresses) {
    StartController();
    TNetState state{true, "en", {"127.0.50.102"}, {}};
    state.adapters = {Adapter("Office", "127.0.50.100"), Adapter("Bench", "127.0.50.101"),
                      Adapter("Machine", "127.0.60.15")};
    WriteState(state);
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    Select(dialog, "Machine");
    ui_.Clear();

    dialog.btnActivateClick();
    Settle(dialog);

    // Two netsh lines prove the dialog retried after the first set failed rather than giving up.
    EXPECT_EQ(NetshCalls(), (std::vector<std::string>{NetshStatic("Machine", "127.0.50.102"),
                                                      NetshStatic("Machine", "127.0.50.103")}));
    EXPECT_EQ(ReadState().adapters[2].ipv4, "127.0.50.103");
    EXPECT_EQ(
        ui_.Messages(),
        (std::vector<std::string>{
            "The ethernet connection \"Machine\" appears to have been configured with success.", FoundBox}));
    EXPECT_EQ(BarColour(dialog), Green);
    EXPECT_TRUE(dialog.tmrUpdate->isActive());
}

TEST_F(EthernetDialog, DeconfigureReturnsTheAdapterToDhcp) {
    // The adapter starts configured, so after the change to DHCP the follow-up check finds no
    // device and shows its box.
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.50.100")}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    Select(dialog, "Machine");
    dialog.btnDectivateClick();
    Settle(dialog);
    EXPECT_EQ(NetshCalls(), std::vector<std::string>{"netsh interface ip set address name=\"Machine\" dhcp"});
    EXPECT_TRUE(ReadState().adapters[0].dhcp);
    EXPECT_EQ(ui_.Messages(),
              (std::vector<std::string>{"The ethernet connection \"Machine\" appears to have been "
                                        "deconfigured with success. It may now be used as a normal "
                                        "Windows port.",
                                        NotFoundBox}));
}

TEST_F(EthernetDialog, FailuresAreShownAndNeverReportedAsSuccess) {
    const std::string elevation = "The requested operation requires elevation (Run as administrator).";
    struct Case {
        const char* what;
        bool rights;
        bool netshPresent;
        bool deconfigure;
        std::string message;
    };
    const Case cases[] = {
        {"configure without rights", false, true, false, elevation},
        {"deconfigure without rights", false, true, true, elevation},
        {"configure without netsh", true, false, false, "Could not run netsh."},
        {"deconfigure without netsh", true, false, true, "Could not run netsh."},
    };
    // A tools folder holding only ipconfig and ping, linked to the real simulated ones, so the
    // list and check still work while netsh is missing.
    const fs::path partial = folder_ / "tools";
    fs::create_directories(partial);
    for (const char* tool : {"ipconfig", "ping"})
        fs::create_symlink(NetToolPath(tool).toStdString(), partial / tool);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty QString selects the usual tools folder; the cases without netsh switch to the
        // partial one.
        SetNetToolsFolder(c.netshPresent ? QString() : QString::fromStdString(partial.string()));
        const TNetState before{c.rights, "en", {}, {Adapter("Machine", "127.0.60.15")}};
        WriteState(before);
        TSettledDialog made;
        TfrmMain& dialog = made.dialog;
        Select(dialog, "Machine");
        ui_.Clear();
        c.deconfigure ? dialog.btnDectivateClick() : dialog.btnActivateClick();
        Settle(dialog);
        // Only the error appears: no success box and no follow-up device check after a failure.
        EXPECT_EQ(ui_.Messages(), std::vector<std::string>{c.message});
        // The stored state must be untouched, which shows no change reached the network.
        EXPECT_EQ(ReadState().adapters[0].ipv4, "127.0.60.15");
        EXPECT_FALSE(ReadState().adapters[0].dhcp);
    }
}

TEST_F(EthernetDialog, CancelOnTheInactiveQuestionChangesNothing) {
    // An unplugged adapter with no address makes the dialog ask before going on.
    WriteState({true, "en", {}, {Adapter("Spare", "", false)}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    Select(dialog, "Spare");
    ui_.Clear();
    // The queued Cancel answers the inactive-adapter question.
    ui_.QueueAnswer(ui::TMsgResult::Cancel);
    dialog.btnActivateClick();
    Settle(dialog);
    ASSERT_EQ(ui_.Calls().size(), 1u);
    EXPECT_EQ(ui_.Calls()[0].text,
              "The selected connection appears to be inactive. Do you wish to continue?");
    EXPECT_EQ(ui_.Calls()[0].buttons, ui::TMsgButtons::OkCancel);
    EXPECT_TRUE(NetshCalls().empty());
    // The timer runs again after the cancelled question, so the list keeps refreshing.
    EXPECT_TRUE(dialog.tmrUpdate->isActive());
}

// The dialog must act on the adapter chosen at the click, not on whatever the selected row holds
// once the question closes.
TEST_F(EthernetDialog, ARefreshDuringTheQuestionDoesNotChangeTheAdapterActedOn) {
    // Spare sits in row 1 before the question opens.
    WriteState({true, "en", {}, {Adapter("Office", "127.0.60.10"), Adapter("Spare", "", false)}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    Select(dialog, "Spare");
    bool timerStopped = false, locked = false;
    ui_.onQuestion = [&] {
        // A new adapter appears at the top while the question is open: row 1 is now "Office".
        WriteState({true,
                    "en",
                    {},
                    {Adapter("Docking", "127.0.61.10"), Adapter("Office", "127.0.60.10"),
                     Adapter("Spare", "", false)}});
        // Both flags are taken while the question is open, when the dialog is waiting on the
        // answer.
        timerStopped = !dialog.tmrUpdate->isActive();
        locked = !dialog.btnActivate->isEnabled() && !dialog.strgEthernetConnections->isEnabled();
        // As if the timer had fired all the same.
        dialog.tmrUpdateTimer();
        // Pumping inside the hook lets the refreshed list of three rows arrive while the question
        // is still open.
        EXPECT_TRUE(PumpUntil([&] { return dialog.strgEthernetConnections->rowCount() == 3; }));
        // The same row index now names Office, which is why the dialog cannot look up the selected
        // row again afterwards.
        EXPECT_EQ(Name(dialog, dialog.strgEthernetConnections->currentRow()), "Office");
    };
    dialog.btnActivateClick();
    Settle(dialog);
    EXPECT_TRUE(timerStopped);
    EXPECT_TRUE(locked);
    EXPECT_EQ(NetshCalls(), std::vector<std::string>{NetshStatic("Spare", "127.0.50.100")});
    EXPECT_EQ(ReadState().adapters[2].ipv4, "127.0.50.100");
    // Office keeps its address, which shows the refreshed row 1 was never acted on.
    EXPECT_EQ(ReadState().adapters[1].ipv4, "127.0.60.10");
    EXPECT_TRUE(dialog.tmrUpdate->isActive());
    EXPECT_TRUE(dialog.btnActivate->isEnabled());
}

// Network programs that do not answer: the window goes on handling events and every control that
// starts something stays locked until the program has ended; during a change of the network
// settings the dialog does not close either, while a check stops when the dialog closes.
TEST_F(EthernetDialog, AStuckProgramKeepsTheWindowResponsiveAndTheControlsLocked) {
    // Programs that say they have started (with their process id) and then wait for a line on a
    // pipe of their own before they run the real one.
    const fs::path stuck = folder_ / "stuck";
    // ipconfig is linked straight to the real one so list refreshes never block; only ping and
    // netsh wait.
    fs::create_directories(stuck);
    fs::create_symlink(NetToolPath("ipconfig").toStdString(), stuck / "ipconfig");
    for (const char* tool : {"ping", "netsh"}) {
        const fs::path gate = stuck / (std::string(tool) + ".gate"), started = stuck / (std::string(tool) + ".started");
        // Opening a FIFO for reading blocks until a writer opens it, so the script's read waits
        // for release.
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // The pid goes to a .new file that is then renamed, so pid() never sees a half-written
        // number; exec keeps the same pid, so gone() follows the real tool after release.
        std::ofstream(stuck / tool) << "#!/bin/sh\necho $$ > '" << started.string() << ".new'\nmv '"
                                    << started.string() << ".new' '" << started.string() << "'\nread line < '"
                                    << gate.string() << "'\nexec '" << NetToolPath(tool).toStdString()
                                    << "' \"$@\"\n";
        // owner_all gives the owner execute rights, which the dialog needs to start the script.
        fs::permissions(stuck / tool, fs::perms::owner_all);
    }
    const auto started = [&](const std::string& tool) { return (stuck / (tool + ".started")).string(); };
    const auto release = [&](const std::string& tool) {
        // The old started file goes first, so the next wait on pid() sees only the next run of
        // this tool.
        fs::remove(started(tool));
        // Opening the FIFO for writing waits until the script has opened it for reading, so the
        // line is never written before the reader exists.
        const int fd = ::open((stuck / (tool + ".gate")).c_str(), O_WRONLY | O_CLOEXEC);
        return fd >= 0 && ::write(fd, "go\n", 3) == 3 && ::close(fd) == 0;
    };
    const auto pid = [&](const std::string& tool) {
        std::ifstream in(started(tool));
        int number = 0;
        in >> number;
        // Zero when the started file is missing or unreadable, which PumpUntil reads as not
        // started yet.
        return number;
    };
    const auto gone = [](int process) {
        // Ended: no such process, or only its exit status left for a parent that never asks.
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        // Empty text means no /proc entry, so the process is gone; " Z " is the zombie state.
        return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
    };
    const auto locked = [](TfrmMain& dialog) {
        // All four controls that start something must be disabled for the dialog to count as
        // locked.
        for (QWidget* control : std::initializer_list<QWidget*>{dialog.btnActivate, dialog.btnDectivate,
                                                                 dialog.btnCheckForDevice,
                                                                 dialog.strgEthernetConnections})
            if (control->isEnabled()) return false;
        return true;
    };
    const auto responsive = [](TfrmMain& dialog) {
        bool fired = false;
        // The single shot fires only if the event loop runs, so a true result shows the window
        // still handles events.
        QTimer::singleShot(1, &dialog, [&] { fired = true; });
        return PumpUntil([&] { return fired; });
    };
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.50.100")}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    // Shown so grab renders real pixels and isVisible can tell whether close was refused.
    dialog.show();
    // The stuck folder is set only after the dialog settled, so its creation used the normal
    // tools.
    SetNetToolsFolder(QString::fromStdString(stuck.string()));
    Select(dialog, "Machine");
    ui_.Clear();

    // A check: locked but for Continue.
    dialog.btnCheckForDeviceClick();
    // A pid means the ping script has started and now waits at its gate.
    ASSERT_TRUE(PumpUntil([&] { return pid("ping") > 0; }));
    EXPECT_TRUE(responsive(dialog));
    EXPECT_TRUE(dialog.Busy());
    EXPECT_TRUE(locked(dialog));
    // Close stays enabled during a check, unlike during a change.
    EXPECT_TRUE(dialog.btnClose->isEnabled());
    EXPECT_FALSE(dialog.tmrUpdate->isActive());
    dialog.btnDectivateClick(); // refused while the check runs
    EXPECT_TRUE(ui_.Calls().empty());
    ASSERT_TRUE(release("ping"));
    Settle(dialog);
    // The stuck ping is aimed at the closed port from SetUp, since no simulator runs in this test.
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{NotFoundBox});
    EXPECT_FALSE(locked(dialog));
    EXPECT_TRUE(dialog.tmrUpdate->isActive());

    // A change: Continue is locked too and the dialog stays open.
    ui_.Clear();
    // Deconfigure starts netsh, which waits at its own gate.
    dialog.btnDectivateClick();
    ASSERT_TRUE(PumpUntil([&] { return pid("netsh") > 0; }));
    EXPECT_TRUE(responsive(dialog));
    EXPECT_TRUE(locked(dialog));
    EXPECT_FALSE(dialog.btnClose->isEnabled());
    // How the locked dialog looks.
    const std::string screenshot = std::string(SCREENSHOT_DIR) + "/ethernet-dialog-busy.png";
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(screenshot))) << screenshot;
    // Both the window's close and the Close button are refused while the change runs.
    dialog.close();
    dialog.btnCloseClick();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(release("netsh"));
    // After a change the dialog checks for the device by itself, so another ping starts and must
    // be released.
    ASSERT_TRUE(PumpUntil([&] { return pid("ping") > 0; })); // the check after the change
    ASSERT_TRUE(release("ping"));
    Settle(dialog);
    EXPECT_TRUE(ReadState().adapters[0].dhcp);
    // One box for the change and one for the check after it.
    EXPECT_EQ(ui_.Messages().size(), 2u);

    // Closed during a check: the program is stopped, nothing waits for its time-out and nothing
    // of it reaches the closed dialog.
    ui_.Clear();
    dialog.btnCheckForDeviceClick();
    ASSERT_TRUE(PumpUntil([&] { return pid("ping") > 0; }));
    // Closing during a check ends the busy state at once instead of waiting for the ping to end.
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.Busy());
    // The started file still holds this ping's pid because it was never released.
    EXPECT_TRUE(PumpUntil([&] { return gone(pid("ping")); }));
    EXPECT_TRUE(ui_.Calls().empty());
    // The controls are unlocked again although the stopped check never delivered a result.
    EXPECT_FALSE(locked(dialog));
}

TEST_F(EthernetDialog, NothingRunsWithoutAUsableSelectedAdapter) {
    // A name with a double quote is listed but must never reach a netsh command line.
    WriteState({true, "en", {}, {Adapter("Bad \"Name\"", "127.0.60.10")}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    ui_.Clear();
    // With no selection both buttons do nothing, not even show a box.
    dialog.strgEthernetConnections->clearSelection();
    dialog.btnActivateClick();
    dialog.btnDectivateClick();
    Settle(dialog);
    EXPECT_TRUE(ui_.Calls().empty());

    Select(dialog, "Bad \"Name\"");
    dialog.btnActivateClick();
    dialog.btnDectivateClick();
    Settle(dialog);
    // One box per button, and the first names the double quote as the reason.
    ASSERT_EQ(ui_.Messages().size(), 2u);
    EXPECT_NE(ui_.Messages()[0].find("double quote"), std::string::npos);
    EXPECT_TRUE(NetshCalls().empty());
}

TEST_F(EthernetDialog, TheAddressSearchStopsAt254) {
    TNetState state{true, "en", {}, {Adapter("Machine", "127.0.60.15")}};
    // 155 other adapters hold every host from 100 to 254, leaving the search nothing to pick.
    for (int host = 100; host <= 254; ++host)
        state.adapters.push_back(Adapter("Used " + std::to_string(host), "127.0.50." + std::to_string(host)));
    WriteState(state);
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    Select(dialog, "Machine");
    ui_.Clear();
    dialog.btnActivateClick();
    Settle(dialog);
    // The search gives up with a box instead of calling netsh.
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{"No free address found in the controller's network."});
    EXPECT_TRUE(NetshCalls().empty());
}

TEST_F(EthernetDialog, ToolsComeFromTheNettoolsFolderNeverFromPath) {
    const std::string folder = ProgramFolder() + "/nettools/";
    for (const char* tool : {"ipconfig", "netsh", "ping"}) {
        const std::string path = NetToolPath(tool).toStdString();
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        // The path is ProgramFolder()/nettools/ plus the tool name, fixed and absolute, so PATH
        // plays no part.
        EXPECT_EQ(path, folder + tool);
        EXPECT_TRUE(fs::exists(path)) << path;
    }

    // Programs of the same names earlier in PATH are never run.
    const fs::path decoys = folder_ / "decoys";
    fs::create_directories(decoys);
    const fs::path marker = folder_ / "decoy-ran";
    for (const char* tool : {"ipconfig", "netsh", "ping"}) {
        // Each decoy only leaves a marker file, so any run of one shows afterwards.
        std::ofstream(decoys / tool) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
        fs::permissions(decoys / tool, fs::perms::owner_all);
    }
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.60.15")}});
    {
        // PATH puts the decoys first only inside this block, where the dialog is made, refreshes
        // and deconfigures.
        const TEnvironmentGuard decoysFirst("PATH", decoys.string() + ":" + path);
        TSettledDialog made;
        TfrmMain& dialog = made.dialog;
        Select(dialog, "Machine");
        dialog.btnDectivateClick();
        Settle(dialog);
        EXPECT_EQ(dialog.strgEthernetConnections->rowCount(), 1);
    }
    // No decoy ran, and the single netsh line in the log came from the real simulated tool.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(NetshCalls().size(), 1u);
}

TEST_F(EthernetDialog, ConfiguredRowsAreLime) {
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.50.100"), Adapter("Office", "127.0.60.10")}});
    TSettledDialog made;
    TfrmMain& dialog = made.dialog;
    dialog.show();
    // No row is selected, so selection highlight does not hide the cell colour.
    dialog.strgEthernetConnections->clearSelection();
    QCoreApplication::processEvents();
    const QImage image = dialog.strgEthernetConnections->viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row) {
        const QRect cell = dialog.strgEthernetConnections->visualRect(
            dialog.strgEthernetConnections->model()->index(row, 2));
        // Right of the short "True" text, inside the border.
        const QPoint probe(cell.right() - 4, cell.bottom() - 4);
        // The grabbed image is in device pixels, so logical points are scaled by the pixel ratio.
        EXPECT_EQ(image.pixelColor(probe * image.devicePixelRatio()),
                  row == 0 ? QColor(0, 255, 0) : QColor(Qt::white))
            << "row " << row;
    }
    dialog.hide();
}

TEST_F(EthernetDialog, Screenshots) {
    struct Case {
        bool controller;
        const char* file;
    };
    for (const Case& c :
         {Case{true, "/ethernet-dialog-found.png"}, Case{false, "/ethernet-dialog-not-found.png"}}) {
        sim_.reset();
        PointPingAt(ClosedPort());
        if (c.controller) StartController();
        WriteState({true,
                    "en",
                    {},
                    {Adapter("Local Area Connection", c.controller ? "127.0.50.100" : "127.0.60.15"),
                     Adapter("Local Area Connection 2", "", false)}});
        TSettledDialog made;
        TfrmMain& dialog = made.dialog;
        // Only the found case selects a row, so the two pictures differ in that too.
        if (c.controller) Select(dialog, "Local Area Connection 2"); // how a selected row looks
        dialog.show();
        QCoreApplication::processEvents();
        const std::string file = std::string(SCREENSHOT_DIR) + c.file;
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(file))) << file;
        dialog.hide();
    }
}

} // namespace
