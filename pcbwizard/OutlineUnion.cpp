#include "pcbwizard/OutlineUnion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace outlineunion {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
// Products of two coordinates and a length: nodes stay below 2^50 (OutlineCoordinateLimit).
using Wide = __int128;

// ---------------------------------------------------------------------------------------------
// Exact predicates

Wide Cross(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    return Wide(b.X - a.X) * (c.Y - a.Y) - Wide(b.Y - a.Y) * (c.X - a.X);
}

int Sign(Wide v) { return (v > 0) - (v < 0); }

// Sign(Cross(a, b, c)), from doubles where their rounding cannot change it. The differences are
// exact in a double (nodes stay below 2^50); each product and the difference round by at most
// 2^-53 of the products' size.
int CrossSign(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    const double p = double(b.X - a.X) * double(c.Y - a.Y), q = double(b.Y - a.Y) * double(c.X - a.X);
    const double d = p - q, bound = 1e-15 * (std::fabs(p) + std::fabs(q));
    if (d > bound) return 1;
    if (d < -bound) return -1;
    return Sign(Cross(a, b, c));
}

// c, on the line through a and b, lies on the segment.
bool Between(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    return std::min(a.X, b.X) <= c.X && c.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= c.Y &&
           c.Y <= std::max(a.Y, b.Y);
}

// SegmentsMeet for segments whose boxes meet; kept apart so that the box test, which settles most
// pairs, stays small enough to inline.
[[gnu::noinline]] bool BoxedSegmentsMeet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const int d1 = CrossSign(c, d, a), d2 = CrossSign(c, d, b);
    const int d3 = CrossSign(a, b, c), d4 = CrossSign(a, b, d);
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return (d1 == 0 && Between(c, d, a)) || (d2 == 0 && Between(c, d, b)) || (d3 == 0 && Between(a, b, c)) ||
           (d4 == 0 && Between(a, b, d));
}

// The closed segments a-b and c-d have a point in common (crossing, touching or overlapping).
inline bool SegmentsMeet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    if (std::max(a.X, b.X) < std::min(c.X, d.X) || std::max(c.X, d.X) < std::min(a.X, b.X) ||
        std::max(a.Y, b.Y) < std::min(c.Y, d.Y) || std::max(c.Y, d.Y) < std::min(a.Y, b.Y))
        return false;
    return BoxedSegmentsMeet(a, b, c, d);
}

