/*
 * Exercises the block and letter-value types the quick parser builds, setting values by hand
 * rather than parsing text. It covers a fresh block's default groups, CopyFrom, which carries
 * groups and values into the next line while dropping per-line state, and the inch-to-millimetre
 * and incremental-to-absolute conversions. It also covers the word cutter ExtractLetterToken and
 * the look-ups over block lists and tool definitions, including the debug text of a block.
 */
#include "core/ParseQuickTypes.h"

#include <gtest/gtest.h>

TEST(ParseQuickTypes, NewBlockHoldsTheDefaultGroupsAndCarriedLettersLoseTheirFlags) {
    TBlock block;
    EXPECT_EQ(block.LineNum, -1);
    for (int slot = 0; slot < CmdGroupCount; ++slot) {
        // A new block holds 1, 17, 90 and 21 in slots 1, 2, 3 and 6, and GroupEmpty in every other
        // slot.
        const int expected = slot == 1 ? 1 : slot == 2 ? 17 : slot == 3 ? 90 : slot == 6 ? 21 : GroupEmpty;
        EXPECT_EQ(block.Group(slot), expected) << "slot " << slot;
    }

    // Letters are kept upper-case: the 'x' added here is read back as 'X', and ValueChars then
    // lists X and Y.
    block.LetterValues.AddValue('x', 5);
    block.LetterValues.AddValue('Y', 7);
    double value = 0;
    EXPECT_TRUE(block.LetterValues.GetValue('X', value));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(block.LetterValues.ValueChars(), "XY");
    // A letter never set returns false and resets the out value to 0, here from the 5 left by the
    // read before.
    EXPECT_FALSE(block.LetterValues.GetValue('Z', value));
    EXPECT_EQ(value, 0);

    TBlock next;
    block.SetGroup(GroupMotion, 0);
    block.SetGroup(GroupDirective, 2);
    block.AddMCode(3);
    block.LineNum = 4;
    // CopyFrom carries groups and letter values but not the line number or the M-codes, and the
    // copy starts with no letter marked changed.
    next.CopyFrom(block);
    EXPECT_EQ(next.LineNum, -1);
    EXPECT_TRUE(next.Mcodes.empty());
    EXPECT_EQ(next.Group(GroupMotion), 0);
    EXPECT_EQ(next.Group(GroupDirective), 2);
    EXPECT_FALSE(next.LetterValues.AnythingChanged());
    next.LetterValues.AddValue('Y', 8);
    EXPECT_FALSE(next.LetterValues.GetChanged('X'));
    EXPECT_TRUE(next.LetterValues.GetChanged('Y'));
    // Writing Y into the copy marks only Y changed; X, carried over, is still held and still
    // listed.
    EXPECT_EQ(next.LetterValues.ValueChars(), "XY");
    // ClearNonModal empties the directive group that CopyFrom carried across.
    next.ClearNonModal();
    EXPECT_EQ(next.Group(GroupDirective), GroupEmpty);
}

TEST(ParseQuickTypes, AxisChangeIgnoresUvw) {
    TLetterValues values;
    values.AddValue('U', 1);
    values.AddValue('F', 1);
    // U and F don't count as axis changes, while E does.
    EXPECT_FALSE(values.AnyAxisChanged());
    values.AddValue('E', 1);
    EXPECT_TRUE(values.AnyAxisChanged());
}

TEST(ParseQuickTypes, InchInputConvertsOnlyWrittenValuesOutsideTheExceptions) {
    TBlock previous;
    previous.LetterValues.AddValue('Y', 2);
    TBlock block;
    block.CopyFrom(previous);
    block.LetterValues.AddValue('X', 1);
    block.LetterValues.AddValue('F', 10);
    block.LetterValues.AddValue('S', 1000);

    // The copy is taken before the units group is set to 20, so under the default units X stays 1.
    TBlock metric = block;
    metric.ConvertToMetric("PST");
    EXPECT_EQ(metric.LetterValues.ValueOf('X'), 1);

    block.SetGroup(GroupUnits, 20);
    // With group 20 set, written X and F are multiplied by 25.4 (1 gives 25.4, 10 gives 254); S,
    // one of the exception letters, keeps 1000, and Y, carried from the previous block rather than
    // written, keeps 2.
    block.ConvertToMetric("PST");
    EXPECT_DOUBLE_EQ(block.LetterValues.ValueOf('X'), 25.4);
    EXPECT_DOUBLE_EQ(block.LetterValues.ValueOf('F'), 254);
    EXPECT_EQ(block.LetterValues.ValueOf('S'), 1000);
    EXPECT_EQ(block.LetterValues.ValueOf('Y'), 2);
}

