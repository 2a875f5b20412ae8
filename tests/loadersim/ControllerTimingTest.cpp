// Command-layer cases that take seconds: the protocol's fixed waits (50 ms before and after each
// command, 1 s after HALT, 2 s after COMPILE, the 5 s reply wait) are part of what they check.

#include "tests/loader/FakeComms.h"

#include "loader/GaugeDialog.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Returns whole milliseconds elapsed on the steady clock, so a change to the wall clock during a
// test cannot skew the lower bounds the tests check.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One row of the availability table: the replies the fake gives to ?CONTROL[0] and ?VERSION, the
// command id asked about, the expected answer, and how many commands the check may send.
struct TCapabilityCase {
    const char* type;
    const char* version;
    int id;
    bool available;
    size_t commands;
};

// With the fake silent for ?CONTROL[0], SendCommand must wait out the whole reply wait, fail,
// leave the caller's string alone, and record error code 40 with the command text as the detail.
TEST_F(ControllerFixture, NoPromptFailsAfterTheReplyWaitWithTheCommand)
{
    controller.SetTimeout(5);
    comms->silent = {"?CONTROL[0]"};
    const auto start = Clock::now();
    // Preset so the last check proves that a failed command writes nothing into the reply.
    std::string reply = "kept";
    EXPECT_FALSE(controller.SendCommand("?CONTROL[0]", &reply));
    EXPECT_GE(MsSince(start), 5000);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(CLastError::GetCode(), 40);
    EXPECT_EQ(CLastError::GetDetail(), "?CONTROL[0]");
}


TEST_F(ControllerFixture, CommandAvailabilityFollowsTypeRowAndVersion)
{
    const TCapabilityCase cases[] = {
        {"250", "9.9", 9, false, 1},    {"202", "9.9", 8, false, 2},   {"255", "1.63", 9, true, 2},
        {"255", "1.6299999", 9, true, 2}, {"255", "1.62", 9, false, 2}, {"699", "1.16", 9, true, 2},
        {"150", "9.9", 9, false, 1},    {"150", "9.9", 0, false, 1},   {"550", "0", 9, true, 1},
        {"550", "0", 27, true, 1},      {"550", "9.9", 38, false, 1},  {"464", "2.0145", 38, false, 2},
        {"464", "2.0146", 38, true, 2}, {"464", "9.9", 45, false, 1},  {"205", "9.9", 21, false, 1},
        {"1464", "2.0146", 38, true, 2}, {"0", "9.9", 0, false, 1},
    };
    for (const TCapabilityCase& c : cases) {
        comms->answers["?CONTROL[0]"] = c.type;
        comms->answers["?VERSION"] = c.version;
        // Cleared for each row, so Commands() counts only the queries sent by this one check.
        comms->writes.clear();
        EXPECT_EQ(controller.IsCommandAvailable(c.id), c.available) << c.type << " " << c.version << " id " << c.id;
        EXPECT_EQ(comms->Commands().size(), c.commands) << c.type << " id " << c.id;
    }
}


// DeleteTable succeeds on "OK" and also on the table-not-found error, so an absent table counts as
// deleted. Any other %-reply fails, and so does an empty reply.
TEST_F(ControllerFixture, DeleteTableAndLockReadTheirReplies)
{
    const std::pair<const char*, bool> tables[] = {
        {"OK", true}, {"%[NEW] TABLE NOT FOUND", true}, {"%x", false}, {"", false}};
    for (auto [reply, result] : tables) {
        comms->answers["NEW \"TABLE\""] = reply;
        EXPECT_EQ(controller.DeleteTable(), result) << reply;
    }

    // A refused LOCK fails with code 49 after exactly one command, with no retry and no type query
    // before it.
    comms->answers["LOCK(1234)"] = "%[LOCK] refused";
    comms->writes.clear();
    EXPECT_FALSE(controller.Lock(1234));
    EXPECT_EQ(CLastError::GetCode(), 49);
    EXPECT_EQ(comms->Commands(), std::vector<std::string>{"LOCK(1234)"});

    // With the same fake answers, Unlock succeeds when the type reads 464 and fails with code 50
    // when it reads 1464, so the type reply decides the outcome.
    comms->answers["?CONTROL[0]"] = "464";
    EXPECT_TRUE(controller.Unlock(1234));
    comms->answers["?CONTROL[0]"] = "1464";
    EXPECT_FALSE(controller.Unlock(1234));
    EXPECT_EQ(CLastError::GetCode(), 50);
}


