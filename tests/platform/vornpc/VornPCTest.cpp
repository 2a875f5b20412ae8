/*
 * Runs TVornPC against a TSimController on loopback. The tests check table and VR transfers, axis
 * variables, inputs and outputs, program commands, two-thread use, and link loss and reopening.
 * Each test starts its own simulator and points the shared controller endpoint at it. It then
 * opens the client and polls IsOpen, because Open returns before the greeting completes. TearDown
 * undoes this in reverse order, so no endpoint carries over into the next test.
 */
#include "platform/vornpc/VornPC.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerLink.h"
#include "tools/sim/SimController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The limit is only reached by a fault: a loaded machine may take seconds.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 300000) {
    // Polls every 5 ms. Once the deadline has passed it returns false without checking the
    // condition again, so a late success is seen only if it lands before the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class VornPCTest : public ::testing::Test {
protected:
    void SetUp() override { StartSim({}); }
    // The client goes before the simulator it talks to, and the shared endpoint is cleared last so
    // the next test starts without it.
    void TearDown() override {
        pc.reset();
        sim.reset();
        ClearControllerEndpoint();
    }

    // Any earlier client and simulator are destroyed first, so a test can call this again with its
    // own config. The address, ports, version and time scale set here override whatever the caller
    // passed.
    void StartSim(TSimConfig config) {
        pc.reset();
        sim.reset();
        config.address = "127.0.0.1";
        config.cmdPort = -1;
        // This value is what VR 0 reads back in the tests below, as 12.0.
        config.initialVersion = 12;
        config.timeScale = 20;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        // The client's host comes from ControllerAddress, which follows this endpoint, so the
        // simulator's own PC port is the one dialled.
        SetControllerEndpoint({"127.0.0.1", sim->PcPort(), 1});
        pc = CreateVornPC();
        pc->SetHostAddress(ControllerAddress);
        pc->Open(2, 3240);
        ASSERT_TRUE(WaitFor([&] { return pc->IsOpen(3240); }));
    }

    std::unique_ptr<TSimController> sim;
    std::unique_ptr<TVornPC> pc;
};

TEST_F(VornPCTest, TableAndVrRoundTripExactly) {
    // These values need every bit of a double, such as one third and 1e-300, so any rounding in
    // transfer would break the equality.
    std::vector<double> values{10, 6667, 0, 78.74025, -132000, 1.0 / 3.0, 1e-300, -0.0};
    ASSERT_TRUE(pc->SetTable(1040, static_cast<int>(values.size()), values));
    std::vector<double> back(values.size());
    ASSERT_TRUE(pc->GetTable(1040, static_cast<int>(back.size()), back));
    EXPECT_EQ(back, values);
    // Cell 1043 is 1040 + 3, the fourth value written, which is 78.74025.
    EXPECT_EQ(sim->Table(1043), 78.74025);

    double vr = 0;
    ASSERT_TRUE(pc->GetVr(0, vr));
    EXPECT_EQ(vr, 12.0);
    ASSERT_TRUE(pc->SetVr(5, -132000.5));
    ASSERT_TRUE(pc->GetVr(5, vr));
    EXPECT_EQ(vr, -132000.5);

    // Out of range, or fewer values than the count: refused, and the link stays usable.
    double one[1] = {0};
    // TableSize and VrSize are one past the last valid index. The last call passes a one-element
    // array but claims a count of 2.
    EXPECT_FALSE(pc->GetTable(TSimController::TableSize, 1, one));
    EXPECT_FALSE(pc->SetTable(-1, 1, one));
    EXPECT_FALSE(pc->GetVr(TSimController::VrSize, vr));
    EXPECT_FALSE(pc->SetTable(0, 2, one));
    EXPECT_TRUE(pc->IsOpen(3240));
    // A high cell still answers after the refusals above, which shows they did not spoil the link.
    EXPECT_TRUE(pc->GetTable(501112, 1, one));
}

TEST_F(VornPCTest, AxisVariablesPerBaseAndPerAxis) {
    int z[1] = {2};
    // Base selects axis 2, so the plain SetVariable that follows lands on axis 2, as the
    // simulator's own view confirms.
    ASSERT_TRUE(pc->Base(1, z));
    ASSERT_TRUE(pc->SetVariable("SPEED", 636.1667));
    double value = 0;
    ASSERT_TRUE(sim->AxisParameter(2, "SPEED", value));
    EXPECT_EQ(value, 636.1667);
    ASSERT_TRUE(pc->SetAxisVariable("FORCE_SPEED", 1, 1234.5));
    ASSERT_TRUE(pc->GetAxisVariable("FORCE_SPEED", 1, value));
    EXPECT_EQ(value, 1234.5);
    ASSERT_TRUE(pc->GetVariable("REP_DIST", value));
    EXPECT_GT(value, 1e6);
    ASSERT_TRUE(pc->GetAxisVariable("MPOS", 0, value));
    EXPECT_EQ(value, sim->Position()[0]);

    // MPOS refuses writes, an unknown name refuses reads, and axis 3 is refused for SPEED.
    EXPECT_FALSE(pc->SetVariable("MPOS", 0));
    EXPECT_FALSE(pc->GetVariable("NO_SUCH", value));
    EXPECT_FALSE(pc->SetAxisVariable("SPEED", 3, 1));
}

