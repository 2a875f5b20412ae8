// The wizard model: pass diameters and outlines, the isolation warning, drill groups and their
// tools, the board-side mirror, machining orders and directions, ghost holes.

#include "WizardModelSupport.h"

#include "core/MoveBlocks.h"
#include "core/ParserQuick.h"

#include "platform/wire/NumText.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace wiztest;

namespace {

const char* const GerberHeader = "%FSLAX34Y34*%\n%MOMM*%\n";

std::string Pads(const std::string& aperture, const std::vector<std::pair<int, int>>& at) {
    std::string text = GerberHeader + aperture + "D10*\n";
    for (auto [x, y] : at) text += "X" + std::to_string(x) + "Y" + std::to_string(y) + "D03*\n";
    return text + "M02*\n";
}

} // namespace

TEST(GerberWizModel, PassDiametersAndPassOutlinesAroundAPad) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{100000, 100000}})));
    model.Settings.ExtraPasses = true;
    model.Settings.PassCount = 3;
    const double expected[] = {0.65, 1.05, 1.45};
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(model.PassDiameter(p), expected[p - 1], 1e-12) << p;

    ASSERT_TRUE(model.CalculateToolPaths());
    ASSERT_EQ(model.CutterPathSolids().size(), 4u);
    const double radii[] = {0.5 + 0.125, 0.5 + 0.325, 0.5 + 0.525, 0.5 + 0.725};
    for (size_t s = 0; s < 4; ++s) {
        const auto& outline = model.CutterPathSolids()[s]->Outline();
        ASSERT_TRUE(outline);
        ASSERT_EQ(outline->size(), 1u) << s;
        for (const auto& node : outline->front())
            EXPECT_NEAR(std::hypot(node.x - 10.0, node.y - 10.0), radii[s], 1e-4) << s;
    }
    // Passes that are not asked for are not cut.
    model.Settings.ExtraPasses = false;
    EXPECT_EQ(model.CutterPathSolids().size(), 1u);
}

TEST(GerberWizModel, WarningWhenTheCutterJoinsCopperIslands) {
    struct TCase {
        int secondPadX;
        bool warning;
    } cases[] = {{12000, true}, {30000, false}}; // gap 0.2 mm (below the cutter) and 2 mm
    for (const auto& c : cases) {
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{0, 0}, {c.secondPadX, 0}})));
        ASSERT_TRUE(model.CalculateToolPaths());
        EXPECT_EQ(model.IsolationWarning, c.warning) << c.secondPadX;
        EXPECT_FALSE(model.ToolPathDirty);
    }
}

TEST(GerberWizModel, CalculationRefusesABadDiameterOrPassSetting) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{0, 0}})));
    ASSERT_TRUE(model.CalculateToolPaths());
    // A host write does not mark the path out of date; the failed calculation does.
    model.Settings.CutterDiameter = -0.25;
    EXPECT_FALSE(model.CalculateToolPaths());
    EXPECT_FALSE(model.ErrorText.empty());
    EXPECT_TRUE(model.ToolPathDirty);
    EXPECT_FALSE(model.ToolPath.HasNodes());
    model.UserChangedCutterDiameter(0.25);
    model.Settings.ExtraPasses = true;
    model.Settings.PassCount = 16;
    EXPECT_FALSE(model.CalculateToolPaths());
    model.Settings.PassCount = 15;
    EXPECT_TRUE(model.CalculateToolPaths());
}

TEST(GerberWizModel, DrillGroupsByDiameterWithDefaultTools) {
    TGWizModel model;
    model.AddDrillToGroup(1, 1, 0.8);
    model.AddDrillToGroup(2, 2, 1.0);
    model.AddDrillToGroup(3, 3, 0.8);
    ASSERT_EQ(model.DrillGroupList.size(), 2u);
    EXPECT_EQ(model.DrillGroupList[0].Holes.size(), 2u);
    EXPECT_EQ(model.DrillGroupList[0].DrillToolNo, 2);
    EXPECT_EQ(model.DrillGroupList[1].Holes.size(), 1u);
    EXPECT_EQ(model.DrillGroupList[1].DrillToolNo, 3);

    // Groups take 2..16; the engraving cutter's tool is passed over, and past the numbers there
    // are a group has none: no number is given to two diameters.
    model.ClearDrillGroups();
    for (int n = 1; n <= 17; ++n) model.AddDrillToGroup(0, 0, 0.8 + n / 1000.0);
    EXPECT_EQ(model.DrillGroupList[14].DrillToolNo, 16);
    EXPECT_EQ(model.DrillGroupList[15].DrillToolNo, 0);
    EXPECT_EQ(model.DrillGroupList[16].DrillToolNo, 0);
    // A new cutter tool moves the defaults out of its way, and out of the way of the tools the
    // user picked, which stay.
    model.SetGroupTool(0, 9);
    model.SetCutterTool(3);
    const std::vector<int> want = {9, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 1, 0, 0};
    for (size_t g = 0; g < want.size(); ++g) EXPECT_EQ(model.DrillGroupList[g].DrillToolNo, want[g]) << g;
    for (int cutter : {1, 5, 16})
        for (int n = 1; n <= 40; ++n) {
            model.Settings.CutterTool = cutter;
            EXPECT_NE(model.DefaultGroupTool(n), cutter) << n;
        }
}

TEST(GerberWizModel, GroupsFromPadsAndFromADrillFile) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("board.gbr")));
    ASSERT_EQ(model.DrillGroupList.size(), 2u);
    EXPECT_DOUBLE_EQ(model.DrillGroupList[0].DrillDiameter, 0.8);
    EXPECT_EQ(model.DrillGroupList[0].Holes.size(), 4u);
    EXPECT_DOUBLE_EQ(model.DrillGroupList[1].DrillDiameter, 1.0);

    ASSERT_TRUE(model.LoadDrillFile(FixturePath("board.drl")));
    ASSERT_EQ(model.DrillGroupList.size(), 2u);
    EXPECT_DOUBLE_EQ(model.DrillGroupList[0].DrillDiameter, 0.8); // as the file states it
    EXPECT_EQ(model.DrillGroupList[0].Holes.size(), 4u);
    EXPECT_FLOAT_EQ(model.DrillGroupList[1].Holes[1].Position.y, 20.0f);

    // A file that is not a drill file keeps the groups; one beyond 1000 mm leaves none.
    // The model tells through its result, never through a message of its own.
    TTempDir dir;
    const std::string empty = dir.Write("empty.drl", "M48\nT1C0.8\n%\nM30\n");
    EXPECT_FALSE(model.LoadDrillFile(empty));
    EXPECT_EQ(model.LoadFailure, TLoadFailure::NotUnderstood);
    EXPECT_EQ(model.ErrorText, empty + ": not a valid drill file: it holds no hole positions");
    EXPECT_EQ(model.DrillGroupList.size(), 2u);
    EXPECT_FALSE(model.LoadDrillFile(dir.Path("missing.drl")));
    EXPECT_EQ(model.LoadFailure, TLoadFailure::Unreadable);
    EXPECT_EQ(model.DrillGroupList.size(), 2u);
    const std::string far = dir.Write("far.drl", "T1\nX100000Y100000\nX10005000Y100000\n");
    EXPECT_FALSE(model.LoadDrillFile(far));
    EXPECT_EQ(model.LoadFailure, TLoadFailure::Mismatch);
    EXPECT_EQ(model.ErrorText.rfind(far + ": the drill file does not fit the board", 0), 0u) << model.ErrorText;
    EXPECT_TRUE(model.DrillGroupList.empty());
    EXPECT_TRUE(quiet.recorder.Messages().empty());

    model.AutoDrill();
    EXPECT_EQ(model.DrillGroupList.size(), 2u);
}

