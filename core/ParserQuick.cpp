#include "core/ParserQuick.h"

#include "core/Utilities.h"
#include "platform/wire/NumText.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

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

bool ReadFileBytes(const std::string& FileName, std::string& Bytes, std::string* Why, std::uint64_t MaxBytes) {
    std::string bytes;
    const fileio::TReadResult result = fileio::ReadRegularFile(FileName, MaxBytes, bytes);
    if (Why) *Why = fileio::ReadFailureReason(result, MaxBytes);
    if (result) Bytes = std::move(bytes);
    return static_cast<bool>(result);
}

bool LoadTextLines(const std::string& FileName, std::vector<std::string>& Lines, std::string* Why,
                   std::uint64_t MaxBytes) {
    std::string text;
    if (!ReadFileBytes(FileName, text, Why, MaxBytes)) return false;
    try {
        Lines = SplitTextLines(text);
    } catch (const std::bad_alloc&) {
        if (Why) *Why = fileio::ReadFailureReason({fileio::TReadStatus::OutOfMemory}, MaxBytes);
        return false;
    }
    return true;
}

// The program being read: its text upper-cased and kept once, and where its lines lie.
struct TReadText {
    TReadText() = default;
    TReadText(const TReadText&) = delete;
    TReadText& operator=(const TReadText&) = delete;
    ~TReadText() {
        if (Store) Store->Release();
    }
    TTextStore* Store = nullptr;
    // The ends of lines given one by one (they may hold line-end characters of their own); empty
    // for a file's text, whose lines end at CR LF, LF or a lone CR.
    std::vector<size_t> LineEnds;
    size_t LineCount = 0;
};

namespace {

void UpperInPlace(std::string& Text) {
    for (char& c : Text)
        if (static_cast<unsigned char>(c - 'a') < 26) c = static_cast<char>(c - ('a' - 'A'));
}

// Calls Visit(offset, length) for each line until it returns false; false then.
template <typename TVisit>
bool ForEachLine(const TReadText& Text, TVisit&& Visit) {
    const std::string& s = Text.Store->Text();
    size_t start = 0;
    if (!Text.LineEnds.empty()) {
        for (const size_t end : Text.LineEnds) {
            if (!Visit(start, end - start)) return false;
            start = end;
        }
        return true;
    }
    const size_t n = s.size();
    const char* data = s.data();
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\r' && data[i] != '\n') continue;
        if (!Visit(start, i - start)) return false;
        if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return start >= n || Visit(start, n - start);
}

void MakeProgramText(std::string Bytes, TReadText& Text) {
    UpperInPlace(Bytes);
    Text.Store = new TTextStore(std::move(Bytes));
    ForEachLine(Text, [&](size_t, size_t) {
        ++Text.LineCount;
        return true;
    });
}

void JoinProgramText(const std::vector<std::string>& Lines, TReadText& Text) {
    size_t total = 0;
    for (const auto& line : Lines)
        total += line.size();
    std::string joined;
    joined.reserve(total);
    Text.LineEnds.reserve(Lines.size());
    for (const auto& line : Lines) {
        joined += line;
        Text.LineEnds.push_back(joined.size());
    }
    UpperInPlace(joined);
    Text.Store = new TTextStore(std::move(joined));
    Text.LineCount = Lines.size();
}

// Room for a record per line: most lines of a program make one.
void ReserveMoves(TMoveList& Moves, size_t Lines) {
    Moves.reserve(Lines);
    fileio::AdviseHugePages(Moves.data(), Lines * sizeof(TMoveBlock));
}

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
    // clang-format off
    switch (c) {
    case 'A': case 'B': case 'C': case 'E': return &groups[0];
    case 'D': return &groups[1];
    case 'F': return &groups[2];
    case 'G': return &groups[3];
    case 'I': case 'J': case 'K': case 'R': return &groups[4];
    case 'M': return &groups[5];
    case 'S': return &groups[6];
    case 'T': return &groups[7];
    case 'U': case 'V': case 'W': return &groups[8];
    case 'X': case 'Y': case 'Z': return &groups[9];
    default: return nullptr;
    }
    // clang-format on
}

// The number text of a word without its trailing blanks when it needs no cleaning (digits, minus
// signs and at most one point: the usual case), so it is converted without a cleaned copy.
bool IsCleanNumber(std::string_view& Text, bool Integer) {
    size_t end = Text.size();
    while (end > 0 && Text[end - 1] == ' ')
        --end;
    bool point = false;
    for (size_t i = 0; i < end; ++i) {
        const char c = Text[i];
        if (c >= '0' && c <= '9') continue;
        if (Integer) return false;
        if (c == '-') continue;
        if (c != '.' || point) return false;
        point = true;
    }
    Text = Text.substr(0, end);
    return true;
}

// A real-valued word's number: cleaned as FilterFloatText does (an empty or lone-minus text is 0).
bool ReadRealNumber(std::string_view Text, double& Value) {
    if (!IsCleanNumber(Text, false)) return TryTextToFloat(FilterFloatText(std::string(Text)), Value);
    if (Text.empty() || Text == "-") {
        Value = 0;
        return true;
    }
    return TryTextToFloat(Text, Value);
}

