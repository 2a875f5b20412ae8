// The preview's scene without GL: the copper solid, the datum mark, the cutter-path lines, the mirror\n// and picking.

#include "pcbwizard/gui/PreviewScene.h"
#include "WizardGuiSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

TContourNodes Loop(std::initializer_list<std::pair<float, float>> points) {
    TContourNodes loop;
    for (const auto& p : points) loop.push_back({p.first, p.second, 0});
    return loop;
}

// Area of the triangles that face along Normal, as seen from that side.
double FaceArea(const TMesh& mesh, float normalZ) {
    double area = 0;
    for (size_t i = 0; i + 17 < mesh.Data.size(); i += 18) {
        if (mesh.Data[i + 5] != normalZ) continue;
        const QVector3D a(mesh.Data[i], mesh.Data[i + 1], 0), b(mesh.Data[i + 6], mesh.Data[i + 7], 0),
            c(mesh.Data[i + 12], mesh.Data[i + 13], 0);
        area += QVector3D::crossProduct(b - a, c - a).z() / 2 * normalZ;
    }
    return area;
}

} // namespace

TEST(PreviewScene, CopperSolidCoversTheOutlineAndItsWallsFaceOut) {
    // A 10 x 10 exterior (counter-clockwise) with a 4 x 4 hole (clockwise), a 1 x 1 island in the
    // hole, and a separate triangle; the hole is listed before its exterior.
    const TOutline outline = {Loop({{3, 3}, {3, 7}, {7, 7}, {7, 3}}), Loop({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                              Loop({{4.5f, 4.5f}, {5.5f, 4.5f}, {5.5f, 5.5f}, {4.5f, 5.5f}}),
                              Loop({{20, 0}, {22, 0}, {21, 2}})};
    TMesh mesh;
    ASSERT_TRUE(BuildExtrusion(outline, CopperBottom, CopperTop, CopperSmoothingAngle, mesh));
    // Top and bottom both cover the copper, each seen from its own side counter-clockwise.
    EXPECT_NEAR(FaceArea(mesh, 1), 100 - 16 + 1 + 2, 1e-4);
    EXPECT_NEAR(FaceArea(mesh, -1), 100 - 16 + 1 + 2, 1e-4);
    for (size_t i = 0; i < mesh.Data.size(); i += 6) {
        const float z = mesh.Data[i + 2];
        EXPECT_TRUE(z == CopperBottom || z == CopperTop);
    }
    // Walls: two triangles per edge, normals pointing away from the copper.
    size_t walls = 0;
    for (size_t i = 0; i + 17 < mesh.Data.size(); i += 18) {
        if (mesh.Data[i + 5] != 0) continue;
        walls += 3;
        // The middle of the triangle lies on its edge; one step out along the normal leaves the
        // copper of the square with its hole.
        const QVector3D middle = QVector3D(mesh.Data[i] + mesh.Data[i + 6] + mesh.Data[i + 12],
                                           mesh.Data[i + 1] + mesh.Data[i + 7] + mesh.Data[i + 13], 0) / 3;
        const QVector3D out = middle + QVector3D(mesh.Data[i + 3], mesh.Data[i + 4], 0) * 0.01f;
        const bool inSquare = out.x() > 0 && out.x() < 10 && out.y() > 0 && out.y() < 10;
        const bool inIsland = out.x() > 4.5f && out.x() < 5.5f && out.y() > 4.5f && out.y() < 5.5f;
        const bool inHole = out.x() > 3 && out.x() < 7 && out.y() > 3 && out.y() < 7 && !inIsland;
        if (middle.x() <= 10) {
            EXPECT_FALSE(inSquare && !inHole) << middle.x() << "," << middle.y();
        }
    }
    EXPECT_EQ(walls, (4 + 4 + 4 + 3) * 6u);
    // A node of no area gives nothing, not a failure.
    EXPECT_TRUE(BuildExtrusion({Loop({{0, 0}, {1, 1}})}, 0, 1, 5, mesh));
    EXPECT_TRUE(mesh.Data.empty());
}

TEST(PreviewScene, WallsAreSmoothOnlyWhereTheyMeetAlmostFlat) {
    // A 64-gon circle (5.6 degrees apart: sharp) and a 128-gon (2.8 degrees: smooth).
    for (const int sides : {64, 128}) {
        TContourNodes circle;
        for (int i = 0; i < sides; ++i)
            circle.push_back({static_cast<float>(std::cos(2 * M_PI * i / sides)),
                              static_cast<float>(std::sin(2 * M_PI * i / sides)), 0});
        TMesh mesh;
        ASSERT_TRUE(BuildExtrusion({circle}, 0, 0.1f, 5, mesh));
        // The first wall's first corner: its normal is the radius there when smooth.
        size_t i = 0;
        while (mesh.Data[i + 5] != 0) i += 6;
        const QVector3D p(mesh.Data[i], mesh.Data[i + 1], 0), n(mesh.Data[i + 3], mesh.Data[i + 4], 0);
        const double angle = std::acos(std::clamp(QVector3D::dotProduct(p.normalized(), n), -1.0f, 1.0f)) * 180 / M_PI;
        if (sides == 128)
            EXPECT_LT(angle, 0.01);
        else
            EXPECT_NEAR(angle, 180.0 / sides, 0.01);
    }
}

TEST(PreviewScene, DatumMarkShowsTwoQuartersARingAndItsAxes) {
    // Every corner of the mark: the quarters fill the upper left and lower right, the thin ring
    // goes all round.
    const TMesh mark = BuildDatumMark();
    std::set<int> quarters;
    int ringCorners = 0;
    for (size_t i = 0; i + 5 < mark.Data.size(); i += 6) {
        const float x = mark.Data[i], y = mark.Data[i + 1], r = std::hypot(x, y);
        EXPECT_EQ(mark.Data[i + 2], 0);
        EXPECT_EQ(mark.Data[i + 5], 1) << "faces up";
        if (r > 1.51f) {
            EXPECT_LE(r, 1.5401f);
            ++ringCorners;
            continue;
        }
        ASSERT_GE(r, 0.0499f);
        ASSERT_LE(x * y, 1e-6f) << "only the upper left and lower right quarters";
        if (std::fabs(x) > 0.01f && std::fabs(y) > 0.01f) quarters.insert(x < 0 ? 2 : 4);
    }
    EXPECT_EQ(quarters, (std::set<int>{2, 4}));
    EXPECT_GE(ringCorners, 32 * 6);

    struct TAxis {
        QVector3D to;
        TRgba colour;
    } axes[] = {{{-500, 0, 0}, {0.5f, 0, 0, 1}}, {{500, 0, 0}, {1, 0, 0, 1}},  {{0, -500, 0}, {0, 0.5f, 0, 1}},
                {{0, 500, 0}, {0, 1, 0, 1}},     {{0, 0, -500}, {0, 0, 0.5f, 1}}, {{0, 0, 500}, {0, 0, 1, 1}}};
    const auto lines = BuildDatumAxes(500);
    ASSERT_EQ(lines.size(), std::size(axes));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].From, QVector3D(0, 0, 0));
        EXPECT_EQ(lines[i].To, axes[i].to);
        EXPECT_EQ(lines[i].Colour.r, axes[i].colour.r);
        EXPECT_EQ(lines[i].Colour.g, axes[i].colour.g);
        EXPECT_EQ(lines[i].Colour.b, axes[i].colour.b);
    }
}