TEST(GerberWizModel, GroupChoicesAndDirtyFlags) {
    TGWizModel model;
    model.AddDrillToGroup(0, 0, 0.8);
    model.ToolsDirty = false;
    model.SetGroupChecked(0, false);
    EXPECT_TRUE(model.ToolsDirty);
    EXPECT_FALSE(model.GroupToolEnabled(0));
    model.SetGroupChecked(0, true);
    EXPECT_FALSE(model.GroupToolEnabled(0)); // pilot-only at start
    model.SetPilotOnly(false);
    EXPECT_TRUE(model.GroupToolEnabled(0));
    EXPECT_EQ(model.CountCheckedDrillGroups(), 1);

    model.ToolPathDirty = false;
    model.UserChangedCutterDiameter(0.3);
    EXPECT_TRUE(model.ToolPathDirty);
}

TEST(GerberWizModel, MirrorShifts) {
    struct TCase {
        double xMin, yMin;
        bool solder, vertical;
        double shiftX, shiftY;
        double mappedX, mappedY; // of the board point (30, 12)
    } cases[] = {
        {5, 3, false, false, 0, 0, 30, 12},   {5, 3, true, false, 100, 0, 70, 12},
        {-2, 3, true, false, 96, 0, 66, 12},  {5, 3, true, true, 0, 80, 30, 68},
        {5, -4, true, true, 0, 72, 30, 60},
    };
    for (const auto& c : cases) {
        TGWizModel model;
        model.Settings.BilletX = 100;
        model.Settings.BilletY = 80;
        model.Settings.SolderSide = c.solder;
        model.Settings.TurnVertically = c.vertical;
        model.Circuit.SetContours({Rect(c.xMin, c.yMin, 40, 20)});
        model.ComponentSideButtClick();
        EXPECT_DOUBLE_EQ(model.MirrorShiftX, c.shiftX) << c.xMin << c.solder << c.vertical;
        EXPECT_DOUBLE_EQ(model.MirrorShiftY, c.shiftY) << c.yMin << c.solder << c.vertical;
        EXPECT_DOUBLE_EQ(model.OutlineX(30), c.mappedX);
        EXPECT_DOUBLE_EQ(model.OutlineY(12), c.mappedY);
        model.ResetBoardOrientation();
        EXPECT_EQ(model.MirrorShiftX, 0);
    }
}

TEST(GerberWizModel, DirectionRule) {
    struct TCase {
        bool ccw, solder, reverse;
    } cases[] = {{true, false, false}, {false, false, true}, {true, true, true}, {false, true, false}};
    for (const auto& c : cases) {
        TGWizModel model;
        model.Settings.CutCCW = c.ccw;
        model.Settings.SolderSide = c.solder;
        model.ComponentSideButtClick();
        EXPECT_EQ(model.ReverseContours(), c.reverse) << c.ccw << c.solder;
    }
}

TEST(GerberWizModel, ContourAndHoleOrder) {
    auto loopAt = [](float x, float y) { return TContourNodes{{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}}; };
    const TOutline loops = {loopAt(5, 1), loopAt(1, 2), loopAt(9, 1), loopAt(5, 1)};
    TDrillGroup group;
    for (auto [x, y] : {std::pair{3.f, 9.f}, {1.f, 5.f}, {1.f, 2.f}}) group.Holes.push_back({{x, y, 0}, false});

    struct TCase {
        bool solder;
        std::vector<int> loops, holes;
    } cases[] = {
        // Keys 105, 201, 109, 105: equal keys keep outline order.
        {false, {0, 3, 2, 1}, {2, 1, 0}},
        // Mirrored about 100: (9,1) comes first; holes by -x: x = 3 first.
        {true, {2, 0, 3, 1}, {0, 2, 1}},
    };
    for (const auto& c : cases) {
        TGWizModel model;
        model.Settings.BilletX = 100;
        model.Settings.BilletY = 80;
        model.Settings.SolderSide = c.solder;
        model.Circuit.SetContours({Rect(1, 1, 40, 20)});
        model.ComponentSideButtClick();
        EXPECT_EQ(model.ContourOrder(loops), c.loops) << c.solder;
        EXPECT_EQ(model.HoleOrder(group), c.holes) << c.solder;
    }
}

TEST(GerberWizModel, GhostToggleOnlyOnHoles) {
    TGWizModel model;
    model.AddDrillToGroup(10, 20, 0.8);
    auto& hole = model.DrillGroupList[0].Holes[0];
    EXPECT_STREQ(TGWizModel::HoleMaterial(hole), "Drills");
    EXPECT_TRUE(model.ToggleGhostAt(10.3, 20));
    EXPECT_STREQ(TGWizModel::HoleMaterial(hole), "DrillsDisabled");
    EXPECT_TRUE(model.ToggleGhostAt(10, 19.7));
    EXPECT_FALSE(hole.Ghost);
    EXPECT_FALSE(model.ToggleGhostAt(11, 20)); // board, not a hole
    EXPECT_FALSE(hole.Ghost);
}

TEST(GerberWizModel, AutoSizeAndRetractSettings) {
    struct TCase {
        double x0, y0, x1, y1, sizeX, sizeY, centreX, centreY;
    } cases[] = {{2, 3, 60, 40, 65, 45, 32.5, 22.5}, {-10, -5, 60, 40, 75, 50, 27.5, 20}};
    for (const auto& c : cases) {
        TGWizModel model;
        model.Circuit.SetContours({Rect(c.x0, c.y0, c.x1, c.y1)});
        EXPECT_TRUE(model.AutoSizeBillet());
        EXPECT_DOUBLE_EQ(model.Settings.BilletX, c.sizeX);
        EXPECT_DOUBLE_EQ(model.Settings.BilletY, c.sizeY);
        EXPECT_DOUBLE_EQ(model.BilletCentreX, c.centreX);
        EXPECT_DOUBLE_EQ(model.BilletCentreY, c.centreY);
    }
    // Without copper (pads of macros alone) there is nothing to fit: the board stays, never of a
    // negative size from the empty extents.
    TGWizModel bare;
    EXPECT_FALSE(bare.AutoSizeBillet());
    EXPECT_EQ(bare.Settings.BilletX, 100);
    EXPECT_EQ(bare.Settings.BilletY, 100);

    TGWizSettings s;
    EXPECT_EQ(s.RetractString, "3");
    s.SetRetractFromUser(-1);
    EXPECT_EQ(s.RetractString, "3");
    EXPECT_EQ(s.SetRetractFromHost(0.2), 3);
    EXPECT_EQ(s.RetractString, "3.000");
    s.SetRetractFromHost(5);
    EXPECT_EQ(s.RetractString, "5.000");
}

// A file that fails to read leaves the board alone: copper, groups, paths, name and what the
// next calculation and "Auto Drill" see.
TEST(GerberWizModel, AFailedLoadChangesNothing) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("board.gbr")));
    ASSERT_TRUE(model.CalculateToolPaths());
    const std::string file = model.GerberFile;
    const size_t apertures = model.GerberData.Apertures.size(), operations = model.GerberData.OperationList.size();
    const double copper = OutlineArea(model.Circuit), path = OutlineArea(model.ToolPath);
    const size_t groups = model.DrillGroupList.size();

    // Apertures and flashes first, then a statement that fails the read.
    const std::string failing = std::string(GerberHeader) + "%ADD10C,5.0X1.0*%\nD10*\nX500000Y500000D03*\n"
                                                            "X600000Y500000D03*\nX12.5Y1D03*\nM02*\n";
    EXPECT_FALSE(LoadGerberText(model, failing));
    EXPECT_EQ(model.LoadFailure, TLoadFailure::NotUnderstood);
    EXPECT_NE(model.ErrorText.find("board.gbr: Invalid number in line 7: X12.5Y1D03*"), std::string::npos)
        << model.ErrorText;
    EXPECT_EQ(model.GerberFile, file);
    EXPECT_EQ(model.GerberData.Apertures.size(), apertures);
    EXPECT_EQ(model.GerberData.OperationList.size(), operations);
    EXPECT_EQ(model.DrillGroupList.size(), groups);
    EXPECT_DOUBLE_EQ(OutlineArea(model.Circuit), copper);
    EXPECT_FALSE(model.ToolPathOutOfDate());
    // The outlines were computed with the drawings; nothing computes them again.
    EXPECT_TRUE(model.Circuit.OutlineKnown());
    EXPECT_TRUE(model.ToolPath.OutlineKnown());
    model.AutoDrill();
    EXPECT_EQ(model.DrillGroupList.size(), groups);
    ASSERT_TRUE(model.CalculateToolPaths());
    EXPECT_NEAR(OutlineArea(model.ToolPath), path, 1e-6);
}

