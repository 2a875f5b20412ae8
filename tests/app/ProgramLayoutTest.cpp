// The program list's arithmetic and texts, driven without a window.
#include "app/ProgramLayout.h"

#include "core/ParserQuick.h"
#include "platform/wire/NumText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A program of the given billet whose moves reach (x0, y0)..(x0 + w, y0 + h).
std::unique_ptr<TProgram> Block(double w, double h, double x0 = 0, double y0 = 0) {
    auto program = std::make_unique<TProgram>();
    TMoveList moves(2);
    moves[0].MoveType = mbtRapid;
    moves[0].EndV = {x0, y0, 5};
    moves[1].MoveType = mbtLinear;
    moves[1].EndV = {x0 + w, y0 + h, -0.3};
    program->SetMoveList(std::move(moves));
    program->ExtentMin = {x0, y0, -0.3};
    program->ExtentMax = {x0 + w, y0 + h, 5};
    program->BilletDef = {w, h, 2};
    return program;
}

std::vector<TProgram*> Pointers(const std::vector<std::unique_ptr<TProgram>>& programs) {
    std::vector<TProgram*> result;
    for (const auto& p : programs) result.push_back(p.get());
    return result;
}

struct TPlaced {
    double x, y;
    bool wontFit;
};

TEST(ProgramLayout, RowsAlongXStackedAlongY) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> sizes; // billet w x h, in list order
        double tableW, tableH, gap;
        std::vector<TPlaced> expected;
    };
    const float gap51 = 5.1f;
    const Case cases[] = {
        // The third program opens a row at Gap + the first row's height.
        {"worked example", {{100, 30}, {100, 20}, {100, 10}}, 250, 285, 5, {{0, 0, false}, {105, 0, false}, {0, 35, false}}},
        // The running places are single precision.
        {"gap 5.1",
         {{100, 30}, {100, 20}, {100, 10}},
         250,
         285,
         5.1,
         {{0, 0, false},
          {static_cast<float>(5.1 + 100.0), 0, false},
          {0, static_cast<float>(5.1 + 30.0), false}}},
        // Too wide: red, left where it was; the next narrow one still goes into the current row.
        {"too wide", {{100, 30}, {300, 20}, {100, 10}}, 250, 285, 5, {{0, 0, false}, {-1, -1, true}, {105, 0, false}}},
        // Too tall for the rows left: red; a lower one may still fit.
        {"too tall", {{200, 100}, {200, 190}, {200, 50}}, 250, 285, 5, {{0, 0, false}, {-1, -1, true}, {0, 105, false}}},
        // A row is as high as the program that opened it, even when a later one is taller.
        {"row height from the first", {{100, 10}, {100, 40}, {100, 5}}, 250, 285, 5, {{0, 0, false}, {105, 0, false}, {0, 15, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TProgram>> programs;
        for (const auto& [w, h] : c.sizes) {
            programs.push_back(Block(w, h));
            programs.back()->Offset = {-1, -1, 7};
        }
        LayoutProgramsOnTable(Pointers(programs), {c.tableW, c.tableH}, c.gap, true);
        for (size_t i = 0; i < programs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(programs[i]->Offset.x, c.expected[i].x);
            EXPECT_EQ(programs[i]->Offset.y, c.expected[i].y);
            EXPECT_EQ(programs[i]->Offset.z, 7); // never changed
            EXPECT_EQ(programs[i]->WontFit, c.expected[i].wontFit);
        }
    }
    // The stored gap is the single-precision one, not 5.1.
    EXPECT_EQ(static_cast<double>(gap51), 5.099999904632568);
}

TEST(ProgramLayout, ExtentsModeLandsTheLowerLeftExtentOnThePlace) {
    std::vector<std::unique_ptr<TProgram>> programs;
    programs.push_back(Block(50, 20, 10, -4)); // moves from (10, -4) to (60, 16)
    programs.push_back(Block(30, 10, -7, 3));
    programs[0]->BilletDef = {500, 500, 2}; // ignored without billets
    LayoutProgramsOnTable(Pointers(programs), {250, 285}, 5, false);
    EXPECT_EQ(programs[0]->Offset.x, -10);
    EXPECT_EQ(programs[0]->Offset.y, 4);
    EXPECT_EQ(programs[1]->Offset.x, 55 + 7);
    EXPECT_EQ(programs[1]->Offset.y, -3);
}

TEST(ProgramLayout, ProgramsWithoutMovesArePassedOver) {
    // A program whose read gave no moves has zero extents; it takes no place and keeps its offset.
    std::vector<std::unique_ptr<TProgram>> programs;
    programs.push_back(std::make_unique<TProgram>());
    TMoveList onlyCodes(1);
    onlyCodes[0].MoveType = mbtMcode;
    programs.back()->SetMoveList(onlyCodes);
    programs.back()->Offset = {3, 4, 0};
    programs.push_back(Block(100, 30));
    EXPECT_FALSE(ProgramHasMoves(*programs[0]));
    LayoutProgramsOnTable(Pointers(programs), {250, 285}, 5, true);
    EXPECT_EQ(programs[0]->Offset, (TRVector{3, 4, 0}));
    EXPECT_FALSE(programs[0]->WontFit);
    // The first program with moves opens the first row.
    EXPECT_EQ(programs[1]->Offset, (TRVector{0, 0, 0}));
}

TEST(ProgramLayout, UsableTableRunsFromTheWorkOrigin) {
    const TTableArea area = UsableTableArea(0, 210, {-250, -5, 0});
    EXPECT_EQ(area.Width, 250);
    EXPECT_EQ(area.Height, 215);
}

TEST(ProgramLayout, ArrangeOrdersTallestFirst) {
    std::vector<std::unique_ptr<TProgram>> programs;
    for (const double h : {10.0, 40.0, 20.0, 30.0}) programs.push_back(Block(10, h));
    SortTallestFirst(programs, false);
    std::vector<double> heights;
    for (const auto& p : programs) heights.push_back(p->ExtentMax.y);
    EXPECT_EQ(heights, (std::vector<double>{40, 30, 20, 10}));
    // With billets the billet's height is added to the extents' height.
    programs[0]->BilletDef.y = 0;
    programs[3]->BilletDef.y = 100;
    EXPECT_EQ(ArrangeKey(*programs[3], true), 110.0f);
    SortTallestFirst(programs, true);
    EXPECT_EQ(programs[0]->ExtentMax.y, 10);
}

TEST(ProgramLayout, ListPictureAndItemText) {
    auto parent = Block(10, 10);
    parent->SetFileName("/jobs/R&D <2>.fnc");
    EXPECT_EQ(ProgramListPicture(*parent), "green");
    parent->WontFit = true;
    EXPECT_EQ(ProgramListPicture(*parent), "red");
    auto copy = parent->CreateCopy();
    // A copy is orange whatever it says about fitting.
    EXPECT_EQ(ProgramListPicture(*copy), "orange");
    // The name reads as written, markup characters included.
    EXPECT_EQ(ProgramListItemText(*parent),
              "<IMG src=\"red\" align=\"middle\"><ind x=\"40\"><FONT  size=\"10\" face=\"Arial\"><B>R&amp;D &lt;2&gt;.fnc</B></FONT>");
}

TEST(ProgramLayout, ToolTexts) {
    auto first = Block(10, 10);
    first->SetFileName("/jobs/board.fnc");
    first->ToolChanges = {{3, 1}, {9, 2}};
    first->ToolDefs = {{0.25, 1}};
    auto second = Block(10, 10);
    second->SetFileName("/jobs/plain.fnc");
    EXPECT_EQ(ToolChangesText(*first), "Tools: T1 > T2 > ");
    EXPECT_EQ(ToolChangesText(*second), "Tools: ");
    // Definitions pair with changes by position: the second change has none.
    EXPECT_EQ(ToolUsageSummary({first.get(), second.get()}),
              (std::vector<std::string>{"(board.fnc", "Tool:1 Diam:0.250", "Tool:2 ", "", "(plain.fnc", ""}));
}

TEST(ProgramLayout, GerberDialogFollowsTheLastFile) {
    struct Case {
        const char* last;
        const char* ext;
        const char* filter;
    };
    const Case cases[] = {
        {"", "gb1", "Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"},
        {"/boards/noext", "gb1", "Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"},
        {"/boards.v2/noext", "gb1", "Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"},
        {"/boards/top.gtl", ".gtl", "Gerber (*.gtl)|*.gtl|All Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"},
        {"/b/a.b.gbl", ".gbl", "Gerber (*.gbl)|*.gbl|All Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const TDialogFilter filter = GerberDialogFilter(c.last);
        EXPECT_EQ(filter.DefaultExt, c.ext);
        EXPECT_EQ(filter.Filter, c.filter);
    }
    EXPECT_EQ(FolderOf("/boards/top.gtl"), "/boards");
    EXPECT_EQ(FolderOf("/top.gtl"), "/");
    EXPECT_EQ(FolderOf("top.gtl"), "");
}

TEST(ProgramLayout, ReadErrorNamesTheFileAndTheLine) {
    TParserMain reader;
    EXPECT_FALSE(reader.ReadStrings({"G0 X0 Y0", "G1 X5", "X--5", "G1 X7"}));
    ASSERT_EQ(reader.ErrorLine(), 2);
    EXPECT_EQ(ProgramReadErrorText("/jobs/a.fnc", reader), "/jobs/a.fnc: line 3: " + reader.ErrorString());
    EXPECT_FALSE(reader.ErrorString().empty());

    EXPECT_FALSE(reader.ReadFile("/nonexistent/quendal/a.fnc"));
    EXPECT_EQ(ProgramReadErrorText("/nonexistent/quendal/a.fnc", reader),
              "/nonexistent/quendal/a.fnc: " + reader.ErrorString());
    EXPECT_FALSE(reader.ReadStrings({}));
    EXPECT_EQ(ProgramReadErrorText("/boards/top.gtl", reader), "/boards/top.gtl: no program lines");
}

} // namespace
