// ./run.sh on the programs built here (QUENDAL_PROGRAMS: nothing installed or built), without a
// display, stopped as a person stops it: Ctrl-C, that is SIGINT to its whole process group. The
// operator program must end first and save its parameters; everything the script started ends; the
// display is shared on 127.0.0.1 only, behind a password that only the user can read and that is
// gone afterwards.
#include "tests/app_main/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace proctest;

bool OnPath(const std::string& program) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// The security types a VNC server offers a new client (RFB 3.8): 1 is none, 2 the VNC password.
std::vector<int> VncSecurityTypes(int port, std::string& error) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The server greets within a second here; on a host running several suites at once the greeting
    // once took over ten seconds, so the bound is generous.
    timeval limit{60, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> types;
    char version[12];
    unsigned char count = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
    } else if (::recv(s, version, sizeof version, MSG_WAITALL) != sizeof version ||
               std::string(version, 4) != "RFB ") {
        error = "no RFB greeting within 60 seconds";
    } else if (::send(s, "RFB 003.008\n", 12, MSG_NOSIGNAL) != 12 || ::recv(s, &count, 1, MSG_WAITALL) != 1) {
        error = "no security types";
    } else {
        std::vector<unsigned char> offered(count);
        if (count && ::recv(s, offered.data(), count, MSG_WAITALL) != count) error = "short security types";
        types.assign(offered.begin(), offered.end());
    }
    ::close(s);
    return types;
}

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* needed : {"Xvfb", "x11vnc", "setsid"})
            if (!OnPath(needed)) GTEST_SKIP() << needed << " is not installed (scripts/setup.sh installs it)";
        folder_ = fs::temp_directory_path() / ("quendal-runsh-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "tmp");
        // A loopback address of this test process's own, so that runs in parallel do not meet.
        const int pid = ::getpid();
        address_ = "127." + std::to_string(100 + pid / (254 * 256) % 150) + "." + std::to_string(pid / 254 % 256) +
                   "." + std::to_string(pid % 254 + 1);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path ParameterFile() const { return folder_ / "home" / ".config" / "Quendal" / "Vantorelle6.INI"; }

    // run.sh as a round started it, and what it started; whatever still runs when the round ends,
    // however it ends (a failed assertion, an exception), is killed so that it spoils nothing after.
    struct TRunning {
        TStarted run;
        std::vector<TProcess> started; // run.sh's descendants once the program is up
        std::optional<TProcess> program;
        bool reaped = false;
        ~TRunning() {
            if (run.pid <= 0) return;
            if (!reaped) {
                const auto now = Descendants(run.pid);
                started.insert(started.end(), now.begin(), now.end());
                ::kill(-run.pid, SIGKILL);
                ::waitpid(run.pid, nullptr, 0);
            }
            for (const auto& p : started)
                if (StillRuns(p)) ::kill(p.pid, SIGKILL);
        }
    };

    // Starts run.sh without a display and waits until the operator program runs, has its signal
    // handling in place and has connected to the simulated controller; false (with a failure) when
    // it does not come up.
    bool StartRunning(TRunning& running) {
        const auto environment = Environment(
            {{"QUENDAL_PROGRAMS", PROGRAMS_DIR},
             {"HOME", (folder_ / "home").string()},
             {"TMPDIR", (folder_ / "tmp").string()},
             {"QUENDAL_CONTROLLER", address_ + ",cmd=2323"}},
            // As from a new user's shell: no sanitizer settings (the programs here are a sanitizer
            // build) and no session runtime folder.
            {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "QUENDAL_REGISTRY",
             "CONTROLLER_SIM_ARGS", "VANTORELLE_PROGRAM", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
             "XDG_RUNTIME_DIR"});
        running.run = Start({"/bin/bash", RUN_SH}, environment, folder_, true);
        if (running.run.pid < 0) {
            ADD_FAILURE() << running.run.error;
            return false;
        }
        const pid_t pid = running.run.pid;
        const bool ready = WaitFor(
            [&] {
                if (::waitpid(pid, nullptr, WNOHANG) != 0) return running.reaped = true; // fails below
                for (const auto& p : Descendants(pid))
                    if (p.name == "Vantorelle6" && Catches(p.pid, SIGTERM)) running.program = p;
                if (!running.program) return false;
                const auto sockets = TcpSockets(false);
                return std::any_of(sockets.begin(), sockets.end(), [&](const TSocket& s) {
                    return s.state == TcpEstablished && s.remote == address_ + ":3240";
                });
            },
            120);
        if (!ready || running.reaped || !running.program) {
            ADD_FAILURE() << "the operator program did not come up; run.sh printed:\n"
                          << ReadFile(running.run.out) << ReadFile(running.run.err);
            return false;
        }
        running.started = Descendants(pid);
        return true;
    }

    fs::path folder_;
    std::string address_;
};