enum class TIntegerWord { Ok, Missing, Unreadable };

// A G or M word's number: cleaned as FilterIntegerText does; Missing when nothing numeric is left.
TIntegerWord ReadIntegerNumber(std::string_view Text, int& Value) {
    std::string cleaned;
    if (!IsCleanNumber(Text, true)) {
        cleaned = FilterIntegerText(std::string(Text));
        Text = cleaned;
    }
    if (Text.empty()) return TIntegerWord::Missing;
    return TryTextToInt(Text, Value) ? TIntegerWord::Ok : TIntegerWord::Unreadable;
}

// In table order: the first that occurs wins, so NOSTEP reads as STEP and NOSHOW as SHOW.
constexpr std::string_view DirectiveKeywords[] = {"BILLET", "EDGEMOVE", "TOOLDEF", "CLEAR",     "STEP",
                                                  "NOSTEP", "SHOW",     "NOSHOW",  "SUBPROGRAM"};

constexpr char NoGoverningIncremental[] = "Cannot program an incremental move on the first line";

// The arc a motion block will make must have an end or centre, and a radius that reaches.
const char* ArcError(const TBlock& B, const TBlock& P) {
    const int motion = B.Group(GroupMotion);
    if (!BlockHasMotion(B) || (motion != 2 && motion != 3)) return "";
    switch (CheckArcCentre(B, P)) {
    case TArcResult::NotAnArc:
        return "Arc Error - End Point or Centre Missing";
    case TArcResult::RadiusTooSmall:
        return "R Error - Radius too small for the arc";
    default:
        return "";
    }
}

} // namespace

TParserMain::TParserMain() = default;

void TParserMain::StartRead() {
    // A read that fails, even before its first line, leaves nothing of an earlier program.
    ClearList();
    LastDValue = 0;
    FErrorString.clear();
    FErrorLine = -1;
}

bool TParserMain::ReadText(const TReadText& Text, TMoveList* Moves) {
    FText = &Text;
    const bool result = Moves ? ParseText(Moves) : ParseLines();
    FText = nullptr;
    return result;
}

