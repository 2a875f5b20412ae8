// The Ethernet link's real waits: the 5 s connect time-out, the send retries, and the command
// layer's 20 s reply wait.

#include "loader/CController.h"
#include "loader/CEtherComms.h"
#include "loader/LastError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback listener on an ephemeral port that the test drives by hand.
struct TListener {
    explicit TListener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, backlog);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TListener() { ::close(fd); }
    CCommLink Link() const
    {
        CCommLink link;
        link.Parse("ENet:127.0.0.1:" + std::to_string(port));
        return link;
    }
    int fd;
    int port;
};

struct TSink : CCommsReceiver {
    void Receive(int, const char*) override {}
};

// An Ethernet link that counts its receive thread's reads and keeps what they brought.
class TCountingEther : public CEtherComms, public CCommsReceiver {
public:
    int Read(char* buffer, int size) override
    {
        ++reads;
        return CEtherComms::Read(buffer, size);
    }
    void Receive(int length, const char* data) override
    {
        std::lock_guard lock(mutex);
        received.append(data, static_cast<size_t>(length));
    }
    std::string Received()
    {
        std::lock_guard lock(mutex);
        return received;
    }
    std::atomic<int> reads{0};

private:
    std::mutex mutex;
    std::string received;
};

// Waits up to 30 s for the condition.
template <class F>
bool Eventually(F condition)
{
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

TEST(EtherWaits, AControllerThatNeverAcceptsTimesOutAfterFiveSeconds)
{
    TListener listener(0);
    // Fill the accept queue; later connections get no answer at all.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(listener.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CEtherComms comms;
    const CCommLink link = listener.Link();
    comms.SetCommLink(&link);
    TSink sink;
    const auto start = Clock::now();
    EXPECT_FALSE(comms.Open(&sink));
    EXPECT_GE(MsSince(start), CEtherComms::ConnectTimeoutMs - 100);
    for (int fd : fillers)
        ::close(fd);
}

TEST(EtherWaits, AWriteTheSocketTakesInPartsArrivesOnce)
{
    TListener listener(1);
    std::string data(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread peer([&] {
        const int fd = ::accept(listener.fd, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a slow reader
        char buffer[65536];
        while (received.size() < data.size()) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 5000) <= 0)
                break;
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            received.append(buffer, static_cast<size_t>(count));
        }
        ::close(fd);
    });
    CEtherComms comms;
    const CCommLink link = listener.Link();
    comms.SetCommLink(&link);
    TSink sink;
    ASSERT_TRUE(comms.Open(&sink));
    const bool written = comms.Write(static_cast<int>(data.size()), data.data());
    peer.join();
    // Each byte once, in order, whether the reader kept up or not: a write gives up when the
    // socket takes nothing for 2 s, which a reader starved on a loaded machine may cause.
    EXPECT_FALSE(received.empty());
    EXPECT_TRUE(received == data.substr(0, received.size()));
    if (written) {
        EXPECT_EQ(received.size(), data.size());
    }
    comms.Close();
}

// An idle link costs nothing: its receive thread sleeps on the socket until bytes arrive, and on
// nothing once the connection has ended, looking again at most once per IdleWaitMs.
TEST(EtherWaits, AnIdleLinkIsReadOnlyWhenBytesArrive)
{
    TListener listener(1);
    TCountingEther comms;
    const CCommLink link = listener.Link();
    comms.SetCommLink(&link);
    ASSERT_TRUE(comms.Open(&comms));
    const int peer = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    auto expectIdle = [&](const char* state) {
        const int before = comms.reads;
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long long idleMs = MsSince(start);
        // One look per IdleWaitMs, and one for a pass already under way.
        EXPECT_LE(comms.reads - before, 2 + idleMs / CEtherComms::IdleWaitMs) << state << ", " << idleMs << " ms";
    };
    expectIdle("connected");
    ASSERT_EQ(::send(peer, "hello>>", 7, 0), 7);
    EXPECT_TRUE(Eventually([&] { return comms.Received() == "hello>>"; })) << comms.Received();
    ::close(peer);
    EXPECT_TRUE(Eventually([&] { return comms.IsConnectionLost(); }));
    expectIdle("connection ended");
    comms.Close();
}

TEST(EtherWaits, ACommandWithoutPromptWaitsTheDefaultTwentySeconds)
{
    TListener listener(1);
    std::thread peer([&] {
        const int fd = ::accept(listener.fd, nullptr, nullptr);
        char buffer[256];
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, 25000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    });
    CController controller;
    const CCommLink link = listener.Link();
    ASSERT_TRUE(controller.Open(nullptr, &link));
    const auto start = Clock::now();
    EXPECT_FALSE(controller.SendCommand("?VERSION", nullptr));
    EXPECT_GE(MsSince(start), 20000);
    EXPECT_EQ(CLastError::GetCode(), 40);
    controller.CloseComms();
    peer.join();
}

} // namespace
