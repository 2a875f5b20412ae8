// The outline computed in pieces (groups of features that meet, each wound by the others as a
// whole; strips of a large group) against one union of every contour, the plain computation kept
// as the oracle. And a pour whose clear windows hold pads, through the wizard's cutter path.

#include "OutlineTestSupport.h"
#include "WizardModelSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace wiztest;

namespace {

constexpr double Pi = 3.14159265358979;

using TFeatures = std::vector<std::pair<TContourNodes, int>>;

// Corners of a circle whose sides are at most Segment long: the reader's apertures have sides of
// 0.15 mm, its arcs of 0.05 mm.
int Corners(double r, double segment) {
    return std::max(3, static_cast<int>(std::ceil(2 * Pi * r / segment)));
}

// A rectangle with round corners, counter-clockwise, the corners in 0.05 mm steps: a pour drawn
// as a region.
TContourNodes RoundedRect(double x0, double y0, double x1, double y1, double r) {
    TContourNodes c;
    const double cx[] = {x1 - r, x0 + r, x0 + r, x1 - r}, cy[] = {y1 - r, y1 - r, y0 + r, y0 + r};
    const int steps = std::max(1, Corners(r, 0.05) / 4);
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k <= steps; ++k) {
            const double a = Pi / 2 * (q + double(k) / steps);
            c.push_back({float(cx[q] + r * std::cos(a)), float(cy[q] + r * std::sin(a)), 0});
        }
    return c;
}

// A star, counter-clockwise: a region with corners both ways.
TContourNodes Star(double x, double y, double r, int corners, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.3, 1);
    TContourNodes c;
    for (int k = 0; k < corners; ++k) {
        const double a = 2 * Pi * k / corners, s = r * unit(rng);
        c.push_back({float(x + s * std::cos(a)), float(y + s * std::sin(a)), 0});
    }
    return c;
}

// A track along an arc as the reader draws one: a straight piece for every 0.05 mm chord.
void ArcTrack(TFeatures& f, double x, double y, double r, double from, double span, double width,
              int winding) {
    const int chords = std::max(1, static_cast<int>(std::ceil(r * span / 0.05)));
    for (int k = 0; k < chords; ++k) {
        const double a = from + span * k / chords, b = from + span * (k + 1) / chords;
        f.push_back(
            {Track(x + r * std::cos(a), y + r * std::sin(a), x + r * std::cos(b), y + r * std::sin(b), width),
             winding});
    }
}

