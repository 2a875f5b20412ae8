#pragma once
// The program list's arithmetic and texts without a window: where programs go on the machine
// table, the order Auto Arrange puts them in, the picture of a list item, the tool texts, the
// Gerber dialog's filter and the message of a program that cannot be read.

#include "core/MoveBlocks.h"
#include "core/VectorsNet.h"

#include <memory>
#include <string>
#include <vector>

class TParserMain;

// The part of the table programs may use: from the work origin to the positive travel limits.
struct TTableArea {
    double Width = 0;
    double Height = 0;
};
TTableArea UsableTableArea(double TravelXPositive, double TravelYPositive, const TRVector& WorkOffset);

// Whether the program moves the tool at all. One that does not has no extents and takes no place
// on the table.
bool ProgramHasMoves(const TProgram& Program);

// The size a program takes on the table: its billet, or its extents.
TRVector ProgramSize(const TProgram& Program, bool UseBillets);

// Places the programs in rows along +X from the work origin, rows stacked along +Y, in the order
// given. A row is as high as the program that opened it. A program too wide or too tall for the
// table is marked WontFit and keeps its offset; later programs may still fill its place. The
// running places are single precision, so offsets carry single-precision rounding (a gap of 5.1
// is 5.099999904632568). Programs without moves are passed over. Offset.z is never changed.
void LayoutProgramsOnTable(const std::vector<TProgram*>& Programs, const TTableArea& Table, double Gap,
                           bool UseBillets);

// The Auto Arrange key of a program: its extents' height, plus its billet's height when billets
// are used, in single precision.
float ArrangeKey(const TProgram& Program, bool UseBillets);
// Orders the programs tallest first (equal keys in no particular order).
void SortTallestFirst(std::vector<std::unique_ptr<TProgram>>& Programs, bool UseBillets);

// The picture of the program's list item: "orange" for a copy, else "red" when it does not fit,
// else "green".
std::string ProgramListPicture(const TProgram& Program);
// The list item in the HTML dialect: the picture and the short file name.
std::string ProgramListItemText(const TProgram& Program);

// "Tools: T1 > T2 > " for the program's tool changes in order.
std::string ToolChangesText(const TProgram& Program);
// The "Tool usage summary" lines of the programs: for each, "(" + short name, one line per tool
// change "Tool:<n> " with "Diam:<diameter>" from the tool definition at the same position when
// there is one, and an empty line.
std::vector<std::string> ToolUsageSummary(const std::vector<const TProgram*>& Programs);

// Filters of the file dialogs in "Description|pattern|..." pairs.
inline constexpr const char* FncFilter = "FNC Files (*.fnc)|*.fnc|Any Files (*.*)|*.*";
inline constexpr const char* GerberFilter = "Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*";
// The Gerber dialog after LastGerberFile: its extension e (with the dot) becomes the default
// extension and the first filter; without an extension the design filter and "gb1" stay.
struct TDialogFilter {
    std::string DefaultExt;
    std::string Filter;
};
TDialogFilter GerberDialogFilter(const std::string& LastGerberFile);

// The folder of a file name ("" when it has none).
std::string FolderOf(const std::string& FileName);

// Why a program was not added: "<file>: line <n>: <error>" for a failing line (n counted from 1),
// else "<file>: <reason>".
std::string ProgramReadErrorText(const std::string& FileName, const TParserMain& Reader);