// Extra passes switched on, added or spaced anew after the calculation were never calculated: the
// path is out of date and the writer refuses it until it is calculated again.
TEST(GerberWizModel, PassesChangedAfterTheCalculationAreOutOfDate) {
    struct TCase {
        const char* what;
        void (*change)(TGWizSettings&);
    } cases[] = {
        {"passes switched on", [](TGWizSettings& s) { s.ExtraPasses = true; }},
        {"one pass more", [](TGWizSettings& s) { s.PassCount = 3; }},
        {"other spacing", [](TGWizSettings& s) { s.PassPercent = 50; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(model.LoadGerberFile(FixturePath("board.gbr")));
        model.Settings.PassCount = 2;
        model.Settings.ExtraPasses = std::string(c.what) != "passes switched on";
        ASSERT_TRUE(PreparePages(model));
        EXPECT_FALSE(model.ToolPathOutOfDate());
        c.change(model.Settings);
        EXPECT_TRUE(model.ToolPathOutOfDate());
        TNCProgramWriter writer(model);
        EXPECT_FALSE(writer.CreateCNCProgram(""));
        EXPECT_EQ(writer.ErrorText, "The cutter path must be calculated first");
        ASSERT_TRUE(model.CalculateToolPaths());
        EXPECT_TRUE(writer.CreateCNCProgram("")) << writer.ErrorText;
    }
    // Switching passes off needs no calculation: the main path stands.
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("board.gbr")));
    model.Settings.ExtraPasses = true;
    ASSERT_TRUE(PreparePages(model));
    model.Settings.ExtraPasses = false;
    EXPECT_FALSE(model.ToolPathOutOfDate());
}

// The solder side chosen for one board is applied to the next one loaded: its mirror lines are
// the new board's, and every X of the program lies on the board (the mirror maps the board onto
// itself; the cutter may pass half its width beyond the copper's edge, where the board has no
// margin).
TEST(GerberWizModel, SolderSideHoldsForTheNextBoard) {
    TQuietUi quiet;
    TGWizModel model;
    model.Settings.SolderSide = true;
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{100000, 100000}, {900000, 100000}})));
    model.AutoSizeBillet();
    ASSERT_TRUE(PreparePages(model));
    ASSERT_GT(model.MirrorShiftX, 0);

    // Copper reaching below x = 0, the board sized for it, the side not applied again.
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{-200000, 100000}, {100000, 100000}})));
    EXPECT_TRUE(model.SolderSide);
    model.AutoSizeBillet();
    EXPECT_TRUE(model.MirrorShiftsOutOfDate()) << "the board size changed";
    TNCProgramWriter refused(model);
    ASSERT_TRUE(model.CalculateToolPaths());
    model.BuildSpeedFeedList();
    EXPECT_FALSE(refused.CreateCNCProgram(""));
    EXPECT_EQ(refused.ErrorText, "The board side must be applied to this board first");

    // Applied at load: a board of the same size needs nothing more.
    const double shift = model.MirrorShiftX;
    model.ComponentSideButtClick();
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10C,1.0*%\n", {{-200000, 100000}, {100000, 100000}})));
    EXPECT_FALSE(model.MirrorShiftsOutOfDate());
    EXPECT_NE(model.MirrorShiftX, shift);
    ASSERT_TRUE(model.CalculateToolPaths());
    model.BuildSpeedFeedList();
    TNCProgramWriter writer(model);
    ASSERT_TRUE(writer.CreateCNCProgram("")) << writer.ErrorText;
    const double left = model.BilletCentreX - model.Settings.BilletX / 2;
    for (const auto& line : writer.CNCStrings) {
        const size_t x = line.find('X'), y = line.find('Y');
        if (line[0] == '(' || line[0] == '[' || x == std::string::npos || y == std::string::npos || line.find("G28") != std::string::npos)
            continue;
        const double value = TextToFloatDef(line.substr(x + 1, y - x - 1), 1e9);
        if (value == 0 && line.find("X0Y0") != std::string::npos) continue; // the start position
        const double reach = model.Settings.CutterDiameter / 2 + 1e-3;
        EXPECT_GE(value, left - reach) << line;
        EXPECT_LE(value, left + model.Settings.BilletX + reach) << line;
    }
}

// Copper that is not drawn, or drawn in the wrong place, is never silent: used aperture macros,
// statements that move or repeat copper, a file without M02. Each warning makes the board
// incomplete, and no program is written for it.
TEST(GerberWizModel, WarningsOfUndrawnOrMissingCopper) {
    const std::string pad = "%ADD10C,1.0*%\nD10*\nX100000Y100000D03*\n";
    struct TCase {
        const char* what;
        std::string text;
        const char* warning; // "" for none
    } cases[] = {
        {"complete", Pads("%ADD10C,1.0*%\n", {{100000, 100000}}), ""},
        {"no M02", GerberHeader + pad,
         "Warning - the Gerber file does not end with M02: it may be incomplete"},
        {"macro pad flashed",
         std::string(GerberHeader) + "%AMBOX*21,1,1,1,0,0,0*%\n%ADD10C,1.0*%\n%ADD11BOX*%\nD10*\nX1Y1D03*\n"
                                     "D11*\nX200000Y100000D03*\nM02*\n",
         "Warning - aperture macros are not supported: the pads of D11 are not drawn (export the copper layer "
         "with aperture macros turned off, so that its pads are written as plain apertures or regions)"},
        {"macro defined, never used",
         std::string(GerberHeader) +
             "%AMBOX*21,1,1,1,0,0,0*%\n%ADD10C,1.0*%\n%ADD11BOX*%\nD10*\nX1Y1D03*\nM02*\n",
         ""},
        {"step and repeat", GerberHeader + std::string("%SRX2Y3I10J10*%\n") + pad + "%SR*%\nM02*\n",
         "Warning - statements that move or repeat copper are not supported: step and repeat "
         "(%SRX2Y3I10J10*%)"},
        {"identity forms",
         GerberHeader +
             std::string("%SRX1Y1I0J0*%\n%OFA0B0*%\n%SFA1B1*%\n%MIA0B0*%\n%IPPOS*%\n"
                         "%ASAXBY*%\n") +
             pad + "%SR*%\nM02*\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, c.text));
        const bool warned = *c.warning;
        EXPECT_EQ(model.GerberWarnings,
                  warned ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(model.CopperIncomplete(), warned);
        ASSERT_TRUE(PreparePages(model)) << model.ErrorText;
        TNCProgramWriter writer(model);
        EXPECT_EQ(writer.CreateCNCProgram(""), !warned);
        if (warned) {
            EXPECT_EQ(writer.ErrorText, model.IncompleteBoardText());
            EXPECT_EQ(writer.ErrorText,
                      "No program is made for this board: " + std::string(c.warning).substr(10));
        }
        EXPECT_TRUE(quiet.recorder.Messages().empty()) << "the model shows nothing itself";
    }
}

// A drawing that ends part-way for another reason than a stop (here its node budget) leaves a
// board whose copper is incomplete, with the reason; no program is written for it.
TEST(GerberWizModel, ADrawingEndedPartWayIsIncomplete) {
    TGWizModel model;
    model.GerberData.MaxDrawNodes = 12; // two square pads of five nodes
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10R,1X1*%\n", {{0, 0}, {30000, 0}, {60000, 0}})));
    EXPECT_EQ(LoopCount(model.Circuit), 2);
    EXPECT_TRUE(model.CopperIncomplete());
    EXPECT_EQ(model.GerberWarnings,
              std::vector<std::string>{
                  "Warning - the drawing stopped part-way: the drawing is too large: more than 12 "
                  "nodes would be needed to draw this file"});
    model.ComponentSideButtClick();
    TNCProgramWriter writer(model);
    EXPECT_FALSE(writer.CreateCNCProgram(""));
    EXPECT_NE(writer.ErrorText.find("the drawing is too large"), std::string::npos) << writer.ErrorText;

    // Within its budget the same board is complete.
    model.GerberData.MaxDrawNodes = 100;
    ASSERT_TRUE(LoadGerberText(model, Pads("%ADD10R,1X1*%\n", {{0, 0}, {30000, 0}, {60000, 0}})));
    EXPECT_FALSE(model.CopperIncomplete());
    EXPECT_EQ(LoopCount(model.Circuit), 3);
}

// A long drawing can be stopped: the load then changes nothing, the calculation leaves the path
// out of date with the reason.
TEST(GerberWizModel, StoppedDrawingsChangeNothing) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("board.gbr")));
    const std::string file = model.GerberFile;
    int progress = 0;
    TDrawControl stop;
    stop.Progress = [&](int, int total) { progress = total; };
    stop.Stop = [] { return true; };
    EXPECT_FALSE(model.LoadGerberFile(FixturePath("slow_arcs.gbr"), stop));
    EXPECT_EQ(model.LoadFailure, TLoadFailure::Cancelled);
    EXPECT_GT(progress, 0);
    EXPECT_EQ(model.GerberFile, file);
    EXPECT_TRUE(quiet.recorder.Messages().empty()) << "a stop is not a failure to report";

    EXPECT_FALSE(model.CalculateToolPaths({}, stop));
    EXPECT_EQ(model.ErrorText, CancelledText);
    EXPECT_TRUE(model.ToolPathOutOfDate());
    EXPECT_TRUE(model.CalculateToolPaths());
}

