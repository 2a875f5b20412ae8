/*
 * Works out where programs sit on the machine table and how the program list shows them.
 * LayoutProgramsOnTable walks the programs in the given order and skips those without moves. It
 * takes each footprint from ProgramSize and writes Offset and WontFit back into the programs.
 * SortTallestFirst orders an owning list by ArrangeKey, and ProgramListItemText joins
 * ProgramListPicture with the escaped file name. The remaining functions build tool texts, the
 * Gerber dialog filter, folder names and read-error messages from plain strings.
 */
#include "app/ProgramLayout.h"

#include "core/ParserQuick.h"
#include "core/UiUtilities.h"
#include "core/Utilities.h"

#include <algorithm>
#include <cmath>

// fabs keeps each span positive on either side of the work offset: travel 300 with offset 50 gives
// 250, and travel 100 with offset 120 gives 20.
TTableArea UsableTableArea(double TravelXPositive, double TravelYPositive, const TRVector& WorkOffset) {
    return {std::fabs(TravelXPositive - WorkOffset.x), std::fabs(TravelYPositive - WorkOffset.y)};
}

bool ProgramHasMoves(const TProgram& Program) {
    const TMoveList& moves = Program.MoveList();
    // Only linear, rapid and arc blocks count, so an empty move list gives false.
    return std::any_of(moves.begin(), moves.end(), [](const TMoveBlock& move) {
        return move.MoveType == mbtLinear || move.MoveType == mbtRapid || move.MoveType == mbtArc;
    });
}

TRVector ProgramSize(const TProgram& Program, bool UseBillets) {
    if (UseBillets) return Program.BilletDef;
    return {Program.ExtentMax.x - Program.ExtentMin.x, Program.ExtentMax.y - Program.ExtentMin.y,
            Program.ExtentMax.z - Program.ExtentMin.z};
}

void LayoutProgramsOnTable(const std::vector<TProgram*>& Programs, const TTableArea& Table, double Gap,
                           bool UseBillets) {
    // Each sum is formed in double and stored in single precision, as the running values are.
    float x = 0, rowY = 0, nextRowY = 0;
    bool placedAny = false;
    for (TProgram* program : Programs) {
        // A skipped program keeps both its WontFit flag and its offset as they were.
        if (!ProgramHasMoves(*program)) continue;
        program->WontFit = false;
        const TRVector size = ProgramSize(*program, UseBillets);
        const float w = static_cast<float>(size.x);
        const float h = static_cast<float>(size.y);
        if (w > Table.Width) {
            program->WontFit = true;
            continue;
        }
        // A program that would pass the right edge starts a new row. Trace with Width 100 and Gap
        // 5: A (40x30) sits at 0,0 and sets nextRowY to 35 and x to 45. B (50x20) fits at 45,0,
        // leaving x at 100. C (30x10) wraps, so rowY becomes 35, nextRowY becomes 5+35+10 = 50,
        // and C sits at 0,35.
        if (static_cast<double>(x) + w > Table.Width) {
            rowY = nextRowY;
            nextRowY = static_cast<float>(Gap + (static_cast<double>(nextRowY) + h));
            x = 0;
        }
        if (static_cast<double>(rowY) + h > Table.Height) {
            program->WontFit = true;
            continue;
        }
        // The first placed program sets the first row's height, because no wrap happened for it.
        // If the first program is rejected, nextRowY stays 0 and the next program still opens row
        // 0.
        if (!placedAny) {
            nextRowY = static_cast<float>(Gap + h);
            placedAny = true;
        }
        if (UseBillets) {
            program->Offset.x = x;
            program->Offset.y = rowY;
        } else {
            // Subtracting ExtentMin puts the program's lowest extent corner on the running
            // position: ExtentMin.x -10 at x 45 gives Offset.x 55.
            program->Offset.x = x - program->ExtentMin.x;
            program->Offset.y = rowY - program->ExtentMin.y;
        }
        x = static_cast<float>(Gap + (static_cast<double>(x) + w));
    }
}

float ArrangeKey(const TProgram& Program, bool UseBillets) {
    double key = Program.ExtentMax.y - Program.ExtentMin.y;
    if (UseBillets) key += Program.BilletDef.y;
    return static_cast<float>(key);
}

