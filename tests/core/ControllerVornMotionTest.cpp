#include "core/ControllerVornMotion.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/NumText.h"
#include "core/UiUtilities.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/fileio/BoundedFile.h"
#include "tests/core/DriverTestPump.h"
#include "tests/core/HookedVornPC.h"
#include "tests/core/VornTestSupport.h"
#include "tests/support/QtAppGuard.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

namespace {

using Lines = std::vector<std::string>;

// Records as text: "x y z" for a move, "speed s" for a speed.
Lines RecordTexts(const TVornThread& thread) {
    Lines texts;
    for (const auto& record : thread.QueuedRecords()) {
        if (const auto* m = std::get_if<TMove>(&record))
            texts.push_back(FloatToText(m->x) + " " + FloatToText(m->y) + " " + FloatToText(m->z));
        else if (const auto* s = std::get_if<TNewSpeed>(&record))
            texts.push_back("speed " + FloatToText(s->newSpeed));
        else
            texts.push_back("other");
    }
    return texts;
}

class VornDriverTest : public ::testing::Test {
protected:
    VornDriverTest() : uiGuard(ui), program("12\n") {
        ui.SetClock(0, 0);
        MakeDriver();
    }
    void MakeDriver() {
        driver.reset();
        auto pc = std::make_unique<THookedVornPC>();
        fake = pc.get();
        driver = std::make_unique<TControllerVornMotion>(std::move(pc));
        fake->SetCell(118, 1);
        fake->SetInput(7, 1); // guard closed
        fake->ClearCalls();
    }
    ~VornDriverTest() override { driver.reset(); }

    void OpenLink() {
        fake->SetOpen(true);
        fake->ClearCalls();
    }
    bool Connect() {
        const bool ok = driver->Connect();
        fake->ClearCalls();
        return ok;
    }

    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard;
    TParamsGuard params{"/nonexistent/quendal/Vantorelle6"};
    TTempProgramFolder program;
    std::function<void()> onPump;
    TDriverTestPump pump{ui, onPump};
    THookedVornPC* fake = nullptr;
    std::unique_ptr<TControllerVornMotion> driver;
};

// ---- Connection ----

TEST_F(VornDriverTest, ConnectWithEqualVersionsSetsUpTheTable) {
    fake->SetVr(0, 12);
    fake->RecordBeats(true);
    ASSERT_TRUE(driver->Connect());
    EXPECT_TRUE(ui.Messages().empty());
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(driver->StreamingThread().Running());
    const Lines expected = {"BASE 1 0", "SETVAR CREEP 1667", "BASE 1 1", "SETVAR CREEP 1667", "BASE 1 2",
                            "SETVAR CREEP 1667", "SETTABLE 42 1 0", "SETTABLE 43 1 -132000", "SETTABLE 44 1 84000",
                            "SETTABLE 45 1 -2000", "SETTABLE 46 1 394", "SETTABLE 47 1 -2756", "SETTABLE 39 1 400",
                            "SETTABLE 57 1 78.74025",
                            // an old run's records left in the table are cleared before MAIN may take any
                            "SETTABLE 999 1 0", "SETTABLE 998 1 0", "SETTABLE 999 1 0", "SETTABLE 998 1 0",
                            // MAIN watches the heartbeat from here on: old flags cleared, a beat there
                            "SETTABLE 121 1 0", "SETTABLE 122 1 0", "SETTABLE 120 1 1", "SETTABLE 119 1 1"};
    const Lines calls = fake->Calls();
    const auto first = std::find(calls.begin(), calls.end(), "BASE 1 0");
    ASSERT_NE(first, calls.end());
    ASSERT_GE(calls.end() - first, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(Lines(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(fake->HostAddress(), ControllerAddress);
}

TEST_F(VornDriverTest, OlderCodeOnTheMachineAsksTheOperator) {
    program.WriteVersion("13");
    fake->SetVr(0, 12.5); // compared by its whole part, shown rounded to even
    ui.QueueAnswer(ui::TMsgResult::Cancel);
    ASSERT_TRUE(driver->Connect());
    const auto calls = ui.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "The code in this installation is V13 and the code on the machine is V12. The machine "
                             "will now be updated.");
    EXPECT_EQ(calls[0].buttons, ui::TMsgButtons::OkCancel);
    EXPECT_EQ(fake->Vr(0), 12.5);
    EXPECT_TRUE(fake->Called("SETTABLE 119 1 1"));
}

TEST_F(VornDriverTest, AgreedUpdateStoresTheVersionAndQueuesQuit) {
    TQtAppGuard app;
    program.WriteVersion("13");
    fake->SetVr(0, 12);
    bool updated = false;
    TVornCodeUpdateGuard update([&](std::string&) {
        updated = !fake->IsOpen(3240); // the driver hands the controller over with the link closed
        return true;
    });
    ASSERT_TRUE(driver->Connect());
    EXPECT_TRUE(updated);
    EXPECT_EQ(fake->Vr(0), 13);
    const Lines calls = fake->Calls();
    const auto setVr = std::find(calls.begin(), calls.end(), "SETVR 0 13");
    ASSERT_NE(setVr, calls.end());
    EXPECT_EQ(*(setVr + 1), "EXECUTE RUNTYPE \"MAIN\", 1, 0");
    EXPECT_EQ(*(setVr + 2), "RUN MAIN");
    EXPECT_EQ(ui.Messages().back(), "Update Complete");
    EXPECT_TRUE(driver->Connected);
    QTimer::singleShot(5000, &*app, [&] { app->exit(7); });
    EXPECT_TRUE(ui::QuitRequested());
    EXPECT_EQ(ui::RunMessageLoop(), 0); // the kept request ends the loop as it starts
}

TEST_F(VornDriverTest, FailedUpdateLeavesTheVersionAndFailsTheConnect) {
    program.WriteVersion("13");
    fake->SetVr(0, 12);
    TVornCodeUpdateGuard update([](std::string& failure) {
        failure = "project load refused";
        return false;
    });
    EXPECT_FALSE(driver->Connect());
    EXPECT_EQ(ui.Messages().back(), "The machine code update failed: project load refused");
    EXPECT_EQ(fake->Vr(0), 12);
    EXPECT_FALSE(fake->Called("SETVR 0 13"));
    EXPECT_FALSE(driver->Connected);
    EXPECT_FALSE(driver->StreamingThread().Started());
}

TEST_F(VornDriverTest, ControllerThatDoesNotComeBackFailsTheUpdate) {
    program.WriteVersion("13");
    fake->SetVr(0, 12);
    TVornCodeUpdateGuard update([this](std::string&) {
        fake->SetOpenOnOpen(false);
        return true;
    });
    onPump = [this] { ui.AdvanceClock(500); };
    EXPECT_FALSE(driver->Connect());
    EXPECT_EQ(ui.Messages().back(), "The machine code update failed: the machine did not answer after the update");
    EXPECT_FALSE(fake->Called("SETVR 0 13"));
    EXPECT_FALSE(fake->Called("RUN MAIN"));
}

TEST_F(VornDriverTest, BadVersionFileFailsTheConnectWithAMessage) {
    struct Case {
        const char* text; // nullptr: no file
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Cannot open file"}, {"12a", "'12a' is not a valid integer value"},
        {"", "'' is not a valid integer value"}, {" \r\n", "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "missing");
        ui.Clear();
        if (c.text)
            program.WriteVersion(c.text);
        else
            program.RemoveVersion();
        EXPECT_FALSE(driver->Connect());
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_NE(ui.Messages()[0].find(c.message), std::string::npos) << ui.Messages()[0];
        EXPECT_FALSE(driver->Connected);
        EXPECT_FALSE(driver->StreamingThread().Started());
    }
}

TEST_F(VornDriverTest, VersionFileThatIsNoFileFailsTheConnectWithAMessage) {
    // A named pipe with no writer would hold the connection for good; a folder or a huge file holds
    // no version either.
    const std::string path = program.VersionPath();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"folder", [&] { std::filesystem::create_directory(path); }, "not a regular file"},
        {"huge",
         [&] {
             std::ofstream(path).close();
             std::filesystem::resize_file(path, fileio::MaxControllerCodeBytes + 1);
         },
         "larger than 4 MiB, the largest file of this kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Clear();
        std::filesystem::remove_all(path);
        c.make();
        EXPECT_FALSE(driver->Connect());
        EXPECT_EQ(ui.Messages(), Lines{"Cannot read file \"" + path + "\": " + c.why + "."});
        EXPECT_FALSE(driver->Connected);
        EXPECT_FALSE(driver->StreamingThread().Started());
    }
}

TEST_F(VornDriverTest, LinkThatNeverOpensFailsSilentlyAfterTwoSeconds) {
    fake->SetOpenOnOpen(false);
    const auto start = ui.TickCountMs();
    EXPECT_FALSE(driver->Connect());
    EXPECT_GE(ui.TickCountMs() - start, 2000u);
    EXPECT_LT(ui.TickCountMs() - start, 2500u);
    EXPECT_TRUE(ui.Calls().empty());
    EXPECT_FALSE(driver->StreamingThread().Started());
}

TEST_F(VornDriverTest, ReconnectRepeatsTheSetUpWithTheSameThread) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    driver->Disconnect();
    EXPECT_EQ(fake->Cell(119), 0);
    EXPECT_TRUE(driver->Connected); // the link stays open
    ASSERT_TRUE(driver->Connect());
    EXPECT_EQ(fake->Cell(119), 1);
    EXPECT_TRUE(fake->Called("GETVR 0"));
    EXPECT_TRUE(driver->StreamingThread().Running());
}

TEST_F(VornDriverTest, DestroyWhileConnectedTellsTheController) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    std::vector<int> pcConnected;
    fake->afterSetTable = [&](int first) {
        if (first == 119)
            pcConnected.push_back(1);
    };
    driver.reset();
    EXPECT_EQ(pcConnected.size(), 1u);
}

TEST_F(VornDriverTest, LostLinkIsSeenByTheStatusPoll) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    driver->ReadStatus();
    EXPECT_TRUE(driver->Connected);
    fake->SetOpen(false);
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    driver->WaitForMotionComplete(); // returns although nothing reports motion done
}

