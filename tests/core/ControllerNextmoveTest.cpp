#include "core/ControllerNextmove.h"

#include "core/ProgramIdentity.h"
#include "core/UiUtilities.h"
#include "core/ZembaParams.h"
#include "platform/registry/Registry.h"
#include "platform/ui/UiService.h"
#include "tests/core/DriverTestPump.h"
#include "tests/core/NextMoveTestSupport.h"
#include "tests/core/RecordingMint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Esc as the keyboard reports it: a press counts once, at the next question.
class TEscUi : public ui::TRecordingUi {
public:
    std::atomic<bool> escape{false};
    bool IsEscapePressed() override { return escape.exchange(false); }
    // Runs as a message box is shown.
    std::function<void()> onMessage;
    ui::TMsgResult MessageBox(const std::string& text, const std::string& caption, ui::TMsgButtons buttons,
                              ui::TMsgIcon icon) override {
        if (onMessage) onMessage();
        return TRecordingUi::MessageBox(text, caption, buttons, icon);
    }
};

// Opens the driver's protected state to the tests.
class TTestNextMove : public TControllerNextMove {
public:
    using TControllerNextMove::TControllerNextMove;
    int Tool() const { return CurrentTool; }
    void SetTool(int tool) { CurrentTool = tool; }
    bool IsStopped() const { return Stopped; }
};

class NextMoveTest : public ::testing::Test {
protected:
    NextMoveTest() : uiGuard(ui) {
        ui.SetClock(0, 0);
        (*params).StepsPerMM = 400;
        (*params).StepsPerMMZ = 200;
        driver = std::make_unique<TTestNextMove>([this] {
            auto mint = std::make_unique<TRecordingMint>();
            fake = mint.get();
            return mint;
        });
        driver->SetOnDebugMessage([this](void*, const std::string& text) { debug.push_back(text); });
        driver->SetOnErrorMessage([this](void*, const std::string& text) { errors.push_back(text); });
    }
    ~NextMoveTest() override { driver.reset(); }

    // Connects and forgets what the connection did.
    void Connect() {
        ASSERT_TRUE(driver->Connect());
        fake->calls.clear();
        debug.clear();
    }
    std::uint64_t Now() { return ui.TickCountMs(); }

    TNextMoveFolder folder;
    TEscUi ui;
    ui::TUiGuard uiGuard;
    TParamsGuard params;
    std::function<void()> onPump;
    TDriverTestPump pump{ui, onPump};
    TRecordingMint* fake = nullptr;
    std::unique_ptr<TTestNextMove> driver;
    Lines debug;
    Lines errors;
};

// ---- Creation and connection ----

TEST_F(NextMoveTest, CreationWritesTheMintServerTimeout) {
    reg::TRegistry registry(reg::THive::LocalMachine);
    ASSERT_TRUE(registry.OpenKeyReadOnly(MintServerKey));
    int value = 0;
    ASSERT_TRUE(registry.ReadInteger(MintTimeoutValue, value));
    EXPECT_EQ(value, 15000);
    EXPECT_FALSE(driver->Connected);
    EXPECT_TRUE(fake->calls.empty()); // no link before Connect
}

TEST_F(NextMoveTest, OldBuildConnectsNothing) {
    fake->build = 5399;
    EXPECT_FALSE(driver->Connect());
    EXPECT_EQ(debug, (Lines{"Trying NextMove USB link . . .", "Build: 5399"}));
    EXPECT_EQ(fake->calls, (Lines{"SetUSBControllerLink 2"}));
    EXPECT_TRUE(ui.Calls().empty());
    EXPECT_FALSE(driver->LastConnectFailed());
}

TEST_F(NextMoveTest, ConnectLoadsTheProgramEnablesTheDrivesAndSetsUpContouring) {
    fake->build = 5400;
    fake->recordBeats = true;
    ASSERT_TRUE(driver->Connect());
    // From here on the heartbeat's thread beats; the calls are read once it has stopped.
    driver->Heartbeat().Stop();
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(driver->StopsWithoutPc); // the program that watches the heartbeat is ours
    Lines expected = {"SetUSBControllerLink 2",
                      "DoMintFileDownload " + folder.MintFile(),
                      "DoMintRun",
                      "InstallDPREventHandler 1",
                      // the program watches the heartbeat once the link is on: old flags cleared,
                      // a beat there
                      "SetComms 38 0",
                      "SetComms 39 0",
                      "SetComms 37 1",
                      "SetComms 36 1",
                      "SetComms 1 36"};
    for (const char* op : {"DoCancel", "SetDriveEnable"})
        for (int axis = 0; axis < 3; ++axis)
            expected.push_back(std::string(op) + " " + std::to_string(axis) + (op[0] == 'S' ? " 1" : ""));
    for (int axis = 0; axis < 3; ++axis) {
        const std::string a = std::to_string(axis);
        for (const std::string& call :
             {"SetContourParameter " + a + " 1 0", "SetContourAngle " + a + " 35",
              "SetContourParameter " + a + " 1 34.9", "SetContourParameter " + a + " 3 90",
              "SetContourParameter " + a + " 4 0.1", "SetContourMode " + a + " 9"})
            expected.push_back(call);
    }
    ASSERT_GE(fake->calls.size(), expected.size());
    EXPECT_EQ(Lines(fake->calls.begin(), fake->calls.begin() + static_cast<std::ptrdiff_t>(expected.size())),
              expected);
    EXPECT_EQ(Lines(debug.begin(), debug.begin() + 4),
              (Lines{"Trying NextMove USB link . . .", "Build: 5400", "Downloading Mint:" + folder.MintFile(),
                     "MintRun"}));
    // The heartbeat writes no debug text: one every quarter second would bury the rest.
    EXPECT_EQ(Lines(debug.begin() + 4, debug.begin() + 8),
              (Lines{"Write Comms:38;0", "Write Comms:39;0", "Write Comms:36;1", "Write Comms1 (command):36"}));
}

