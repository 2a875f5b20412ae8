#include "pcbwizard/MultiPolygon.h"
#include "pcbwizard/ContourOffset.h"

#include "OutlineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace wiztest;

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

    // A square with a hole: the first loop as it is, the hole reversed, each closed once however
    // often closing is asked for, and the same in a copy made before they were first read.
    TMultiPolygon holed;
    AddFeature(holed, Rect(0, 0, 4, 4), +1);
    AddFeature(holed, Rect(1, 1, 2, 2), -1);
    ASSERT_TRUE(RebuildFromOutline(holed));
    CloseAllContours(holed);
    CloseAllContours(holed);
    TMultiPolygon copy;
    copy.Assign(holed);
    const TOutline loops = *holed.Outline();
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(holed.ContourCount(), 2);
    TContourNodes first = loops[0], second = Reversed(loops[1]);
    first.push_back(first.front());
    second.push_back(second.front());
    for (const TMultiPolygon* p : {&holed, &copy}) {
        EXPECT_EQ(p->Contour(0), first);
        EXPECT_EQ(p->Contour(1), second);
        EXPECT_TRUE(p->OutlineKnown());
    }
    // Edited before they were first read: the same contours, and the outline goes.
    TMultiPolygon edited;
    AddFeature(edited, Rect(0, 0, 4, 4), +1);
    AddFeature(edited, Rect(1, 1, 2, 2), -1);
    ASSERT_TRUE(RebuildFromOutline(edited));
    CloseAllContours(edited);
    EXPECT_EQ(edited.AddContour(), 2);
    EXPECT_FALSE(edited.OutlineKnown());
    EXPECT_EQ(edited.Contour(0), first);
    EXPECT_EQ(edited.Contour(1), second);
    EXPECT_NEAR(OutlineArea(edited), 15, 1e-5);
}

// However the outline is cut into pieces (groups of features that meet, strips of a large group)
// it is the one union of all contours: the same loops, inside at the same points, and the same
// area but for the nanometre by which a node where a loop crosses a cut line may move.
// Boards of pads, tracks and clearances, with pours wound once or twice, clear pours, features
// that touch exactly and features inside clearances.
TEST(MultiPolygonOutline, PiecesGiveTheOutlineOfTheWhole) {
    std::mt19937 rng(7731);
    std::uniform_real_distribution<double> pos(0, 30), unit(0, 1);
    const TOutlinePieces whole{false, 0};
    const std::vector<std::pair<const char*, TOutlinePieces>> cuts = {
        {"groups", {true, 0}}, {"groups and strips", {true, 40}}, {"strips of the whole", {false, 25}}, {"default", {}}};
    for (int board = 0; board < 8; ++board) {
        SCOPED_TRACE(board);
        TMultiPolygon mp;
        if (board % 2 == 0) AddFeature(mp, Rect(-2, -2, 32, 32), +1);
        if (board % 4 == 1) AddFeature(mp, Rect(5, -4, 20, 36), +1);
        if (board % 3 == 2) AddFeature(mp, Rect(-3, 12, 35, 18), -1);
        for (int k = 0; k < 50; ++k) {
            const double x = pos(rng), y = pos(rng), r = 0.3 + unit(rng);
            const double angle = 6.283 * unit(rng), len = 4 * unit(rng);
            const int kind = static_cast<int>(unit(rng) * 5);
            // A clearance with its pad inside, a lone pad, a track, a clear track, a pad with a
            // track that ends exactly on its corner.
            if (kind == 0) {
                AddFeature(mp, Circle(x, y, r + 0.3, 16), -1);
                AddFeature(mp, Circle(x, y, r, 12), +1);
            } else if (kind == 1) {
                AddFeature(mp, Circle(x, y, r, 5 + k % 20), +1);
            } else if (kind == 2 || kind == 3) {
                AddFeature(mp, Track(x, y, x + len * std::cos(angle), y + len * std::sin(angle), 0.2 + 0.3 * unit(rng)),
                           kind == 2 ? +1 : -1);
            } else {
                const TContourNodes pad = Rect(x, y, x + r, y + r);
                AddFeature(mp, pad, +1);
                AddFeature(mp, Track(x + r, y + r, x + r + len, y + r, 0.3), +1);
                AddFeature(mp, Rect(x + r, y, x + 2 * r, y + r), +1); // shares an edge
            }
        }
        const auto reference = ComputeOutline(mp.Contours(), whole);
        ASSERT_TRUE(reference.has_value());
        for (const auto& [name, pieces] : cuts) {
            SCOPED_TRACE(name);
            const auto outline = ComputeOutline(mp.Contours(), pieces);
            ASSERT_TRUE(outline.has_value());
            EXPECT_EQ(outline->size(), reference->size());
            EXPECT_NEAR(OutlineArea(*outline), OutlineArea(*reference), 1e-6 * Perimeter(*reference));
            for (double y = -4.0137; y < 37; y += 0.5931)
                for (double x = -4.0071; x < 37; x += 0.5177)
                    ASSERT_EQ(WindingAround(*outline, x, y), WindingAround(*reference, x, y)) << x << "," << y;
            for (const auto& loop : *outline) {
                ASSERT_GE(loop.size(), 3u);
                EXPECT_NE(loop.front(), loop.back());
            }
        }
    }
}

