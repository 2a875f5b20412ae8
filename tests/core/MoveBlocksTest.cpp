/*
 * Checks that blocks read from short NC programs become move records with the right type, end
 * point, M-codes, line, text, tool, feed and speed. It also covers arc centres and normals in each
 * plane, program extents with the billet and tool lists, copies that share their source's records,
 * offset copies and the paired key sort. Most cases go through MovesOf, which expects the program
 * to read without error.
 */
#include "core/MoveBlocks.h"

#include "GcodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Compares a vector axis by axis within the tolerance and labels each failure with `what`.
void ExpectNear(const TRVector& actual, const TRVector& expected, const std::string& what,
                double tolerance = 1e-5) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

TProgramExtents ExtentsOf(const std::vector<std::string>& lines) {
    return GetProgramExtents(MovesOf(lines));
}

} // namespace

// The end vector of the last record shows how axes a line does not give are filled. A rapid keeps
// them NeverGiven, a G1 fills them with 0, and a tool definition gives none. A line with no axis
// word at all, such as "G2 I5 J0" or "G1 U5", makes no record.
TEST(MoveBlocks, BlocksBecomeRecords) {
    struct Case {
        std::vector<std::string> lines;
        size_t records;
        TMoveBlockType type; // of the last record
        TRVector end;
        TIntegers mcodes;
    } cases[] = {
        {{"G0 X10"}, 1, mbtRapid, MakeRVector(10, NeverGiven, NeverGiven), {}},
        {{"G1 X10"}, 1, mbtLinear, MakeRVector(10, 0, 0), {}},
        {{"M3"}, 1, mbtMcode, MakeRVector(0, 0, 0), {3}},
        {{"G0 X5 Y5 M3"}, 1, mbtRapid, MakeRVector(5, 5, NeverGiven), {3}},
        {{"G0 X1", "G91 G28 X0 Y0 Z0"}, 2, mbtG28, MakeRVector(0, 0, 0), {}},
        {{"G0 X1", "G92 X0"}, 2, mbtG92, MakeRVector(0, NeverGiven, NeverGiven), {}},
        {{"[TOOLDEF T0101 D0.25"}, 1, mbtToolDef, MakeRVector(NeverGiven, NeverGiven, NeverGiven), {}},
        {{"[BILLET X100 Y80"}, 1, mbtBilletDef, MakeRVector(100, 80, 0), {}},
        {{"G2 I5 J0"}, 0, mbtLinear, {}, {}}, // no axis word: no record
        {{"G1 U5 F100"}, 0, mbtLinear, {}, {}},
    };
    for (const auto& c : cases) {
        const TMoveList moves = MovesOf(c.lines);
        // The assertion stops the test on a wrong count, and the next line skips the cases that
        // expect no record.
        ASSERT_EQ(moves.size(), c.records) << c.lines.back();
        if (moves.empty()) continue;
        EXPECT_EQ(moves.back().MoveType, c.type) << c.lines.back();
        EXPECT_EQ(moves.back().EndV, c.end) << c.lines.back();
        EXPECT_EQ(moves.back().MCodes, c.mcodes) << c.lines.back();
        EXPECT_EQ(moves.back().LineNum, static_cast<int>(c.lines.size()) - 1) << c.lines.back();
        EXPECT_EQ(moves.back().TextString, c.lines.back()) << c.lines.back();
    }
    // "T0101" gives tool 1 and "T2.5" gives tool 2.
    const TMoveBlock toolDef = MovesOf({"[TOOLDEF T0101 D0.25"}).back();
    EXPECT_EQ(toolDef.Tool, 1);
    EXPECT_DOUBLE_EQ(toolDef.Diam, 0.25);
    const TMoveBlock feed = MovesOf({"G1 X1 F300 S9000 T2.5"}).back();
    EXPECT_DOUBLE_EQ(feed.Feed, 300);
    EXPECT_DOUBLE_EQ(feed.Speed, 9000);
    EXPECT_EQ(feed.Tool, 2);
}

