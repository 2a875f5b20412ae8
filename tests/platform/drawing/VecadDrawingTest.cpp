// The drawing's content without a window: handles, layers and walks, erase and purge, the
// inspectable entity model, extents and the palette.

#include "platform/drawing/ColorValue.h"
#include "platform/drawing/VecadDrawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Walks one layer from its first entity, following next until the handle is 0, the value for none.
std::vector<TVecadHandle> Walk(const TVecadDrawing& d, TVecadHandle layer) {
    std::vector<TVecadHandle> handles;
    for (TVecadHandle h = d.LayerGetFirstEntity(layer); h != 0; h = d.LayerGetNextEntity(layer, h))
        handles.push_back(h);
    return handles;
}

} // namespace

// Layers and entities draw their handles from one space, so a layer handle never equals an entity
// handle.
TEST(VecadDrawing, HandlesAreUniqueAndNonZero) {
    TVecadDrawing d;
    // Two buffered vertices are enough for AddPolyline to make a polyline.
    d.AddVertex(0, 0, 0);
    d.AddVertex(1, 1, 0);
    const std::vector<TVecadHandle> handles = {d.GetFirstLayer(),
                                               d.AddLayer("second"),
                                               d.AddPoint(1, 2, 3),
                                               d.AddLine(0, 0, 0, 1, 1, 1),
                                               d.AddRect(5, 5, 0, 2, 1, 0),
                                               d.AddArc(0, 0, 0, 3, 0, Pi),
                                               d.AddPolyline()};
    const std::set<TVecadHandle> unique(handles.begin(), handles.end());
    EXPECT_EQ(unique.size(), handles.size());
    EXPECT_EQ(unique.count(0), 0u);
}

// Each case runs on a fresh drawing: the add returns 0, no entity is held and no extents exist.
TEST(VecadDrawing, UnusableGeometryAddsNothing) {
    struct Case {
        const char* what;
        std::function<TVecadHandle(TVecadDrawing&)> add;
    };
    const Case cases[] = {
        {"point NaN", [](TVecadDrawing& d) { return d.AddPoint(NaN, 0, 0); }},
        {"line infinite end", [](TVecadDrawing& d) { return d.AddLine(0, 0, 0, Inf, 0, 0); }},
        {"rect negative width", [](TVecadDrawing& d) { return d.AddRect(0, 0, 0, -1, 1, 0); }},
        {"rect NaN angle", [](TVecadDrawing& d) { return d.AddRect(0, 0, 0, 1, 1, NaN); }},
        {"arc negative radius", [](TVecadDrawing& d) { return d.AddArc(0, 0, 0, -2, 0, 1); }},
        {"arc NaN sweep", [](TVecadDrawing& d) { return d.AddArc(0, 0, 0, 2, 0, NaN); }},
        {"polyline of one vertex",
         [](TVecadDrawing& d) {
             // A single vertex cannot make a polyline.
             d.AddVertex(1, 1, 0);
             return d.AddPolyline();
         }},
        {"polyline with a NaN point",
         [](TVecadDrawing& d) {
             return d.AddPolylinePoints({{0, 0}, {NaN, 1}});
         }},
    };
    for (const Case& c : cases) {
        TVecadDrawing d;
        EXPECT_EQ(c.add(d), 0) << c.what;
        EXPECT_EQ(d.EntityCount(), 0u) << c.what;
        EXPECT_FALSE(d.Extents().has_value()) << c.what;
    }
    TVecadDrawing d;
    // A NaN vertex is refused and not buffered.
    EXPECT_FALSE(d.AddVertex(NaN, 0, 0));
    EXPECT_EQ(d.VertexCount(), 0u);
}

