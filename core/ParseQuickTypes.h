#pragma once
// One parsed line of an NC program (TBlock) with its letter values and modal groups, the tool
// records the program model shares, the reader's events, and the letter-word cutter that the
// Gerber and drill readers use as well.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The value of each address letter known at a line, with a flag that says whether it was written
// on that very line (a value carried over from an earlier line has the flag cleared).
class TLetterValues {
public:
    // Letters are taken case-insensitively (ASCII); a new letter is appended.
    void AddValue(char Letter, double Value);
    // Value := the letter's value and true; Value := 0 and false when the letter is not held.
    bool GetValue(char Letter, double& Value) const;
    // The letter's value, 0 when it is not held.
    double ValueOf(char Letter) const;
    bool HasValue(char Letter) const;
    bool GetChanged(char Letter) const;
    // Takes over every letter and value with every changed flag cleared.
    void CopyFrom(const TLetterValues& FromLetterValues);
    void Clear();
    // Multiplies by 25.4 every written value whose letter is not in ExceptFor.
    void ConvertToMetric(std::string_view ExceptFor);
    // A written X, Y, Z, A, B, C or E (U, V and W do not count).
    bool AnyAxisChanged() const;
    bool AnythingChanged() const;
    // Debug text: letter, value, blank, "tr " or "fa " for every letter in order.
    std::string ValuesAsStrings() const;

    // The letters in the order in which they first appeared, and the parallel values and flags.
    std::string ValueChars() const;
    TReals Values() const;
    TBools ValuesChanged() const;
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    struct TLetterValue {
        char Letter;
        bool Changed;
        double Value;
    };
    const TLetterValue* Find(char Letter) const;
    std::vector<TLetterValue> FItems; // a line knows about a dozen letters: a linear search is fastest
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
    std::string TextString; // the line, upper-cased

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

// From StartIndex down, the first index whose block holds Value in slot Group; 0 when none does.
int FindBlockWithGroup(const TBlockList& BlockList, int StartIndex, int Group, int Value);

// ASCII upper case; bytes above 127 (Latin-1 letters) are left as they are.
char UpperAscii(char c);
std::string UpperAscii(std::string_view Text);
