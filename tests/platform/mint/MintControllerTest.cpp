/*
 * Tests TMintController against a TSimController that runs with manual time, so each test moves
 * the simulated clock itself with Advance. SetUp gives every test its own temporary folder, points
 * QUENDAL_REGISTRY at a registry file inside it, starts the simulator and makes its PC port the
 * controller endpoint. Most tests first call Connect, which links, downloads and runs a program,
 * then cancels, enables and sets the feedrate of axes 0 to 2. Event delivery is checked twice:
 * once through a Qt event loop, and once by polling DeliverEvents.
 */
#include "platform/mint/MintController.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/registry/Registry.h"
#include "platform/fileio/BoundedFile.h"
#include "tools/sim/SimController.h"
#include "tests/support/QtAppGuard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

class MintControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes that run at the same time from
        // sharing a folder or a registry file.
        folder = std::filesystem::temp_directory_path() / ("quendal-mint-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv("QUENDAL_REGISTRY", (folder / "registry.ini").c_str(), 1);
        TSimConfig config;
        config.manualTime = true;
        config.cmdPort = -1;
        // The homing test expects a demand of 0 after homing, which matches the home switch at the
        // origin rather than this starting position.
        config.initialPosition = {1000, 2000, -500};
        config.homeSwitch = {0, 0, 0};
        // With three buffered moves, a fourth move fits behind a running one, as
        // AFullBufferRefusesAfterItsWait relies on.
        config.contourBufferMoves = 3;
        config.contourWaitMs = 50;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        // Directs the controller's link to the simulator started just above.
        SetControllerEndpoint({"127.0.0.1", sim->PcPort(), 1});
    }
    void TearDown() override {
        // The controller is destroyed before the simulator it is linked to, and the endpoint is
        // cleared only after both are gone.
        mint.reset();
        sim.reset();
        ClearControllerEndpoint();
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder);
    }
    // Link, download, run and drives on, as the driver's connection does.
    void Connect() {
        ASSERT_TRUE(mint->SetUSBControllerLink(2)) << mint->LastError();
        std::string file = (folder / "pcb.55xx.mex").string();
        // The program text is 7 + 2 + 4 + 2 + 4 + 2 = 21 bytes, the size the first test expects
        // the simulator to receive.
        std::ofstream(file) << "Startup\r\nLoop\r\nEndL\r\n";
        ASSERT_TRUE(mint->DoMintFileDownload(file));
        ASSERT_TRUE(mint->DoMintRun());
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_TRUE(mint->DoCancel(axis));
            ASSERT_TRUE(mint->SetDriveEnable(axis, true));
            ASSERT_TRUE(mint->SetFeedrate(axis, 1000));
        }
    }
    void RunToIdle() {
        // Stops after at most 600 steps of 100 ms, which is 60 s of simulated time, even if an
        // axis never becomes idle.
        for (int i = 0; i < 600 && !(mint->Idle(0) && mint->Idle(1) && mint->Idle(2)); ++i) sim->Advance(100);
    }

    std::filesystem::path folder;
    std::unique_ptr<TSimController> sim;
    // Built when the fixture is constructed, which is before SetUp has set the endpoint and the
    // registry path.
    std::unique_ptr<TMintController> mint = std::make_unique<TMintController>();
};

TEST_F(MintControllerTest, ConnectsDownloadsAndKeepsTheContourSetUp) {
    Connect();
    EXPECT_EQ(sim->MintDownloadSize(), 21u);
    EXPECT_TRUE(sim->MintRunning());
    EXPECT_TRUE(sim->DriveEnabled(2));
    ASSERT_TRUE(mint->SetContourParameter(1, 3, 90));
    ASSERT_TRUE(mint->SetContourAngle(1, 35));
    ASSERT_TRUE(mint->SetContourMode(1, 9));
    EXPECT_EQ(sim->ContourParameter(1, 3), 90);
    EXPECT_EQ(mint->ContourAngle(1), 35);
    EXPECT_EQ(sim->ContourMode(1), 9);
    EXPECT_FALSE(mint->ErrorRaised());

    mint->SetAAABuild(5399);
    EXPECT_EQ(mint->AAABuild(), 5399);

    // A failed download raises the error flag, so it is cleared before the null link is checked on
    // its own.
    EXPECT_FALSE(mint->DoMintFileDownload((folder / "missing.mex").string()));
    EXPECT_TRUE(mint->ErrorRaised());
    mint->ClearError();
    EXPECT_TRUE(mint->SetNullLink());
    // Reading a register over the null link yields 0 and raises the error flag again.
    EXPECT_EQ(mint->Comms(5), 0);
    EXPECT_TRUE(mint->ErrorRaised());
}