TEST(VecadDrawing, LayerWalkEraseAndPurge) {
    TVecadDrawing d;
    const TVecadHandle layer0 = d.GetFirstLayer();
    // New entities go to the current layer, which is at first the first layer, so a and c land on
    // layer0 and b and e on layer1.
    const TVecadHandle a = d.AddPoint(0, 0, 0);
    const TVecadHandle layer1 = d.AddLayer("rapids");
    ASSERT_TRUE(d.SetCurLayer(layer1));
    const TVecadHandle b = d.AddLine(0, 0, 0, 1, 0, 0);
    ASSERT_TRUE(d.SetCurLayer(layer0));
    const TVecadHandle c = d.AddPoint(2, 2, 0);
    ASSERT_TRUE(d.SetCurLayer(layer1));
    const TVecadHandle e = d.AddPoint(3, 3, 0);

    EXPECT_EQ(d.GetNextLayer(layer0), layer1);
    EXPECT_EQ(d.GetNextLayer(layer1), 0);
    EXPECT_EQ(Walk(d, layer0), (std::vector<TVecadHandle>{a, c}));
    EXPECT_EQ(Walk(d, layer1), (std::vector<TVecadHandle>{b, e}));
    // An unknown layer or entity handle ends a walk at once.
    EXPECT_EQ(d.LayerGetFirstEntity(12345), 0);
    EXPECT_EQ(d.LayerGetNextEntity(layer0, 12345), 0);

    // Erasing each entity as the walk reaches it still walks all of them, as clearing the
    // drawing does; the erased ones are then out of every walk.
    std::vector<TVecadHandle> seen;
    // LayerGetNextEntity must still find the entity after one that was just erased, or this nested
    // walk would stop early.
    for (TVecadHandle layer = d.GetFirstLayer(); layer != 0; layer = d.GetNextLayer(layer))
        for (TVecadHandle h = d.LayerGetFirstEntity(layer); h != 0; h = d.LayerGetNextEntity(layer, h)) {
            seen.push_back(h);
            EXPECT_TRUE(d.EntityErase(h, true));
        }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_TRUE(Walk(d, layer0).empty());
    // Erasing only marks an entity, so the count still includes the four erased ones.
    EXPECT_EQ(d.EntityCount(), 4u);       // still held until purged
    // Passing false to EntityErase clears the mark and puts the entity back into its layer's walk.
    EXPECT_TRUE(d.EntityErase(c, false)); // and can come back
    EXPECT_EQ(Walk(d, layer0), (std::vector<TVecadHandle>{c}));
    EXPECT_TRUE(d.EntityErase(c, true));

    ASSERT_TRUE(d.SetCurLayer(layer0));
    EXPECT_EQ(d.Purge(3), 5); // four entities and the empty layer
    EXPECT_EQ(d.EntityCount(), 0u);
    // Purging removed layer1, which no longer held any entity.
    EXPECT_EQ(d.GetNextLayer(layer0), 0);
    // Purged handles are unknown: lookups, erase and colour changes on them all fail.
    EXPECT_FALSE(d.Entity(a).has_value());
    EXPECT_FALSE(d.EntityErase(b, false));
    EXPECT_FALSE(d.EntityPutColor(e, 1));

    // New handles never repeat purged ones.
    const TVecadHandle f = d.AddPoint(0, 0, 0);
    // Handles only grow, so a purged handle is never given out again.
    EXPECT_GT(f, e);
    EXPECT_EQ(Walk(d, layer0), (std::vector<TVecadHandle>{f}));
}

TEST(VecadDrawing, PurgeKeepsTheSurvivorsGeometry) {
    TVecadDrawing d;
    const TVecadHandle gone = d.AddPolylinePoints({{0, 0}, {1, 1}});
    const TVecadHandle kept = d.AddPolylinePoints({{5, 5}, {6, 5}, {6, 6}});
    d.EntityErase(gone, true);
    EXPECT_EQ(d.Purge(1), 1);
    const auto entity = d.Entity(kept);
    ASSERT_TRUE(entity.has_value());
    // The kept polyline's three points must come through the purge unchanged.
    EXPECT_EQ(entity->Points, (std::vector<QPointF>{{5, 5}, {6, 5}, {6, 6}}));
    // The extents come from the kept polyline alone: 5 to 6 on both axes.
    EXPECT_EQ(d.Extents(), QRectF(QPointF(5, 5), QPointF(6, 6)));
}