// A feature that meets nothing is its own piece; a convex one comes back exactly as the clipper
// gives it (repeated nodes and nodes on a straight edge dropped), a pad alone or a hole cleared
// from a pour, and a clear one alone gives nothing.
TEST(MultiPolygonOutline, LoneConvexFeaturesAsTheClipperGivesThem) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<TContourNodes> shapes = {Rect(1, 1, 3, 2), Track(1, 1, 4, 3.5, 0.3),
                                         {{1, 1, 0}, {2, 1, 0}, {2.5, 1, 0}, {3, 1, 0}, {3, 2, 0}, {1, 2, 0}, {1, 1.5, 0}}};
    for (int k = 0; k < 40; ++k) {
        TContourNodes c = Circle(2 + unit(rng), 2 + unit(rng), 0.05 + unit(rng), 3 + k % 30);
        if (k % 3 == 0) c.insert(c.begin() + 1, c[1]); // a repeated node
        if (k % 4 == 0) { // a node halfway along an edge
            const auto& a = c[2];
            const auto& b = c[3];
            c.insert(c.begin() + 3, TAffineVector{(a.x + b.x) / 2, (a.y + b.y) / 2, 0});
        }
        shapes.push_back(c);
    }
    const TOutlinePieces whole{false, 0};
    for (size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(k);
        // Alone: the same loop as the union of the shape with itself.
        TMultiPolygon alone, twice;
        AddFeature(alone, shapes[k], +1);
        AddFeature(twice, shapes[k], +1);
        AddFeature(twice, shapes[k], +1);
        ASSERT_TRUE(alone.Outline() && twice.Outline());
        EXPECT_EQ(*alone.Outline(), *twice.Outline());
        ASSERT_EQ(alone.Outline()->size(), 1u);
        // Cleared from a pour it stays clear of: a hole, as in the union computed whole.
        TMultiPolygon pour;
        AddFeature(pour, Rect(-1, -1, 6, 6), +1);
        AddFeature(pour, shapes[k], -1);
        const auto reference = ComputeOutline(pour.Contours(), whole);
        ASSERT_TRUE(pour.Outline() && reference);
        EXPECT_EQ(Sorted(*pour.Outline()), Sorted(*reference));
        EXPECT_EQ(pour.Outline()->size(), 2u);
        // Clear and alone: nothing.
        TMultiPolygon clear;
        AddFeature(clear, Rect(10, 10, 11, 11), +1);
        AddFeature(clear, shapes[k], -1);
        ASSERT_TRUE(clear.Outline());
        EXPECT_EQ(clear.Outline()->size(), 1u);
    }
}

