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
    // Each corner: a quarter turn of radius 0.5 (0.785 mm) in round(0.785 / 0.3) = 3 segments that
    // touch the circle from outside, so the rounding adds 3 r^2 tan(15 degrees) per corner.
    const double r = 0.5, half = Pi / 12;
    EXPECT_NEAR(OutlineArea(mp), 100 + 40 * r + 4 * 3 * r * r * std::tan(half), 1e-3);
    auto clearance = [](double x, double y) {
        return std::hypot(std::max({0.0, -x, x - 10.0}), std::max({0.0, -y, y - 10.0}));
    };
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        // No node and no point between nodes comes nearer to the square than the offset.
        EXPECT_GE(clearance(c[i].x, c[i].y), r - 1e-4) << c[i].x << "," << c[i].y;
        EXPECT_LE(clearance(c[i].x, c[i].y), r / std::cos(half) + 1e-4) << c[i].x << "," << c[i].y;
        EXPECT_GE(clearance((double(c[i].x) + c[i + 1].x) / 2, (double(c[i].y) + c[i + 1].y) / 2), r - 1e-4);
    }
}

// The corner rules: a left turn of more than one degree is a corner of a growing outline and is
// rounded, so that nothing comes nearer to the corner than the offset; the
// rounding has segments of about 0.3 mm, a small corner its mitre point, and no segment turns by
// more than a quarter.
TEST(ContourOffset, CornerThresholds) {
    struct TCase {
        const char* name;
        double turnDeg;  // how far the outline turns at the apex
        double offset;   // outward
        size_t rounding; // nodes of the rounding beyond the circle
    } cases[] = {
        {"turn of 0.9 degrees: no corner", 0.9, 0.5, 0},
        {"turn of 5 degrees: a corner", 5, 0.5, 1},
        {"quarter turn, r 0.5: three segments", 90, 0.5, 3},
        {"quarter turn, r 0.9: five segments", 90, 0.9, 5},
        {"quarter turn, r 0.05: the mitre", 90, 0.05, 1},
        {"turn of 170 degrees, r 0.05: two segments", 170, 0.05, 2},
    };
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A triangle with its apex at the origin, its base far below.
            const double half = c.turnDeg / 2 * Pi / 180;
            const TContourNodes ccw{{0, 0, 0},
                                    {float(-40 * std::cos(half)), float(-40 * std::sin(half)), 0},
                                    {float(40 * std::cos(half)), float(-40 * std::sin(half)), 0}};
            TMultiPolygon mp = Single(ccw);
            OffsetMultiPolygon(mp, -c.offset, 0);
            ASSERT_EQ(mp.ContourCount(), 1);
            const auto& out = mp.Contour(0);
            size_t beyond = 0;
            for (size_t i = 0; i + 1 < out.size(); ++i) {
                const double d = std::hypot(out[i].x, out[i].y);
                if (out[i].y > 0 && d > c.offset * 1.0001 && d < 3 * c.offset) ++beyond;
                if (out[i].y < 0) continue;
                EXPECT_GE(d, c.offset - 5e-5) << out[i].x << "," << out[i].y;
                const double mx = (double(out[i].x) + out[i + 1].x) / 2, my = (double(out[i].y) + out[i + 1].y) / 2;
                EXPECT_GE(std::hypot(mx, my), c.offset - 5e-5) << mx << "," << my;
            }
            EXPECT_EQ(beyond, c.rounding);
        }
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
    // Dilation: area + perimeter * r + the five convex corners' roundings (3 segments outside the
    // quarter circle each), less the r x r overlap at the concave corner.
    const double r = 0.5, perimeter = 40, rounding = 3 * r * r * std::tan(Pi / 12);
    EXPECT_NEAR(OutlineArea(grown), 75 + perimeter * r + 5 * rounding - r * r, 1e-3);

    TMultiPolygon shrunk = Single(l);
    OffsetMultiPolygon(shrunk, 0.5, 0);
    EXPECT_EQ(shrunk.ContourCount(), 1);
    // Erosion of the L: 9 x 4 + 4 x 5, and about the concave corner the rounding keeps r away
    // from it (a straight join would pass at 0.35), its segments outside the circle: r x r less
    // the rounding.
    EXPECT_NEAR(OutlineArea(shrunk), 9 * 4 + 4 * 5 + r * r - rounding, 1e-3);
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