TEST_F(VornDriverTest, ALinkFoundLostLeavesTheMachineUnhomed) {
    // A controller that comes back may have restarted: its axes are no longer referenced.
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    driver->Homed = true;
    fake->SetOpen(false);
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    EXPECT_FALSE(driver->Homed);
}

// ---- Queued moves and feed ----

TEST_F(VornDriverTest, ZMovesApartFromXAndY) {
    driver->DoLinearBuffered(10, 20, -1); // first move: to X 0, Y 0 at its own height first
    driver->DoLinearBuffered(0, 0, 5);    // up, then across
    driver->DoLinearBuffered(30, 40, 0);  // across, then down
    driver->DoRapidBuffered(50, 60, 5);   // up, then across
    driver->DoLinearBuffered(70, 60, 5);  // level: one record
    EXPECT_EQ(RecordTexts(driver->StreamingThread()),
              (Lines{"0 0 -79", "4000 8000 -79", "4000 8000 394", "0 0 394", "12000 16000 394", "12000 16000 0",
                     "12000 16000 394", "20000 24000 394", "28000 24000 394"}));
}

TEST_F(VornDriverTest, StoppedDropsMovesButTheGuardedMoveSucceeds) {
    driver->Stop();
    EXPECT_TRUE(driver->DoLinearBufferedMachine(-10, 10, 0));
    EXPECT_TRUE(RecordTexts(driver->StreamingThread()).empty());
    driver->StopReset();
    EXPECT_TRUE(driver->DoLinearBufferedMachine(-10, 10, 0));
    EXPECT_FALSE(RecordTexts(driver->StreamingThread()).empty());
}

TEST_F(VornDriverTest, EqualFeedsSendOneSpeedUntilAStop) {
    driver->SetFeed(1000);
    driver->SetFeed(1000);
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), Lines{"speed 6667"});
    driver->Stop(); // purges the queue, and with it the speed record
    driver->StopReset();
    driver->SetFeed(1000);
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), Lines{"speed 6667"});
}