void SortTallestFirst(std::vector<std::unique_ptr<TProgram>>& Programs, bool UseBillets) {
    // The range handed to QuickSortSingles below is inclusive, and its upper bound would be -1 for
    // an empty list.
    if (Programs.empty()) return;
    std::vector<float> keys;
    keys.reserve(Programs.size());
    // keys[i] is the key of Programs[i], and both go to QuickSortSingles together.
    // ReverseListOrder then turns the list round, giving the tallest-first order.
    for (const auto& program : Programs) keys.push_back(ArrangeKey(*program, UseBillets));
    QuickSortSingles(0, static_cast<int>(Programs.size()) - 1, keys, Programs);
    ReverseListOrder(Programs);
}

std::string ProgramListPicture(const TProgram& Program) {
    if (Program.CopiedFrom) return "orange";
    return Program.WontFit ? "red" : "green";
}

namespace {

// A file name as text of the HTML dialect ("R&D <2>.fnc" stays readable).
std::string HtmlEscaped(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (const char c : Text) {
        // Each character is mapped once, so the "&" of an inserted entity is never escaped again.
        // Quotes pass through unchanged.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string ProgramListItemText(const TProgram& Program) {
    // The name is escaped before HTMLImageHeading wraps it, so a "<" or "&" in a file name stays
    // plain text.
    return HTMLImageHeading(HtmlEscaped(Program.ShortFileName()), ProgramListPicture(Program));
}

std::string ToolChangesText(const TProgram& Program) {
    std::string text = "Tools: ";
    // Each change appends "T<n> > ", so the text ends with " > "; with no changes it is just
    // "Tools: ".
    for (const TToolChangePoint& change : Program.ToolChanges) text += "T" + std::to_string(change.ToolNumber) + " > ";
    return text;
}

std::vector<std::string> ToolUsageSummary(const std::vector<const TProgram*>& Programs) {
    std::vector<std::string> lines;
    for (const TProgram* program : Programs) {
        lines.push_back("(" + program->ShortFileName());
        // Definitions pair with changes by position, not by tool number.
        for (size_t j = 0; j < program->ToolChanges.size(); ++j) {
            std::string line = "Tool:" + std::to_string(program->ToolChanges[j].ToolNumber) + " ";
            // Example: three changes with two definitions give two lines with "Diam:" and a third
            // with only "Tool:<n> ".
            if (j < program->ToolDefs.size()) line += "Diam:" + DimToText(program->ToolDefs[j].ToolDef);
            lines.push_back(line);
        }
        lines.emplace_back();
    }
    return lines;
}

namespace {

// The extension of the name part, with its dot; "" when it has none.
std::string ExtensionOf(const std::string& FileName) {
    const size_t slash = FileName.find_last_of('/');
    const size_t dot = FileName.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "/a.b/board" gives "", and
    // "/x/board.gtl" gives ".gtl". Only "/" counts as a separator.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return FileName.substr(dot);
}

} // namespace

TDialogFilter GerberDialogFilter(const std::string& LastGerberFile) {
    const std::string extension = ExtensionOf(LastGerberFile);
    if (extension.empty()) return {"gb1", GerberFilter};
    // For ".gtl" the default extension is ".gtl" and the first filter offers only *.gtl. "board",
    // which has no extension, keeps "gb1" and GerberFilter.
    return {extension, "Gerber (*" + extension + ")|*" + extension + "|All Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"};
}

std::string FolderOf(const std::string& FileName) {
    const size_t slash = FileName.find_last_of('/');
    if (slash == std::string::npos) return {};
    // "/board.gtl" gives "/" so the root is kept, "a/b/c.fnc" gives "a/b", and "c.fnc" gives "".
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

std::string ProgramReadErrorText(const std::string& FileName, const TParserMain& Reader) {
    if (Reader.ErrorLine() >= 0)
        return FileName + ": line " + std::to_string(Reader.ErrorLine() + 1) + ": " + Reader.ErrorString();
    // An empty message falls back to "no program lines".
    const std::string reason = Reader.ErrorString().empty() ? "no program lines" : Reader.ErrorString();
    return FileName + ": " + reason;
}
