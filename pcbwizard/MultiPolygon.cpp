#include "pcbwizard/MultiPolygon.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <utility>

void TMultiPolygon::AddNode(int Index, const TAffineVector& Node) {
    if (Index < 0) return;
    auto& all = EditContours();
    if (static_cast<size_t>(Index) >= all.size()) all.resize(static_cast<size_t>(Index) + 1);
    all[static_cast<size_t>(Index)].push_back(Node);
}

int TMultiPolygon::AddContour() {
    EditContours().emplace_back();
    return ContourCount() - 1;
}

void TMultiPolygon::Clear() { EditContours().clear(); }

void TMultiPolygon::Assign(const TMultiPolygon& Other) {
    if (&Other == this) return;
    contours_ = Other.contours_;
    outlineValid_ = Other.outlineValid_;
    outline_ = Other.outline_;
}

void TMultiPolygon::SetContours(std::vector<TContourNodes> Contours) { EditContours() = std::move(Contours); }

void TMultiPolygon::SetContoursWithOutline(std::vector<TContourNodes> Contours, std::optional<TOutline> Outline) {
    contours_ = std::move(Contours);
    outline_ = std::move(Outline);
    outlineValid_ = true;
}

void TMultiPolygon::CloseContours(double Tolerance) {
    for (auto& c : contours_) {
        if (c.size() < 2) continue;
        if (std::fabs(double(c.back().x) - c.front().x) >= Tolerance ||
            std::fabs(double(c.back().y) - c.front().y) >= Tolerance)
            c.push_back(c.front());
    }
}

TContourNodes& TMultiPolygon::EditContour(int Index) { return EditContours()[static_cast<size_t>(Index)]; }

std::vector<TContourNodes>& TMultiPolygon::EditContours() {
    outlineValid_ = false;
    outline_.reset();
    return contours_;
}

bool TMultiPolygon::HasNodes() const {
    for (const auto& c : contours_)
        if (!c.empty()) return true;
    return false;
}

const std::optional<TOutline>& TMultiPolygon::Outline() const {
    if (!outlineValid_) {
        outline_ = ComputeOutline(contours_);
        outlineValid_ = true;
    }
    return outline_;
}

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

bool Usable(float v) { return std::isfinite(v) && std::fabs(v) <= OutlineCoordinateLimit; }

cInt ToInt(float v) { return static_cast<cInt>(std::llround(double(v) * OutlineScale)); }

struct TBox {
    cInt x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Overlaps(const TBox& b) const { return x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1; }
    void Add(const TBox& b) {
        x0 = std::min(x0, b.x0), y0 = std::min(y0, b.y0), x1 = std::max(x1, b.x1), y1 = std::max(y1, b.y1);
    }
};

TBox BoxOf(const Path& path) {
    TBox b{path[0].X, path[0].Y, path[0].X, path[0].Y};
    for (const auto& p : path) b.Add(TBox{p.X, p.Y, p.X, p.Y});
    return b;
}

struct TSets {
    std::vector<int> parent;
    explicit TSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int Find(int i) {
        while (parent[static_cast<size_t>(i)] != i) i = parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
        return i;
    }
    void Join(int a, int b) { parent[static_cast<size_t>(Find(a))] = Find(b); }
};

// Whether the segment a-b meets the box (the box's own edges included).
bool SegmentMeetsBox(const IntPoint& a, const IntPoint& b, const TBox& box) {
    if (std::max(a.X, b.X) < box.x0 || std::min(a.X, b.X) > box.x1 || std::max(a.Y, b.Y) < box.y0 ||
        std::min(a.Y, b.Y) > box.y1)
        return false;
    // The box's corners on both sides of the segment's line, or one on it: the segment meets it.
    const long double dx = static_cast<long double>(b.X - a.X), dy = static_cast<long double>(b.Y - a.Y);
    int sides = 0;
    for (const auto& [x, y] : {std::pair{box.x0, box.y0}, {box.x1, box.y0}, {box.x0, box.y1}, {box.x1, box.y1}}) {
        const long double c = dx * static_cast<long double>(y - a.Y) - dy * static_cast<long double>(x - a.X);
        sides |= c > 0 ? 1 : c < 0 ? 2 : 3;
    }
    return sides == 3;
}

// Groups of paths whose union can be computed on its own. The plane is cut into square cells;
// paths whose edges pass through a common cell join one group, so edges of different groups never
// meet. A path outside a group then winds the same number of times around every edge of the group
// (Offset): the cells of a group's edges form one connected area that no other edge enters.
// A board of many separate features (or of features inside a ground pour) is so computed piece
// by piece, in time and memory that grow with the pieces rather than with the board.
struct TGroup {
    std::vector<int> members;
    int offset = 0;
    TBox box;
};