TEST(MoveBlocks, ArcCentresAndNormals) {
    // With a chord of 10 and R10, the centre sits sqrt(100 - 25) = sqrt(75) from the chord
    // midpoint. G2 puts it at negative y, G3 at positive y, and in the XZ plane G2 puts it at
    // positive z.
    const double z0 = -0.5, y0 = 7, root75 = std::sqrt(75.0);
    struct Case {
        std::vector<std::string> lines;
        TRVector centre, normal;
    } cases[] = {
        {{"G1 X0 Y0 Z-0.5", "G17 G2 X10 Y0 I5"}, MakeRVector(5, 0, z0), MakeRVector(0, 0, -1)},
        {{"G1 X0 Y0 Z0", "G3 X10 Y0 I5"}, MakeRVector(5, 0, 0), MakeRVector(0, 0, 1)},
        {{"G1 X0 Y0 Z0", "G2 X10 Y0 R10"}, MakeRVector(5, -root75, 0), MakeRVector(0, 0, -1)},
        {{"G1 X0 Y0 Z0", "G3 X10 Y0 R10"}, MakeRVector(5, root75, 0), MakeRVector(0, 0, 1)},
        {{"G1 X0 Y0 Z0", "G2 X10 Y0 R-10"}, MakeRVector(5, -root75, 0), MakeRVector(0, 0, -1)},
        {{"G1 X0 Y0 Z0", "G2 X0 Y0 R5"}, MakeRVector(5, 0, 0), MakeRVector(0, 0, -1)},
        {{"G1 X0 Y0 Z0", "G3 X0 Y0 R5"}, MakeRVector(-5, 0, 0), MakeRVector(0, 0, 1)},
        {{"G1 X0 Y7 Z0", "G18 G2 X10 Z0 I5"}, MakeRVector(5, y0, 0), MakeRVector(0, -1, 0)},
        {{"G1 X0 Y0 Z0", "G18 G2 X10 Z0 R10"}, MakeRVector(5, 0, root75), MakeRVector(0, -1, 0)},
        {{"G1 X0 Y0 Z0", "G19 G3 Y10 Z0 J5"}, MakeRVector(0, 5, 0), MakeRVector(1, 0, 0)},
        {{"G1 X0 Y0 Z0", "G2 X10 Y0 R10", "G2 X20 Y0 I5 J0"}, MakeRVector(15, 0, 0), MakeRVector(0, 0, -1)},
        // Half a circle whose radius rounds just short of half the chord: centre on the chord.
        {{"G1 X0 Y0 Z0", "G2 X0.174 Y0.232 R0.145"}, MakeRVector(0.087, 0.116, 0), MakeRVector(0, 0, -1)},
        // A radius whose square overflows still gives a finite centre.
        {{"G1 X0 Y0 Z0", "G2 X10 Y0 R1" + std::string(200, '0')}, MakeRVector(5, -1e200, 0), MakeRVector(0, 0, -1)},
        // A billet line before the arc is not its start point.
        {{"G1 X0 Y0 Z0", "[BILLET X100 Y80 Z20]", "G2 X10 Y0 I5 J0"},
         MakeRVector(5, 0, 0),
         MakeRVector(0, 0, -1)},
    };
    for (const auto& c : cases) {
        const TMoveList moves = MovesOf(c.lines);
        ASSERT_FALSE(moves.empty()) << c.lines.back();
        const TMoveBlock& arc = moves.back();
        EXPECT_EQ(arc.MoveType, mbtArc) << c.lines.back();
        // The two edge cases below must not give an infinite or NaN centre.
        EXPECT_TRUE(std::isfinite(arc.CentreV.x) && std::isfinite(arc.CentreV.y)) << c.lines.back();
        ExpectNear(arc.CentreV, c.centre, c.lines.back());
        EXPECT_EQ(arc.NormalV, c.normal) << c.lines.back();
    }

    // In the XZ plane the block itself is turned round before the formulas, as the records did.
    TParserMain parser;
    ASSERT_TRUE(ReadProgramLines(parser, {"G1 X0 Y0 Z0", "G18 G2 X10 Z0 I5"}).Ok);
    TMoveList moves;
    parser.ConvertBlocksToMoves(parser.BlockList(), moves);
    // Conversion writes into the parser's own block list, so the block read as G2 now reports
    // motion group 3.
    EXPECT_EQ(parser.BlockList()[1]->Group(GroupMotion), 3);
}

TEST(MoveBlocks, ArcWithoutACentreStaysFinite) {
    // Blocks made by hand, past the reader's checks.
    TBlock start, arc;
    start.LetterValues.AddValue('X', 0);
    arc.SetGroup(GroupMotion, 2);
    arc.LetterValues.AddValue('X', 10);
    arc.LetterValues.AddValue('R', 4);
    TMoveBlock move;
    // R4 is shorter than half the chord of 10. The result reports this, but the centre is still
    // set to the chord's midpoint, (5, 0, 0).
    EXPECT_EQ(SetArcCentre(arc, start, move), TArcResult::RadiusTooSmall);
    EXPECT_EQ(move.CentreV, MakeRVector(5, 0, 0));
    TBlock axisOnly;
    axisOnly.SetGroup(GroupMotion, 2);
    axisOnly.LetterValues.AddValue('A', 5);
    // A block that moves only the A axis is not an arc, and both calls say so.
    EXPECT_EQ(SetArcCentre(axisOnly, start, move), TArcResult::NotAnArc);
    EXPECT_EQ(CheckArcCentre(axisOnly, start), TArcResult::NotAnArc);
}