TEST_F(MintControllerTest, OnlyARegularFileOfAProgramsSizeIsDownloaded) {
    ASSERT_TRUE(mint->SetUSBControllerLink(2)) << mint->LastError();
    const std::string fifo = (folder / "pipe.mex").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // no writer: a reader that opens it waits forever
    const std::string large = (folder / "large.mex").string();
    std::ofstream(large).close();
    // One byte over the limit is enough to be refused for size alone.
    std::filesystem::resize_file(large, fileio::MaxControllerCodeBytes + 1);
    struct Case {
        std::string file, why;
    } cases[] = {
        {fifo, "not a regular file"},
        {folder.string(), "not a regular file"},
        {large, "larger than 4 MiB, the largest file of this kind"},
        {(folder / "missing.mex").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(mint->DoMintFileDownload(c.file));
        EXPECT_TRUE(mint->ErrorRaised());
        EXPECT_EQ(mint->LastError(), "cannot read " + c.file + ": " + c.why);
        mint->ClearError();
    }
    EXPECT_EQ(sim->MintDownloadSize(), 0u); // nothing reached the controller
    EXPECT_TRUE(mint->Linked());
}

TEST_F(MintControllerTest, RegisterHandshakeOfAnMcode) {
    Connect();
    ASSERT_TRUE(mint->SetComms(18, 3));
    // Writing the mcode number to register 1 starts it; register 1 keeps reading 18 until the
    // simulator's dwell for that mcode has passed, and then reads 0.
    ASSERT_TRUE(mint->SetComms(1, 18));
    sim->Advance(50);
    EXPECT_EQ(mint->Comms(1), 18);
    sim->Advance(100);
    EXPECT_EQ(mint->Comms(1), 0);

    ASSERT_TRUE(mint->SetComms(36, 1));
    ASSERT_TRUE(mint->SetComms(1, 36));
    sim->Advance(2);
    EXPECT_EQ(mint->Comms(1), 0);

    // Registers hold single precision.
    ASSERT_TRUE(mint->SetComms(5, 78.74025));
    // 78.74025 comes back as its nearest float, not as the exact double.
    EXPECT_EQ(mint->Comms(5), static_cast<double>(78.74025f));

    // A negative dwell leaves mcode 9 unfinished, so register 1 still reads 18 after 10 s.
    sim->SetMcodeDwellMs(9, -1);
    ASSERT_TRUE(mint->SetComms(18, 9));
    ASSERT_TRUE(mint->SetComms(1, 18));
    sim->Advance(10000);
    EXPECT_EQ(mint->Comms(1), 18);
}

TEST_F(MintControllerTest, VectorAndCircleMovesWithTheFeedOverride) {
    Connect();
    // Register 5 works as the feed override in percent: at 50, feedrate 1000 gives segment speed
    // 500.
    ASSERT_TRUE(mint->SetComms(5, 50));
    int axes[3] = {0, 1, 2};
    double target[3] = {4000, 2000, -500};
    ASSERT_TRUE(mint->VectorA(3, axes, target));
    // A quarter circle about (4000, 3000), clockwise as the driver sends it: angle -90.
    ASSERT_TRUE(mint->CircleA(0, 1, 4000, 3000, -90));
    EXPECT_FALSE(mint->Idle(0));
    // One move runs and one waits, leaving 2 of the 3 buffer places free.
    EXPECT_EQ(mint->MoveBufferFree(0), 2);
    EXPECT_EQ(mint->MoveBufferStatus(1) & 8, 8);
    RunToIdle();
    EXPECT_NEAR(mint->PosDemand(0), 3000, 1e-6);
    EXPECT_NEAR(mint->PosDemand(1), 3000, 1e-6);
    auto segments = sim->Segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].speed, 500); // Feedrate 1000 at 50 %
    EXPECT_EQ(segments[1].kind, "arc");
    // 3000 steps at 500 steps/s.
    EXPECT_NEAR(segments[0].endMs - segments[0].startMs, 6000, 2);

    // A relative move of -3000 on X takes the X demand from 3000 back to 0.
    double relative[3] = {-3000, 0, 0};
    ASSERT_TRUE(mint->VectorR(3, axes, relative));
    RunToIdle();
    EXPECT_NEAR(mint->PosDemand(0), 0, 1e-6);

    // Once a drive is off, a vector move that includes its axis is refused and the error flag is
    // raised.
    ASSERT_TRUE(mint->SetDriveEnable(0, false));
    EXPECT_FALSE(mint->VectorA(3, axes, target));
    EXPECT_TRUE(mint->ErrorRaised());
}