std::vector<TGroup> Groups(const Paths& paths) {
    const size_t n = paths.size();
    std::vector<TBox> boxes(n);
    std::vector<cInt> sizes(n);
    TBox all = BoxOf(paths[0]);
    for (size_t i = 0; i < n; ++i) {
        boxes[i] = BoxOf(paths[i]);
        all.Add(boxes[i]);
        sizes[i] = std::max(boxes[i].x1 - boxes[i].x0, boxes[i].y1 - boxes[i].y0);
    }
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(n / 2), sizes.end());
    // Cells of about half a typical feature, and not too many of them.
    constexpr cInt MaxCells = 8192;
    const cInt extent = std::max(all.x1 - all.x0, all.y1 - all.y0);
    const cInt cell = std::max({sizes[n / 2] / 2, extent / MaxCells + 1, cInt{1}});
    const cInt columns = (all.x1 - all.x0) / cell + 1;
    const auto column = [&](cInt x) { return (x - all.x0) / cell; };
    const auto row = [&](cInt y) { return (y - all.y0) / cell; };

    // (cell, path) for every cell an edge passes, each pair once in a row.
    std::vector<std::pair<cInt, int>> touches;
    for (size_t i = 0; i < n; ++i) {
        const Path& path = paths[i];
        cInt last = -1;
        for (size_t k = 0; k < path.size(); ++k) {
            const IntPoint& a = path[k];
            const IntPoint& b = path[(k + 1) % path.size()];
            const cInt c0 = column(std::min(a.X, b.X)), c1 = column(std::max(a.X, b.X));
            const cInt r0 = row(std::min(a.Y, b.Y)), r1 = row(std::max(a.Y, b.Y));
            const bool single = c0 == c1 || r0 == r1;
            for (cInt r = r0; r <= r1; ++r)
                for (cInt c = c0; c <= c1; ++c) {
                    const TBox box{all.x0 + c * cell, all.y0 + r * cell, all.x0 + (c + 1) * cell, all.y0 + (r + 1) * cell};
                    if (!single && !SegmentMeetsBox(a, b, box)) continue;
                    const cInt key = r * columns + c;
                    if (key == last) continue;
                    touches.emplace_back(key, static_cast<int>(i));
                    last = key;
                }
        }
    }
    std::sort(touches.begin(), touches.end());
    TSets sets(n);
    for (size_t k = 1; k < touches.size(); ++k)
        if (touches[k].first == touches[k - 1].first) sets.Join(touches[k].second, touches[k - 1].second);

    std::vector<int> groupOf(n);
    std::unordered_map<int, size_t> index;
    std::vector<TGroup> groups;
    for (size_t i = 0; i < n; ++i) {
        const int root = sets.Find(static_cast<int>(i));
        auto [it, added] = index.try_emplace(root, groups.size());
        if (added) {
            groups.emplace_back();
            groups.back().box = boxes[i];
        }
        TGroup& g = groups[it->second];
        g.members.push_back(static_cast<int>(i));
        g.box.Add(boxes[i]);
        groupOf[i] = static_cast<int>(it->second);
    }
    if (groups.size() == 1) return groups;

    // Offsets: the winding of the other groups' paths about a point in a cell of the group's own
    // edges, on the middle line of the cell's row, counted along a ray in +x. Crossings of every
    // row's middle line are collected once and summed from the right.
    struct TCrossing {
        cInt row;
        long double x;
        int delta, group;
        bool operator<(const TCrossing& o) const { return row != o.row ? row < o.row : x < o.x; }
    };
    std::vector<TCrossing> crossings;
    const auto middle = [&](cInt r) { return static_cast<long double>(all.y0) + (static_cast<long double>(r) + 0.5L) * static_cast<long double>(cell); };
    for (size_t i = 0; i < n; ++i) {
        const Path& path = paths[i];
        for (size_t k = 0; k < path.size(); ++k) {
            const IntPoint& a = path[k];
            const IntPoint& b = path[(k + 1) % path.size()];
            if (a.Y == b.Y) continue;
            const IntPoint& lo = a.Y < b.Y ? a : b;
            const IntPoint& hi = a.Y < b.Y ? b : a;
            for (cInt r = std::max<cInt>(row(lo.Y) - 1, 0); r <= row(hi.Y); ++r) {
                const long double y = middle(r);
                if (!(lo.Y <= y && y < hi.Y)) continue;
                const long double x = lo.X + (y - lo.Y) * static_cast<long double>(hi.X - lo.X) / static_cast<long double>(hi.Y - lo.Y);
                crossings.push_back({r, x, a.Y < b.Y ? 1 : -1, groupOf[i]});
            }
        }
    }
    std::sort(crossings.begin(), crossings.end());
    // Suffix sums of the deltas within each row.
    std::vector<int> fromRight(crossings.size() + 1, 0);
    for (size_t k = crossings.size(); k-- > 0;)
        fromRight[k] = crossings[k].delta + (k + 1 < crossings.size() && crossings[k + 1].row == crossings[k].row ? fromRight[k + 1] : 0);
    for (size_t g = 0; g < groups.size(); ++g) {
        const IntPoint& v = paths[static_cast<size_t>(groups[g].members[0])][0];
        const cInt r = row(v.Y);
        const long double qx = static_cast<long double>(all.x0) + (static_cast<long double>(column(v.X)) + 0.5L) * static_cast<long double>(cell);
        auto it = std::upper_bound(crossings.begin(), crossings.end(), TCrossing{r, qx, 0, 0});
        if (it == crossings.end() || it->row != r) continue;
        int w = fromRight[static_cast<size_t>(it - crossings.begin())];
        // Less the group's own crossings to the right.
        const long double y = middle(r);
        for (int m : groups[g].members) {
            const Path& path = paths[static_cast<size_t>(m)];
            for (size_t k = 0; k < path.size(); ++k) {
                const IntPoint& a = path[k];
                const IntPoint& b = path[(k + 1) % path.size()];
                if (a.Y == b.Y) continue;
                const IntPoint& lo = a.Y < b.Y ? a : b;
                const IntPoint& hi = a.Y < b.Y ? b : a;
                if (!(lo.Y <= y && y < hi.Y)) continue;
                const long double x = lo.X + (y - lo.Y) * static_cast<long double>(hi.X - lo.X) / static_cast<long double>(hi.Y - lo.Y);
                if (x > qx) w -= a.Y < b.Y ? 1 : -1;
            }
        }
        groups[g].offset = w;
    }
    return groups;
}

