#include "core/ParserQuick.h"

#include "core/Utilities.h"
#include "platform/wire/NumText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

std::vector<std::string> SplitTextLines(std::string_view Text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\r' && Text[i] != '\n') continue;
        lines.emplace_back(Text.substr(start, i - start));
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < Text.size()) lines.emplace_back(Text.substr(start));
    return lines;
}

bool LoadTextLines(const std::string& FileName, std::vector<std::string>& Lines) {
    // A folder opens on Linux and only fails on the first read.
    std::error_code error;
    if (std::filesystem::is_directory(FileName, error)) return false;
    std::ifstream file(FileName, std::ios::binary);
    if (!file) return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return false;
    Lines = SplitTextLines(text);
    return true;
}

namespace {

// The words of the dialect: the letters that share a word cutter, and the error of a word that
// has no number text.
struct TWordGroup {
    std::string_view Letters;
    std::string_view NoNumberError;
};

const TWordGroup* WordGroupOf(char c) {
    static const TWordGroup groups[] = {
        {"ABCE", "ABC Error - Position Data Missing"},      {"D", ""},
        {"F", "F Error - No Feedrate Specified"},           {"G", "G Code Error - Data Missing"},
        {"IJKR", "IJK or R Error - Position Data Missing"}, {"M", "M Code Error - Data Missing"},
        {"S", "S Error - No Spindle Speed Specified"},      {"T", "T Error - No Tool Number Specified"},
        {"UVW", "UVW Error - Position Data Missing"},       {"XYZ", "XYZ Error - Position Data Missing"},
    };
    for (const auto& group : groups)
        if (group.Letters.find(c) != std::string_view::npos) return &group;
    return nullptr;
}

// In table order: the first that occurs wins, so NOSTEP reads as STEP and NOSHOW as SHOW.
constexpr std::string_view DirectiveKeywords[] = {"BILLET", "EDGEMOVE", "TOOLDEF", "CLEAR",     "STEP",
                                                  "NOSTEP", "SHOW",     "NOSHOW",  "SUBPROGRAM"};

constexpr char NoGoverningIncremental[] = "Cannot program an incremental move on the first line";

// The arc a motion block will make must have an end or centre, and a radius that reaches.
std::string ArcError(const TBlock& B, const TBlock& P) {
    const int motion = B.Group(GroupMotion);
    if (!BlockHasMotion(B) || (motion != 2 && motion != 3)) return {};
    switch (CheckArcCentre(B, P)) {
    case TArcResult::NotAnArc:
        return "Arc Error - End Point or Centre Missing";
    case TArcResult::RadiusTooSmall:
        return "R Error - Radius too small for the arc";
    default:
        return {};
    }
}

} // namespace

TParserMain::TParserMain() = default;

bool TParserMain::ReadLines(const std::vector<std::string>& Lines) {
    FFileStrings = &Lines;
    const bool result = ParseLines();
    FFileStrings = nullptr;
    return result;
}

void TParserMain::StartRead() {
    // A read that fails, even before its first line, leaves nothing of an earlier program.
    ClearList();
    LastDValue = 0;
    FErrorString.clear();
    FErrorLine = -1;
}

bool TParserMain::ReadFile(const std::string& CNCFile) {
    StartRead();
    std::vector<std::string> lines;
    if (!LoadTextLines(CNCFile, lines)) {
        FErrorString = "Cannot read the file";
        return false;
    }
    FFile = CNCFile;
    return ReadLines(lines);
}

bool TParserMain::ReadStrings(const std::vector<std::string>& inStrings) {
    StartRead();
    if (inStrings.empty()) return false;
    return ReadLines(inStrings);
}

std::vector<std::string> TParserMain::BlocksAsStrings() const {
    std::vector<std::string> result;
    for (const auto& block : BlockList())
        result.push_back(block->BlockAsString());
    return result;
}

bool TParserMain::FailLine(int LineNumber) {
    FErrorLine = LineNumber;
    if (OnParseError) OnParseError(this, LineNumber, FErrorString);
    return false;
}

bool TParserMain::ParseLines() {
    StartRead();
    TBlockList& list = BlockList();
    // The latest block with neither a directive nor a one-line G code: the source of the modal
    // values of the next line. Blocks are only appended, so it is kept rather than searched for.
    int governing = -1;
    if (!FFileStrings) return true;
    const std::vector<std::string>& lines = *FFileStrings;
    const int count = static_cast<int>(lines.size());
    for (int i = 0; i < count; ++i) {
        if (OnProgress) OnProgress(this, i, count - 1);
        auto block = std::make_unique<TBlock>();
        const TBlock* source = governing >= 0 ? list[static_cast<size_t>(governing)].get() : nullptr;
        if (source) {
            block->CopyFrom(*source);
            block->ClearNonModal();
        }
        FErrorString.clear();
        FWordFailsRead = false;
        ABlock = block.get();
        const bool read = ParseLine(UpperAscii(lines[static_cast<size_t>(i)]));
        ABlock = nullptr;
        if (FWordFailsRead) return FailLine(i);
        if (!read) {
            if (FErrorString.empty()) continue;
            return FailLine(i);
        }
        block->LineNum = i;
        block->ConvertToMetric("PST");
        if (source)
            FErrorString = block->ConvertToAbsolute(*source, "XYZ");
        else if (block->Group(GroupDistance) == 91)
            FErrorString = NoGoverningIncremental;
        if (FErrorString.empty()) FErrorString = ArcError(*block, source ? *source : *block);
        if (!FErrorString.empty()) return FailLine(i);
        list.push_back(std::move(block));
        if (IsGoverningBlock(*list.back())) governing = static_cast<int>(list.size()) - 1;
    }
    return true;
}