// A drill file that does not state its digit format is read in the Gerber file's; when its holes
// then miss the copper, the usual format of its units is taken if (nearly) all holes land on
// copper, else the file is refused. A stated format is honoured.
TEST(GerberWizModel, DrillFileDigitFormats) {
    // Metric 3.3 Gerber; pads with holes at (10, 10), (20, 10), (30, 20), (40, 40) mm.
    const std::string gerber = "%FSLAX33Y33*%\n%MOMM*%\n%ADD10C,1.6X0.8*%\nD10*\nX10000Y10000D03*\n"
                               "X20000Y10000D03*\nX30000Y20000D03*\nX40000Y40000D03*\nM02*\n";
    // The holes in inch 2.4 without leading zeros.
    const std::string inchHoles = "T1\nX3937Y3937\nX7874Y3937\nX11811Y7874\nX15748Y15748\nM30\n";
    struct TCase {
        const char* what;
        std::string drill;
        bool loads;
        double firstX;
    } cases[] = {
        {"inch header, no format: inch 2.4 found", "M48\nINCH,TZ\nT1C0.8\n%\n" + inchHoles, true, 10},
        {"format in a comment", "M48\n;FORMAT={2:4/ absolute / inch / suppress leading zeros}\nINCH,TZ\n%\n" + inchHoles,
         true, 10},
        {"format in the header", "M48\nINCH,TZ,00.0000\n%\n" + inchHoles, true, 10},
        {"in the Gerber's format", "M48\nMETRIC,TZ\n%\nT1\nX10000Y10000\nX20000Y10000\nX30000Y20000\nM30\n", true, 10},
        {"holes nowhere near the copper", "M48\nMETRIC,TZ\n%\nT1\nX90000Y1000\nX91000Y1000\nX95000Y3000\nM30\n", false,
         0},
        // Past what a cell number can hold: the comparison with the copper must not overflow.
        {"a hole at 1e45 mm", "M48\nMETRIC,TZ\n%\nT1\nX1" + std::string(45, '0') + ".0Y1.0\nX10000Y10000\nM30\n", false, 0},
        // The format is stated, so nothing but the range of the coordinates can refuse it.
        {"a hole at -1e45 mm", "M48\nMETRIC,TZ,000.000\n%\nT1\nX-1" + std::string(45, '0') + ".0Y1.0\nX10000Y10000\nM30\n",
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, gerber));
        TTempDir dir;
        EXPECT_EQ(model.LoadDrillFile(dir.Write("board.drl", c.drill)), c.loads);
        if (!c.loads) {
            EXPECT_EQ(model.LoadFailure, TLoadFailure::Mismatch);
            EXPECT_TRUE(model.DrillGroupList.empty());
            continue;
        }
        ASSERT_EQ(model.DrillGroupList.size(), 1u);
        EXPECT_NEAR(model.DrillGroupList[0].Holes[0].Position.x, c.firstX, 1e-3);
        EXPECT_DOUBLE_EQ(model.DrillHolesOnCopper(), 1.0);
    }
}

namespace {

const char* const InchPads = "%ADD10C,0.0750*%\nD10*\n";

// A square region from (X0, Y0) to (X1, Y1) in file units.
std::string Pour(const std::string& x0, const std::string& y0, const std::string& x1, const std::string& y1) {
    return "G36*\nX" + x0 + "Y" + y0 + "D02*\nX" + x1 + "Y" + y0 + "D01*\nX" + x1 + "Y" + y1 + "D01*\nX" + x0 + "Y" + y1 +
           "D01*\nX" + x0 + "Y" + y0 + "D01*\nG37*\n";
}

// Loads a drill text onto the model's board; with a Refusal, the load must fail as a mismatch
// with that cause after "<file>: " and leave no groups. Whether it loaded.
bool LoadDrillTextAs(TGWizModel& model, const std::string& drill, const std::string& Refusal) {
    TTempDir dir;
    const std::string file = dir.Write("board.drl", drill);
    const bool loaded = model.LoadDrillFile(file);
    EXPECT_EQ(loaded, Refusal.empty()) << model.ErrorText;
    if (!loaded) {
        EXPECT_EQ(model.LoadFailure, TLoadFailure::Mismatch);
        EXPECT_EQ(model.ErrorText, file + ": " + Refusal);
        EXPECT_TRUE(model.DrillGroupList.empty());
    }
    return loaded;
}

// Loads each case's drill text (c.drill, refused with c.error) onto a fresh model of the board;
// the models that take it go on to Check(model, c).
template <typename TCase, size_t N, typename F>
void JudgeDrillCases(const std::string& Gerber, const TCase (&Cases)[N], F Check) {
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.what);
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, Gerber));
        if (LoadDrillTextAs(model, c.drill, c.error)) Check(model, c);
    }
}

} // namespace