TEST_F(NextMoveTest, ConnectFailures) {
    struct Case {
        const char* name;
        const char* failing; // operation that throws
        bool removeFile;
        bool mintError;
    };
    const Case cases[] = {
        {"link", "SetUSBControllerLink", false, true}, {"download", "DoMintFileDownload", false, true},
        {"drives on", "SetDriveEnable", false, true},  {"contouring", "SetContourMode", false, true},
        {"missing program", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        debug.clear();
        driver = std::make_unique<TTestNextMove>([this] {
            auto mint = std::make_unique<TRecordingMint>();
            fake = mint.get();
            return mint;
        });
        driver->SetOnDebugMessage([this](void*, const std::string& text) { debug.push_back(text); });
        fake->failing = {c.failing};
        if (c.removeFile) fs::remove(folder.MintFile());
        EXPECT_FALSE(driver->Connect());
        EXPECT_FALSE(driver->Connected);
        EXPECT_FALSE(driver->StopsWithoutPc);
        EXPECT_EQ(driver->LastConnectFailed(), c.mintError);
        if (c.mintError) {
            EXPECT_EQ(debug.back(), "Failed to find NextMove USB link");
            EXPECT_TRUE(ui.Messages().empty());
        } else {
            EXPECT_EQ(ui.Messages(), Lines{"Mint file:" + folder.MintFile() + " does not exist !"});
            EXPECT_TRUE(fake->CallsStartingWith("DoMintFileDownload").empty());
        }
    }
}

TEST_F(NextMoveTest, DisconnectAnnouncesTheEndAndDropsTheLink) {
    Connect();
    driver->Disconnect();
    EXPECT_EQ(fake->calls, (Lines{"InstallDPREventHandler 0", "SetComms 36 0", "SetComms 1 36", "DoCancel 0",
                                  "DoCancel 1", "DoCancel 2", "SetDriveEnable 0 0", "SetDriveEnable 1 0",
                                  "SetDriveEnable 2 0", "SetNullLink"}));
    EXPECT_EQ(debug.front(), "Disconnecting NextMove . . .");
    fake->calls.clear();
    fake->comms[5] = 50;
    EXPECT_EQ(driver->ReadComms(5), NextMoveComms::NoValue);
    driver->WriteComms(5, 60);
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(NextMoveTest, DisconnectAfterAFailedConnectLeavesTheControlAlone) {
    fake->failing = {"SetContourMode"};
    ASSERT_FALSE(driver->Connect());
    fake->calls.clear();
    driver->Disconnect();
    EXPECT_EQ(fake->calls, Lines{"InstallDPREventHandler 0"});
}

// ---- Registers, events, feed ----

TEST_F(NextMoveTest, RegisterAccess) {
    EXPECT_EQ(driver->ReadComms(5), 0); // read works with the control, even before Connect
    driver->WriteComms(5, 50);
    EXPECT_TRUE(fake->calls.empty()); // writes only when connected
    Connect();
    EXPECT_EQ(driver->ReadComms(0), NextMoveComms::NoValue);
    driver->WriteComms(5, 50);
    driver->WriteComms(7, 2);
    driver->WriteComms(20, 0.5);
    EXPECT_EQ(fake->calls,
              (Lines{"SetComms 5 50", "SetComms 7 2", "SetComms 1 7", "SetComms 20 0.5", "SetComms 1 20"}));
    debug.clear();
    fake->comms[7] = 3;
    fake->RaiseEvent(7);
    EXPECT_EQ(debug, (Lines{"DPREVent EVENT ***********7", "Read Comms:7;3", "EVENT VALUE:3"}));
}

TEST_F(NextMoveTest, FeedOverrideIsClampedAndReportedAsPassed) {
    const struct {
        double value;
        const char* sent;
        const char* text;
    } cases[] = {{120, "SetComms 5 100", "Set Feed Override: 120.00"},
                 {2, "SetComms 5 5", "Set Feed Override: 2.00"},
                 {42.5, "SetComms 5 42.5", "Set Feed Override: 42.50"}};
    Connect();
    for (const auto& c : cases) {
        fake->calls.clear();
        debug.clear();
        driver->SetFeedOverride(c.value);
        EXPECT_EQ(fake->calls, Lines{c.sent});
        EXPECT_EQ(debug.back(), c.text);
    }
    driver->Disconnect();
    fake->calls.clear();
    driver->SetFeedOverride(80);
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(driver->FeedOverride(), 80);
}

TEST_F(NextMoveTest, FeedAndMovesGoOutInSteps) {
    driver->SetFrame({{}, 4000});
    Connect();
    driver->SetFeed(600); // 10 mm/s at 400 steps/mm, on every axis
    driver->DoRapidBuffered(1, 2, 3);
    driver->DoLinearBuffered(-1.5, 0, -2);
    EXPECT_EQ(fake->calls, (Lines{"SetFeedrate 0 4000", "SetFeedrate 1 4000", "SetFeedrate 2 4000",
                                  "VectorA 3 0 1 2 400 800 600", "SetFeedrate 0 4000", "SetFeedrate 1 4000",
                                  "SetFeedrate 2 4000", "VectorA 3 0 1 2 -600 0 -400"}));
}

TEST_F(NextMoveTest, ArcsTurnTheSweepAroundTheOffsetCentre) {
    driver->SetFrame({{5, 0, 1}});
    // Room for these arcs on every side.
    for (double* limit : {&(*params).TravelXPositive, &(*params).TravelYPositive, &(*params).TravelZPositive})
        *limit = 1000;
    for (double* limit : {&(*params).TravelXNegative, &(*params).TravelYNegative, &(*params).TravelZNegative})
        *limit = -1000;
    Connect();
    driver->ArcXYBuffered(10, 10, 90);
    driver->ArcXZBuffered(10, 2, -45);
    driver->ArcYZBuffered(-1, 2, 180);
    EXPECT_EQ(fake->calls,
              (Lines{"CircleA 0 1 6000 4000 -90", "CircleA 0 2 6000 600 45", "CircleA 1 2 -400 600 -180"}));
}

// ---- The full move buffer ----

TEST_F(NextMoveTest, MovesWaitForRoomInTheMoveBuffer) {
    Connect();
    fake->bufferStatus = 0;
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 20) fake->bufferStatus = 8;
    };
    const std::uint64_t start = Now();
    driver->DoRapidBuffered(1, 1, 1);
    EXPECT_GE(pumps, 20);
    EXPECT_GE(Now() - start, 150u);
    EXPECT_EQ(fake->calls, Lines{"VectorA 3 0 1 2 400 400 200"});
    EXPECT_TRUE(debug.empty());
}