template <typename TRead>
bool TParserMain::Guarded(TRead&& Read) {
    try {
        return Read();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Whatever was read is dropped: a program cut short by the memory must not look complete.
    ClearList();
    FText = nullptr;
    ABlock = nullptr;
    FErrorString = fileio::ReadFailureReason({fileio::TReadStatus::OutOfMemory}, fileio::MaxProgramFileBytes);
    FErrorLine = -1;
    return false;
}

bool TParserMain::LoadFile(const std::string& CNCFile, TReadText& Text) {
    std::string bytes;
    if (!ReadFileBytes(CNCFile, bytes, &FErrorString)) return false;
    FFile = CNCFile;
    MakeProgramText(std::move(bytes), Text);
    return true;
}

bool TParserMain::ReadFile(const std::string& CNCFile) {
    StartRead();
    return Guarded([&] {
        TReadText text;
        return LoadFile(CNCFile, text) && ReadText(text, nullptr);
    });
}

bool TParserMain::ReadStrings(const std::vector<std::string>& inStrings) {
    StartRead();
    if (inStrings.empty()) return false;
    return Guarded([&] {
        TReadText text;
        JoinProgramText(inStrings, text);
        return ReadText(text, nullptr);
    });
}

bool TParserMain::ReadFileToProgram(const std::string& CNCFile, TProgram& Program) {
    StartRead();
    return Guarded([&] {
        TMoveList moves;
        bool result = false;
        {
            TReadText text;
            if (LoadFile(CNCFile, text)) {
                ReserveMoves(moves, text.LineCount);
                result = ReadText(text, &moves);
            }
        } // from here only the records hold the text
        StoreProgram(Program, std::move(moves));
        return result;
    });
}

bool TParserMain::ReadStringsToProgram(const std::vector<std::string>& inStrings, TProgram& Program) {
    StartRead();
    return Guarded([&] {
        TMoveList moves;
        bool result = false;
        if (!inStrings.empty()) {
            TReadText text;
            JoinProgramText(inStrings, text);
            ReserveMoves(moves, text.LineCount);
            result = ReadText(text, &moves);
        }
        StoreProgram(Program, std::move(moves));
        return result;
    });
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
    return ParseText(nullptr);
}

bool TParserMain::ParseText(TMoveList* Moves) {
    StartRead();
    if (!FText) return true;
    const TReadText& text = *FText;
    TBlockList& list = BlockList();
    const int count = static_cast<int>(std::min<size_t>(text.LineCount, std::numeric_limits<int>::max()));
    // The latest block with neither a directive nor a one-line G code: the source of the modal
    // values of the next line. Blocks are only appended, so it is kept rather than searched for.
    const TBlock* source = nullptr;
    // Read straight into records, two blocks take turns: the one being read and the source.
    TBlock streamed[2];
    int line = 0;
    bool result = true;
    ForEachLine(text, [&](size_t offset, size_t length) {
        const int i = line++;
        if (OnProgress) OnProgress(this, i, count - 1);
        std::unique_ptr<TBlock> owned;
        TBlock* block = nullptr;
        if (Moves) {
            block = source == &streamed[0] ? &streamed[1] : &streamed[0];
            if (!source) block->Clear();
        } else {
            owned = std::make_unique<TBlock>();
            block = owned.get();
        }
        if (source) {
            block->CopyFrom(*source);
            block->ClearNonModal();
        }
        FErrorString.clear();
        FWordFailsRead = false;
        ABlock = block;
        block->TextString = TLineText(*text.Store, offset, length);
        const bool read = ParseWords(std::string_view(text.Store->Text()).substr(offset, length));
        ABlock = nullptr;
        if (FWordFailsRead) return result = FailLine(i);
        if (!read) {
            if (FErrorString.empty()) return true;
            return result = FailLine(i);
        }
        block->LineNum = i;
        block->ConvertToMetric("PST");
        if (source)
            FErrorString = block->ConvertToAbsolute(*source, "XYZ");
        else if (block->Group(GroupDistance) == 91)
            FErrorString = NoGoverningIncremental;
        if (FErrorString.empty()) FErrorString = ArcError(*block, source ? *source : *block);
        if (!FErrorString.empty()) return result = FailLine(i);
        if (Moves) {
            // The XZ plane's exchange of G2 and G3 is made on the block for its record only; the
            // next line takes the motion as written.
            const int16_t motion = block->Group(GroupMotion);
            BlockToMoves(*block, source ? *source : *block, *Moves);
            block->SetGroup(GroupMotion, motion);
            if (IsGoverningBlock(*block)) source = block;
        } else {
            list.push_back(std::move(owned));
            if (IsGoverningBlock(*list.back())) source = list.back().get();
        }
        return true;
    });
    return result;
}

bool TParserMain::ParseLine(std::string_view Line) {
    if (!ABlock) return false;
    ABlock->TextString = TLineText(Line);
    return ParseWords(Line);
}

bool TParserMain::ParseWords(std::string_view Line) {
    FKeywordAt.fill(KeywordNotSought);
    const int length = static_cast<int>(std::min<size_t>(Line.size(), std::numeric_limits<int>::max() - 1));
    Line = Line.substr(0, static_cast<size_t>(length));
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

bool TParserMain::ParseToken(std::string_view Line, int& p) {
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

bool TParserMain::ParseLetterWord(std::string_view Letters, std::string_view Line, int& p) {
    int last = p;
    std::string_view word = ExtractLetterTokenView(Letters, Line, last);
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
    if (paren != std::string_view::npos) {
        word = word.substr(0, paren);
        next = start + static_cast<int>(paren);
    }
    const std::string_view numberText = word.substr(1);
    auto badNumber = [&] {
        FErrorString = "Invalid number: ";
        FErrorString += word;
        FWordFailsRead = true;
        return false;
    };

    if (letter == 'G' || letter == 'M') {
        int n = 0;
        switch (ReadIntegerNumber(numberText, n)) {
        case TIntegerWord::Missing:
            FErrorString = WordGroupOf(letter)->NoNumberError;
            FWordFailsRead = true;
            return false;
        case TIntegerWord::Unreadable:
            return badNumber();
        case TIntegerWord::Ok:
            break;
        }
        if (letter == 'M') {
            ABlock->AddMCode(n);
        } else {
            const int slot = GCodeGroup(n);
            ABlock->SetGroup(slot,
                             static_cast<int16_t>(std::clamp<int>(n, std::numeric_limits<int16_t>::min(),
                                                                  std::numeric_limits<int16_t>::max())));
            if (slot == GroupInvalid) {
                FErrorString = "Invalid G Code: ";
                FErrorString += word;
            }
        }
    } else {
        double value = 0;
        if (!ReadRealNumber(numberText, value)) return badNumber();
        if (letter == 'T' && value < 0) {
            // A tool change to a negative tool would go out as another M-code (T-5 M6 as M595),
            // and on a later line dropping the word would change to the previous tool instead.
            FErrorString = "T Error - Negative Tool Number: ";
            FErrorString += word;
            FWordFailsRead = true;
            return false;
        }
        if (letter == 'T' && value > 99) value = RoundToInt(value / 100); // T0101 is tool 1
        if (letter == 'D') LastDValue = value;
        ABlock->LetterValues.AddValue(letter, value);
    }
    p = next;
    return true;
}

void TParserMain::ParseDirective(std::string_view Line, int& p) {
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
    ReserveMoves(moves, BlockList().size());
    ConvertBlocksToMoves(BlockList(), moves);
    StoreProgram(Program, std::move(moves));
}

void TParserMain::StoreProgram(TProgram& Program, TMoveList Moves) {
    GetExtents(Moves);
    Program.SetMoveList(std::move(Moves));
    Program.ExtentMin = ExtentMin;
    Program.ExtentMax = ExtentMax;
    Program.BilletDef = BilletDef;
    Program.SetToolChanges(ToolNoList);
    Program.SetToolDefs(ToolDefList);
}
