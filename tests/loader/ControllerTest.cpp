/*
 * Tests CController over the FakeComms fixture, which records every written text and lets a test
 * deliver received text. It covers the exact command and mode texts, how a reply is cut out of the
 * plain echo or out of channel 8, and timeouts and the minimum reply wait. It also covers the
 * error codes kept in CLastError, the refusal of nested and endless replies, the controller
 * queries, and the reading of directory listings. Tests that set the global UI pump hook or
 * environment variables reset them before they end, because both outlast the test.
 */
#include "FakeComms.h"

#include "loader/CController.h"
#include "loader/LastError.h"

#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since start; duration_cast truncates any partial millisecond.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST_F(ControllerFixture, ReopenSendsTheResetTextEvenWhenTheWriteFails)
{
    // With the comms closed and writes failing, Open still succeeds. The reset text is its only
    // write and is checked byte for byte.
    controller.CloseComms();
    comms->writeSucceeds = false;
    EXPECT_TRUE(controller.Open(nullptr, nullptr));
    ASSERT_EQ(comms->writes.size(), 1u);
    EXPECT_EQ(comms->writes[0], std::string("\x03\x15\x14\x0D\x1B\x30\x0D" "QVE(0)\x0D", 14));
}

TEST_F(ControllerFixture, ChannelModeTextsAndLineEndsAreExact)
{
    std::string reply;
    // A command in plain mode ends in a carriage return.
    ASSERT_TRUE(controller.SendCommand("?VERSION", &reply));
    EXPECT_EQ(comms->writes.back(), "?VERSION\r");

    // Entering channel mode writes the QVE(1) line and then, as a separate write, a two-byte
    // escape text.
    controller.EnterChannelMode();
    ASSERT_GE(comms->writes.size(), 3u);
    EXPECT_EQ(comms->writes[1], "\r\rQVE(1)\r");
    EXPECT_EQ(comms->writes[2], "\x1B" "8");
    EXPECT_TRUE(controller.IsChannelMode());

    comms->answers["&0R,PRINT 1"] = "PRINT 1";
    ASSERT_TRUE(controller.SendCommand("&0R,PRINT 1", &reply));
    // In channel mode a command ends in a line feed and 0x14 instead of a carriage return.
    EXPECT_EQ(comms->writes.back(), "&0R,PRINT 1\n\x14");
    EXPECT_EQ(reply, "PRINT 1");

    const auto start = Clock::now();
    // Leaving channel mode takes at least 500 ms and sends an escape text together with QVE(0) in
    // one write.
    controller.ExitChannelMode();
    EXPECT_GE(MsSince(start), 500);
    EXPECT_EQ(comms->writes.back(), "\x1B" "0QVE(0)\r");
    EXPECT_FALSE(controller.IsChannelMode());
}

TEST_F(ControllerFixture, ReplyTextIsCutOutOfThePlainEcho)
{
    struct TCase {
        const char* received;
        const char* reply;
    };
    // The reply is the lines between the echo and the prompt, without the last line end. One line
    // gives "2.03", and two lines keep their inner "\r\n". A line ended only by "\n", or no line
    // at all, gives an empty reply, which must still overwrite "untouched".
    const TCase cases[] = {
        {"X\r\n2.03\r\n>>", "2.03"},
        {"X\r\n>>", ""},
        {"X\r\nA\r\nB\r\n>>", "A\r\nB"},
        {"X\r\n5\n>>", ""},
        {"X>>", ""},
    };
    for (const TCase& c : cases) {
        // The command is listed in silent, and onCommand delivers the case's text once the command
        // is sent.
        comms->silent = {"X"};
        comms->onCommand = [&](const std::string&) { comms->Deliver(c.received); };
        std::string reply = "untouched";
        ASSERT_TRUE(controller.SendCommand("X", &reply)) << c.received;
        EXPECT_EQ(reply, c.reply) << c.received;
    }
}