TEST_F(NextMoveTest, StopWhileWaitingForRoomDropsTheMove) {
    Connect();
    fake->bufferStatus = 0;
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 5) {
            driver->Stop();
            fake->bufferStatus = 8; // stopping flushes the buffer
        }
    };
    driver->ArcXYBuffered(1, 1, 90);
    EXPECT_EQ(fake->calls, (Lines{"DoStop 0", "DoStop 1", "DoStop 2"}));
    EXPECT_TRUE(driver->IsStopped());
}

// A STOP lasts until the axes stand, so that what starts next starts from where they came to rest;
// a controller that never reports rest holds it no longer than the stop's bound.
TEST_F(NextMoveTest, AStopLastsUntilTheAxesStand) {
    Connect();
    fake->idle = false; // decelerating
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 5) fake->idle = true;
    };
    driver->Stop();
    EXPECT_GE(pumps, 5); // returned only once the axes stood
    EXPECT_LT(pumps, 10);
    EXPECT_TRUE(debug.empty());

    onPump = nullptr;
    fake->idle = false; // never reports rest
    const auto start = Now();
    driver->Stop();
    EXPECT_GE(Now() - start, std::uint64_t(TControllerBasic::StopSettleMs));
    EXPECT_LT(Now() - start, std::uint64_t(TControllerBasic::StopSettleMs) + 1000);
    EXPECT_EQ(debug, Lines{"Stop: the controller does not report its axes at rest"});
    EXPECT_EQ(fake->calls, (Lines{"DoStop 0", "DoStop 1", "DoStop 2", "DoStop 0", "DoStop 1", "DoStop 2"}));
}

// ---- M-codes ----

TEST_F(NextMoveTest, MCodeWaitsForTheCommandRegister) {
    Connect();
    int reads = 0;
    fake->onCommsRead = [&](int index) {
        if (index == 1 && ++reads == 10) fake->comms[1] = 0;
    };
    driver->DoMCodeBuffered(8, -1);
    EXPECT_EQ(fake->calls, (Lines{"SetComms 18 8", "SetComms 1 18"}));
    EXPECT_EQ(reads, 10);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(debug.front(), "Move Buffer Free");
}

TEST_F(NextMoveTest, MCodeTimeOutAndEsc) {
    const struct {
        const char* name;
        int escAtRead; // 0: never
        bool escBefore;
        bool timedOut;
        std::uint64_t minMs, maxMs;
    } cases[] = {
        {"never completes", 0, false, true, 5000, 5100},
        {"esc during the wait", 3, false, true, 0, 100},
        {"esc from before", 0, true, false, 0, 100},
    };
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        int reads = 0;
        fake->onCommsRead = [&](int index) {
            if (index != 1) return;
            ++reads;
            if (reads == c.escAtRead) ui.escape = true;
            if (!c.timedOut && reads == 3) fake->comms[1] = 0;
        };
        ui.escape = c.escBefore;
        const std::uint64_t start = Now();
        driver->DoMCodeBuffered(8, -1);
        const std::uint64_t elapsed = Now() - start;
        EXPECT_GE(elapsed, c.minMs);
        EXPECT_LE(elapsed, c.maxMs);
        EXPECT_EQ(errors, c.timedOut ? Lines{"MCode: M8 did not complete"} : Lines{});
    }
}