// Presence and type are checked before COMPILE is sent: an unlisted name fails with 21, and a
// listed G-code program fails with 46.
TEST_F(ControllerFixture, CompileChecksPresenceTypeAndTheLateErrorText)
{
    comms->answers["?CONTROL[0]"] = "464";
    comms->answers["?VERSION"] = "2.03";
    Listing("MAIN 1 0 MANUAL BASIC\r\nGCODE 1 0 MANUAL G-code\r\n");
    comms->answers["SELECT \"MAIN\""] = "MAIN selected";

    EXPECT_FALSE(controller.CompileProgram("MISSING", true));
    EXPECT_EQ(CLastError::GetCode(), 21);
    EXPECT_FALSE(controller.CompileProgram("GCODE", true));
    EXPECT_EQ(CLastError::GetCode(), 46);

    // Because COMPILE is marked silent, the echo and prompt arrive only through this hook, after
    // the command is written. Success still takes at least the 2 s wait that follows COMPILE.
    comms->onCommand = [&](const std::string& command) {
        if (command == "COMPILE")
            comms->Deliver("COMPILE\r\n>>");
    };
    comms->silent = {"COMPILE"};
    const auto start = Clock::now();
    EXPECT_TRUE(controller.CompileProgram("MAIN", true));
    EXPECT_GE(MsSince(start), 2000);

    // An error line after the echo fails the compile with code 33, and the program name becomes
    // the detail.
    comms->onCommand = [&](const std::string& command) {
        if (command == "COMPILE")
            comms->Deliver("COMPILE\r\n%[COMPILE] error in line 3\r\n>>");
    };
    EXPECT_FALSE(controller.CompileProgram("MAIN", true));
    EXPECT_EQ(CLastError::GetCode(), 33);
    EXPECT_EQ(CLastError::GetDetail(), "MAIN");
}


// The Text program NOTES is neither selected nor compiled. The two BASIC programs are handled in
// listing order, and the gauge ends at 3, one for each of the three listed programs.
TEST_F(ControllerFixture, CompileAllCompilesOnlyCompilablePrograms)
{
    comms->answers["?CONTROL[0]"] = "464";
    comms->answers["?VERSION"] = "2.03";
    Listing("ONE 1 0 MANUAL BASIC\r\nNOTES 1 0 MANUAL Text\r\nTWO 1 0 MANUAL BASIC\r\n");
    comms->answers["SELECT \"ONE\""] = "ONE selected";
    comms->answers["SELECT \"TWO\""] = "TWO selected";
    CGaugeDialog gauge;
    EXPECT_TRUE(controller.CompileAll(&gauge.m_Progress));
    int compiles = 0;
    std::vector<std::string> selects;
    for (const std::string& c : comms->Commands()) {
        compiles += c == "COMPILE";
        // rfind with start position 0 only matches at the front, so this is a prefix test.
        if (c.rfind("SELECT", 0) == 0)
            selects.push_back(c);
    }
    EXPECT_EQ(compiles, 2);
    EXPECT_EQ(selects, (std::vector<std::string>{"SELECT \"ONE\"", "SELECT \"TWO\""}));
    EXPECT_EQ(gauge.m_Progress.GetPos(), 3);
}


// For type 464, SelectProgramEx sends the extra argument. For 202 it sends a plain SELECT, and the
// reply "nope" makes it fail with code 41.
TEST_F(ControllerFixture, SelectDeleteAndHalt)
{
    comms->answers["?CONTROL[0]"] = "464";
    comms->answers["?VERSION"] = "2.03";
    comms->answers["SELECT \"MAIN\" 0"] = "MAIN selected";
    EXPECT_TRUE(controller.SelectProgramEx("MAIN", 0));
    EXPECT_EQ(comms->Commands().back(), "SELECT \"MAIN\" 0");
    comms->answers["?CONTROL[0]"] = "202";
    comms->answers["SELECT \"MAIN\""] = "nope";
    EXPECT_FALSE(controller.SelectProgramEx("MAIN", 0));
    EXPECT_EQ(comms->Commands().back(), "SELECT \"MAIN\"");
    EXPECT_EQ(CLastError::GetCode(), 41);

    // DeleteProgram follows the same presence check as compile: an unlisted name fails with 21.
    Listing("MAIN 1 0 MANUAL BASIC\r\n");
    comms->answers["DEL \"MAIN\""] = "OK";
    EXPECT_TRUE(controller.DeleteProgram("MAIN", true));
    EXPECT_FALSE(controller.DeleteProgram("OTHER", false));
    EXPECT_EQ(CLastError::GetCode(), 21);

    comms->answers["NEW ALL"] = "OK";
    const auto start = Clock::now();
    EXPECT_TRUE(controller.DeleteAll());
    EXPECT_GE(MsSince(start), 1000); // the halt's wait
}


} // namespace