// Division rounding towards minus infinity; d > 0.
Wide FloorDiv(Wide n, Wide d) {
    Wide q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

struct TBox {
    cInt x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void Add(const TBox& b) {
        x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
};

TBox BoxOf(const Path& path) {
    TBox b{path[0].X, path[0].Y, path[0].X, path[0].Y};
    for (const auto& p : path) b.Add(TBox{p.X, p.Y, p.X, p.Y});
    return b;
}

TBox BoxOf(const TContourPaths& paths, size_t path) {
    const IntPoint first = paths.At(path, 0);
    TBox b{first.X, first.Y, first.X, first.Y};
    for (size_t k = 1; k < paths.Size(path); ++k) {
        const IntPoint p = paths.At(path, k);
        b.Add(TBox{p.X, p.Y, p.X, p.Y});
    }
    return b;
}

struct TSets {
    TLargeVector<uint32_t> parent;
    explicit TSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t Find(uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void Join(uint32_t a, uint32_t b) { parent[Find(a)] = Find(b); }
};

// ---------------------------------------------------------------------------------------------
// Edges and the grid of cells they pass

// Every edge of every path, numbered by its first node across all paths.
class TEdges {
public:
    explicit TEdges(const TContourPaths& paths) : paths_(paths), pathOf_(paths.Nodes()) {
        for (size_t i = 0; i < paths.Count(); ++i)
            std::fill(pathOf_.begin() + static_cast<std::ptrdiff_t>(paths.First(i)),
                      pathOf_.begin() + static_cast<std::ptrdiff_t>(paths.First(i) + paths.Size(i)), static_cast<uint32_t>(i));
    }
    size_t Count() const { return pathOf_.size(); }
    uint32_t PathOf(size_t e) const { return pathOf_[e]; }
    // Inlined: the grouping and the offsets call them for every edge they look at.
    [[gnu::always_inline]] IntPoint A(size_t e) const { return paths_.Point(e); }
    [[gnu::always_inline]] IntPoint B(size_t e) const {
        const uint32_t p = pathOf_[e];
        return paths_.Point(e + 1 == paths_.First(p + 1) ? paths_.First(p) : e + 1);
    }

private:
    const TContourPaths& paths_;
    TLargeVector<uint32_t> pathOf_;
};

// Square cells over the box of all nodes, their side a power of two; cell (r, c) holds the points
// with x0 + c * cell <= x < x0 + (c + 1) * cell, and likewise in y.
struct TGrid {
    cInt x0 = 0, y0 = 0, cell = 1;
    int shift = 0; // cell = 2^shift
    int64_t cols = 1, rows = 1;
    int64_t Col(cInt x) const { return std::min<int64_t>(std::max<cInt>(x - x0, 0) >> shift, cols - 1); }
    int64_t Row(cInt y) const { return std::min<int64_t>(std::max<cInt>(y - y0, 0) >> shift, rows - 1); }
};

TGrid GridFor(const TBox& all, size_t edges) {
    TGrid g;
    g.x0 = all.x0;
    g.y0 = all.y0;
    const double w = double(all.x1 - all.x0) + 1, h = double(all.y1 - all.y0) + 1;
    // About one cell per two edges: few edges share a cell, and the cells take little memory.
    const double cells = double(std::max<size_t>(edges / 2, 1));
    const double side = std::sqrt(w * h / cells);
    while (g.shift < 62 && double(cInt{1} << g.shift) < side) ++g.shift;
    for (;; ++g.shift) {
        g.cell = cInt{1} << g.shift;
        g.cols = ((all.x1 - all.x0) >> g.shift) + 1;
        g.rows = ((all.y1 - all.y0) >> g.shift) + 1;
        if (double(g.cols) * double(g.rows) <= 2 * cells + 64) break;
    }
    return g;
}

// n / d rounded down and up, d > 0, in 64 bits where the numbers allow.
cInt FloorRatio(cInt a, cInt b, cInt d) { // floor(a * b / d)
    constexpr cInt Small = cInt{1} << 31;
    if (a > -Small && a < Small && b > -Small && b < Small) {
        const cInt n = a * b;
        return n / d - (n % d != 0 && n < 0);
    }
    return static_cast<cInt>(FloorDiv(Wide(a) * b, d));
}
cInt CeilRatio(cInt a, cInt b, cInt d) { return -FloorRatio(-a, b, d); }

// Calls f(cell index) for every cell that a point of the segment a-b lies in (and, across
// several rows, perhaps a neighbour of one).
template <typename F>
void ForEachCell(const TGrid& g, const IntPoint& a, const IntPoint& b, F&& f) {
    const IntPoint& lo = a.Y <= b.Y ? a : b;
    const IntPoint& hi = a.Y <= b.Y ? b : a;
    const int64_t r0 = g.Row(lo.Y), r1 = g.Row(hi.Y);
    const cInt xMin = std::min(a.X, b.X), xMax = std::max(a.X, b.X);
    const int64_t c0 = g.Col(xMin), c1 = g.Col(xMax);
    // Within one row or column, or a short edge: the cells of its box.
    if (r0 == r1 || c0 == c1 || (r1 - r0 == 1 && c1 - c0 == 1)) {
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c) f(r * g.cols + c);
        return;
    }
    const cInt dy = hi.Y - lo.Y, dx = hi.X - lo.X;
    for (int64_t r = r0; r <= r1; ++r) {
        // The part of the segment within the row's band, closed at both ends.
        const cInt ya = std::max<cInt>(lo.Y, g.y0 + r * g.cell) - lo.Y;
        const cInt yb = std::min<cInt>(hi.Y, g.y0 + (r + 1) * g.cell) - lo.Y;
        const cInt x0 = dx > 0 ? lo.X + FloorRatio(ya, dx, dy) : lo.X + FloorRatio(yb, dx, dy);
        const cInt x1 = dx > 0 ? lo.X + CeilRatio(yb, dx, dy) : lo.X + CeilRatio(ya, dx, dy);
        for (int64_t c = g.Col(std::max(x0, xMin)), c1 = g.Col(std::min(x1, xMax)); c <= c1; ++c) f(r * g.cols + c);
    }
}

// Cells with their edges (counting sort by cell).
struct TCells {
    TLargeVector<uint32_t> start; // cell -> first entry; one more than the cells
    TLargeVector<uint32_t> entries; // edge numbers
};

// Edges With(f) hands over as f(e, a, b), e their numbers as TEdges numbers them, in rising order.
template <typename ForEachEdge>
TCells FillCells(const TGrid& g, size_t edgeCount, ForEachEdge&& With) {
    // Every edge with the cells it passes: cell and edge in one number, in edge order, so that the
    // cells are worked out once.
    TLargeVector<uint64_t> passes;
    passes.reserve(edgeCount + edgeCount / 2);
    TCells cells;
    cells.start.assign(static_cast<size_t>(g.cols * g.rows) + 1, 0);
    With([&](uint32_t e, const IntPoint& a, const IntPoint& b) {
        ForEachCell(g, a, b, [&](int64_t cell) {
            ++cells.start[static_cast<size_t>(cell) + 1];
            passes.push_back(uint64_t(cell) << 32 | e);
        });
    });
    for (size_t i = 1; i < cells.start.size(); ++i) cells.start[i] += cells.start[i - 1];
    cells.entries.resize(cells.start.back());
    // Each cell's start runs on to its end while it is filled, then all move back by one.
    for (const uint64_t pass : passes) cells.entries[cells.start[pass >> 32]++] = static_cast<uint32_t>(pass);
    for (size_t i = cells.start.size() - 1; i > 0; --i) cells.start[i] = cells.start[i - 1];
    cells.start[0] = 0;
    return cells;
}

// The grid's cells with every edge of the paths.
TCells FillCells(const TGrid& g, const TContourPaths& paths) {
    return FillCells(g, paths.Nodes(), [&](const auto& f) {
        uint32_t e = 0;
        for (size_t p = 0; p < paths.Count(); ++p) {
            const size_t n = paths.Size(p);
            const IntPoint first = paths.At(p, 0);
            IntPoint a = first;
            for (size_t k = 0; k < n; ++k, ++e) {
                const IntPoint b = k + 1 == n ? first : paths.At(p, k + 1);
                f(e, a, b);
                a = b;
            }
        }
    });
}

// The grid's cells with the given edges (in rising order).
TCells FillCells(const TGrid& g, const TEdges& edges, const uint32_t* entries, size_t count) {
    return FillCells(g, count, [&](const auto& f) {
        for (size_t i = 0; i < count; ++i) f(entries[i], edges.A(entries[i]), edges.B(entries[i]));
    });
}

// The closed box of cell (r, c) of the grid, within Region.
TBox CellBox(const TGrid& g, int64_t r, int64_t c, const TBox& region) {
    const cInt x = g.x0 + c * g.cell, y = g.y0 + r * g.cell;
    return TBox{std::max(x, region.x0), std::max(y, region.y0), std::min(x + g.cell, region.x1), std::min(y + g.cell, region.y1)};
}

// ---------------------------------------------------------------------------------------------
// Groups

struct TGroup {
    std::vector<int> members;
    int offset = 0;
    TBox box;
    // One path, which the clipper would give back as it is.
    bool simple = false;
};

// The winding of edges about a point q, by the ray rule: the sum, over the edges that cross the
// horizontal line through q (lower end included, upper end not) to the right of q, of +1 for an
// edge going up and -1 for one going down. It is the winding number about q moved up by an
// infinitely small e2 and right by a far larger but still infinitely small e1, so it is defined
// on edges too, and the values at two points differ by the signed crossings of the closed paths
// with a segment between the moved points. TRays counts those crossings along horizontal and
// vertical segments, exactly.
class TRays {
public:
    explicit TRays(const TEdges& edges) : edges_(edges) {}

    // The x where edge e crosses the line y: whole part, remainder over the edge's height.
    Wide CrossingX(uint32_t e, Wide y, Wide& rem, Wide& den) const {
        const IntPoint a = edges_.A(e), b = edges_.B(e);
        const IntPoint& lo = a.Y < b.Y ? a : b;
        const IntPoint& hi = a.Y < b.Y ? b : a;
        den = hi.Y - lo.Y;
        // lo.X + (y - lo.Y) * (hi.X - lo.X) / den, in 64 bits where the numbers allow.
        constexpr Wide Small = Wide{1} << 31;
        const Wide dy = y - lo.Y, dx = hi.X - lo.X;
        if (dy > -Small && dy < Small && dx > -Small && dx < Small && den < Small) {
            const cInt t = static_cast<cInt>(dy) * static_cast<cInt>(dx), d = static_cast<cInt>(den);
            const cInt q = t / d - (t % d != 0 && t < 0);
            rem = t - q * d;
            return Wide(lo.X) + q;
        }
        const Wide num = Wide(lo.X) * den + dy * dx;
        const Wide whole = FloorDiv(num, den);
        rem = num - whole * den;
        return whole;
    }
    int Delta(uint32_t e) const { return edges_.A(e).Y < edges_.B(e).Y ? 1 : -1; }
    // Edge e counts in the ray rule at (x, y).
    bool CrossesRightOf(uint32_t e, cInt x, cInt y) const {
        const IntPoint a = edges_.A(e), b = edges_.B(e);
        if (!(std::min(a.Y, b.Y) <= y && y < std::max(a.Y, b.Y))) return false;
        Wide rem, den;
        const Wide whole = CrossingX(e, y, rem, den);
        return whole > x || (whole == x && rem > 0);
    }
    // Value at (xa, y) less value at (xb, y), xa <= xb: the edges crossing the line in (xa, xb].
    int Along(const uint32_t* E, size_t n, cInt y, cInt xa, cInt xb) const {
        int sum = 0;
        for (size_t i = 0; i < n; ++i)
            if (CrossesRightOf(E[i], xa, y) && !CrossesRightOf(E[i], xb, y)) sum += Delta(E[i]);
        return sum;
    }
    // Value at (x, yb) less value at (x, ya): the edges crossing the vertical line just right of x
    // between the two moved points; crossing it upwards a rightward edge adds 1, a leftward one 1
    // less.
    int Up(const uint32_t* E, size_t n, cInt x, cInt ya, cInt yb) const {
        int sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const IntPoint a = edges_.A(E[i]), b = edges_.B(E[i]);
            if (a.X == b.X) continue;
            const IntPoint& p = a.X < b.X ? a : b;
            const IntPoint& q = a.X < b.X ? b : a;
            if (!(p.X <= x && x < q.X)) continue;
            // Whether the edge passes above (+1) or below (-1) the moved point at height y.
            const auto side = [&](cInt y) {
                const Wide d = Wide(p.Y - y) * (q.X - p.X) + Wide(x - p.X) * (q.Y - p.Y);
                return d != 0 ? Sign(d) : q.Y > p.Y ? 1 : -1;
            };
            const int sa = side(ya), sb = side(yb);
            if (sa != sb) sum += (sa - sb) / 2 * (b.X > a.X ? 1 : -1);
        }
        return sum;
    }

private:
    const TEdges& edges_;
};

// The point of a group at which its offset is counted, and the group's own value there.
IntPoint GroupPoint(const TContourPaths& paths, const TGroup& group) {
    return paths.At(static_cast<size_t>(group.members[0]), 0);
}
int OwnRay(const TContourPaths& paths, const TRays& rays, const TGroup& group, const IntPoint& v) {
    int sum = 0;
    for (int member : group.members) {
        const size_t p = static_cast<size_t>(member);
        for (size_t e = paths.First(p); e < paths.First(p) + paths.Size(p); ++e)
            if (rays.CrossesRightOf(static_cast<uint32_t>(e), v.X, v.Y)) sum += rays.Delta(static_cast<uint32_t>(e));
    }
    return sum;
}

// The offset of group k counted along the row of cells of its point: every edge of another group
// in the cells from the point's on. The plain way; its cost grows with the row's edges.
int RowScanOffset(const TContourPaths& paths, const TEdges& edges, const TRays& rays, const TGrid& g,
                  const TCells& cells, const std::vector<TGroup>& groups, const std::vector<uint32_t>& groupOf,
                  size_t k) {
    const IntPoint v = GroupPoint(paths, groups[k]);
    const int64_t r = g.Row(v.Y);
    int sum = 0;
    for (int64_t c = g.Col(v.X); c < g.cols; ++c) {
        const size_t cell = static_cast<size_t>(r * g.cols + c);
        for (uint32_t i = cells.start[cell]; i < cells.start[cell + 1]; ++i) {
            const uint32_t e = cells.entries[i];
            if (groupOf[edges.PathOf(e)] == k) continue;
            const IntPoint& a = edges.A(e);
            const IntPoint& b = edges.B(e);
            if (!(std::min(a.Y, b.Y) <= v.Y && v.Y < std::max(a.Y, b.Y))) continue;
            Wide rem, den;
            const Wide x = rays.CrossingX(e, v.Y, rem, den);
            // Right of v, and counted once: in the cell the crossing lies in.
            if (x < v.X || (x == v.X && rem == 0) || g.Col(static_cast<cInt>(x)) != c) continue;
            sum += rays.Delta(e);
        }
    }
    return sum;
}

// A cell with more edges than this is too many for testing every pair: a finer grid is laid over
// it until its cells hold few edges (dense arcs of a region, a pad in a clearance, a cluster of
// small pads in a large board).
constexpr uint32_t CrowdedCell = 48;

// The value of all edges at the points of the groups in one cell, from the value at the cell's
// left side on its middle line. A point's value is carried there along the middle line and up or
// down to the point, counting the cell's edges on the way. In a crowded cell a finer grid is laid
// over it: the value is carried up or down the cell's left side to the middle line of each row of
// the finer grid that holds points, and along that line from one of its cells to the next with
// the edges crossing it there, each counted once; then within the finer cell as in any other,
// until the cells hold few edges. So a point costs the edges of its finer cell, whatever its row
// holds. Every point used, and every path along which a value is carried, lies in the cell (its
// left and lower sides included, not its right and upper ones), whose edges are all those that
// pass there.
class TCellValues {
public:
    struct TQuery {
        IntPoint at;
        int* value;
    };
    TCellValues(const TEdges& edges, const TRays& rays) : edges_(edges), rays_(rays) {}

    // Entries: the cell's edges; Box: the cell, closed; Middle: its middle line, with the value
    // Left at the box's left side on it.
    void Solve(const uint32_t* entries, uint32_t count, const TBox& box, cInt middle, int left, std::vector<TQuery>& queries) {
        Part(entries, count, box, middle, left, queries, 0);
    }

private:
    // A part with this many edges or fewer, or fewer than three points, is not divided further.
    static constexpr size_t LeafEdges = 48;

    void Part(const uint32_t* e, size_t n, const TBox& box, cInt middle, int left, std::vector<TQuery>& queries, int depth) {
        constexpr int MaxDepth = 24;
        if (n <= LeafEdges || queries.size() < 3 || depth == MaxDepth || (box.x1 - box.x0 < 2 && box.y1 - box.y0 < 2)) {
            for (const TQuery& q : queries)
                *q.value = left - rays_.Along(e, n, middle, box.x0, q.at.X) + rays_.Up(e, n, q.at.X, middle, q.at.Y);
            return;
        }
        const TGrid g = GridFor(box, n);
        const TCells cells = FillCells(g, edges_, e, n);
        // The points by finer cell; the rows holding points, with their middle lines. A row's part
        // of the box may be shorter than a cell.
        std::vector<std::pair<size_t, size_t>> byCell; // cell, query
        byCell.reserve(queries.size());
        for (size_t k = 0; k < queries.size(); ++k)
            byCell.emplace_back(static_cast<size_t>(g.Row(queries[k].at.Y) * g.cols + g.Col(queries[k].at.X)), k);
        std::sort(byCell.begin(), byCell.end());
        std::vector<cInt> line(static_cast<size_t>(g.rows), 0);
        std::vector<uint8_t> used(static_cast<size_t>(g.rows), 0);
        for (const auto& [cell, k] : byCell) {
            const int64_t r = static_cast<int64_t>(cell) / g.cols;
            const cInt y = g.y0 + r * g.cell;
            used[static_cast<size_t>(r)] = 1;
            line[static_cast<size_t>(r)] = y + (std::min(y + g.cell, box.y1) - y) / 2;
        }
        // The crossings of those lines right of the box's left side, by the finer cell whose
        // stretch of the line, open at its left end and closed at its right, holds them.
        std::vector<int> crossed(static_cast<size_t>(g.rows * g.cols), 0);
        std::vector<uint32_t> atLeft; // edges across the box's left side
        for (size_t i = 0; i < n; ++i) {
            const IntPoint a = edges_.A(e[i]), b = edges_.B(e[i]);
            if (std::min(a.X, b.X) <= box.x0 && box.x0 < std::max(a.X, b.X)) atLeft.push_back(e[i]);
            if (a.Y == b.Y) continue;
            const cInt lo = std::min(a.Y, b.Y), hi = std::max(a.Y, b.Y);
            for (int64_t r = g.Row(lo), r1 = g.Row(hi); r <= r1; ++r) {
                const cInt y = line[static_cast<size_t>(r)];
                if (!used[static_cast<size_t>(r)] || y < lo || y >= hi) continue;
                Wide rem, den;
                const Wide x = rays_.CrossingX(e[i], y, rem, den);
                // The crossing lies at x (rem 0) or just past it.
                const Wide past = rem == 0 ? x - 1 : x;
                if (past < box.x0) continue;
                const Wide c = (past - box.x0) >> g.shift;
                if (c < g.cols) crossed[static_cast<size_t>(r * g.cols + static_cast<int64_t>(c))] += rays_.Delta(e[i]);
            }
        }
        std::vector<TQuery> in;
        for (size_t i = 0; i < byCell.size();) {
            const int64_t r = static_cast<int64_t>(byCell[i].first) / g.cols;
            const cInt y = line[static_cast<size_t>(r)];
            // Up or down the box's left side, then along the line cell by cell.
            int value = left + rays_.Up(atLeft.data(), atLeft.size(), box.x0, middle, y);
            int64_t c = 0;
            for (; i < byCell.size() && static_cast<int64_t>(byCell[i].first) / g.cols == r;) {
                const size_t cell = byCell[i].first;
                for (; c < static_cast<int64_t>(cell) % g.cols; ++c) value -= crossed[static_cast<size_t>(r * g.cols + c)];
                in.clear();
                for (; i < byCell.size() && byCell[i].first == cell; ++i) in.push_back(queries[byCell[i].second]);
                const uint32_t s = cells.start[cell], t = cells.start[cell + 1];
                Part(cells.entries.data() + s, t - s, CellBox(g, r, c, box), y, value, in, depth + 1);
            }
        }
    }

    const TEdges& edges_;
    const TRays& rays_;
};

// Winding of all other groups about one point of each group: along a horizontal line through the
// group, counted to the right of the group's rightmost crossing of it. The lines are the middle
// lines of the grid's rows; a group between two of them (a pad in a crowded cell) is counted at its
// first node, carried there from the middle line of its node's row within its cell (TCellValues),
// less the group's own edges. Sound because a group's edges are connected: no other edge
// separates one of its points from another. RowScan counts every group by RowScanOffset instead.
void FindOffsets(const TContourPaths& paths, const TEdges& edges, const TGrid& g, const TCells& cells,
                 std::vector<TGroup>& groups, const std::vector<uint32_t>& groupOf, bool rowScan) {
    const TRays rays(edges);
    if (rowScan) {
        for (size_t k = 0; k < groups.size(); ++k) groups[k].offset = RowScanOffset(paths, edges, rays, g, cells, groups, groupOf, k);
        return;
    }
    const cInt half = g.cell / 2;
    const auto lineY = [&](int64_t r) { return g.y0 + r * g.cell + half; };
    // The first line at or above y (y >= y0).
    const auto firstLineFrom = [&](cInt y) {
        const cInt d = y - g.y0 - half;
        return d <= 0 ? int64_t{0} : static_cast<int64_t>((d + g.cell - 1) >> g.shift);
    };
    std::vector<int64_t> lineOf(groups.size(), -1);
    std::vector<uint8_t> needed(static_cast<size_t>(g.rows), 0);
    for (size_t k = 0; k < groups.size(); ++k) {
        const int64_t r = firstLineFrom(groups[k].box.y0);
        if (r < g.rows && lineY(r) < groups[k].box.y1) {
            lineOf[k] = r;
            needed[static_cast<size_t>(r)] = 1;
        } else {
            needed[static_cast<size_t>(g.Row(GroupPoint(paths, groups[k]).Y))] = 1;
        }
    }

    struct TCrossing {
        int64_t x; // whole part of the crossing's x
        uint32_t line, edge;
    };
    // The crossings of the lines needed, from the cells of their rows; an edge through several
    // cells of a row counts in the one its crossing lies in.
    TLargeVector<TCrossing> crossings;
    for (int64_t r = 0; r < g.rows; ++r) {
        if (!needed[static_cast<size_t>(r)]) continue;
        const cInt y = lineY(r);
        for (int64_t c = 0; c < g.cols; ++c) {
            const size_t cell = static_cast<size_t>(r * g.cols + c);
            for (uint32_t i = cells.start[cell]; i < cells.start[cell + 1]; ++i) {
                const uint32_t e = cells.entries[i];
                const IntPoint a = edges.A(e), b = edges.B(e);
                if (!(std::min(a.Y, b.Y) <= y && y < std::max(a.Y, b.Y))) continue;
                Wide rem, den;
                const Wide x = rays.CrossingX(e, y, rem, den);
                if (g.Col(static_cast<cInt>(x)) != c) continue;
                crossings.push_back({static_cast<int64_t>(x), static_cast<uint32_t>(r), e});
            }
        }
    }
    const auto remainder = [&](const TCrossing& c, Wide& den) {
        Wide rem;
        rays.CrossingX(c.edge, lineY(c.line), rem, den);
        return rem;
    };
    std::sort(crossings.begin(), crossings.end(), [&](const TCrossing& p, const TCrossing& q) {
        if (p.line != q.line) return p.line < q.line;
        if (p.x != q.x) return p.x < q.x;
        Wide dp, dq;
        const Wide rp = remainder(p, dp), rq = remainder(q, dq);
        return rp * dq < rq * dp;
    });
    // From the right: the sum so far is the winding just right of the crossing at hand. Two
    // groups never cross a line at the same point (their edges would meet), so the first
    // crossing met of a group has only other groups' crossings to its right. Right[i]: the sum
    // of crossing i and those right of it on its line.
    std::vector<uint8_t> done(groups.size(), 0);
    TLargeVector<int> right(crossings.size());
    for (size_t end = crossings.size(); end > 0;) {
        const uint32_t line = crossings[end - 1].line;
        int sum = 0;
        size_t k = end;
        for (; k > 0 && crossings[k - 1].line == line; --k) {
            const uint32_t e = crossings[k - 1].edge;
            const uint32_t group = groupOf[edges.PathOf(e)];
            if (lineOf[group] == line && !done[group]) {
                groups[group].offset = sum;
                done[group] = 1;
            }
            sum += rays.Delta(e);
            right[k - 1] = sum;
        }
        end = k;
    }
    // The value of all edges at (x, the middle line of row r).
    const auto onLine = [&](int64_t r, cInt x) {
        const uint32_t line = static_cast<uint32_t>(r);
        auto it = std::upper_bound(crossings.begin(), crossings.end(), std::pair<uint32_t, int64_t>(line, x),
                                   [](const std::pair<uint32_t, int64_t>& v, const TCrossing& c) {
                                       return v.first != c.line ? v.first < c.line : v.second < c.x;
                                   });
        // Crossings at x itself count when they lie past it.
        Wide den;
        while (it != crossings.begin() && (it - 1)->line == line && (it - 1)->x == x && remainder(*(it - 1), den) > 0) --it;
        return it != crossings.end() && it->line == line ? right[static_cast<size_t>(it - crossings.begin())] : 0;
    };

    // Groups that no middle line crosses, by cell; and, should a group's crossings of its line
    // not have been met all the same, by its row.
    std::vector<std::pair<size_t, uint32_t>> byCell; // cell, group
    for (size_t k = 0; k < groups.size(); ++k) {
        if (lineOf[k] >= 0) {
            if (!done[k]) groups[k].offset = RowScanOffset(paths, edges, rays, g, cells, groups, groupOf, k);
            continue;
        }
        const IntPoint v = GroupPoint(paths, groups[k]);
        byCell.emplace_back(static_cast<size_t>(g.Row(v.Y) * g.cols + g.Col(v.X)), static_cast<uint32_t>(k));
    }
    std::sort(byCell.begin(), byCell.end());
    TCellValues values(edges, rays);
    std::vector<int> all(groups.size(), 0);
    std::vector<TCellValues::TQuery> queries;
    for (size_t i = 0; i < byCell.size();) {
        const size_t cell = byCell[i].first;
        queries.clear();
        for (; i < byCell.size() && byCell[i].first == cell; ++i) {
            const uint32_t k = byCell[i].second;
            queries.push_back({GroupPoint(paths, groups[k]), &all[k]});
        }
        const int64_t r = static_cast<int64_t>(cell) / g.cols, c = static_cast<int64_t>(cell) % g.cols;
        const cInt x0 = g.x0 + c * g.cell, y0 = g.y0 + r * g.cell;
        values.Solve(cells.entries.data() + cells.start[cell], cells.start[cell + 1] - cells.start[cell],
                     TBox{x0, y0, x0 + g.cell, y0 + g.cell}, lineY(r), onLine(r, x0), queries);
    }
    for (const auto& [cell, k] : byCell)
        groups[k].offset = all[k] - OwnRay(paths, rays, groups[k], GroupPoint(paths, groups[k]));
}

// Lone paths that the clipper gives back as they are: no node is repeated or lies on the straight
// line between its neighbours, and no two edges meet but neighbours at their shared node. Two
// edges that meet share a cell; a path's edges come in a row in each cell.
void MarkSimple(const TContourPaths& paths, const TEdges& edges, const TCells& cells, std::vector<TGroup>& groups) {
    std::vector<uint8_t> simple(paths.Count(), 0);
    for (const TGroup& group : groups) {
        if (group.members.size() != 1) continue;
        const size_t p = static_cast<size_t>(group.members[0]);
        const size_t n = paths.Size(p);
        bool turns = true;
        for (size_t k = 0; k < n && turns; ++k)
            turns = CrossSign(paths.At(p, k), paths.At(p, (k + 1) % n), paths.At(p, (k + 2) % n)) != 0;
        simple[p] = turns;
    }
    for (size_t cell = 0; cell + 1 < cells.start.size(); ++cell) {
        const uint32_t s = cells.start[cell], t = cells.start[cell + 1];
        for (uint32_t i = s; i + 1 < t; ++i) {
            const uint32_t e = cells.entries[i];
            const uint32_t p = edges.PathOf(e);
            if (!simple[p] || edges.PathOf(cells.entries[i + 1]) != p) continue;
            if (t - s > CrowdedCell) {
                simple[p] = 0;
                continue;
            }
            const size_t first = paths.First(p), last = paths.First(p + 1) - 1;
            for (uint32_t j = i + 1; j < t && simple[p] && edges.PathOf(cells.entries[j]) == p; ++j) {
                const uint32_t f = cells.entries[j];
                // Entries are in edge order, so f comes after e; neighbours share a node only.
                if (f == e + 1 || (e == first && f == last)) continue;
                if (SegmentsMeet(edges.A(e), edges.B(e), edges.A(f), edges.B(f))) simple[p] = 0;
            }
        }
    }
    for (TGroup& group : groups)
        group.simple = group.members.size() == 1 && simple[static_cast<size_t>(group.members[0])];
}

// Joins the groups of paths whose edges meet, cell by cell. Two edges that meet share the cell
// their meeting point lies in; only pairs of different groups are tested, and each exactly, so a
// group is a set of paths joined through points they have in common. Plain tests every pair of a
// crowded cell too (AllPairs): the simple way, kept to check the finer grids.
class TGrouping {
public:
    TGrouping(TSets& sets, const TEdges& edges, bool plain) : sets_(sets), edges_(edges), plain_(plain) {}

    // The edges of one cell, whose points all lie in the closed box Region.
    void TestCell(const uint32_t* entries, uint32_t count, const TBox& region) {
        if (plain_) {
            AllPairs(entries, count);
            return;
        }
        TestPart(entries, count, region, 0);
    }

private:
    // Finds the entries' groups; false when they are all of one (most cells).
    bool Mixed(const uint32_t* entries, uint32_t count) {
        roots_.resize(count);
        bool mixed = false;
        for (uint32_t i = 0; i < count; ++i) {
            roots_[i] = sets_.Find(edges_.PathOf(entries[i]));
            mixed = mixed || roots_[i] != roots_[0];
        }
        return mixed;
    }

    // Every pair of entries whose extents in x overlap (no other pair meets), in the order of their
    // left ends, joined where they meet.
    void AllPairs(const uint32_t* entries, uint32_t count) {
        struct TEntry {
            IntPoint a, b;
            cInt left, right;
            uint32_t path;
        };
        std::vector<TEntry> all;
        for (uint32_t i = 0; i < count; ++i) {
            const IntPoint a = edges_.A(entries[i]), b = edges_.B(entries[i]);
            all.push_back({a, b, std::min(a.X, b.X), std::max(a.X, b.X), edges_.PathOf(entries[i])});
        }
        std::sort(all.begin(), all.end(), [](const TEntry& p, const TEntry& q) { return p.left < q.left; });
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size() && all[j].left <= all[i].right; ++j)
                if (sets_.Find(all[i].path) != sets_.Find(all[j].path) && SegmentsMeet(all[i].a, all[i].b, all[j].a, all[j].b))
                    sets_.Join(all[i].path, all[j].path);
    }

    // Every pair of entries of different groups (roots_ holds their groups).
    void TestPairs(const uint32_t* entries, uint32_t count) {
        a_.resize(count);
        b_.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            a_[i] = edges_.A(entries[i]);
            b_[i] = edges_.B(entries[i]);
        }
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t j = i + 1; j < count; ++j) {
                if (roots_[i] == roots_[j]) continue;
                if (!SegmentsMeet(a_[i], b_[i], a_[j], b_[j])) continue;
                const uint32_t joined = roots_[j];
                sets_.Join(joined, roots_[i]);
                for (uint32_t k = 0; k < count; ++k)
                    if (roots_[k] == joined) roots_[k] = roots_[i];
            }
        }
    }

    // Entries within the closed box Region: a finer grid over the box takes the edges into the
    // cells they pass, so a meeting point in the box lies in a cell holding both edges. Edges
    // through one point (or nearly) never get fewer; past a depth they are tested pair by pair.
    void TestPart(const uint32_t* entries, uint32_t count, const TBox& region, int depth) {
        if (count < 2 || !Mixed(entries, count)) return;
        constexpr int MaxDepth = 24;
        if (count <= CrowdedCell || depth == MaxDepth || (region.x1 - region.x0 < 2 && region.y1 - region.y0 < 2)) {
            TestPairs(entries, count);
            return;
        }
        const TGrid g = GridFor(region, count);
        const TCells cells = FillCells(g, edges_, entries, count);
        for (int64_t r = 0; r < g.rows; ++r)
            for (int64_t c = 0; c < g.cols; ++c) {
                const size_t cell = static_cast<size_t>(r * g.cols + c);
                const uint32_t s = cells.start[cell], t = cells.start[cell + 1];
                TestPart(cells.entries.data() + s, t - s, CellBox(g, r, c, region), depth + 1);
            }
    }

    TSets& sets_;
    const TEdges& edges_;
    const bool plain_;
    std::vector<uint32_t> roots_;
    std::vector<IntPoint> a_, b_;
};