TEST(MoveBlocks, ExtentsFollowMovesAndArcsOnly) {
    // The arc's top point widens the extents, not only its ends.
    TProgramExtents semicircle = ExtentsOf({"G1 X0 Y0", "G2 X10 Y0 I5 J0"});
    EXPECT_NEAR(semicircle.ExtentMax.y, 5, 0.01);
    EXPECT_NEAR(semicircle.ExtentMin.y, 0, 0.01);

    // An M-code line between a move and an arc holds no position.
    TProgramExtents mcode = ExtentsOf({"G1 X50 Y50 Z-1", "M8", "G2 X60 Y50 I5 J0"});
    // The arc from (50, 50) around (55, 50) reaches y = 55, and z stays at -1 from the first move.
    ExpectNear(mcode.ExtentMin, MakeRVector(50, 50, -1), "M8 min", 0.01);
    ExpectNear(mcode.ExtentMax, MakeRVector(60, 55, -1), "M8 max", 0.01);

    // Nor does a billet line: a rapid after it takes its never-given axes from the last move.
    TProgramExtents billet = ExtentsOf({"G0 Z5", "[BILLET X100 Y80 Z20]", "G0 Z3"});
    // X and Y are never given in this program, so they count as 0 and only z spreads from 3 to 5.
    ExpectNear(billet.ExtentMin, MakeRVector(0, 0, 3), "billet min");
    ExpectNear(billet.ExtentMax, MakeRVector(0, 0, 5), "billet max");
    ExpectNear(billet.BilletDef, MakeRVector(100, 80, 20), "billet");

    // Without a billet line the billet is the largest extent.
    TProgramExtents noBillet = ExtentsOf({"G0 X10 Y20 Z3", "G1 Z-1"});
    ExpectNear(noBillet.BilletDef, MakeRVector(10, 20, 3), "no billet");
    // ... also when the same reader read a billet line in the program before.
    TParserMain parser;
    TProgram withBillet, without;
    // The second read and fill on the same parser must not carry over the billet (100, 80, 2) from
    // the first program.
    ASSERT_TRUE(ReadProgramLines(parser, {"[BILLET X100 Y80 Z2", "G0 X1 Y1 Z1"}).Ok);
    parser.FillProgram(withBillet);
    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X10 Y20 Z3"}).Ok);
    parser.FillProgram(without);
    EXPECT_EQ(withBillet.BilletDef, MakeRVector(100, 80, 2));
    EXPECT_EQ(without.BilletDef, MakeRVector(10, 20, 3));

    // An empty program has zero extents, so the layout can pass it over.
    for (const auto& lines :
         {std::vector<std::string>{"(only a comment)"}, std::vector<std::string>{"M3", "M5"}}) {
        // Comments and M-codes alone give no position, so every vector stays zero.
        TProgramExtents empty = ExtentsOf(lines);
        EXPECT_EQ(empty.ExtentMin, TRVector{});
        EXPECT_EQ(empty.ExtentMax, TRVector{});
        EXPECT_EQ(empty.BilletDef, TRVector{});
    }
    // A billet line alone still sets the billet even with no move.
    EXPECT_EQ(ExtentsOf({"[BILLET X100 Y80 Z2"}).BilletDef, MakeRVector(100, 80, 2));

    TProgramExtents tools =
        ExtentsOf({"[TOOLDEF T0303 D1", "G0 X1 T1", "G1 X2", "G0 X3 T2", "G0 X4 T1", "G1 X5"});
    ASSERT_EQ(tools.ToolNoList.size(), 3u);
    EXPECT_EQ(tools.ToolNoList[0].CurrentLine, 1);
    EXPECT_EQ(tools.ToolNoList[0].ToolNumber, 1);
    EXPECT_EQ(tools.ToolNoList[1].CurrentLine, 3);
    EXPECT_EQ(tools.ToolNoList[1].ToolNumber, 2);
    EXPECT_EQ(tools.ToolNoList[2].CurrentLine, 4);
    ASSERT_EQ(tools.ToolDefList.size(), 1u);
    EXPECT_EQ(tools.ToolDefList[0].ToolNumber, 3);
    EXPECT_DOUBLE_EQ(tools.ToolDefList[0].ToolDef, 1);
}

