#pragma once
// One parsed line of an NC program (TBlock) with its letter values and modal groups, the tool
// records the program model shares, the reader's events, and the letter-word cutter that the
// Gerber and drill readers use as well.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TReals = std::vector<double>;
using TBools = std::vector<bool>;
using TIntegers = std::vector<int32_t>;

// A tool comes into use at the move of line CurrentLine.
struct TToolChangePoint {
    int CurrentLine = 0;
    int ToolNumber = 0;
};

// ToolDef is the tool's diameter in mm.
struct TToolDef {
    double ToolDef = 0;
    int ToolNumber = 0;
};

using TToolChanges = std::vector<TToolChangePoint>;
using TToolDefs = std::vector<TToolDef>;

// Sender is the reader that raises the event. LineNumber is the zero-based line of the text.
using EOnParseError = std::function<void(void* Sender, int LineNumber, const std::string& ErrorString)>;
using EOnProgress = std::function<void(void* Sender, int Position, int MaxPosition)>;

// The text of a program, kept once (upper-cased) and shared by every block and record that shows
// one of its lines. The count of its users is atomic: copies of a program may be read on other
// threads.
class TTextStore {
public:
    explicit TTextStore(std::string Text) : FText(std::move(Text)) {}
    TTextStore(const TTextStore&) = delete;
    TTextStore& operator=(const TTextStore&) = delete;
    const std::string& Text() const noexcept { return FText; }
    void AddRef() noexcept { FRefs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (FRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    std::atomic<size_t> FRefs{1};
    std::string FText;
};

// One line of a program's text: a counted reference to the shared text and the line's span in it,
// so a record keeps its line alive without a copy of its own. Compares and prints as its text.
class TLineText {
public:
    TLineText() noexcept = default;
    // A text of its own (a line given on its own, not read as part of a program).
    explicit TLineText(std::string_view Text);
    // The span of Store's text; a span that does not fit 32-bit offsets gets a copy of its own.
    TLineText(TTextStore& Store, size_t Offset, size_t Length);
    TLineText(const TLineText& Other) noexcept
        : FStore(Other.FStore), FOffset(Other.FOffset), FLength(Other.FLength) {
        if (FStore) FStore->AddRef();
    }
    TLineText(TLineText&& Other) noexcept
        : FStore(std::exchange(Other.FStore, nullptr)), FOffset(std::exchange(Other.FOffset, 0)),
          FLength(std::exchange(Other.FLength, 0)) {}
    TLineText& operator=(const TLineText& Other) noexcept {
        if (this != &Other) *this = TLineText(Other);
        return *this;
    }
    TLineText& operator=(TLineText&& Other) noexcept {
        if (this != &Other) {
            clear();
            FStore = std::exchange(Other.FStore, nullptr);
            FOffset = std::exchange(Other.FOffset, 0);
            FLength = std::exchange(Other.FLength, 0);
        }
        return *this;
    }
    ~TLineText() { clear(); }

    std::string_view View() const noexcept {
        return FStore ? std::string_view(FStore->Text()).substr(FOffset, FLength) : std::string_view();
    }
    operator std::string_view() const noexcept { return View(); }
    std::string str() const { return std::string(View()); }
    const char* data() const noexcept { return View().data(); }
    size_t size() const noexcept { return FLength; }
    bool empty() const noexcept { return FLength == 0; }
    void clear() noexcept {
        if (FStore) std::exchange(FStore, nullptr)->Release();
        FOffset = 0;
        FLength = 0;
    }

    friend bool operator==(const TLineText& A, std::string_view B) noexcept { return A.View() == B; }
    friend bool operator==(const TLineText& A, const TLineText& B) noexcept { return A.View() == B.View(); }
    friend std::ostream& operator<<(std::ostream& Out, const TLineText& Text);

private:
    TTextStore* FStore = nullptr;
    uint32_t FOffset = 0;
    uint32_t FLength = 0;
};

// The value of each address letter known at a line, with a flag that says whether it was written
// on that very line (a value carried over from an earlier line has the flag cleared). The values
// sit in a fixed array by letter, so a block is copied without allocating.
class TLetterValues {
public:
    // Letters are A to Z, taken case-insensitively (ASCII); anything else is not stored. A new
    // letter is appended.
    void AddValue(char Letter, double Value);
    // Value := the letter's value and true; Value := 0 and false when the letter is not held.
    bool GetValue(char Letter, double& Value) const {
        const bool held = HasValue(Letter);
        Value = held ? FValues[static_cast<size_t>(IndexOf(Letter))] : 0;
        return held;
    }
    // The letter's value, 0 when it is not held.
    double ValueOf(char Letter) const {
        double value = 0;
        GetValue(Letter, value);
        return value;
    }
    bool HasValue(char Letter) const {
        const int index = IndexOf(Letter);
        return index >= 0 && (FHeld & Bit(index));
    }
    bool GetChanged(char Letter) const {
        const int index = IndexOf(Letter);
        return index >= 0 && (FChanged & Bit(index));
    }
    // Takes over every letter and value with every changed flag cleared.
    void CopyFrom(const TLetterValues& FromLetterValues);
    void Clear();
    // Multiplies by 25.4 every written value whose letter is not in ExceptFor.
    void ConvertToMetric(std::string_view ExceptFor);
    // A written X, Y, Z, A, B, C or E (U, V and W do not count).
    bool AnyAxisChanged() const;
    bool AnythingChanged() const { return FChanged != 0; }
    // Debug text: letter, value, blank, "tr " or "fa " for every letter in order.
    std::string ValuesAsStrings() const;

    // The letters in the order in which they first appeared, and the parallel values and flags.
    std::string ValueChars() const { return std::string(FOrder.data(), FCount); }
    TReals Values() const;
    TBools ValuesChanged() const;
    int Count() const { return FCount; }

private:
    static constexpr int LetterCount = 26;
    // 0 for A to 25 for Z (either case); -1 for anything else.
    static int IndexOf(char Letter) {
        const unsigned index = static_cast<unsigned char>(Letter | 0x20) - 'a';
        return index < LetterCount ? static_cast<int>(index) : -1;
    }
    static uint32_t Bit(int Index) { return uint32_t{1} << Index; }

    std::array<double, LetterCount> FValues{};
    uint32_t FHeld = 0;    // a bit per letter held
    uint32_t FChanged = 0; // a bit per letter written on this line
    std::array<char, LetterCount> FOrder{}; // the held letters in order of appearance
    uint8_t FCount = 0;
};

// Group slots of TBlock::CmdGroup.
constexpr int CmdGroupCount = 29;
constexpr int16_t GroupEmpty = -32000;
constexpr int GroupNonModal = 0; // G4, G28, G92, G107, G922: this line only
constexpr int GroupMotion = 1;   // G0 G1 G2 G3
constexpr int GroupPlane = 2;    // G17 G18 G19
constexpr int GroupDistance = 3; // G90 G91
constexpr int GroupUnits = 6;    // G20 G21
constexpr int GroupInvalid = 27; // the last invalid G number of the line
constexpr int GroupDirective = 28;

// The slot that holds G number n; GroupInvalid for a number outside the table.
int GCodeGroup(int n);

class TBlock {
public:
    TBlock() { Clear(); }

    int LineNum = -1; // zero-based line of the program text
    TLetterValues LetterValues;
    std::array<int16_t, CmdGroupCount> CmdGroup{};
    TIntegers Mcodes;       // the M numbers written on this line, in line order
    TLineText TextString; // the line, upper-cased

    // LineNum -1, no text, letters or M-codes; every slot empty except G1, G17, G90 and G21.
    void Clear();
    // Slots 0 and 28 become empty.
    void ClearNonModal();
    // Clear, then the letter values (flags cleared) and all slots of FromBlock.
    void CopyFrom(const TBlock& FromBlock);
    void AddMCode(int Mcode) { Mcodes.push_back(Mcode); }
    // Inch input: converts the written values when G20 is in force.
    void ConvertToMetric(std::string_view ExceptFor);
    // Under G91 (and not on a G28 or directive line) adds PrevBlock's value to every written
    // letter of Include. Returns the empty text, or the error of a letter PrevBlock lacks.
    std::string ConvertToAbsolute(const TBlock& PrevBlock, std::string_view Include);
    std::string BlockAsString() const;

    int16_t Group(int Slot) const { return CmdGroup[static_cast<size_t>(Slot)]; }
    void SetGroup(int Slot, int16_t Value) { CmdGroup[static_cast<size_t>(Slot)] = Value; }
};

// The reader's blocks; the list owns them.
using TBlockList = std::vector<std::unique_ptr<TBlock>>;

// ToolDef of the first entry with that tool number; 0 when there is none.
double GetToolDiameter(const TToolDefs& ToolDefs, int ToolNumber);

// Cuts one letter word out of Line. Position is one-based and names the letter itself; the word
// starts at the character after it when that one is also in Letters (with "XYZ", XY10 gives Y10),
// and runs up to the next capital letter: blanks, signs, commas and any other character belong
// to it. Returns the word as written in Line and sets Position to its last character. When no
// letter of Letters is found at or before Position the result is empty and Position unchanged.
std::string ExtractLetterToken(std::string_view Letters, std::string_view Line, int& Position);
// The same word as a view into Line, without a copy.
std::string_view ExtractLetterTokenView(std::string_view Letters, std::string_view Line, int& Position);

// From StartIndex down, the first index whose block holds Value in slot Group; 0 when none does.
int FindBlockWithGroup(const TBlockList& BlockList, int StartIndex, int Group, int Value);

// ASCII upper case; bytes above 127 (Latin-1 letters) are left as they are.
inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperAscii(std::string_view Text);
