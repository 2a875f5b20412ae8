#pragma once
// The NC program reader: the text of a ".fnc" program (a file, or the lines the PCB wizard wrote)
// becomes one TBlock per line that holds anything; the blocks then become a program's records and
// extents.

#include "core/MoveBlocks.h"
#include "core/ParseQuickTypes.h"
#include "platform/fileio/BoundedFile.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Splits text into lines at CR LF, LF or a lone CR. A final line ending adds no empty line. The
// bytes are kept as they are (program files are Latin-1).
std::vector<std::string> SplitTextLines(std::string_view Text);
// The lines of a file read as bytes; false when it cannot be read: missing, not a regular file (a
// folder, a named pipe, a device), larger than MaxBytes, no permission, not enough memory. `Why`
// then gets the reason without the file name.
bool LoadTextLines(const std::string& FileName, std::vector<std::string>& Lines, std::string* Why = nullptr,
                   std::uint64_t MaxBytes = fileio::MaxProgramFileBytes);
// The whole file as bytes, read in one piece; false as for LoadTextLines.
bool ReadFileBytes(const std::string& FileName, std::string& Bytes, std::string* Why = nullptr,
                   std::uint64_t MaxBytes = fileio::MaxProgramFileBytes);

struct TReadText;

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
    // A file that is not a regular file or is larger than the largest program is refused before
    // it is read; running out of memory while reading or parsing ends the read with ErrorString
    // "not enough memory to read it" and nothing of the program kept. The same holds for every read
    // below: none throws.
    bool ReadFile(const std::string& CNCFile);
    // Reads the given lines as a file would be read; false when there are none.
    bool ReadStrings(const std::vector<std::string>& inStrings);
    // Read a program straight into Program's records, extents, billet and tool lists, as ReadFile
    // or ReadStrings followed by FillProgram would, without keeping a block per line: only the
    // records and the program's text (once) stay. The block list is left empty. After a failing
    // line the program holds the records of the lines before it, and the result is false.
    bool ReadFileToProgram(const std::string& CNCFile, TProgram& Program);
    bool ReadStringsToProgram(const std::vector<std::string>& inStrings, TProgram& Program);
    // BlockAsString of every block (debugging).
    std::vector<std::string> BlocksAsStrings() const;

    // Reads the loaded lines into blocks; stops at the first failing line.
    virtual bool ParseLines();
    // Reads one upper-cased line into the current block; true when a word of it was read.
    virtual bool ParseLine(std::string_view Line);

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
    // Runs a read; running out of memory fails it with an empty block list instead of throwing.
    template <typename TRead>
    bool Guarded(TRead&& Read);
    bool LoadFile(const std::string& CNCFile, TReadText& Text);
    // Reads FText into the block list, or with Moves straight into records.
    bool ParseText(TMoveList* Moves);
    bool ReadText(const TReadText& Text, TMoveList* Moves);
    bool ParseWords(std::string_view Line);
    bool ParseToken(std::string_view Line, int& p);
    bool ParseLetterWord(std::string_view Letters, std::string_view Line, int& p);
    void ParseDirective(std::string_view Line, int& p);
    bool FailLine(int LineNumber);
    void StoreProgram(TProgram& Program, TMoveList Moves);

    TBlockList FOwnBlockList;
    TBlockList* FBlockList = &FOwnBlockList;
    TBlock* ABlock = nullptr; // the block being read
    std::string FFile;
    const TReadText* FText = nullptr; // the text being read, during a read only
    std::string FErrorString;
    int FErrorLine = -1;
    // A number that cannot be read (a G or M with nothing numeric included) and a negative tool
    // number fail the read on any line; a letter without a number only ends the reading of its line.
    bool FWordFailsRead = false;
    // Where each directive keyword lies at or after the last bracket of the line (npos: nowhere).
    static constexpr size_t KeywordNotSought = std::string::npos - 1;
    std::array<size_t, 9> FKeywordAt{};
};
