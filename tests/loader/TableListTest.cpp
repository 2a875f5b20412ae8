#include "loader/CRuntime.h"
#include "loader/TableList.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

std::vector<double> Values(const CTableList& table) {
    std::vector<double> values;
    for (int i = 0; i < table.GetCount(); ++i)
        values.push_back(crt::Atof(table.FormatRange(table.GetStart() + i, 1, ',')));
    return values;
}

TEST(TableList, ParsesLinesUpToTheFirstThatFails) {
    const struct {
        std::vector<std::string> lines;
        int failedLine; // 0: every line parsed
        int start;
        std::vector<double> values;
        bool blankTail;
    } cases[] = {
        {{"100: 1.5, 2, -0.25", "103; 7, 8.125"}, 0, 100, {1.5, 2, -0.25, 7, 8.125}, false},
        {{"100:"}, 0, 100, {0.0}, false},
        {{"100: 1,"}, 0, 100, {1.0, 0.0}, false},
        {{"  7;2,3"}, 0, 7, {2, 3}, false},
        {{"\t9 :\t+4 ,  -5.5"}, 0, 9, {4, -5.5}, false},
        {{"100", "100: 4"}, 0, 100, {4}, false}, // an index alone, or with blanks, is a line without values
        {{"100   "}, 0, 100, {}, false},
        {{}, 0, 0, {}, false},
        {{"5: 1.5e3", "6: 1"}, 1, 5, {1.5}, false}, // no exponent
        {{"5: 1 ", "6: 2"}, 1, 5, {1}, false},      // a blank after the last number fails
        {{"1: 1", "3: 2"}, 2, 1, {1}, false},       // the second line must continue at 2
        {{"1: 1.", "2: 2"}, 1, 1, {1}, false},
        {{"1: 2, -.5"}, 1, 1, {2, 0.0}, false},
        {{"1: 1 2"}, 1, 1, {1}, false},
        {{"-5: 1"}, 1, 0, {}, false},
        {{"abc"}, 1, 0, {}, false},
        {{"1: 1", "", "  "}, 2, 1, {1}, true},
        {{"1: 1", "", "2: 3"}, 2, 1, {1}, false},
    };
    for (const auto& c : cases) {
        const std::string where = c.lines.empty() ? "(empty)" : c.lines.front();
        CTableList table;
        EXPECT_EQ(table.LoadLines(c.lines, ":;", ','), c.failedLine == 0) << where;
        EXPECT_EQ(table.GetFailedLine(), c.failedLine) << where;
        EXPECT_EQ(table.FailedAtBlankTail(), c.blankTail) << where;
        EXPECT_EQ(table.GetStart(), c.start) << where;
        EXPECT_EQ(Values(table), c.values) << where;
    }
}

TEST(TableList, FormatsRangesOfValues) {
    TTestFolder folder;
    CTableList table;
    ASSERT_TRUE(table.Load(folder.Write("t.tab", "100: 1.5, 2, -0.25\r\n103; 7, 8.125\r\n"), ":;", ','));
    EXPECT_EQ(table.FormatRange(100, 12, ','), "1.50,2.0,-0.250,7.0,8.1250");
    EXPECT_EQ(table.FormatRange(103, 1, ','), "7.0");
    EXPECT_EQ(table.FormatRange(101, 2, ';'), "2.0;-0.250");
    EXPECT_EQ(table.FormatRange(105, 1, ','), ""); // one past the last value
    EXPECT_EQ(table.FormatRange(99, 1, ','), "");
    EXPECT_EQ(table.FormatRange(100, 0, ','), "");

    std::string thirteen = "5:";
    for (int i = 0; i < 13; ++i)
        thirteen += i ? ",0" : "0";
    CTableList zeros;
    ASSERT_TRUE(zeros.LoadLines({thirteen}, ":;", ','));
    EXPECT_EQ(zeros.GetCount(), 13);
    EXPECT_EQ(zeros.FormatRange(17, 1, ','), "0.0");

    CTableList missing;
    EXPECT_FALSE(missing.Load(folder.Path("none.tab"), ":;", ','));
    EXPECT_EQ(missing.GetCount(), 0);
}

TEST(TableList, NumbersIgnoreTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    CTableList table;
    const bool ok = table.LoadLines({"100: 1.5, 8.125"}, ":;", ',');
    const std::string text = table.FormatRange(100, 2, ',');
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "1.50,8.1250");
}

} // namespace