// A generated board: a pour (a region with round corners, sometimes wound twice or crossed by a
// clear band), blocks of clear windows with pads back inside them (some with holes, some with a
// track out of the window), loose pads, straight and arc tracks, dark and clear, and star regions.
// Dark features grow and clear ones shrink by half the tool diameter D, as the reader draws
// them. Boards lie near the origin or far from it, a few spread over metres; a sparse board has
// few features, so its grid cells are large and crowded with the edges of several features.
TFeatures GeneratedBoard(int board) {
    std::mt19937 rng(static_cast<unsigned>(9000 + board));
    std::uniform_real_distribution<double> unit(0, 1);
    const auto between = [&](double a, double b) { return a + (b - a) * unit(rng); };
    const auto count = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const double D = std::vector<double>{0, 0.1, 0.2, 0.25, 0.4}[static_cast<size_t>(board % 5)];
    double ox = 0, oy = 0;
    if (board % 3 == 2) ox = between(-900, 900), oy = between(-900, 900);
    const bool sparse = board % 2 == 0;
    const double w = between(8, sparse ? 80 : 40), h = between(8, sparse ? 80 : 40);
    TFeatures f;
    if (unit(rng) < 0.8) {
        f.push_back({RoundedRect(ox - 1 - D / 2, oy - 1 - D / 2, ox + w + 1 + D / 2, oy + h + 1 + D / 2,
                                 between(0.3, 3)),
                     +1});
        if (unit(rng) < 0.2) f.push_back({Rect(ox + w / 3, oy - 2, ox + w / 2, oy + h + 2), +1});
        if (unit(rng) < 0.15) f.push_back({Track(ox - 2, oy + h / 2, ox + w + 2, oy + h / 3, 1.5 - D), -1});
    }
    // Blocks of windows, each with its pad, apart or overlapping.
    for (int block = count(1, sparse ? 3 : 8); block > 0; --block) {
        const double x0 = ox + between(1, w - 1), y0 = oy + between(1, h - 1), angle = Pi / 4 * count(0, 7);
        const double rw = between(0.7, 1.6), pitch = 2 * rw + between(sparse ? 0.1 : -0.3, 1.2);
        const bool square = unit(rng) < 0.3;
        // Flashed windows have sides of 0.15 mm, windows drawn as regions with arcs of 0.05 mm.
        const double side = unit(rng) < 0.5 ? 0.15 : 0.05;
        const int columns = count(1, 5), rows = count(1, 3);
        for (int k = 0; k < columns * rows; ++k) {
            const double u = (k % columns) * pitch, v = (k / columns) * pitch;
            const double x = x0 + u * std::cos(angle) - v * std::sin(angle),
                         y = y0 + u * std::sin(angle) + v * std::cos(angle);
            const double window = rw - D / 2, pad = rw - between(0.15, 0.6) + D / 2;
            if (square)
                f.push_back({Rect(x - window, y - window, x + window, y + window), -1});
            else
                f.push_back({Circle(x, y, window, Corners(window, side)), -1});
            if (pad <= 0) continue;
            if (square)
                f.push_back({Rect(x - pad, y - pad, x + pad, y + pad), +1});
            else
                f.push_back({Circle(x, y, pad, Corners(pad, 0.15)), +1});
            const double hole = 0.3 - D / 2;
            if (unit(rng) < 0.3 && hole > 0.01) f.push_back({Circle(x, y, hole, Corners(hole, 0.15)), -1});
            if (unit(rng) < 0.2) f.push_back({Track(x, y, x + 3 * rw, y + between(-2, 2), 0.25 + D), +1});
        }
    }
    for (int k = count(0, sparse ? 2 : 30); k > 0; --k) {
        const double x = ox + between(0, w), y = oy + between(0, h), r = between(0.3, 1.2) + D / 2;
        if (unit(rng) < 0.5)
            f.push_back({Circle(x, y, r, Corners(r, 0.15)), +1});
        else
            f.push_back({Rect(x - r, y - r / 2, x + r, y + r / 2), +1});
    }
    for (int k = count(0, sparse ? 2 : 30); k > 0; --k) {
        const double x = ox + between(0, w), y = oy + between(0, h), len = between(0.5, 15),
                     a = between(0, 2 * Pi);
        const bool clear = unit(rng) < 0.15;
        f.push_back(
            {Track(x, y, x + len * std::cos(a), y + len * std::sin(a), between(0.15, 0.5) + (clear ? -D : D)),
             clear ? -1 : +1});
    }
    for (int k = count(0, sparse ? 0 : 3); k > 0; --k)
        ArcTrack(f, ox + between(0, w), oy + between(0, h), between(1, 5), between(0, 2 * Pi),
                 between(0.5, 4), between(0.2, 0.4) + D, +1);
    for (int k = count(0, sparse ? 1 : 2); k > 0; --k)
        f.push_back({Star(ox + between(0, w), oy + between(0, h), between(1, 4), count(5, 40), rng),
                     unit(rng) < 0.7 ? +1 : -1});
    // Every tenth board has a twin of itself 4.5 m away: more than 2^32 nanometres across.
    if (board % 10 == 7) {
        const size_t n = f.size();
        for (size_t i = 0; i < n; ++i) {
            TContourNodes c = f[i].first;
            for (auto& p : c)
                p.x += 4500;
            f.push_back({std::move(c), f[i].second});
        }
    }
    return f;
}