TEST_F(NextMoveTest, ToolChanges) {
    constexpr int GuardOpen = 1 << 6;
    constexpr int Estop = 1 << 11;
    const struct {
        const char* name;
        int current;
        int inputs;
        int safeAfterPumps; // inputs clear after this many pumps; -1 never
        bool stopMeanwhile;
        bool asked;
        int toolAfter;
    } cases[] = {
        {"new tool", -1, 0, -1, false, true, 12},
        {"tool fitted", 12, 0, -1, false, false, 12},
        {"guard open until closed", 3, GuardOpen, 30, false, true, 12},
        {"estop until released", 3, Estop, 30, false, true, 12},
        {"stopped while waiting", 3, GuardOpen | Estop, -1, true, false, 3},
        {"stopped as the guard closes", 3, GuardOpen, 30, true, false, 3},
    };
    Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        driver->SetTool(c.current);
        fake->inputs = c.inputs;
        int pumps = 0;
        onPump = [&] {
            ++pumps;
            if (pumps == c.safeAfterPumps) fake->inputs = 0;
            if (c.stopMeanwhile && pumps == 30) driver->Stop();
        };
        driver->DoMCodeBuffered(612, 0.25);
        if (c.asked) {
            EXPECT_EQ(ui.Messages(), Lines{"Please change to tool number 12 now\rTool Diameter: 0.250mm"});
            if (c.safeAfterPumps > 0) {
                EXPECT_GE(pumps, c.safeAfterPumps);
            }
        } else {
            EXPECT_TRUE(ui.Messages().empty());
        }
        EXPECT_EQ(driver->Tool(), c.toolAfter);
        driver->StopReset();
    }
    EXPECT_TRUE(fake->CallsStartingWith("SetComms").empty()); // the controller takes no part
}

TEST_F(NextMoveTest, AToolIsAskedForWithTheAxesAtRest) {
    Connect();
    fake->idle = false; // the queue still runs
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 20) fake->idle = true;
    };
    bool asking = false, atRest = false;
    ui.onMessage = [&] {
        asking = driver->AskingForTool();
        atRest = fake->idle;
    };
    EXPECT_FALSE(driver->AskingForTool());
    driver->DoMCodeBuffered(605, 1);
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_TRUE(atRest);
    EXPECT_TRUE(asking); // an open guard stops nothing only now
    EXPECT_FALSE(driver->AskingForTool());
    EXPECT_GE(pumps, 20);
}

// ---- Status, outputs, homing, jog ----

TEST_F(NextMoveTest, StatusReadsDemandAndInputs) {
    Connect();
    (*params).MotorDirectionY = -1;
    fake->posDemand[0] = 100.4;
    fake->posDemand[1] = 100;
    fake->posDemand[2] = -2.5;
    fake->inputs = (1 << 11) | (1 << 6);
    driver->ReadStatus();
    EXPECT_EQ(driver->CurrentPosInSteps.x, 100);
    EXPECT_EQ(driver->CurrentPosInSteps.y, -100);
    EXPECT_EQ(driver->CurrentPosInSteps.z, -2);
    EXPECT_TRUE(driver->IsEstopped);
    EXPECT_TRUE(driver->GuardOpen);
    EXPECT_EQ(driver->StatusString, GuardEstopStatusText(true, true));
    fake->inputs = 0;
    driver->ReadStatus();
    EXPECT_EQ(driver->StatusString,
              "<FONT color=\"#FFFFFF\" bgcolor=\"#008000\" face=\"Arial\"> Guard Closed </FONT>");
}

TEST_F(NextMoveTest, OutputsChangeOneBitOfTheBank) {
    Connect();
    fake->outputs = 0b10;
    driver->setOutput(0, true);
    driver->setOutput(0, true);
    EXPECT_EQ(fake->outputs, 0b11);
    driver->setOutput(0, false);
    driver->setOutput(0, false);
    EXPECT_EQ(fake->outputs, 0b10);
    fake->calls.clear();
    driver->setOutput(9, true);
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(NextMoveTest, HomingRunsZFirstThenXAndYTogether) {
    (*params).HomeDirectionX = 1;
    (*params).HomeDirectionY = 0;
    (*params).HomeDirectionZ = -1;
    Connect();
    driver->HomeAll();
    EXPECT_EQ(fake->calls, (Lines{"SetHome 2 0", "SetHome 0 2", "SetHome 1 0"}));
    EXPECT_EQ(debug, (Lines{"Motion Complete", "Motion Complete"}));
    EXPECT_TRUE(driver->Homed);

    fake->idle = false;
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 5) {
            driver->Stop();
            fake->idle = true;
        }
    };
    driver->HomeAll();
    EXPECT_FALSE(driver->Homed);
}

TEST_F(NextMoveTest, JogRunsToTheTravelLimit) {
    (*params).TravelXPositive = 300;
    (*params).TravelZNegative = -10;
    Connect();
    driver->LinearJog(AxisX, 1);
    driver->LinearJog(AxisZ, -1);
    EXPECT_EQ(fake->calls, (Lines{"SetMoveA 0 120000", "SetMoveA 2 -2000"}));
    EXPECT_EQ(debug, (Lines{"Jogging to:120000 on axis:0", "StartedJog", "Jogging to:-2000 on axis:2",
                            "StartedJog"}));
    debug.clear();
    driver->LinearJogStop();
    EXPECT_EQ(debug, (Lines{"  StoppedJog", "Motion Complete"}));
}