// The groups of the paths with their offsets. Plain: every pair of a cell's edges tested, and
// every offset counted along the whole row (RowScanOffset); the simple way, kept to check the other.
std::vector<TGroup> Groups(const TContourPaths& paths, bool plain = false) {
    const size_t n = paths.Count();
    TLargeVector<TBox> boxes(n);
    TBox all = BoxOf(paths, 0);
    for (size_t i = 0; i < n; ++i) {
        boxes[i] = BoxOf(paths, i);
        all.Add(boxes[i]);
    }
    TSets sets(n);
    std::vector<TGroup> groups;
    if (n > 1) {
        const TEdges edges(paths);
        const TGrid grid = GridFor(all, edges.Count());
        const TCells cells = FillCells(grid, paths);
        TGrouping grouping(sets, edges, plain);
        for (int64_t r = 0; r < grid.rows; ++r)
            for (int64_t c = 0; c < grid.cols; ++c) {
                const size_t cell = static_cast<size_t>(r * grid.cols + c);
                const uint32_t s = cells.start[cell], t = cells.start[cell + 1];
                // Closed, so that it holds every point of the cell, crossings between nodes too.
                const cInt x = grid.x0 + c * grid.cell, y = grid.y0 + r * grid.cell;
                grouping.TestCell(cells.entries.data() + s, t - s, TBox{x, y, x + grid.cell, y + grid.cell});
            }
        std::vector<uint32_t> groupOf(n);
        TLargeVector<uint32_t> index(n, UINT32_MAX);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t root = sets.Find(static_cast<uint32_t>(i));
            if (index[root] == UINT32_MAX) {
                index[root] = static_cast<uint32_t>(groups.size());
                groups.emplace_back();
                groups.back().box = boxes[i];
            }
            TGroup& group = groups[index[root]];
            group.members.push_back(static_cast<int>(i));
            group.box.Add(boxes[i]);
            groupOf[i] = index[root];
        }
        if (groups.size() > 1) FindOffsets(paths, edges, grid, cells, groups, groupOf, plain);
        MarkSimple(paths, edges, cells, groups);
        return groups;
    }
    groups.emplace_back();
    groups.back().members = {0};
    groups.back().box = all;
    return groups;
}