// Sent to each axis by name: the base axes stay as another operation set them.
TEST_F(VornDriverTest, FeedOverrideIsClampedAndSentToEveryAxis) {
    struct Case {
        double value, stored;
        const char* factor;
    };
    for (const Case& c : {Case{150, 100, "1"}, Case{2, 5, "0.05"}, Case{50, 50, "0.5"}}) {
        fake->ClearCalls();
        driver->SetFeedOverride(c.value);
        EXPECT_EQ(driver->FeedOverride(), c.stored);
        const std::string set = std::string("SETAXISVAR LOOKAHEAD_FACTOR ");
        EXPECT_EQ(fake->Calls(), (Lines{set + "0 " + c.factor, set + "1 " + c.factor, set + "2 " + c.factor}));
    }
}

TEST_F(VornDriverTest, StopPurgesStopsAndCancels) {
    OpenLink();
    driver->DoLinearBuffered(-10, 10, 0);
    driver->Stop();
    EXPECT_EQ(driver->StreamingThread().PendingRecords(), 0u);
    const Lines calls = fake->CallsStartingWith("");
    // An M-code request MAIN has not taken goes too.
    const Lines expected = {"SETTABLE 999 1 0", "SETTABLE 998 1 0", "SETTABLE 999 1 0", "SETTABLE 998 1 0",
                            "SETTABLE 18 1 0",  "SETTABLE 1 1 0",   "RAPIDSTOP",        "BASE 1 0",
                            "CANCEL 2",         "BASE 1 1",         "CANCEL 2",         "BASE 1 2",
                            "CANCEL 2",         "SETTABLE 200 1 0"};
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

// The axes were told to stop at once; a controller that never reports them at rest (its program
// not running) holds the stop only for its bound, and a program asked to end not at all. Other
// waits stay unbounded: a long move is no failure.
TEST_F(VornDriverTest, AStopWaitsForRestOnlySoLong) {
    OpenLink();
    fake->SetCell(118, 0);
    std::vector<std::string> debug;
    driver->SetOnDebugMessage([&](void*, const std::string& text) { debug.push_back(text); });
    auto start = ui.TickCountMs();
    driver->Stop();
    EXPECT_GE(ui.TickCountMs() - start, std::uint64_t(TControllerBasic::StopSettleMs));
    EXPECT_LT(ui.TickCountMs() - start, std::uint64_t(TControllerBasic::StopSettleMs) + 1000);
    EXPECT_EQ(debug, std::vector<std::string>{"Stop: the controller does not report its axes at rest"});
    EXPECT_FALSE(driver->AtRest);

    ui::RequestQuit(); // a signal while the window is made: nothing waits for the controller
    start = ui.TickCountMs();
    driver->Stop();
    EXPECT_LT(ui.TickCountMs() - start, 1000u);
    EXPECT_FALSE(driver->AtRest);
    // But the quit cuts short only a stop the controller has answered without rest: a machine
    // that stands says so at once, and the stop on the way out is no stop that failed.
    fake->SetCell(118, 1);
    debug.clear();
    driver->Stop();
    EXPECT_TRUE(driver->AtRest);
    EXPECT_TRUE(debug.empty());
    fake->SetCell(118, 0);
    ui::RunMessageLoop(); // serves the request (no application here)

    fake->SetCell(118, 1);
    driver->Stop();
    EXPECT_TRUE(driver->AtRest);
    fake->SetCell(118, 0);

    int pumps = 0;
    onPump = [&] {
        if (++pumps == 2 * TControllerBasic::StopSettleMs / 10) fake->SetCell(118, 1);
    };
    driver->WaitForMotionComplete();
    EXPECT_EQ(pumps, 2 * TControllerBasic::StopSettleMs / 10);
}

// The streaming thread counts a batch into the table at any moment of a wait. MAIN's "done" read
// before that batch was counted says nothing of it: the wait must not end on it once the queue
// has emptied meanwhile, but only when MAIN reports the batch made.
TEST_F(VornDriverTest, AWaitEndsOnlyOnRestReadAfterTheLastBatchWasCounted) {
    // The hooks are set before the streaming thread starts, which calls them, and stay until it
    // has ended (the driver goes at the end).
    bool armed = false, counted = false; // read by the driver's thread only
    fake->afterSetTable = [&](int first) {
        if (first == VornCells::WriteCounter)
            fake->SetCell(VornCells::MotionDone, 0); // MAIN takes the batch
    };
    fake->afterGetTable = [&](int first) {
        if (first != VornCells::MotionDone || !armed || counted)
            return;
        // MAIN has just answered "done": now the batch goes in and is counted.
        counted = true;
        fake->RefuseNothing();
        const auto start = std::chrono::steady_clock::now();
        while (driver->StreamingThread().PendingRecords() > 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::minutes(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    // The batch waits on the PC's side until MAIN has answered the wait's first read.
    fake->Refuse("SETTABLE 1000 ");
    driver->DoLinearBufferedMachine(-10, 10, 0);
    int pumps = 0, madeAt = -1;
    onPump = [&] {
        if (counted && ++pumps == 20) {
            madeAt = pumps;
            fake->SetCell(VornCells::MotionDone, 1);
        }
    };
    armed = true;
    driver->WaitForMotionComplete();
    onPump = nullptr;
    EXPECT_TRUE(counted);
    EXPECT_EQ(driver->StreamingThread().PendingRecords(), 0u);
    EXPECT_EQ(madeAt, 20) << "the wait ended on a stale report of rest";
    driver.reset();
}

TEST_F(VornDriverTest, StopTakesTheLastPositionFromTheController) {
    OpenLink();
    fake->SetAxisVariable("DPOS", 0, -4000);
    fake->SetAxisVariable("DPOS", 1, 8000);
    driver->Stop();
    driver->StopReset();
    driver->DoLinearBuffered(-20, 20, 0); // level with the stop position: one record
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), Lines{"-8000 8000 0"});
}

TEST_F(VornDriverTest, JogStopLeavesManualMovesWorking) {
    OpenLink();
    driver->LinearJog(0, 1);
    driver->LinearJogStop();
    EXPECT_TRUE(driver->DoLinearBufferedMachine(-10, 10, 0));
    EXPECT_FALSE(RecordTexts(driver->StreamingThread()).empty());
}

TEST_F(VornDriverTest, AStopWhileAJogStopsStays) {
    OpenLink();
    driver->LinearJog(0, 1);
    bool pressed = false;
    onPump = [&] {
        if (pressed) return;
        pressed = true;
        driver->Stop(); // the operator's STOP while the axes come to rest
    };
    driver->LinearJogStop();
    onPump = nullptr;
    ASSERT_TRUE(pressed);
    // Still stopped: moves are dropped until RESET.
    EXPECT_TRUE(driver->DoLinearBufferedMachine(-10, 10, 0));
    EXPECT_TRUE(RecordTexts(driver->StreamingThread()).empty());
}

TEST_F(VornDriverTest, RelativeMoveStartsFromTheDemandPosition) {
    OpenLink();
    fake->SetAxisVariable("DPOS", 0, -40000);
    fake->SetAxisVariable("DPOS", 1, 8000);
    driver->DoLinearRelative(10, 0, 0);
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), Lines{"-36000 8000 0"});
    driver->DoLinearRelative(200, 0, 0);
    EXPECT_EQ(ui.Messages(),
              (Lines{"Machine move is out of the machines working area by: X:100.000 Y:0.000 Z:0.000"}));
    EXPECT_EQ(driver->StreamingThread().PendingRecords(), 1u);
}

