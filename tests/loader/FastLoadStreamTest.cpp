/*
 * Tests the six-bit encoders used by fast load (EncodeBinary6, EncodeInt6, EncodeCrc6) and how
 * CFastLoadStream sends a file over a scripted CComms link. TScriptedLink records each write,
 * acknowledges header and end frames, and can fail a chosen write, queue answers or report the
 * link lost. The fixture sends a 360-byte file that goes out as three 120-byte pieces. The stream
 * tests check that a failure leaves CLastError set and stops the data. They also check that later
 * sends and waits are then refused without writing.
 */
#include "LoaderTestFiles.h"

#include "loader/CComms.h"
#include "loader/Crc.h"
#include "loader/FastLoadStream.h"
#include "loader/LastError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Binary6(const std::string& bytes)
{
    // Sized well past the four characters per three bytes the encoder needs; only the count it
    // returns is kept, so the filler never reaches the result.
    std::vector<char> out(bytes.size() * 2 + 4, '\x7F');
    const int count = EncodeBinary6(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                    out.data(), static_cast<int>(out.size()));
    // A negative count becomes a readable text, so a refusal shows up plainly in the failed
    // comparison.
    return count < 0 ? "refused" : std::string(out.data(), static_cast<size_t>(count));
}

std::string Int6(int value, int count, bool lsbFirst)
{
    char out[8];
    // EncodeInt6 returns how many characters it wrote, so a refused call gives an empty string.
    return std::string(out, static_cast<size_t>(EncodeInt6(out, value, count, lsbFirst)));
}

std::uint32_t Crc16(const std::string& bytes)
{
    CCrc crc;
    crc.SelectModel("CRC-16");
    crc.Reset();
    crc.Update(bytes.data(), static_cast<int>(bytes.size()));
    return crc.Finish();
}

