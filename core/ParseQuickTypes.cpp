#include "core/ParseQuickTypes.h"

#include "platform/wire/NumText.h"

#include <algorithm>

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view Text) {
    std::string result(Text);
    for (char& c : result)
        c = UpperAscii(c);
    return result;
}

// ---- TLetterValues ----

const TLetterValues::TLetterValue* TLetterValues::Find(char Letter) const {
    Letter = UpperAscii(Letter);
    for (const auto& item : FItems)
        if (item.Letter == Letter) return &item;
    return nullptr;
}

void TLetterValues::AddValue(char Letter, double Value) {
    if (auto* item = const_cast<TLetterValue*>(Find(Letter))) {
        item->Value = Value;
        item->Changed = true;
        return;
    }
    FItems.push_back({UpperAscii(Letter), true, Value});
}

bool TLetterValues::GetValue(char Letter, double& Value) const {
    const auto* item = Find(Letter);
    Value = item ? item->Value : 0;
    return item != nullptr;
}

double TLetterValues::ValueOf(char Letter) const {
    const auto* item = Find(Letter);
    return item ? item->Value : 0;
}

bool TLetterValues::HasValue(char Letter) const {
    return Find(Letter) != nullptr;
}

bool TLetterValues::GetChanged(char Letter) const {
    const auto* item = Find(Letter);
    return item && item->Changed;
}

void TLetterValues::CopyFrom(const TLetterValues& FromLetterValues) {
    FItems = FromLetterValues.FItems;
    for (auto& item : FItems)
        item.Changed = false;
}

void TLetterValues::Clear() {
    FItems.clear();
}

void TLetterValues::ConvertToMetric(std::string_view ExceptFor) {
    for (auto& item : FItems)
        if (item.Changed && ExceptFor.find(item.Letter) == std::string_view::npos) item.Value *= 25.4;
}

bool TLetterValues::AnyAxisChanged() const {
    constexpr std::string_view axes = "XYZABCE";
    return std::any_of(FItems.begin(), FItems.end(), [&](const TLetterValue& item) {
        return item.Changed && axes.find(item.Letter) != axes.npos;
    });
}

bool TLetterValues::AnythingChanged() const {
    return std::any_of(FItems.begin(), FItems.end(), [](const TLetterValue& item) { return item.Changed; });
}

std::string TLetterValues::ValuesAsStrings() const {
    std::string result;
    for (const auto& item : FItems) {
        std::string number = FloatToText(item.Value);
        std::replace(number.begin(), number.end(), '.', FormatSettings().DecimalSeparator);
        result += item.Letter;
        result += number + " " + (item.Changed ? "tr " : "fa ");
    }
    return result;
}

std::string TLetterValues::ValueChars() const {
    std::string result;
    for (const auto& item : FItems)
        result += item.Letter;
    return result;
}

TReals TLetterValues::Values() const {
    TReals result;
    for (const auto& item : FItems)
        result.push_back(item.Value);
    return result;
}

TBools TLetterValues::ValuesChanged() const {
    TBools result;
    for (const auto& item : FItems)
        result.push_back(item.Changed);
    return result;
}

// ---- TBlock ----

int GCodeGroup(int n) {
    // clang-format off
    switch (n) {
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
    SetGroup(GroupNonModal, GroupEmpty);
    SetGroup(GroupDirective, GroupEmpty);
}

void TBlock::CopyFrom(const TBlock& FromBlock) {
    Clear();
    LetterValues.CopyFrom(FromBlock.LetterValues);
    CmdGroup = FromBlock.CmdGroup;
}

void TBlock::ConvertToMetric(std::string_view ExceptFor) {
    if (Group(GroupUnits) == 20) LetterValues.ConvertToMetric(ExceptFor);
}

std::string TBlock::ConvertToAbsolute(const TBlock& PrevBlock, std::string_view Include) {
    std::string result;
    if (Group(GroupDistance) != 91 || Group(GroupDirective) != GroupEmpty || Group(GroupNonModal) == 28)
        return result;
    for (char c : Include) {
        if (!LetterValues.GetChanged(c)) continue;
        double previous = 0;
        if (PrevBlock.LetterValues.GetValue(c, previous)) {
            // AddValue keeps the flag set: the value was written on this line.
            LetterValues.AddValue(c, LetterValues.ValueOf(c) + previous);
        } else {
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
    for (const auto& def : ToolDefs)
        if (def.ToolNumber == ToolNumber) return def.ToolDef;
    return 0;
}

std::string ExtractLetterToken(std::string_view Letters, std::string_view Line, int& Position) {
    if (Line.empty()) return {};
    const int length = static_cast<int>(Line.size());
    // One-based positions; a position past the end holds no letter.
    auto isLetterAt = [&](int i) {
        return i >= 1 && i <= length &&
               Letters.find(UpperAscii(Line[static_cast<size_t>(i - 1)])) != Letters.npos;
    };
    auto isCapitalAt = [&](int i) {
        const char c = UpperAscii(Line[static_cast<size_t>(i - 1)]);
        return c >= 'A' && c <= 'Z';
    };
    int i = std::min(Position, length) + 1;
    while (i > 0 && !isLetterAt(i))
        --i;
    if (i <= 0) return {}; // no letter to start a word: never slice before the line
    int j = i + 1;
    while (j <= length && !isCapitalAt(j))
        ++j;
    Position = j - 1;
    return std::string(Line.substr(static_cast<size_t>(i - 1), static_cast<size_t>(j - i)));
}

int FindBlockWithGroup(const TBlockList& BlockList, int StartIndex, int Group, int Value) {
    for (int i = std::min(StartIndex, static_cast<int>(BlockList.size()) - 1); i >= 0; --i)
        if (BlockList[static_cast<size_t>(i)]->Group(Group) == Value) return i;
    return 0;
}
