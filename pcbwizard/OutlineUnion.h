#pragma once
// The positive-winding union behind TMultiPolygon's outline, on integer nodes (nanometres).
// Used by MultiPolygon.cpp only: it speaks the clipper's own types.
//
// A board's union is computed piece by piece:
// - Groups: paths whose edges meet (cross or touch, tested exactly) join one group. A group's
//   edges then lie in one face of all other edges, so the other groups wind a constant number of
//   times around it (its offset), and its union is computed on its own with that offset stood in
//   for by a frame around it.
// - Strips: a group with many nodes is cut along vertical lines that no node lies on; each strip
//   is united on its own and the loops are joined again where they cross a cut line. Cut points
//   are rounded once per edge and line, so both strips see the same points.
// Time and memory then grow with the pieces rather than with the board, and the clipper never
// works on more than one piece at a time.

#include "pcbwizard/MultiPolygon.h"

#include <clipper.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace outlineunion {

// To the nearest unit, halves away from zero, as llround does: the product is exact (a float's 24
// bits times 10^6) and adding the half moves no value across a whole number.
inline ClipperLib::cInt ToUnits(float v) {
    const double x = double(v) * OutlineScale;
    return static_cast<ClipperLib::cInt>(x < 0 ? x - 0.5 : x + 0.5);
}

// Room for the large arrays of a union (a board's nodes, edges and cells: megabytes), on huge
// pages where the system offers them. Memory is handed out zeroed page by page on first touch,
// and on a virtual machine every 4 KiB page can cost more than the work done on it.
void* LargeAllocate(size_t Bytes);
void LargeFree(void* Memory, size_t Bytes);
inline constexpr size_t LargeBytes = size_t{1} << 20;

template <typename T>
struct TLargeAllocator {
    using value_type = T;
    TLargeAllocator() = default;
    template <typename U>
    TLargeAllocator(const TLargeAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n * sizeof(T) < LargeBytes) return std::allocator<T>().allocate(n);
        return static_cast<T*>(LargeAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < LargeBytes)
            std::allocator<T>().deallocate(p, n);
        else
            LargeFree(p, n * sizeof(T));
    }
    template <typename U>
    bool operator==(const TLargeAllocator<U>&) const { return true; }
};

template <typename T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

// The contours as the outline sees them, in integer units: contour 0 as stored, every other one
// reversed, those of fewer than three nodes left out. Converted once, since the pieces read
// every node several times; held as 32-bit steps from the lowest corner when the nodes span
// less than 2^32 units (4 m), so that a board's nodes take 8 bytes each. A piece makes the paths
// it hands to the clipper.
class TContourPaths {
public:
    explicit TContourPaths(const std::vector<TContourNodes>& Contours) {
        size_t nodes = 0;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const auto& c : Contours) {
            if (c.size() < 3) continue;
            if (nodes == 0) x0 = x1 = c[0].x, y0 = y1 = c[0].y;
            nodes += c.size();
            for (const auto& v : c)
                x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
        }
        // Rounding keeps the order, so these are the least and greatest units.
        origin_ = ClipperLib::IntPoint(ToUnits(x0), ToUnits(y0));
        wide_ = ToUnits(x1) - origin_.X > UINT32_MAX || ToUnits(y1) - origin_.Y > UINT32_MAX;
        if (wide_)
            far_.reserve(nodes);
        else
            near_.reserve(nodes);
        first_.push_back(0);
        for (size_t i = 0; i < Contours.size(); ++i) {
            const TContourNodes& c = Contours[i];
            if (c.size() < 3) continue;
            const auto add = [this](const TAffineVector& v) {
                const ClipperLib::cInt x = ToUnits(v.x), y = ToUnits(v.y);
                if (wide_)
                    far_.emplace_back(x, y);
                else
                    near_.push_back({static_cast<uint32_t>(x - origin_.X), static_cast<uint32_t>(y - origin_.Y)});
            };
            if (i == 0)
                std::for_each(c.begin(), c.end(), add);
            else
                std::for_each(c.rbegin(), c.rend(), add);
            first_.push_back(first_.back() + c.size());
        }
    }
    size_t Count() const { return first_.size() - 1; }
    size_t Size(size_t Path) const { return first_[Path + 1] - first_[Path]; }
    // Nodes of all paths before this one: the paths' nodes (and edges) numbered in a row.
    size_t First(size_t Path) const { return first_[Path]; }
    size_t Nodes() const { return first_.back(); }
    // Node I of the row.
    ClipperLib::IntPoint Point(size_t I) const {
        return wide_ ? far_[I] : ClipperLib::IntPoint(origin_.X + near_[I].x, origin_.Y + near_[I].y);
    }
    ClipperLib::IntPoint At(size_t Path, size_t Node) const { return Point(first_[Path] + Node); }
    ClipperLib::Path Make(size_t Path) const {
        ClipperLib::Path path(Size(Path));
        for (size_t k = 0; k < path.size(); ++k) path[k] = At(Path, k);
        return path;
    }

private:
    struct TNear {
        uint32_t x, y;
    };
    bool wide_ = false;
    ClipperLib::IntPoint origin_;
    TLargeVector<TNear> near_;
    TLargeVector<ClipperLib::IntPoint> far_;
    std::vector<size_t> first_;
};

// Receives each loop of a union as soon as its piece is done (it may take the points).
using TLoopSink = std::function<void(ClipperLib::Path& Loop)>;

// The loops of the union of the paths (the positive fill rule), one by one to Sink. False when
// the clipper failed.
bool UnitePaths(const TContourPaths& Paths, const TOutlinePieces& Pieces, const TLoopSink& Sink);

} // namespace outlineunion
