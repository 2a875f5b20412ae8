#include "tools/sim/SimController.h"

#include "platform/wire/ControllerAddress.h"
#include "platform/wire/ControllerLink.h"
#include "platform/vornpc/VornPC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <cmath>
#include <thread>

namespace {

// The simulator with a manual clock, driven through the Vorn PC control.
class SimControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSimConfig config;
        config.manualTime = true;
        config.cmdPort = -1;
        config.mainRunning = true;
        config.initialPosition = {20000, 15000, -4000};
        config.homeSwitch = {0, 0, 0};
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        SetControllerEndpoint({"127.0.0.1", sim->PcPort(), 1});
        pc = CreateVornPC();
        pc->Open(2, 3240);
        // The control connects on a thread of its own; a loaded machine may take seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pc->IsOpen(3240) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(pc->IsOpen(3240));
        // As the PC's connect does: MAIN takes records only while this cell is 1.
        SetCell(119, 1);
    }
    void TearDown() override {
        pc.reset();
        sim.reset();
        ClearControllerEndpoint();
    }

    double Cell(int n) {
        double value[1] = {-1};
        EXPECT_TRUE(pc->GetTable(n, 1, value));
        return value[0];
    }
    void SetCell(int n, double value) {
        double one[1] = {value};
        ASSERT_TRUE(pc->SetTable(n, 1, one));
    }
    // Writes records at the write counter and advances it, as the streaming thread does.
    void Stream(const std::vector<double>& values) {
        int w = static_cast<int>(Cell(999));
        ASSERT_TRUE(pc->SetTable(1000 + w, static_cast<int>(values.size()), values));
        SetCell(999, w + static_cast<double>(values.size()));
    }
    // Advances until the controller reports motion done (or a simulated minute passes).
    void RunToDone() {
        for (int i = 0; i < 600; ++i) {
            sim->Advance(100);
            if (sim->Table(118) != 0) return;
        }
        FAIL() << "motion never completed";
    }
    std::vector<TSimSegment> SegmentsFrom(const std::string& source) {
        std::vector<TSimSegment> result;
        for (const auto& s : sim->Segments())
            if (s.source == source) result.push_back(s);
        return result;
    }

    std::unique_ptr<TSimController> sim;
    std::unique_ptr<TVornPC> pc;
};

TEST_F(SimControllerTest, MainExecutesTheRecordStream) {
    SetCell(39, 400);
    SetCell(57, 78.74025);
    // speed, two linear moves, a rapid, then a clockwise XY quarter arc
    Stream({10, 6667, 0, 4000, 8000, -400, 0, 4000, 8000, -800, 1, 0, 0, -800});
    Stream({2, 1000, -1000, 0, -1000, 1, 0});
    EXPECT_EQ(sim->Table(118), 0);
    RunToDone();
    EXPECT_EQ(Cell(998), Cell(999));
    EXPECT_EQ(Cell(118), 1);

    auto segments = SegmentsFrom("MAIN");
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].end, (std::array<double, 3>{4000, 8000, -400}));
    EXPECT_EQ(segments[0].speed, 6667);
    EXPECT_NEAR(segments[0].endMm[0], 10.0, 1e-9);
    EXPECT_NEAR(segments[1].endMm[2], -800 / 78.74025, 1e-9);
    EXPECT_EQ(segments[2].end, (std::array<double, 3>{0, 0, -800}));
    EXPECT_EQ(segments[3].kind, "arc");
    EXPECT_NEAR(segments[3].end[0], 1000, 1e-6);
    EXPECT_NEAR(segments[3].end[1], -1000, 1e-6);
    for (const auto& s : segments) EXPECT_TRUE(s.completed);
    // The speed record also became the axes' SPEED, for the PC's own arcs.
    double speed = 0;
    ASSERT_TRUE(pc->GetAxisVariable("SPEED", 2, speed));
    EXPECT_EQ(speed, 6667);
}

// As vorncode/MAIN.bas: records are taken only while TABLE(119) is 1; what MAIN has already taken
// runs to its end, M-codes are carried out either way, and the motion-done cell reads the axes
// (not the stream) once no record can be taken.
TEST_F(SimControllerTest, MainTakesRecordsOnlyWhileThePcIsConnected) {
    SetCell(119, 0);
    std::vector<double> records{10, 1000};
    for (int k = 1; k <= 12; ++k) records.insert(records.end(), {0, 20000 + 400.0 * k, 15000, -4000});
    Stream(records);
    sim->Advance(2000);
    EXPECT_EQ(Cell(998), 0);
    EXPECT_EQ(Cell(118), 1);
    EXPECT_TRUE(sim->Segments().empty());

    // Connected: MAIN starts; then the PC goes in the middle of the stream.
    SetCell(119, 1);
    sim->Advance(1000);
    SetCell(119, 0);
    const double taken = Cell(998);
    ASSERT_GT(taken, 2);
    ASSERT_LT(taken, Cell(999));
    const double lastX = 20000 + 400.0 * ((taken - 2) / 4);
    RunToDone();
    EXPECT_EQ(Cell(998), taken);
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{lastX, 15000, -4000}));
    auto main = SegmentsFrom("MAIN");
    ASSERT_EQ(main.size(), static_cast<size_t>((taken - 2) / 4));
    for (const auto& s : main) EXPECT_TRUE(s.completed);
    EXPECT_TRUE(sim->WaitIdle(0));

    SetCell(18, 3);
    sim->Advance(200);
    EXPECT_EQ(Cell(18), 0);
    EXPECT_EQ(sim->Output(8), 1);
    EXPECT_EQ(Cell(998), taken);

    // Connected again: the rest of the stream runs from where it stopped.
    SetCell(119, 1);
    sim->Advance(1);
    EXPECT_EQ(Cell(118), 0);
    RunToDone();
    EXPECT_EQ(Cell(998), Cell(999));
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{20000 + 400.0 * 12, 15000, -4000}));
}