// ---------------------------------------------------------------------------------------------
// Unions

// One clipper for all pieces of an outline: its lists keep their room from piece to piece.
struct TClipper {
    ClipperLib::Clipper clipper;
    // The union of the paths added since the last run; false when the clipper failed.
    bool Unite(Paths& loops) {
        const bool ok = clipper.Execute(ClipperLib::ctUnion, loops, ClipperLib::pftPositive, ClipperLib::pftPositive);
        clipper.Clear();
        return ok;
    }
};

bool UnionOf(TClipper& c, const Paths& paths, Paths& solution) {
    // Paths without area add no edges, and an empty run counts as a failure.
    if (!c.clipper.AddPaths(paths, ClipperLib::ptSubject, true)) return true;
    Paths loops;
    if (!c.Unite(loops)) return false;
    for (auto& loop : loops) solution.push_back(std::move(loop));
    return true;
}

// A convex path without repeated nodes and without nodes on a straight edge, as the clipper
// would give it back; its turning sense in Sense (+1 counter-clockwise). False when the path is
// not convex (or turns back on itself anywhere).
bool CleanConvex(const Path& path, Path& out, int& sense) {
    out.clear();
    for (const IntPoint& p : path)
        if (out.empty() || !(p == out.back())) out.push_back(p);
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    // Nodes where the path goes straight on.
    for (bool removed = true; removed && out.size() >= 3;) {
        removed = false;
        for (size_t k = 0; k < out.size() && out.size() >= 3;) {
            const IntPoint& a = out[(k + out.size() - 1) % out.size()];
            const IntPoint& b = out[k];
            const IntPoint& c = out[(k + 1) % out.size()];
            if (Cross(a, b, c) != 0) {
                ++k;
                continue;
            }
            // Straight back: a spike, which the clipper cuts off.
            if (Wide(b.X - a.X) * (c.X - b.X) + Wide(b.Y - a.Y) * (c.Y - b.Y) <= 0) return false;
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
            removed = true;
        }
    }
    const size_t n = out.size();
    if (n < 3) return false;
    sense = 0;
    int xTurns = 0, yTurns = 0, lastDx = 0, lastDy = 0;
    for (size_t k = 0; k <= n; ++k) {
        const IntPoint& a = out[k % n];
        const IntPoint& b = out[(k + 1) % n];
        const IntPoint& c = out[(k + 2) % n];
        if (k < n) {
            const int turn = Sign(Cross(a, b, c));
            if (sense == 0) sense = turn;
            if (turn != sense) return false;
        }
        // Turning one way all along, the path is convex when it goes round once: its x and y
        // directions change sign twice each.
        const int dx = (b.X > a.X) - (b.X < a.X), dy = (b.Y > a.Y) - (b.Y < a.Y);
        if (dx != 0) {
            if (lastDx != 0 && dx != lastDx && k > 0) ++xTurns;
            lastDx = dx;
        }
        if (dy != 0) {
            if (lastDy != 0 && dy != lastDy && k > 0) ++yTurns;
            lastDy = dy;
        }
    }
    return xTurns <= 2 && yTurns <= 2;
}