// A drill file without a digit format is read in each way it may be meant, and the one that puts
// clearly the most of the holes that belong on copper onto the pads is taken; with no such one
// the file is refused, naming the file and why.
TEST(GerberWizModel, DrillFileReadingsJudgedByThePads) {
    // Inch 2.5 pads at (1.1, 1.3), (0.35, 2.5) and (0.4, 2.6) in, and a pour where the same
    // numbers read as 2.5 would put the holes, a tenth of the way out.
    const std::string tenths = std::string("%FSLAX25Y25*%\n%MOIN*%\n") + InchPads +
                               "X110000Y130000D03*\nX35000Y250000D03*\nX40000Y260000D03*\n" +
                               Pour("0", "0", "50000", "50000") + "M02*\n";
    // Metric 3.4 pads at 105, 115 and 125 mm, and a pour over the first millimetre, where the
    // numbers 105, 115 and 125 read with the leading zeros left out would land.
    const std::string padsFarOut = std::string(GerberHeader) + "%ADD10C,1.0*%\nD10*\n" +
                                   "X1050000Y1050000D03*\nX1150000Y1050000D03*\nX1250000Y1050000D03*\n" +
                                   Pour("0", "0", "10000", "10000") + "M02*\n";
    // Inch 2.3 pads at (1.0, 0.5), (1.2, 0.5) and (1.4, 0.5) in, and a pour from 0.2 to 0.4 in.
    const std::string inch23 = std::string("%FSLAX23Y23*%\n%MOIN*%\n") + InchPads + "X1000Y500D03*\nX1200Y500D03*\n" +
                               "X1400Y500D03*\n" + Pour("200", "200", "400", "400") + "M02*\n";
    const std::string platedOnPads = "T1\nX010000Y005000\nX012000Y005000\nX014000Y005000\n";
    // Metric 2.4 pads at 1, 2, 10 and 20 mm: the same numbers fit as 2.4 and as 3.3.
    const std::string twoScales = "%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nX10000Y10000D03*\nX20000Y20000D03*\n"
                                  "X100000Y100000D03*\nX200000Y200000D03*\nM02*\n";
    // Metric 3.4 pads at (10, 10), (20, 10) and (30, 20) mm.
    const std::string threePads = std::string(GerberHeader) + "%ADD10C,1.0*%\nD10*\n" +
                                  "X100000Y100000D03*\nX200000Y100000D03*\nX300000Y200000D03*\nM02*\n";
    // Metric 3.4 with a pour from 5 to 6 mm, where two holes of a file in 3.2 land read as 3.3, and
    // a pad at 90 mm.
    const std::string pourAt5 = std::string(GerberHeader) + "%ADD10C,1.0*%\nD10*\nX900000Y900000D03*\n" +
                                Pour("50000", "50000", "60000", "60000") + "M02*\n";
    std::string manyOffTwoOn = "M48\nMETRIC\nT1C0.8\nT2C1.0\n%\nT1\n";
    for (int k = 1; k <= 9; ++k) manyOffTwoOn += "X" + std::to_string(1034 + 100 * k) + "Y1234\n";
    manyOffTwoOn += "X2134Y1334\nT2\nX5500Y5500\nX5600Y5500\nM30\n";
    struct TCase {
        const char* what;
        std::string gerber, drill;
        double firstX; // mm, of the first hole of the last group; 0: refused
        std::string error; // the refusal after "<file>: "
    } cases[] = {
        {"full-width numbers over a pour", tenths, "M48\nINCH\nT1C0.030\n%\nT1\nX011000Y013000\nX003500Y025000\n"
                                                   "X004000Y026000\nM30\n",
         27.94, ""},
        {"pads tell the readings apart", padsFarOut, "T1\nX105Y105\nX115Y105\nX125Y105\n", 105, ""},
        {"mounting holes off the copper",
         inch23, "; NON-PLATED HOLES START AT T1\nM48\nINCH\nT1C0.086614\nT100C0.035000\n%\nT1\nX000100Y000100\n"
                 "X019000Y000100\nT100\n" + platedOnPads.substr(3) + "M30\n",
         25.4, ""},
        {"non-plated holes on and off the copper", inch23,
         "M48\nINCH\n;TYPE=PLATED\nT1C0.035\n;TYPE=NON_PLATED\nT2C0.125\n%\nT2\nX003000Y003000\nX000100Y000100\n"
         "X019000Y000100\n" + platedOnPads + "M30\n",
         25.4, ""},
        // The same without the marks: the tool with a hole on the pour belongs on copper. No
        // reading fits, so none is named: the counts are those of the one that came closest.
        {"unmarked holes on and off the copper", inch23,
         "M48\nINCH\nT1C0.035\nT2C0.125\n%\nT2\nX003000Y003000\nX000100Y000100\nX019000Y000100\n" + platedOnPads +
             "M30\n",
         0,
         "the drill file does not match the Gerber file: it does not state its digit format, and no reading of it "
         "fits; at best, only 4 of the 6 holes that belong on copper lie on the copper"},
        // Decimal numbers read alike in every format: they are judged as they stand, by the same rule.
        {"decimal numbers, all holes on pads", threePads,
         ";FORMAT={-:-/ absolute / metric / decimal}\nM48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX20.0Y10.0\n"
         "X30.0Y20.0\nM30\n",
         10, ""},
        {"decimal numbers, three of four holes on pads", threePads,
         ";FORMAT={-:-/ absolute / metric / decimal}\nM48\nMETRIC\nT1C0.8\n%\nT1\nX10.0Y10.0\nX20.0Y10.0\n"
         "X30.0Y20.0\nX50.0Y50.0\nM30\n",
         0, "the drill file does not match the Gerber file: only 3 of the 4 holes that belong on copper lie on the copper"},
        {"decimal numbers without a header", threePads, "T1\nX10.0Y10.0\nX20.0Y10.0\nX30.0Y20.0\n", 10, ""},
        {"decimal numbers, most holes off the copper", threePads, "T1\nX10.0Y10.0\nX50.0Y10.0\nX60.0Y20.0\n", 0,
         "the drill file does not match the Gerber file: only 1 of the 3 holes that belong on copper lie on the copper"},
        // A tool none of whose holes lies on copper is taken as non-plated only while such tools
        // hold at most half of the holes: ten of twelve are another board's.
        {"a tool of most holes all off the copper", pourAt5, manyOffTwoOn, 0,
         "the drill file does not match the Gerber file: it does not state its digit format, and no reading of it "
         "fits; at best, 10 of its 12 holes not marked non-plated are of tools none of whose holes lies on the copper"},
        {"two readings fit alike", twoScales, "T1\nX10000Y10000\nX20000Y20000\n", 0,
         "it does not state its digit format, and its holes land on the copper pads read as metric 3.3 without "
         "leading zeros and as metric 2.4 without leading zeros alike: which one it means cannot be told"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, c.gerber));
        if (!LoadDrillTextAs(model, c.drill, c.error)) continue;
        if (model.DrillGroupList.empty()) {
            ADD_FAILURE() << "no holes";
            continue;
        }
        EXPECT_NEAR(model.DrillGroupList.back().Holes[0].Position.x, c.firstX, 1e-3);
    }
}

