// The wizard model: pass diameters and outlines, the isolation warning, drill groups and their
// tools, the board-side mirror, machining orders and directions, ghost holes.

#include "WizardModelSupport.h"

#include <gtest/gtest.h>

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

    // Groups take 2..16, then start again; the engraving cutter's tool is passed over.
    model.ClearDrillGroups();
    for (int n = 1; n <= 17; ++n) model.AddDrillToGroup(0, 0, 0.8 + n / 1000.0);
    EXPECT_EQ(model.DrillGroupList[14].DrillToolNo, 16);
    EXPECT_EQ(model.DrillGroupList[15].DrillToolNo, 2);
    EXPECT_EQ(model.DrillGroupList[16].DrillToolNo, 2);
    // A new cutter tool moves the defaults out of its way, not the tools the user picked.
    model.SetGroupTool(0, 9);
    model.SetCutterTool(3);
    EXPECT_EQ(model.DrillGroupList[0].DrillToolNo, 9);
    EXPECT_EQ(model.DrillGroupList[1].DrillToolNo, 4);
    EXPECT_EQ(model.DrillGroupList[2].DrillToolNo, 4);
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
    EXPECT_DOUBLE_EQ(model.DrillGroupList[0].DrillDiameter, 0.801);
    EXPECT_EQ(model.DrillGroupList[0].Holes.size(), 4u);
    EXPECT_FLOAT_EQ(model.DrillGroupList[1].Holes[1].Position.y, 20.0f);

    // A file that is not a drill file keeps the groups; one beyond 1000 mm leaves none.
    TTempDir dir;
    EXPECT_FALSE(model.LoadDrillFile(dir.Write("empty.drl", "M48\nT1C0.8\n%\nM30\n")));
    EXPECT_EQ(model.DrillGroupList.size(), 2u);
    EXPECT_FALSE(model.LoadDrillFile(dir.Write("far.drl", "T1\nX100000Y100000\nX10005000Y100000\n")));
    EXPECT_TRUE(model.DrillGroupList.empty());
    EXPECT_EQ(quiet.recorder.Messages(),
              (std::vector<std::string>{DrillOpenFailedText, DrillMismatchText}));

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
        model.AutoSizeBillet();
        EXPECT_DOUBLE_EQ(model.Settings.BilletX, c.sizeX);
        EXPECT_DOUBLE_EQ(model.Settings.BilletY, c.sizeY);
        EXPECT_DOUBLE_EQ(model.BilletCentreX, c.centreX);
        EXPECT_DOUBLE_EQ(model.BilletCentreY, c.centreY);
    }
    TGWizSettings s;
    EXPECT_EQ(s.RetractString, "3");
    s.SetRetractFromUser(-1);
    EXPECT_EQ(s.RetractString, "3");
    EXPECT_EQ(s.SetRetractFromHost(0.2), 3);
    EXPECT_EQ(s.RetractString, "3.000");
    s.SetRetractFromHost(5);
    EXPECT_EQ(s.RetractString, "5.000");
}