TEST_F(SimControllerTest, MainWaitsForWholeRecordsAndStopsAtAnUnknownCode) {
    // Only three values of a four-value record: nothing is consumed.
    ASSERT_TRUE(pc->SetTable(1000, 3, std::vector<double>{0, 100, 100}));
    SetCell(999, 3);
    sim->Advance(50);
    EXPECT_EQ(Cell(998), 0);
    EXPECT_EQ(Cell(118), 0);
    SetCell(1003, 0);
    SetCell(999, 4);
    RunToDone();
    EXPECT_EQ(Cell(998), 4);

    Stream({7, 1, 2, 3});
    sim->Advance(50);
    EXPECT_EQ(Cell(998), 4);
    // Until the PC resets the counters (write counter first).
    SetCell(999, 0);
    SetCell(998, 0);
    Stream({0, 0, 0, 0});
    RunToDone();
    EXPECT_EQ(Cell(998), 4);
}

TEST_F(SimControllerTest, McodeHandshake) {
    // MAIN takes a request only a little later: a PC that polled the busy cell at once, without
    // raising it itself, would see 0 and count the M-code as done.
    SetCell(18, 3);
    EXPECT_EQ(Cell(1), 0);
    sim->Advance(20);
    EXPECT_EQ(Cell(1), 0);
    EXPECT_EQ(Cell(118), 0); // a pending request is not rest
    sim->Advance(30);
    EXPECT_EQ(Cell(1), 1);
    EXPECT_EQ(Cell(118), 0);
    sim->Advance(100);
    EXPECT_EQ(Cell(1), 0);
    EXPECT_EQ(Cell(18), 0);
    EXPECT_EQ(Cell(118), 1);

    // The PC's own busy mark stays up until MAIN has carried the request out.
    sim->SetMcodeDwellMs(8, -1);
    SetCell(1, 1);
    SetCell(18, 8);
    sim->Advance(10000);
    EXPECT_EQ(Cell(1), 1);
    int mcodes = 0;
    for (const auto& e : sim->Events()) mcodes += e.kind == "mcode";
    EXPECT_EQ(mcodes, 3); // M3, M3 done, M8
}

TEST_F(SimControllerTest, DatumHomesTheAxisAndAWrongDirectionHitsTheLimit) {
    int z[1] = {2};
    ASSERT_TRUE(pc->Base(1, z));
    ASSERT_TRUE(pc->SetVariable("SPEED", 2000));
    ASSERT_TRUE(pc->Datum(3));
    RunToDone();
    double mpos = -1, dpos = -1;
    ASSERT_TRUE(pc->GetVariable("MPOS", mpos));
    ASSERT_TRUE(pc->GetVariable("DPOS", dpos));
    EXPECT_EQ(mpos, 0);
    EXPECT_EQ(dpos, 0);
    EXPECT_FALSE(sim->MotionError(2));
    auto homing = SegmentsFrom("PC");
    ASSERT_EQ(homing.size(), 2u);
    EXPECT_EQ(homing[0].kind, "homing");
    EXPECT_EQ(homing[0].end[2], 0);           // stopped at the switch
    EXPECT_EQ(homing[1].speed, 100);          // backed off at CREEP

    // X searched in the positive direction never meets its switch.
    ASSERT_TRUE(pc->SetAxisVariable("SPEED", 0, 50000));
    ASSERT_TRUE(pc->SetAxisVariable("FS_LIMIT", 0, 30000));
    ASSERT_TRUE(pc->Datum(3, 0));
    RunToDone();
    EXPECT_TRUE(sim->MotionError(0));
    EXPECT_EQ(sim->Position()[0], 30000);
}

