/*
 * Implements the reader's value types. TLineText is a slice of a reference-counted program text.
 * TLetterValues holds one number per letter, a flag for letters written on the current line, and
 * the order in which letters were first held. TBlock carries a parsed line's letters, G-code group
 * slots and M codes. Free helpers map G numbers to groups, cut letter words out of a line and
 * search block lists backwards.
 */
#include "core/ParseQuickTypes.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <utility>

std::string UpperAscii(std::string_view Text) {
    std::string result(Text);
    for (char& c : result)
        c = UpperAscii(c);
    return result;
}

// ---- shared program text ----

TLineText::TLineText(std::string_view Text) {
    // An empty text holds no store at all.
    if (Text.empty()) return;
    // The store of one line starts with our reference.
    FStore = new TTextStore(std::string(Text.substr(0, std::numeric_limits<uint32_t>::max())));
    FLength = static_cast<uint32_t>(FStore->Text().size());
}

TLineText::TLineText(TTextStore& Store, size_t Offset, size_t Length) {
    if (Length == 0) return;
    constexpr size_t limit = std::numeric_limits<uint32_t>::max();
    // The test is written as a subtraction so that Offset + Length cannot overflow.
    if (Offset > limit || Length > limit - Offset) {
        // Far into a text of over 4 GiB: the line keeps a copy of its own.
        *this = TLineText(std::string_view(Store.Text()).substr(Offset, Length));
        return;
    }
    Store.AddRef();
    FStore = &Store;
    FOffset = static_cast<uint32_t>(Offset);
    FLength = static_cast<uint32_t>(Length);
}

std::ostream& operator<<(std::ostream& Out, const TLineText& Text) {
    return Out << Text.View();
}

// ---- TLetterValues ----

void TLetterValues::AddValue(char Letter, double Value) {
    const int index = IndexOf(Letter);
    if (index < 0) return;
    // Only the first AddValue of a letter records it in FOrder; a repeat updates value and flag.
    // Example: "X1 Y2 X3" gives the order X, Y with X holding 3.
    if (!(FHeld & Bit(index))) {
        FHeld |= Bit(index);
        FOrder[FCount++] = static_cast<char>('A' + index);
    }
    FChanged |= Bit(index);
    FValues[static_cast<size_t>(index)] = Value;
}

void TLetterValues::CopyFrom(const TLetterValues& FromLetterValues) {
    *this = FromLetterValues;
    // Values carried over from another block count as not written on this line until AddValue sets
    // their flags again.
    FChanged = 0;
}

void TLetterValues::Clear() {
    // The values themselves stay in FValues but are no longer held.
    FHeld = 0;
    FChanged = 0;
    FCount = 0;
}

void TLetterValues::ConvertToMetric(std::string_view ExceptFor) {
    for (int k = 0; k < FCount; ++k) {
        const char letter = FOrder[static_cast<size_t>(k)];
        const int index = IndexOf(letter);
        // Only values written on this line are scaled, so carried-over values already in mm are
        // not scaled twice. Example: X1 under G20 becomes 25.4.
        if ((FChanged & Bit(index)) && ExceptFor.find(letter) == std::string_view::npos)
            FValues[static_cast<size_t>(index)] *= 25.4;
    }
}

bool TLetterValues::AnyAxisChanged() const {
    constexpr uint32_t axes = (1u << ('X' - 'A')) | (1u << ('Y' - 'A')) | (1u << ('Z' - 'A')) |
                              (1u << ('A' - 'A')) | (1u << ('B' - 'A')) | (1u << ('C' - 'A')) |
                              (1u << ('E' - 'A'));
    return (FChanged & axes) != 0;
}

std::string TLetterValues::ValuesAsStrings() const {
    std::string result;
    for (int k = 0; k < FCount; ++k) {
        const char letter = FOrder[static_cast<size_t>(k)];
        std::string number = FloatToText(ValueOf(letter));
        // The point becomes the format's decimal separator; each entry is the letter, the number,
        // then "tr " or "fa ".
        std::replace(number.begin(), number.end(), '.', FormatSettings().DecimalSeparator);
        result += letter;
        result += number + " " + (GetChanged(letter) ? "tr " : "fa ");
    }
    return result;
}

TReals TLetterValues::Values() const {
    TReals result;
    for (int k = 0; k < FCount; ++k)
        result.push_back(ValueOf(FOrder[static_cast<size_t>(k)]));
    return result;
}

TBools TLetterValues::ValuesChanged() const {
    TBools result;
    for (int k = 0; k < FCount; ++k)
        result.push_back(GetChanged(FOrder[static_cast<size_t>(k)]));
    return result;
}

// ---- TBlock ----

int GCodeGroup(int n) {
    // clang-format off
    switch (n) {
    // Group 0 holds the one-line codes; 80–87 join group 9, 54–59 form group 14, and any other
    // number gives GroupInvalid.
    case 4: case 28: case 92: case 107: case 922: return 0;
    case 0: case 1: case 2: case 3: return 1;
    case 17: case 18: case 19: return 2;
    case 90: case 91: return 3;
    case 94: case 95: return 5;
    case 20: case 21: return 6;
    case 40: case 41: case 42: return 7;
    case 43: case 44: case 49: return 8;
    case 73: case 74: case 76: case 89: return 9;
    case 98: case 99: return 10;
    case 50: case 51: return 11;
    case 68: case 69: return 16;
    case 15: case 16: return 17;
    default: break;
    }
    // clang-format on
    if (n >= 80 && n <= 87) return 9;
    if (n >= 54 && n <= 59) return 14;
    return GroupInvalid;
}

