#pragma once
// Reading small NC programs in tests: text to blocks, records and extents in one call.

#include "core/ParserQuick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct TReadOutcome {
    bool Ok = false;
    int ErrorLine = -1; // from OnParseError
    std::string Error;
    int Events = 0;
};

inline TReadOutcome ReadProgramLines(TParserMain& Parser, const std::vector<std::string>& Lines) {
    TReadOutcome outcome;
    Parser.OnParseError = [&](void* Sender, int Line, const std::string& Text) {
        EXPECT_EQ(Sender, &Parser);
        outcome.ErrorLine = Line;
        outcome.Error = Text;
        ++outcome.Events;
    };
    outcome.Ok = Parser.ReadStrings(Lines);
    Parser.OnParseError = nullptr;
    return outcome;
}

// The records of a program that must read without error.
inline TMoveList MovesOf(const std::vector<std::string>& Lines) {
    TParserMain parser;
    const TReadOutcome outcome = ReadProgramLines(parser, Lines);
    EXPECT_TRUE(outcome.Ok) << outcome.ErrorLine << ": " << outcome.Error;
    TMoveList moves;
    parser.ConvertBlocksToMoves(parser.BlockList(), moves);
    return moves;
}
