/*
 * Tests the simulator's command engine on a controller with no ports, a manual clock and no MAIN
 * program. Feed takes raw terminal bytes and returns what the terminal would get back (echo, reply
 * and the ">>" prompt), while Answer runs one command and returns only its reply. The test also
 * writes to the shared state directly, as when it sets compileErrors to make COMPILE fail.
 */
#include "tools/sim/SimCommandEngine.h"
#include "tools/sim/SimController.h"

#include <gtest/gtest.h>

namespace {

class SimCommandEngineTest : public ::testing::Test {
protected:
    // sim and state are declared before engine, so both are already constructed when engine is
    // given them.
    SimCommandEngineTest() : sim(Config()), engine(sim, state, 1) {}
    static TSimConfig Config()
    {
        TSimConfig config;
        config.pcPort = -1;
        config.cmdPort = -1;
        config.manualTime = true;
        config.mainPresent = false;
        return config;
    }

    TSimController sim;
    TSimCommandState state;
    TSimCommandEngine engine;
};

TEST_F(SimCommandEngineTest, PlainAndChannelFraming)
{
    EXPECT_EQ(engine.Feed("?VERSION\r"), "?VERSION\r\n2.0300\r\n>>");
    EXPECT_EQ(engine.Feed("HA"), "");
    // "HA" is held until the CR completes "HALT"; the LF that follows produces nothing.
    EXPECT_EQ(engine.Feed("LT\r\n"), "HALT\r\n>>"); // LF ignored in plain mode
    EXPECT_EQ(engine.Feed("\r"), "\r\n>>");
    // The reset text: ETX drops the line, NAK and DC4 are ignored, QVE(0) answers at once.
    EXPECT_EQ(engine.Feed(std::string("junk\x03\x15\x14\r\x1B" "0\rQVE(0)\r", 18)), "\r\n>>\r\n>>QVE(0)\r\n>>\r\n>>");
    // Enter channel mode as the command layer does.
    EXPECT_EQ(engine.Feed("\r\rQVE(1)\r"), "\r\n>>\r\n>>QVE(1)\r\n>>\r\n>>");
    EXPECT_TRUE(engine.ChannelMode());
    // In channel mode the framed command is echoed, and the reply ends with DC4 rather than the
    // prompt.
    EXPECT_EQ(engine.Feed("\x1B" "8?CONTROL[0]\n\x14"), "\x1B" "8?CONTROL[0]\n\x14" "464\r\n\x14");
    EXPECT_EQ(engine.Feed("\x1B" "0QVE(0)\r"), "QVE(0)\r\n>>\r\n>>");
    EXPECT_FALSE(engine.ChannelMode());
    EXPECT_EQ(engine.Feed("BOGUS\r"), "BOGUS\r\n%[SYNTAX] unknown command\r\n>>");
    // XON and XOFF are dropped, leaving "&C".
    EXPECT_EQ(engine.Feed(std::string("\x11" "&C\x13\r")), "&C\r\n>>"); // XON/XOFF never data
}

TEST_F(SimCommandEngineTest, DirectorySelectRunTypesAndTable)
{
    EXPECT_EQ(engine.Answer("SELECT \"MAIN\""), "MAIN selected");
    EXPECT_EQ(engine.Answer("&1R,PRINT 1"), "PRINT 1");
    EXPECT_EQ(engine.Answer("&2I,END"), "END");
    EXPECT_EQ(engine.Answer("RUNTYPE \"MAIN\",1,3"), "");
    const std::string listing = engine.Answer("DIR");
    // The dash line must start right after the first line's CRLF.
    EXPECT_EQ(listing.find("------"), listing.find("\r\n") + 2);
    EXPECT_NE(listing.find("MAIN "), std::string::npos);
    EXPECT_NE(listing.find("AUTO(3)"), std::string::npos);
    EXPECT_EQ(listing.substr(listing.rfind("\r\n") + 2), "1 programs, 65000 bytes free");
    TSimProgram main;
    ASSERT_TRUE(sim.FindProgram("MAIN", main));
    EXPECT_EQ(main.text, "PRINT 1\rEND\r");

    EXPECT_EQ(engine.Answer("NEW \"TABLE\""), "%[NEW] TABLE not found");
    state.compileErrors.insert("MAIN");
    // The entry for MAIN in compileErrors makes COMPILE report an error.
    EXPECT_EQ(engine.Answer("COMPILE"), "%[COMPILE] error in line 3");
    EXPECT_EQ(engine.Answer("LOCK(5)"), "");
    // While locked, the control word reads 1464; unlocked it read 464 in the framing test.
    EXPECT_EQ(engine.Answer("?CONTROL[0]"), "1464");
    // A code other than the 5 given to LOCK is refused.
    EXPECT_EQ(engine.Answer("UNLOCK(6)"), "%[UNLOCK] invalid code");
    EXPECT_EQ(engine.Answer("DEL \"MAIN\""), "OK");
    EXPECT_EQ(engine.Answer("NEW ALL"), "OK");
}

} // namespace
