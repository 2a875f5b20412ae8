#include "pcbwizard/ContourOffset.h"

#include "WizardTestSupport.h"

#include <gtest/gtest.h>

using namespace wiztest;

namespace {

TMultiPolygon Single(const TContourNodes& c) {
    TMultiPolygon mp;
    mp.EditContours().push_back(c);
    return mp;
}

constexpr double Pi = 3.14159265358979323846;

} // namespace

TEST(ContourOrientation, ClockwiseBySignedArea) {
    const TContourNodes ccw = Rect(0, 0, 10, 10);
    TContourNodes ccwClosed = ccw;
    ccwClosed.push_back(ccw.front());
    EXPECT_FALSE(IsContourClockwise(Single(ccw), 0));
    EXPECT_TRUE(IsContourClockwise(Single(Reversed(ccw)), 0));
    EXPECT_FALSE(IsContourClockwise(Single(ccwClosed), 0));
    EXPECT_TRUE(IsContourClockwise(Single(Reversed(ccwClosed)), 0));
    EXPECT_FALSE(IsContourClockwise(Single({{1, 1, 0}}), 0));
    EXPECT_FALSE(IsContourClockwise(Single(ccw), 3)); // no such contour
}

TEST(ContourNodes, CloseAndThin) {
    // Equal in x and y within 0.000001, different in z: already closed.
    TContourNodes c{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.0000005f, 0, 5}};
    CloseContour(c);
    EXPECT_EQ(c.size(), 4u);
    TContourNodes open = Rect(0, 0, 1, 1);
    CloseContour(open);
    ASSERT_EQ(open.size(), 5u);
    EXPECT_EQ(open.back(), open.front());

    TMultiPolygon mp = Single({{0, 0, 0}, {0.00005f, 0, 0}, {0.00008f, 0, 0}, {1, 0, 0}});
    RemoveCloseNodes(mp, 0.0001);
    ASSERT_EQ(mp.Contour(0).size(), 3u);
    EXPECT_FLOAT_EQ(mp.Contour(0)[1].x, 0.00008f);
}

TEST(ContourOffset, SquareGrowsWithRoundedCorners) {
    TMultiPolygon mp = Single(Rect(0, 0, 10, 10));
    OffsetMultiPolygon(mp, -0.5, 0);
    ASSERT_EQ(mp.ContourCount(), 1);
    const auto& c = mp.Contour(0);
    EXPECT_EQ(c.front(), c.back()) << "closed";
    // Each corner: a quarter arc of radius 0.5 (0.785 mm) in round(0.785 / 0.3) = 3 chords.
    const double chordLoss = 4 * (Pi / 4 * 0.25 - 3 * 0.5 * 0.25 * std::sin(Pi / 6));
    EXPECT_NEAR(OutlineArea(mp), 121 - (1 - Pi / 4) * 0.25 * 4 - chordLoss, 1e-3);
    for (const auto& p : c) {
        const double dx = std::max({0.0, -double(p.x), p.x - 10.0});
        const double dy = std::max({0.0, -double(p.y), p.y - 10.0});
        EXPECT_NEAR(std::hypot(dx, dy), 0.5, 1e-4) << p.x << "," << p.y;
    }
}