TEST(FastLoadEncoding, BinaryDataAsSixBitCharacters)
{
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {std::string("\x01\x02\x03", 3), "\x21\x28\x50\x20"},
        {"\xFF\xFF\xFF", "\x5F\x5F\x5F\x5F"},
        {std::string(1, '\0'), "\x20\x20"},
        {"ABC", "\x21\x29\x54\x30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Binary6(c.bytes), c.expected);
    const struct {
        size_t bytes;
        size_t characters;
    } sizes[] = {{120, 160}, {1, 2}, {2, 3}, {3, 4}};
    for (const auto& s : sizes)
        EXPECT_EQ(Binary6(std::string(s.bytes, 'x')).size(), s.characters) << s.bytes;
}

TEST(FastLoadEncoding, BinaryEncoderChecksItsRoom)
{
    const unsigned char data[4] = {1, 2, 3, 4};
    char out[8];
    // Four bytes are 32 bits and need six characters, so room for five is refused with -1 and room
    // for six is used in full.
    EXPECT_EQ(EncodeBinary6(data, 4, out, 5), -1);
    EXPECT_EQ(EncodeBinary6(data, 4, out, 6), 6);
    EXPECT_EQ(EncodeBinary6(data, 0, out, 6), 0);
}

TEST(FastLoadEncoding, IntegerFields)
{
    EXPECT_EQ(Int6(0xFEE8, 3, false), "\x2F\x5B\x48"); // a CRC, most significant first
    EXPECT_EQ(Int6(0, 3, false), "\x20\x20\x20");      // the CRC of an empty file
    EXPECT_EQ(Int6(120, 4, true), "\x58\x21\x20\x20"); // a length, least significant first
    // 16777221 is 2^24 + 5, so masked or not it encodes as 5; four six-bit characters hold exactly
    // 24 bits.
    EXPECT_EQ(Int6(16777221 & 0xFFFFFF, 4, true), "\x25\x20\x20\x20");
    EXPECT_EQ(Int6(16777221, 4, true), "\x25\x20\x20\x20"); // 24 bits: modulo 2^24
    char out[9] = "unused!";
    // Count 0, count 9 and a null output each return 0, and the guard text checked below shows
    // that nothing was written.
    EXPECT_EQ(EncodeInt6(out, 5, 0, true), 0);
    EXPECT_EQ(EncodeInt6(out, 5, 9, true), 0);
    EXPECT_EQ(EncodeInt6(nullptr, 5, 3, true), 0);
    EXPECT_STREQ(out, "unused!");
}

TEST(FastLoadEncoding, FrameCrcs)
{
    // Each CRC-16 fits in three six-bit characters (18 bits), most significant first as in the
    // integer test; each pair ties a header text, the header with an added field, or a program
    // text to its encoded CRC.
    EXPECT_EQ(Crc16("MAIN\x1C" "3"), 0x3F5Fu);
    EXPECT_EQ(EncodeCrc6(0x3F5F), "#]?");
    EXPECT_EQ(Crc16("MAIN\x1C" "3\x1D" "0"), 0xCD62u);
    EXPECT_EQ(EncodeCrc6(0xCD62), "\x2C\x55\x42");
    EXPECT_EQ(Crc16("PROJECT_DATA\x1C" "7\x1D" "0"), 0x7276u);
    EXPECT_EQ(EncodeCrc6(0x7276), "\x27\x29\x56");
    EXPECT_EQ(Crc16("PRINT 1\rEND\r"), 0x2D4Bu);
    EXPECT_EQ(EncodeCrc6(0x2D4B), "\x22\x55\x2B");
}

// A controller on a script: every write is recorded, the header and end frames are acknowledged,
// and a test may queue more answers or make a write fail.
class TScriptedLink : public CComms {
public:
    TScriptedLink() { m_Link.m_strName = "Script"; }
    bool Open(CCommsReceiver*) override { return m_bOpen = true; }
    bool SetCommLink(const CCommLink*) override { return true; }
    bool SetParameters(const CCommLinkParameters*, bool) override { return true; }
    bool Close() override { return !(m_bOpen = false); }
    bool IsConnected() override { return m_bOpen; }
    bool Write(int length, const char* data) override
    {
        const std::string bytes(data, static_cast<size_t>(length));
        attempts.push_back(bytes);
        // The attempt is recorded before the failure check, so the failing write counts in
        // attempts but gets no answer and no afterWrite call.
        if (attempts.size() == failAt)
            return false;
        // A write that holds SOH or starts with ETX is taken as a header or end frame and
        // acknowledged at once, so SendFile can go on without a test queuing the ACK.
        if (bytes.find(fastload::SOH) != std::string::npos || bytes[0] == fastload::ETX)
            Answer(std::string(1, fastload::ACK));
        // afterWrite runs after the automatic ACK, so whatever it queues comes after that ACK.
        if (afterWrite)
            afterWrite(bytes);
        return true;
    }
    int Read(char* buffer, int size) override
    {
        // With nothing queued, a lost link reads as -1 and an open one as 0 bytes.
        if (answers.empty())
            return lost ? -1 : 0;
        int count = 0;
        while (count < size && !answers.empty()) {
            buffer[count++] = answers.front();
            answers.pop_front();
        }
        return count;
    }
    bool IsConnectionLost() override { return lost; }
    void Answer(const std::string& bytes) { answers.insert(answers.end(), bytes.begin(), bytes.end()); }

    std::vector<std::string> attempts; // every write tried, the failing one included
    size_t failAt = 0;                 // the number of the write that fails (1-based; 0: none)
    bool lost = false;
    std::deque<char> answers;
    std::function<void(const std::string&)> afterWrite;
};

class FastLoadStreamFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CLastError::Clear();
        link.Open(nullptr);
        stream.SetLink(&link);
        // In this send mode the tests see each piece written as its raw bytes, which Pieces and
        // the abort test rely on.
        stream.SetSendMode(1);
        // Three pieces of 120 bytes.
        file = folder.Write("MAIN.txt", std::string(360, 'x'));
    }
    // The header text and type shared by the stream tests.
    bool Send() { return stream.SendFile(file, "MAIN\x1C" "3", 3, nullptr, 0); }
    // The writes that carried file data (all 'x').
    size_t Pieces() const
    {
        size_t pieces = 0;
        for (const std::string& w : link.attempts)
            pieces += !w.empty() && w.find_first_not_of('x') == std::string::npos ? 1 : 0;
        return pieces;
    }

    TTestFolder folder;
    TScriptedLink link;
    CFastLoadStream stream{CFastLoadStream::TPolicy(), nullptr};
    std::string file;
};

TEST_F(FastLoadStreamFixture, AnAbortStopsTheDataAfterThePieceDuringWhichItArrived)
{
    // The NAK is queued right after the first piece is written, so the stream finds it before the
    // second piece.
    link.afterWrite = [&](const std::string& bytes) {
        if (bytes == std::string(120, 'x'))
            link.Answer(std::string(1, fastload::NAK));
    };
    EXPECT_FALSE(Send());
    EXPECT_EQ(Pieces(), 1u);
    // The abort has its own code, distinct from the code 8 that the link failures below give.
    EXPECT_EQ(CLastError::GetCode(), 55);
    // The end frame still goes out; the controller needs it to leave the file.
    EXPECT_EQ(link.attempts.back()[0], fastload::ETX);
}