TEST_F(NextMoveTest, RelativeMoveWaitsForTheMotion) {
    Connect();
    fake->idle = true;
    int pumps = 0;
    onPump = [&] {
        ++pumps;
        fake->idle = pumps > 12; // starts after the first 50 ms, runs a little
    };
    driver->DoLinearRelative(0, 0, -1);
    EXPECT_EQ(fake->calls, Lines{"VectorR 3 0 1 2 0 0 -200"});
    EXPECT_EQ(debug, (Lines{"Motion Started", "Motion Complete"}));
}

// ---- A lost link ----

TEST_F(NextMoveTest, LostLinkEndsTheMotionWaitAndDisconnects) {
    Connect();
    fake->idle = false;
    int pumps = 0;
    onPump = [&] {
        if (++pumps == 50) fake->failing = {"Idle", "InState", "PosDemand", "MoveBufferFree"};
    };
    driver->WaitForMotionComplete();
    EXPECT_FALSE(driver->Connected);
    EXPECT_TRUE(debug.empty());
    driver->ReadStatus(); // still usable: nothing escapes
    driver->GetNextBlock();
}

TEST_F(NextMoveTest, ALinkFoundLostLeavesTheMachineUnhomed) {
    // A controller that comes back may have restarted: its axes are no longer referenced.
    Connect();
    driver->HomeAll();
    ASSERT_TRUE(driver->Homed);
    fake->failing = {"PosDemand", "InState"};
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    EXPECT_FALSE(driver->Homed);
}

// ---- Arcs and the working area ----

TEST_F(NextMoveTest, ArcsOutsideTheWorkingAreaAreRefused) {
    // Default travel X -330..0, Y -5..210. The arc starts where the axes stand: (-10, 100).
    struct Case {
        const char* name;
        double c1, c2, a;
        const char* message; // null: sent
    };
    const Case cases[] = {
        {"a half circle to the left stays inside", -10, 125, 180, nullptr},
        {"the same half circle to the right bulges past X 0", -10, 125, -180,
         "Arc move is out of the machines working area by: X:15.000 Y:0.000 Z:0.000"},
        {"an end far outside", 2490, 100, 180,
         "Arc move is out of the machines working area by: X:4990.000 Y:2390.000 Z:0.000"},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.Clear();
        fake->calls.clear();
        fake->posDemand[0] = -4000;
        fake->posDemand[1] = 40000;
        fake->posDemand[2] = 0;
        driver->StartBufferedMoves();
        EXPECT_EQ(driver->ArcXYBuffered(c.c1, c.c2, c.a), c.message == nullptr);
        EXPECT_EQ(fake->CallsStartingWith("CircleA").size(), c.message ? 0u : 1u);
        EXPECT_EQ(ui.Messages(), c.message ? Lines{c.message} : Lines{});
    }
}

TEST_F(NextMoveTest, RefusedRequestEndsTheOperationButKeepsTheConnection) {
    Connect();
    fake->refusing = {"VectorA", "SetMoveA"};
    driver->DoLinearBuffered(1, 1, 1);
    driver->LinearJog(AxisX, 1);
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(fake->CallsStartingWith("VectorA").empty());
    EXPECT_EQ(debug, Lines{"Jogging to:0 on axis:0"}); // "StartedJog" only when it started
}

// ---- STOP inside every wait ----

// A controller that takes a while: moves and homing keep the axes busy for a few pumps (a stop
// ends them at once), the move buffer has room only after a few pumps, and the controller
// program clears the command register a few pumps after a request.
class TSlowMint : public TRecordingMint {
public:
    int busyPumps = 0;
    int pump = 0;
    int commandAt = -1;

    void Step() {
        ++pump;
        if (busyPumps > 0) --busyPumps;
        if (pump >= 3) bufferStatus = 8;
        if (commandAt >= 0 && pump >= commandAt + 3) {
            comms[1] = 0;
            commandAt = -1;
        }
        if (pump > 40) inputs = 0; // the guard closes
    }
    bool Idle(int axis) override {
        TRecordingMint::Idle(axis);
        return busyPumps == 0;
    }
    void SetHome(int axis, int value) override {
        TRecordingMint::SetHome(axis, value);
        busyPumps = 4;
    }
    void VectorA(int count, std::span<const int> axes, std::span<const double> positions) override {
        TRecordingMint::VectorA(count, axes, positions);
        busyPumps = 4;
    }
    void VectorR(int count, std::span<const int> axes, std::span<const double> positions) override {
        TRecordingMint::VectorR(count, axes, positions);
        busyPumps = 4;
    }
    void DoStop(int axis) override {
        TRecordingMint::DoStop(axis);
        busyPumps = 0;
    }
    void SetComms(int index, float value) override {
        TRecordingMint::SetComms(index, value);
        if (index == NextMoveComms::Command) commandAt = pump;
    }
};