// Where the edge a-b crosses the vertical line at x (a and b on either side): the same point
// whichever way the edge runs, rounded to the nearest unit.
IntPoint CutPoint(const IntPoint& a, const IntPoint& b, cInt x) {
    const IntPoint& p = a.X < b.X ? a : b;
    const IntPoint& q = a.X < b.X ? b : a;
    const Wide den = q.X - p.X;
    const Wide num = Wide(p.Y) * den + Wide(x - p.X) * (q.Y - p.Y);
    return IntPoint(x, static_cast<cInt>(FloorDiv(2 * num + den, 2 * den)));
}

// One strip between two cut lines (either may be missing: the strip runs on to the side).
struct TStrip {
    bool hasLeft = false, hasRight = false;
    cInt left = 0, right = 0;
    // 0 left of the strip, 1 inside, 2 right of it; no node lies on a cut line.
    int Zone(const IntPoint& p) const { return hasLeft && p.X < left ? 0 : hasRight && p.X > right ? 2 : 1; }
    bool OnLine(const IntPoint& a, const IntPoint& b) const {
        return (hasLeft && a.X == left && b.X == left) || (hasRight && a.X == right && b.X == right);
    }
};

// The part of a path inside the strip: where the path runs outside, it follows the cut line
// from the point it left to the point it comes back. Within the strip it winds as the path does.
void ClipToStrip(const Path& path, const TStrip& strip, Path& out) {
    out.clear();
    const size_t n = path.size();
    for (size_t k = 0; k < n; ++k) {
        const IntPoint& a = path[k];
        const IntPoint& b = path[k + 1 == n ? 0 : k + 1];
        const int za = strip.Zone(a), zb = strip.Zone(b);
        if (za < zb) {
            if (za == 0) out.push_back(CutPoint(a, b, strip.left));
            if (zb == 2) out.push_back(CutPoint(a, b, strip.right));
        } else if (za > zb) {
            if (za == 2) out.push_back(CutPoint(a, b, strip.right));
            if (zb == 0) out.push_back(CutPoint(a, b, strip.left));
        }
        if (zb == 1) out.push_back(b);
    }
}