// A search that starts on its switch finds it there at once (a real switch is already made) and
// backs off at CREEP, whichever way it searches.
TEST_F(SimControllerTest, DatumStartingOnTheSwitchEndsThere) {
    struct TCase {
        int axis, sequence;
        double start, backedOffTo;
    } const cases[] = {{0, 3, 0, -100}, {1, 4, -0.25, 99.75}}; // within half a step of it
    for (const auto& c : cases) {
        sim->SetPhysicalPosition(c.axis, c.start);
        sim->ClearLogs();
        ASSERT_TRUE(pc->Datum(c.sequence, c.axis));
        RunToDone();
        auto homing = SegmentsFrom("PC");
        ASSERT_EQ(homing.size(), 2u) << c.axis;
        EXPECT_EQ(homing[0].kind, "homing");
        EXPECT_TRUE(homing[0].completed);
        EXPECT_EQ(homing[0].end[c.axis], c.start) << c.axis;
        EXPECT_TRUE(homing[1].completed);
        EXPECT_EQ(homing[1].speed, 100) << c.axis;
        EXPECT_EQ(sim->PhysicalPosition()[c.axis], c.backedOffTo) << c.axis;
        EXPECT_EQ(sim->Position()[c.axis], 0) << c.axis;
        EXPECT_FALSE(sim->MotionError(c.axis)) << c.axis;
    }
}

TEST_F(SimControllerTest, HelicalMovesFollowTheDirectionFlag) {
    // From (20000, 15000): finish (2000, 0) relative, centre (1000, 0) relative: a half circle.
    int xy[2] = {0, 1};
    ASSERT_TRUE(pc->Base(2, xy));
    ASSERT_TRUE(pc->SetVariable("SPEED", 1000));
    struct TCase {
        int direction;
        double yAtHalfway; // clockwise: the plane angle decreases, so it passes above the centre
    } cases[] = {{1, 16000}, {0, 14000}};
    for (const auto& c : cases) {
        auto start = sim->Position();
        ASSERT_TRUE(pc->MoveHelicalSP(2000, 0, 1000, 0, c.direction, 0));
        sim->Advance(1000 * 3.14159265358979 / 2); // half the path
        EXPECT_NEAR(sim->Position()[1], c.yAtHalfway, 2) << c.direction;
        EXPECT_NEAR(sim->Position()[0], start[0] + 1000, 2) << c.direction;
        RunToDone();
        EXPECT_NEAR(sim->Position()[0], start[0] + 2000, 1e-6);
        EXPECT_NEAR(sim->Position()[1], start[1], 1e-6);
    }
}

TEST_F(SimControllerTest, MovesOfTwoProcessesOnOneAxisRunInTurn) {
    // The PC's arc is still running when MAIN takes a linear record for the same axes: the record
    // waits for the arc, as moves queue behind each other on a real axis.
    int xy[2] = {0, 1};
    ASSERT_TRUE(pc->Base(2, xy));
    ASSERT_TRUE(pc->SetVariable("SPEED", 1000));
    ASSERT_TRUE(pc->MoveHelicalSP(2000, 0, 1000, 0, 1, 0));
    sim->Advance(100);
    Stream({10, 1000, 0, 25000, 15000, -4000});
    RunToDone();
    auto arc = SegmentsFrom("PC");
    ASSERT_EQ(arc.size(), 1u);
    EXPECT_TRUE(arc[0].completed);
    EXPECT_NEAR(arc[0].end[0], 22000, 1e-6);
    EXPECT_NEAR(arc[0].end[1], 15000, 1e-6);
    auto line = SegmentsFrom("MAIN");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NEAR(line[0].start[0], 22000, 1e-6);
    EXPECT_GE(line[0].startMs, arc[0].endMs);
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{25000, 15000, -4000}));
}

TEST_F(SimControllerTest, RapidStopFlushesMainAndEstopRefusesMotion) {
    Stream({10, 1000, 0, 0, 0, 0, 0, 100, 100, 0, 0, 200, 200, 0, 0, 300, 300, 0, 0, 400, 400, 0, 0, 500, 500, 0});
    sim->Advance(10);
    EXPECT_GT(Cell(998), 0);
    ASSERT_TRUE(pc->Run("RAPIDSTOP(2)"));
    sim->Advance(10);
    auto main = SegmentsFrom("MAIN");
    ASSERT_FALSE(main.empty());
    EXPECT_FALSE(main.back().completed);
    // MAIN goes on consuming what is left; after the counters' reset it idles.
    SetCell(999, 0);
    SetCell(998, 0);
    RunToDone();
    EXPECT_EQ(Cell(118), 1);

    sim->SetEstop(true);
    EXPECT_FALSE(pc->MoveAbs(1, std::vector<double>{100}));
    EXPECT_FALSE(pc->Datum(4, 0));
    Stream({0, 1, 1, 1});
    sim->Advance(100);
    EXPECT_EQ(Cell(998), 0);
    sim->SetEstop(false);
    // The stop is latched: the record waits until the PC clears the latch.
    sim->Advance(100);
    EXPECT_EQ(Cell(998), 0);
    EXPECT_EQ(Cell(122), 1);
    SetCell(122, 0);
    RunToDone();
    EXPECT_EQ(Cell(998), 4);
}

// ---- The PC's heartbeat ----