// What no call after a STOP may be: a move, homing, an output or an M-code request.
bool MovesOrSwitches(const std::string& call) {
    for (const char* word : {"VectorA", "VectorR", "CircleA", "SetMoveA", "SetHome", "SetOut", "SetComms 18 ",
                             "SetComms 1 "})
        if (call.rfind(word, 0) == 0) return true;
    return false;
}

struct TWaitingOperation {
    const char* name;
    std::function<void(TControllerNextMove&)> run;
};

void PrintTo(const TWaitingOperation& operation, std::ostream* out) { *out << operation.name; }

// A driver on a recording controller, its waits pumping through `onPump`, with the steps per mm
// the expected calls are written in.
template <class Operation>
class TNextMoveWaitTest : public ::testing::TestWithParam<Operation> {
protected:
    TNextMoveWaitTest() : uiGuard(ui) {
        ui.SetClock(0, 0);
        (*params).StepsPerMM = 400;
        (*params).StepsPerMMZ = 200;
    }

    TNextMoveFolder folder;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard;
    TParamsGuard params;
    std::function<void()> onPump;
    TDriverTestPump pump{ui, onPump};
};

class NextMoveStopTest : public TNextMoveWaitTest<TWaitingOperation> {
protected:
    ~NextMoveStopTest() override { driver.reset(); }

    // A fresh driver runs the operation; at pump `stopAt` (when >= 0) STOP is pressed. Returns the
    // first pump of every wait (a run of pumps with no call to the controller between them).
    std::vector<int> Run(int stopAt, std::size_t& callsAfterStop) {
        driver.reset();
        driver = std::make_unique<TTestNextMove>([this] {
            auto mint = std::make_unique<TSlowMint>();
            fake = mint.get();
            return mint;
        });
        EXPECT_TRUE(driver->Connect());
        fake->calls.clear();
        fake->bufferStatus = 0;
        fake->inputs = 1 << 6; // guard open
        ui.Clear();
        std::vector<int> waitStarts;
        std::size_t lastCalls = SIZE_MAX;
        int pump = 0;
        callsAfterStop = SIZE_MAX;
        onPump = [&] {
            if (fake->calls.size() != lastCalls) waitStarts.push_back(pump);
            lastCalls = fake->calls.size();
            if (pump == stopAt) {
                driver->Stop();
                callsAfterStop = lastCalls = fake->calls.size();
            }
            fake->Step();
            ++pump;
        };
        GetParam().run(*driver);
        onPump = nullptr;
        return waitStarts;
    }

    TSlowMint* fake = nullptr;
    std::unique_ptr<TTestNextMove> driver;
};