// Puts the values that a sort would put at the positions Pos[0, Count) (rising) there, as
// nth_element does for one: the range is split at its middle position, and the positions on
// either side are found in their parts.
void SelectAt(cInt* first, cInt* last, cInt* base, const size_t* pos, size_t count) {
    if (count == 0) return;
    const size_t mid = count / 2;
    cInt* const nth = base + pos[mid];
    std::nth_element(first, nth, last);
    SelectAt(first, nth, base, pos, mid);
    SelectAt(nth + 1, last, base, pos + mid + 1, count - mid - 1);
}

// The values at positions k * N / Parts (0 < k < Parts) of Xs[0, N) as if sorted, rising, each
// once; Xs is reordered. Plain finds them one after the other, each among those right of the last:
// the simple way, kept to check the other, which splits the values at the middle position first.
std::vector<cInt> Quantiles(cInt* xs, size_t n, size_t parts, bool plain) {
    std::vector<cInt> cuts;
    if (n == 0) return cuts;
    if (plain) {
        cInt* from = xs;
        for (size_t k = 1; k < parts; ++k) {
            cInt* const nth = xs + k * n / parts;
            std::nth_element(from, nth, xs + n);
            if (cuts.empty() || *nth > cuts.back()) cuts.push_back(*nth);
            from = nth;
        }
        return cuts;
    }
    std::vector<size_t> pos;
    for (size_t k = 1; k < parts; ++k)
        if (pos.empty() || k * n / parts > pos.back()) pos.push_back(k * n / parts);
    SelectAt(xs, xs + n, xs, pos.data(), pos.size());
    for (const size_t p : pos)
        if (cuts.empty() || xs[p] > cuts.back()) cuts.push_back(xs[p]);
    return cuts;
}

