/*
 * Checks the crt:: number, formatting and ASCII character helpers and the TextToDouble,
 * TextToULong and NumberToText functions against fixed tables. The CRuntimeLocale fixture switches
 * the process locale in SetUp and restores it in TearDown. Every test runs under "C", de_DE.UTF-8
 * and tr_TR.UTF-8 and must give the same results in each; a locale that is not installed skips the
 * test.
 */
#include "loader/CRuntime.h"
#include "loader/Utilities.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace {

// Runs the conversions once in the "C" locale and once in a comma-decimal locale: the results
// must not differ.
class CRuntimeLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // setlocale with a null name only queries, and the next setlocale call may overwrite the
        // text it returns, so that text is copied before the locale is switched.
        previous_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << "locale " << GetParam() << " not installed";
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_P(CRuntimeLocale, ReadsIntegersAs32BitWindowsRuntime) {
    // Expected results: atoi and atol saturate at the int32 limits. strtoul wraps negated values
    // modulo 2^32 ("-42" gives 2^32 - 42 = 4294967254) but saturates large ones. StrToIntA gives 0
    // for leading whitespace or '+', and wraps, so 10^20 - 1 gives 1661992959.
    struct Case {
        const char* text;
        std::int32_t atoi;
        std::uint32_t strtoul;
        std::size_t strtoulEnd;
        std::int32_t strToIntA;
    } cases[] = {
        {"123", 123, 123, 3, 123},
        {"  -42x", -42, 4294967254u, 5, 0},
        {"-42", -42, 4294967254u, 3, -42},
        {"+7", 7, 7, 2, 0},
        {"\t\n 9", 9, 9, 4, 0},
        {"", 0, 0, 0, 0},
        {"-", 0, 0, 0, 0},
        {"abc", 0, 0, 0, 0},
        {"2147483647", 2147483647, 2147483647u, 10, 2147483647},
        {"2147483648", 2147483647, 2147483648u, 10, -2147483647 - 1},
        {"-2147483649", -2147483647 - 1, 2147483647u, 11, 2147483647},
        {"4294967295", 2147483647, 4294967295u, 10, -1},
        {"4294967296", 2147483647, 4294967295u, 10, 0},
        {"99999999999999999999", 2147483647, 4294967295u, 20, 1661992959},
        {"-1", -1, 4294967295u, 2, -1},
        {"12.5", 12, 12, 2, 12},
        {"1,5", 1, 1, 1, 1},
        {"\xB2\xB3", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crt::Atoi(c.text), c.atoi);
        EXPECT_EQ(crt::Atol(c.text), c.atoi);
        // Starting at 77 shows whether end was written at all; a text without digits must set it
        // to 0, the start of the text.
        std::size_t end = 77;
        EXPECT_EQ(crt::Strtoul(c.text, &end, 10), c.strtoul);
        EXPECT_EQ(end, c.strtoulEnd);
        EXPECT_EQ(crt::StrToIntA(c.text), c.strToIntA);
    }
    // Base 0 takes the base from the prefix: "0x1F" reads as 31 and "017" as octal 15.
    EXPECT_EQ(crt::Strtoul("0x1F", nullptr, 16), 31u);
    EXPECT_EQ(crt::Strtoul("0x1F", nullptr, 0), 31u);
    EXPECT_EQ(crt::Strtoul("017", nullptr, 0), 15u);
}