TEST_F(ControllerFixture, ReplyTextInChannelModeComesFromChannelEight)
{
    controller.EnterChannelMode();
    struct TCase {
        std::string received;
        std::string reply;
    };
    // The reply is the channel 8 text after the echo "CMD\n\x14", up to "\r\n\x14". An escape pair
    // inside it is kept as written, and text on channel 3 before it goes to GetChannelText(3), not
    // into the reply.
    const TCase cases[] = {
        {"\x1B" "8CMD\n\x14" "ANS\r\n\x14", "ANS"},
        {"\x1B" "8CMD\n\x14\r\n\x14", ""},
        {"\x1B" "8CMD\n\x14" "A\x1BxB\r\n\x14", "A\x1BxB"},
        {"\x1B" "3noise\x1B" "8CMD\n\x14" "ANS\r\n\x14", "ANS"},
    };
    for (const TCase& c : cases) {
        comms->silent = {"CMD"};
        comms->onCommand = [&](const std::string&) { comms->Deliver(c.received); };
        std::string reply;
        ASSERT_TRUE(controller.SendCommand("CMD", &reply));
        EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(controller.GetChannelText(3), "noise");
}

TEST_F(ControllerFixture, TextBeforeTheEchoIsNoPartOfTheReply)
{
    // What the controller said before it read the command can reach the loader only after the
    // command went out (a busy machine delays the link's reader): its prompt must not end the
    // wait, and its text must not become the reply.
    const char* stale[] = {
        ">>",                               // the greeting of a new connection
        "\r\n>>QVE(0)\r\n>>\r\n>>",         // the answers to the reset text of a reopen
        "?VERSION\r\n2.03\r\n>>",            // the end of an earlier reply that timed out
    };
    for (const char* before : stale) {
        // late is joined at the end of each round, before the next round replaces the hook that
        // starts it.
        std::thread late;
        comms->silent = {"?CONTROL[0]"};
        comms->onCommand = [&](const std::string&) {
            comms->Deliver(before);
            late = std::thread([&] {
                // The real answer comes 120 ms after the stale text, so the wait meets the stale
                // prompt first and must go on.
                std::this_thread::sleep_for(std::chrono::milliseconds(120));
                comms->Deliver("?CONTROL[0]\r\n464\r\n>>");
            });
        };
        std::string reply;
        EXPECT_TRUE(controller.SendCommand("?CONTROL[0]", &reply)) << before;
        late.join();
        EXPECT_EQ(reply, "464") << before;
    }
}

TEST_F(ControllerFixture, APromptIsTakenOnlyAfterTheMinimumWait)
{
    // The prompt is already waiting, yet ReadResponse returns no sooner than its 50 ms argument.
    comms->Deliver("X\r\n>>");
    const auto start = Clock::now();
    EXPECT_TRUE(controller.ReadResponse(50));
    EXPECT_GE(MsSince(start), 50);
}

TEST(Controller, TimeoutIsClamped)
{
    CController controller;
    EXPECT_EQ(controller.GetTimeoutMs(), 20000);
    // Seconds are clamped to 5..120 and stored as milliseconds: 4 and -1 give 5000, and 121 gives
    // 120000.
    const std::pair<int, int> cases[] = {{4, 5000}, {121, 120000}, {60, 60000}, {-1, 5000}, {5, 5000}, {120, 120000}};
    for (auto [seconds, ms] : cases) {
        controller.SetTimeout(seconds);
        EXPECT_EQ(controller.GetTimeoutMs(), ms) << seconds;
    }
}

TEST(Controller, UnknownLinkTypeAndFailedOpensStoreTheirCodes)
{
    CController controller;
    // For an unknown link type, CreateComms returns nullptr and stores code 37 with the number as
    // detail.
    EXPECT_EQ(controller.CreateComms(static_cast<ELinkType>(7)), nullptr);
    EXPECT_EQ(CLastError::GetCode(), 37);
    EXPECT_EQ(CLastError::GetDetail(), "7");

    CCommLink link;
    ASSERT_TRUE(link.Parse("PCI:9"));
    // With the device root pointing at a missing directory, the PCI open fails with code 48 and
    // "PCI" as detail. A later open with no link fails with an empty detail.
    setenv("QUENDAL_DEVICE_ROOT", "/nonexistent-device-root", 1);
    EXPECT_FALSE(controller.Open(nullptr, &link));
    EXPECT_EQ(CLastError::GetCode(), 48);
    EXPECT_EQ(CLastError::GetDetail(), "PCI");
    EXPECT_FALSE(controller.Open(nullptr, nullptr));
    EXPECT_EQ(CLastError::GetDetail(), "");
    unsetenv("QUENDAL_DEVICE_ROOT");
}

TEST(Controller, SettingALinkThatDoesNotOpenKeepsTheNewTransport)
{
    CController controller;
    // COM7 maps to a device path that does not exist, so SetCommLink fails with code 34, yet
    // GetCommLink then returns the new link. A controller that was never given a link fails
    // GetCommLink with code 35.
    setenv("QUENDAL_SERIAL_PORTS", "COM7=/nonexistent/tty", 1);
    CCommLink link;
    ASSERT_TRUE(link.Parse("COM7:9600,8,n,1"));
    EXPECT_FALSE(controller.SetCommLink(&link));
    EXPECT_EQ(CLastError::GetCode(), 34);
    CCommLink current;
    ASSERT_TRUE(controller.GetCommLink(&current, nullptr));
    EXPECT_EQ(current.Format(), "COM7:9600,8,n,1");
    unsetenv("QUENDAL_SERIAL_PORTS");

    CController empty;
    EXPECT_FALSE(empty.GetCommLink(&current, nullptr));
    EXPECT_EQ(CLastError::GetCode(), 35);
}

TEST_F(ControllerFixture, ACommandInsideAnotherCommandsWaitIsRefused)
{
    bool nestedResult = true;
    int nestedCode = 0;
    // The hook runs while SendCommand waits, with IsBusy true. Checking nestedCode makes it try
    // HALT only once.
    ui::SetPumpHook([&] {
        if (controller.IsBusy() && nestedCode == 0) {
            nestedResult = controller.SendCommand("HALT", nullptr);
            nestedCode = CLastError::GetCode();
        }
    });
    std::string reply;
    EXPECT_TRUE(controller.SendCommand("?VERSION", &reply));
    ui::SetPumpHook(nullptr);
    EXPECT_FALSE(nestedResult);
    // The nested command fails with code 40 before anything is written, so ?VERSION is the only
    // command recorded.
    EXPECT_EQ(nestedCode, 40);
    EXPECT_EQ(comms->Commands(), std::vector<std::string>{"?VERSION"});
}

TEST_F(ControllerFixture, ALongListingArrivesWhole)
{
    std::string lines;
    // The listing comes to 6690 bytes: 10 lines of 32 bytes, 90 of 33 and 100 of 34.
    for (int i = 0; i < 200; ++i)
        lines += "PROG" + std::to_string(i) + "  1024  0  AUTO(1)  BASIC\r\n";
    Listing(lines);
    ASSERT_TRUE(controller.ReadDirectory());
    int count = 0;
    for (CProgramData* p = controller.GetFirstProgram(false); p != nullptr; p = controller.GetNextProgram(p))
        ++count;
    EXPECT_EQ(count, 200);
}

TEST_F(ControllerFixture, AnEndlessReplyEndsTheWaitBeforeItFillsTheMemory)
{
    // A controller that talks on and on without its prompt: the reply is refused once it is
    // larger than any real one, not kept until the reply wait runs out.
    constexpr int Chunk = 1 << 20;
    constexpr int Chunks = 40;
    std::atomic<bool> stop{false};
    std::thread talker;
    comms->silent = {"DIR"};
    comms->onCommand = [&](const std::string&) {
        talker = std::thread([&] {
            const std::string chunk(Chunk, 'x');
            for (int i = 0; i < Chunks && !stop; ++i) {
                comms->Deliver(chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    };
    // The longest reply wait: the cap, not the wait, must end this, however slowly a loaded
    // machine moves the text.
    controller.SetTimeout(120);
    std::string reply;
    // The command fails with code 40, the same code a nested command gets.
    EXPECT_FALSE(controller.SendCommand("DIR", &reply));
    stop = true;
    talker.join();
    EXPECT_EQ(CLastError::GetCode(), 40);
    // What was collected before the check, plus at most one full receive buffer taken in one read;
    // without the cap it would be all 40 MiB.
    EXPECT_LE(controller.GetChannelText(0).size(), static_cast<size_t>(2) * CController::ReceiveBufferLimit);
}

// ---- queries and capabilities ----


TEST_F(ControllerFixture, QueriesReadTheirReplies)
{
    // "1464" reads as controller type 464 with IsLocked true, and "2.0300" reads as version 2.03.
    comms->answers["?CONTROL[0]"] = "1464";
    comms->answers["?VERSION"] = "2.0300";
    comms->answers["?POWER_UP[0]"] = "1";
    comms->answers["&C"] = "MAIN";
    CLastError::SetError(21, "old");
    EXPECT_EQ(controller.GetControllerType(), 464);
    EXPECT_EQ(CLastError::GetCode(), 0); // cleared first
    EXPECT_TRUE(controller.IsLocked());
    EXPECT_DOUBLE_EQ(controller.GetSystemVersion(), 2.03);
    EXPECT_TRUE(controller.GetPowerUp());
    EXPECT_EQ(controller.GetSelectedProgram(), "MAIN");

    // Only a number is an answer: an error text or a number that is no type fails the query with
    // the text, and a failed write is the link's failure.
    const struct {
        const char* type;
        const char* version;
        int typeCode;
        int versionCode;
    } refusals[] = {
        {"%[SYNTAX] unknown command", "%[SYNTAX] unknown command", 54, 10},
        {"", "", 54, 10},
        {"0", "2.03x", 54, 10},
        {"464 12", "two", 54, 10},
        {"-464", "", 54, 10},
    };
    // Each refused answer fails its query: code 54 and -1 for the type, code 10 and 0.0 for the
    // version, with the answer as detail and command 9's availability left Unknown. "0" and "-464"
    // are refused as types, and "464 12" and "2.03x" are refused for their trailing text.
    for (const auto& r : refusals) {
        comms->answers["?CONTROL[0]"] = r.type;
        comms->answers["?VERSION"] = r.version;
        int type = 0;
        EXPECT_FALSE(controller.QueryControllerType(type)) << r.type;
        EXPECT_EQ(type, -1);
        EXPECT_EQ(CLastError::GetCode(), r.typeCode) << r.type;
        EXPECT_EQ(CLastError::GetDetail(), r.type);
        EXPECT_EQ(controller.CommandAvailability(9), TAvailability::Unknown) << r.type;
        // A valid type is restored so that the version query can fail only on its own answer.
        comms->answers["?CONTROL[0]"] = "464";
        double version = 1;
        EXPECT_FALSE(controller.QuerySystemVersion(version)) << r.version;
        EXPECT_EQ(version, 0.0);
        EXPECT_EQ(CLastError::GetCode(), r.versionCode) << r.version;
        EXPECT_EQ(CLastError::GetDetail(), r.version);
        EXPECT_EQ(controller.CommandAvailability(9), TAvailability::Unknown) << r.version;
    }

    // With writes failing, the query stops with code 8 and a detail ending in ": link lost".
    // Afterwards IsLocked is false and the version reads 0.0.
    controller.SetTimeout(5);
    comms->silent = {"?CONTROL[0]"};
    comms->writeSucceeds = false;
    EXPECT_EQ(controller.GetControllerType(), -1);
    EXPECT_EQ(CLastError::GetCode(), 8);
    EXPECT_TRUE(CLastError::GetDetail().ends_with(": link lost")) << CLastError::GetDetail();
    EXPECT_TRUE(controller.CommandLostLink());
    EXPECT_FALSE(controller.IsLocked());
    EXPECT_EQ(controller.GetSystemVersion(), 0.0);
}

// ---- directory ----

TEST(ControllerDirectory, LinesParseIntoRecords)
{
    // A line holds a name, two numbers, a run mode and a type name. AUTO(n) gives autorun n, even
    // with spaces inside; AUTO() and MANUAL give 0, and NONE gives -999999. BASIC and Data map to
    // type 0, Encrypted to 1, G-code to 2, Text to 3 and IEC61131 to 4. The run mode RUNNING makes
    // the line invalid.
    struct TCase {
        const char* line;
        bool valid;
        const char* name;
        int column2, column3, autorun, type;
    };
    const TCase cases[] = {
        {"MAIN 1024 512 AUTO(2) BASIC", true, "MAIN", 1024, 512, 2, 0},
        {"PRG 1 2 AUTO( 3 ) Text", true, "PRG", 1, 2, 3, 3},
        {"A 1 2 MANUAL G-code extra", true, "A", 1, 2, 0, 2},
        {"B 1 2 NONE Encrypted", true, "B", 1, 2, -999999, 1},
        {"C 1 2 AUTO() IEC61131", true, "C", 1, 2, 0, 4},
        {"D 1 2 MANUAL Data", true, "D", 1, 2, 0, 0},
        {"E 1 2 MANUAL", true, "E", 1, 2, -1, 0}, // the run type column is never completed
        {"X 1 2 RUNNING BASIC", false, "X", 0, 0, -1, -1},
    };
    for (const TCase& c : cases) {
        CProgramData record;
        EXPECT_EQ(CController::ParseDirectoryLine(c.line, &record), c.valid) << c.line;
        EXPECT_EQ(record.m_strName, c.name) << c.line;
        EXPECT_EQ(record.m_nColumn2, c.column2) << c.line;
        EXPECT_EQ(record.m_nColumn3, c.column3) << c.line;
        EXPECT_EQ(record.m_nAutorun, c.autorun) << c.line;
        EXPECT_EQ(record.m_nType, c.type) << c.line;
    }
    // A short line keeps what the line before gave the columns it does not reach.
    CProgramData record;
    ASSERT_TRUE(CController::ParseDirectoryLine("MAIN 1024 512 AUTO(2) BASIC", &record));
    EXPECT_TRUE(CController::ParseDirectoryLine("NEXT 7", &record));
    EXPECT_EQ(record.m_strName, "NEXT");
    EXPECT_EQ(record.m_nColumn2, 1024);
    EXPECT_EQ(record.m_nAutorun, 2);
}

TEST_F(ControllerFixture, DirectorySkipsHeadingTableAndTrailer)
{
    // Only MAIN and AUX become records, the TABLE line is left out, and the lookup by name ignores
    // case.
    Listing("MAIN 1024 0 AUTO(3) BASIC\r\nTABLE 10 0 NONE Data\r\nAUX 128 0 MANUAL Text\r\n");
    ASSERT_TRUE(controller.ReadDirectory());
    std::vector<std::string> names;
    for (CProgramData* p = controller.GetFirstProgram(false); p != nullptr; p = controller.GetNextProgram(p))
        names.push_back(p->m_strName);
    EXPECT_EQ(names, (std::vector<std::string>{"MAIN", "AUX"}));
    EXPECT_TRUE(controller.IsProgramOnController("aux", false));
    EXPECT_FALSE(controller.IsProgramOnController("2", false)); // the trailer line is never read
}

TEST_F(ControllerFixture, ABadNameInTheDirectoryFailsAndKeepsTheEntries)
{
    // The invalid name fails the read with code 30 and the name as detail, yet the line after it
    // is still read, so AUX is found.
    Listing("MAIN 1 0 MANUAL BASIC\r\nbad-name 1 0 MANUAL BASIC\r\nAUX 1 0 MANUAL BASIC\r\n");
    EXPECT_FALSE(controller.ReadDirectory());
    EXPECT_EQ(CLastError::GetCode(), 30);
    EXPECT_EQ(CLastError::GetDetail(), "bad-name");
    EXPECT_NE(controller.FindProgram("AUX", false), nullptr);
}

// ---- commands ----

TEST_F(ControllerFixture, ProgramNamesThatCouldEndTheLineNeverReachTheController)
{
    Listing("MAIN 1 0 MANUAL BASIC\r\n");
    // The name holds a quote and a carriage return. Each of the four commands refuses it, with
    // code 30 and the name as detail, and nothing is written.
    const std::string name = "A\"\rNEW ALL";
    EXPECT_FALSE(controller.CompileProgram(name, true));
    EXPECT_EQ(CLastError::GetCode(), 30);
    EXPECT_FALSE(controller.DeleteProgram(name, true));
    EXPECT_FALSE(controller.SelectProgram(name));
    EXPECT_FALSE(controller.SelectProgramEx(name, 0));
    EXPECT_EQ(CLastError::GetDetail(), name);
    EXPECT_TRUE(comms->writes.empty());
}

TEST(Controller, SlowLoadableTypes)
{
    CProgramData record;
    // Across types -1 to 17, only types 0, 2, 3 and 9 load slowly, and only with storage 0; with
    // storage 1 none does.
    for (int type = -1; type < 18; ++type) {
        record.m_nType = type;
        record.m_nStorage = 0;
        EXPECT_EQ(IsSlowLoadable(&record), type == 0 || type == 2 || type == 3 || type == 9) << type;
        record.m_nStorage = 1;
        EXPECT_FALSE(IsSlowLoadable(&record));
    }
}

} // namespace
