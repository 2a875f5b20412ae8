/*
 * Tests TParserMain, the reader that turns program lines into blocks and blocks into move records.
 * Lines reach it as a string list, through ReadProgramLines, or as a file, where line endings,
 * file type, size and memory are checked. FillProgram, ReadStringsToProgram and ReadFileToProgram
 * build a TProgram of records, tool definitions, tool changes and extents from them. Each read
 * discards the previous one, and a failing read reports one error with its zero-based line, or -1
 * when the file itself could not be read. Several tests run two paths over the same lines and
 * expect equal results.
 */
#include "platform/wire/NumText.h"
#include "core/ParserQuick.h"

#include "GcodeTestSupport.h"
#include "tests/core/AllocationLimit.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/SameProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A board program as the PCB wizard writes it: one cutter polygon of three nodes, spot drilling,
// one drill group (tool 2) with one hole, tool changes with return-home lines.
std::vector<std::string> WizardProgram(char separator) {
    // The lines are written with points; the loop below swaps each point for the chosen separator,
    // comment lines included, so both forms of every number get read.
    std::vector<std::string> lines = {
        "(Quendal Gerber to NC Wizard ",
        "(---------------------------",
        "(Filename: board.gbr",
        "(Date: 13/12/2026",
        "(Time: 08:15:00",
        "(Board Side: Component Side",
        "(Track Cutting Depth: 0.300mm",
        "(Track Cutting Tool: T1 Diameter: 0.250mm",
        "[TOOLDEF T0101 D0.2500",
        "(Drilling Depth: 2.000mm",
        "(Drill T2 Diameter: 0.800mm",
        "[TOOLDEF T0202 D0.8000",
        "(---------------------------",
        "G21",
        "[BILLET X100.000 Y80.000 Z1.600",
        "G90",
        "G91 G28 X0 Y0 Z0",
        "M05",
        "G90 M6 T1",
        "M03 S23000",
        "G0X0Y0",
        "Z3.000",
        "G1Z3.000F600.000",
        "G0Z3.000",
        "G0X10.000Y10.000",
        "G1Z-0.300",
        "X10.000Y10.000",
        "X20.000Y10.000",
        "X20.000Y30.000",
        "X10.000Y10.000",
        "G1Z3.000",
        "M03 S23000",
        "(Spot Drilling:",
        "G0X0Y0Z3.000",
        "G1Z3.000F600.000",
        "G1Z3.000",
        "G0X10.000Y20.000",
        "G1Z-0.300",
        "G1Z3.000",
        "(Drill group: 0",
        "G91 G28 X0 Y0 Z0",
        "M05",
        "G90 M6 T2",
        "M03 S23000",
        "G0X0Y0Z3.000",
        "G1Z3.000F600.000",
        "G1Z3.000",
        "G0X10.000Y20.000",
        "G1Z-2.000",
        "G1Z3.000",
        "G91 G28 X0 Y0 Z0",
        "M30",
    };
    for (auto& line : lines)
        std::replace(line.begin(), line.end(), '.', separator);
    return lines;
}

// Returns the zero-based index of the first line equal to text at or after from, or -1; that index
// is what blocks and records carry as LineNum.
int LineOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    const auto it = std::find(lines.begin() + from, lines.end(), text);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