// As vorncode/MAIN.bas: once the PC has beaten, a heartbeat that stands still for a second while
// something is under way means the PC is gone. The machine stops (axes, spindle, the M-code under
// way), and MAIN takes no record and no M-code until the PC connects again. A PC that never beat,
// or one that is quiet while the machine stands with the spindle off, loses nothing.
TEST_F(SimControllerTest, MainGivesUpOnASilentPcOnlyWhileSomethingIsUnderWay) {
    const double watch = sim->Config().pcWatchMs;
    std::vector<double> longMove{10, 400, 0, 20000 + 40000, 15000, -4000}; // 100 s at 400 steps/s
    struct Case {
        const char* name;
        bool beat;
        std::function<void()> start;
        bool trips;
    };
    const Case cases[] = {
        {"no heartbeat yet: a move runs on", false, [&] { Stream(longMove); }, false},
        {"a move", true, [&] { Stream(longMove); }, true},
        {"records waiting", true,
         [&] {
             sim->SetMainStalled(true);
             Stream(longMove);
         },
         true},
        {"an M-code under way", true,
         [&] {
             sim->SetMcodeDwellMs(8, -1);
             SetCell(1, 1);
             SetCell(18, 8);
         },
         true},
        {"the spindle on", true, [&] { SetCell(18, 3); }, true},
        {"at rest, the spindle off", true, [] {}, false},
    };
    double beat = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As a PC that connects: the machine at rest, the flag cleared, a beat, then connected.
        ASSERT_TRUE(pc->RapidStop());
        ASSERT_TRUE(pc->Op(8, 0));
        sim->SetMainStalled(false);
        SetCell(999, 0);
        SetCell(998, 0);
        SetCell(121, 0);
        SetCell(120, c.beat ? ++beat : 0);
        SetCell(119, 1);
        sim->ClearLogs();
        c.start();
        sim->Advance(watch - 100);
        EXPECT_EQ(Cell(119), 1);
        EXPECT_EQ(Cell(121), 0);
        sim->Advance(200);
        EXPECT_EQ(Cell(121), c.trips ? 1 : 0);
        EXPECT_EQ(Cell(119), c.trips ? 0 : 1);
        const auto events = sim->Events();
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TSimEvent& e) { return e.kind == "pc-lost"; }),
                  c.trips ? 1 : 0);
        if (!c.trips)
            continue;
        // Stopped: nothing moves, the spindle is off, the M-code dropped.
        const auto at = sim->Position();
        sim->SetMainStalled(false);
        sim->Advance(2000);
        EXPECT_EQ(sim->Position(), at);
        EXPECT_EQ(sim->Output(8), 0);
        EXPECT_EQ(Cell(18), 0);
        EXPECT_EQ(Cell(1), 0);
        EXPECT_EQ(Cell(118), 1);
        for (const auto& segment : sim->Segments())
            EXPECT_FALSE(segment.completed) << "a move ran to its end after the PC was gone";
        // Nothing is taken until the PC connects again: no record, no M-code.
        const double taken = Cell(998);
        Stream({0, 0, 0, 0});
        SetCell(18, 3);
        sim->Advance(500);
        EXPECT_EQ(Cell(998), taken);
        EXPECT_EQ(sim->Output(8), 0);
        SetCell(121, 0);
        SetCell(120, ++beat);
        SetCell(119, 1);
        sim->Advance(200);
        EXPECT_GT(Cell(998), taken);
        EXPECT_EQ(sim->Output(8), 1);
        sim->SetMcodeDwellMs(8, 100);
        SetCell(119, 0); // the next case connects afresh
    }
}

// The watch measures the PC's clock: the simulator's divided by its time scale. Beats a quarter
// second apart on the PC keep a machine that runs ten times faster going; the same beats on an
// unscaled clock (2.5 s apart) let it stop.
TEST_F(SimControllerTest, TheWatchMeasuresThePcsClock) {
    for (const double scale : {10.0, 1.0}) {
        SCOPED_TRACE(scale);
        sim->SetTimeScale(scale);
        ASSERT_TRUE(pc->RapidStop());
        SetCell(999, 0);
        SetCell(998, 0);
        SetCell(121, 0);
        SetCell(119, 1);
        Stream({10, 400, 0, 20000 + 40000, 15000, -4000});
        for (int beat = 1; beat <= 8; ++beat) {
            SetCell(120, beat + 10 * scale);
            sim->Advance(2500);
        }
        EXPECT_EQ(Cell(121), scale == 1.0 ? 1 : 0);
    }
}

TEST_F(SimControllerTest, BeatsKeepALongMoveGoing) {
    Stream({10, 400, 0, 20000 + 2000, 15000, -4000}); // 5 s
    for (int beat = 1; Cell(118) == 0 && beat < 100; ++beat) {
        SetCell(120, beat);
        sim->Advance(250);
    }
    EXPECT_EQ(Cell(121), 0);
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{22000, 15000, -4000}));
}

