#include "pcbwizard/MultiPolygon.h"
#include "pcbwizard/ContourOffset.h"

#include "WizardTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace wiztest;

namespace {

// Contours as the outline sees them: contour 0 as stored, the others reversed. These helpers take
// the wanted winding (+1 counter-clockwise) and store accordingly.
void AddFeature(TMultiPolygon& mp, const TContourNodes& ccw, int winding) {
    const int index = mp.ContourCount();
    const bool storedCcw = (winding > 0) == (index == 0);
    mp.EditContours().push_back(storedCcw ? ccw : Reversed(ccw));
}

// Winding number of a closed loop about a point (counter-clockwise counts +1).
int WindingAround(const TContourNodes& loop, double x, double y) {
    int w = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const auto& a = loop[i];
        const auto& b = loop[(i + 1) % loop.size()];
        const double cross = (double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x);
        if (a.y <= y && b.y > y && cross > 0) ++w;
        if (a.y > y && b.y <= y && cross < 0) --w;
    }
    return w;
}

} // namespace

TEST(MultiPolygonOutline, UnionsAndHolesByWinding) {
    struct TCase {
        const char* name;
        std::vector<std::pair<TContourNodes, int>> features;
        int loops;
        double area;
    };
    const std::vector<TCase> cases = {
        {"two overlapping squares", {{Rect(0, 0, 2, 2), +1}, {Rect(1, 1, 3, 3), +1}}, 1, 7.0},
        {"square with a clear square inside", {{Rect(0, 0, 4, 4), +1}, {Rect(1, 1, 2, 2), -1}}, 2, 15.0},
        {"a clear square alone", {{Rect(0, 0, 1, 1), -1}}, 0, 0.0},
        {"clear cancels exactly", {{Rect(0, 0, 1, 1), +1}, {Rect(0, 0, 1, 1), -1}}, 0, 0.0},
        {"disjoint squares", {{Rect(0, 0, 1, 1), +1}, {Rect(5, 5, 7, 6), +1}}, 2, 3.0},
        // Twice covered, once cleared: the winding rule alone keeps the overlap.
        {"clear over two darks", {{Rect(0, 0, 2, 2), +1}, {Rect(1, 0, 3, 2), +1}, {Rect(1, 0, 2, 2), -1}}, 1, 6.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMultiPolygon mp;
        for (const auto& [contour, winding] : c.features) AddFeature(mp, contour, winding);
        const auto& outline = mp.Outline();
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(static_cast<int>(outline->size()), c.loops);
        EXPECT_NEAR(OutlineArea(*outline), c.area, 1e-4);
        for (const auto& loop : *outline) EXPECT_NE(loop.front(), loop.back()) << "first point not repeated";
    }
}

TEST(MultiPolygonOutline, ExteriorsCounterClockwiseHolesClockwise) {
    TMultiPolygon mp;
    AddFeature(mp, Rect(0, 0, 4, 4), +1);
    AddFeature(mp, Rect(1, 1, 2, 2), -1);
    const auto& outline = mp.Outline();
    ASSERT_TRUE(outline && outline->size() == 2);
    int positive = 0, negative = 0;
    for (const auto& loop : *outline) (SignedArea(loop) > 0 ? positive : negative)++;
    EXPECT_EQ(positive, 1);
    EXPECT_EQ(negative, 1);
}

TEST(MultiPolygonOutline, CacheFollowsEditsAndBadNodesFail) {
    TMultiPolygon mp;
    AddFeature(mp, Rect(0, 0, 1, 1), +1);
    EXPECT_NEAR(OutlineArea(mp), 1.0, 1e-6);
    mp.AddNode(1, {5, 5, 0});
    mp.AddNode(1, {5, 7, 0});
    mp.AddNode(1, {7, 7, 0}); // reversed by the rule: counter-clockwise as seen
    EXPECT_EQ(mp.ContourCount(), 2);
    EXPECT_NEAR(OutlineArea(mp), 3.0, 1e-6);

    // The tessellator never sees NaN or infinite nodes: the outline fails instead.
    mp.AddNode(1, {std::numeric_limits<float>::quiet_NaN(), 0, 0});
    EXPECT_FALSE(mp.Outline().has_value());
    mp.Clear();
    ASSERT_TRUE(mp.Outline().has_value());
    EXPECT_TRUE(mp.Outline()->empty());
}

// The outline is computed piece by piece where features lie apart, and large contours (a pour)
// only wind around the pieces inside them. Whatever the pieces, a point is inside the outline
// exactly when the contours wind around it a positive number of times.
TEST(MultiPolygonOutline, InsideExactlyWherePositivelyWound) {
    std::mt19937 rng(2512);
    std::uniform_real_distribution<double> pos(0, 40), size(0.2, 3);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int board = 0; board < 8; ++board) {
        SCOPED_TRACE(board);
        std::vector<std::pair<TContourNodes, int>> features;
        // Large contours: a pour, sometimes a second one overlapping it, sometimes a clear one.
        features.push_back({Rect(-1, -1, 41, 41), +1});
        if (board % 2) features.push_back({Rect(10, -5, 30, 45), +1});
        if (board % 3 == 0) features.push_back({Rect(-3, 15, 45, 25), -1});
        for (int k = 0; k < 120; ++k) {
            const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
            features.push_back({Rect(x, y, x + w, y + h), coin(rng) == 0 ? +1 : -1});
        }
        TMultiPolygon mp;
        for (const auto& [contour, winding] : features) AddFeature(mp, contour, winding);
        const auto& outline = mp.Outline();
        ASSERT_TRUE(outline.has_value());
        std::vector<TContourNodes> loops = *outline;
        for (double y = -4.0137; y < 46; y += 0.731)
            for (double x = -4.0071; x < 46; x += 0.677) {
                int wound = 0;
                for (const auto& [contour, winding] : features) wound += WindingAround(contour, x, y) != 0 ? winding : 0;
                int inside = 0;
                for (const auto& loop : loops) inside += WindingAround(loop, x, y);
                ASSERT_EQ(inside, wound > 0 ? 1 : 0) << x << "," << y;
            }
    }
}

// An outline is computed once: closing contours and rebuilding from the outline keep it, only
// real edits drop it.
TEST(MultiPolygonOutline, KeptWhereTheAreaDoesNotChange) {
    TMultiPolygon mp;
    AddFeature(mp, Rect(0, 0, 2, 2), +1);
    AddFeature(mp, Rect(1, 1, 3, 3), +1);
    EXPECT_FALSE(mp.OutlineKnown());
    ASSERT_TRUE(mp.Outline().has_value());
    ASSERT_TRUE(RebuildFromOutline(mp));
    EXPECT_TRUE(mp.OutlineKnown());
    CloseAllContours(mp);
    EXPECT_TRUE(mp.OutlineKnown());
    EXPECT_EQ(mp.Contour(0).front(), mp.Contour(0).back());
    EXPECT_NEAR(OutlineArea(mp), 7, 1e-5);
    mp.AddNode(0, {9, 9, 0});
    EXPECT_FALSE(mp.OutlineKnown());
}