// A lone feature of any shape comes back as the clipper alone gives it: simple ones as they are,
// and shapes that cross or touch themselves, turn back or have nodes on a straight edge cleaned
// up; beside another feature, cleared from a pour and wound twice.
TEST(MultiPolygonOutline, LoneFeaturesAsTheClipperGivesThem) {
    const std::vector<std::pair<const char*, TContourNodes>> shapes = {
        {"L", {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
        {"comb", {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2.001f, 2, 0}, {2.001f, 0.5f, 0}, {1.999f, 0.5f, 0},
                  {1.999f, 2, 0}, {0, 2, 0}}},
        {"crossing itself", {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}}},
        {"touching itself", {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 0}}},
        {"corner on an edge", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 0, 0}, {1, 2, 0}, {0, 2, 0}}},
        {"node on a straight edge", {{0, 0, 0}, {1.5f, 0, 0}, {3, 0, 0}, {3, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
        {"spike", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {3, 1, 0}, {2, 1, 0}, {2, 2, 0}, {0, 2, 0}}},
        {"repeated node", {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {3, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
        {"clockwise L", {{0, 0, 0}, {0, 3, 0}, {1, 3, 0}, {1, 1, 0}, {3, 1, 0}, {3, 0, 0}}},
    };
    std::vector<std::pair<std::string, TContourNodes>> all(shapes.begin(), shapes.end());
    std::mt19937 rng(5150);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 12; ++k) { // stars: simple, with many corners turning both ways
        TContourNodes star;
        const int corners = 5 + k * 7;
        for (int i = 0; i < corners; ++i) {
            const double a = 6.2831853 * i / corners, r = 0.5 + 1.5 * unit(rng);
            star.push_back({float(1.5 + r * std::cos(a)), float(1.5 + r * std::sin(a)), 0});
        }
        all.emplace_back("star " + std::to_string(k), star);
    }
    const TOutlinePieces whole{false, 0};
    for (const auto& [name, shape] : all) {
        SCOPED_TRACE(name);
        const std::vector<std::pair<int, std::vector<std::pair<TContourNodes, int>>>> boards = {
            {0, {{shape, +1}, {Rect(10, 10, 11, 11), +1}}},
            {1, {{Rect(-1, -1, 5, 5), +1}, {shape, -1}}},
            {2, {{Rect(-1, -1, 5, 5), +1}, {Rect(-2, -2, 6, 6), +1}, {shape, -1}, {Rect(10, 10, 11, 11), +1}}},
        };
        for (const auto& [board, features] : boards) {
            SCOPED_TRACE(board);
            TMultiPolygon mp;
            for (const auto& [nodes, winding] : features) AddFeature(mp, nodes, winding);
            const auto reference = ComputeOutline(mp.Contours(), whole);
            ASSERT_TRUE(mp.Outline() && reference);
            EXPECT_EQ(Sorted(*mp.Outline()), Sorted(*reference));
        }
    }
}

// Features metres apart (more than 2^32 nanometres) give the loops they give alone.
TEST(MultiPolygonOutline, FeaturesFarApart) {
    // A pad with a track on its corner and a hole.
    const auto add = [](TMultiPolygon& mp, double x) {
        AddFeature(mp, Rect(x, 0, x + 2, 2), +1);
        AddFeature(mp, Circle(x + 2, 2, 0.5, 24), +1);
        AddFeature(mp, Rect(x + 0.5, 0.5, x + 1, 1), -1);
    };
    for (const double far : {4500.0, 5000.0, -6000.0}) {
        SCOPED_TRACE(far);
        TMultiPolygon near, away, both;
        add(near, 0);
        add(away, far);
        add(both, 0);
        add(both, far);
        ASSERT_TRUE(near.Outline() && away.Outline() && both.Outline());
        TOutline expected = *near.Outline();
        expected.insert(expected.end(), away.Outline()->begin(), away.Outline()->end());
        EXPECT_EQ(Sorted(*both.Outline()), Sorted(expected));
        EXPECT_EQ(expected.size(), 4u);
    }
}

// A board of many pads, each with its hole: arrays of megabytes, each pad and hole a loop.
TEST(MultiPolygonOutline, ManyPadsEachTheirLoops) {
    TMultiPolygon mp;
    constexpr int Side = 130;
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) {
            AddFeature(mp, Rect(i, j, i + 0.5, j + 0.5), +1);
            AddFeature(mp, Rect(i + 0.1, j + 0.1, i + 0.3, j + 0.3), -1);
        }
    ASSERT_TRUE(mp.Outline());
    const TOutline& loops = *mp.Outline();
    EXPECT_EQ(loops.size(), 2u * Side * Side);
    EXPECT_NEAR(OutlineArea(loops), Side * Side * (0.25 - 0.04), 1e-5 * Side * Side);
    EXPECT_EQ(WindingAround(loops, 100.4, 100.4), 1);
    EXPECT_EQ(WindingAround(loops, 100.2, 100.2), 0);
    EXPECT_EQ(WindingAround(loops, 100.7, 100.2), 0);
}