// Every drill file is judged, whatever its numbers: one that states its digit format or writes
// decimal numbers too. Holes the file marks non-plated need not lie on copper; a file of such
// holes only must lie on the board. Every refusal says why.
TEST(GerberWizModel, EveryDrillFileIsJudgedByTheBoard) {
    // Metric 3.4 pads at (10, 10), (20, 10) and (30, 20) mm; the board is 100 by 100 mm from 0.
    const std::string gerber = std::string(GerberHeader) + "%ADD10C,1.0*%\nD10*\n" +
                               "X100000Y100000D03*\nX200000Y100000D03*\nX300000Y200000D03*\nM02*\n";
    // The head KiCad writes for the non-plated holes of a board, in decimal numbers.
    const std::string npth = "M48\n; DRILL file {KiCad 6.0.0} date Mon 01 Jan 2024 12:00:00\n"
                             "; FORMAT={-:-/ absolute / metric / decimal}\n"
                             "; #@! TF.FileFunction,NonPlated,1,2,NPTH\nFMAT,2\nMETRIC\nT1C3.000\n%\nG90\nG05\nT1\n";
    const std::string onPads = "T1\nX10000Y10000\nX20000Y10000\nX30000Y20000\n";
    struct TCase {
        const char* what;
        std::string drill;
        size_t holes; // taken; 0: refused
        std::string error; // the refusal after "<file>: "
    } cases[] = {
        {"stated format, on the pads", "M48\nMETRIC,TZ,000.000\n%\n" + onPads + "M30\n", 3, ""},
        // Another board's file: its format stated, its holes mostly off this copper.
        {"stated format, another board", "M48\nMETRIC,TZ,000.000\n%\nT1\nX10000Y10000\nX50000Y50000\nX60000Y20000\nM30\n",
         0, "the drill file does not match the Gerber file: only 1 of the 3 holes that belong on copper lie on the copper"},
        {"format comment, another board",
         "M48\n;FILE_FORMAT=3:3\nMETRIC\n%\nT1\nX10000Y10000\nX50000Y50000\nX60000Y20000\nX70000Y20000\nM30\n", 0,
         "the drill file does not match the Gerber file: only 1 of the 4 holes that belong on copper lie on the copper"},
        // Decimal numbers with mounting holes the file marks non-plated, off the copper.
        {"marked mounting holes", "M48\n; FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\n"
                                  "; #@! TA.AperFunction,Plated,PTH,ComponentDrill\nT1C1.0\n"
                                  "; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill\nT2C3.0\n%\nT1\nX10.0Y10.0\n"
                                  "X20.0Y10.0\nX30.0Y20.0\nT2\nX2.0Y2.0\nX50.0Y2.0\nX2.0Y50.0\nX50.0Y50.0\nM30\n",
         7, ""},
        {"non-plated file on the board", npth + "X5.0Y5.0\nX60.0Y60.0\nT0\nM30\n", 2, ""},
        {"non-plated file off the board", npth + "X5.0Y5.0\nX150.0Y60.0\nT0\nM30\n", 0,
         "the drill file does not fit the board: 1 of its 2 holes lie off the board (X 0.000 to 100.000 mm, Y 0.000 "
         "to 100.000 mm), the first at X150.000 Y60.000 mm"},
        // No digit format and every hole non-plated: the board tells nothing between readings that
        // both put the holes on it.
        {"non-plated, readings alike", "M48\n;TYPE=NON_PLATED\nMETRIC\nT1C3.0\n%\nT1\nX5000Y5000\nX95000Y5000\nM30\n", 0,
         "it does not state its digit format, and all its holes are non-plated, so it cannot be told whether it "
         "is meant as metric 3.3 without leading zeros or as metric 3.4 without leading zeros"},
    };
    JudgeDrillCases(gerber, cases, [](TGWizModel& model, const TCase& c) {
        size_t holes = 0;
        for (const auto& group : model.DrillGroupList) holes += group.Holes.size();
        EXPECT_EQ(holes, c.holes);
    });

    // An incomplete drawing lacks the pads of an aperture macro: holes at their centres lie on
    // them; holes elsewhere off the copper are refused, and the refusal says the copper is
    // incomplete.
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(LoadGerberText(model, std::string(GerberHeader) + "%AMBOX*21,1,1,1,0,0,0*%\n%ADD10C,1.0*%\n"
                                                                  "%ADD11BOX*%\nD10*\nX100000Y100000D03*\nD11*\n"
                                                                  "X200000Y100000D03*\nX300000Y100000D03*\nM02*\n"));
    ASSERT_TRUE(model.CopperIncomplete());
    EXPECT_TRUE(LoadDrillTextAs(model, "M48\nMETRIC,TZ,000.000\n%\nT1\nX10000Y10000\nX20000Y10000\nX30000Y10000\nM30\n", ""));
    LoadDrillTextAs(model, "M48\nMETRIC,TZ,000.000\n%\nT1\nX10000Y10000\nX20500Y10000\nX30500Y10000\nM30\n",
                    "the drill file does not match the Gerber file: only 1 of the 3 holes that belong on copper lie on "
                    "the copper (the board's copper is incomplete: holes on the pads it lacks lie off it)");
}

// A hole lies on copper only where there is copper: not in a window of a pour, nor in the
// clearance round a pad in it; in a pad's own hole it does. The same test picks the reading of a
// file that states no digit format.
TEST(GerberWizModel, HolesLieOnCopperOnlyWhereThereIsCopper) {
    // A pour from 0 to 30 mm with a window from 10 to 20 mm; in the window a pad of 1.6 mm with a
    // hole of 0.8 mm at (15, 15), in its own clearance of 3 mm.
    const std::string gerber = std::string(GerberHeader) + Pour("0", "0", "300000", "300000") + "%LPC*%\n" +
                               Pour("100000", "100000", "200000", "200000") + "%LPD*%\n%ADD10C,1.6X0.8*%\nD10*\n" +
                               "X150000Y150000D03*\nM02*\n";
    const std::string head = "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\nT1C0.8\n%\nT1\n";
    struct TCase {
        const char* what;
        std::string drill;
        double firstX; // taken; 0: refused
        std::string error;
    } cases[] = {
        {"on the pour and in the pad's hole", head + "X5.0Y5.0\nX25.0Y5.0\nX15.0Y15.0\nX25.0Y25.0\nM30\n", 5, ""},
        // Inside the pour's outer loop, but in its window or the pad's clearance.
        {"in the window", head + "X5.0Y5.0\nX11.0Y11.0\nX19.0Y12.0\nX12.0Y18.0\nX15.0Y13.6\nM30\n", 0,
         "the drill file does not match the Gerber file: only 1 of the 5 holes that belong on copper lie on the copper"},
        // Read as 3.3 the holes land in the window, as the Gerber file's 3.4 on the pour.
        {"the reading on copper", "T1\nX12000Y12000\nX18000Y12000\nX12000Y18000\n", 1.2, ""},
    };
    JudgeDrillCases(gerber, cases, [](TGWizModel& model, const TCase& c) {
        ASSERT_FALSE(model.DrillGroupList.empty());
        EXPECT_NEAR(model.DrillGroupList[0].Holes[0].Position.x, c.firstX, 1e-3);
    });
}

// Where the holes land on flashed pads they land at the pads' centres: on an oblong pad anywhere
// between the centres of its round ends (a slot drilled at both ends). A file shifted by half a
// millimetre still puts its holes on the pads, but off their centres, and is refused with the
// counts. A via beside a pad's own hole is no miss.
TEST(GerberWizModel, HolesOnPadsLieAtTheirCentres) {
    // Round pads of 1.6 mm at 10, 20 and 30 mm, an obround of 3 by 1.5 mm at 40 mm, a square of
    // 2 mm at 50 mm and a round pad of 5 mm with a hole of 3 mm at 60 mm, all at Y 10 mm.
    const std::string gerber = std::string(GerberHeader) +
                               "%ADD10C,1.6X0.8*%\n%ADD11O,3.0X1.5*%\n%ADD12R,2.0X2.0*%\n%ADD13C,5.0X3.0*%\n"
                               "D10*\nX100000Y100000D03*\nX200000Y100000D03*\nX300000Y100000D03*\nD11*\n"
                               "X400000Y100000D03*\nD12*\nX500000Y100000D03*\nD13*\nX600000Y100000D03*\nM02*\n";
    const auto drill = [](double dx, double dy) {
        std::string text = "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\nT1C0.8\nT2C0.3\n%\nT1\n";
        // Each pad's centre, then both ends of the slot in the obround.
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{
                 {10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}, {60, 10}, {39.25, 10}, {40.75, 10}})
            text += "X" + NCDim(x + dx) + "Y" + NCDim(y + dy) + "\n";
        // Vias in the ring of the large pad, beside its own hole.
        return text + "T2\nX" + NCDim(60 + dx) + "Y" + NCDim(12 + dy) + "\nX" + NCDim(62 + dx) + "Y" + NCDim(10 + dy) +
               "\nM30\n";
    };
    struct TCase {
        const char* what;
        std::string drill;
        std::string error;
    } cases[] = {
        {"at the centres", drill(0, 0), ""},
        {"within the tolerance", drill(0.07, -0.07), ""},
        // The holes that stay on the obround's slot line still lie at its centre.
        {"shifted by 0.5 mm", drill(0.5, 0), "the drill file does not match the Gerber file: 7 of the 10 holes on its "
                                             "pads lie off the pads' centres (by more than 0.100 mm)"},
        {"shifted by 0.3 mm in Y", drill(0, 0.3), "the drill file does not match the Gerber file: 10 of the 10 holes on "
                                                  "its pads lie off the pads' centres (by more than 0.100 mm)"},
    };
    JudgeDrillCases(gerber, cases, [](TGWizModel&, const TCase&) {});
}