std::string TempFile(const std::string& name, const std::string& content) {
    // The process id keeps files from test runs on the same machine apart, and binary mode writes
    // CR and LF bytes exactly as given.
    const auto path =
        std::filesystem::temp_directory_path() / ("gcode-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

const TBlock& OnlyBlock(const TParserMain& parser) {
    // The static empty block gives a valid reference when the list is empty, after the size check
    // has already recorded the failure.
    static const TBlock none;
    EXPECT_EQ(parser.BlockList().size(), 1u);
    return parser.BlockList().empty() ? none : *parser.BlockList().back();
}

} // namespace

TEST(ParserQuick, WizardProgramReadsBackWhole) {
    for (char separator : {'.', ','}) {
        SCOPED_TRACE(std::string("separator ") + separator);
        // The wizard writes the user's separator; a comma user may also have a comma process locale.
        TLocaleGuard german(LC_NUMERIC, separator == ',' ? "de_DE.UTF-8" : "C");
        TDecimalSeparatorGuard settings(separator);
        const auto lines = WizardProgram(separator);
        TParserMain parser;
        int progressCalls = 0;
        // Progress comes once per line, with positions 0, 1, 2 and so on, and the last line's
        // index as the maximum.
        parser.OnProgress = [&](void*, int position, int maxPosition) {
            EXPECT_EQ(position, progressCalls++);
            EXPECT_EQ(maxPosition, static_cast<int>(lines.size()) - 1);
        };
        const TReadOutcome outcome = ReadProgramLines(parser, lines);
        ASSERT_TRUE(outcome.Ok) << outcome.ErrorLine << ": " << outcome.Error;
        EXPECT_EQ(progressCalls, static_cast<int>(lines.size()));
        EXPECT_EQ(parser.BlockList().size(), lines.size()); // every line holds a word or a comment

        TProgram program;
        parser.FillProgram(program);
        const TMoveList& moves = program.MoveList();

        // Every line that is neither a comment nor a bare mode word makes exactly one record.
        std::vector<int> recordLines;
        for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
            const std::string& line = lines[static_cast<size_t>(i)];
            // Comment lines and the bare G21 and G90 make no record, while the bracketed TOOLDEF
            // and BILLET lines do, since they are not excluded here.
            if (line[0] != '(' && line != "G21" && line != "G90") recordLines.push_back(i);
        }
        // Records come in source order, so the k-th record must carry the k-th qualifying line
        // number.
        ASSERT_EQ(moves.size(), recordLines.size());
        for (size_t k = 0; k < moves.size(); ++k)
            EXPECT_EQ(moves[k].LineNum, recordLines[k]);

        ASSERT_EQ(program.ToolDefs.size(), 2u);
        EXPECT_DOUBLE_EQ(program.ToolDefs[0].ToolDef, 0.25);
        EXPECT_EQ(program.ToolDefs[0].ToolNumber, 1);
        EXPECT_DOUBLE_EQ(program.ToolDefs[1].ToolDef, 0.8);
        EXPECT_EQ(program.ToolDefs[1].ToolNumber, 2);
        EXPECT_NEAR(program.BilletDef.x, 100, 1e-9);
        EXPECT_NEAR(program.BilletDef.y, 80, 1e-9);
        EXPECT_NEAR(program.BilletDef.z, 1.6, 1e-9);

        ASSERT_EQ(program.ToolChanges.size(), 2u);
        EXPECT_EQ(program.ToolChanges[0].CurrentLine, LineOf(lines, "G90 M6 T1"));
        EXPECT_EQ(program.ToolChanges[0].ToolNumber, 1);
        EXPECT_EQ(program.ToolChanges[1].CurrentLine, LineOf(lines, "G90 M6 T2"));
        EXPECT_EQ(program.ToolChanges[1].ToolNumber, 2);

        // The first rapid follows a return-home line and a tool change, yet its Z is NeverGiven:
        // the Z0 written on the G28 line is not carried to later lines.
        const auto rapid = std::find_if(moves.begin(), moves.end(), [&](const TMoveBlock& m) {
            return m.LineNum == LineOf(lines, "G0X0Y0");
        });
        ASSERT_NE(rapid, moves.end());
        EXPECT_EQ(rapid->MoveType, mbtRapid);
        EXPECT_EQ(rapid->EndV, MakeRVector(0, 0, NeverGiven));

        // Extents run from the origin of the first rapid to the polygon corner at X20 Y30, and in
        // Z from the drill depth -2 to the safe height 3.
        EXPECT_NEAR(program.ExtentMin.x, 0, 1e-9);
        EXPECT_NEAR(program.ExtentMin.y, 0, 1e-9);
        EXPECT_NEAR(program.ExtentMin.z, -2, 1e-9);
        EXPECT_NEAR(program.ExtentMax.x, 20, 1e-9);
        EXPECT_NEAR(program.ExtentMax.y, 30, 1e-9);
        EXPECT_NEAR(program.ExtentMax.z, 3, 1e-9);

        // Each return-home line is one G28 record, and the line after it is absolute again.
        int g28 = 0;
        // Walks each occurrence of the return-home line, searching on from one past the last one
        // found. The block after each must be back in distance group 90, so the G91 written on a
        // G28 line does not stay in force. The bound check covers a G28 line that ends the
        // program.
        for (int line = LineOf(lines, "G91 G28 X0 Y0 Z0"); line >= 0;
             line = LineOf(lines, "G91 G28 X0 Y0 Z0", line + 1), ++g28) {
            const auto record = std::find_if(moves.begin(), moves.end(),
                                             [&](const TMoveBlock& m) { return m.LineNum == line; });
            ASSERT_NE(record, moves.end());
            EXPECT_EQ(record->MoveType, mbtG28);
            EXPECT_EQ(record->EndV, MakeRVector(0, 0, 0));
            if (line + 1 < static_cast<int>(lines.size())) {
                EXPECT_EQ(parser.BlockList()[static_cast<size_t>(line + 1)]->Group(GroupDistance), 90);
            }
        }
        EXPECT_EQ(g28, 3);
        // The deep drill line writes none of these itself: feed 600 and speed 23000 come from
        // earlier lines, and tool 2 from the last M6 T2.
        const auto& drilling = *std::find_if(moves.begin(), moves.end(), [&](const TMoveBlock& m) {
            return m.LineNum == LineOf(lines, separator == '.' ? "G1Z-2.000" : "G1Z-2,000");
        });
        EXPECT_EQ(drilling.Tool, 2);
        EXPECT_DOUBLE_EQ(drilling.Feed, 600);
        EXPECT_DOUBLE_EQ(drilling.Speed, 23000);
        EXPECT_EQ(moves.back().MCodes, TIntegers{30});

        // Saved as the wizard saves it (CR LF) and read as a file, it gives the same blocks.
        std::string text;
        for (const auto& line : lines) text += line + "\r\n";
        // The separator in the name keeps the files of the two passes apart.
        const std::string path = TempFile(std::string("wizard") + separator, text);
        TParserMain fileReader;
        EXPECT_TRUE(fileReader.ReadFile(path)) << fileReader.ErrorString();
        std::filesystem::remove(path);
        EXPECT_EQ(fileReader.FileName(), path);
        // BlocksAsStrings gives one text per block, so equal lists mean the file path and the line
        // path produced the same blocks.
        EXPECT_EQ(fileReader.BlocksAsStrings(), parser.BlocksAsStrings());
    }
}

