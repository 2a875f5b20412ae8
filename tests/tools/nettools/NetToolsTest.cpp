/*
 * Tests an emulation of the Windows ipconfig, netsh and ping tools that works on a TNetState of
 * adapters. Most tests call Ipconfig, Netsh, Ping and RoleOfProgram directly with a state built in
 * memory, and Ping gets a probe callback that records each call. The NetToolsProgram fixture
 * instead runs the built executables, pointing them at a state file in a temporary folder through
 * the StateVariable environment variable. The last test puts a real loopback listener behind
 * ControllerEndpointVariable.
 */
#include "tools/nettools/NetTools.h"

#include "platform/ini/IniFile.h"
#include "platform/process/dprocess.h"
#include "platform/wire/ControllerAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nettools;

namespace {

// Two adapters on 127.0.50.x. Only the first has a description, and every field not set here keeps
// TAdapter's defaults, which the expected texts below depend on.
TNetState TwoAdapters() {
    TNetState state;
    TAdapter lan;
    lan.name = "Local Area Connection";
    lan.description = "Intel(R) PRO/1000: MT";
    lan.ipv4 = "127.0.50.100";
    TAdapter other;
    other.name = "Local Area Connection 2";
    other.ipv4 = "127.0.50.101";
    state.adapters = {lan, other};
    return state;
}

// A disconnected adapter shows "Media disconnected" instead of its address. A wireless adapter
// gets its own heading, and every line must end in CRLF.
TEST(NetTools, IpconfigPrintsTheWindowsLayout) {
    TNetState state = TwoAdapters();
    state.adapters[1].connected = false;
    TAdapter wifi;
    wifi.name = "Wi-Fi";
    wifi.wireless = true;
    state.adapters.push_back(wifi);
    const TToolOutput out = Ipconfig({"/all"}, state);
    EXPECT_EQ(out.exitCode, 0);
    const std::string expectedFirst = "\r\nEthernet adapter Local Area Connection:\r\n\r\n"
                                      "   Connection-specific DNS Suffix. . : \r\n"
                                      "   Description . . . . . . . . . . . : Intel(R) PRO/1000: MT\r\n"
                                      "   Physical Address. . . . . . . . . : 00-15-5D-4E-66-01\r\n"
                                      "   DHCP Enabled. . . . . . . . . . . : No\r\n"
                                      "   IPv4 Address. . . . . . . . . . . : 127.0.50.100(Preferred) \r\n"
                                      "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n";
    EXPECT_NE(out.text.find(expectedFirst), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Ethernet adapter Local Area Connection 2:\r\n\r\n"
                            "   Media State . . . . . . . . . . . : Media disconnected\r\n"),
              std::string::npos);
    // The disconnected adapter's address must appear nowhere in the output, not just be absent
    // from its own block.
    EXPECT_EQ(out.text.find("127.0.50.101"), std::string::npos); // no address without a cable
    EXPECT_NE(out.text.find("\r\nWireless LAN adapter Wi-Fi:\r\n"), std::string::npos);
    // Walks every line feed in the output and requires a carriage return just before it.
    for (std::size_t at = out.text.find('\n'); at != std::string::npos; at = out.text.find('\n', at + 1))
        ASSERT_EQ(out.text[at - 1], '\r') << "a bare line feed at " << at;

    // With the language set to "xx", the English heading must be gone and the "Adaptador de
    // Ethernet" heading printed instead.
    state.language = "xx";
    const std::string foreign = Ipconfig({"/all"}, state).text;
    EXPECT_EQ(foreign.find("Ethernet adapter"), std::string::npos);
    EXPECT_NE(foreign.find("\r\nAdaptador de Ethernet Local Area Connection:\r\n"), std::string::npos);

    // An unknown switch ends with exit code 1.
    EXPECT_EQ(Ipconfig({"/bogus"}, state).exitCode, 1);
}