TEST_F(FastLoadStreamFixture, AFailedWriteEndsTheStreamAndNothingMoreIsWritten)
{
    // The header (with its channel select), each of the three pieces, the end frame.
    for (size_t failing = 1; failing <= 5; ++failing) {
        // Each pass fails a different one of the five writes, so every stage of the stream is
        // covered.
        SCOPED_TRACE(failing);
        TScriptedLink fresh;
        fresh.Open(nullptr);
        fresh.failAt = failing;
        CFastLoadStream broken{CFastLoadStream::TPolicy(), nullptr};
        broken.SetLink(&fresh);
        broken.SetSendMode(1);
        CLastError::Clear();
        EXPECT_FALSE(broken.SendFile(file, "MAIN\x1C" "3", 3, nullptr, 0));
        EXPECT_EQ(fresh.attempts.size(), failing); // nothing after the failed write
        EXPECT_TRUE(broken.IsFailed());
        EXPECT_EQ(CLastError::GetCode(), 8);
        // The detail names the link by its m_strName, here "Script".
        EXPECT_EQ(CLastError::GetDetail(), "Script: link lost");
        EXPECT_EQ(broken.GetStatusText(), "Communications error \"Script: link lost\"");
        // What the loads send after a file, and any wait, are refused at once.
        EXPECT_FALSE(broken.SendEndOfTransfer());
        EXPECT_FALSE(broken.SendFramed("&Z,MAIN", 8));
        EXPECT_FALSE(broken.WriteRaw(fastload::LeaveLoadText));
        EXPECT_FALSE(broken.WaitForText(5, ">>", 0, fastload::AnyChannel));
        // None of the refused calls reached the link.
        EXPECT_EQ(fresh.attempts.size(), failing);
    }
}

TEST_F(FastLoadStreamFixture, AConnectionSeenToEndStopsTheDataAndTheWaits)
{
    // Setting lost makes IsConnectionLost true and the next Read return -1.
    link.afterWrite = [&](const std::string& bytes) {
        if (bytes == std::string(120, 'x'))
            link.lost = true;
    };
    EXPECT_FALSE(Send());
    EXPECT_EQ(Pieces(), 1u);
    EXPECT_EQ(CLastError::GetCode(), 8);
    // Counted after the failed send so that the later calls can be shown to write nothing.
    const size_t written = link.attempts.size();
    EXPECT_FALSE(stream.SendEndOfTransfer());
    EXPECT_FALSE(stream.WaitForText(5, ">>", 0, fastload::AnyChannel));
    EXPECT_EQ(link.attempts.size(), written);
}

TEST_F(FastLoadStreamFixture, OnlyARegularFileWithinTheStreamsLengthIsSent)
{
    // 16 MiB: one byte more than the 24-bit length field carries.
    const std::string large = folder.Path("BIG.iec");
    {
        std::ofstream out(large, std::ios::binary);
        // Seeking to MaxStreamFileBytes and putting one byte makes a file of MaxStreamFileBytes +
        // 1 bytes without writing the bytes in between.
        out.seekp(static_cast<std::streamoff>(fastload::MaxStreamFileBytes));
        out.put('\0');
    }
    const std::string fifo = folder.Path("PIPE.txt");
    // A FIFO exists but is not a regular file; mkfifo is POSIX, so this test needs such a system.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        int type;
        int code;
        std::string detail;
    } cases[] = {
        {large, 4, 2, large + ": larger than 16777215 bytes, the largest file of this kind"},
        {fifo, 3, 2, fifo + ": not a regular file"},
        {folder.Path("GONE.txt"), 3, 1, folder.Path("GONE.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TScriptedLink fresh;
        fresh.Open(nullptr);
        CFastLoadStream refusing{CFastLoadStream::TPolicy(), nullptr};
        refusing.SetLink(&fresh);
        CLastError::Clear();
        // The file is checked before anything is written, so each refusal leaves attempts empty; a
        // missing file gets code 1 with the bare path, and the other two get code 2 with a reason.
        EXPECT_FALSE(refusing.SendFile(c.path, "BIG\x1C" "4", c.type, nullptr, 0));
        EXPECT_TRUE(fresh.attempts.empty()); // not even the header
        EXPECT_EQ(CLastError::GetCode(), c.code);
        EXPECT_EQ(CLastError::GetDetail(), c.detail);
    }
}

} // namespace