TEST(ParserQuick, FileLineEndingsAndCaseReadAlike) {
    // The second line is a comment holding bytes above 127, which must not stop the read. The
    // blank line adds no block, so four blocks remain, and M30, the fifth line, keeps LineNum 4.
    const std::string body[] = {"g0 x1 y2", "(caf\xE9 \xB0)", "G1 X3 Y4 Z-1 F100", "", "M30"};
    // Puts the ending after every line; with finalEnding false the last line has none, as in the
    // LF file below.
    auto join = [&](const std::string& ending, bool finalEnding) {
        std::string text;
        for (size_t i = 0; i < std::size(body); ++i)
            text += body[i] + (i + 1 < std::size(body) || finalEnding ? ending : "");
        return text;
    };
    std::vector<std::vector<std::string>> seen;
    for (const auto& [name, text] : {std::pair{"crlf", join("\r\n", true)},
                                     std::pair{"lf", join("\n", false)}, std::pair{"cr", join("\r", true)}}) {
        TParserMain parser;
        const std::string path = TempFile(name, text);
        ASSERT_TRUE(parser.ReadFile(path)) << name << ": " << parser.ErrorString();
        std::filesystem::remove(path);
        seen.push_back(parser.BlocksAsStrings());
        EXPECT_EQ(parser.BlockList().size(), 4u) << name;
        EXPECT_EQ(parser.BlockList()[3]->LineNum, 4) << name;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);

    TParserMain upper, lower;
    // The parser is not checked for success here: the two reads only have to agree, showing
    // lower-case words are upper-cased on reading.
    ReadProgramLines(upper, {"G1 X10"});
    ReadProgramLines(lower, {"g1 x10"});
    EXPECT_EQ(upper.BlocksAsStrings(), lower.BlocksAsStrings());

    // CR LF counts as one break and a lone CR or LF as one each, and a break at the very end adds
    // no empty line: four breaks here give four lines.
    EXPECT_EQ(SplitTextLines("a\r\n\r\nb\rc\n"), (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

TEST(ParserQuick, FirstLineErrorsFailTheReadAndLaterLinesKeepWhatWasRead) {
    struct Case {
        const char* line;
        const char* error;
        bool keptLater; // on a later line the block is kept (rest of the line skipped)
    } cases[] = {
        {"XA5", "XYZ Error - Position Data Missing", false},
        {"G64 X1", "Invalid G Code: G64 ", true},
        {"G91 X5", "Cannot program an incremental move on the first line", true},
        {"[ERROR]", "Invalid Quendal Directive", true},
        {"F", "F Error - No Feedrate Specified", false},
        {"T", "T Error - No Tool Number Specified", false},
        {"M", "M Code Error - Data Missing", false},
        {"S", "S Error - No Spindle Speed Specified", false},
        {"AB", "ABC Error - Position Data Missing", false},
        {"IX", "IJK or R Error - Position Data Missing", false},
        {"U", "UVW Error - Position Data Missing", false},
        {"[BILLET[", "Invalid Quendal Directive", true},
    };
    for (const auto& c : cases) {
        TParserMain parser;
        TReadOutcome first = ReadProgramLines(parser, {c.line, "G0 X1"});
        EXPECT_FALSE(first.Ok) << c.line;
        EXPECT_EQ(first.Error, c.error) << c.line;
        EXPECT_EQ(first.ErrorLine, 0) << c.line;
        EXPECT_EQ(first.Events, 1) << c.line;
        EXPECT_TRUE(parser.BlockList().empty()) << c.line;

        TReadOutcome later = ReadProgramLines(parser, {"G0 X0 Y0 Z0", c.line});
        EXPECT_EQ(later.Ok, c.keptLater) << c.line;
        EXPECT_EQ(parser.BlockList().size(), c.keptLater ? 2u : 1u) << c.line;
        if (!c.keptLater) {
            EXPECT_EQ(later.ErrorLine, 1) << c.line;
        }
    }

    TParserMain parser;
    // All these later lines are kept: G91 X5 adds 5 to X10, while the X7 after the bad directive
    // and the X1 after G64 are skipped, so X stays 15 by carry.
    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X10 Y0 Z0", "G91 X5", "[ERROR] X7", "G64 X1", "[BILLET["}).Ok);
    const auto& blocks = parser.BlockList();
    EXPECT_EQ(blocks[1]->LetterValues.ValueOf('X'), 15);
    EXPECT_EQ(blocks[2]->Group(GroupDirective), GroupEmpty);
    EXPECT_EQ(blocks[2]->LetterValues.ValueOf('X'), 15); // the rest of the line was skipped
    // An unknown G code is kept in GroupInvalid as 64, and [BILLET[ still sets directive group 0.
    EXPECT_EQ(blocks[3]->Group(GroupInvalid), 64);
    EXPECT_EQ(blocks[3]->LetterValues.ValueOf('X'), 15);
    EXPECT_EQ(blocks[4]->Group(GroupDirective), 0);
}

TEST(ParserQuick, WordsNumbersAndModes) {
    struct Case {
        std::vector<std::string> lines;
        char letter;
        double value;
    } cases[] = {
        {{"G0X0Y0"}, 'Y', 0},
        {{"G20 X1 F10"}, 'X', 25.4},
        {{"G20 X1 F10"}, 'F', 254},
        {{"G20 X1 S1000 T2"}, 'S', 1000},
        {{"G20", "X1"}, 'X', 25.4},
        {{"T250"}, 'T', 2},
        {{"T99"}, 'T', 99},
        {{"T0101"}, 'T', 1},
        {{"X12,5"}, 'X', 12.5},
        {{"X12.5"}, 'X', 12.5},
        {{"X1.2.3"}, 'X', 1.23},
        {{"XY10"}, 'Y', 10},
        {{"X "}, 'X', 0},
        {{"X-"}, 'X', 0},
        {{"G0 X10", "G91 G28 X0 Y0 Z0", "X1"}, 'X', 1},
        {{"G0 X10", "G91", "X1"}, 'X', 11},
        {{"[TOOLDEF T0101 D0.2500", "G0 X1"}, 'D', 0.25},
        {{"G0 X1 D2", "(comment)"}, 'D', 2},
        {{"DX5"}, 'D', 0},
        {{"G2.5 X1"}, 'X', 1},
    };
    // Each case checks one letter of the last block. G20 converts X and F to millimetres, but not
    // S or T, and stays in force on later lines. A T of three or more digits is shortened, so T250
    // gives 2 and T0101 gives 1, while T99 stays 99. Comma or point both mark decimals, and later
    // points are dropped, so 1.2.3 reads 1.23. A bare letter, or a letter with only a minus, reads
    // 0.
    for (const auto& c : cases) {
        TParserMain parser;
        // G91 stays in force, so X1 after it adds to the earlier 10, while after G91 G28 X1 is
        // absolute. A D from a TOOLDEF line or an earlier block reaches the next line, DX5 reads D
        // as 0, and G2.5 X1 still sets X.
        const TReadOutcome outcome = ReadProgramLines(parser, c.lines);
        ASSERT_TRUE(outcome.Ok) << c.lines.back() << ": " << outcome.Error;
        ASSERT_FALSE(parser.BlockList().empty()) << c.lines.back();
        double value = -1;
        EXPECT_TRUE(parser.BlockList().back()->LetterValues.GetValue(c.letter, value)) << c.lines.back();
        EXPECT_NEAR(value, c.value, 1e-12) << c.lines.back() << " " << c.letter;
    }

    TParserMain parser;
    ASSERT_TRUE(ReadProgramLines(parser, {"G0X0Y0", "[NOSTEP]", "[NOSHOW]", "G2.5 X1", "M3 M8", "", "N10",
                                          "%", "(only a comment)", "[TOOLDEF T0101 D0.2500", "X1"})
                    .Ok);
    const auto& blocks = parser.BlockList();
    ASSERT_EQ(blocks.size(), 8u); // the blank, N10 and % lines add none
    EXPECT_EQ(blocks[0]->Group(GroupMotion), 0);
    // [NOSTEP] and [NOSHOW] set directive groups 4 and 6, the same values [STEP] and [SHOW] give
    // below. G2.5 reads as motion 2, and M3 M8 keeps both codes in order.
    EXPECT_EQ(blocks[1]->Group(GroupDirective), 4);
    EXPECT_EQ(blocks[2]->Group(GroupDirective), 6);
    EXPECT_EQ(blocks[3]->Group(GroupMotion), 2);
    EXPECT_EQ(blocks[4]->Mcodes, (TIntegers{3, 8}));
    EXPECT_EQ(blocks[5]->LineNum, 8);
    EXPECT_TRUE(blocks[5]->LetterValues.GetChanged('D'));
    EXPECT_FALSE(blocks[5]->LetterValues.GetChanged('X'));
    EXPECT_EQ(blocks[5]->TextString, "(ONLY A COMMENT)");
    // TOOLDEF is directive 2, and its D also becomes the parser's LastDValue.
    EXPECT_EQ(blocks[6]->Group(GroupDirective), 2);
    EXPECT_EQ(blocks[6]->LetterValues.ValueOf('T'), 1);
    EXPECT_EQ(blocks[6]->LetterValues.ValueOf('D'), 0.25);
    EXPECT_EQ(parser.LastDValue, 0.25);
    EXPECT_FALSE(blocks[7]->LetterValues.HasValue('T')); // a directive line passes no values on
}

TEST(ParserQuick, CommentAfterANumberEndsTheLine) {
    // Whether the comment follows a blank or touches the number, nothing inside it is read, so Z
    // keeps 5 and no X appears even from X10 in the text.
    for (const char* line : {"G0 Z5 (Z SAFE)", "G0 Z5(Z SAFE)", "G0 Z5 (X10 Y20 IS THE HOLE)"}) {
        TParserMain parser;
        ASSERT_TRUE(ReadProgramLines(parser, {"G0 Z5", line}).Ok) << line;
        const TBlock& block = *parser.BlockList().back();
        EXPECT_EQ(block.LetterValues.ValueOf('Z'), 5) << line;
        EXPECT_FALSE(block.LetterValues.HasValue('X')) << line;
    }
    // As the first line too: nothing of the comment is read as a word.
    TParserMain parser;
    ASSERT_TRUE(ReadProgramLines(parser, {"G01 X10 (CUT)"}).Ok);
    // Only X is written, yet D is listed with it: the block holds D too.
    EXPECT_EQ(OnlyBlock(parser).LetterValues.ValueChars(), "DX");
    EXPECT_EQ(OnlyBlock(parser).LetterValues.ValueOf('X'), 10);
}

TEST(ParserQuick, SecondBracketOnALineEndsTheRead) {
    TParserMain parser;
    // Each read replaces the last, so OnlyBlock sees one block per line. Doubled STEP or SHOW
    // brackets give directive 4 or 6, and on the third line the BILLET bracket's directive 0 and
    // its X1 are what the block keeps.
    ASSERT_TRUE(ReadProgramLines(parser, {"[STEP][STEP]"}).Ok);
    EXPECT_EQ(OnlyBlock(parser).Group(GroupDirective), 4);
    ASSERT_TRUE(ReadProgramLines(parser, {"[SHOW] [SHOW]"}).Ok);
    EXPECT_EQ(OnlyBlock(parser).Group(GroupDirective), 6);
    ASSERT_TRUE(ReadProgramLines(parser, {"[STEP][BILLET X1"}).Ok);
    EXPECT_EQ(OnlyBlock(parser).Group(GroupDirective), 0);
    EXPECT_EQ(OnlyBlock(parser).LetterValues.ValueOf('X'), 1);
    // Each bracket's keyword search goes on from where the last one ended: a long line of brackets
    // reads in one pass, where a search over the rest of the line per bracket would take minutes.
    std::string brackets;
    // A hundred thousand copies make one line of 500,000 characters.
    for (int i = 0; i < 100000; ++i) brackets += "[STEP";
    ASSERT_TRUE(ReadProgramLines(parser, {brackets}).Ok);
    EXPECT_EQ(OnlyBlock(parser).Group(GroupDirective), 4);
}

TEST(ParserQuick, DirectiveLinesNeverPassValuesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        TRVector end;
    } cases[] = {
        {"directive before a return-home line",
         {"G1 X1 Y1 Z1", "[BILLET X100 Y80 Z20]", "G91 G28 X0 Y0 Z0", "G90 G1 X5"},
         MakeRVector(5, 1, 1)},
        {"directive as the first line", {"[BILLET X100 Y80 Z20]", "G1 Z-1 F100"}, MakeRVector(0, 0, -1)},
    };
    // The end (5, 1, 1) takes X5 from the last line and Y1 and Z1 from the first, so the BILLET
    // values never reach a record. With the directive first, X and Y stay 0 and only the written
    // Z-1 appears.
    for (const auto& c : cases) {
        const TMoveList moves = MovesOf(c.lines);
        ASSERT_FALSE(moves.empty()) << c.name;
        EXPECT_EQ(moves.back().MoveType, mbtLinear) << c.name;
        EXPECT_EQ(moves.back().EndV, c.end) << c.name;
    }
    // With no governing block the line counts as the first one.
    TParserMain parser;
    const TReadOutcome outcome = ReadProgramLines(parser, {"[BILLET X100 Y80 Z20]", "G91 X5"});
    EXPECT_FALSE(outcome.Ok);
    EXPECT_EQ(outcome.ErrorLine, 1);
    EXPECT_EQ(outcome.Error, "Cannot program an incremental move on the first line");
}

TEST(ParserQuick, EveryReadStartsAfresh) {
    TParserMain parser;
    TBlockList owned;
    // The parser fills this caller-owned list, so each later failed or empty read can be seen
    // clearing it.
    parser.SetBlockList(&owned);
    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X1 D3", "G1 X2"}).Ok);
    EXPECT_EQ(owned.size(), 2u);
    EXPECT_EQ(parser.LastDValue, 3);

    // A missing file empties the list, leaves an error text and reports -1 as the error line.
    EXPECT_FALSE(parser.ReadFile("/nonexistent/gcode/missing.fnc"));
    EXPECT_TRUE(owned.empty());
    EXPECT_FALSE(parser.ErrorString().empty());
    EXPECT_EQ(parser.ErrorLine(), -1);

    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X1 D3"}).Ok);
    EXPECT_FALSE(parser.ReadFile(std::filesystem::temp_directory_path().string())); // a folder
    EXPECT_TRUE(owned.empty());

    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X1 D3"}).Ok);
    // An empty line list counts as a failed read and clears the list as well.
    EXPECT_FALSE(ReadProgramLines(parser, {}).Ok);
    EXPECT_TRUE(owned.empty());

    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X1 D3"}).Ok);
    ASSERT_TRUE(ReadProgramLines(parser, {"[TOOLDEF T3", "G0 X1"}).Ok);
    EXPECT_EQ(owned.front()->LetterValues.ValueOf('D'), 0); // no D left over from the earlier program

    // With nullptr, BlockList() still returns a list, an empty one.
    parser.SetBlockList(nullptr);
    EXPECT_TRUE(parser.BlockList().empty());
}

TEST(ParserQuick, NumbersThatCannotBeReadFailAtTheirLine) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"X1-2", "Invalid number: X1-2"},
        {"X--5", "Invalid number: X--5"},
        {"G1 X3- Y2", "Invalid number: X3- "},
        {"G ", "G Code Error - Data Missing"},
        {"G.5", "G Code Error - Data Missing"},
        {"M (SPINDLE)", "M Code Error - Data Missing"},
        {"M99999999999", "Invalid number: M99999999999"},
        {"G1+-1", "Invalid number: G1+-1"},
        // A negative tool would go out as another M-code (T-5 M6 as M595), and dropping the word
        // would change to the previous tool: the read fails wherever the T stands.
        {"T-5 M6", "T Error - Negative Tool Number: T-5 "},
        {"G90 M6 T-5", "T Error - Negative Tool Number: T-5"},
        {"[TOOLDEF T-3 D0.2", "T Error - Negative Tool Number: T-3 "},
        {"M6 T-0.4", "T Error - Negative Tool Number: T-0.4"},
    };
    for (const auto& c : cases) {
        TParserMain parser;
        const TReadOutcome outcome = ReadProgramLines(parser, {"G0 X0 Y0 Z0", "G1 X1", c.line, "G1 X2"});
        EXPECT_FALSE(outcome.Ok) << c.line;
        EXPECT_EQ(outcome.ErrorLine, 2) << c.line;
        EXPECT_EQ(outcome.Error, c.error) << c.line;
        EXPECT_EQ(parser.BlockList().size(), 2u) << c.line;
    }
}

// A negative tool number fails the read on the first line too, and read straight into a program no
// tool change to it is left behind; tool 0 and the two-digit form stay tools.
TEST(ParserQuick, NegativeToolNumbersFailTheReadOnAnyLineAndInAnyRead) {
    TParserMain parser;
    const TReadOutcome first = ReadProgramLines(parser, {"T-5 M6", "G0 X1"});
    EXPECT_FALSE(first.Ok);
    EXPECT_EQ(first.ErrorLine, 0);
    EXPECT_TRUE(parser.BlockList().empty());

    TProgram program;
    EXPECT_FALSE(parser.ReadStringsToProgram({"G0 X0 Y0 Z0", "M6 T1", "M6 T-5", "G1 X2"}, program));
    EXPECT_EQ(parser.ErrorString(), "T Error - Negative Tool Number: T-5");
    EXPECT_EQ(parser.ErrorLine(), 2);
    for (const TMoveBlock& move : program.MoveList()) EXPECT_GE(move.Tool, 0);

    // T0 and T-0 both pass, and T0202 takes the four-digit form to tool 2.
    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X0 Y0 Z0", "M6 T0", "M6 T-0", "M6 T0202"}).Ok);
    EXPECT_EQ(parser.BlockList()[3]->LetterValues.ValueOf('T'), 2);
}

TEST(ParserQuick, ArcsWithoutCentreOrWithAShortRadiusFailAtTheirLine) {
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"G2 X10 Y0 R4", "R Error - Radius too small for the arc"},
        {"G2 A5", "Arc Error - End Point or Centre Missing"},
        {"G2 X10 Y0 R4.9995", ""}, // rounding short of half the chord: centre on the chord
        {"G2 I5 J0", ""},          // no axis word: no record, nothing to refuse
        {"G2 X10 Y0 I5", ""},
    };
    for (const auto& c : cases) {
        TParserMain parser;
        const TReadOutcome outcome = ReadProgramLines(parser, {"G1 X0 Y0 Z0", c.line});
        EXPECT_EQ(outcome.Ok, std::string(c.error).empty()) << c.line;
        EXPECT_EQ(outcome.Error, c.error) << c.line;
        if (!outcome.Ok) {
            EXPECT_EQ(outcome.ErrorLine, 1) << c.line;
        }
    }
}