// Each case starts from a fresh pair of adapters, so an earlier case's change cannot leak into the
// next one.
TEST(NetTools, NetshAnswersAndChangesTheStateOnlyOnSuccess) {
    const std::string name = "name=\"Local Area Connection\"";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(TNetState&)> prepare;
        std::string text;
        int exitCode;
        std::string ipv4; // of the first adapter afterwards
    };
    const std::string syntax =
        "The syntax supplied for this command is not valid. Check help for the correct syntax.";
    const Case cases[] = {
        {"static",
         {"interface", "ip", "set", "address", name, "static", "127.0.50.102", "255.255.255.0"},
         {},
         "\r\n",
         0,
         "127.0.50.102"},
        {"unquoted name in other case",
         {"INTERFACE", "ip", "set", "address", "name=local area connection", "static", "127.0.50.7",
          "255.255.255.0"},
         {},
         "\r\n",
         0,
         "127.0.50.7"},
        {"dhcp", {"interface", "ip", "set", "address", name, "dhcp"}, {}, "\r\n", 0, "169.254.83.17"},
        {"no rights",
         {"interface", "ip", "set", "address", name, "dhcp"},
         [](TNetState& s) { s.rights = false; },
         "The requested operation requires elevation (Run as administrator).\r\n\r\n",
         1,
         "127.0.50.100"},
        {"unknown name",
         {"interface", "ip", "set", "address", "name=\"Nothing\"", "dhcp"},
         {},
         "The filename, directory name, or volume label syntax is incorrect.\r\n\r\n",
         1,
         "127.0.50.100"},
        {"address of another adapter",
         {"interface", "ip", "set", "address", name, "static", "127.0.50.101", "255.255.255.0"},
         {},
         "The object already exists.\r\n\r\n",
         1,
         "127.0.50.100"},
        {"taken address",
         {"interface", "ip", "set", "address", name, "static", "127.0.50.102", "255.255.255.0"},
         [](TNetState& s) {
             // The requested address is second in the list, so a match anywhere in the taken
             // addresses must refuse the command, not just a match on the first entry.
             s.taken = {"127.0.50.110", "127.0.50.102"};
         },
         "The object already exists.\r\n\r\n",
         1,
         "127.0.50.100"},
        {"bad address",
         {"interface", "ip", "set", "address", name, "static", "127.0.50", "255.255.255.0"},
         {},
         syntax + "\r\n\r\n",
         1,
         "127.0.50.100"},
        {"extra word",
         {"interface", "ip", "set", "address", name, "dhcp", "now"},
         {},
         syntax + "\r\n\r\n",
         1,
         "127.0.50.100"},
        {"wrong command",
         {"interface", "ip", "show", "address", name, "dhcp"},
         {},
         syntax + "\r\n\r\n",
         1,
         "127.0.50.100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TNetState state = TwoAdapters();
        if (c.prepare) c.prepare(state);
        // Netsh gets the state by reference and edits it in place on success.
        const TToolOutput out = Netsh(c.args, state);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.exitCode, c.exitCode);
        EXPECT_EQ(state.adapters[0].ipv4, c.ipv4);
        EXPECT_EQ(state.adapters[1].ipv4, "127.0.50.101");
    }
}