void TBlock::Clear() {
    // The modal defaults are G90, G21, G17 and G1.
    LineNum = -1;
    TextString.clear();
    LetterValues.Clear();
    CmdGroup.fill(GroupEmpty);
    SetGroup(GroupDistance, 90);
    SetGroup(GroupUnits, 21);
    SetGroup(GroupPlane, 17);
    SetGroup(GroupMotion, 1);
    Mcodes.clear();
}

void TBlock::ClearNonModal() {
    // Only the one-line slots are emptied, so the modal groups carry on into the next block.
    SetGroup(GroupNonModal, GroupEmpty);
    SetGroup(GroupDirective, GroupEmpty);
}

void TBlock::CopyFrom(const TBlock& FromBlock) {
    // Held values arrive unflagged and every group slot is copied, while line number, text and M
    // codes stay cleared.
    Clear();
    LetterValues.CopyFrom(FromBlock.LetterValues);
    CmdGroup = FromBlock.CmdGroup;
}

void TBlock::ConvertToMetric(std::string_view ExceptFor) {
    if (Group(GroupUnits) == 20) LetterValues.ConvertToMetric(ExceptFor);
}

std::string TBlock::ConvertToAbsolute(const TBlock& PrevBlock, std::string_view Include) {
    std::string result;
    // Only G91 motion lines are converted; directives and G28 keep their values as written.
    if (Group(GroupDistance) != 91 || Group(GroupDirective) != GroupEmpty || Group(GroupNonModal) == 28)
        return result;
    for (char c : Include) {
        if (!LetterValues.GetChanged(c)) continue;
        double previous = 0;
        if (PrevBlock.LetterValues.GetValue(c, previous)) {
            // AddValue keeps the flag set: the value was written on this line.
            LetterValues.AddValue(c, LetterValues.ValueOf(c) + previous);
        } else {
            // An axis with no earlier value keeps its relative value, and a later such axis
            // replaces the message.
            result = std::string(1, UpperAscii(c)) + " axis incremental move from unknown position";
        }
    }
    return result;
}

std::string TBlock::BlockAsString() const {
    std::string result;
    auto item = [&](char letter, long long number) {
        result += letter;
        result += IntToText(number);
        result += ' ';
    };
    item('L', LineNum);
    for (int slot = 0; slot < CmdGroupCount; ++slot)
        if (Group(slot) != GroupEmpty) item('G', slot);
    for (int m : Mcodes)
        item('M', m);
    result += "Values: ";
    result += LetterValues.ValuesAsStrings();
    return result;
}

// ---- helpers ----

double GetToolDiameter(const TToolDefs& ToolDefs, int ToolNumber) {
    // The first matching definition wins; an undefined tool gives 0.
    for (const auto& def : ToolDefs)
        if (def.ToolNumber == ToolNumber) return def.ToolDef;
    return 0;
}

std::string_view ExtractLetterTokenView(std::string_view Letters, std::string_view Line, int& Position) {
    if (Line.empty()) return {};
    const int length = static_cast<int>(Line.size());
    // One-based positions; a position past the end holds no letter. Letters holds a few letters:
    // a plain loop beats a library search.
    auto isLetterAt = [&](int i) {
        if (i < 1 || i > length) return false;
        const char c = UpperAscii(Line[static_cast<size_t>(i - 1)]);
        for (const char letter : Letters)
            if (letter == c) return true;
        return false;
    };
    auto isCapitalAt = [&](int i) {
        const char c = UpperAscii(Line[static_cast<size_t>(i - 1)]);
        return c >= 'A' && c <= 'Z';
    };
    // The search runs backwards from one past Position. Example: "G1X10Y5" with Letters "X" and
    // Position 5 skips Y, finds X at 3 and stops before Y, returning "X10" with Position set to 5.
    int i = std::min(Position, length) + 1;
    while (i > 0 && !isLetterAt(i))
        --i;
    if (i <= 0) return {}; // no letter to start a word: never slice before the line
    int j = i + 1;
    // Characters are upper-cased first, so a lower-case letter also ends the word.
    while (j <= length && !isCapitalAt(j))
        ++j;
    Position = j - 1;
    return Line.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i));
}

std::string ExtractLetterToken(std::string_view Letters, std::string_view Line, int& Position) {
    return std::string(ExtractLetterTokenView(Letters, Line, Position));
}

int FindBlockWithGroup(const TBlockList& BlockList, int StartIndex, int Group, int Value) {
    for (int i = std::min(StartIndex, static_cast<int>(BlockList.size()) - 1); i >= 0; --i)
        if (BlockList[static_cast<size_t>(i)]->Group(Group) == Value) return i;
    // No match also returns 0, the same as a match at the first block.
    return 0;
}