namespace {

} // namespace

TEST(ParserQuick, ReadingStraightIntoAProgramGivesWhatBlocksThenRecordsGive) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"wizard program", WizardProgram('.')},
        // The XZ plane turns G2 round for the record only: the next line inherits G2 as written.
        {"XZ arcs in a row", {"G1 X0 Y0 Z0", "G18 G2 X10 Z0 I5", "X20 Z0 I5", "G3 X30 Z0 I5", "X40 Z0 I5"}},
        {"incremental and return home",
         {"G0 X10 Y10 Z1", "G91 X5", "Y-2 F300", "G28 X0 Y0 Z0", "G90 X1", "g0 x2 (lower case)"}},
        {"directives, codes and tools",
         {"[TOOLDEF T0101 D0.25", "[BILLET X50 Y40 Z2]", "M6 T1", "M3 S20000", "G0 X1 Y1 M8", "[STEP] X3",
          "G20 G1 X1 F10", "G21 G92 X0 Y0", "G4", "M5 M9", "M30"}},
        {"fails at a later line", {"G0 X0 Y0 Z0", "G1 X1", "G2 X10 Y0 R4", "G1 X2"}},
        {"fails at the first line", {"G91 X5", "G0 X1"}},
        {"blank and ignored lines", {"", "%", "N10", "G0 X1", "", "(only a comment)", "G1 X2"}},
    };
    // Reading to blocks and then running FillProgram is the reference. ReadStringsToProgram, on
    // the lines, and ReadFileToProgram, on a CR LF file of them, must give the same outcome,
    // error, error line, event count, LastDValue and program, and leave no blocks behind.
    for (const auto& c : cases) {
        TParserMain blocks;
        const TReadOutcome expected = ReadProgramLines(blocks, c.lines);
        TProgram expectedProgram;
        blocks.FillProgram(expectedProgram);

        std::string text;
        for (const auto& line : c.lines) text += line + "\r\n";
        const std::string path = TempFile("straight", text);
        for (const bool fromFile : {false, true}) {
            const std::string name = std::string(c.name) + (fromFile ? " (file)" : " (lines)");
            TParserMain straight;
            TReadOutcome outcome;
            int progress = 0;
            // The callback fills the outcome as ReadProgramLines does, counting events, so a
            // second report of one error would show as a mismatch.
            straight.OnParseError = [&](void*, int line, const std::string& error) {
                outcome.ErrorLine = line;
                outcome.Error = error;
                ++outcome.Events;
            };
            straight.OnProgress = [&](void*, int position, int maxPosition) {
                EXPECT_EQ(position, progress++) << name;
                EXPECT_EQ(maxPosition, static_cast<int>(c.lines.size()) - 1) << name;
            };
            TProgram program;
            outcome.Ok = fromFile ? straight.ReadFileToProgram(path, program)
                                  : straight.ReadStringsToProgram(c.lines, program);
            EXPECT_EQ(outcome.Ok, expected.Ok) << name;
            EXPECT_EQ(outcome.ErrorLine, expected.ErrorLine) << name;
            EXPECT_EQ(outcome.Error, expected.Error) << name;
            EXPECT_EQ(outcome.Events, expected.Events) << name;
            EXPECT_EQ(straight.ErrorLine(), blocks.ErrorLine()) << name;
            EXPECT_TRUE(straight.BlockList().empty()) << name;
            EXPECT_EQ(straight.LastDValue, blocks.LastDValue) << name;
            ExpectSameProgram(program, expectedProgram, name);
        }
        std::filesystem::remove(path);
    }

    // A file that cannot be read leaves an empty program behind, as an empty read would.
    TParserMain parser;
    TProgram program;
    ASSERT_TRUE(parser.ReadStringsToProgram({"G0 X5"}, program));
    // A failed file read empties a program that held a record, with the system's message for a
    // missing file; an empty line list empties it too.
    EXPECT_FALSE(parser.ReadFileToProgram("/nonexistent/gcode/missing.fnc", program));
    EXPECT_EQ(parser.ErrorString(), "No such file or directory");
    EXPECT_TRUE(program.MoveList().empty());
    EXPECT_FALSE(parser.ReadStringsToProgram({}, program));
    EXPECT_TRUE(program.MoveList().empty());
}