TEST(VecadDrawing, EntityModelHoldsWhatWasAdded) {
    TVecadDrawing d;
    // The current colour is stamped onto each entity added after it is set.
    ASSERT_TRUE(d.SetCurColor(32));
    // A rectangle is given by its centre, width, height and angle, and P1 holds the centre, z
    // included.
    const auto rect = d.Entity(d.AddRect(60, 60, 1, 100, 80, 0));
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->Type, TVecadEntityType::Rect);
    EXPECT_EQ(rect->Color, 32);
    EXPECT_DOUBLE_EQ(rect->P1.X, 60);
    EXPECT_DOUBLE_EQ(rect->P1.Y, 60);
    EXPECT_DOUBLE_EQ(rect->P1.Z, 1);
    EXPECT_DOUBLE_EQ(rect->Width, 100);
    EXPECT_DOUBLE_EQ(rect->Height, 80);
    EXPECT_FALSE(rect->Erased);
    EXPECT_EQ(rect->Layer, d.GetFirstLayer());

    d.SetCurColor(3);
    // An arc takes its centre, radius, start angle and sweep; the negative sweep is stored as
    // given.
    const auto arc = d.Entity(d.AddArc(1, 2, 0, 5, Pi / 2, -Pi / 4));
    ASSERT_TRUE(arc.has_value());
    EXPECT_EQ(arc->Type, TVecadEntityType::Arc);
    EXPECT_EQ(arc->Color, 3);
    EXPECT_DOUBLE_EQ(arc->Radius, 5);
    EXPECT_DOUBLE_EQ(arc->StartAngle, Pi / 2);
    EXPECT_DOUBLE_EQ(arc->ArcAngle, -Pi / 4);

    const TVecadHandle line = d.AddLine(1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(d.EntityPutColor(line, 5));
    // PaletteSize itself is out of range, so the colour stays 5.
    EXPECT_FALSE(d.EntityPutColor(line, TVecadDrawing::PaletteSize));
    EXPECT_EQ(d.Entity(line)->Color, 5);
    EXPECT_DOUBLE_EQ(d.Entity(line)->P2.Z, 6);

    // The vertex buffer becomes one polyline and is empty afterwards.
    d.AddVertex(0, 0, 0);
    d.AddVertex(1, 0, 0);
    d.AddVertex(1, 1, 0);
    // AddPolyline(true) makes a closed polyline from the buffered vertices.
    const auto poly = d.Entity(d.AddPolyline(true));
    ASSERT_TRUE(poly.has_value());
    EXPECT_EQ(poly->Type, TVecadEntityType::Polyline);
    EXPECT_TRUE(poly->Closed);
    EXPECT_EQ(poly->Points.size(), 3u);
    EXPECT_EQ(d.VertexCount(), 0u);
}

