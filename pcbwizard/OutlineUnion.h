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

#include <functional>

namespace outlineunion {

// To the nearest unit, halves away from zero, as llround does: the product is exact (a float's 24
// bits times 10^6) and adding the half moves no value across a whole number.
inline ClipperLib::cInt ToUnits(float v) {
    const double x = double(v) * OutlineScale;
    return static_cast<ClipperLib::cInt>(x < 0 ? x - 0.5 : x + 0.5);
}

// The contours as the outline sees them, in integer units: contour 0 as stored, every other one
// reversed, those of fewer than three nodes left out. Nodes are converted as they are read, so a
// board's nodes are not held twice; a piece makes the paths it hands to the clipper.
class TContourPaths {
public:
    explicit TContourPaths(const std::vector<TContourNodes>& Contours) : contours_(Contours) {
        first_.push_back(0);
        for (size_t i = 0; i < Contours.size(); ++i)
            if (Contours[i].size() >= 3) {
                index_.push_back(i);
                first_.push_back(first_.back() + Contours[i].size());
            }
    }
    size_t Count() const { return index_.size(); }
    size_t Size(size_t Path) const { return first_[Path + 1] - first_[Path]; }
    // Nodes of all paths before this one: the paths' nodes (and edges) numbered in a row.
    size_t First(size_t Path) const { return first_[Path]; }
    size_t Nodes() const { return first_.back(); }
    ClipperLib::IntPoint At(size_t Path, size_t Node) const {
        const size_t c = index_[Path];
        const TContourNodes& nodes = contours_[c];
        const TAffineVector& v = nodes[c == 0 ? Node : nodes.size() - 1 - Node];
        return ClipperLib::IntPoint(ToUnits(v.x), ToUnits(v.y));
    }
    ClipperLib::Path Make(size_t Path) const {
        ClipperLib::Path path(Size(Path));
        for (size_t k = 0; k < path.size(); ++k) path[k] = At(Path, k);
        return path;
    }

private:
    const std::vector<TContourNodes>& contours_;
    std::vector<size_t> index_, first_;
};

// Receives each loop of a union as soon as its piece is done (it may take the points).
using TLoopSink = std::function<void(ClipperLib::Path& Loop)>;

// The loops of the union of the paths (the positive fill rule), one by one to Sink. False when
// the clipper failed.
bool UnitePaths(const TContourPaths& Paths, const TOutlinePieces& Pieces, const TLoopSink& Sink);

} // namespace outlineunion