TEST(MoveBlocks, CopiesShareTheSourceRecords) {
    auto source = std::make_unique<TProgram>();
    TParserMain parser;
    ASSERT_TRUE(ReadProgramLines(parser, {"G0 X10 Y20 Z3", "G1 Z-1"}).Ok);
    parser.FillProgram(*source);
    source->SetFileName("/home/op/jobs/board.fnc");
    // The short name drops the directory part of the path.
    EXPECT_EQ(source->ShortFileName(), "board.fnc");
    source->Offset = MakeRVector(1, 2, 0);

    std::unique_ptr<TProgram> first = source->CreateCopy();
    std::unique_ptr<TProgram> second = first->CreateCopy();
    // A copy of a copy still points at the first program. Copy IDs count up from 1, and each copy
    // keeps the copy count from when it was made, while the source shows the latest count.
    EXPECT_EQ(first->CopiedFrom, source.get());
    EXPECT_EQ(second->CopiedFrom, source.get());
    EXPECT_EQ(first->CopyID, 1);
    EXPECT_EQ(second->CopyID, 2);
    EXPECT_EQ(source->NumberOfCopies, 3);
    EXPECT_EQ(first->NumberOfCopies, 2);
    EXPECT_EQ(second->NumberOfCopies, 3);
    EXPECT_EQ(second->ShortFileName(), "board.fnc");
    EXPECT_EQ(second->ExtentMax, source->ExtentMax);
    EXPECT_EQ(second->Offset, source->Offset);
    // Both copies use the very same record list, not a duplicate of it.
    EXPECT_EQ(&second->MoveList(), &source->MoveList());

    source.reset(); // the copies keep the records alive
    ASSERT_EQ(first->MoveList().size(), 2u);
    EXPECT_EQ(second->MoveList()[1].EndV, MakeRVector(10, 20, -1));
}

TEST(MoveBlocks, OffsetCopyKeepsNeverGivenAxes) {
    TMoveBlock rapid;
    rapid.MoveType = mbtRapid;
    rapid.EndV = MakeRVector(10, NeverGiven, 5);
    rapid.CentreV = MakeRVector(1, 1, 1);
    rapid.MCodes = {3};
    rapid.Speed = 9000;
    rapid.Feed = 300;
    rapid.Tool = 2;
    const TMoveBlock moved = CopyMoveWithOffset(rapid, MakeRVector(100, 50, 0));
    // Only axes that were given move by the offset, so NeverGiven y stays NeverGiven. The centre
    // moves too.
    EXPECT_EQ(moved.EndV, MakeRVector(110, NeverGiven, 5));
    EXPECT_EQ(moved.CentreV, MakeRVector(101, 51, 1));
    EXPECT_EQ(moved.MCodes, TIntegers{3});
    EXPECT_EQ(moved.Tool, 2);
    // Speed and feed are cleared to 0 in the copy, while M-codes and tool are kept.
    EXPECT_EQ(moved.Speed, 0);
    EXPECT_EQ(moved.Feed, 0);
}

TEST(MoveBlocks, SortMovesItemsWithTheirKeys) {
    std::vector<float> keys = {5, 1, 4, 1, 3, 9, 2};
    std::vector<int> items = {50, 10, 40, 11, 30, 90, 20};
    // The bounds are inclusive indices, and each item moves with its key. The check divides each
    // item by 10 to recover its key, so the order of the two items with key 1 is not tested.
    QuickSortSingles(0, static_cast<int>(keys.size()) - 1, keys, items);
    EXPECT_EQ(keys, (std::vector<float>{1, 1, 2, 3, 4, 5, 9}));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(items[i] / 10, static_cast<int>(keys[i]));

    // A NaN key leaves some order, but never a read outside the range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withNan = {3, nan, 1, nan, 2, 0, nan};
    std::vector<int> slots = {0, 1, 2, 3, 4, 5, 6};
    QuickSortSingles(0, 6, withNan, slots);
    // Sorting the slots shows they are still a permutation: no item is lost or duplicated, even
    // though NaN keys give no defined order.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

    std::vector<float> two = {2, 1};
    std::vector<int> twoItems = {2, 1};
    // The smallest range of two out-of-order keys must still swap its items.
    QuickSortSingles(0, 1, two, twoItems);
    EXPECT_EQ(twoItems, (std::vector<int>{1, 2}));
}