TEST(ParseQuickTypes, IncrementalValuesBecomeAbsoluteOrReportTheUnknownAxis) {
    struct Case {
        const char* name;
        bool previousHasX, previousHasZ, writeZ;
        int nonModal, directive;
        double x;
        const char* error;
    } cases[] = {
        {"known X", true, true, false, GroupEmpty, GroupEmpty, 15, ""},
        {"unknown X", false, true, false, GroupEmpty, GroupEmpty, 5,
         "X axis incremental move from unknown position"},
        {"last unknown wins", false, false, true, GroupEmpty, GroupEmpty, 5,
         "Z axis incremental move from unknown position"},
        {"G28 line", true, true, false, 28, GroupEmpty, 5, ""},
        {"directive line", true, true, false, GroupEmpty, 0, 5, ""},
    };
    // Each case writes X5 under distance group 91. A previous X of 10 gives 15, and an unknown
    // previous X leaves 5 and names the axis. With X and Z both unknown, the Z message is
    // returned. A G28 non-modal group or directive 0 skips the conversion without error, and X is
    // marked changed in every case.
    for (const auto& c : cases) {
        TBlock previous;
        if (c.previousHasX) previous.LetterValues.AddValue('X', 10);
        if (c.previousHasZ) previous.LetterValues.AddValue('Z', 1);
        TBlock block;
        block.SetGroup(GroupDistance, 91);
        block.SetGroup(GroupNonModal, static_cast<int16_t>(c.nonModal));
        block.SetGroup(GroupDirective, static_cast<int16_t>(c.directive));
        block.LetterValues.AddValue('X', 5);
        if (c.writeZ) block.LetterValues.AddValue('Z', 2);
        EXPECT_EQ(block.ConvertToAbsolute(previous, "XYZ"), c.error) << c.name;
        EXPECT_EQ(block.LetterValues.ValueOf('X'), c.x) << c.name;
        EXPECT_TRUE(block.LetterValues.GetChanged('X')) << c.name;
    }
    TBlock absolute;
    absolute.LetterValues.AddValue('X', 5);
    // A block left in the default distance mode keeps X at 5 even against an empty previous block.
    EXPECT_EQ(absolute.ConvertToAbsolute(TBlock(), "XYZ"), "");
    EXPECT_EQ(absolute.LetterValues.ValueOf('X'), 5);
}

TEST(ParseQuickTypes, LetterTokenRunsToTheNextCapital) {
    struct Case {
        const char* letters;
        const char* line;
        int position;
        const char* word;
        int newPosition;
    } cases[] = {
        {"XYZ", "G01 X-12.5 Y3", 5, "X-12.5 ", 11},
        {"XYZ", "XY10", 1, "Y10", 4},
        {"XYZ", "X10 (CUT)", 1, "X10 (", 5},
        {"XYZ", "Z", 1, "Z", 1},            // letter at the very end: nothing read past the line
        {"XYZ", "XA5", 1, "X", 1},          // another group's letter ends the word
        {"XYZ", "g1 x2.5y3", 4, "x2.5", 7}, // the word keeps the line's case; only the search upper-cases
        {"XYZ", "G01", 1, "", 1},           // no letter of the group at or before the position
        {"XYZ", "", 1, "", 1},
        {"D", "D10*", 1, "D10*", 4},
        {"XYZ", "G1 X5", 2147483647, "X5", 5}, // a position far past the end searches from the end
    };
    // Positions count from 1, and the returned position is that of the word's last character:
    // X-12.5 starts at 5 and its trailing blank ends at 11. Where no word is found the position is
    // left as given, and with XY10 the later Y word is the one returned.
    for (const auto& c : cases) {
        int position = c.position;
        EXPECT_EQ(ExtractLetterToken(c.letters, c.line, position), c.word) << c.line;
        EXPECT_EQ(position, c.newPosition) << c.line;
    }
}

TEST(ParseQuickTypes, BlockSearchAndToolLookUp) {
    TBlockList list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(std::make_unique<TBlock>());
        list.back()->SetGroup(GroupDirective, 4);
    }
    // Searching back from index 2 for an empty directive group finds none and returns 0; once
    // block 1 is emptied it returns 1, and an empty list also gives 0.
    EXPECT_EQ(FindBlockWithGroup(list, 2, GroupDirective, GroupEmpty), 0);
    list[1]->SetGroup(GroupDirective, GroupEmpty);
    EXPECT_EQ(FindBlockWithGroup(list, 2, GroupDirective, GroupEmpty), 1);
    EXPECT_EQ(FindBlockWithGroup(TBlockList(), 5, GroupDirective, GroupEmpty), 0);

    EXPECT_EQ(GetToolDiameter({}, 1), 0);
    // Tool 1 appears twice and the first entry's 0.25 wins; a tool not listed gives 0, as does an
    // empty list.
    const TToolDefs defs = {{0.25, 1}, {0.8, 2}, {0.5, 1}};
    EXPECT_EQ(GetToolDiameter(defs, 1), 0.25);
    EXPECT_EQ(GetToolDiameter(defs, 2), 0.8);
    EXPECT_EQ(GetToolDiameter(defs, 3), 0);
}

TEST(ParseQuickTypes, DebugTextListsGroupsCodesAndValues) {
    TBlock block;
    block.LineNum = 3;
    block.AddMCode(6);
    block.LetterValues.AddValue('X', 2.5);
    // The G numbers in the expected text are the four non-empty slot indices 1, 2, 3 and 6, not
    // the values 17, 90 and 21 held in them; the M-code and letter values follow.
    EXPECT_EQ(block.BlockAsString(), "L3 G1 G2 G3 G6 M6 Values: X2.5 tr ");
}
