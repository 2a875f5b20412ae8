// From the fixture board to moves: Gerber and drill files -> copper and cutter-path outlines ->
// NC program -> the system's own G-code reader -> moves, checked against the board.

#include "WizardModelSupport.h"
#include "core/MoveBlocks.h"
#include "core/ParserQuick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <limits>

using namespace wiztest;

namespace {

// A straight piece from (x0, y0) to (x1, y1) in machine co-ordinates, used for both cutting moves
// and copper edges.
struct TSegment {
    double x0, y0, x1, y1;
};

// Twice the signed area of triangle a, b, c: positive when c lies left of the line from a to b.
// For a = (0,0), b = (1,0), c = (0,1) it gives 1·1 − 0·0 = 1.
double Cross(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// True only for a proper crossing, where each segment's ends lie strictly on opposite sides of the
// other's line. If any end lies on the other's line (some d is 0), it returns false, and Distance
// then falls back to the end-to-segment distances.
bool Crosses(const TSegment& a, const TSegment& b) {
    const double d1 = Cross(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0), d2 = Cross(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1);
    const double d3 = Cross(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0), d4 = Cross(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

// Two segments that do not cross are nearest at an end of one of them, so the least of the four
// end-to-segment distances is their gap.
double Distance(const TSegment& a, const TSegment& b) {
    if (Crosses(a, b)) return 0;
    return std::min({DistanceToSegment(a.x0, a.y0, b.x0, b.y0, b.x1, b.y1),
                     DistanceToSegment(a.x1, a.y1, b.x0, b.y0, b.x1, b.y1),
                     DistanceToSegment(b.x0, b.y0, a.x0, a.y0, a.x1, a.y1),
                     DistanceToSegment(b.x1, b.y1, a.x0, a.y0, a.x1, a.y1)});
}

// Winding number of the copper outline at a point: 0 outside, +-1 inside (the mirror turns the sign).
int Winding(const std::vector<TSegment>& edges, double x, double y) {
    int w = 0;
    for (const auto& e : edges) {
        // The half-open test (y0 ≤ y < y1 going up, y1 ≤ y < y0 going down) counts a node shared
        // by two edges once. An upward edge adds 1 when the point lies left of it, and a downward
        // edge subtracts 1 when it lies right.
        if (e.y0 <= y) {
            if (e.y1 > y && Cross(e.x0, e.y0, e.x1, e.y1, x, y) > 0) ++w;
        } else if (e.y1 <= y && Cross(e.x0, e.y0, e.x1, e.y1, x, y) < 0) {
            --w;
        }
    }
    return w;
}

// One run: the settings to apply, the expected tool numbers in the order they are changed, and the
// fixture and cutter diameter, which default to board.gbr at 0.25 mm.
struct TCase {
    const char* name;
    bool solder, vertical, ccw, drillFile, pilotOnly;
    int passes;
    std::vector<int> tools;
    const char* gerber = "board.gbr";
    double diameter = 0.25;
};

} // namespace

TEST(WizardPipeline, FixtureBoardToMoves) {
    const TCase cases[] = {
        {"component side, drill file, two passes", false, false, false, true, true, 2, {1, 2}},
        {"solder side turned in X, counter-clockwise", true, false, true, false, true, 0, {1, 2}},
        {"solder side turned in Y, own drill tools", true, true, false, false, false, 0, {1, 2, 3}},
        {"board at 0.4 mm", false, false, false, false, true, 0, {1, 2}, "board.gbr", 0.4},
        {"sharp-cornered regions at 0.4 mm", false, false, false, false, true, 1, {1, 2}, "region_board.gbr", 0.4},
        {"sharp-cornered regions, solder side", true, false, true, false, true, 0, {1, 2}, "region_board.gbr", 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQuietUi quiet;
        TGWizModel model;
        TGWizSettings& s = model.Settings;
        s.SolderSide = c.solder;
        s.TurnVertically = c.vertical;
        s.CutCCW = c.ccw;
        s.PilotOnly = c.pilotOnly;
        s.OutputDrilling = true;
        // passes 0 leaves extra passes off with a count of 1, while passes 2 turns them on with a
        // count of 2.
        s.ExtraPasses = c.passes > 0;
        s.PassCount = std::max(c.passes, 1);
        s.CutterDiameter = c.diameter;
        ASSERT_TRUE(model.LoadGerberFile(FixturePath(c.gerber)));
        if (c.drillFile) {
            ASSERT_TRUE(model.LoadDrillFile(FixturePath("board.drl")));
        }
        model.AutoSizeBillet();
        ASSERT_TRUE(PreparePages(model)) << model.ErrorText;
        TNCProgramWriter writer(model);
        ASSERT_TRUE(writer.CreateCNCProgram("")) << writer.ErrorText;

        TParserMain parser;
        ASSERT_TRUE(parser.ReadStrings(writer.CNCStrings)) << parser.ErrorString() << " at " << parser.ErrorLine();
        TProgram program;
        parser.FillProgram(program);

        std::vector<int> tools;
        for (const auto& change : program.ToolChanges) tools.push_back(change.ToolNumber);
        EXPECT_EQ(tools, c.tools);
        ASSERT_FALSE(program.ToolDefs.empty());
        EXPECT_EQ(program.ToolDefs[0].ToolNumber, 1);
        EXPECT_DOUBLE_EQ(program.ToolDefs[0].ToolDef, c.diameter);

        const double depth = -s.CutDepth, drill = -s.DrillDepth, retract = 3;
        // Axes a move leaves out keep the previous position, so a move naming only X still yields
        // a full point. Z starts as never given until some move sets it.
        TRVector at = MakeRVector(0, 0, NeverGiven);
        std::vector<TSegment> cuts;
        size_t drilled = 0;
        for (const TMoveBlock& move : program.MoveList()) {
            if (move.MoveType != mbtLinear && move.MoveType != mbtRapid) continue;
            TRVector p = move.EndV;
            for (int axis = AxisX; axis <= AxisZ; ++axis)
                if (p[axis] == NeverGiven) p[axis] = at[axis];
            // Any Z that is given must be one of three heights: the retract at 3, the cut depth or
            // the drill depth, the last two being the settings negated.
            if (p.z != NeverGiven) {
                EXPECT_TRUE(p.z == retract || p.z == depth || p.z == drill) << move.TextString;
            }
            EXPECT_TRUE(p.x >= 0 && p.x <= s.BilletX && p.y >= 0 && p.y <= s.BilletY) << move.TextString;
            // Each move reaching the drill depth counts as one hole, and the total must match the
            // holes of all drill groups.
            if (p.z == drill) ++drilled;
            // Only linear moves of the cutter tool that begin and end at cut depth and change X or
            // Y count as cutting segments, so plunges, lifts and rapids are left out.
            if (move.MoveType == mbtLinear && move.Tool == s.CutterTool && at.z == depth && p.z == depth &&
                (p.x != at.x || p.y != at.y))
                cuts.push_back({at.x, at.y, p.x, p.y});
            at = p;
        }
        size_t holes = 0;
        for (const auto& group : model.DrillGroupList) holes += group.Holes.size();
        EXPECT_EQ(drilled, holes);
        ASSERT_FALSE(cuts.empty());

        // The copper in machine co-ordinates.
        std::vector<TSegment> copper;
        for (const auto& loop : *model.Circuit.Outline())
            for (size_t i = 0; i < loop.size(); ++i) {
                const auto& a = loop[i];
                const auto& b = loop[(i + 1) % loop.size()];
                // Pairing the last node with the first closes each loop. OutlineX and OutlineY
                // carry outline points into the same frame as the moves, mirror included.
                copper.push_back({model.OutlineX(a.x), model.OutlineY(a.y), model.OutlineX(b.x), model.OutlineY(b.y)});
            }
        const bool mirrored = model.SolderSide;
        double nearest = std::numeric_limits<double>::max();
        for (const auto& cut : cuts) {
            // A winding of 0 at the segment's midpoint puts the cut outside every copper loop.
            const int w = Winding(copper, (cut.x0 + cut.x1) / 2, (cut.y0 + cut.y1) / 2);
            EXPECT_EQ(w, 0) << "cut inside copper at " << cut.x0 << "," << cut.y0 << (mirrored ? " (mirrored)" : "");
            for (const auto& edge : copper) nearest = std::min(nearest, Distance(cut, edge));
        }
        // Every point of the cutter's path keeps half the cutter from the copper, less what
        // the polygons of round copper may lose.
        EXPECT_GE(nearest, s.CutterDiameter / 2 - 0.005);
        std::cout << c.name << ": " << cuts.size() << " cutting segments, nearest copper " << nearest << " mm\n";
    }
}