// A board of dense clusters of small pads in a large outline, as a fine-pitch part on a big
// board: the outline's grid has cells far larger than a pad, crowded with pads that touch nothing
// and are groups of their own, most of them between the middle lines of the grid's rows. The
// clusters lie on the bare board, inside pours (some wound twice, some clear), in clear windows of
// a pour and across the edges of both; some boards lie far from the origin or spread over metres.
// With Meeting, the pads of a cluster overlap or touch (squares on a pitch of their side), as the
// cutter path grows them, and join one another's groups across the crowded cells.
TFeatures ClusteredBoard(int board, bool meeting = false) {
    std::mt19937 rng(static_cast<unsigned>(12000 + board));
    std::uniform_real_distribution<double> unit(0, 1);
    const auto between = [&](double a, double b) { return a + (b - a) * unit(rng); };
    const auto count = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const double ox = board % 5 == 3 ? between(-900, 900) : 0, oy = board % 5 == 3 ? between(-900, 900) : 0;
    const double size = board % 7 == 6 ? 4500 : between(60, 1000);
    TFeatures f;
    // The outline: four thin tracks.
    const double corners[5][2] = {{0, 0}, {size, 0}, {size, size}, {0, size}, {0, 0}};
    for (int k = 0; k < 4; ++k)
        f.push_back({Track(ox + corners[k][0], oy + corners[k][1], ox + corners[k + 1][0], oy + corners[k + 1][1], 0.1), +1});
    std::vector<std::array<double, 4>> pours;
    for (int k = count(0, 4); k > 0; --k) {
        const double x = ox + between(2, std::min(size, 200.0)), y = oy + between(2, std::min(size, 200.0));
        const double w = between(5, 50), h = between(5, 50);
        const double pick = unit(rng);
        const int winding = pick < 0.6 ? +1 : pick < 0.8 ? +2 : -1;
        for (int n = 0; n < std::abs(winding); ++n) f.push_back({Rect(x, y, x + w, y + h), winding > 0 ? +1 : -1});
        pours.push_back({x, y, w, h});
        // A clear window in it.
        if (unit(rng) < 0.5)
            f.push_back({Rect(x + w / 4, y + h / 4, x + w / 2 + between(0, w / 4), y + h / 2 + between(0, h / 4)), -1});
    }
    for (int k = count(1, 4); k > 0; --k) {
        double x = ox + between(1, std::min(size, 200.0)), y = oy + between(1, std::min(size, 200.0));
        if (!pours.empty() && unit(rng) < 0.6) {
            const auto& p = pours[static_cast<size_t>(count(0, static_cast<int>(pours.size()) - 1))];
            x = p[0] + between(-2, p[2]), y = p[1] + between(-2, p[3]);
        }
        const int side = count(5, 30);
        const double r = between(0.05, 0.12);
        const bool round = unit(rng) < 0.6;
        const double pitch = !meeting ? 2 * r + between(0.03, 0.3) : !round && unit(rng) < 0.5 ? 2 * r : 2 * r * between(0.5, 0.99);
        const int winding = unit(rng) < 0.1 ? -1 : +1;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const double px = x + i * pitch, py = y + j * pitch;
                f.push_back({round ? Circle(px, py, r, 8) : Rect(px - r, py - r, px + r, py + r), winding});
            }
    }
    return f;
}

// A small board whose nodes lie on a lattice of 4.096 micrometres (2^12 nanometres) from its
// lower left corner at the origin, so that many lie exactly on the lines of the outline's grids,
// which lie whole powers of two nanometres from that corner: dense blocks of squares apart,
// touching along their sides or only at their corners, or overlapping, and a fan of thin
// triangles through one point, which no grid ever divides; in and out of a pour.
TFeatures AlignedBoard(int board) {
    std::mt19937 rng(static_cast<unsigned>(15000 + board));
    std::uniform_real_distribution<double> unit(0, 1);
    const auto count = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    const auto at = [](int k) { return k * 0.004096; };
    TFeatures f;
    f.push_back({Rect(0, 0, at(1), at(1)), +1}); // the corner
    // Drawn one at a time: the order in which a call's arguments are worked out is the compiler's.
    const int cornerY = count(700, 900), cornerX = count(700, 900);
    f.push_back({Rect(at(cornerX), at(cornerY), at(901), at(901)), +1});
    if (unit(rng) < 0.7) {
        const int top = count(400, 700), right = count(400, 700), bottom = count(20, 300), left = count(20, 300);
        f.push_back({Rect(at(left), at(bottom), at(right), at(top)), +1});
    }
    for (int k = count(2, 5); k > 0; --k) {
        const int i0 = count(10, 500), j0 = count(10, 500), side = count(2, 6), n = count(8, 25);
        const int pitch = side + count(-1, 1);
        const bool corners = unit(rng) < 0.3; // every other square: they touch at corners only
        const int winding = unit(rng) < 0.2 ? -1 : +1;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                if (corners && (i + j) % 2 != 0) continue;
                const int x = i0 + i * pitch, y = j0 + j * pitch;
                f.push_back({Rect(at(x), at(y), at(x + side), at(y + side)), winding});
            }
    }
    const int cx = count(100, 600), cy = count(100, 600), blades = count(30, 80);
    for (int k = 0; k < blades; ++k) {
        const double a = 2 * Pi * k / blades, b = a + Pi / blades, radius = at(count(20, 120));
        f.push_back({{{float(at(cx)), float(at(cy)), 0},
                      {float(at(cx) + radius * std::cos(a)), float(at(cy) + radius * std::sin(a)), 0},
                      {float(at(cx) + radius * std::cos(b)), float(at(cy) + radius * std::sin(b)), 0}},
                     +1});
    }
    return f;
}

