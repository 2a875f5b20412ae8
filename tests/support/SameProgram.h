/*
 * Test helpers that compare two parsed programs field by field with gtest expectations, adding the
 * given name to each failure. ExpectSameProgram checks the record lists through ExpectSameRecords.
 * It then checks the extents, the billet definition, the tool changes and, for tool definitions,
 * only their count.
 */
#pragma once
// Two programs read from one text must hold the same records, extents and tool lists, whichever
// way each was read.

#include "core/MoveBlocks.h"

#include <gtest/gtest.h>

#include <string>

inline void ExpectSameRecords(const TMoveList& actual, const TMoveList& expected, const std::string& name) {
    // A size mismatch ends the helper here, so the loop below never indexes past either list.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (size_t k = 0; k < actual.size(); ++k) {
        const TMoveBlock& a = actual[k];
        const TMoveBlock& e = expected[k];
        // Every failure below carries the record index and its expected text.
        SCOPED_TRACE(name + ", record " + std::to_string(k) + ": " + e.TextString.str());
        EXPECT_EQ(a.MoveType, e.MoveType);
        EXPECT_EQ(a.EndV, e.EndV);
        EXPECT_EQ(a.CentreV, e.CentreV);
        EXPECT_EQ(a.NormalV, e.NormalV);
        EXPECT_EQ(a.LineNum, e.LineNum);
        EXPECT_EQ(a.Tool, e.Tool);
        EXPECT_EQ(a.Diam, e.Diam);
        EXPECT_EQ(a.MCodes, e.MCodes);
        EXPECT_EQ(a.Speed, e.Speed);
        EXPECT_EQ(a.Feed, e.Feed);
        EXPECT_EQ(a.TextString, e.TextString);
    }
}

inline void ExpectSameProgram(const TProgram& actual, const TProgram& expected, const std::string& name) {
    ExpectSameRecords(actual.MoveList(), expected.MoveList(), name);
    EXPECT_EQ(actual.ExtentMin, expected.ExtentMin) << name;
    EXPECT_EQ(actual.ExtentMax, expected.ExtentMax) << name;
    EXPECT_EQ(actual.BilletDef, expected.BilletDef) << name;
    ASSERT_EQ(actual.ToolChanges.size(), expected.ToolChanges.size()) << name;
    for (size_t k = 0; k < actual.ToolChanges.size(); ++k) {
        EXPECT_EQ(actual.ToolChanges[k].CurrentLine, expected.ToolChanges[k].CurrentLine) << name;
        EXPECT_EQ(actual.ToolChanges[k].ToolNumber, expected.ToolChanges[k].ToolNumber) << name;
    }
    // Only the counts are compared; the definitions themselves are not.
    EXPECT_EQ(actual.ToolDefs.size(), expected.ToolDefs.size()) << name;
}