TEST_P(NextMoveStopTest, NothingMovesOrSwitchesAfterAStopInAnyWait) {
    std::size_t unused = 0;
    const std::vector<int> waits = Run(-1, unused);
    ASSERT_FALSE(waits.empty());
    for (const int stopAt : waits) {
        SCOPED_TRACE("STOP at pump " + std::to_string(stopAt));
        std::size_t afterStop = 0;
        Run(stopAt, afterStop);
        ASSERT_NE(afterStop, SIZE_MAX) << "the STOP was never pressed";
        for (std::size_t i = afterStop; i < fake->calls.size(); ++i)
            EXPECT_FALSE(MovesOrSwitches(fake->calls[i])) << fake->calls[i];
        EXPECT_TRUE(ui.Messages().empty()); // no tool-change prompt either
        EXPECT_FALSE(driver->Homed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NextMoveStopTest,
    ::testing::Values(TWaitingOperation{"Move", [](TControllerNextMove& d) { d.DoLinearBuffered(1, 1, -1); }},
                      TWaitingOperation{"Arc", [](TControllerNextMove& d) { d.ArcXYBuffered(1, 1, 90); }},
                      TWaitingOperation{"MCode", [](TControllerNextMove& d) { d.DoMCodeBuffered(3, -1); }},
                      TWaitingOperation{"ToolChange", [](TControllerNextMove& d) { d.DoMCodeBuffered(603, 1.5); }},
                      TWaitingOperation{"Homing", [](TControllerNextMove& d) { d.HomeAll(); }},
                      TWaitingOperation{"RelativeMove",
                                        [](TControllerNextMove& d) { d.DoLinearRelative(0, 0, -1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Manual moves and positions ----

TEST_F(NextMoveTest, RelativeMoveOutsideTheWorkingAreaIsRefused) {
    (*params).TravelXPositive = 0;
    (*params).TravelXNegative = -300;
    Connect();
    fake->posDemand[0] = -400; // X at -1 mm
    driver->DoLinearRelative(2, 0, 0);
    EXPECT_TRUE(fake->CallsStartingWith("VectorR").empty());
    EXPECT_EQ(ui.Messages(),
              Lines{"Machine move is out of the machines working area by: X:1.000 Y:0.000 Z:0.000"});
    driver->DoLinearRelative(1, 0, 0); // onto the limit: inside
    EXPECT_EQ(fake->CallsStartingWith("VectorR"), Lines{"VectorR 3 0 1 2 400 0 0"});
}

TEST_F(NextMoveTest, ADisconnectedDriverNeverFlipsTheShownPosition) {
    (*params).MotorDirectionY = -1;
    Connect();
    fake->posDemand[1] = 400;
    driver->ReadStatus();
    EXPECT_EQ(driver->CurrentPos.y, -1);
    driver->Disconnect();
    fake->failing = {"PosDemand", "InState"};
    // The owner's datum: a poll for a fresh position, then the position on that axis.
    for (int poll = 0; poll < 3; ++poll) {
        driver->ReadStatus();
        EXPECT_EQ(driver->CurrentPos.y, -1) << poll;
    }
}

// ---- The PC's heartbeat, the link lost, the axes at rest ----

TEST_F(NextMoveTest, EveryPollReadsRestAndWhetherTheProgramGaveUp) {
    Connect();
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::None);
    driver->ReadStatus();
    EXPECT_TRUE(driver->AtRest);
    fake->idle = false;
    driver->ReadStatus();
    EXPECT_FALSE(driver->AtRest);
    EXPECT_TRUE(driver->Connected);
    EXPECT_TRUE(debug.empty()); // the heartbeat writes no debug text

    fake->comms[NextMoveComms::Abandoned] = 1;
    driver->ReadStatus();
    EXPECT_FALSE(driver->Connected);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Abandoned);
    // A refused move tells the same: the program switched the drives off.
    Connect();
    EXPECT_EQ(fake->comms[NextMoveComms::Abandoned], 0);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::None);
    fake->comms[NextMoveComms::Abandoned] = 1;
    fake->refusing = {"VectorA"};
    driver->DoLinearBuffered(1, 1, 1);
    EXPECT_FALSE(driver->Connected);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Abandoned);
}

// The program latches the emergency stop (1) or another stop of its own (2) in register 39: the poll
// takes it once, as a STOP, until RESET (StopReset) clears it; the next connection starts without.
TEST_F(NextMoveTest, APollTakesTheStopTheProgramLatchedOnceUntilReset) {
    Connect();
    for (const auto& [cell, stop] : {std::pair{1.0f, TControllerBasic::TMachineStop::EmergencyStop},
                                    std::pair{2.0f, TControllerBasic::TMachineStop::Other}}) {
        SCOPED_TRACE(cell);
        const unsigned found = driver->MachineStopsFound();
        fake->comms[NextMoveComms::MachineStopped] = cell;
        driver->ReadStatus();
        driver->ReadStatus();
        EXPECT_EQ(driver->MachineStop, stop);
        EXPECT_EQ(driver->MachineStopsFound(), found + 1);
        EXPECT_TRUE(driver->Connected);
        fake->calls.clear();
        driver->StopReset();
        EXPECT_EQ(fake->calls, Lines{"SetComms 39 0"});
        EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::None);
    }
    // The driver's own stop notes a latch it meets but still waits for rest.
    fake->comms[NextMoveComms::MachineStopped] = 1;
    driver->Stop();
    EXPECT_TRUE(driver->AtRest);
    EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::EmergencyStop);
    Connect();
    EXPECT_EQ(fake->comms[NextMoveComms::MachineStopped], 0);
    EXPECT_EQ(driver->MachineStop, TControllerBasic::TMachineStop::None);
}

// The heartbeat has a thread of its own: it goes on while the window thread is held.
TEST_F(NextMoveTest, TheHeartbeatGoesOnWhileTheWindowThreadIsHeld) {
    Connect();
    ExpectBeatsWhileHeld([this] { return fake->Beats(); });
    driver->Disconnect();
    EXPECT_FALSE(driver->Heartbeat().Beating());
}

TEST_F(NextMoveTest, AStopThatNeverReportsRestLeavesTheAxesNotAtRest) {
    Connect();
    fake->idle = false; // never reports rest
    driver->Stop();
    EXPECT_FALSE(driver->AtRest);
    fake->idle = true;
    driver->Stop();
    EXPECT_TRUE(driver->AtRest);
    fake->failing = {"Idle"};
    driver->Stop();
    EXPECT_FALSE(driver->AtRest);
    EXPECT_EQ(driver->LinkLoss, TControllerBasic::TLinkLoss::Closed);
}

struct TWaitOperation {
    const char* name;
    std::function<void(TControllerNextMove&)> run;
    bool guardOpenAtFirst = false; // open for the first two seconds
    bool bufferFullAtFirst = false; // no room in the move buffer for the first second
};

void PrintTo(const TWaitOperation& operation, std::ostream* out) { *out << operation.name; }

// The fake's machine runs for a second after every start (a move, an arc, a jog, homing, an
// M-code) and then stands.
class NextMoveWaitEndTest : public TNextMoveWaitTest<TWaitOperation> {
protected:
    ~NextMoveWaitEndTest() override { driver.reset(); }

    // Runs the operation on a connected driver; at pump `endAt` the link fails, or the program
    // stops the machine and gives up on the PC as its heartbeat watch does, or it latches the
    // emergency stop (it stops the axes and acknowledges M-codes undone).
    TWaitRun Run(int endAt = -1, TWaitEnd end = TWaitEnd::None) {
        driver.reset();
        driver = std::make_unique<TControllerNextMove>([this] {
            auto mint = std::make_unique<TRecordingMint>();
            fake = mint.get();
            return mint;
        });
        TWaitRun run;
        std::uint64_t busyUntil = 0;
        bool ended = false;
        fake->onCall = [&](const std::string& call) {
            const std::uint64_t now = ui.TickCountMs();
            if (ended) return; // refused or failing from here on: nothing starts
            for (const char* start : {"VectorA", "VectorR", "CircleA", "SetMoveA", "SetHome", "SetComms 18 ",
                                      "SetOut 0 1"})
                if (call.rfind(start, 0) == 0) {
                    busyUntil = now + 1000;
                    fake->idle = false;
                }
        };
        EXPECT_TRUE(driver->Connect());
        ui.Clear();
        const std::uint64_t start = ui.TickCountMs();
        const auto machine = [&] {
            const std::uint64_t now = ui.TickCountMs();
            fake->idle = now >= busyUntil;
            if (fake->comms[NextMoveComms::Command] != 0 && now >= busyUntil) fake->comms[NextMoveComms::Command] = 0;
            fake->inputs = GetParam().guardOpenAtFirst && now - start < 2000 ? 1 << 6 : 0;
            fake->bufferStatus = GetParam().bufferFullAtFirst && now - start < 1000 ? 0 : 8;
        };
        machine();
        onPump = [&] {
            if (ended) return;
            machine();
            if (run.pumps++ != endAt) return;
            ended = true;
            run.callsAtEnd = fake->calls.size();
            run.messagesAtEnd = ui.Messages().size();
            if (end == TWaitEnd::Closed) {
                fake->failing = {"Comms",   "SetComms", "Idle",    "MoveBufferStatus", "MoveBufferFree",
                                 "PosDemand", "InState", "Out",    "SetOut",           "VectorA",
                                 "VectorR",  "CircleA",  "SetMoveA", "SetHome",        "DoStop",
                                 "SetFeedrate"};
                return;
            }
            // As the program: the machine stops, the buffer empties, the M-code is dropped.
            fake->idle = true;
            fake->bufferStatus = 8;
            fake->comms[NextMoveComms::Command] = 0;
            if (end == TWaitEnd::Abandoned) {
                // The spindle and the drives go off, the flag is set.
                fake->comms[NextMoveComms::Abandoned] = 1;
                fake->outputs &= ~1;
                fake->refusing = {"VectorA", "VectorR", "CircleA", "SetMoveA", "SetHome"};
            } else {
                fake->comms[NextMoveComms::MachineStopped] = 1;
            }
        };
        GetParam().run(*driver);
        onPump = nullptr;
        fake->onCall = nullptr;
        return run;
    }

    TRecordingMint* fake = nullptr;
    std::unique_ptr<TControllerNextMove> driver;
};

// A wait that finds the link failed, or the program given up on the PC, ends its operation as a
// lost link: the driver is disconnected when its caller looks, and nothing moves, switches or is
// asked after it. One that finds the emergency stop the program latched ends as a STOP: still
// connected, the stop taken, and nothing after it either.
TEST_P(NextMoveWaitEndTest, AWaitEndsAtALostLinkOrTheStopTheProgramLatched) {
    const int pumps = Run().pumps;
    ASSERT_GT(pumps, 10);
    EXPECT_TRUE(driver->Connected);
    for (const TWaitEnd end : {TWaitEnd::Closed, TWaitEnd::Abandoned, TWaitEnd::MachineStop}) {
        for (int endAt = 1; endAt < pumps; endAt += std::max(1, pumps / 12)) {
            SCOPED_TRACE(std::string(WaitEndName(end)) + " at pump " + std::to_string(endAt));
            const TWaitRun run = Run(endAt, end);
            ASSERT_NE(run.callsAtEnd, SIZE_MAX) << "the end never came";
            ExpectWaitEnded(*driver, end);
            for (std::size_t i = run.callsAtEnd; i < fake->calls.size(); ++i)
                EXPECT_FALSE(MovesOrSwitches(fake->calls[i])) << fake->calls[i];
            EXPECT_EQ(ui.Messages().size(), run.messagesAtEnd); // no tool-change prompt either
            EXPECT_FALSE(driver->Homed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NextMoveWaitEndTest,
    ::testing::Values(
        TWaitOperation{"Tail",
                       [](TControllerNextMove& d) {
                           d.DoLinearBuffered(-1, 1, -1);
                           d.DoLinearBuffered(-2, 1, -1);
                           d.WaitForMotionComplete();
                       },
                       false, true},
        TWaitOperation{"Arc",
                       [](TControllerNextMove& d) {
                           d.ArcXYBuffered(-1, 1, 90);
                           d.WaitForMotionComplete();
                       },
                       false, true},
        TWaitOperation{"RelativeMove", [](TControllerNextMove& d) { d.DoLinearRelative(0, 0, -1); }},
        TWaitOperation{"MCode", [](TControllerNextMove& d) { d.DoMCodeBuffered(3, -1); }},
        TWaitOperation{"ToolChange",
                       [](TControllerNextMove& d) {
                           d.DoLinearBuffered(-1, 1, -1);
                           d.DoMCodeBuffered(603, 1.5);
                       },
                       true},
        TWaitOperation{"Homing", [](TControllerNextMove& d) { d.HomeAll(); }},
        TWaitOperation{"Jog",
                       [](TControllerNextMove& d) {
                           d.LinearJog(AxisX, -1);
                           d.WaitForMotionStarted();
                           d.LinearJogStop();
                       }},
        TWaitOperation{"Spindle",
                       [](TControllerNextMove& d) {
                           d.setOutput(0, true);
                           d.DoMCodeBuffered(5, -1);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
