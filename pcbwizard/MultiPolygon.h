#pragma once
// The wizard's polygon model: an ordered list of contours of single-precision nodes (mm, z = 0),
// and its outline, computed on demand by a polygon clipper and kept until the contours change.
//
// The outline rule: contour 0 as stored, every other contour reversed, positive winding, boundary
// only. A contour that runs counter-clockwise as the rule sees it adds +1 to the points it
// encloses, a clockwise one -1, and the outline encloses the points whose sum is positive:
// exteriors come back counter-clockwise, holes clockwise, the first point not repeated. Loops that
// touch at a point come back as separate loops. The clipper works on integers: nodes are scaled
// to nanometres (OutlineScale per millimetre) and back, so a node moves by at most half a
// nanometre plus the float's own rounding.

#include "core/VectorsNet.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using TContourNodes = std::vector<TAffineVector>;
using TOutline = std::vector<TContourNodes>;

// The signed area the nodes enclose (counter-clockwise positive), the last node joined back to the
// first; without Closing, that last edge is left out (a contour that repeats its first node).
double ContourArea(const TContourNodes& Nodes, bool Closing = true);

// Integer units per millimetre of the outline computation.
inline constexpr double OutlineScale = 1e6;
// A node farther than this from the origin (mm) gives no outline, as a non-finite one does.
inline constexpr double OutlineCoordinateLimit = 1e9;

class TMultiPolygon {
public:
    // Appends a node to contour Index, creating the missing contours up to it.
    void AddNode(int Index, const TAffineVector& Node);
    // Appends an empty contour and returns its index.
    int AddContour();
    void Clear();
    void Assign(const TMultiPolygon& Other);
    void SetContours(std::vector<TContourNodes> Contours);
    // Contours whose outline is already known (they were made from it): the outline is kept, not
    // computed again.
    void SetContoursWithOutline(std::vector<TContourNodes> Contours, std::optional<TOutline> Outline);
    // Contours := the outline's loops, the first as it is and every later one reversed, so that
    // the area drawn so far counts once; the outline is kept. False (nothing changes) when there
    // is no outline. The contours are made when they are first asked for: a board's finished
    // drawing is mostly only read through its outline.
    bool ContoursFromOutline();
    // Drops the outline's loops that fit within Size in x and in y; the contours are then made from
    // the loops that stay. Returns how many went (none when there is no outline).
    size_t DropSmallLoops(double Size);
    // Appends to every open contour a copy of its first node (when the last node differs from it
    // by Tolerance or more in x or y). The enclosed area does not change, so a known outline stays.
    void CloseContours(double Tolerance);

    int ContourCount() const { return static_cast<int>(derived_ ? outline_->size() : contours_.size()); }
    const TContourNodes& Contour(int Index) const { return Contours()[static_cast<size_t>(Index)]; }
    const std::vector<TContourNodes>& Contours() const;
    // Write access; the cached outline is dropped.
    TContourNodes& EditContour(int Index);
    std::vector<TContourNodes>& EditContours();
    // True when some contour holds a node.
    bool HasNodes() const;

    // The outline, or nothing when a node is not a finite number (or lies beyond
    // OutlineCoordinateLimit). An outline without loops (everything cancelled out) is a valid,
    // empty outline.
    const std::optional<TOutline>& Outline() const;
    // Whether Outline() would answer without computing.
    bool OutlineKnown() const { return outlineValid_; }

private:
    // Makes the contours that ContoursFromOutline left to be made, closing them as CloseContours
    // was asked to meanwhile.
    void Derive() const;
    // Closes the contours just made from the outline as CloseContours was asked to meanwhile.
    void CloseDerived() const;

    mutable std::vector<TContourNodes> contours_;
    mutable bool outlineValid_ = false;
    mutable std::optional<TOutline> outline_;
    // The contours are still to be made from the outline (which is then known), closed with
    // these tolerances in turn.
    mutable bool derived_ = false;
    mutable std::vector<double> closings_;
};

// How an outline is computed in pieces: features that meet one another form a group, united on
// its own; a group of many nodes is cut into strips that are united one by one and joined again.
// The loops do not depend on it, except that a node where a loop crosses a cut line may move by
// up to a nanometre. Tests set small values to make every board go through the pieces.
struct TOutlinePieces {
    // Unite the groups separately (false: one union of everything).
    bool Groups = true;
    // A group with more than twice this many nodes is cut into strips of about this many.
    size_t StripNodes = 16384;
};

// The outline of the given contours by the rule above; also usable without a TMultiPolygon.
std::optional<TOutline> ComputeOutline(const std::vector<TContourNodes>& Contours, const TOutlinePieces& Pieces = {});
// A group of features that meet, as ComputeOutline unites them piece by piece: its contours (all
// but those of fewer than three nodes numbered in a row) and the winding of all other features
// about it.
struct TOutlineGroup {
    std::vector<int> Members;
    int Offset = 0;
};
// The groups in the order ComputeOutline takes them. Plain finds them the simple way, kept to
// check the other: every pair of edges that share a cell of the outline's grid tested, however
// many, and each group's winding counted along the whole row of cells of its point.
std::vector<TOutlineGroup> OutlineGroups(const std::vector<TContourNodes>& Contours, bool Plain);
// Where a large group is cut into Parts strips: the values at positions k * N / Parts (0 < k <
// Parts) of the N values Xs (the nodes' x) as if sorted, rising, each once. Plain finds them one
// after the other, each among those right of the last: the simple way, kept to check the other.
std::vector<int64_t> OutlineQuantiles(const std::vector<int64_t>& Xs, size_t Parts, bool Plain);
// The former name of ComputeOutline.
inline std::optional<TOutline> TessellateOutline(const std::vector<TContourNodes>& Contours) {
    return ComputeOutline(Contours);
}