// ---- Arcs ----

TEST_F(VornDriverTest, ArcGoesInRealMillimetresRelativeToTheDemandPosition) {
    OpenLink();
    driver->SetFrame({{-100, 10, -5}});
    fake->SetAxisVariable("DPOS", 0, -40000);
    fake->SetAxisVariable("DPOS", 1, 4000);
    driver->ArcXYBuffered(10.6, 0, 5.3, 0, 1);
    EXPECT_EQ(fake->CallsStartingWith("BASE"), Lines{"BASE 2 0 1"});
    EXPECT_TRUE(fake->Called("MOVEHELICALSP 4240 0 2120 0 1 0"));
    // A rise after the arc starts from the arc's end, not from where the arc began.
    driver->DoLinearBuffered(-89.4, 10, 0);
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), (Lines{"-35760 4000 0", "-35760 4000 0"}));
}

TEST_F(VornDriverTest, ArcsOutsideTheWorkingAreaAreRefused) {
    // Default travel X -330..0, Y -5..210. The arc starts where the axes stand: (-10, 100).
    struct Case {
        const char* name;
        double e1, e2, c1, c2;
        int direction;
        const char* message; // null: sent
    };
    const Case cases[] = {
        {"a half circle to the left stays inside", -10, 150, -10, 125, 1, nullptr},
        {"the same half circle to the right bulges past X 0", -10, 150, -10, 125, 0,
         "Arc move is out of the machines working area by: X:15.000 Y:0.000 Z:0.000"},
        {"an end far outside", 4990, 100, 2490, 100, 1,
         "Arc move is out of the machines working area by: X:4990.000 Y:2390.000 Z:0.000"},
        {"a whole circle passes every side", -10, 100, -10, 200, 1,
         "Arc move is out of the machines working area by: X:90.000 Y:90.000 Z:0.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDriver();
        OpenLink();
        ui.Clear();
        fake->SetAxisVariable("DPOS", 0, -4000);
        fake->SetAxisVariable("DPOS", 1, 40000);
        EXPECT_EQ(driver->ArcXYBuffered(c.e1, c.e2, c.c1, c.c2, c.direction), c.message == nullptr);
        EXPECT_EQ(fake->CallsStartingWith("MOVEHELICALSP").size(), c.message ? 0u : 1u);
        EXPECT_EQ(ui.Messages(), c.message ? Lines{c.message} : Lines{});
    }
}

TEST_F(VornDriverTest, ArcInTheXZPlaneUsesTheZScale) {
    OpenLink();
    driver->ArcXZBuffered(-10, -2, -5, -2, 0);
    EXPECT_TRUE(fake->Called("BASE 2 0 2"));
    EXPECT_TRUE(fake->Called("MOVEHELICALSP -4000 -157 -2000 -157 0 0"));
    EXPECT_EQ(driver->LastQueued(), (TRVector{-10, 0, -2}));
}

// ---- Jog ----

TEST_F(VornDriverTest, JogSpeedsAndTargets) {
    OpenLink();
    std::vector<std::string> debug;
    driver->SetOnDebugMessage([&](void*, const std::string& text) { debug.push_back(text); });
    struct Case {
        int axis, direction;
        double jogSpeed, force, endMove, startMove;
        const char* move;
    };
    const Case cases[] = {
        {2, 1, 4000, 636.1666667, 616.1666667, 596.1666667, "MOVEABSSP 1 394 2"},
        {2, -1, 4000, 636.1666667, 616.1666667, 596.1666667, "MOVEABSSP 1 -2756 2"},
        {0, -1, 4000, 26646.666667, 26626.666667, 26606.666667, "MOVEABSSP 1 -132000 0"},
        {2, 1, 10, 1, 1, 1, "MOVEABSSP 1 394 2"}, // slow jogs keep positive speeds
    };
    for (const auto& c : cases) {
        fake->ClearCalls();
        debug.clear();
        params->JogSpeed = c.jogSpeed;
        driver->LinearJog(c.axis, c.direction);
        EXPECT_NEAR(fake->AxisVariable("FORCE_SPEED", c.axis), c.force, 1e-4);
        EXPECT_NEAR(fake->AxisVariable("ENDMOVE_SPEED", c.axis), c.endMove, 1e-4);
        EXPECT_NEAR(fake->AxisVariable("STARTMOVE_SPEED", c.axis), c.startMove, 1e-4);
        EXPECT_TRUE(fake->Called(c.move)) << c.move;
        ASSERT_EQ(debug.size(), 2u);
        EXPECT_EQ(debug[1], "StartedJog");
    }
    EXPECT_EQ(debug[0], "Jogging to:394 on axis:2");
}

// ---- Homing ----

TEST_F(VornDriverTest, HomingSequence) {
    OpenLink();
    fake->SetAxisVariable("REP_DIST", 0, 123456);
    fake->ClearCalls();
    driver->HomeAll();
    EXPECT_TRUE(driver->Homed);
    const Lines expected = {
        "GETVAR REP_DIST", "BASE 1 2", "SETVAR SPEED 1666.75", "SETVAR FS_LIMIT 123456", "SETVAR RS_LIMIT -123456",
        "DATUM 3 2", "BASE 1 0", "SETVAR SPEED 6667", "SETVAR FS_LIMIT 123456", "SETVAR RS_LIMIT -123456",
        "DATUM 3 0", "BASE 1 1", "SETVAR FORCE_SPEED 6667", "BASE 1 1", "SETVAR SPEED 6667",
        "SETVAR FS_LIMIT 123456", "SETVAR RS_LIMIT -123456", "DATUM 4 1", "BASE 1 1", "SETVAR SPEED 6667",
        "BASE 1 0", "SETVAR FS_LIMIT 0", "SETVAR RS_LIMIT -132000", "BASE 1 1", "SETVAR FS_LIMIT 84000",
        "SETVAR RS_LIMIT -2000", "BASE 1 2", "SETVAR FS_LIMIT 394", "SETVAR RS_LIMIT -2756", "BASE 3 0 1 2",
        "MOVEABS 3 0 0 0"};
    Lines calls;
    for (const auto& call : fake->Calls())
        if (call.rfind("GETTABLE", 0) != 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(RecordTexts(driver->StreamingThread()), Lines{"speed 333"}); // Feed 0 clamps to 50 mm/min
}

TEST_F(VornDriverTest, HomingWithoutSuccessIsNotHomed) {
    struct Case {
        const char* name;
        std::function<void()> interrupt;
        bool xyHomed;
    };
    const Case cases[] = {
        {"stop", [this] { driver->Stop(); }, false},
        {"link lost", [this] { fake->SetOpen(false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLink();
        driver->StopReset();
        bool done = false;
        onPump = [&] {
            if (!done && fake->Called("DATUM 3 2")) {
                done = true;
                c.interrupt();
            }
        };
        driver->HomeAll();
        onPump = nullptr;
        EXPECT_FALSE(driver->Homed);
        EXPECT_EQ(fake->Called("DATUM 3 0"), c.xyHomed);
        EXPECT_TRUE(fake->Called("SETVAR RS_LIMIT -2756")); // limits restored in every case
    }
}

// The feed-override bar moved in any wait of homing (which pumps messages): every datum still
// homes its own axis (Z's used to go to X, with the tool down), and nothing changes the base axes
// that homing set up.
TEST_F(VornDriverTest, AFeedOverrideInsideHomingLeavesEveryDatumOnItsAxis) {
    OpenLink();
    Lines overrideCalls;
    onPump = [&] {
        const std::size_t before = fake->Calls().size();
        driver->SetFeedOverride(50);
        const Lines calls = fake->Calls();
        overrideCalls.insert(overrideCalls.end(), calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    };
    driver->HomeAll();
    onPump = nullptr;
    EXPECT_EQ(fake->CallsStartingWith("DATUM"), (Lines{"DATUM 3 2", "DATUM 3 0", "DATUM 4 1"}));
    ASSERT_FALSE(overrideCalls.empty());
    for (const std::string& call : overrideCalls) EXPECT_EQ(call.rfind("BASE", 0), std::string::npos) << call;
    EXPECT_TRUE(driver->Homed);
}

// ---- M-codes, tool changes, output ----

TEST_F(VornDriverTest, MCodeWaitsForTheController) {
    OpenLink();
    std::vector<std::string> errors;
    driver->SetOnErrorMessage([&](void*, const std::string& text) { errors.push_back(text); });
    fake->afterSetTable = [&](int first) {
        if (first == 18)
            fake->SetCell(1, 1);
    };
    const auto requested = ui.TickCountMs();
    onPump = [&] {
        if (ui.TickCountMs() - requested > 800)
            fake->SetCell(1, 0);
    };
    driver->DoMCodeBuffered(8, -1);
    EXPECT_TRUE(fake->Called("SETTABLE 18 1 8"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(VornDriverTest, MCodeThatDoesNotCompleteIsReported) {
    struct Case {
        const char* name;
        bool escape, dropLink;
        std::uint64_t minMs, maxMs;
    };
    const Case cases[] = {
        {"time-out", false, false, 5500, 6000},
        {"escape", true, false, 500, 700},
        {"link lost", false, true, 0, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLink();
        std::vector<std::string> errors;
        driver->SetOnErrorMessage([&](void*, const std::string& text) { errors.push_back(text); });
        fake->SetCell(1, 1); // never clears
        ui.SetEscapePressed(c.escape);
        if (c.dropLink) {
            fake->SetOpen(false);
            fake->Refuse("GETTABLE");
        }
        const auto start = ui.TickCountMs();
        driver->DoMCodeBuffered(8, -1);
        const auto took = ui.TickCountMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(errors, Lines{"MCode: M8 did not complete"});
        ui.SetEscapePressed(false);
    }
}

TEST_F(VornDriverTest, ToolChangeAsksOnceTheGuardIsClosed) {
    OpenLink();
    fake->SetInput(7, 0); // guard open
    const auto start = ui.TickCountMs();
    onPump = [&] {
        if (ui.TickCountMs() - start > 2000)
            fake->SetInput(7, 1);
    };
    driver->DoMCodeBuffered(603, 1.5);
    EXPECT_EQ(ui.Messages(), Lines{"Please change to tool number 3 now\rTool Diameter: 1.500mm"});
    EXPECT_GT(ui.TickCountMs() - start, 2000u);
    driver->DoMCodeBuffered(603, 1.5); // already fitted
    EXPECT_EQ(ui.Messages().size(), 1u);
    EXPECT_TRUE(fake->CallsStartingWith("SETTABLE 18").empty()); // the controller is not involved
}

TEST_F(VornDriverTest, StopDuringAToolChangeWaitSkipsIt) {
    OpenLink();
    fake->SetInput(0, 1); // emergency stop
    onPump = [&] { driver->Stop(); };
    driver->DoMCodeBuffered(604, 2);
    onPump = nullptr;
    EXPECT_TRUE(ui.Messages().empty());
    fake->SetInput(0, 0);
    driver->StopReset();
    driver->DoMCodeBuffered(604, 2); // the tool was never fitted: asked now
    EXPECT_EQ(ui.Messages().size(), 1u);
}

TEST_F(VornDriverTest, SpindleIsOutputEight) {
    driver->setOutput(0, true);
    driver->setOutput(0, false);
    EXPECT_EQ(fake->Calls(), (Lines{"OP 8 1", "OP 8 0"}));
}

TEST_F(VornDriverTest, StatusText) {
    OpenLink();
    driver->ReadStatus();
    EXPECT_EQ(driver->StatusString, GuardEstopStatusText(false, false));
    fake->SetInput(0, 1);
    fake->SetInput(7, 0);
    driver->ReadStatus();
    EXPECT_TRUE(driver->IsEstopped);
    EXPECT_TRUE(driver->GuardOpen);
    EXPECT_EQ(driver->StatusString, GuardEstopStatusText(true, true));
}

// ---- STOP inside every wait ----

// What no call after a STOP may be: a move or homing start, an output, an M-code request (with
// its busy mark), a program start, or a speed that prepares a homing axis.
bool MovesOrSwitches(const std::string& call) {
    // A STOP clears an M-code request MAIN has not taken: that asks for nothing.
    if (call == "SETTABLE 18 1 0" || call == "SETTABLE 1 1 0")
        return false;
    for (const char* word : {"DATUM", "MOVEABS", "MOVEHELICALSP", "OP ", "RUN ", "SETTABLE 18 ", "SETTABLE 1 1 ",
                             "SETVAR SPEED", "SETVAR FORCE_SPEED", "SETAXISVAR"})
        if (call.rfind(word, 0) == 0)
            return true;
    return false;
}

struct TWaitingOperation {
    const char* name;
    std::function<void(TControllerVornMotion&)> run;
    // The controller's side, at every pump (an M-code that completes, a guard that closes).
    std::function<void(THookedVornPC&, int pump)> controller;
};

void PrintTo(const TWaitingOperation& operation, std::ostream* out) { *out << operation.name; }

class VornStopTest : public VornDriverTest, public ::testing::WithParamInterface<TWaitingOperation> {
protected:
    // Runs the operation; at pump `stopAt` (when >= 0) presses STOP, or interrupts it as given.
    // Returns the pumps made and the first pump of every wait (a run of pumps with no call to the
    // controller between them).
    std::vector<int> Run(int stopAt, std::size_t& callsAfterStop, const std::function<void()>& interrupt = {}) {
        MakeDriver(); // a fresh driver: no tool fitted, nothing homed
        OpenLink();
        std::vector<int> waitStarts;
        std::size_t lastCalls = SIZE_MAX;
        int pump = 0;
        callsAfterStop = SIZE_MAX;
        onPump = [&] {
            const std::size_t calls = fake->Calls().size();
            if (calls != lastCalls)
                waitStarts.push_back(pump);
            lastCalls = calls;
            if (pump == stopAt) {
                if (interrupt)
                    interrupt();
                else
                    driver->Stop();
                callsAfterStop = fake->Calls().size();
                lastCalls = callsAfterStop;
            }
            if (GetParam().controller)
                GetParam().controller(*fake, pump);
            ++pump;
        };
        GetParam().run(*driver);
        onPump = nullptr;
        return waitStarts;
    }
};

// A STOP, or the status poll finding the link lost while the window connects again at once: the
// operation must not go on against the link that came back.
TEST_P(VornStopTest, NothingMovesOrSwitchesAfterAStopInAnyWait) {
    std::size_t unused = 0;
    const std::vector<int> waits = Run(-1, unused);
    ASSERT_FALSE(waits.empty());
    // A STOP purges the queue; a lost link leaves what was queued before it.
    std::size_t queuedBefore = 0;
    const std::pair<const char*, std::function<void()>> interrupts[] = {
        {"STOP", {}},
        {"link lost and back",
         [&] {
             queuedBefore = RecordTexts(driver->StreamingThread()).size();
             driver->Connected = true;
             fake->SetOpen(false);
             driver->ReadStatus();
             ASSERT_FALSE(driver->Connected);
             fake->SetOpen(true);
             driver->Connected = true;
         }},
    };
    for (const auto& [interruptName, interrupt] : interrupts) {
        for (const int stopAt : waits) {
            SCOPED_TRACE(std::string(interruptName) + " at pump " + std::to_string(stopAt));
            ui.Clear();
            queuedBefore = 0;
            std::size_t afterStop = 0;
            Run(stopAt, afterStop, interrupt);
            ASSERT_NE(afterStop, SIZE_MAX) << "the STOP was never pressed";
            const Lines calls = fake->Calls();
            for (std::size_t i = afterStop; i < calls.size(); ++i)
                EXPECT_FALSE(MovesOrSwitches(calls[i])) << calls[i];
            const Lines records = RecordTexts(driver->StreamingThread());
            for (std::size_t i = queuedBefore; i < records.size(); ++i)
                EXPECT_EQ(records[i].rfind("speed", 0), 0u) << "a move was queued after the STOP: " << records[i];
            EXPECT_TRUE(ui.Messages().empty()); // no tool-change prompt either
            EXPECT_FALSE(driver->Homed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, VornStopTest,
    ::testing::Values(
        TWaitingOperation{"Arc", [](TControllerVornMotion& d) { d.ArcXYBuffered(-10, 10, -5, 10, 1); }, {}},
        TWaitingOperation{"MCode", [](TControllerVornMotion& d) { d.DoMCodeBuffered(3, -1); },
                          [](THookedVornPC& pc, int) {
                              // The controller program takes the request a little later and is
                              // done soon after.
                              if (pc.Cell(18) != 0 && pc.Cell(1) != 0) {
                                  pc.SetCell(18, 0);
                                  pc.SetCell(1, 0);
                              }
                          }},
        TWaitingOperation{"ToolChange", [](TControllerVornMotion& d) { d.DoMCodeBuffered(603, 1.5); },
                          [](THookedVornPC& pc, int pump) { pc.SetInput(7, pump > 60 ? 1 : 0); }},
        TWaitingOperation{"Homing", [](TControllerVornMotion& d) { d.HomeAll(); }, {}},
        TWaitingOperation{"RelativeMove", [](TControllerVornMotion& d) { d.DoLinearRelative(-5, 0, 0); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Positions ----

TEST_F(VornDriverTest, ALostLinkNeverFlipsTheShownPosition) {
    params->MotorDirectionX = -1;
    OpenLink();
    driver->Connected = true;
    fake->SetAxisVariable("MPOS", 0, 4000);
    fake->SetAxisVariable("MPOS", 1, 8000);
    driver->ReadStatus();
    EXPECT_EQ(driver->CurrentPosInSteps, (TIVector{-4000, 8000, 0}));
    fake->SetOpen(false);
    // The owner's datum: a poll for a fresh position, then the position on that axis.
    for (int poll = 0; poll < 3; ++poll) {
        driver->ReadStatus();
        EXPECT_FALSE(driver->Connected);
        EXPECT_EQ(driver->CurrentPos.x, -10) << poll;
        EXPECT_EQ(driver->CurrentPos.y, 20) << poll;
    }
}

// ---- The PC's heartbeat, the link lost, the axes at rest ----

TEST_F(VornDriverTest, TheMachineStopsWithoutThePcOnlyWithCodeThatWatches) {
    struct Case {
        const char* name;
        const char* installed;
        double onMachine;
        bool update; // the operator's answer when the versions differ
        bool watches;
    };
    const Case cases[] = {
        {"the installed code", "15", 15, false, true},
        {"newer code", "16", 16, false, true},
        {"code too old to watch", "14", 14, false, false},
        {"older code kept", "15", 14, false, false},
        {"older code replaced", "15", 14, true, true},
    };
    TVornCodeUpdateGuard update([](std::string&) { return true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDriver();
        program.WriteVersion(c.installed);
        fake->SetVr(0, c.onMachine);
        ui.QueueAnswer(c.update ? ui::TMsgResult::Ok : ui::TMsgResult::Cancel);
        ASSERT_TRUE(driver->Connect());
        EXPECT_EQ(driver->StopsWithoutPc, c.watches);
        ui::RunMessageLoop(); // serves the update's request to end (no application here)
        ui.Clear();
    }
}

TEST_F(VornDriverTest, EveryPollReadsRestAndWhetherMainGaveUp) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::None);
    driver->ReadStatus();
    EXPECT_EQ(fake->CallsStartingWith("GETTABLE 118"), Lines{"GETTABLE 118 5"});
    EXPECT_TRUE(driver->AtRest);

    fake->SetCell(118, 0);
    driver->ReadStatus();
    EXPECT_FALSE(driver->AtRest);
    // Records still on the PC's side are not rest, whatever the controller says.
    fake->SetCell(118, 1);
    fake->Refuse("SETTABLE 1000 ");
    driver->DoLinearBuffered(-10, 10, 0);
    driver->ReadStatus();
    EXPECT_FALSE(driver->AtRest);
    EXPECT_TRUE(driver->Connected);

    fake->SetCell(121, 1);
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Abandoned);
    // The next connection clears the flag before MAIN watches again.
    ASSERT_TRUE(driver->Connect());
    EXPECT_EQ(fake->Cell(121), 0);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::None);
}

// MAIN latches the emergency stop (1) or another stop of its own (2) in TABLE(122): the poll takes
// it once, as a STOP, and keeps it until RESET (StopReset) clears it on the controller; the next
// latch is taken again. A pressed-and-released emergency stop is never missed between two polls.
TEST_F(VornDriverTest, APollTakesTheStopMainLatchedOnceUntilReset) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    struct Case {
        double cell;
        TControllerBasic::TMachineStop stop;
    };
    for (const Case c : {Case{1, TControllerBasic::TMachineStop::EmergencyStop},
                         Case{2, TControllerBasic::TMachineStop::Other}}) {
        SCOPED_TRACE(c.cell);
        const unsigned found = driver->MachineStopsFound();
        fake->SetCell(122, c.cell);
        driver->ReadStatus();
        EXPECT_EQ(driver->MachineStop, c.stop);
        EXPECT_EQ(driver->MachineStopsFound(), found + 1);
        driver->ReadStatus();
        EXPECT_EQ(driver->MachineStopsFound(), found + 1); // once per latch
        EXPECT_TRUE(driver->Connected);
        // Nothing more is queued while it stands.
        driver->DoLinearBuffered(-10, 10, 0);
        EXPECT_EQ(driver->StreamingThread().PendingRecords(), 0u);
        fake->ClearCalls();
        driver->StopReset();
        EXPECT_EQ(fake->Calls(), Lines{"SETTABLE 122 1 0"});
        EXPECT_EQ(fake->Cell(122), 0);
        EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::None);
    }
    // Released only once it was seen: a latch set since the last poll stays for the next one.
    fake->SetCell(122, 1);
    fake->ClearCalls();
    driver->StopReset();
    EXPECT_TRUE(fake->Calls().empty());
    // The driver's own stop takes a latch it meets without ending its wait for rest.
    std::vector<std::string> debug;
    driver->SetOnDebugMessage([&](void*, const std::string& text) { debug.push_back(text); });
    driver->Stop();
    EXPECT_TRUE(driver->AtRest);
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::EmergencyStop);
    // A new connection starts without one, on the controller too.
    ASSERT_TRUE(driver->Connect());
    EXPECT_EQ(fake->Cell(122), 0);
    EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::None);
}

// The heartbeat has a thread of its own: it goes on while the window thread is held (a repaint,
// a large file, a box), and stops for good once the driver disconnects.
TEST_F(VornDriverTest, TheHeartbeatGoesOnWhileTheWindowThreadIsHeld) {
    fake->SetVr(0, 12);
    ASSERT_TRUE(Connect());
    ExpectBeatsWhileHeld([this] { return fake->Beats(); });
    driver->Disconnect();
    EXPECT_FALSE(driver->Heartbeat().Beating());
}

// An operation that waits, with the fake's machine behind it.
struct TWaitOperation {
    const char* name;
    std::function<void(TControllerVornMotion&, THookedVornPC&)> run;
    bool guardOpenAtFirst = false; // open for the first two seconds
};

void PrintTo(const TWaitOperation& operation, std::ostream* out) { *out << operation.name; }

// The fake's machine runs for a second after every start (a move, a datum, an arc, a stream batch,
// an M-code) and then reports motion done.
class VornWaitEndTest : public VornDriverTest, public ::testing::WithParamInterface<TWaitOperation> {
protected:
    // The streaming thread calls the fake's hooks: it ends before this fixture's state goes.
    ~VornWaitEndTest() override { driver.reset(); }

    // Runs the operation on a connected driver; at pump `endAt` the link closes, or MAIN stops the
    // machine and gives up on the PC as its heartbeat watch does, or MAIN latches the emergency
    // stop (and takes nothing more: no record, no M-code, no rest reported).
    TWaitRun Run(int endAt = -1, TWaitEnd end = TWaitEnd::None) {
        MakeDriver(); // the old driver's thread ends here, before the hooks below are set
        TWaitRun run;
        busyUntil = 0;
        bool ended = false;
        fake->afterSetTable = [&](int first) {
            if (first == VornCells::MCodeRequest || first == VornCells::WriteCounter)
                busyUntil = ui.TickCountMs() + 1000;
        };
        fake->beforeStart = [&](const std::string& request) {
            if (request != "OP 8 0")
                busyUntil = ui.TickCountMs() + 1000;
        };
        fake->SetVr(0, 12);
        EXPECT_TRUE(driver->Connect());
        const std::uint64_t start = ui.TickCountMs();
        onPump = [&] {
            const std::uint64_t now = ui.TickCountMs();
            if (ended)
                return;
            fake->SetCell(118, now < busyUntil ? 0 : 1);
            if (fake->Cell(18) != 0 && now >= busyUntil) {
                fake->SetCell(18, 0);
                fake->SetCell(1, 0);
            }
            fake->SetInput(7, GetParam().guardOpenAtFirst && now - start < 2000 ? 0 : 1);
            if (run.pumps++ == endAt) {
                ended = true;
                run.callsAtEnd = fake->Calls().size();
                run.messagesAtEnd = ui.Messages().size();
                if (end == TWaitEnd::Closed) {
                    fake->SetOpen(false);
                } else if (end == TWaitEnd::Abandoned) {
                    // As MAIN's watch: the machine stops, the M-code is dropped, the flag set.
                    fake->SetCell(118, 1);
                    fake->SetCell(18, 0);
                    fake->SetCell(1, 0);
                    fake->SetCell(119, 0);
                    fake->SetCell(121, 1);
                } else {
                    // As MAIN on the emergency stop: records and M-codes wait, so no rest.
                    fake->SetCell(118, 0);
                    fake->SetCell(122, 1);
                }
            }
        };
        GetParam().run(*driver, *fake);
        onPump = nullptr;
        return run;
    }

    std::atomic<std::uint64_t> busyUntil{0};
};

// A wait that finds the link closed, or MAIN given up on the PC, ends its operation as a lost link:
// the driver is disconnected when its caller looks (a run's tail used to end as a completed run),
// and nothing moves, switches or is asked after it. A wait that finds the emergency stop MAIN
// latched ends as a STOP: connected, the stop taken, and nothing after it either.
TEST_P(VornWaitEndTest, AWaitEndsAtALostLinkOrTheStopMainLatched) {
    const int pumps = Run().pumps;
    ASSERT_GT(pumps, 10);
    EXPECT_TRUE(driver->Connected);
    int ends = 0;
    for (const TWaitEnd end : {TWaitEnd::Closed, TWaitEnd::Abandoned, TWaitEnd::MachineStop}) {
        for (int endAt = 1; endAt < pumps; endAt += std::max(1, pumps / 12)) {
            SCOPED_TRACE(std::string(WaitEndName(end)) + " at pump " + std::to_string(endAt));
            ui.Clear();
            const TWaitRun run = Run(endAt, end);
            // The streaming thread writes in real time: a run may need fewer pumps than the first.
            if (run.callsAtEnd == SIZE_MAX)
                continue;
            ++ends;
            ExpectWaitEnded(*driver, end);
            const Lines calls = fake->Calls();
            for (std::size_t i = run.callsAtEnd; i < calls.size(); ++i)
                EXPECT_FALSE(MovesOrSwitches(calls[i])) << calls[i];
            EXPECT_EQ(ui.Messages().size(), run.messagesAtEnd); // no tool-change prompt either
            EXPECT_FALSE(driver->Homed);
        }
    }
    EXPECT_GE(ends, 18);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, VornWaitEndTest,
    ::testing::Values(
        TWaitOperation{"Tail",
                       [](TControllerVornMotion& d, THookedVornPC&) {
                           d.StartBufferedMoves();
                           d.DoLinearBufferedMachine(-10, 10, 0);
                           d.DoLinearBufferedMachine(-20, 10, 0);
                           d.WaitForMotionComplete();
                       }},
        TWaitOperation{"RelativeMove", [](TControllerVornMotion& d, THookedVornPC&) { d.DoLinearRelative(-5, 0, 0); }},
        TWaitOperation{"Arc",
                       [](TControllerVornMotion& d, THookedVornPC& pc) {
                           pc.SetAxisVariable("DPOS", 0, -4000);
                           pc.SetAxisVariable("DPOS", 1, 40000);
                           d.DoLinearBufferedMachine(-10, 100, 0);
                           d.ArcXYBuffered(-10, 150, -10, 125, 1);
                           d.WaitForMotionComplete();
                       }},
        TWaitOperation{"MCode", [](TControllerVornMotion& d, THookedVornPC&) { d.DoMCodeBuffered(3, -1); }},
        TWaitOperation{"ToolChange", [](TControllerVornMotion& d, THookedVornPC&) { d.DoMCodeBuffered(603, 1.5); },
                       true},
        TWaitOperation{"Homing", [](TControllerVornMotion& d, THookedVornPC&) { d.HomeAll(); }},
        TWaitOperation{"Jog",
                       [](TControllerVornMotion& d, THookedVornPC&) {
                           d.LinearJog(0, -1);
                           d.LinearJogStop();
                       }},
        TWaitOperation{"Spindle",
                       [](TControllerVornMotion& d, THookedVornPC&) {
                           d.setOutput(0, true);
                           d.DoMCodeBuffered(5, -1);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