TEST(PreviewScene, MirrorTurnsInXOrYAndNeverInZ) {
    struct TCase {
        bool x, y;
        QVector3D in, out;
    } cases[] = {
        {false, false, {30, 20, 0.1f}, {30, 20, 0.1f}},
        {true, false, {30, 20, 0.1f}, {70, 20, 0.1f}},
        {false, true, {30, 20, 0.1f}, {30, 60, 0.1f}},
    };
    for (const auto& c : cases) {
        TSceneMirror mirror;
        mirror.MirrorX = c.x;
        mirror.MirrorY = c.y;
        mirror.ShiftX = 100;
        mirror.ShiftY = 80;
        EXPECT_EQ(mirror.Map(c.in), c.out);
        EXPECT_NEAR((mirror.Matrix().map(c.in) - c.out).length(), 0, 1e-4);
        EXPECT_EQ(mirror.Flips(), c.x != c.y);
    }
}

TEST(PreviewScene, PickingFindsTheNearestShownObject) {
    TPreviewScene scene;
    scene.BoardVisible = true;
    scene.BoardSize = QVector3D(100, 80, 1.6f);
    scene.BoardCentre = QVector3D(50, 40, -0.8f);
    ASSERT_TRUE(BuildExtrusion({Loop({{60, 10}, {70, 10}, {70, 20}, {60, 20}})}, CopperBottom, CopperTop, 5, scene.Copper));
    scene.Drills = {TPreviewGroup{true, {{10, 20, 0.4f, false}, {30, 20, 0.5f, false}}},
                    TPreviewGroup{false, {{50, 50, 0.5f, false}}}};
    scene.DrillsVisible = true;
    const QVector3D down(0, 0, -1);
    struct TCase {
        const char* what;
        QVector3D origin, direction;
        TPick::TKind kind;
        int group, hole;
    } cases[] = {
        {"hole from above", {30.2f, 20.1f, 50}, down, TPick::pkHole, 0, 1},
        {"first hole", {10, 20.3f, 50}, down, TPick::pkHole, 0, 0},
        {"just beside a hole: the board", {10.5f, 20, 50}, down, TPick::pkBoard, -1, -1},
        {"copper", {65, 15, 50}, down, TPick::pkCopper, -1, -1},
        {"a hole of an unchecked group is not there", {50, 50, 50}, down, TPick::pkBoard, -1, -1},
        {"beside the board", {-20, 20, 50}, down, TPick::pkNone, -1, -1},
        {"hole from the side, in front of the board", {-10, 20, 2}, QVector3D(1, 0, 0), TPick::pkHole, 0, 0},
        {"looking away", {30, 20, 50}, QVector3D(0, 0, 1), TPick::pkNone, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TPick pick = PickObject(scene, c.origin, c.direction);
        EXPECT_EQ(pick.Kind, c.kind);
        EXPECT_EQ(pick.Group, c.group);
        EXPECT_EQ(pick.Hole, c.hole);
    }
    // Holes hidden on the early pages cannot be picked.
    scene.DrillsVisible = false;
    EXPECT_EQ(PickObject(scene, {30.2f, 20.1f, 50}, down).Kind, TPick::pkBoard);
    // Mirrored in X about 100: the hole at x = 30 is shown, and picked, at x = 70; the copper at 30 to 40.
    scene.DrillsVisible = true;
    scene.Mirror.MirrorX = true;
    scene.Mirror.ShiftX = 100;
    EXPECT_EQ(PickObject(scene, {70, 20, 50}, down).Hole, 1);
    EXPECT_EQ(PickObject(scene, {30.2f, 20.1f, 50}, down).Kind, TPick::pkBoard);
    EXPECT_EQ(PickObject(scene, {35, 15, 50}, down).Kind, TPick::pkCopper);
}

TEST(PreviewScene, CutterPathLinesLieAtTheMachinedPlaces) {
    wizgui::App();
    ui::TRecordingUi quiet;
    ui::TUiGuard guard(quiet);
    wizgui::TTempFolder dir;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(dir.Write("board.gbr", wizgui::RectangleBoard(5, 10, 25, 30))));
    model.Settings.BilletX = 100;
    model.Settings.BilletY = 80;
    ASSERT_TRUE(model.CalculateToolPaths());
    const auto& loops = *model.ToolPath.Outline();
    ASSERT_EQ(loops.size(), 1u);

    struct TCase {
        const char* what;
        bool solder, vertically;
        double (*x)(double), (*y)(double);
    } cases[] = {
        {"component side", false, false, [](double x) { return x; }, [](double y) { return y; }},
        {"solder side turned horizontally", true, false, [](double x) { return 100 - x; }, [](double y) { return y; }},
        {"solder side turned vertically", true, true, [](double x) { return x; }, [](double y) { return 80 - y; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model.Settings.SolderSide = c.solder;
        model.Settings.TurnVertically = c.vertically;
        model.ComponentSideButtClick();
        const TLineStrips strips = BuildCutterPathStrips(model);
        ASSERT_EQ(strips.StripCount(), 1u);
        ASSERT_EQ(strips.Count[0], static_cast<int>(loops[0].size()) + 1);
        for (size_t i = 0; i <= loops[0].size(); ++i) {
            const auto& node = loops[0][i % loops[0].size()];
            EXPECT_NEAR(strips.Points[3 * i], c.x(node.x), 1e-4);
            EXPECT_NEAR(strips.Points[3 * i + 1], c.y(node.y), 1e-4);
            EXPECT_FLOAT_EQ(strips.Points[3 * i + 2], CutterPathZ);
        }
    }
    // The extra passes join the drawing while they are switched on.
    model.Settings.ExtraPasses = true;
    model.Settings.PassCount = 2;
    ASSERT_TRUE(model.CalculateToolPaths());
    EXPECT_EQ(BuildCutterPathStrips(model).StripCount(), 3u);
    model.Settings.ExtraPasses = false;
    EXPECT_EQ(BuildCutterPathStrips(model).StripCount(), 1u);
}