// What a person sees while it runs: the display shared on 127.0.0.1 only (no IPv6), with a
// password the script made, printed, and kept in a file only the user can read.
void CheckTheSharedDisplay(const std::string& printed) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(printed, found,
                                  std::regex("127\\.0\\.0\\.1 port ([0-9]+)\nwith the password ([A-Za-z0-9]{8}) "
                                             "\\(also in ([^,]+), readable by you only;")))
        << printed;
    const int port = std::stoi(found[1]);
    const std::string password = found[2], passwordFile = found[3];
    EXPECT_NE(printed.find("vncviewer localhost:" + std::to_string(port)), std::string::npos) << printed;
    struct stat info {};
    ASSERT_EQ(::stat(passwordFile.c_str(), &info), 0) << passwordFile;
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(ReadFile(passwordFile), password + "\n");
    const auto ipv4 = TcpSockets(false), ipv6 = TcpSockets(true);
    EXPECT_TRUE(std::any_of(ipv4.begin(), ipv4.end(), [&](const TSocket& s) {
        return s.state == TcpListening && s.local == "127.0.0.1:" + std::to_string(port);
    }));
    EXPECT_FALSE(std::any_of(ipv4.begin(), ipv4.end(), [&](const TSocket& s) {
        return s.state == TcpListening && s.local == "0.0.0.0:" + std::to_string(port);
    }));
    EXPECT_FALSE(std::any_of(ipv6.begin(), ipv6.end(), [&](const TSocket& s) {
        return s.state == TcpListening && s.local == ":" + std::to_string(port);
    })) << "the display is shared on IPv6 too";
    std::string error;
    EXPECT_EQ(VncSecurityTypes(port, error), std::vector<int>{2}) << error << " (2 is the VNC password)";
}

// Ctrl-C, several times over: each time the program saves its parameters before its display and
// its controller go, and nothing the script started is left running.
TEST_F(RunScript, CtrlCEndsTheProgramFirstAndKeepsItsParameters) {
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(ParameterFile());
        TRunning running;
        ASSERT_TRUE(StartRunning(running));
        const TStarted& run = running.run;
        if (round == 0) CheckTheSharedDisplay(ReadFile(run.out));
        // Started from a script, in the background, it would ignore the terminal's Ctrl-C.
        EXPECT_TRUE(Catches(running.program->pid, SIGINT)) << "the program ignores Ctrl-C";

        ASSERT_EQ(::kill(-run.pid, SIGINT), 0);
        const auto status = WaitForExit(run.pid, 120);
        ASSERT_TRUE(status) << "run.sh did not end after Ctrl-C; it printed:\n" << ReadFile(run.out) << ReadFile(run.err);
        running.reaped = true;
        const std::string printed = ReadFile(run.out) + ReadFile(run.err);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << "status " << *status << "\n" << printed;
        EXPECT_TRUE(fs::exists(ParameterFile())) << "the parameters were not saved; run.sh printed:\n" << printed;
        // A clean end: no leak report of a library the suppressions cover, no warning of Qt's
        // about a missing runtime folder.
        EXPECT_EQ(printed.find("LeakSanitizer"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("XDG_RUNTIME_DIR"), std::string::npos) << printed;
        // The folders the program made for its parameters are the user's alone.
        for (const fs::path& folder : {ParameterFile().parent_path(), ParameterFile().parent_path().parent_path()})
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
        std::vector<std::string> left;
        WaitFor(
            [&] {
                left.clear();
                for (const auto& p : running.started)
                    if (StillRuns(p)) left.push_back(p.name + " " + std::to_string(p.pid));
                return left.empty();
            },
            30);
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
        // The logs and the password went with the script (what others leave there may stay).
        for (const auto& entry : fs::directory_iterator(folder_ / "tmp"))
            EXPECT_NE(entry.path().filename().string().rfind("quendal-run.", 0), 0u) << entry.path() << " was left";
    }
}

} // namespace
