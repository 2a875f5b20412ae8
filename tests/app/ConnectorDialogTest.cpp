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
#include <QTableWidget>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nettools::TAdapter;
using nettools::TNetState;

// Answers like the recording service; `onQuestion` runs inside each OK/Cancel question, where a
// real question box would run its own event loop.
class TScriptedUi : public ui::TRecordingUi {
public:
    std::function<void()> onQuestion;
    ui::TMsgResult MessageBox(const std::string& text, const std::string& caption, ui::TMsgButtons buttons,
                              ui::TMsgIcon icon) override {
        if (buttons == ui::TMsgButtons::OkCancel && onQuestion) onQuestion();
        return TRecordingUi::MessageBox(text, caption, buttons, icon);
    }
};

TAdapter Adapter(const std::string& name, const std::string& ipv4, bool connected = true) {
    TAdapter a;
    a.name = name;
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
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class EthernetDialog : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        static int count = 0;
        folder_ = fs::temp_directory_path() /
                  ("ethernet-dialog-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::create_directories(folder_);
        state_ = (folder_ / "state.ini").string();
        ::setenv(nettools::StateVariable, state_.c_str(), 1);
        // Never the controller's real address: a simulator started by hand must not answer here.
        PointPingAt(ClosedPort());
        guard_ = std::make_unique<ui::TUiGuard>(ui_);
    }
    void TearDown() override {
        guard_.reset();
        sim_.reset();
        SetNetToolsFolder("");
        ::unsetenv(nettools::StateVariable);
        ::unsetenv(ControllerEndpointVariable);
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    static void PointPingAt(int port) {
        const std::string endpoint = "127.0.0.1,pc=" + std::to_string(port);
        ::setenv(ControllerEndpointVariable, endpoint.c_str(), 1);
    }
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
        EXPECT_TRUE(nettools::LoadState(state_, state, error)) << error;
        return state;
    }
    std::vector<std::string> NetshCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(state_ + ".log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string Name(const TfrmMain& dialog, int row) {
        return dialog.strgEthernetConnections->item(row, 0)->text().toStdString();
    }
    static void Select(TfrmMain& dialog, const std::string& name) {
        for (int row = 0; row < dialog.strgEthernetConnections->rowCount(); ++row)
            if (Name(dialog, row) == name) return dialog.strgEthernetConnections->selectRow(row);
        ADD_FAILURE() << "no row " << name;
    }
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
    std::unique_ptr<TSimController> sim_;
};

const QColor Green(0x00, 0x80, 0x00);
const QColor Red(0xFF, 0x00, 0x00);
const std::string FoundBox = "Vorn Device Found! Press Close to continue.";
const std::string NotFoundBox = "Vorn Device NOT Found!";