TEST_P(CRuntimeLocale, ReadsDecimalNumbersWithThePoint) {
    // end counts the characters consumed. "1e" stops before an exponent that has no digits, and
    // "0x10" stops after its "0". "inf" and "nan" are not read at all, so they give 0 with nothing
    // consumed.
    struct Case {
        const char* text;
        double value;
        std::size_t end;
    } cases[] = {
        {"2.03", 2.03, 4},       {" -0.25 ", -0.25, 6}, {"+3", 3, 2},        {".5", 0.5, 2},
        {"5.", 5, 2},            {"1e3", 1000, 3},      {"1e", 1, 1},        {"1E-2x", 0.01, 4},
        {"2,5", 2, 1},           {"", 0, 0},            {"-", 0, 0},         {".", 0, 0},
        {"inf", 0, 0},           {"nan", 0, 0},         {"0x10", 0, 1},      {"1.2.3", 1.2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t end = 77;
        EXPECT_DOUBLE_EQ(crt::Strtod(c.text, &end), c.value);
        EXPECT_EQ(end, c.end);
        EXPECT_DOUBLE_EQ(crt::Atof(c.text), c.value);
        EXPECT_DOUBLE_EQ(TextToDouble(c.text), c.value);
    }
    // An overflowing exponent gives HUGE_VAL, and TextToULong reads a value beyond the int32 range
    // after a leading space.
    EXPECT_EQ(crt::Strtod("1e999"), HUGE_VAL);
    EXPECT_EQ(TextToULong(" 4000000000"), 4000000000u);
}

TEST_P(CRuntimeLocale, WritesNumbersWithThePoint) {
    EXPECT_EQ(crt::Format("%0.3f|%g|%d|%#.10g", 1.5, 0.25, -7, 2.0), "1.500|0.25|-7|2.000000000");
    // Without an exponent, each expected text is the shortest decimal form plus one trailing zero
    // (8.125 gives "8.1250", -1e-7 gives "-0.00000010"). With an exponent allowed, 1e16, 1e20 and
    // 1e100 are right-aligned in 24 characters with 16 fraction digits, while 1e15 is still
    // written plainly.
    struct Case {
        double value;
        bool allowExponent;
        const char* text;
    } cases[] = {
        {0, false, "0.0"},
        {2, false, "2.0"},
        {1.5, false, "1.50"},
        {8.125, false, "8.1250"},
        {-0.25, false, "-0.250"},
        {-1e-7, false, "-0.00000010"},
        {100, false, "100.0"},
        {1e16, true, "  1.0000000000000000e+16"},
        // Exponent texts keep their exponent whole.
        {1e100, true, " 1.0000000000000000e+100"},
        {1e20, true, "  1.0000000000000000e+20"},
        {1e15, true, "1000000000000000.0"},
        {1e16, false, "10000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberToText(c.value, c.allowExponent), c.text) << c.value;
}

TEST_P(CRuntimeLocale, ClassifiesAndFoldsAsciiOnly) {
    EXPECT_TRUE(crt::IsAlnum('a'));
    EXPECT_TRUE(crt::IsAlnum('Z'));
    EXPECT_TRUE(crt::IsAlnum('5'));
    EXPECT_FALSE(crt::IsAlnum('_'));
    // Latin-1 letters are no letters to the controller.
    EXPECT_FALSE(crt::IsAlnum('\xE4'));
    EXPECT_FALSE(crt::IsAlpha('\xC4'));
    EXPECT_FALSE(crt::IsSpace('\xA0'));
    EXPECT_TRUE(crt::IsSpace('\v'));
    // The byte above 127 keeps its value while the ASCII letters around it change case.
    EXPECT_EQ(crt::UpperCase("main\xE4.bas"), "MAIN\xE4.BAS");
    EXPECT_EQ(crt::LowerCase("I"), "i");
    EXPECT_TRUE(crt::EqualNoCase("Ethernet", "ETHERNET"));
    // A text and a longer one that starts with it are not equal, and CompareNoCase sorts the
    // longer one after the shorter.
    EXPECT_FALSE(crt::EqualNoCase("ENet", "ENet0"));
    EXPECT_LT(crt::CompareNoCase("abc", "ABD"), 0);
    EXPECT_GT(crt::CompareNoCase("abcd", "ABC"), 0);
    EXPECT_TRUE(crt::StartsWithNoCase("hidef,1", "HiDef"));
    EXPECT_FALSE(crt::StartsWithNoCase("Hi", "HiDef"));
}

INSTANTIATE_TEST_SUITE_P(Locales, CRuntimeLocale, ::testing::Values("C", "de_DE.UTF-8", "tr_TR.UTF-8"),
                         [](const auto& info) {
                             // gtest names may hold only letters, digits and underscores, so
                             // "de_DE.UTF-8" becomes "de_DE_UTF_8".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!crt::IsAlnum(c)) c = '_';
                             return name;
                         });

} // namespace
