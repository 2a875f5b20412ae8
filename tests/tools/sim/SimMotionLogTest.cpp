// The motion log: one line per executed segment, M-code taken and output change, for both
// personalities, written to the file as it happens and identical to the in-process log.
#include "tools/sim/SimController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SimMotionLog : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    std::unique_ptr<TSimController> Start(TSimConfig config) {
        config.cmdPort = -1;
        config.initialPosition = {0, 0, 0};
        config.motionLogFile = path;
        auto sim = std::make_unique<TSimController>(config);
        std::string error;
        EXPECT_TRUE(sim->Start(error)) << error;
        return sim;
    }
    // The file holds its header and, line for line, what the in-process log holds.
    static void ExpectFileMatchesLog(const std::string& file, const TSimController& sim) {
        std::vector<std::string> expected{MotionLogHeader};
        for (const std::string& line : sim.MotionLogLines()) expected.push_back(line);
        EXPECT_EQ(FileLines(file), expected);
    }

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quendal-motion-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log"))
                                 .string();
};

// Vorn: outputs set by the PC and by MAIN's M3, the M-code, a completed and an interrupted
// segment of the table stream, in the order of the simulator's clock.
TEST_F(SimMotionLog, VornStreamMcodesAndOutputs) {
    TSimConfig config;
    config.manualTime = true;
    config.mainRunning = true;
    auto sim = Start(config);
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->ServeBytes("HELLO VORN 3240\nSETTABLE 119 1 1\nSETTABLE 39 1 400\nOP 3 1\nOP 3 1\n"
                              "SETTABLE 1000 6 10 1000 0 400 0 0\nSETTABLE 999 1 6\nSETTABLE 18 1 3\n"),
              "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n");
    sim->Advance(1000);
    // Flushed as it goes: the file has the lines while the simulator still runs.
    ExpectFileMatchesLog(path, *sim);

    sim->ServeBytes("HELLO VORN 3240\nSETTABLE 1006 4 0 4000 0 0\nSETTABLE 999 1 10\n");
    sim->Advance(100);
    sim->ServeBytes("HELLO VORN 3240\nRUN RAPIDSTOP(2)\nOP 3 0\n");
    const auto lines = sim->MotionLogLines(false);
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "output 3 on");
    EXPECT_EQ(lines[1], "mcode 3");
    EXPECT_EQ(lines[2], "output 8 on");
    EXPECT_EQ(lines[3], "segment linear MAIN from 0 0 0 to 400 0 0 speed 1000 completed");
    EXPECT_EQ(lines[4].rfind("segment linear MAIN from 400 0 0 to ", 0), 0u) << lines[4];
    EXPECT_TRUE(lines[4].ends_with(" 0 0 speed 1000 interrupted")) << lines[4];
    EXPECT_EQ(lines[5], "output 3 off");
    ExpectFileMatchesLog(path, *sim);

    // With times: the segment from its first tick to its end, 1 mm at 2.5 mm/s.
    const auto timed = sim->MotionLogLines();
    EXPECT_EQ(timed[0], "output 3 on time 0");
    EXPECT_EQ(timed[1], "mcode 3 time 30");
    const auto entries = sim->MotionLog();
    EXPECT_EQ(entries[3].segment.startMs, 1);
    EXPECT_NEAR(entries[3].segment.endMs, 401, 1);
    // The in-process log can be cleared; the file keeps everything.
    sim->ClearLogs();
    EXPECT_TRUE(sim->MotionLogLines().empty());
    EXPECT_EQ(FileLines(path).size(), 7u);
}

// NextMove on the simulator's own clock thread: the contour move, the output bank's bits and the
// emulated program's M-code; the file and the in-process log agree while the clock runs.
TEST_F(SimMotionLog, NextMoveOnTheRunningClock) {
    TSimConfig config;
    config.timeScale = 20;
    auto sim = Start(config);
    ASSERT_TRUE(sim);
    // The move comes last and takes half a simulated second, so it ends after the M-code is taken.
    EXPECT_EQ(sim->ServeBytes("HELLO NEXTMOVE 2\nSET DriveEnable 0 1\nSET Feedrate 0 2000\nMINTRUN\n"
                              "SET Out 0 5\nSET Out 0 4\nSETCOMMS 18 8\nSETCOMMS 1 18\nVECTORA 1 0 1000\n"),
              "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n");
    while (sim->Segments().empty()) {
        sim->MotionLogLines(); // read while the clock thread writes
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sim->WaitIdle(10000));
    const auto lines = sim->MotionLogLines(false);
    const std::vector<std::string> expected = {"output 0 on", "output 2 on", "output 0 off", "mcode 8",
                                               "segment linear Mint from 0 0 0 to 1000 0 0 speed 2000 completed"};
    EXPECT_EQ(lines, expected);
    ExpectFileMatchesLog(path, *sim);
}

TEST_F(SimMotionLog, AFileThatCannotBeWrittenStopsTheStart) {
    TSimConfig config;
    config.manualTime = true;
    config.cmdPort = -1;
    config.motionLogFile = "/nonexistent/quendal/motion.log";
    TSimController sim(config);
    std::string error;
    EXPECT_FALSE(sim.Start(error));
    EXPECT_EQ(error, "cannot write the motion log /nonexistent/quendal/motion.log: No such file or directory");
    EXPECT_EQ(sim.PcPort(), 0); // nothing listens
}

} // namespace