TEST(VecadDrawing, ExtentsOfEachKind) {
    struct Case {
        const char* what;
        std::function<void(TVecadDrawing&)> add;
        // Model y grows upward, so a QRectF's top() here holds the lowest model y.
        QRectF expected; // left, bottom, width, height in model millimetres
    };
    const Case cases[] = {
        {"one point has no area", [](TVecadDrawing& d) { d.AddPoint(3, 4, 0); }, QRectF(3, 4, 0, 0)},
        {"line", [](TVecadDrawing& d) { d.AddLine(5, -1, 0, -2, 3, 9); }, QRectF(-2, -1, 7, 4)},
        {"rect centred", [](TVecadDrawing& d) { d.AddRect(60, 60, 0, 100, 80, 0); }, QRectF(10, 20, 100, 80)},
        {"rect turned a quarter", [](TVecadDrawing& d) { d.AddRect(0, 0, 0, 4, 2, Pi / 2); },
         QRectF(-1, -2, 2, 4)},
        {"arc first quadrant anticlockwise", [](TVecadDrawing& d) { d.AddArc(0, 0, 0, 2, 0, Pi / 2); },
         QRectF(0, 0, 2, 2)},
        {"arc over the top clockwise", [](TVecadDrawing& d) { d.AddArc(0, 0, 0, 2, Pi, -Pi); },
         QRectF(-2, 0, 4, 2)},
        {"arc through the bottom anticlockwise", [](TVecadDrawing& d) { d.AddArc(0, 0, 0, 2, Pi, Pi); },
         QRectF(-2, -2, 4, 2)},
        {"full circle", [](TVecadDrawing& d) { d.AddArc(1, 1, 0, 1, 0.3, -2 * Pi); }, QRectF(0, 0, 2, 2)},
        {"polyline",
         [](TVecadDrawing& d) {
             d.AddPolylinePoints({{0, 0}, {10, -5}, {3, 7}});
         },
         QRectF(0, -5, 10, 12)},
        {"erased entities do not count",
         [](TVecadDrawing& d) {
             d.AddPoint(0, 0, 0);
             // An erased point far away must not widen the extents.
             d.EntityErase(d.AddPoint(100, 100, 0), true);
             d.AddPoint(1, 1, 0);
         },
         QRectF(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        TVecadDrawing d;
        c.add(d);
        const auto extents = d.Extents();
        ASSERT_TRUE(extents.has_value()) << c.what;
        // Edges are compared with a tolerance because endpoints computed with sin and cos are not
        // exact.
        EXPECT_NEAR(extents->left(), c.expected.left(), 1e-9) << c.what;
        EXPECT_NEAR(extents->top(), c.expected.top(), 1e-9) << c.what;
        EXPECT_NEAR(extents->right(), c.expected.right(), 1e-9) << c.what;
        EXPECT_NEAR(extents->bottom(), c.expected.bottom(), 1e-9) << c.what;
    }
}

TEST(VecadDrawing, PaletteAndColourValues) {
    // Colour values as the host gives them (0x00BBGGRR) and what they mean.
    struct Case {
        std::int32_t value;
        int r, g, b;
    };
    const Case cases[] = {{16711935, 255, 0, 255}, {0, 0, 0, 0},         {16646142, 254, 255, 253},
                          {8421376, 0, 128, 128},  {8388608, 0, 0, 128}, {15725293, 237, 242, 239},
                          {239, 239, 0, 0},        {51712, 0, 202, 0}};
    for (const Case& c : cases) {
        // The conversion must hold both ways; for example 239 has only the low byte set, so it is
        // red 239.
        EXPECT_EQ(fromTColor(c.value), QColor(c.r, c.g, c.b)) << c.value;
        EXPECT_EQ(toTColor(QColor(c.r, c.g, c.b)), c.value) << c.value;
    }

    TVecadDrawing d;
    // Index 263 is accepted, so the palette holds more than 256 entries.
    EXPECT_TRUE(d.SetColor(263, fromTColor(8421376).rgb()));
    EXPECT_EQ(d.Color(263), qRgb(0, 128, 128));
    EXPECT_FALSE(d.SetColor(-1, 0));
    EXPECT_FALSE(d.SetColor(TVecadDrawing::PaletteSize, 0));
    // Refused indices leave the current colour at its default of 7.
    EXPECT_FALSE(d.SetCurColor(TVecadDrawing::PaletteSize));
    EXPECT_EQ(d.CurColor(), 7);
    // The indices the program draws with but never sets are distinct and readable on white.
    for (int index : {1, 3, 5, 7, 32}) {
        // Each index must differ from the background at index 0, and its grey level must stay
        // under 200.
        EXPECT_NE(d.Color(index), d.Color(0)) << index;
        EXPECT_LT(qGray(d.Color(index)), 200) << index;
    }
}