// A panel: tooling and breakaway holes, marked neither plated nor non-plated, lie between the
// boards off the copper. A tool none of whose holes lies on copper is taken as non-plated, however
// many holes it has, while such tools hold at most half of the holes; its holes must lie on the
// board. A file none of whose tools lies on copper is still refused.
TEST(GerberWizModel, UnmarkedToolsOffTheCopperAreNonPlated) {
    // Forty pads of 1.6 mm in rows at Y 10, 15, 20 and 50 mm, from 10 to 55 mm; the board is 100
    // by 100 mm.
    std::string gerber = std::string(GerberHeader) + "%ADD10C,1.6*%\nD10*\n";
    std::string onPads = "T1\n", fewOnPads = "T1\n";
    for (int y : {10, 15, 20, 50})
        for (int k = 0; k < 10; ++k) {
            gerber += "X" + std::to_string(100000 + 50000 * k) + "Y" + std::to_string(10000 * y) + "D03*\n";
            onPads += "X" + std::to_string(10 + 5 * k) + ".0Y" + std::to_string(y) + ".0\n";
            if (y == 10) fewOnPads += "X" + std::to_string(10 + 5 * k) + ".0Y" + std::to_string(y) + ".0\n";
        }
    gerber += "M02*\n";
    const std::string head = "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\nT1C0.8\nT2C3.2\nT3C0.5\n%\n";
    std::string tooling = "T2\nX2.0Y2.0\nX90.0Y2.0\nX2.0Y90.0\nX90.0Y90.0\n", breakaway = "T3\n";
    for (int k = 0; k < 20; ++k) breakaway += "X" + std::to_string(10 + 2 * k) + ".0Y30.0\n";
    struct TCase {
        const char* what;
        std::string drill;
        size_t groups; // taken; 0: refused
        std::string error;
    } cases[] = {
        {"a panel's tooling and breakaway holes", head + onPads + tooling + breakaway + "M30\n", 3, ""},
        {"no tool on the copper", head + tooling + breakaway + "M30\n", 0,
         "the drill file does not match the Gerber file: none of its 24 holes not marked non-plated lies on the copper"},
        {"most holes of tools off the copper", head + fewOnPads + tooling + breakaway + "M30\n", 0,
         "the drill file does not match the Gerber file: 24 of its 34 holes not marked non-plated are of tools none "
         "of whose holes lies on the copper"},
        {"a tooling hole off the board", head + onPads + tooling + "X150.0Y2.0\n" + breakaway + "M30\n", 0,
         "the drill file does not fit the board: 1 of its 65 holes lie off the board (X 0.000 to 100.000 mm, Y 0.000 "
         "to 100.000 mm), the first at X150.000 Y2.000 mm"},
    };
    JudgeDrillCases(gerber, cases,
                    [](TGWizModel& model, const TCase& c) { EXPECT_EQ(model.DrillGroupList.size(), c.groups); });
}

// Every hole, of any kind, lies on the board; the board may reach past the copper by the margin
// on every side, below and left of copper at negative coordinates too.
TEST(GerberWizModel, EveryHoleLiesOnTheBoard) {
    // Square pads of 1.6 mm at (10, 10), (30, 10) and (40, 12) mm on a board of 50 by 20 mm.
    const std::string gerber = std::string(GerberHeader) + "%ADD10R,1.6X1.6*%\nD10*\n" +
                               "X100000Y100000D03*\nX300000Y100000D03*\nX400000Y120000D03*\nM02*\n";
    const std::string plated = "M48\n;FORMAT={-:-/ absolute / metric / decimal}\nMETRIC\nT1C0.8\nT2C3.0\nT3C3.1\n"
                               "T4C3.2\nT5C3.3\n%\nT1\nX10.0Y10.0\nX30.0Y10.0\nX40.0Y12.0\n";
    {
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, gerber));
        model.Settings.BilletX = 50;
        model.Settings.BilletY = 20;
        // Four one-hole tools 300 mm off the board.
        LoadDrillTextAs(model, plated + "T2\nX310.0Y10.0\nT3\nX320.0Y10.0\nT4\nX330.0Y10.0\nT5\nX340.0Y10.0\nM30\n",
                        "the drill file does not fit the board: 4 of its 7 holes lie off the board (X 0.000 to "
                        "50.000 mm, Y 0.000 to 20.000 mm), the first at X310.000 Y10.000 mm");
        // A board set no larger than the copper: the holes may still lie within the margin round it.
        model.Settings.BilletX = 41;
        model.Settings.BilletY = 13;
        EXPECT_TRUE(LoadDrillTextAs(model, plated + "T2\nX45.0Y10.0\nT3\nX30.0Y17.5\nM30\n", ""));
    }
    // KiCad's non-plated holes of a board whose copper lies below and left of the origin: its
    // mounting holes lie inside the board's outline, below and left of the copper.
    const std::string below = std::string(GerberHeader) + "%ADD10R,1.6X1.6*%\nD10*\n" +
                              "X-300000Y-200000D03*\nX-100000Y-50000D03*\nM02*\n";
    const std::string npth = "M48\n; FORMAT={-:-/ absolute / metric / decimal}\n"
                             "; #@! TF.FileFunction,NonPlated,1,2,NPTH\nFMAT,2\nMETRIC\nT1C3.000\n%\nG90\nG05\nT1\n";
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(LoadGerberText(model, below));
    ASSERT_TRUE(model.AutoSizeBillet());
    EXPECT_TRUE(LoadDrillTextAs(model, npth + "X-33.5Y-23.5\nX-6.0Y-2.0\nT0\nM30\n", ""));
    LoadDrillTextAs(model, npth + "X-38.0Y-23.5\nT0\nM30\n",
                    "the drill file does not fit the board: 1 of its 1 holes lie off the board (X -35.800 to -4.200 mm, "
                    "Y -25.800 to 0.800 mm), the first at X-38.000 Y-23.500 mm");
}