// Only a target inside the 127.0.50.x network of a connected adapter with the expected mask
// reaches the probe. A loopback target outside that network times out without probing. Any other
// address, a name, or a non-dotted-quad form is refused as an unknown host.
TEST(NetTools, PingAsksTheProbeOnlyForAConfiguredLoopbackNetwork) {
    struct Case {
        std::string target;
        std::function<void(TNetState&)> prepare;
        bool probeAnswers;
        bool probed;
        std::string firstLine; // the line after "Pinging ..."; or the whole refusal
        int exitCode;
    };
    // Builds the full refusal text for a target, which ping prints alone without a "Pinging"
    // header.
    const auto refused = [](const std::string& a) {
        return "Ping request could not find host " + a + ". Please check the name and try again.\r\n";
    };
    const Case cases[] = {
        {"127.0.50.20", {}, true, true, "Reply from 127.0.50.20: bytes=32 time<1ms TTL=64", 0},
        {"127.0.50.20", {}, false, true, "Request timed out.", 1},
        {"127.0.50.20", [](TNetState& s) { s.adapters[0].connected = s.adapters[1].connected = false; }, true,
         false, "Request timed out.", 1},
        {"127.0.50.20", [](TNetState& s) { s.adapters[0].mask = s.adapters[1].mask = "255.255.0.0"; }, true,
         false, "Request timed out.", 1},
        {"127.0.51.20", {}, true, false, "Request timed out.", 1},
        {"192.168.0.1", {}, true, false, refused("192.168.0.1"), 1},
        {"8.8.8.8", {}, true, false, refused("8.8.8.8"), 1},
        {"localhost", {}, true, false, refused("localhost"), 1},
        {"127.0.0.1.5", {}, true, false, refused("127.0.0.1.5"), 1},
        {"0x7f000001", {}, true, false, refused("0x7f000001"), 1},
        {"127.1", {}, true, false, refused("127.1"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TNetState state = TwoAdapters();
        if (c.prepare) c.prepare(state);
        std::vector<std::pair<std::string, int>> probes;
        // The probe receives the target and the -w timeout in milliseconds, and answers by
        // returning true or false.
        const TToolOutput out = Ping({c.target, "-w", "500"}, state, [&](const std::string& a, int ms) {
            probes.emplace_back(a, ms);
            return c.probeAnswers;
        });
        EXPECT_EQ(out.exitCode, c.exitCode);
        EXPECT_EQ(probes.size(), c.probed ? 1u : 0u);
        if (c.probed) {
            EXPECT_EQ(probes[0], std::make_pair(c.target, 500));
        }
        // A refusal is compared as the whole output. Any other run must start with the Pinging
        // header, and only the line after it is compared.
        if (c.firstLine.rfind("Ping request", 0) == 0) {
            EXPECT_EQ(out.text, c.firstLine);
        } else {
            const std::string pinging = "\r\nPinging " + c.target + " with 32 bytes of data:\r\n";
            ASSERT_EQ(out.text.rfind(pinging, 0), 0u) << out.text;
            const std::size_t end = out.text.find("\r\n", pinging.size());
            ASSERT_NE(end, std::string::npos) << out.text;
            // The reply gives the time the probe really took, which a loaded machine stretches.
            const std::string line = std::regex_replace(out.text.substr(pinging.size(), end - pinging.size()),
                                                        std::regex("time=[0-9]+ms"), "time<1ms");
            EXPECT_EQ(line, c.firstLine);
        }
    }
    // An empty probe function is passed here, so a missing target or a non-numeric timeout must
    // fail with 1 before any probe is made.
    EXPECT_EQ(Ping({}, TwoAdapters(), {}).exitCode, 1);
    EXPECT_EQ(Ping({"127.0.50.20", "-w", "x"}, TwoAdapters(), {}).exitCode, 1);
    // As the Windows tool: an unknown option is named before the usage.
    const TToolOutput bad = Ping({"-x", "127.0.50.20"}, TwoAdapters(), {});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.text, "Bad option -x.\r\n\r\nUsage: ping [-n count] [-w timeout] target_name\r\n\r\n");
}

// The role comes from the last path component, compared without regard to case and with ".EXE"
// dropped. "/ping/x" shows that a folder named after a role does not count.
TEST(NetTools, ProgramNameSelectsTheRole) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/bin/nettools/ipconfig", "ipconfig"},
        {"PING.EXE", "ping"},
        {"netsh", "netsh"},
        {"nettools", ""},
        {"netsh2", ""},
        {"/ping/x", ""},
    };
    for (const auto& [argv0, role] : cases)
        EXPECT_EQ(RoleOfProgram(argv0), role) << argv0;
}

