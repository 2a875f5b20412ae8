/*
 * Tests the double-precision arc splitter and its single-precision twin for point counts, exact
 * endpoints, radius, turning sense, helix climb and bounded output on bad input. Further tests
 * cover angle wrapping, plane detection from a normal, vector algebra, work offset staging, circle
 * points and dimension text under both decimal separators. WorkOffset, ActiveWorkOffset and the
 * decimal separator are global, so tests that change them put them back.
 */
#include "platform/wire/NumText.h"
#include "core/VectorsNet.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// Compares each component with one tolerance and tags any failure with the case name.
void ExpectNear(const TRVector& actual, const TRVector& expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Returns false at the first NaN or infinite coordinate; an empty list counts as finite.
bool AllFinite(const TRVectorList& points) {
    for (const auto& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

} // namespace

// Equal start and end means a full circle. The expected counts fit segments = arc length / segment
// rounded to nearest, at least one, plus one point. For example, a quarter circle of radius 10 is
// 15.71 long, and 15.71 / 0.4 = 39.27 gives 39 segments and 40 points. The tiny arc is 0.01 long,
// which still gives one segment and two points.
TEST(VectorsNet, SplitsArcsIntoEvenStepsEndingExactlyAtTheEnd) {
    struct Case {
        const char* name;
        TRVector start, end, centre, normal;
        double segment;
        size_t points;
        double radius;
    } cases[] = {
        {"quarter circle", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 0.4, 40, 10},
        {"full circle", {5, 0, 0}, {5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 0.4, 80, 5},
        {"full circle XZ", {3, 1, 0}, {3, 1, 0}, {0, 1, 0}, {0, 1, 0}, 0.4, 48, 3},
        {"full circle YZ", {2, 0, 4}, {2, 0, 4}, {2, 0, 0}, {-1, 0, 0}, 0.4, 64, 4},
        {"tiny arc", {10, 0, 0}, {10 * std::cos(0.001), 10 * std::sin(0.001), 0}, {0, 0, 0}, {0, 0, 1}, 0.4, 2, 10},
        {"free plane", {1, 0, 0}, {0, std::sqrt(0.5), std::sqrt(0.5)}, {0, 0, 0}, {0, -std::sqrt(0.5), std::sqrt(0.5)}, 0.1, 17, 1},
    };
    for (const auto& c : cases) {
        TRVectorList points;
        ArcToPointList(c.start, c.end, c.centre, c.normal, c.segment, points);
        ASSERT_EQ(points.size(), c.points) << c.name;
        // Exact equality: the endpoints must be the given vectors, not recomputed ones.
        EXPECT_EQ(points.front(), c.start) << c.name;
        EXPECT_EQ(points.back(), c.end) << c.name;
        for (const auto& p : points) EXPECT_NEAR(RVectorDistance(p, c.centre), c.radius, 1e-9) << c.name;
    }
}

// The normal alone picks the sense. From (10,0,0) to (0,-10,0), the normal -z takes the short way
// (π/2), while +z takes the long way (3π/2). With segment 4 on radius 10 the short arc has 4 steps
// of π/8, so point 1 is (10cos(π/8), -10sin(π/8), 0).
TEST(VectorsNet, ArcsTurnTheWayTheirNormalSays) {
    struct Case {
        const char* name;
        TRVector start, end, centre, normal;
        double segment;
        double sweep;
        size_t index;
        TRVector passes;
    } cases[] = {
        {"G17 cw", {10, 0, 0}, {0, -10, 0}, {0, 0, 0}, {0, 0, -1}, 4, Pi / 2, 1, {9.238795, -3.826834, 0}},
        {"G17 ccw", {10, 0, 0}, {0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 4, 3 * Pi / 2, 1, {9.238795, 3.826834, 0}},
        {"G18 G2", {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {0, -1, 0}, 3.927, Pi, 2, {5, 0, -5}},
        {"G19 G2", {0, 0, 0}, {0, 10, 0}, {0, 5, 0}, {-1, 0, 0}, 3.927, Pi, 2, {0, 5, 5}},
    };
    for (const auto& c : cases) {
        bool clockwise = false;
        double radius = 0, startAngle = 0, endAngle = 0, sweep = 0;
        ArcAngles(c.start, c.end, c.centre, c.normal, clockwise, radius, startAngle, endAngle, sweep);
        EXPECT_NEAR(sweep, c.sweep, 1e-12) << c.name;
        TRVectorList points;
        ArcToPointList(c.start, c.end, c.centre, c.normal, c.segment, points);
        ASSERT_GT(points.size(), c.index) << c.name;
        ExpectNear(points[c.index], c.passes, 1e-5, c.name);

        // The single-precision twin turns the same way through the same points.
        auto single = [](const TRVector& v) {
            return TAffineVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        };
        TAffineVectorList twin;
        InterpolateArcPoints(single(c.start), single(c.end), single(c.centre), single(c.normal), c.segment, &twin);
        // The twin must yield the same count and stay within 1e-4 of every double point.
        ASSERT_EQ(static_cast<size_t>(twin.Count()), points.size()) << c.name;
        for (int k = 0; k < twin.Count(); ++k)
            ExpectNear({twin[k].x, twin[k].y, twin[k].z}, points[static_cast<size_t>(k)], 1e-4, c.name);
    }
}

// Start and end differ only along the normal, so the arc is one full turn that also drops 1 in z.
// The segment is a quarter circumference, giving 4 steps of -0.25, and point 2 is the half turn at
// (-10,0,-0.5).
TEST(VectorsNet, HelixClimbsLinearly) {
    TRVectorList points;
    ArcToPointList({10, 0, 0}, {10, 0, -1}, {0, 0, 0}, {0, 0, 1}, 2 * Pi * 10 / 4, points);
    ASSERT_EQ(points.size(), 5u);
    const double z[] = {0, -0.25, -0.5, -0.75, -1};
    for (size_t k = 0; k < points.size(); ++k) EXPECT_NEAR(points[k].z, z[k], 1e-12) << k;
    ExpectNear(points[2], {-10, 0, -0.5}, 1e-9, "half way");
}

// A non-positive or NaN segment yields just the two endpoints. A huge radius is capped at
// MaxArcSegments segments. A zero normal may give any count up to the cap, but every coordinate
// must stay finite.
TEST(VectorsNet, BadArcsGiveBoundedFinitePointLists) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TRVector start, end, centre, normal;
        double segment;
        size_t minPoints, maxPoints;
    } cases[] = {
        {"segment 0", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 0, 2, 2},
        {"segment -1", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, -1, 2, 2},
        {"segment NaN", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, nan, 2, 2},
        {"huge radius", {0, 0, 0}, {0, 0, 0}, {1e12, 0, 0}, {0, 0, -1}, 0.4, MaxArcSegments + 1, MaxArcSegments + 1},
        // The count is finite, only too large for single precision: still the cap, not one segment.
        {"radius past single range", {1e38, 0, 0}, {0, 1e38, 0}, {0, 0, 0}, {0, 0, 1}, 0.4, MaxArcSegments + 1,
         MaxArcSegments + 1},
        {"zero normal", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 0}, 0.4, 2, MaxArcSegments + 1},
    };
    for (const auto& c : cases) {
        TRVectorList points;
        ArcToPointList(c.start, c.end, c.centre, c.normal, c.segment, points);
        EXPECT_GE(points.size(), c.minPoints) << c.name;
        EXPECT_LE(points.size(), c.maxPoints) << c.name;
        EXPECT_TRUE(AllFinite(points)) << c.name;
    }
    TAffineVectorList single;
    InterpolateArcPoints({10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 0, &single);
    EXPECT_EQ(single.Count(), 2);
    // The centre equals the start, so the radius is zero and only the endpoints come back, the
    // last one exactly the end.
    InterpolateArcPoints({1, 1, 0}, {2, 0, 0}, {1, 1, 0}, {0.6f, 0.8f, 0}, 0.3, &single); // free plane, no offset
    ASSERT_EQ(single.Count(), 2);
    EXPECT_EQ(single[1], (TAffineVector{2, 0, 0}));
    InterpolateArcPoints({10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 0.3, nullptr); // no list: nothing
}

// A zero axis must give the identity matrix rather than NaNs. Normalising a zero vector overwrites
// the output with zero.
TEST(VectorsNet, ZeroAxisIsTheIdentity) {
    TRMatrix m;
    AxisRotationMatrix({0, 0, 0}, m, 1.0);
    TRVector out;
    TransformRVector({1, 2, 3}, m, out);
    EXPECT_EQ(out, (TRVector{1, 2, 3}));
    TRVector unit{7, 7, 7};
    NormalizeRVector({0, 0, 0}, unit);
    EXPECT_EQ(unit, (TRVector{0, 0, 0}));
    NormalizeRVector({0, 3, 4}, unit);
    ExpectNear(unit, {0, 0.6, 0.8}, 1e-15, "normalised");
}

// PlaneAngle and WrapAngleRad map into [0, 2π): -7 + 4π = 5.566. WrapAngle2Pi keeps the sign and
// strips whole turns: -7 + 2π = -0.717. In CornerAngleDeg a straight path is 180, a left turn 270
// and a right turn 90. SafeArcCos clamps -1.5 to π.
TEST(VectorsNet, AnglesAndPlanes) {
    struct Case {
        const char* name;
        double actual, expected;
    } cases[] = {
        {"PlaneAngle(0,0)", PlaneAngle(0, 0), Pi / 2},
        {"PlaneAngle(0,-1)", PlaneAngle(0, -1), 3 * Pi / 2},
        {"PlaneAngle(-1,0)", PlaneAngle(-1, 0), Pi},
        {"PlaneAngle(1,-1)", PlaneAngle(1, -1), 7 * Pi / 4},
        {"WrapAngle2Pi(-7)", WrapAngle2Pi(-7), -7 + 2 * Pi},
        {"WrapAngle2Pi(7)", WrapAngle2Pi(7), 7 - 2 * Pi},
        {"WrapAngleRad(-7)", WrapAngleRad(-7), -7 + 4 * Pi},
        {"WrapAngleRad(20)", WrapAngleRad(20), 20 - 6 * Pi},
        {"ArcTanPositive(-1,-1)", ArcTanPositive(-1, -1), 5 * Pi / 4},
        {"DirectionAngleDeg down", DirectionAngleDeg(1, 1, 1, 0), 270},
        {"DirectionAngleDeg right-down", DirectionAngleDeg(0, 0, 1, -1), 315},
        {"Corner straight", CornerAngleDeg({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), 180},
        {"Corner left", CornerAngleDeg({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), 270},
        {"Corner right", CornerAngleDeg({0, 0, 0}, {1, 0, 0}, {1, -1, 0}), 90},
        {"SafeArcCos(0.00005)", SafeArcCos(0.00005), Pi / 2},
        {"SafeArcCos(-1.5)", SafeArcCos(-1.5), Pi},
        {"SafeArcCos(1)", SafeArcCos(1), 0},
        {"SafeArcCos(-0.5)", SafeArcCos(-0.5), 2 * Pi / 3},
        {"SafeArcCos(0.5)", SafeArcCos(0.5), Pi / 3},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.actual, c.expected, 1e-4) << c.name;
    EXPECT_NEAR(WrapAngle2Pi(-7), -0.71681, 1e-5);
    EXPECT_NEAR(WrapAngleRad(-7), 5.56637, 1e-5);
    // An infinite angle comes back infinite instead of looping forever.
    EXPECT_TRUE(std::isinf(WrapAngleRad(std::numeric_limits<double>::infinity()))); // returns, no endless loop

    // Normals along z, y or x (either sign) give 17, 18 or 19. Slanted or zero normals give 0.
    struct PlaneCase {
        TRVector normal;
        int plane;
    } planes[] = {{{0.7071, 0.7071, 0}, 0}, {{0, -1, 0}, 18}, {{0, 1, 0}, 18}, {{-1, 0, 0}, 19},
                  {{0, 0, 1}, 17},          {{0, 0, -1}, 17}, {{0, 0, 0}, 0}};
    for (const auto& p : planes) EXPECT_EQ(ArcPlaneFromNormal(p.normal), p.plane) << p.normal.x << p.normal.y;
}

TEST(VectorsNet, VectorAlgebra) {
    EXPECT_FALSE(RVectorsNear({0, 0, 0}, {0.5, 0, 0}, 0.5)); // exactly the tolerance is not near
    EXPECT_TRUE(RVectorsNear({0, 0, 0}, {0.49, -0.49, 0.49}, 0.5));
    // A zero vector gives cosine 0 rather than a division by zero.
    EXPECT_EQ(RVectorCosAngle({0, 0, 0}, {1, 0, 0}), 0);
    EXPECT_DOUBLE_EQ(RVectorCosAngle({1, 0, 0}, {1, 1, 0}), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(RVectorDistance({1, 2, 3}, {4, 6, 3}), 5);

    TIVector v;
    // 0x40000000 × 4 = 2^32, which wraps to 0 in z.
    MakeIVector(v, 3, -4, 0x40000000);
    ScaleIVector(v, 2, 3, 4); // the z product wraps at 32 bits
    EXPECT_TRUE(IVectorsEqual(v, TIVector{6, -12, 0}));

    // Indices are zero based. Indices 2 and -1 fall outside the two items and leave the list
    // unchanged.
    TRVectorList list(2);
    SetRVectorListItem(1, {1, 2, 3}, list);
    SetRVectorListItem(2, {9, 9, 9}, list);
    SetRVectorListItem(-1, {9, 9, 9}, list);
    EXPECT_EQ(list, (TRVectorList{{0, 0, 0}, {1, 2, 3}}));

    std::vector<int> items{1, 2, 3, 4, 5};
    ReverseListOrder(items);
    EXPECT_EQ(items, (std::vector<int>{5, 4, 3, 2, 1}));
}

// Assigning WorkOffset only stages it; ApplyWorkOffset copies it to ActiveWorkOffset. The test
// starts from a zero active offset and applies a zero one at the end, so other tests see no
// offset.
TEST(VectorsNet, WorkOffsetTakesEffectOnlyWhenApplied) {
    WorkOffset = {1, 2, 3};
    EXPECT_EQ(ActiveWorkOffset, (TRVector{0, 0, 0}));
    ApplyWorkOffset();
    EXPECT_EQ(ActiveWorkOffset, (TRVector{1, 2, 3}));
    WorkOffset = {};
    ApplyWorkOffset();
}

TEST(VectorsNet, SinglePrecisionArcMatchesTheDoubleOne) {
    TAffineVectorList points;
    points.Add({99, 99, 99}); // cleared first
    InterpolateArcPoints({10, 0, 0}, {0, -10, 0}, {0, 0, 0}, {0, 0, -1}, 4, &points);
    ASSERT_EQ(points.Count(), 5);
    EXPECT_NEAR(points[1].x, 9.238795f, 1e-5);
    EXPECT_NEAR(points[1].y, -3.826834f, 1e-5);
    EXPECT_EQ(points[4], (TAffineVector{0, -10, 0}));

    // A full unit circle: 2π / 0.3 gives 21 segments, so 22 points.
    InterpolateArcPoints({1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, 0.3, &points);
    EXPECT_EQ(points.Count(), 22); // 2 pi / 0.3 = 20.94 -> 21 segments
}

// Points start at angle 0 and go counterclockwise in z = 0. A zero or negative count clears the
// list, a huge count is capped at MaxArcSegments, and a null list is ignored.
TEST(VectorsNet, CirclePoints) {
    TAffineVectorList points;
    MakeCirclePoints(4, 2, &points);
    ASSERT_EQ(points.Count(), 4);
    const TAffineVector expected[] = {{2, 0, 0}, {0, 2, 0}, {-2, 0, 0}, {0, -2, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i].x, expected[i].x, 1e-6) << i;
        EXPECT_NEAR(points[i].y, expected[i].y, 1e-6) << i;
        EXPECT_EQ(points[i].z, 0) << i;
    }
    MakeCirclePoints(0, 2, &points);
    EXPECT_EQ(points.Count(), 0);
    MakeCirclePoints(-5, 2, &points);
    EXPECT_EQ(points.Count(), 0);
    MakeCirclePoints(1000000000, 1, &points);
    EXPECT_EQ(points.Count(), MaxArcSegments);
    MakeCirclePoints(4, 2, nullptr);
}

// Runs each case under both separators. The guard restores the global separator when the test
// ends.
class DimText : public ::testing::TestWithParam<char> {
protected:
    TDecimalSeparatorGuard separator{GetParam()};
};

TEST_P(DimText, SevenSignificantDigitsThenThreeDecimals) {
    struct Case {
        double value;
        std::string expected; // with '.'
    } cases[] = {{2.5, "2.500"},    {12345.6789, "12345.680"}, {9999999.0, "9999999.000"}, {0.0625, "0.063"},
                 {2.0005, "2.001"}, {-0.0004, "0.000"},        {-0.3, "-0.300"},           {100, "100.000"}};
    // Each case is a copy, so rewriting its '.' for this separator leaves the table intact for the
    // next parameter.
    for (auto c : cases) {
        for (auto& ch : c.expected)
            if (ch == '.') ch = GetParam();
        EXPECT_EQ(RealToDimText(c.value), c.expected) << c.value;
    }
}

INSTANTIATE_TEST_SUITE_P(Separators, DimText, ::testing::Values('.', ','));
