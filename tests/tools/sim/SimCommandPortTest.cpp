/*
 * Starts a simulator whose ports are both 0, so it binds free ones, then connects to the command
 * port over loopback TCP. The test checks the first prompt, that a sent line is echoed before the
 * next prompt, and that the line lands in the request log under "CMD".
 */
#include "tools/sim/SimCommandPort.h"
#include "tools/sim/SimController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads until the text ends with the prompt; the bound only keeps a broken build from hanging (a
// loaded machine may take seconds).
std::string ReadToPrompt(int fd) {
    std::string text;
    // Each wait is bounded at 60 s; a timeout or a closed socket returns the partial text, so the
    // check fails instead of hanging.
    while (text.size() < 2 || text.compare(text.size() - 2, 2, ">>") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1) break;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

TEST(SimCommandPort, PromptsAndEchoesEachLine) {
    TSimConfig config;
    // Port 0 lets the simulator pick a port; CmdPort() then reports it.
    config.pcPort = 0;
    config.cmdPort = 0;
    config.manualTime = true;
    TSimController sim(config);
    std::string error;
    ASSERT_TRUE(sim.Start(error)) << error;
    ASSERT_NE(sim.CmdPort(), 0);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(sim.CmdPort()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(ReadToPrompt(fd), ">>");
    std::string line = "HALT\r";
    ASSERT_EQ(::send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    std::string reply = ReadToPrompt(fd);
    EXPECT_EQ(reply.rfind("HALT\r\n", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 2), ">>");
    ::close(fd);
    // The logged line has its CR stripped.
    auto lines = sim.RequestLines("CMD");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "HALT");
}

} // namespace