// Each test gets its own folder named after the process id, with state.ini inside it as the state
// file.
class NetToolsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("nettools-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        state_ = (folder_ / "state.ini").string();
        ::setenv(StateVariable, state_.c_str(), 1);
    }
    // Clears both environment variables so that a later test does not inherit this test's state
    // file or endpoint.
    void TearDown() override {
        ::unsetenv(StateVariable);
        ::unsetenv(ControllerEndpointVariable);
        std::filesystem::remove_all(folder_);
    }
    // Runs the built tool from NETTOOLS_DIR without a console and captures its output. It returns
    // whether the run succeeded, which is false for the refused netsh and ping calls below.
    static bool Run(const std::string& role, const std::vector<std::string>& args, std::string& output) {
        return process::RunAndCapture(std::string(NETTOOLS_DIR) + "/" + role, args, {process::poNoConsole},
                                      output);
    }
    std::filesystem::path folder_;
    std::string state_;
};

// The netsh program changes the state file, which is read back here with LoadState. The file named
// after it with ".log" added must list every call in order, the refused one too.
TEST_F(NetToolsProgram, NetshChangesOnlyTheStateFileAndLogsEveryCall) {
    std::string output;
    ASSERT_TRUE(Run("ipconfig", {"/all"}, output)); // a missing state file starts with the default
    EXPECT_NE(output.find("Ethernet adapter Local Area Connection:\r\n"), std::string::npos);
    const std::string name = "name=\"Local Area Connection\"";
    EXPECT_TRUE(Run("netsh",
                    {"interface", "ip", "set", "address", name, "static", "127.0.50.100", "255.255.255.0"},
                    output));
    EXPECT_EQ(output, "\r\n");
    // This call is refused but must still appear in the log checked below.
    EXPECT_FALSE(Run("netsh", {"interface", "ip", "set", "address", "name=\"Nope\"", "dhcp"}, output));

    TNetState state;
    std::string error;
    ASSERT_TRUE(LoadState(state_, state, error)) << error;
    EXPECT_EQ(state.adapters[0].ipv4, "127.0.50.100");
    EXPECT_FALSE(state.adapters[0].dhcp);
    std::string log;
    ASSERT_EQ(ReadWholeFile(state_ + ".log", log), TReadResult::Ok);
    EXPECT_EQ(log, "netsh interface ip set address " + name +
                       " static 127.0.50.100 255.255.255.0\n"
                       "netsh interface ip set address name=\"Nope\" dhcp\n");
}

TEST_F(NetToolsProgram, PingConnectsToTheControllerEndpointOnLoopback) {
    // The state is saved first so that ping sees the two adapters, not the default state.
    TNetState state = TwoAdapters();
    std::string error;
    ASSERT_TRUE(SaveState(state_, state, error)) << error;

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from value-initialisation, so the kernel picks a free port, and
    // getsockname reads it back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The endpoint names the loopback host and, after "pc=", the port picked above.
    const std::string endpoint = "127.0.0.1,pc=" + std::to_string(ntohs(address.sin_port));
    ::setenv(ControllerEndpointVariable, endpoint.c_str(), 1);

    std::string output;
    // A ping to ControllerAddress replies only because it connects to the listener behind the
    // endpoint.
    EXPECT_TRUE(Run("ping", {ControllerAddress, "-w", "500"}, output));
    EXPECT_NE(output.find(std::string("Reply from ") + ControllerAddress + ": bytes=32"), std::string::npos)
        << output;
    ::close(listener); // nothing listens there any more
    // With the listener closed, the same ping fails and reports a timeout.
    EXPECT_FALSE(Run("ping", {ControllerAddress, "-w", "500"}, output));
    EXPECT_NE(output.find("Request timed out."), std::string::npos) << output;
    EXPECT_FALSE(Run("ping", {"10.0.0.1", "-w", "500"}, output));
    EXPECT_EQ(output, "Ping request could not find host 10.0.0.1. Please check the name and try again.\r\n");
    // ConnectProbe is called directly here, with a 100 ms timeout, and reports no answer for
    // 10.0.0.1.
    EXPECT_FALSE(ConnectProbe("10.0.0.1", 100));
}

} // namespace