TEST_F(VornPCTest, InputsOutputsAndPrograms) {
    double state = -1;
    // In(first, last) reads inputs first to last as a number with first as bit 0. By default input
    // 0 reads 0 and input 7 reads 1.
    ASSERT_TRUE(pc->In(0, 0, state));
    EXPECT_EQ(state, 0);
    ASSERT_TRUE(pc->In(7, 7, state));
    EXPECT_EQ(state, 1); // guard closed
    sim->SetEstop(true);
    sim->SetGuardClosed(false);
    ASSERT_TRUE(pc->In(0, 0, state));
    EXPECT_EQ(state, 1);
    ASSERT_TRUE(pc->In(7, 7, state));
    EXPECT_EQ(state, 0);
    // With input 0 on and input 7 off, the range 0..7 gives 1: only bit 0 is set.
    ASSERT_TRUE(pc->In(0, 7, state));
    EXPECT_EQ(state, 1); // bit 0 only

    ASSERT_TRUE(pc->Op(8, 1));
    EXPECT_EQ(sim->Output(8), 1);
    ASSERT_TRUE(pc->Op(8, 0));
    EXPECT_EQ(sim->Output(8), 0);

    // Execute accepts both RUNTYPE spellings and refuses a PRINT. Run refuses an unknown program,
    // and running MAIN again while it runs still succeeds.
    EXPECT_TRUE(pc->Execute("RUNTYPE \"MAIN\", 1, 0"));
    EXPECT_TRUE(pc->Execute("RUNTYPE \"MAIN\",1"));
    EXPECT_FALSE(pc->Execute("PRINT 1"));
    EXPECT_FALSE(pc->Run("NOPROG"));
    EXPECT_FALSE(sim->MainRunning());
    EXPECT_TRUE(pc->Run("MAIN"));
    EXPECT_TRUE(pc->Run("MAIN"));
    EXPECT_TRUE(sim->MainRunning());
    EXPECT_TRUE(pc->Run("RAPIDSTOP(2)"));
}

TEST_F(VornPCTest, TwoThreadsNeverMixTheirAnswers) {
    // Each thread writes and reads back its own cell. The two value ranges, 1000..1199 and
    // -5000..-4801, never overlap, so an answer crossed between threads would fail the comparison.
    auto worker = [&](int cell, double base, bool& ok) {
        ok = true;
        for (int i = 0; i < 200 && ok; ++i) {
            double value[1] = {base + i};
            double back[1] = {0};
            ok = pc->SetTable(cell, 1, value) && pc->GetTable(cell, 1, back) && back[0] == value[0];
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(worker, 300, 1000, std::ref(ok1));
    std::thread t2(worker, 301, -5000, std::ref(ok2));
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST_F(VornPCTest, DroppedLinkIsSeenByIsOpenAndFailsRequests) {
    // Dropping the links on the simulator side is seen by IsOpen only after a while, hence the
    // poll.
    sim->DropLinks();
    EXPECT_TRUE(WaitFor([&] { return !pc->IsOpen(3240); }));
    double vr = 0;
    EXPECT_FALSE(pc->GetVr(0, vr));
    // Opening again finds the controller, which kept its state.
    pc->Open(2, 3240);
    ASSERT_TRUE(WaitFor([&] { return pc->IsOpen(3240); }));
    ASSERT_TRUE(pc->GetVr(0, vr));
    EXPECT_EQ(vr, 12.0);
    // Close takes effect at once, so IsOpen is checked with no wait.
    pc->Close();
    EXPECT_FALSE(pc->IsOpen(3240));
}

TEST_F(VornPCTest, OpenWaitsForTheGreetingAndForALateController) {
    // The controller holds its answer to the greeting until it is let go below.
    sim->SetHandshakeDelayMs(24 * 60 * 60 * 1000);
    pc->Open(2, 3240);
    EXPECT_FALSE(pc->IsOpen(3240));
    sim->SetHandshakeDelayMs(0);
    EXPECT_TRUE(WaitFor([&] { return pc->IsOpen(3240); }));

    // A controller that starts listening after Open is still found. Until then a listener that
    // accepts and closes at once, never greeting, sees the control try again and again.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Binding to port 0, from the zeroed address, lets the system pick a free port, which
    // getsockname then reads back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const int port = ntohs(sa.sin_port);
    SetControllerEndpoint({"127.0.0.1", port, 1});
    pc->Open(2, 3240);
    // Each accept-and-close here is one attempt by the client. Two of them show that it retries,
    // and it stays closed throughout.
    for (int attempt = 0; attempt < 2; ++attempt) {
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 300000), 1) << "attempt " << attempt;
        ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_FALSE(pc->IsOpen(3240));
    }
    ::close(listener);
    TSimConfig config;
    config.address = "127.0.0.1";
    // The late simulator takes the same port the endpoint already names, so the retrying client
    // finds it with no new Open.
    config.pcPort = port;
    config.cmdPort = -1;
    TSimController late(config);
    std::string error;
    ASSERT_TRUE(late.Start(error)) << error;
    EXPECT_TRUE(WaitFor([&] { return pc->IsOpen(3240); }));
    pc->Close();
}

TEST_F(VornPCTest, NeverOpensAnAddressOffTheLoopbackNetwork) {
    pc->Close();
    // A host off the loopback network: Open still returns, but IsOpen never turns true.
    pc->SetHostAddress("192.0.2.1");
    pc->Open(2, 3240);
    EXPECT_FALSE(pc->IsOpen(3240));
    // Whatever the control's attempts have come to by then: the link it opens with refuses the
    // address before a socket is made.
    TControllerLink link;
    std::string error;
    // Connect refuses the address even with the simulator's real port, and it fills in the error
    // text.
    EXPECT_FALSE(link.Connect("192.0.2.1", sim->PcPort(), 200, error));
    EXPECT_FALSE(error.empty());
    pc->Close();
    EXPECT_FALSE(pc->IsOpen(3240));
}

} // namespace