// Vertical cut lines for about StripNodes nodes per strip, each at an x that no node has.
std::vector<cInt> CutLines(const Paths& paths, size_t nodes, size_t stripNodes) {
    TLargeVector<cInt> xs;
    xs.reserve(nodes);
    for (const auto& path : paths)
        for (const auto& p : path) xs.push_back(p.X);
    const size_t strips = (nodes + stripNodes - 1) / stripNodes;
    std::vector<cInt> cuts = Quantiles(xs.data(), xs.size(), strips, false);
    // Each cut moves right to the first x no node has: the nodes at most 63 units right of it,
    // up to the next cut, as bits. A cut among 64 nodes in a row is dropped.
    std::vector<uint64_t> taken(cuts.size(), 0);
    for (const cInt x : xs) {
        const auto it = std::upper_bound(cuts.begin(), cuts.end(), x);
        if (it == cuts.begin()) continue;
        const cInt d = x - *(it - 1);
        if (d < 64) taken[static_cast<size_t>(it - cuts.begin()) - 1] |= uint64_t{1} << d;
    }
    std::vector<cInt> free;
    for (size_t k = 0; k < cuts.size(); ++k) {
        if (taken[k] == ~uint64_t{0}) continue;
        const cInt x = cuts[k] + std::countr_one(taken[k]);
        if (k + 1 < cuts.size() && x >= cuts[k + 1]) continue;
        free.push_back(x);
    }
    return free;
}

// A piece of a strip's loop between two visits of the cut lines: from the point where it leaves
// a line to the point where it comes back to one.
struct TChain {
    Path points;
    size_t strip;
};

// Edges of a cut line: from y0 to y1. A strip's loops run up along its right line and down along
// its left one; joined strips must cover each stretch of the line both ways equally often.
struct TLineEdge {
    cInt y0, y1;
};

bool LineEdgesCancel(std::vector<TLineEdge>& edges) {
    std::vector<std::pair<cInt, int>> events;
    events.reserve(2 * edges.size());
    for (const auto& e : edges) {
        const int up = e.y1 > e.y0 ? 1 : -1;
        events.emplace_back(std::min(e.y0, e.y1), up);
        events.emplace_back(std::max(e.y0, e.y1), -up);
    }
    std::sort(events.begin(), events.end());
    int cover = 0;
    for (size_t k = 0; k < events.size(); ++k) {
        cover += events[k].second;
        if ((k + 1 == events.size() || events[k + 1].first != events[k].first) && cover != 0) return false;
    }
    return true;
}

// A node where two chains were joined can go when it lies on the straight line between its
// neighbours (within a unit: it was rounded onto the cut line).
bool Redundant(const IntPoint& p, const IntPoint& c, const IntPoint& q) {
    const Wide dx = q.X - p.X, dy = q.Y - p.Y;
    const Wide cross = Cross(p, q, c);
    const Wide span = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    if ((cross < 0 ? -cross : cross) > span) return false;
    return Wide(c.X - p.X) * dx + Wide(c.Y - p.Y) * dy > 0 && Wide(q.X - c.X) * dx + Wide(q.Y - c.Y) * dy > 0;
}

// Joins the chains into loops; false when a chain's end has no chain to go on with.
bool JoinChains(std::vector<TChain>& chains, Paths& loops) {
    std::vector<std::pair<IntPoint, uint32_t>> starts;
    starts.reserve(chains.size());
    for (size_t k = 0; k < chains.size(); ++k) starts.emplace_back(chains[k].points.front(), static_cast<uint32_t>(k));
    const auto before = [](const IntPoint& a, const IntPoint& b) { return a.X != b.X ? a.X < b.X : a.Y < b.Y; };
    std::sort(starts.begin(), starts.end(), [&](const auto& a, const auto& b) {
        return before(a.first, b.first) || (a.first == b.first && a.second < b.second);
    });
    std::vector<uint8_t> used(chains.size(), 0);
    // An unused chain starting at p, preferably from another strip than the one at hand.
    const auto next = [&](const IntPoint& p, size_t strip) {
        auto it = std::lower_bound(starts.begin(), starts.end(), p,
                                   [&](const auto& s, const IntPoint& q) { return before(s.first, q); });
        int64_t any = -1;
        for (; it != starts.end() && it->first == p; ++it) {
            if (used[it->second]) continue;
            if (chains[it->second].strip != strip) return static_cast<int64_t>(it->second);
            if (any < 0) any = it->second;
        }
        return any;
    };
    for (size_t first = 0; first < chains.size(); ++first) {
        if (used[first]) continue;
        Path loop;
        std::vector<size_t> joints;
        size_t c = first;
        used[c] = 1;
        for (;;) {
            const Path& points = chains[c].points;
            joints.push_back(loop.size());
            loop.insert(loop.end(), points.begin(), points.end() - 1);
            const IntPoint& end = points.back();
            if (end == chains[first].points.front()) break;
            const int64_t n = next(end, chains[c].strip);
            if (n < 0) return false;
            c = static_cast<size_t>(n);
            used[c] = 1;
        }
        // Joints that only cut a straight edge in two go.
        Path kept;
        kept.reserve(loop.size());
        size_t j = 0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const bool joint = j < joints.size() && joints[j] == i;
            if (joint) ++j;
            const IntPoint& prev = kept.empty() ? loop.back() : kept.back();
            if (joint && loop.size() > 3 && Redundant(prev, loop[i], loop[(i + 1) % loop.size()])) continue;
            kept.push_back(loop[i]);
        }
        if (kept.size() >= 3) loops.push_back(std::move(kept));
    }
    return true;
}

