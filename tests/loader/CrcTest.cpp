/*
 * Checks CCrc against the check values of its named models, and against CRC-16 values of bytes, of
 * text lines and of a register that goes on without a reset. A model is chosen by name with
 * SelectModel, then Reset, Update or UpdateLine, and Finish give the value. An unknown name leaves
 * the previous model and its table in place.
 */
#include "loader/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Resets first so one CCrc can be reused across checks; without it the previous register would
// carry over, as the last test shows.
std::uint32_t Checksum(CCrc& crc, const std::string& data) {
    crc.Reset();
    crc.Update(data.data(), static_cast<int>(data.size()));
    return crc.Finish();
}

TEST(Crc, GivesTheCheckValueOfEveryModel) {
    struct Case {
        const char* model;
        std::uint32_t check;
    } cases[] = {
        {"CRC-16", 0xFEE8}, {"X25", 0xE5CC}, {"ARC", 0xBCDD}, {"XMODEM", 0xCE30}, {"CRC-32", 0xCC96CEB7},
    };
    for (const auto& c : cases) {
        CCrc crc;
        ASSERT_TRUE(crc.SelectModel(c.model));
        // "123456789" is the usual check input of CRC catalogues; the model name is streamed so
        // that a failure names the model.
        EXPECT_EQ(Checksum(crc, "123456789"), c.check) << c.model;
    }
}

TEST(Crc, ComputesCrc16OfDataAndOfTextLines) {
    CCrc crc;
    ASSERT_TRUE(crc.SelectModel("CRC-16"));
    EXPECT_EQ(Checksum(crc, "abc"), 0xCADBu);
    EXPECT_EQ(Checksum(crc, ""), 0u);
    crc.Reset();
    crc.Update("ignored", 0);
    // A zero or negative length feeds nothing, so the result equals the empty message's 0.
    crc.Update("ignored", -3);
    EXPECT_EQ(crc.Finish(), 0u);

    // Values from a bitwise CRC-16/UMTS of the bytes, each line end fed as 0xAA.
    crc.Reset();
    crc.UpdateLine("abc");
    EXPECT_EQ(crc.Finish(), 0xDA40u);
    crc.Reset();
    // The empty line still adds its line end to the value.
    for (const char* line : {"PRINT \"HELLO\"", "", "END"}) crc.UpdateLine(line);
    EXPECT_EQ(crc.Finish(), 0xE95Fu);
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    // Checksum resets, so the lines fed before do not affect this value.
    EXPECT_EQ(Checksum(crc, all), 0x3B7Au);

    // Entry 1 equals the polynomial 0x8005 itself, as in a table built most significant bit first.
    EXPECT_EQ(crc.GetTableEntry(1), 0x8005u);
    EXPECT_EQ(crc.GetTableEntry(255), 0x0202u);
}

TEST(Crc, KeepsTheModelOnAnUnknownName) {
    CCrc crc;
    ASSERT_TRUE(crc.SelectModel("X25"));
    EXPECT_FALSE(crc.SelectModel("crc-16"));
    EXPECT_FALSE(crc.SelectModel(nullptr));
    EXPECT_STREQ(crc.GetModelName(), "X25");
    EXPECT_EQ(Checksum(crc, "123456789"), 0xE5CCu);

    ASSERT_TRUE(crc.SelectModel("CRC-16"));
    std::uint32_t first[256];
    for (int i = 0; i < 256; ++i) first[i] = crc.GetTableEntry(i);
    // Selecting the same model again must rebuild an identical table.
    ASSERT_TRUE(crc.SelectModel("CRC-16"));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(crc.GetTableEntry(i), first[i]);
}

TEST(Crc, GoesOnFromTheFinishedRegisterWithoutReset) {
    CCrc crc;
    ASSERT_TRUE(crc.SelectModel("CRC-16"));
    crc.Reset();
    crc.Update("12345", 5);
    crc.Finish();
    crc.Update("6789", 4);
    const std::uint32_t continued = crc.Finish();
    // The two augmentation zeros of the first Finish are part of the message now.
    CCrc fresh;
    ASSERT_TRUE(fresh.SelectModel("CRC-16"));
    // The explicit length 11 (5 bytes, 2 zeros, 4 bytes) keeps the embedded NUL bytes, which a C
    // string would cut off.
    EXPECT_EQ(continued, Checksum(fresh, std::string("12345\0\0" "6789", 11)));
    EXPECT_NE(continued, 0xFEE8u);
}

} // namespace