TEST(ParserQuickFiles, OnlyARegularFileOfAProgramsSizeIsRead) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("gcode-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // No writer: a reader that opened it would wait forever. A device would never end.
    const std::string fifo = (folder / "pipe.fnc").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: far larger to look at than on disk, and never read.
    const std::string large = (folder / "large.fnc").string();
    std::ofstream(large) << "G0 X1\r\n";
    // One byte over the limit, set by resizing so the disk holds only the first line.
    std::filesystem::resize_file(large, fileio::MaxProgramFileBytes + 1);
    struct Case {
        std::string path, why;
    } cases[] = {
        {(folder / "missing.fnc").string(), "No such file or directory"},
        {folder.string(), "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {large, "larger than 512 MiB, the largest file of this kind"},
    };
    // For each path, ReadFileToProgram, ReadFile and LoadTextLines all fail with the same reason
    // and an error line of -1. The program's record and the parser's block from the good read
    // before are discarded, while LoadTextLines leaves the caller's lines untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TParserMain parser;
        TProgram program;
        ASSERT_TRUE(parser.ReadStringsToProgram({"G0 X5"}, program));
        EXPECT_FALSE(parser.ReadFileToProgram(c.path, program));
        EXPECT_EQ(parser.ErrorString(), c.why);
        EXPECT_EQ(parser.ErrorLine(), -1);
        EXPECT_TRUE(program.MoveList().empty());

        ASSERT_TRUE(ReadProgramLines(parser, {"G0 X1"}).Ok);
        EXPECT_FALSE(parser.ReadFile(c.path));
        EXPECT_EQ(parser.ErrorString(), c.why);
        EXPECT_TRUE(parser.BlockList().empty());

        std::vector<std::string> lines{"kept"};
        std::string why;
        EXPECT_FALSE(LoadTextLines(c.path, lines, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    }
    std::filesystem::remove_all(folder);
}

TEST(ParserQuickFiles, RunningOutOfMemoryEndsTheReadWithAMessage) {
    if (!TAllocationLimit::Works())
        GTEST_SKIP() << "ThreadSanitizer's runtime keeps operator new to itself: no allocation can be made to fail";
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        lines.push_back("G1 X" + std::to_string(i) + " Y1 F100");
        text += lines.back() + "\r\n";
    }
    const std::string path = TempFile("memory.fnc", text);
    // All records together need more than twice the text, so a limit of twice the text size can
    // let the file be read whole yet still refuse the records; the case names tell which
    // allocation each limit is aimed at.
    const std::size_t records = lines.size() * sizeof(TMoveBlock);
    ASSERT_GT(records, 2 * text.size());
    using TRead = std::function<bool(TParserMain&, TProgram&)>;
    const TRead fromFile = [&](TParserMain& parser, TProgram& program) {
        return parser.ReadFileToProgram(path, program);
    };
    struct Case {
        const char* what;
        std::size_t limit; // allocations of this size and more fail
        TRead read;
    } cases[] = {
        {"the file's bytes", text.size() / 2, fromFile},
        {"the records", 2 * text.size(), fromFile},
        {"the lines given", text.size() / 2,
         [&](TParserMain& parser, TProgram& program) { return parser.ReadStringsToProgram(lines, program); }},
        {"the blocks of a file", text.size() / 2,
         [&](TParserMain& parser, TProgram&) { return parser.ReadFile(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TParserMain parser;
        TProgram program;
        bool read = true;
        {
            // Allocations at or above the limit fail only inside this scope; Refused() must show
            // at least one, or the case would pass without ever running short.
            TAllocationLimit limit(c.limit);
            read = c.read(parser, program);
            EXPECT_GT(limit.Refused(), 0);
        }
        // Each failed read reports the memory message, line -1 and no blocks, and the full read
        // after it on the same parser shows nothing was left broken.
        EXPECT_FALSE(read);
        EXPECT_EQ(parser.ErrorString(), "not enough memory to read it");
        EXPECT_EQ(parser.ErrorLine(), -1);
        EXPECT_TRUE(parser.BlockList().empty());
        // Nothing is left half done: the same reader reads the program whole afterwards.
        ASSERT_TRUE(parser.ReadFileToProgram(path, program)) << parser.ErrorString();
        EXPECT_EQ(program.MoveList().size(), lines.size());
    }
    std::filesystem::remove(path);
}

TEST(ParserQuick, RecordsKeepTheirLineTextAfterReaderAndSourceAreGone) {
    std::shared_ptr<const std::vector<TMoveBlock>> shared;
    TMoveBlock moved;
    TMoveList fromBlocks;
    {
        TParserMain parser;
        auto source = std::make_unique<TProgram>();
        ASSERT_TRUE(parser.ReadStringsToProgram({"g0 x1 y2", "G1 X3 (cut)"}, *source));
        const std::unique_ptr<TProgram> copy = source->CreateCopy();
        source.reset();
        // The shared list comes from a copy taken before the source program was freed, and moved
        // is built from its last record with an offset.
        shared = copy->SharedMoveList();
        moved = CopyMoveWithOffset(shared->back(), MakeRVector(1, 1, 0));

        ASSERT_TRUE(parser.ReadStrings({"G1 X5", "M30"}));
        // ConvertBlocksToMoves turns the blocks just read into records, and the next ReadStrings
        // drops those blocks.
        parser.ConvertBlocksToMoves(parser.BlockList(), fromBlocks);
        ASSERT_TRUE(parser.ReadStrings({"G0 X9"})); // frees the blocks the records came from
    }
    ASSERT_EQ(shared->size(), 2u);
    // With parser, source and copy all gone, the text is still readable, upper-cased as it was
    // read.
    EXPECT_EQ((*shared)[0].TextString, "G0 X1 Y2");
    EXPECT_EQ((*shared)[1].TextString, "G1 X3 (CUT)");
    EXPECT_EQ(moved.TextString, "G1 X3 (CUT)");
    ASSERT_EQ(fromBlocks.size(), 2u);
    // M30 makes a record of its own, the second one.
    EXPECT_EQ(fromBlocks[1].TextString.str(), "M30");
}