// The groups carry the diameters the drill file states, in its units: tools of one diameter
// share a group; a tool without a stated diameter keeps a group of its own under its key, even
// where a stated diameter equals the key. The program's header, tool definitions and the
// operator program's reading of them give the same diameters.
TEST(GerberWizModel, DrillGroupsTakeTheStatedDiameters) {
    const std::string gerber = std::string(GerberHeader) + "%ADD10C,1.0*%\nD10*\n" +
                               "X100000Y100000D03*\nX200000Y100000D03*\nX300000Y200000D03*\nM02*\n";
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(LoadGerberText(model, gerber));
    TTempDir dir;
    ASSERT_TRUE(model.LoadDrillFile(dir.Write("board.drl", "M48\nMETRIC\nT1C1.000\nT2C1.0\nT4C0.803\nT5C5.0\n%\n"
                                                            "T1\nX10.0Y10.0\nT2\nX20.0Y10.0\nT3\nX30.0Y20.0\n"
                                                            "T4\nX10.0Y10.0\nT5\nX20.0Y10.0\nM30\n")))
        << model.ErrorText;
    ASSERT_DOUBLE_EQ(3 / 1000.0 + 0.8, 0.803); // tool 3's key
    struct TWant {
        double diameter;
        bool stated;
        size_t holes;
    } want[] = {{1.0, true, 2}, {0.803, false, 1}, {0.803, true, 1}, {5.0, true, 1}};
    ASSERT_EQ(model.DrillGroupList.size(), std::size(want));
    for (size_t g = 0; g < std::size(want); ++g) {
        SCOPED_TRACE(g);
        EXPECT_DOUBLE_EQ(model.DrillGroupList[g].DrillDiameter, want[g].diameter);
        EXPECT_EQ(model.DrillGroupList[g].DiameterStated, want[g].stated);
        EXPECT_EQ(model.DrillGroupList[g].Holes.size(), want[g].holes);
    }

    model.AutoSizeBillet();
    model.Settings.PilotOnly = false;
    model.Settings.OutputDrilling = true;
    ASSERT_TRUE(PreparePages(model)) << model.ErrorText;
    TNCProgramWriter writer(model);
    ASSERT_TRUE(writer.CreateCNCProgram("")) << writer.ErrorText;
    const auto has = [&](const std::string& line) {
        return std::find(writer.CNCStrings.begin(), writer.CNCStrings.end(), line) != writer.CNCStrings.end();
    };
    EXPECT_TRUE(has("(Drill T2 Diameter: 1.000mm"));
    EXPECT_TRUE(has("[TOOLDEF T0202 D1.0000"));
    EXPECT_TRUE(has("(Drill T5 Diameter: 5.000mm"));
    EXPECT_TRUE(has("[TOOLDEF T0505 D5.0000"));
    TParserMain parser;
    ASSERT_TRUE(parser.ReadStrings(writer.CNCStrings)) << parser.ErrorString();
    TProgram program;
    parser.FillProgram(program);
    for (const auto& group : model.DrillGroupList)
        EXPECT_NEAR(GetToolDiameter(program.ToolDefs, group.DrillToolNo), group.DrillDiameter, 5e-5);
}

// A drill file of many tools, some defined twice, some marked non-plated by comment, some without
// a diameter: the tool tables by number and the grouping through a map give what a plain search
// of every definition and of every group per hole gives (the oracle, AddDrillToGroup per hole).
TEST(GerberWizModel, ManyToolsGroupAsAPlainSearchDoes) {
    std::mt19937 random(51);
    std::uniform_int_distribution<int> toolOf(1, 400), sizeOf(1, 60), coin(0, 3);
    std::string drill = "M48\nMETRIC\n";
    std::map<int, double> diameter;   // the last definition of each tool
    std::map<int, bool> nonPlated;    // the first mark of each tool
    for (int k = 0; k < 600; ++k) {
        const int tool = toolOf(random);
        const bool marked = coin(random) == 0;
        drill += marked ? ";TYPE=NON_PLATED\n" : ";TYPE=PLATED\n";
        const double d = sizeOf(random) / 10.0;
        drill += "T" + std::to_string(tool) + "C" + NCDim(d) + "\n";
        diameter[tool] = d;
        nonPlated.emplace(tool, marked);
    }
    drill += "%\n";
    for (int k = 0; k < 3000; ++k)
        drill += "T" + std::to_string(toolOf(random)) + "\nX" + std::to_string(k % 50) + ".0Y" + std::to_string(k / 50) + ".0\n";
    drill += "M30\n";
    TGerberReader reader;
    ASSERT_TRUE(ReadDrillText(reader, drill)) << reader.LastErrorMessage;
    ASSERT_EQ(reader.DrillList.size(), 3000u);
    for (const TDrillPos& hole : reader.DrillList) {
        const auto stated = diameter.find(hole.Tool);
        ASSERT_EQ(hole.DiamStated, stated != diameter.end()) << hole.Tool;
        EXPECT_DOUBLE_EQ(hole.Diam, hole.DiamStated ? stated->second : hole.Tool / 1000.0 + 0.8);
        EXPECT_EQ(hole.NonPlated, hole.DiamStated && nonPlated[hole.Tool]);
    }
    TGWizModel fast, plain;
    fast.AddDrillsToGroups(reader.DrillList);
    for (const TDrillPos& hole : reader.DrillList) plain.AddDrillToGroup(hole.XPos, hole.YPos, hole.Diam, hole.DiamStated);
    ASSERT_EQ(fast.DrillGroupList.size(), plain.DrillGroupList.size());
    for (size_t g = 0; g < fast.DrillGroupList.size(); ++g) {
        const TDrillGroup &a = fast.DrillGroupList[g], &b = plain.DrillGroupList[g];
        EXPECT_EQ(a.DrillDiameter, b.DrillDiameter);
        EXPECT_EQ(a.DiameterStated, b.DiameterStated);
        EXPECT_EQ(a.DrillToolNo, b.DrillToolNo);
        ASSERT_EQ(a.Holes.size(), b.Holes.size());
        for (size_t h = 0; h < a.Holes.size(); ++h) EXPECT_EQ(a.Holes[h].Position, b.Holes[h].Position);
    }
}

// The share of holes on copper comes from a grid of the copper's loops, windows of pours
// included; a plain test of every hole against every loop is the oracle.
TEST(GerberWizModel, HolesOnCopperAgreeWithATestOfEveryLoop) {
    std::mt19937 random(37);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::uniform_int_distribution<int> at(0, 400000), tenths(2, 40);
        const auto size = [&] {
            const int t = tenths(random);
            return std::to_string(t / 10) + "." + std::to_string(t % 10);
        };
        std::string gerber = GerberHeader;
        for (int k = 0; k < 40; ++k)
            gerber += "%ADD" + std::to_string(10 + k) + (k % 2 ? "C," + size() : "R," + size() + "X" + size()) + "*%\n";
        for (int k = 0; k < 40; ++k)
            gerber += "D" + std::to_string(10 + k) + "*\nX" + std::to_string(at(random)) + "Y" + std::to_string(at(random)) + "D03*\n";
        // Every other board has a pour with a window cleared in it.
        if (round % 2)
            gerber += Pour("0", "0", std::to_string(at(random)), std::to_string(at(random))) + "%LPC*%\n" +
                      Pour(std::to_string(at(random) / 4), std::to_string(at(random) / 4), std::to_string(at(random) / 2),
                           std::to_string(at(random) / 2)) +
                      "%LPD*%\n";
        gerber += "M02*\n";
        TQuietUi quiet;
        TGWizModel model;
        ASSERT_TRUE(LoadGerberText(model, gerber));
        std::string drill = "M48\nMETRIC,TZ,000.000\n%\nT1\n";
        for (int k = 0; k < 300; ++k)
            drill += "X" + std::to_string(at(random) / 10) + "Y" + std::to_string(at(random) / 10) + "\n";
        TTempDir dir;
        model.LoadDrillFile(dir.Write("board.drl", drill));
        ASSERT_EQ(model.GerberData.DrillList.size(), 300u);
        const auto& outline = model.Circuit.Outline();
        ASSERT_TRUE(outline.has_value());
        size_t on = 0;
        // Inside an odd number of loops: the outline's loops do not cross, so that is inside an
        // exterior and not inside a hole of it.
        for (const auto& hole : model.GerberData.DrillList) {
            bool in = false;
            for (const auto& loop : *outline)
                for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++)
                    if ((loop[i].y > hole.YPos) != (loop[j].y > hole.YPos) &&
                        hole.XPos < (double(loop[j].x) - loop[i].x) * (hole.YPos - loop[i].y) /
                                            (double(loop[j].y) - loop[i].y) + loop[i].x)
                        in = !in;
            on += in;
        }
        EXPECT_EQ(model.DrillHolesOnCopper(), static_cast<double>(on) / 300.0);
    }
}