// Appends the loops of the union to Solution.
bool UnionOf(const Paths& paths, Paths& solution) {
    ClipperLib::Clipper clipper;
    // Paths without area add no edges, and an empty run counts as a failure.
    if (!clipper.AddPaths(paths, ClipperLib::ptSubject, true)) return true;
    Paths loops;
    if (!clipper.Execute(ClipperLib::ctUnion, loops, ClipperLib::pftPositive, ClipperLib::pftPositive)) return false;
    for (auto& loop : loops) solution.push_back(std::move(loop));
    return true;
}

// The union of one group. An offset is stood in for by a rectangle around the group, wound that
// many times; the loops along that rectangle are its own and are dropped.
bool UnionOfGroup(Paths& paths, const TGroup& group, Paths& solution) {
    Paths input;
    input.reserve(group.members.size() + static_cast<size_t>(std::abs(group.offset)));
    for (int i : group.members) input.push_back(std::move(paths[static_cast<size_t>(i)]));
    if (group.offset == 0) return UnionOf(input, solution);
    const cInt margin = 1000;
    const TBox r{group.box.x0 - margin, group.box.y0 - margin, group.box.x1 + margin, group.box.y1 + margin};
    Path frame{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
    if (group.offset < 0) ClipperLib::ReversePath(frame);
    for (int k = 0; k < std::abs(group.offset); ++k) input.push_back(frame);
    Paths all;
    if (!UnionOf(input, all)) return false;
    for (auto& loop : all) {
        const bool onFrame = std::any_of(loop.begin(), loop.end(), [&r](const IntPoint& p) {
            return p.X == r.x0 || p.X == r.x1 || p.Y == r.y0 || p.Y == r.y1;
        });
        if (!onFrame) solution.push_back(std::move(loop));
    }
    return true;
}

} // namespace

std::optional<TOutline> ComputeOutline(const std::vector<TContourNodes>& Contours) {
    Paths paths;
    paths.reserve(Contours.size());
    for (size_t i = 0; i < Contours.size(); ++i) {
        const auto& nodes = Contours[i];
        for (const auto& p : nodes)
            if (!Usable(p.x) || !Usable(p.y) || !std::isfinite(p.z)) return std::nullopt;
        if (nodes.size() < 3) continue; // encloses nothing
        Path path;
        path.reserve(nodes.size());
        for (const auto& p : nodes) path.emplace_back(ToInt(p.x), ToInt(p.y));
        // Contour 0 as stored, the others reversed.
        if (i != 0) ClipperLib::ReversePath(path);
        paths.push_back(std::move(path));
    }
    if (paths.empty()) return TOutline{};
    Paths solution;
    try {
        for (const TGroup& group : Groups(paths))
            if (!UnionOfGroup(paths, group, solution)) return std::nullopt;
    } catch (...) {
        // The clipper refuses coordinates out of its range and reports by exception.
        return std::nullopt;
    }
    TOutline loops;
    loops.reserve(solution.size());
    for (const auto& path : solution) {
        if (path.size() < 3) continue;
        // Every loop starts at its lowest node (the leftmost of equals), whatever order the
        // clipper left it in, so the same board always gives the same cuts.
        size_t first = 0;
        for (size_t k = 1; k < path.size(); ++k)
            if (path[k].Y < path[first].Y || (path[k].Y == path[first].Y && path[k].X < path[first].X)) first = k;
        TContourNodes loop;
        loop.reserve(path.size());
        for (size_t k = 0; k < path.size(); ++k) {
            const auto& p = path[(first + k) % path.size()];
            loop.push_back(TAffineVector{static_cast<float>(double(p.X) / OutlineScale),
                                         static_cast<float>(double(p.Y) / OutlineScale), 0});
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}
