/*
 * Checks number text that does not depend on the locale. It reads numbers with a point as the
 * separator and writes the shortest text that reads back to the same double. It rounds to int half
 * to even, with saturation, and writes fixed decimals rounded half up on the exact binary value.
 */
#include "platform/wire/NumText.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>

TEST(NumText, ReadsNumbersWithThePointWhateverTheLocale) {
    // A German process locale must not change how file numbers read.
    const TLocaleGuard german(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"2.5", true, 2.5},  {" -0.25 ", true, -0.25}, {"+3", true, 3}, {".5", true, 0.5}, {"1e3", true, 1000},
        {"2,5", false, 0},   {"", false, 0},           {"-", false, 0}, {"1.2.3", false, 0}, {"+-1", false, 0},
    };
    for (const auto& c : cases) {
        double value = -99;
        EXPECT_EQ(TryTextToFloat(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(FloatToText(2.5), "2.5");
    // Negative zero is written without its sign.
    EXPECT_EQ(FloatToText(-0.0), "0");
    EXPECT_EQ(FloatToText(0.1), "0.1");
}

TEST(NumText, ShortestTextIsPlainDecimalsAndReadsBackExactly) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.0005, "0.0005"},         {78.74025, "78.74025"},   {-0.000125, "-0.000125"},   {1e-7, "0.0000001"},
        {1e20, "100000000000000000000"}, {123456.75, "123456.75"}, {1.0 / 3, "0.3333333333333333"},
        {1e-8, "1e-08"},            {1e21, "1e+21"},          {-2.5e-300, "-2.5e-300"},   {0.0, "0"},
    };
    for (const auto& c : cases) {
        // The cases show plain decimals from 1e-7 up to 1e20 and exponent form beyond them, e.g.
        // 1e-8 and 1e21.
        EXPECT_EQ(FloatToText(c.value), c.expected) << c.expected;
        double back = 0;
        ASSERT_TRUE(TryTextToFloat(FloatToText(c.value), back)) << c.expected;
        EXPECT_EQ(back, c.value) << c.expected;
    }
    // Every double reads back as itself, whichever form it is written in.
    std::uint64_t bits = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        // The shifts and xors walk a fixed pseudo-random sequence, so a failing value turns up on
        // every run.
        bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // NaN never compares equal to itself, and infinities are not checked, so only finite bit
        // patterns are tried.
        if (!std::isfinite(value)) continue;
        double back = 0;
        ASSERT_TRUE(TryTextToFloat(FloatToText(value), back)) << FloatToText(value);
        ASSERT_EQ(back, value) << FloatToText(value);
    }
}

TEST(NumText, RoundsHalvesToEvenAndSaturates) {
    struct Case {
        double value;
        int expected;
    } cases[] = {{0.5, 0},  {1.5, 2},   {2.5, 2},      {-2.5, -2},     {2.4999, 2},
                 {1e12, std::numeric_limits<int>::max()}, {-1e12, std::numeric_limits<int>::min()},
                 {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()}};
    // 1.5 and 2.5 both round to 2; values outside the int range clamp to its limits, and NaN gives
    // 0.
    for (const auto& c : cases) EXPECT_EQ(RoundToInt(c.value), c.expected) << c.value;
    EXPECT_EQ(TruncToInt(-2.7), -2);
    EXPECT_EQ(TruncToInt(std::nan("")), 0);
}

TEST(NumText, FixedTextRoundsHalfUpOnTheExactValue) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {2.5, "2.500"},           {12345.6789, "12345.680"}, {9999999.0, "9999999.000"}, {0.0625, "0.063"},
        {2.0005, "2.001"},        {-0.0004, "0.000"},        {-0.3, "-0.300"},          {0.0005, "0.001"},
        {99999.99, "99999.990"},  {999999.96, "1000000.000"}, {0, "0.000"},             {1e-9, "0.000"},
    };
    // The cases fit seven significant digits, then three decimals: 12345.6789 keeps 12345.68 and
    // pads to 12345.680, and 999999.96 rounds up to 1000000.000; -0.0004 prints with no minus
    // sign.
    for (const auto& c : cases) EXPECT_EQ(FloatToFixedSignificant(c.value, 7, 3), c.expected) << c.value;
    EXPECT_EQ(FloatToFixedSignificant(2.5, 7, 3, ','), "2,500");
    EXPECT_EQ(FloatToFixed(1.005, 2), "1.00"); // 1.005 is just below the half in binary
    // The exact half -12.5 rounds away from zero.
    EXPECT_EQ(FloatToFixed(-12.5, 0), "-13");
}