// As vorncode/MAIN.bas: once MAIN has given up on the PC, every pass stops what the PC sends until
// it connects again and clears TABLE(121). The controller takes the requests (MAIN cannot refuse
// them), but a move, an arc, a homing or the spindle output sent before the PC has seen the
// give-up never runs.
TEST_F(SimControllerTest, NothingThePcSendsRunsAfterMainGaveUp) {
    Stream({10, 400, 0, 20000 + 40000, 15000, -4000});
    SetCell(120, 1);
    sim->Advance(sim->Config().pcWatchMs + 100);
    ASSERT_EQ(Cell(121), 1);
    const auto at = sim->Position();
    sim->ClearLogs();
    int xy[2] = {0, 1};
    struct TCase {
        const char* name;
        std::function<bool()> send;
    };
    const TCase cases[] = {
        {"MOVEABS", [&] { return pc->Base(2, xy) && pc->MoveAbs(2, std::vector<double>{at[0] + 4000, at[1]}); }},
        {"MOVEABSSP", [&] { return pc->MoveAbsSP(1, std::vector<double>{at[0] - 4000}, std::vector<int>{0}); }},
        {"MOVEHELICALSP", [&] { return pc->Base(2, xy) && pc->MoveHelicalSP(2000, 0, 1000, 0, 1, 0); }},
        {"DATUM", [&] { return pc->Datum(3, 2); }},
        {"OP 8 1", [&] { return pc->Op(8, 1); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send());
        sim->Advance(1);
        EXPECT_EQ(sim->Output(8), 0);
        sim->Advance(1000);
        EXPECT_EQ(sim->Position(), at);
        EXPECT_EQ(sim->Output(8), 0);
    }
    for (const auto& segment : sim->Segments()) EXPECT_FALSE(segment.completed) << segment.kind;

    // Connected again: the PC's moves run.
    SetCell(121, 0);
    SetCell(120, 2);
    SetCell(119, 1);
    ASSERT_TRUE(pc->MoveAbsSP(1, std::vector<double>{at[0] - 400}, std::vector<int>{0}));
    RunToDone();
    EXPECT_EQ(sim->Position()[0], at[0] - 400);
}

// As vorncode/MAIN.bas: the emergency stop is latched in TABLE(122), even one pressed and released
// between two of MAIN's passes. The moves MAIN had taken are dropped; after the release MAIN takes
// no record and no M-code, and a move the PC sends does not run, until the PC clears the cell.
TEST_F(SimControllerTest, AnEstopBetweenTwoPassesIsLatchedAndHoldsTheStream) {
    std::vector<double> records{10, 1000};
    for (int k = 1; k <= 12; ++k) records.insert(records.end(), {0, 20000 + 400.0 * k, 15000, -4000});
    Stream(records);
    sim->Advance(1000);
    const double taken = Cell(998);
    ASSERT_GT(taken, 2);
    ASSERT_LT(taken, Cell(999));
    const size_t started = SegmentsFrom("MAIN").size();
    sim->SetEstop(true);
    sim->SetEstop(false);
    sim->Advance(1);
    EXPECT_EQ(Cell(122), 1);
    const auto at = sim->Position();
    ASSERT_LT(at[0], 20000 + 400.0 * ((taken - 2) / 4)) << "the moves MAIN had taken were not cut";

    SetCell(1, 1);
    SetCell(18, 3);
    ASSERT_TRUE(pc->MoveAbsSP(1, std::vector<double>{at[0] - 4000}, std::vector<int>{0}));
    sim->Advance(3000);
    EXPECT_EQ(Cell(998), taken);
    EXPECT_EQ(Cell(122), 1);
    EXPECT_EQ(Cell(118), 0); // records wait
    EXPECT_EQ(Cell(18), 3);
    EXPECT_EQ(Cell(1), 1);
    EXPECT_EQ(sim->Output(8), 0);
    EXPECT_EQ(sim->Position(), at);
    const auto main = SegmentsFrom("MAIN");
    ASSERT_EQ(main.size(), started + 1); // the move under way, cut; the buffered ones never started
    EXPECT_FALSE(main.back().completed);

    // The PC clears the latch: the rest of the stream and the M-code are taken again.
    SetCell(122, 0);
    RunToDone();
    EXPECT_EQ(Cell(998), Cell(999));
    EXPECT_EQ(Cell(18), 0);
    EXPECT_EQ(sim->Output(8), 1);
    EXPECT_EQ(sim->Position(), (std::array<double, 3>{20000 + 400.0 * 12, 15000, -4000}));
}

// TABLE(122) tells the PC which stop it did not ask for: 2 a motion error that appeared (a move of
// MAIN ran into a limit), 1 the emergency stop, which replaces 2. A motion error that is old news
// does not latch again once the PC has cleared the cell, and nothing latches while the PC is not
// connected.
TEST_F(SimControllerTest, MainLatchesWhichStopItWas) {
    ASSERT_TRUE(pc->SetAxisVariable("FS_LIMIT", 0, 21000));
    Stream({10, 1000, 0, 22000, 15000, -4000});
    RunToDone();
    EXPECT_TRUE(sim->MotionError(0));
    EXPECT_EQ(sim->Position()[0], 21000);
    EXPECT_EQ(Cell(122), 2);
    SetCell(122, 0);
    sim->Advance(100);
    EXPECT_EQ(Cell(122), 0);
    SetCell(122, 2);
    sim->SetEstop(true);
    sim->SetEstop(false);
    sim->Advance(1);
    EXPECT_EQ(Cell(122), 1);

    SetCell(122, 0);
    SetCell(119, 0);
    sim->SetEstop(true);
    sim->Advance(10);
    sim->SetEstop(false);
    sim->Advance(10);
    SetCell(119, 1);
    sim->Advance(10);
    EXPECT_EQ(Cell(122), 0);
}

// The NextMove program (as pcb.55xx.mex) watches alike once its PC link is on: it stops the axes,
// empties the move buffer, switches the spindle and the drives off and refuses M-codes; a move the
// PC sends then is refused.
TEST(SimControllerMint, TheNextMoveProgramGivesUpOnASilentPc) {
    struct Case {
        const char* name;
        const char* beat; // the heartbeat written before the PC link goes on
        bool trips;
    };
    for (const Case& c : {Case{"beating", "1", true}, Case{"never beat", "0", false}}) {
        SCOPED_TRACE(c.name);
        TSimConfig config;
        config.manualTime = true;
        config.cmdPort = -1;
        TSimController sim(config);
        const std::string session = std::string("HELLO NEXTMOVE 2\nMINTRUN\n") +
                                    "SET DriveEnable 0 1\nSET DriveEnable 1 1\nSET DriveEnable 2 1\n"
                                    "SET Feedrate 0 400\nSETCOMMS 37 " +
                                    c.beat + "\nSETCOMMS 36 1\nSETCOMMS 1 36\nSET Out 0 1\nVECTORA 1 0 40000\n";
        sim.ServeBytes(session);
        sim.Advance(900);
        EXPECT_EQ(sim.Comms(38), 0);
        EXPECT_TRUE(sim.DriveEnabled(0));
        sim.Advance(200);
        EXPECT_EQ(sim.Comms(38), c.trips ? 1 : 0);
        EXPECT_EQ(sim.DriveEnabled(0), !c.trips);
        bool spindle = false; // output 0, as the motion log has it
        for (const TSimMotionEntry& e : sim.MotionLog())
            if (e.kind == TSimMotionEntry::TKind::Output && e.number == 0) spindle = e.on;
        EXPECT_EQ(spindle, !c.trips);
        if (!c.trips)
            continue;
        const auto at = sim.Position();
        sim.Advance(1000);
        EXPECT_EQ(sim.Position(), at);
        const std::string answers =
            sim.ServeBytes("HELLO NEXTMOVE 2\nVECTORA 1 0 0\nSETCOMMS 18 3\nSETCOMMS 1 18\n");
        EXPECT_NE(answers.find("ERR"), std::string::npos) << answers;
        sim.Advance(500);
        EXPECT_EQ(sim.Comms(1), 0); // acknowledged, not carried out
        for (const auto& e : sim.Events())
            EXPECT_NE(e.kind, "mcode") << e.text;
        EXPECT_EQ(sim.Position(), at);
    }
}

// A simulated NextMove controller whose program runs with its PC link on, as after the PC's
// connection: drives enabled, the heartbeat written (0: not watched).
std::unique_ptr<TSimController> MintWithPcLink(const std::string& beat, bool limits = false) {
    TSimConfig config;
    config.manualTime = true;
    config.cmdPort = -1;
    config.nextMoveLimits = limits;
    config.initialPosition = {0, 0, -1000};
    auto sim = std::make_unique<TSimController>(config);
    sim->ServeBytes("HELLO NEXTMOVE 2\nMINTRUN\nSET DriveEnable 0 1\nSET DriveEnable 1 1\nSET DriveEnable 2 1\n"
                    "SET Feedrate 0 400\nSET Feedrate 1 400\nSET Feedrate 2 400\nSETCOMMS 37 " +
                    beat + "\nSETCOMMS 36 1\nSETCOMMS 1 36\n");
    return sim;
}

std::string Served(TSimController& sim, const std::string& requests) {
    return sim.ServeBytes("HELLO NEXTMOVE 2\n" + requests);
}

// As pcb.55xx.mex: once the program has given up on the PC (register 38), every pass stops what the
// PC sends, drives it enables again included, and keeps the spindle (output 0) off.
TEST(SimControllerMint, NothingThePcSendsRunsAfterTheProgramGaveUp) {
    auto sim = MintWithPcLink("1");
    Served(*sim, "SET Out 0 1\nVECTORA 1 0 40000\n");
    sim->Advance(sim->Config().pcWatchMs + 100);
    ASSERT_EQ(sim->Comms(38), 1);
    const auto at = sim->Position();
    sim->ClearLogs();
    struct TCase {
        const char* name;
        const char* requests;
    } const cases[] = {
        {"SET MoveA", "SET DriveEnable 0 1\nSET MoveA 0 0\n"},
        {"VECTORA", "SET DriveEnable 0 1\nSET DriveEnable 1 1\nVECTORA 2 0 1 0 0\n"},
        {"CIRCLEA", "SET DriveEnable 0 1\nSET DriveEnable 1 1\nCIRCLEA 0 1 0 0 90\n"},
        {"SET Home", "SET DriveEnable 2 1\nSET Home 2 1\n"},
        {"SET Out", "SET Out 0 3\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answers = Served(*sim, c.requests);
        EXPECT_EQ(answers.find("ERR"), std::string::npos) << answers;
        sim->Advance(1);
        // Output 1 of "SET Out 0 3" stays on: only the spindle is kept off.
        const std::string bank = std::string_view(c.name) == "SET Out" ? "2" : "0";
        EXPECT_EQ(Served(*sim, "GET Out 0\n"), "OK\nOK " + bank + "\n");
        sim->Advance(1000);
        EXPECT_EQ(sim->Position(), at);
    }
    for (const auto& segment : sim->Segments()) EXPECT_FALSE(segment.completed) << segment.kind;
}

// As pcb.55xx.mex: the emergency stop is latched in register 39, even one pressed and released
// between two passes. The buffered moves are dropped; after the release a move the PC sends does not
// run and an M-code is acknowledged without being carried out, until the PC clears the register.
// A motion error (a limit) latches 2.
TEST(SimControllerMint, AnEstopBetweenTwoPassesIsLatchedInRegister39) {
    auto sim = MintWithPcLink("0");
    Served(*sim, "VECTORA 1 0 400\nVECTORA 1 0 800\nVECTORA 1 0 1200\n");
    sim->Advance(1500);
    sim->SetEstop(true);
    sim->SetEstop(false);
    sim->Advance(1);
    EXPECT_EQ(sim->Comms(39), 1);
    const auto at = sim->Position();
    ASSERT_LT(at[0], 1200);

    const std::string answers = Served(*sim, "VECTORA 1 0 0\nSET Out 0 1\nSETCOMMS 18 3\nSETCOMMS 1 18\n");
    EXPECT_EQ(answers.find("ERR"), std::string::npos) << answers;
    sim->Advance(1000);
    EXPECT_EQ(sim->Comms(39), 1);
    EXPECT_EQ(sim->Comms(1), 0); // acknowledged
    EXPECT_EQ(sim->Position(), at);
    EXPECT_EQ(Served(*sim, "GET Out 0\n"), "OK\nOK 0\n");
    for (const auto& e : sim->Events()) EXPECT_NE(e.kind, "mcode") << e.text;

    // Cleared by the PC: moves and M-codes run again.
    Served(*sim, "SETCOMMS 39 0\nVECTORA 1 0 0\nSETCOMMS 18 3\nSETCOMMS 1 18\n");
    sim->Advance(5000);
    EXPECT_EQ(sim->Comms(39), 0);
    EXPECT_EQ(sim->Position()[0], 0);
    const auto events = sim->Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TSimEvent& e) { return e.kind == "mcode"; }), 2);

    // A move into a limit latches 2; once the PC has cancelled the error and cleared it, it stays 0.
    auto limited = MintWithPcLink("0", true);
    Served(*limited, "SET Feedrate 0 1000000\nVECTORA 1 0 3000000\n");
    limited->Advance(3000);
    EXPECT_TRUE(limited->MotionError(0));
    EXPECT_EQ(limited->Comms(39), 2);
    Served(*limited, "DOCANCEL 0\nSETCOMMS 39 0\n");
    limited->Advance(100);
    EXPECT_EQ(limited->Comms(39), 0);
}

