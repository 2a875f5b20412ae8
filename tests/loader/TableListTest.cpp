/*
 * Tests CTableList. It reads lines of an index followed by comma-separated numbers into one run of
 * values starting at that index, stops at the first line it cannot take, and formats ranges back
 * to text. CProject::LoadTable must refuse indices past the signed 32-bit range before anything is
 * sent.
 */
#include "loader/CRuntime.h"
#include "loader/LastError.h"
#include "loader/Project.h"
#include "loader/TableList.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads each value back by formatting a one-value range at its index and parsing it, so values are
// compared after a round trip through text.
std::vector<double> Values(const CTableList& table) {
    std::vector<double> values;
    for (int i = 0; i < table.GetCount(); ++i)
        values.push_back(crt::Atof(table.FormatRange(table.GetStart() + i, 1, ',')));
    return values;
}

// A colon or semicolon ends the index, and each line must start where the previous values ended:
// 100 with three values leads to 103. An empty last value reads 0. An exponent, a trailing dot, or
// a blank before the end or between numbers fails the line, and values read earlier stay. Blank
// lines fail unless only blanks follow, which FailedAtBlankTail reports.
TEST(TableList, ParsesLinesUpToTheFirstThatFails) {
    const struct {
        std::vector<std::string> lines;
        int failedLine; // 0: every line parsed
        std::int64_t start;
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
        // Indices are read as written, past the 32-bit range too; the sender decides about them.
        {{"4441813183:"}, 0, 4441813183, {0.0}, false},
        {{"2147483647: 1", "2147483648: 2"}, 0, 2147483647, {1, 2}, false},
        {{"2147483647: 1", "1: 2"}, 2, 2147483647, {1}, false},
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
    // Each value gets one decimal more than it needs, so 1.5 becomes 1.50 and 2 becomes 2.0. A
    // count past the end stops at the last value, and a start outside 100 to 104 gives an empty
    // text.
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
    // Thirteen values starting at 5 end at 17, the last one.
    EXPECT_EQ(zeros.GetCount(), 13);
    EXPECT_EQ(zeros.FormatRange(17, 1, ','), "0.0");

    CTableList missing;
    EXPECT_FALSE(missing.Load(folder.Path("none.tab"), ":;", ','));
    EXPECT_EQ(missing.GetCount(), 0);
}

// A range ending past 2147483647 is refused with code 13, with the path and range as detail. A
// single value at 2147483647 passes and fails only when sent, with code 40 and the TABLE command
// as detail.
TEST(TableLoad, IndicesPastTheControllersTableAreRefusedBeforeAnythingIsSent) {
    TTestFolder folder;
    // With no link, a file that passes goes as far as its first command, which fails with that
    // command as the detail; a refused one never gets there.
    const struct {
        const char* file;
        int code;
        const char* detail; // after the path and ": " when refused
    } cases[] = {
        {"4441813183:\n", 13, "indices 4441813183 to 4441813183"},
        {"2147483647: 1, 2\n", 13, "indices 2147483647 to 2147483648"},
        {"2147483646: 1\n2147483647: 2\n2147483648: 3\n", 13, "indices 2147483646 to 2147483648"},
        {"2147483648: 1\n", 13, "indices 2147483648 to 2147483648"},
        {"99999999999999999999999: 1\n", 13, "indices 1000000000000000000 to 1000000000000000000"},
        {"2147483647:\n", 40, "TABLE(2147483647,0.0)"},
        {"2147483646: 1, 2\n", 40, "TABLE(2147483646,1.0,2.0)"},
        {"0: 5\n", 40, "TABLE(0,5.0)"},
        {"2147483648\n", 0, ""}, // an index without values sends nothing
    };
    CProject project;
    for (const auto& c : cases) {
        const std::string path = folder.Write("t.tab", c.file);
        CLastError::Clear();
        EXPECT_EQ(project.LoadTable(path), c.code == 0) << c.file;
        EXPECT_EQ(CLastError::GetCode(), c.code) << c.file;
        EXPECT_EQ(CLastError::GetDetail(), c.code == 13 ? path + ": " + c.detail : c.detail) << c.file;
    }
    CLastError::Clear();
}

TEST(TableList, NumbersIgnoreTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The German locale writes decimals with a comma, so reading 1.5 back shows the parser and
    // formatter ignore the locale. The locale is restored before the checks, so later tests run
    // under the previous one.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    CTableList table;
    const bool ok = table.LoadLines({"100: 1.5, 8.125"}, ":;", ',');
    const std::string text = table.FormatRange(100, 2, ',');
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "1.50,8.1250");
}

} // namespace