bool TParserMain::ParseLine(const std::string& Line) {
    if (!ABlock) return false;
    ABlock->TextString = Line;
    FKeywordAt.fill(KeywordNotSought);
    const int length = static_cast<int>(Line.size());
    bool anyRead = false;
    int p = 1;
    while (p <= length) {
        const bool read = ParseToken(Line, p);
        anyRead = anyRead || read;
        if (!FErrorString.empty() || FWordFailsRead)
            p = length + 1;
        else if (!read)
            ++p;
    }
    return anyRead;
}

bool TParserMain::ParseToken(const std::string& Line, int& p) {
    const char c = Line[static_cast<size_t>(p - 1)];
    bool read = false;
    if (c == '(') {
        p = static_cast<int>(Line.size()) + 1;
        read = true;
    } else if (c == '[') {
        ParseDirective(Line, p);
        read = true;
    } else if (const TWordGroup* group = WordGroupOf(c)) {
        read = ParseLetterWord(group->Letters, Line, p);
    }
    // D is modal across lines: every block that holds a word holds the last D given.
    if (read) ABlock->LetterValues.AddValue('D', LastDValue);
    return read;
}

bool TParserMain::ParseLetterWord(std::string_view Letters, const std::string& Line, int& p) {
    int last = p;
    std::string word = ExtractLetterToken(Letters, Line, last);
    if (word.empty()) return false;
    const char letter = word[0];
    if (word.size() == 1) { // followed by a capital letter or the end of the line
        if (letter == 'D')
            ABlock->LetterValues.AddValue('D', 0);
        else
            FErrorString = WordGroupOf(letter)->NoNumberError;
        return false;
    }
    // A comment after a number ends it: "G0 Z5 (Z SAFE)" must not read the comment's letters.
    const int start = last - static_cast<int>(word.size()) + 1;
    int next = last + 1;
    const auto paren = word.find('(');
    if (paren != std::string::npos) {
        word.resize(paren);
        next = start + static_cast<int>(paren);
    }
    const std::string numberText = word.substr(1);
    auto badNumber = [&] {
        FErrorString = "Invalid number: " + word;
        FWordFailsRead = true;
        return false;
    };

    if (letter == 'G' || letter == 'M') {
        const std::string integerText = FilterIntegerText(numberText);
        if (integerText.empty()) {
            FErrorString = WordGroupOf(letter)->NoNumberError;
            FWordFailsRead = true;
            return false;
        }
        int n = 0;
        if (!TryTextToInt(integerText, n)) return badNumber();
        if (letter == 'M') {
            ABlock->AddMCode(n);
        } else {
            const int slot = GCodeGroup(n);
            ABlock->SetGroup(slot,
                             static_cast<int16_t>(std::clamp<int>(n, std::numeric_limits<int16_t>::min(),
                                                                  std::numeric_limits<int16_t>::max())));
            if (slot == GroupInvalid) FErrorString = "Invalid G Code: " + word;
        }
    } else {
        double value = 0;
        if (!TryTextToFloat(FilterFloatText(numberText), value)) return badNumber();
        if (letter == 'T' && value > 99) value = RoundToInt(value / 100); // T0101 is tool 1
        if (letter == 'D') LastDValue = value;
        ABlock->LetterValues.AddValue(letter, value);
    }
    p = next;
    return true;
}

void TParserMain::ParseDirective(const std::string& Line, int& p) {
    // The keyword is searched from the bracket on, never before it, so a second bracket on the
    // line finds its own keyword and reading always moves forward.
    // Brackets only move forward, so each keyword's next place is searched for again only once the
    // bracket has passed it: a line of many brackets is read in one pass.
    static_assert(std::size(DirectiveKeywords) == std::tuple_size_v<decltype(FKeywordAt)>);
    const size_t bracket = static_cast<size_t>(p - 1);
    for (int number = 0; number < static_cast<int>(std::size(DirectiveKeywords)); ++number) {
        const std::string_view keyword = DirectiveKeywords[number];
        size_t& found = FKeywordAt[static_cast<size_t>(number)];
        if (found != std::string::npos && (found == KeywordNotSought || found < bracket))
            found = Line.find(keyword, bracket);
        if (found == std::string::npos) continue;
        ABlock->SetGroup(GroupDirective, static_cast<int16_t>(number));
        p = std::max(static_cast<int>(found + keyword.size()) + 1, p + 1);
        return;
    }
    FErrorString = "Invalid Quendal Directive";
    p = static_cast<int>(Line.size()) + 1;
}

void TParserMain::ConvertBlocksToMoves(const TBlockList& Blocks, TMoveList& MoveList) {
    // The arc start of each block is its governing block, kept as the list is walked.
    const TBlock* governing = nullptr;
    for (const auto& block : Blocks) {
        BlockToMoves(*block, governing ? *governing : *block, MoveList);
        if (IsGoverningBlock(*block)) governing = block.get();
    }
}

void TParserMain::GetExtents(const TMoveList& MoveList) {
    TProgramExtents extents = GetProgramExtents(MoveList);
    ExtentMin = extents.ExtentMin;
    ExtentMax = extents.ExtentMax;
    BilletDef = extents.BilletDef;
    ToolNoList = std::move(extents.ToolNoList);
    ToolDefList = std::move(extents.ToolDefList);
}

void TParserMain::FillProgram(TProgram& Program) {
    TMoveList moves;
    ConvertBlocksToMoves(BlockList(), moves);
    GetExtents(moves);
    Program.SetMoveList(std::move(moves));
    Program.ExtentMin = ExtentMin;
    Program.ExtentMax = ExtentMax;
    Program.BilletDef = BilletDef;
    Program.SetToolChanges(ToolNoList);
    Program.SetToolDefs(ToolDefList);
}