// The union in strips; false when the strips do not join up (the caller then unites the whole).
bool UnionInStrips(TClipper& c, const Paths& paths, size_t nodes, size_t stripNodes, Paths& loops, bool& clipperOk) {
    clipperOk = true;
    const std::vector<cInt> cuts = CutLines(paths, nodes, stripNodes);
    if (cuts.empty()) return false;
    std::vector<TBox> boxes;
    boxes.reserve(paths.size());
    for (const auto& path : paths) boxes.push_back(BoxOf(path));
    std::vector<TChain> chains;
    std::vector<std::vector<TLineEdge>> lineEdges(cuts.size());
    Path clipped;
    for (size_t s = 0; s <= cuts.size(); ++s) {
        TStrip strip;
        strip.hasLeft = s > 0;
        strip.hasRight = s < cuts.size();
        if (strip.hasLeft) strip.left = cuts[s - 1];
        if (strip.hasRight) strip.right = cuts[s];
        ClipperLib::Clipper& clipper = c.clipper;
        for (size_t i = 0; i < paths.size(); ++i) {
            const TBox& b = boxes[i];
            if ((strip.hasLeft && b.x1 < strip.left) || (strip.hasRight && b.x0 > strip.right)) continue;
            if ((!strip.hasLeft || b.x0 > strip.left) && (!strip.hasRight || b.x1 < strip.right)) {
                clipper.AddPath(paths[i], ClipperLib::ptSubject, true);
                continue;
            }
            ClipToStrip(paths[i], strip, clipped);
            if (clipped.size() >= 3) clipper.AddPath(clipped, ClipperLib::ptSubject, true);
        }
        Paths result;
        if (!c.Unite(result)) {
            clipperOk = false;
            return false;
        }
        for (auto& loop : result) {
            const size_t m = loop.size();
            size_t line = m;
            for (size_t k = 0; k < m && line == m; ++k)
                if (strip.OnLine(loop[k], loop[(k + 1) % m])) line = k;
            if (line == m) {
                loops.push_back(std::move(loop));
                continue;
            }
            // Chains between the edges along the cut lines, starting after one of them.
            bool open = false;
            for (size_t t = 1; t <= m; ++t) {
                const IntPoint& a = loop[(line + t) % m];
                const IntPoint& b = loop[(line + t + 1) % m];
                if (strip.OnLine(a, b)) {
                    if (open) chains.back().points.push_back(a);
                    open = false;
                    const size_t cut = a.X == strip.left && strip.hasLeft ? s - 1 : s;
                    lineEdges[cut].push_back({a.Y, b.Y});
                    continue;
                }
                if (!open) chains.push_back({Path{}, s});
                open = true;
                chains.back().points.push_back(a);
            }
        }
    }
    for (auto& edges : lineEdges)
        if (!LineEdgesCancel(edges)) return false;
    return JoinChains(chains, loops);
}

// The union of one group. An offset is stood in for by a rectangle around the group, wound that
// many times; the loops along that rectangle are its own and are dropped. A lone path that the
// clipper would give back as it is (a simple one, or a convex one once cleaned) needs no clipper:
// it winds once inside and not at all outside, so it is a loop of the union exactly when its
// inside is in and its outside out (offset 0, counter-clockwise) or the other way round (offset
// 1, clockwise: a hole).
bool UnionOfGroup(TClipper& c, const TContourPaths& paths, const TGroup& group, const TOutlinePieces& pieces,
                  const TLoopSink& sink) {
    if (group.members.size() == 1) {
        const auto keep = [&](Path& loop, int sense) {
            if ((group.offset == 0 && sense > 0) || (group.offset == 1 && sense < 0)) sink(loop);
        };
        Path path = paths.Make(static_cast<size_t>(group.members[0]));
        if (group.simple) {
            Wide area = 0;
            for (size_t k = 0; k < path.size(); ++k) {
                const IntPoint& a = path[k];
                const IntPoint& b = path[k + 1 == path.size() ? 0 : k + 1];
                area += Wide(a.X) * b.Y - Wide(b.X) * a.Y;
            }
            keep(path, Sign(area));
            return true;
        }
        Path clean;
        int sense = 0;
        if (CleanConvex(path, clean, sense)) {
            keep(clean, sense);
            return true;
        }
    }
    Paths input;
    input.reserve(group.members.size() + static_cast<size_t>(std::abs(group.offset)));
    size_t nodes = 0;
    for (int i : group.members) {
        input.push_back(paths.Make(static_cast<size_t>(i)));
        nodes += input.back().size();
    }
    const cInt margin = 1000;
    const TBox r{group.box.x0 - margin, group.box.y0 - margin, group.box.x1 + margin, group.box.y1 + margin};
    if (group.offset != 0) {
        Path frame{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
        if (group.offset < 0) ClipperLib::ReversePath(frame);
        for (int k = 0; k < std::abs(group.offset); ++k) input.push_back(frame);
        nodes += 4 * static_cast<size_t>(std::abs(group.offset));
    }
    Paths loops;
    bool done = false;
    if (pieces.StripNodes > 0 && nodes > 2 * pieces.StripNodes) {
        bool clipperOk = true;
        done = UnionInStrips(c, input, nodes, pieces.StripNodes, loops, clipperOk);
        if (!clipperOk) return false;
        if (!done) loops.clear();
    }
    if (!done && !UnionOf(c, input, loops)) return false;
    for (auto& loop : loops) {
        const bool onFrame = group.offset != 0 && std::any_of(loop.begin(), loop.end(), [&r](const IntPoint& p) {
            return p.X == r.x0 || p.X == r.x1 || p.Y == r.y0 || p.Y == r.y1;
        });
        if (!onFrame) sink(loop);
    }
    return true;
}

} // namespace

void* LargeAllocate(size_t Bytes) {
    constexpr size_t Huge = size_t{2} << 20;
    const size_t size = (Bytes + Huge - 1) / Huge * Huge;
    // Mapped with room to start on a huge page boundary; the rest is given back.
    char* const mapped = static_cast<char*>(mmap(nullptr, size + Huge, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t at = reinterpret_cast<uintptr_t>(mapped);
    char* const start = mapped + ((Huge - at % Huge) % Huge);
    if (start > mapped) munmap(mapped, static_cast<size_t>(start - mapped));
    if (start + size < mapped + size + Huge) munmap(start + size, static_cast<size_t>(mapped + size + Huge - (start + size)));
    madvise(start, size, MADV_HUGEPAGE); // a hint: without huge pages the memory is as good
    return start;
}

void LargeFree(void* Memory, size_t Bytes) {
    constexpr size_t Huge = size_t{2} << 20;
    munmap(Memory, (Bytes + Huge - 1) / Huge * Huge);
}

bool UnitePaths(const TContourPaths& paths, const TOutlinePieces& Pieces, const TLoopSink& Sink) {
    if (paths.Count() == 0) return true;
    TClipper clipper;
    if (!Pieces.Groups) {
        TGroup all;
        all.members.resize(paths.Count());
        std::iota(all.members.begin(), all.members.end(), 0);
        all.box = BoxOf(paths, 0);
        for (size_t p = 0; p < paths.Count(); ++p) all.box.Add(BoxOf(paths, p));
        return UnionOfGroup(clipper, paths, all, Pieces, Sink);
    }
    for (const TGroup& group : Groups(paths))
        if (!UnionOfGroup(clipper, paths, group, Pieces, Sink)) return false;
    return true;
}

} // namespace outlineunion

std::vector<int64_t> OutlineQuantiles(const std::vector<int64_t>& Xs, size_t Parts, bool Plain) {
    std::vector<ClipperLib::cInt> xs(Xs.begin(), Xs.end());
    const auto cuts = outlineunion::Quantiles(xs.data(), xs.size(), Parts, Plain);
    return std::vector<int64_t>(cuts.begin(), cuts.end());
}

std::vector<TOutlineGroup> OutlineGroups(const std::vector<TContourNodes>& Contours, bool Plain) {
    const outlineunion::TContourPaths paths(Contours);
    std::vector<TOutlineGroup> groups;
    if (paths.Count() == 0) return groups;
    for (auto& group : outlineunion::Groups(paths, Plain)) groups.push_back({std::move(group.members), group.offset});
    return groups;
}