// Loops of two outlines paired by their boxes and signed areas: the same number, each with a
// twin whose box and area agree within Tolerance (mm, and mm² per mm of its perimeter), plus
// the spacing of floats that far from the origin.
void ExpectSameLoops(const TOutline& outline, const TOutline& reference, double Tolerance) {
    ASSERT_EQ(outline.size(), reference.size());
    struct TKey {
        double x0, y0, x1, y1, area, perimeter;
    };
    const auto key = [](const TContourNodes& loop) {
        TKey k{loop[0].x, loop[0].y, loop[0].x, loop[0].y, SignedArea(loop), Perimeter(TOutline{loop})};
        for (const auto& p : loop)
            k.x0 = std::min(k.x0, double(p.x)), k.y0 = std::min(k.y0, double(p.y)),
            k.x1 = std::max(k.x1, double(p.x)), k.y1 = std::max(k.y1, double(p.y));
        return k;
    };
    std::vector<TKey> keys;
    for (const auto& loop : outline)
        keys.push_back(key(loop));
    std::sort(keys.begin(), keys.end(), [](const TKey& a, const TKey& b) { return a.x0 < b.x0; });
    std::vector<bool> used(keys.size(), false);
    for (const auto& loop : reference) {
        const TKey r = key(loop);
        const double tolerance =
            Tolerance + 3e-7 * std::max({std::fabs(r.x0), std::fabs(r.x1), std::fabs(r.y0), std::fabs(r.y1)});
        // Loops whose left side lies within the tolerance, one of which is the twin.
        auto it = std::lower_bound(keys.begin(), keys.end(), r.x0 - tolerance,
                                   [](const TKey& k, double x) { return k.x0 < x; });
        bool found = false;
        for (; it != keys.end() && it->x0 <= r.x0 + tolerance && !found; ++it) {
            const size_t i = static_cast<size_t>(it - keys.begin());
            found = !used[i] && std::fabs(it->y0 - r.y0) <= tolerance &&
                    std::fabs(it->x1 - r.x1) <= tolerance && std::fabs(it->y1 - r.y1) <= tolerance &&
                    (it->area > 0) == (r.area > 0) && std::fabs(it->area - r.area) <= tolerance * r.perimeter;
            if (found) used[i] = true;
        }
        ASSERT_TRUE(found) << "no loop like the one at " << r.x0 << "," << r.y0 << " of area " << r.area;
    }
}

} // namespace

// A pour with clear windows, round and square, and a pad back inside each: every pad keeps its
// own loop in the cutter path, inside the loop of its window, for every cutter. Two of the
// windows lie close together in one crowded cell of the outline's grid, on either side of the
// line along which the winding about them is read.
TEST(OutlineUnion, PadsInClearWindowsOfAPourKeepTheirLoops) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("pour_windows.gbr")));
    ASSERT_EQ(LoopCount(model.Circuit), 7);
    const std::pair<double, double> pads[] = {{10, 4}, {10, 7.5}, {15, 15}};
    for (const double cutter : {0.1, 0.2, 0.25, 0.3, 0.4}) {
        SCOPED_TRACE(cutter);
        model.UserChangedCutterDiameter(cutter);
        ASSERT_TRUE(model.CalculateToolPaths());
        const auto& outline = model.ToolPath.Outline();
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(outline->size(), 7u);
        EXPECT_FALSE(model.IsolationWarning);
        for (const auto& [x, y] : pads) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // About the pad's centre: the pour's exterior, its window's hole and its own loop,
            // from the largest to the smallest.
            std::vector<double> areas;
            for (const auto& loop : *outline)
                if (WindingAround(loop, x, y) != 0) areas.push_back(SignedArea(loop));
            std::sort(areas.begin(), areas.end(),
                      [](double a, double b) { return std::fabs(a) > std::fabs(b); });
            ASSERT_EQ(areas.size(), 3u);
            EXPECT_GT(areas[0], 0);
            EXPECT_LT(areas[1], 0);
            EXPECT_GT(areas[2], 0);
            EXPECT_LT(areas[2], 1.001 * (1.6 + cutter) * (1.6 + cutter)); // the pad's own loop
        }
    }
}