TEST_F(EthernetDialog, CreationShowsWhetherTheControllerAnswers) {
    struct Case {
        const char* what;
        std::string address;
        bool controller;
        bool found;
    };
    const Case cases[] = {
        {"configured and the controller listening", "127.0.50.100", true, true},
        {"configured, controller off", "127.0.50.100", false, false},
        {"listening, but the adapter in another network", "127.0.60.100", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.reset();
        PointPingAt(ClosedPort());
        if (c.controller) StartController();
        WriteState({true, "en", {}, {Adapter("Local Area Connection", c.address)}});
        ui_.Clear();

        TfrmMain dialog;
        EXPECT_TRUE(ui_.Calls().empty()) << "the first check shows no box";
        EXPECT_TRUE(dialog.showDialog);
        EXPECT_EQ(BarColour(dialog), c.found ? Green : Red);
        EXPECT_EQ(dialog.Label6->text().toStdString(),
                  c.found ? "Vorn Device found. You may continue."
                          : "No Vorn Device found. Follow the instructions below.");
        EXPECT_EQ(dialog.Label2->isHidden(), c.found);
        ASSERT_EQ(dialog.strgEthernetConnections->rowCount(), 1);
        EXPECT_EQ(dialog.strgEthernetConnections->item(0, 3)->text(),
                  c.address == "127.0.50.100" ? "True" : "False");
        EXPECT_TRUE(dialog.tmrUpdate->isActive());

        dialog.btnCheckForDeviceClick();
        EXPECT_EQ(ui_.Messages(), std::vector<std::string>{c.found ? FoundBox : NotFoundBox});
    }
}

TEST_F(EthernetDialog, ConfigurePassesOverUsedAndExistingAddresses) {
    StartController();
    TNetState state{true, "en", {"127.0.50.102"}, {}};
    state.adapters = {Adapter("Office", "127.0.50.100"), Adapter("Bench", "127.0.50.101"),
                      Adapter("Machine", "127.0.60.15")};
    WriteState(state);
    TfrmMain dialog;
    Select(dialog, "Machine");
    ui_.Clear();

    dialog.btnActivateClick();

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
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.50.100")}});
    TfrmMain dialog;
    Select(dialog, "Machine");
    dialog.btnDectivateClick();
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
    const fs::path partial = folder_ / "tools";
    fs::create_directories(partial);
    for (const char* tool : {"ipconfig", "ping"})
        fs::create_symlink(NetToolPath(tool).toStdString(), partial / tool);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNetToolsFolder(c.netshPresent ? QString() : QString::fromStdString(partial.string()));
        const TNetState before{c.rights, "en", {}, {Adapter("Machine", "127.0.60.15")}};
        WriteState(before);
        TfrmMain dialog;
        Select(dialog, "Machine");
        ui_.Clear();
        c.deconfigure ? dialog.btnDectivateClick() : dialog.btnActivateClick();
        EXPECT_EQ(ui_.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(ReadState().adapters[0].ipv4, "127.0.60.15");
        EXPECT_FALSE(ReadState().adapters[0].dhcp);
    }
}

TEST_F(EthernetDialog, CancelOnTheInactiveQuestionChangesNothing) {
    WriteState({true, "en", {}, {Adapter("Spare", "", false)}});
    TfrmMain dialog;
    Select(dialog, "Spare");
    ui_.Clear();
    ui_.QueueAnswer(ui::TMsgResult::Cancel);
    dialog.btnActivateClick();
    ASSERT_EQ(ui_.Calls().size(), 1u);
    EXPECT_EQ(ui_.Calls()[0].text,
              "The selected connection appears to be inactive. Do you wish to continue?");
    EXPECT_EQ(ui_.Calls()[0].buttons, ui::TMsgButtons::OkCancel);
    EXPECT_TRUE(NetshCalls().empty());
    EXPECT_TRUE(dialog.tmrUpdate->isActive());
}

TEST_F(EthernetDialog, ARefreshDuringTheQuestionDoesNotChangeTheAdapterActedOn) {
    WriteState({true, "en", {}, {Adapter("Office", "127.0.60.10"), Adapter("Spare", "", false)}});
    TfrmMain dialog;
    Select(dialog, "Spare");
    bool timerStopped = false;
    ui_.onQuestion = [&] {
        // A new adapter appears at the top while the question is open: row 1 is now "Office".
        WriteState({true,
                    "en",
                    {},
                    {Adapter("Docking", "127.0.61.10"), Adapter("Office", "127.0.60.10"),
                     Adapter("Spare", "", false)}});
        timerStopped = !dialog.tmrUpdate->isActive();
        Pump(1300); // long enough for the update timer, had it been running
        dialog.tmrUpdateTimer();
        EXPECT_EQ(Name(dialog, dialog.strgEthernetConnections->currentRow()), "Office");
    };
    dialog.btnActivateClick();
    EXPECT_TRUE(timerStopped);
    EXPECT_EQ(NetshCalls(), std::vector<std::string>{NetshStatic("Spare", "127.0.50.100")});
    EXPECT_EQ(ReadState().adapters[2].ipv4, "127.0.50.100");
    EXPECT_EQ(ReadState().adapters[1].ipv4, "127.0.60.10");
    EXPECT_TRUE(dialog.tmrUpdate->isActive());
}

TEST_F(EthernetDialog, NothingRunsWithoutAUsableSelectedAdapter) {
    WriteState({true, "en", {}, {Adapter("Bad \"Name\"", "127.0.60.10")}});
    TfrmMain dialog;
    ui_.Clear();
    dialog.strgEthernetConnections->clearSelection();
    dialog.btnActivateClick();
    dialog.btnDectivateClick();
    EXPECT_TRUE(ui_.Calls().empty());

    Select(dialog, "Bad \"Name\"");
    dialog.btnActivateClick();
    dialog.btnDectivateClick();
    ASSERT_EQ(ui_.Messages().size(), 2u);
    EXPECT_NE(ui_.Messages()[0].find("double quote"), std::string::npos);
    EXPECT_TRUE(NetshCalls().empty());
}

TEST_F(EthernetDialog, TheAddressSearchStopsAt254) {
    TNetState state{true, "en", {}, {Adapter("Machine", "127.0.60.15")}};
    for (int host = 100; host <= 254; ++host)
        state.adapters.push_back(Adapter("Used " + std::to_string(host), "127.0.50." + std::to_string(host)));
    WriteState(state);
    TfrmMain dialog;
    Select(dialog, "Machine");
    ui_.Clear();
    dialog.btnActivateClick();
    EXPECT_EQ(ui_.Messages(), std::vector<std::string>{"No free address found in the controller's network."});
    EXPECT_TRUE(NetshCalls().empty());
}

TEST_F(EthernetDialog, ToolsComeFromTheNettoolsFolderNeverFromPath) {
    const std::string folder = ProgramFolder() + "/nettools/";
    for (const char* tool : {"ipconfig", "netsh", "ping"}) {
        const std::string path = NetToolPath(tool).toStdString();
        EXPECT_TRUE(fs::path(path).is_absolute()) << path;
        EXPECT_EQ(path, folder + tool);
        EXPECT_TRUE(fs::exists(path)) << path;
    }

    // Programs of the same names earlier in PATH are never run.
    const fs::path decoys = folder_ / "decoys";
    fs::create_directories(decoys);
    const fs::path marker = folder_ / "decoy-ran";
    for (const char* tool : {"ipconfig", "netsh", "ping"}) {
        std::ofstream(decoys / tool) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
        fs::permissions(decoys / tool, fs::perms::owner_all);
    }
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.60.15")}});
    {
        const TEnvironmentGuard decoysFirst("PATH", decoys.string() + ":" + path);
        TfrmMain dialog;
        Select(dialog, "Machine");
        dialog.btnDectivateClick();
        EXPECT_EQ(dialog.strgEthernetConnections->rowCount(), 1);
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(NetshCalls().size(), 1u);
}

TEST_F(EthernetDialog, ConfiguredRowsAreLime) {
    WriteState({true, "en", {}, {Adapter("Machine", "127.0.50.100"), Adapter("Office", "127.0.60.10")}});
    TfrmMain dialog;
    dialog.show();
    dialog.strgEthernetConnections->clearSelection();
    QCoreApplication::processEvents();
    const QImage image = dialog.strgEthernetConnections->viewport()->grab().toImage();
    for (int row = 0; row < 2; ++row) {
        const QRect cell = dialog.strgEthernetConnections->visualRect(
            dialog.strgEthernetConnections->model()->index(row, 2));
        // Right of the short "True" text, inside the border.
        const QPoint probe(cell.right() - 4, cell.bottom() - 4);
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
        TfrmMain dialog;
        if (c.controller) Select(dialog, "Local Area Connection 2"); // how a selected row looks
        dialog.show();
        QCoreApplication::processEvents();
        const std::string file = std::string(SCREENSHOT_DIR) + c.file;
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString(file))) << file;
        dialog.hide();
    }
}

} // namespace
