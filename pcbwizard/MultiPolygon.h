#pragma once
// The wizard's polygon model: an ordered list of contours of single-precision nodes (mm, z = 0),
// and its outline, computed on demand by the GLU tessellator and kept until the contours change.
//
// The outline rule: contour 0 as stored, every other contour reversed, positive winding, boundary
// only, normal (0, 0, 1). A contour that runs counter-clockwise as the tessellator sees it adds +1
// to the points it encloses, a clockwise one -1, and the outline encloses the points whose sum is
// positive: exteriors come back counter-clockwise, holes clockwise, the first point not repeated.

#include "core/VectorsNet.h"

#include <optional>
#include <vector>

using TContourNodes = std::vector<TAffineVector>;
using TOutline = std::vector<TContourNodes>;

class TMultiPolygon {
public:
    // Appends a node to contour Index, creating the missing contours up to it.
    void AddNode(int Index, const TAffineVector& Node);
    // Appends an empty contour and returns its index.
    int AddContour();
    void Clear();
    void Assign(const TMultiPolygon& Other);
    void SetContours(std::vector<TContourNodes> Contours);

    int ContourCount() const { return static_cast<int>(contours_.size()); }
    const TContourNodes& Contour(int Index) const { return contours_[static_cast<size_t>(Index)]; }
    const std::vector<TContourNodes>& Contours() const { return contours_; }
    // Write access; the cached outline is dropped.
    TContourNodes& EditContour(int Index);
    std::vector<TContourNodes>& EditContours();
    // True when some contour holds a node.
    bool HasNodes() const;

    // The outline, or nothing when the tessellator failed or a node is not a finite number. An
    // outline without loops (everything cancelled out) is a valid, empty outline.
    const std::optional<TOutline>& Outline() const;

private:
    std::vector<TContourNodes> contours_;
    mutable bool outlineValid_ = false;
    mutable std::optional<TOutline> outline_;
};

// The outline of the given contours by the rule above; also usable without a TMultiPolygon.
std::optional<TOutline> TessellateOutline(const std::vector<TContourNodes>& Contours);
