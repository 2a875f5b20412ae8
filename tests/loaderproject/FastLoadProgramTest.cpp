#include "ProjectSimFixture.h"

#include "loader/FastLoadProgram.h"
#include "loader/FastLoadStream.h"
#include "tools/sim/SimFastLoad.h"

#include <random>

namespace {

const std::string Reset("\x03\x15\x14\r\x1B" "0\rQVE(0)\r", 14);
const std::string MainFile = "PRINT 1\r\nEND\r\n";
const std::string MainSent = "PRINT 1\rEND\r";

class FastLoadProgramTest : public ProjectSimFixture {
protected:
    // Runs one program fast load to its end; the worker's failed flag.
    bool RunLoad(const std::string& file, int streamMode, std::string* status = nullptr)
    {
        CFastLoadProgram worker(project.get(), file, &cancel, "");
        worker.SetStreamMode(streamMode);
        started = worker.Start();
        worker.WaitForEnd();
        if (status != nullptr)
            *status = worker.GetStatusText();
        return worker.IsFailed();
    }
    std::atomic<bool> cancel{false};
    bool started = false;
};

TEST_F(FastLoadProgramTest, StreamModeOneSendsTheDocumentedBytes)
{
    const std::string file = Write("MAIN.txt", MainFile);
    ASSERT_FALSE(RunLoad(file, 1));
    const std::string expected = Reset + "QVE(1)" + "\x1B" "8LOAD_PROJECT(1)\n\x14" + "\x1B/\x01MAIN\x1C" "3\x03#]?\x02" +
                                 MainSent + "\x03\x22\x55\x2B" + "\x04" + "\x1B" "8&Z,MAIN\n\x14" +
                                 "\x1B" "0\x1B" "0\x03QVE(0)\r\r\r\r";
    const std::string input = LastInput();
    ASSERT_GE(input.size(), expected.size());
    EXPECT_EQ(input.substr(input.size() - expected.size()), expected);
    TSimProgram stored;
    ASSERT_TRUE(Stored("MAIN", stored));
    EXPECT_EQ(stored.text, MainSent);
    EXPECT_EQ(stored.type, "Text");
    EXPECT_EQ(SimProgramCrc(stored.text), 7409);
}

TEST_F(FastLoadProgramTest, StreamModeTwoEndsOnlyTheCommandLinesWithCr)
{
    // LF-only line ends go out as CR, and the data CRC covers what was sent.
    const std::string file = Write("MAIN.txt", "PRINT 1\nEND\n");
    ASSERT_FALSE(RunLoad(file, 2));
    const std::string expected = Reset + "QVE(4)" + "LOAD_PROJECT(1)\r" + "\x01MAIN\x1C" "3\x1D" "0\x03\x2C\x55\x42\x02" +
                                 MainSent + "\x03\x22\x55\x2B" + "\x04" + "&Z,MAIN\r" + "\x1B" "0\x03QVE(0)\r\r\r\r";
    const std::string input = LastInput();
    ASSERT_GE(input.size(), expected.size());
    EXPECT_EQ(input.substr(input.size() - expected.size()), expected);
    TSimProgram stored;
    ASSERT_TRUE(Stored("MAIN", stored));
    EXPECT_EQ(stored.text, MainSent);
}

TEST_F(FastLoadProgramTest, EveryLineEndBecomesOneCrEmptyLinesIncluded)
{
    // The controller's copy must hold the lines the project check reads from the file.
    const struct {
        const char* file;
        const char* stored;
    } cases[] = {{"A\n\nB\n", "A\r\rB\r"}, {"A\r\n\r\nB\r\n", "A\r\rB\r"}, {"A\n\r\n\nB", "A\r\r\rB"}};
    for (const auto& c : cases) {
        ASSERT_FALSE(RunLoad(Write("MAIN.txt", c.file), 2)) << c.file;
        TSimProgram stored;
        ASSERT_TRUE(Stored("MAIN", stored)) << c.file;
        EXPECT_EQ(stored.text, c.stored) << c.file;
    }
}

TEST_F(FastLoadProgramTest, BinaryProgramsRoundTripThroughTheSimulatorsDecoder)
{
    std::mt19937 random(7);
    for (const size_t size : {0u, 1u, 119u, 120u, 121u, 240u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        const std::string file = Write("PLC.iec", bytes);
        ASSERT_FALSE(RunLoad(file, 2)) << size;
        TSimProgram stored;
        ASSERT_TRUE(Stored("PLC", stored)) << size;
        EXPECT_EQ(stored.text, bytes) << size;
        std::lock_guard lock(Load().mutex);
        ASSERT_FALSE(Load().files.empty());
        EXPECT_TRUE(Load().files.back().stored) << size;
        EXPECT_EQ(Load().files.back().type, 4) << size;
    }
}

TEST_F(FastLoadProgramTest, AbortByTheControllerStopsTheDataButClosesTheLoad)
{
    // Three pieces of 120 bytes; the controller refuses once the first has arrived.
    std::string text;
    std::string sentText;
    for (int i = 0; i < 30; ++i) {
        text += "PRINT " + std::to_string(1000 + i) + "\r\n";
        sentText += "PRINT " + std::to_string(1000 + i) + "\r";
    }
    const std::string file = Write("LONG.txt", text);
    SetLoad([](TSimLoadState& s) {
        s.nakFile = 0;
        s.nakAfterDataBytes = 100;
    });
    std::string status = "unset";
    EXPECT_TRUE(RunLoad(file, 1, &status));
    EXPECT_EQ(status, "");
    EXPECT_EQ(CLastError::GetCode(), 55);
    TSimProgram stored;
    EXPECT_FALSE(Stored("LONG", stored));
    const std::string input = LastInput();
    const size_t eot = input.rfind('\x04');
    ASSERT_NE(eot, std::string::npos);
    // The end frame still went out before EOT, and the closing steps after it.
    EXPECT_EQ(input[eot - 4], '\x03');
    EXPECT_NE(input.find("&Z,LONG", eot), std::string::npos);
    EXPECT_NE(input.find("QVE(0)\r\r\r\r", eot), std::string::npos);
    // The sender does not wait between pieces, so how much went out before the refusal arrived
    // depends on the machine's load (all of it, on a busy one). What went out is the beginning of
    // the data, each byte once; that no piece follows a refusal the sender has read is the
    // stream's own test.
    const size_t header = input.rfind("\x01LONG");
    ASSERT_NE(header, std::string::npos);
    const size_t data = input.find('\x02', header) + 1;
    ASSERT_LE(data, eot - 4);
    EXPECT_EQ(sentText.rfind(input.substr(data, eot - 4 - data), 0), 0u);
}

TEST_F(FastLoadProgramTest, AWorkerWhoseFileIsGoneFailsWithoutSendingOrHangingItsCaller)
{
    // A command's answer tells that the simulator has taken everything sent before it.
    ASSERT_GT(project->GetControllerType(), 0);
    const size_t before = LastInput().size();
    const std::string missing = (folder / "MISSING.txt").string();
    std::string status;
    EXPECT_TRUE(RunLoad(missing, 1, &status));
    EXPECT_TRUE(started);
    EXPECT_EQ(status, "File does not exist \"" + missing + "\"");
    EXPECT_EQ(CLastError::GetCode(), 1);
    EXPECT_EQ(LastInput().size(), before);
}

TEST_F(FastLoadProgramTest, EncryptedProgramWithoutKeyStopsBeforeTheLoadMode)
{
    const std::string file = Write("SECRET.enc", "x");
    std::string status;
    EXPECT_TRUE(RunLoad(file, 1, &status));
    EXPECT_EQ(status, "Empty password");
    // Nothing waits for an answer after the reset: a command's answer tells that the simulator
    // has read everything sent before it.
    project->GetRunFromEPROM();
    const std::string input = LastInput();
    const size_t reset = input.rfind(Reset);
    ASSERT_NE(reset, std::string::npos);
    EXPECT_EQ(input.substr(reset), Reset + "?POWER_UP[0]\r"); // no "QVE(", no EOT
}

TEST_F(FastLoadProgramTest, NoEnquiryAfterTheLoadCommandStillClosesTheLoad)
{
    const std::string file = Write("MAIN.txt", MainFile);
    SetLoad([](TSimLoadState& s) { s.refuseLoad = true; });
    std::string status;
    EXPECT_TRUE(RunLoad(file, 1, &status));
    EXPECT_EQ(status, "WaitPrompt timeout after Load Program:\r\nLOAD_PROJECT(1)");
    const std::string input = LastInput();
    const std::string tail = "\x1B" "8LOAD_PROJECT(1)\n\x14\x1B/\x04\x1B" "8&Z,MAIN\n\x14\x1B" "0\x1B" "0\x03QVE(0)\r\r\r\r";
    ASSERT_GE(input.size(), tail.size());
    EXPECT_EQ(input.substr(input.size() - tail.size()), tail);
}

TEST_F(FastLoadProgramTest, AHeaderNeverAcknowledgedTimesOut)
{
    const std::string file = Write("MAIN.txt", MainFile);
    SetLoad([](TSimLoadState& s) { s.silentHeaders = true; });
    CFastLoadProgram worker(project.get(), file, &cancel, "");
    worker.SetAckWaitSeconds(1);
    ASSERT_TRUE(worker.Start());
    worker.WaitForEnd();
    EXPECT_TRUE(worker.IsFailed());
    EXPECT_EQ(worker.GetStatusText(), "Timeout waiting for ACK");
    const std::string input = LastInput();
    EXPECT_EQ(input.find("PRINT 1"), std::string::npos); // no data after an unanswered header
    EXPECT_NE(input.find("&Z,MAIN"), std::string::npos);
}

TEST(SimulatorStreamReceiver, ChecksEveryFramesCrc)
{
    TSimController sim;
    TSimLoadState state;
    TSimFastLoad load(sim, state);
    EXPECT_EQ(load.Begin(), "\x1B/\x05");
    std::string answers;
    for (const char c : std::string("\x01MAIN\x1C" "3\x03#]X\x02"))
        answers += load.Feed(c);
    EXPECT_EQ(answers, "\x1B/\x15"); // a header with a wrong CRC is refused
    answers.clear();
    for (const char c : std::string("\x03   \x01MAIN\x1C" "3\x03#]?\x02" "PRINT 1\rEND\r\x03\x22\x55\x2B\x04"))
        answers += load.Feed(c);
    EXPECT_EQ(answers, "\x1B/\x06\x1B/\x06");
    EXPECT_FALSE(load.Active());
    TSimProgram stored;
    ASSERT_TRUE(sim.FindProgram("MAIN", stored));
    EXPECT_EQ(stored.text, "PRINT 1\rEND\r");
    ASSERT_EQ(state.files.size(), 2u);
    EXPECT_FALSE(state.files[0].stored);
    EXPECT_TRUE(state.files[1].stored);
}

TEST(SimulatorStreamCodec, DecodesWhatTheLoaderEncodes)
{
    std::mt19937 random(3);
    for (const size_t size : {1u, 2u, 3u, 4u, 59u, 120u}) {
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        std::string out(size * 2, '\0');
        const int count = EncodeBinary6(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(size),
                                        out.data(), static_cast<int>(out.size()));
        EXPECT_EQ(SimDecode6(out.substr(0, static_cast<size_t>(count)), size), bytes);
    }
    EXPECT_EQ(SimCrc16("123456789"), 0xFEE8);
    EXPECT_EQ(SimProgramCrc(""), 1020);
    EXPECT_EQ(SimProgramCrc("PRINT 1\r\nEND\r\n"), 7409);
}

} // namespace
