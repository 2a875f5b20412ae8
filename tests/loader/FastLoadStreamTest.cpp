#include "loader/Crc.h"
#include "loader/FastLoadStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Binary6(const std::string& bytes)
{
    std::vector<char> out(bytes.size() * 2 + 4, '\x7F');
    const int count = EncodeBinary6(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                                    out.data(), static_cast<int>(out.size()));
    return count < 0 ? "refused" : std::string(out.data(), static_cast<size_t>(count));
}

std::string Int6(int value, int count, bool lsbFirst)
{
    char out[8];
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
    EXPECT_EQ(EncodeBinary6(data, 4, out, 5), -1);
    EXPECT_EQ(EncodeBinary6(data, 4, out, 6), 6);
    EXPECT_EQ(EncodeBinary6(data, 0, out, 6), 0);
}

TEST(FastLoadEncoding, IntegerFields)
{
    EXPECT_EQ(Int6(0xFEE8, 3, false), "\x2F\x5B\x48"); // a CRC, most significant first
    EXPECT_EQ(Int6(0, 3, false), "\x20\x20\x20");      // the CRC of an empty file
    EXPECT_EQ(Int6(120, 4, true), "\x58\x21\x20\x20"); // a length, least significant first
    EXPECT_EQ(Int6(16777221 & 0xFFFFFF, 4, true), "\x25\x20\x20\x20");
    EXPECT_EQ(Int6(16777221, 4, true), "\x25\x20\x20\x20"); // 24 bits: modulo 2^24
    char out[9] = "unused!";
    EXPECT_EQ(EncodeInt6(out, 5, 0, true), 0);
    EXPECT_EQ(EncodeInt6(out, 5, 9, true), 0);
    EXPECT_EQ(EncodeInt6(nullptr, 5, 3, true), 0);
    EXPECT_STREQ(out, "unused!");
}

TEST(FastLoadEncoding, FrameCrcs)
{
    EXPECT_EQ(Crc16("MAIN\x1C" "3"), 0x3F5Fu);
    EXPECT_EQ(EncodeCrc6(0x3F5F), "#]?");
    EXPECT_EQ(Crc16("MAIN\x1C" "3\x1D" "0"), 0xCD62u);
    EXPECT_EQ(EncodeCrc6(0xCD62), "\x2C\x55\x42");
    EXPECT_EQ(Crc16("PROJECT_DATA\x1C" "7\x1D" "0"), 0x7276u);
    EXPECT_EQ(EncodeCrc6(0x7276), "\x27\x29\x56");
    EXPECT_EQ(Crc16("PRINT 1\rEND\r"), 0x2D4Bu);
    EXPECT_EQ(EncodeCrc6(0x2D4B), "\x22\x55\x2B");
}

} // namespace