TEST(ContourOffset, CornerArcsOnlyWhereTheyMatter) {
    struct TCase {
        const char* name;
        TContourNodes contour;
        double offset;
        size_t nodes; // of the rebuilt, closed contour
    };
    // A triangle whose apex turns by 0.5 degree only (179.5) and a square offset by 0.05, whose
    // offset edges meet within 0.15 mm: straight joins, no arc points.
    const float h = float(10 * std::tan(0.25 * Pi / 180));
    const std::vector<TCase> cases = {
        {"nearly straight corner", {{0, 0, 0}, {20, 0, 0}, {10, h, 0}}, 0.05, 0},
        {"small offset", Rect(0, 0, 10, 10), -0.05, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMultiPolygon mp = Single(c.contour);
        OffsetMultiPolygon(mp, c.offset, 0);
        if (c.nodes) {
            ASSERT_EQ(mp.ContourCount(), 1);
            EXPECT_LE(mp.Contour(0).size(), c.nodes);
        }
        EXPECT_TRUE(mp.Outline().has_value());
    }
}

TEST(ContourOffset, ConcaveShapeOutwardAndInward) {
    // An L of 10 x 10 with a 5 x 5 notch: area 75.
    const TContourNodes l{{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {5, 5, 0}, {5, 10, 0}, {0, 10, 0}};
    TMultiPolygon grown = Single(l);
    OffsetMultiPolygon(grown, -0.5, 0);
    EXPECT_EQ(grown.ContourCount(), 1);
    // Dilation: area + perimeter * r + the five convex corners' quarter discs, less the r x r
    // overlap at the concave corner and the chords (3 per quarter arc).
    const double r = 0.5, perimeter = 40;
    const double chordLoss = 5 * (Pi / 4 * r * r - 3 * 0.5 * r * r * std::sin(Pi / 6));
    EXPECT_NEAR(OutlineArea(grown), 75 + perimeter * r + 5 * Pi / 4 * r * r - r * r - chordLoss, 1e-3);

    TMultiPolygon shrunk = Single(l);
    OffsetMultiPolygon(shrunk, 0.5, 0);
    EXPECT_EQ(shrunk.ContourCount(), 1);
    // Erosion of the L: 9 x 4 + 4 x 5, and the concave corner is cut by a chord (a triangle of
    // half r x r) where an exact erosion would round it.
    EXPECT_NEAR(OutlineArea(shrunk), 9 * 4 + 4 * 5 + 0.5 * 0.25, 1e-3);
}

TEST(ContourOffset, DegenerateContoursAreSkipped) {
    TMultiPolygon mp;
    mp.EditContours().push_back({{0, 0, 0}, {1, 1, 0}});                       // two nodes
    mp.EditContours().push_back({{2, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 2, 0}}); // one point
    OffsetMultiPolygon(mp, -0.5, 0);
    EXPECT_EQ(mp.ContourCount(), 0);
}

TEST(RebuildFromOutline, UnionHoleAndEmpty) {
    TMultiPolygon two;
    two.EditContours().push_back(Rect(0, 0, 2, 2));
    two.EditContours().push_back(Reversed(Rect(1, 1, 3, 3)));
    ASSERT_TRUE(RebuildFromOutline(two));
    EXPECT_EQ(two.ContourCount(), 1);
    EXPECT_NEAR(OutlineArea(two), 7, 1e-5);

    // The rebuilt contours keep the orientation contract: the same area once more.
    TMultiPolygon holed;
    holed.EditContours().push_back(Rect(0, 0, 4, 4));
    holed.EditContours().push_back(Rect(1, 1, 2, 2)); // reversed by the rule: clockwise, a hole
    ASSERT_TRUE(RebuildFromOutline(holed));
    EXPECT_EQ(holed.ContourCount(), 2);
    EXPECT_NEAR(OutlineArea(holed), 15, 1e-5);
    ASSERT_TRUE(RebuildFromOutline(holed));
    EXPECT_NEAR(OutlineArea(holed), 15, 1e-5);

    // Everything cleared: the contours go, so later features are not cancelled by them.
    TMultiPolygon cleared;
    cleared.EditContours().push_back(Rect(0, 0, 1, 1));
    cleared.EditContours().push_back(Rect(-1, -1, 2, 2)); // seen clockwise: -1
    ASSERT_TRUE(RebuildFromOutline(cleared));
    EXPECT_EQ(cleared.ContourCount(), 0);

    // A failed outline leaves the contours alone.
    TMultiPolygon bad;
    bad.AddNode(0, {std::nanf(""), 0, 0});
    EXPECT_FALSE(RebuildFromOutline(bad));
    EXPECT_EQ(bad.ContourCount(), 1);
}