TEST(SimControllerStart, BindsOnlyLoopbackAddresses) {
    for (const char* address : {"0.0.0.0", "192.0.2.1", "localhost"}) {
        TSimConfig config;
        config.address = address;
        config.manualTime = true;
        TSimController sim(config);
        std::string error;
        EXPECT_FALSE(sim.Start(error)) << address;
        EXPECT_NE(error.find("loopback"), std::string::npos) << error;
    }
}

TEST_F(SimControllerTest, BadRequestsGetAnErrorAndTheLinkSurvives) {
    // Every request is answered; the wait only keeps a broken build from hanging.
    constexpr int AnswerWaitMs = 60000;
    TControllerLink link;
    std::string error, answer;
    ASSERT_TRUE(link.Connect("127.0.0.1", sim->PcPort(), AnswerWaitMs, error)) << error;
    ASSERT_TRUE(link.Request("GETVR 0", answer, AnswerWaitMs, error));
    EXPECT_EQ(answer.rfind("ERR", 0), 0u); // no greeting yet
    ASSERT_TRUE(link.Request("HELLO VORN 3240", answer, AnswerWaitMs, error));
    EXPECT_EQ(answer, "OK");
    for (const char* line : {"SETTABLE 5 2 1", "SETTABLE 5 1 1 2", "GETTABLE 1 x", "GETTABLE 599999 2", "BASE 2 0 7",
                             "MOVEHELICALSP 1 2", "DATUM 9", "IN 5 2", "NOSUCH", "SETVAR SPEED", "GETVAR",
                             "EXECUTE RUNTYPE MAIN, 1", "RUN RAPIDSTOP(3)", "", "OP -1 1", "\x01\xff"}) {
        ASSERT_TRUE(link.Request(line, answer, AnswerWaitMs, error)) << line;
        EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << line << " -> " << answer;
    }
    ASSERT_TRUE(link.Request("GETVR 0", answer, AnswerWaitMs, error));
    EXPECT_EQ(answer, "OK 0");
}