// On generated boards the outline in pieces is the one union of everything: the same loops, the
// same area. Nodes may differ by some nanometres: the clipper rounds a crossing of edges a little
// differently among other edges, and a node where a loop crosses a cut line may move.
TEST(OutlineUnion, PiecesGiveTheOneUnionOnGeneratedBoards) {
    const TOutlinePieces whole{false, 0};
    const std::pair<const char*, TOutlinePieces> variants[] = {{"groups", {true, 0}},
                                                               {"groups and strips", {true, 400}}};
    for (int board = 0; board < 300; ++board) {
        SCOPED_TRACE(board);
        TMultiPolygon mp;
        for (const auto& [contour, winding] : GeneratedBoard(board))
            AddFeature(mp, contour, winding);
        const auto reference = ComputeOutline(mp.Contours(), whole);
        ASSERT_TRUE(reference.has_value());
        for (const auto& [name, pieces] : variants) {
            SCOPED_TRACE(name);
            const auto outline = ComputeOutline(mp.Contours(), pieces);
            ASSERT_TRUE(outline.has_value());
            ExpectSameLoops(*outline, *reference, 1e-4);
            EXPECT_NEAR(OutlineArea(*outline), OutlineArea(*reference), 1e-6 * Perimeter(*reference));
        }
    }
}

// The groups, found through finer grids over crowded cells, are those found by testing every pair
// of edges in each cell, the plain way; and the winding of the other groups about each group,
// counted within its finer cell, is the one counted along the group's whole row of cells. On
// boards of dense clusters of pads apart (see ClusteredBoard) and meeting, and on boards whose
// nodes lie on the grids' lines (see AlignedBoard).
TEST(OutlineUnion, GroupsInCrowdedCellsAsFoundThePlainWay) {
    const auto expectSame = [](const TFeatures& features, std::map<int, size_t>& offsets, size_t& joined) {
        TMultiPolygon mp;
        for (const auto& [contour, winding] : features)
            AddFeature(mp, contour, winding);
        const std::vector<TOutlineGroup> fast = OutlineGroups(mp.Contours(), false);
        const std::vector<TOutlineGroup> plain = OutlineGroups(mp.Contours(), true);
        ASSERT_EQ(fast.size(), plain.size());
        for (size_t g = 0; g < fast.size(); ++g) {
            ASSERT_EQ(fast[g].Members, plain[g].Members) << "group " << g;
            ASSERT_EQ(fast[g].Offset, plain[g].Offset) << "group " << g;
            ++offsets[plain[g].Offset];
            joined += plain[g].Members.size() - 1;
        }
    };
    std::map<int, size_t> apart; // offset, groups
    size_t joined = 0; // paths that joined another's group
    for (int board = 0; board < 16; ++board) {
        SCOPED_TRACE(board);
        expectSame(ClusteredBoard(board), apart, joined);
    }
    // The boards wound their pads every way.
    for (const int offset : {-1, 0, 1, 2}) EXPECT_GT(apart[offset], 100u) << offset;
    std::map<int, size_t> meeting;
    joined = 0;
    for (int board = 0; board < 16; ++board) {
        SCOPED_TRACE("meeting " + std::to_string(board));
        expectSame(ClusteredBoard(board, true), meeting, joined);
    }
    EXPECT_GT(joined, 5000u);
    std::map<int, size_t> aligned;
    joined = 0;
    for (int board = 0; board < 24; ++board) {
        SCOPED_TRACE("aligned " + std::to_string(board));
        expectSame(AlignedBoard(board), aligned, joined);
    }
    EXPECT_GT(joined, 2000u);
    for (const int offset : {-1, 0, 1}) EXPECT_GT(aligned[offset], 0u) << offset;
}

// Where a large group is cut into strips, found by splitting the values at the middle position
// first, is where they are found one after the other, the plain way: on values with many repeats,
// few and many, and more strips than values.
TEST(OutlineUnion, StripCutsAsFoundOneAfterTheOther) {
    std::mt19937 rng(4711);
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        const size_t n = std::uniform_int_distribution<size_t>(0, run < 100 ? 40 : 5000)(rng);
        const int64_t spread = std::vector<int64_t>{1, 3, 100, int64_t{1} << 40}[static_cast<size_t>(run % 4)];
        std::uniform_int_distribution<int64_t> value(-spread, spread);
        std::vector<int64_t> xs(n);
        for (auto& x : xs) x = value(rng);
        const size_t parts = std::uniform_int_distribution<size_t>(1, run < 100 ? 60 : 40)(rng);
        const std::vector<int64_t> fast = OutlineQuantiles(xs, parts, false);
        EXPECT_EQ(fast, OutlineQuantiles(xs, parts, true));
        // And as a sort puts them.
        std::sort(xs.begin(), xs.end());
        std::vector<int64_t> sorted;
        for (size_t k = 1; k < parts && n > 0; ++k)
            if (sorted.empty() || xs[k * n / parts] > sorted.back()) sorted.push_back(xs[k * n / parts]);
        EXPECT_EQ(fast, sorted);
    }
}
