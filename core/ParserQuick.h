#pragma once
// The NC program reader: the text of a ".fnc" program (a file, or the lines the PCB wizard wrote)
// becomes one TBlock per line that holds anything; the blocks then become a program's records and
// extents.

#include "core/MoveBlocks.h"
#include "core/ParseQuickTypes.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Splits text into lines at CR LF, LF or a lone CR. A final line ending adds no empty line. The
// bytes are kept as they are (program files are Latin-1).
std::vector<std::string> SplitTextLines(std::string_view Text);
// The lines of a file read as bytes; false when it cannot be opened or read (missing, a folder,
// no permission).
bool LoadTextLines(const std::string& FileName, std::vector<std::string>& Lines);

class TParserMain {
public:
    TParserMain();
    virtual ~TParserMain() = default;
    TParserMain(const TParserMain&) = delete;
    TParserMain& operator=(const TParserMain&) = delete;

    // The list the blocks are read into. The owner may lend its own list; by default the reader
    // uses one of its own. Every read empties the list first, so a failed read never leaves the
    // blocks of an earlier program behind.
    TBlockList& BlockList() { return *FBlockList; }
    const TBlockList& BlockList() const { return *FBlockList; }
    void SetBlockList(TBlockList* List) { FBlockList = List ? List : &FOwnBlockList; }
    void ClearList() { FBlockList->clear(); }

    // Reads a program file. False when it cannot be read or a line fails (ErrorString, ErrorLine).
    bool ReadFile(const std::string& CNCFile);
    // Reads the given lines as a file would be read; false when there are none.
    bool ReadStrings(const std::vector<std::string>& inStrings);
    // BlockAsString of every block (debugging).
    std::vector<std::string> BlocksAsStrings() const;

    // Reads the loaded lines into blocks; stops at the first failing line.
    virtual bool ParseLines();
    // Reads one upper-cased line into the current block; true when a word of it was read.
    virtual bool ParseLine(const std::string& Line);

    // The records of every block, appended to MoveList.
    void ConvertBlocksToMoves(const TBlockList& Blocks, TMoveList& MoveList);
    // Fills ExtentMin, ExtentMax, BilletDef, ToolNoList and ToolDefList from the records.
    void GetExtents(const TMoveList& MoveList);
    // The blocks of the last read as the program's records, with its extents, billet, tool
    // changes and tool definitions (the file name is left to the caller).
    void FillProgram(TProgram& Program);

    const std::string& FileName() const { return FFile; }
    // The error of the last failed read, and its zero-based line (-1 when no line was at fault).
    const std::string& ErrorString() const { return FErrorString; }
    int ErrorLine() const { return FErrorLine; }

    EOnParseError OnParseError;
    EOnProgress OnProgress;

    TRVector ExtentMin;
    TRVector ExtentMax;
    TRVector BilletDef;
    double LastDValue = 0; // the last D read; starts at 0 for every read
    TToolChanges ToolNoList;
    TToolDefs ToolDefList;

private:
    void StartRead();
    bool ParseToken(const std::string& Line, int& p);
    bool ParseLetterWord(std::string_view Letters, const std::string& Line, int& p);
    void ParseDirective(const std::string& Line, int& p);
    bool ReadLines(const std::vector<std::string>& Lines);
    bool FailLine(int LineNumber);

    TBlockList FOwnBlockList;
    TBlockList* FBlockList = &FOwnBlockList;
    TBlock* ABlock = nullptr; // the block being read
    std::string FFile;
    const std::vector<std::string>* FFileStrings = nullptr; // the lines being read, during a read only
    std::string FErrorString;
    int FErrorLine = -1;
    // A number that cannot be read (a G or M with nothing numeric included) fails the read on any
    // line; a letter without a number only ends the reading of its line.
    bool FWordFailsRead = false;
    // Where each directive keyword lies at or after the last bracket of the line (npos: nowhere).
    static constexpr size_t KeywordNotSought = std::string::npos - 1;
    std::array<size_t, 9> FKeywordAt{};
};