TEST_F(MintControllerTest, AFullBufferRefusesAfterItsWait) {
    Connect();
    int axes[3] = {0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        double target[3] = {1000.0 + 100 * i, 0, 0};
        ASSERT_TRUE(mint->VectorA(3, axes, target)) << i; // one runs, three wait in the buffer
    }
    EXPECT_EQ(mint->MoveBufferFree(1), 0);
    EXPECT_EQ(mint->MoveBufferStatus(0) & 8, 0);
    double target[3] = {0, 0, 0};
    // A fifth move finds the buffer full, and the call fails with "full" in its message once its
    // wait has run out.
    EXPECT_FALSE(mint->VectorA(3, axes, target));
    EXPECT_NE(mint->LastError().find("full"), std::string::npos) << mint->LastError();
    // Three seconds of simulated time let queued moves finish, so a buffer place frees up for the
    // next move.
    sim->Advance(3000);
    mint->ClearError();
    EXPECT_TRUE(mint->VectorA(3, axes, target));
}

TEST_F(MintControllerTest, EventsArriveThroughTheEventLoop) {
    // Supplies the QCoreApplication whose processEvents call delivers the event below.
    TQtAppGuard app;
    Connect();
    std::vector<int> seen;
    mint->OnDPREvent = [&](int code) { seen.push_back(code); };
    ASSERT_TRUE(mint->InstallDPREventHandler(true));
    sim->RaiseEvent(7);
    // Waits at most 400 rounds of 5 ms of real time, since the event arrives asynchronously.
    for (int i = 0; i < 400 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(seen, std::vector<int>{7});
    ASSERT_TRUE(mint->InstallDPREventHandler(false));
}

TEST_F(MintControllerTest, HomingSingleAxisMovesStopAndInputs) {
    Connect();
    ASSERT_TRUE(mint->SetHome(2, 2)); // Z home lies in the positive direction
    sim->Advance(200);
    EXPECT_FALSE(mint->Idle(2));
    RunToIdle();
    EXPECT_EQ(mint->PosDemand(2), 0);
    ASSERT_TRUE(mint->SetHome(0, 0));
    ASSERT_TRUE(mint->SetHome(1, 0));
    RunToIdle();
    EXPECT_EQ(mint->PosDemand(0), 0);
    EXPECT_EQ(mint->PosDemand(1), 0);

    // Axis 0 runs for 1 s at feedrate 1000 from 0, so it stops near 1000.
    ASSERT_TRUE(mint->SetMoveA(0, 50000));
    sim->Advance(1000);
    ASSERT_TRUE(mint->DoStop(0));
    EXPECT_TRUE(mint->Idle(0));
    EXPECT_NEAR(mint->PosDemand(0), 1000, 2);

    EXPECT_EQ(mint->InState(0), 0);
    sim->SetEstop(true);
    sim->SetGuardClosed(false);
    EXPECT_EQ(mint->InState(0), (1 << 11) | (1 << 6));
    ASSERT_TRUE(mint->SetOut(0, 1));
    EXPECT_EQ(mint->Out(0), 1);
}

TEST_F(MintControllerTest, EventReportsReachTheHandler) {
    Connect();
    std::vector<int> seen;
    mint->OnDPREvent = [&](int code) { seen.push_back(code); };
    sim->RaiseEvent(5); // not installed yet: dropped
    ASSERT_TRUE(mint->InstallDPREventHandler(true));
    sim->RaiseEvent(18);
    sim->RaiseEvent(36);
    // No Qt loop runs here, so DeliverEvents is polled by hand until both codes have arrived or 1
    // s has passed.
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mint->DeliverEvents();
    }
    EXPECT_EQ(seen, (std::vector<int>{18, 36}));
    ASSERT_TRUE(mint->InstallDPREventHandler(false));
}

TEST_F(MintControllerTest, TimeoutComesFromTheRegistry) {
    // The per-test registry file starts out empty, so the default of 15000 ms applies.
    EXPECT_EQ(TMintController::ReadTimeoutSetting(), 15000);
    reg::TRegistry registry(reg::THive::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("\\Software\\Baldor\\MILServer\\", true));
    ASSERT_TRUE(registry.WriteInteger("ICMTimeoutBBP2", 150));
    EXPECT_EQ(TMintController::ReadTimeoutSetting(), 150);
    // A 600 ms handshake exceeds the 150 ms time-out read from the registry, so the link fails.
    sim->SetHandshakeDelayMs(600);
    EXPECT_FALSE(mint->SetUSBControllerLink(2));
    EXPECT_FALSE(mint->Linked());
}

} // namespace