TEST_F(SimControllerTest, RequestLogAndRefusals) {
    sim->ClearLogs();
    sim->RefuseRequest("SETVR");
    EXPECT_FALSE(pc->SetVr(0, 1));
    EXPECT_TRUE(pc->Cancel(2));
    auto lines = sim->RequestLines("PC");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SETVR 0 1");
    EXPECT_EQ(lines[1], "CANCEL 2");
}

} // namespace

namespace {

// The request handlers fed from a buffer, as a fuzz target feeds them: the answers are those a
// connection would get, and bytes that are no request get an error, never a crash.
TEST(SimControllerBytes, SessionsFromABufferAnswerAsOverASocket) {
    TSimConfig config;
    config.manualTime = true;
    TSimController sim(config);
    struct TCase {
        const char* name;
        std::string received;
        std::string answers;
    };
    const TCase cases[] = {
        {"vorn", "HELLO VORN 3240\nSETTABLE 5 2 7 -1.5\r\nGETTABLE 5 2\nBOGUS 1\nGETTABLE 5\n",
         "OK\nOK\nOK 7 -1.5\nERR unknown request BOGUS\nERR table range out of bounds\n"},
        {"range past the integers",
         "HELLO VORN 3240\nGETTABLE 2147483647 2\nSETTABLE 2147483600 100 1\n",
         "OK\nERR table range out of bounds\nERR table range out of bounds\n"},
        {"no greeting", "GETVR 0\nHELLO VORN 3240\nGETVR 0\n", "ERR greeting expected\nOK\nOK 0\n"},
        {"nextmove", "HELLO NEXTMOVE 2\nDOWNLOAD 3\nabcSETCOMMS 5 50\nCOMMS 5\n", "OK\nOK\nOK\nOK 50\n"},
        {"payload cut short", "HELLO NEXTMOVE 2\nDOWNLOAD 10\nabc", "OK\nERR bad request: DOWNLOAD 10\n"},
        {"line without an end", "HELLO VORN 3240\nGETVR 0", "OK\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(sim.ServeBytes(c.received), c.answers) << c.name;
    EXPECT_EQ(sim.Table(5), 7);
    EXPECT_EQ(sim.MintDownloadSize(), 3u);

    // Bytes of every value, cut anywhere: some answer or none, and the controller stays usable.
    std::string noise = "HELLO VORN 3240\n";
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919) % 256);
    for (size_t cut = 0; cut < noise.size(); cut += 97) sim.ServeBytes(std::string_view(noise).substr(0, cut));
    EXPECT_EQ(sim.ServeBytes("HELLO VORN 3240\nGETTABLE 5 1\n"), "OK\nOK 7\n");
}

TEST(SimControllerHost, ProgramStoreRunTypesAndAutorun) {
    TSimConfig config;
    config.manualTime = true;
    config.mainPresent = false;
    TSimController sim(config);
    ISimHost& host = sim;
    EXPECT_FALSE(host.RunProgram("MAIN"));
    TSimProgram main;
    main.name = "MAIN";
    main.text = "line 1\rline 2";
    host.StoreProgram(main);
    TSimProgram other;
    other.name = "Helper";
    host.StoreProgram(other);
    TSimProgram found;
    ASSERT_TRUE(host.FindProgram("main", found));
    EXPECT_EQ(found.text, "line 1\rline 2");
    EXPECT_TRUE(host.SetRunType("MAIN", "AUTO", 1));
    EXPECT_FALSE(host.SetRunType("NOPE", "AUTO", 1));
    host.AutoRun();
    EXPECT_TRUE(sim.MainRunning());
    ASSERT_TRUE(host.FindProgram("HELPER", found));
    EXPECT_FALSE(found.running);
    host.HaltPrograms();
    EXPECT_FALSE(sim.MainRunning());
    EXPECT_TRUE(host.DeleteProgram("helper"));
    EXPECT_EQ(host.Programs().size(), 1u);
    host.DeleteAllPrograms();
    EXPECT_TRUE(host.Programs().empty());

    double value = 0;
    EXPECT_TRUE(host.SetTableValue(18, 5));
    EXPECT_TRUE(host.GetTableValue(1, value));
    EXPECT_EQ(value, 0); // a request alone raises no busy mark: MAIN does once it takes it
    EXPECT_FALSE(host.SetVrValue(TSimController::VrSize, 1));
}

} // namespace
