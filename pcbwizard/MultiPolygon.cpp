/*
 * Keeps a polygon model either as explicit contours or as an outline computed from them, and
 * converts between the two lazily. Write access through EditContours drops the cached outline, and
 * Outline() recomputes it with ComputeOutline whenever outlineValid_ is false. ContoursFromOutline
 * only sets derived_; contours_ stays empty until Contours() or EditContours() builds it from the
 * outline's loops, applying the closing tolerances queued in closings_ meanwhile. ComputeOutline
 * rejects unusable coordinates, unites the contours and rotates each resulting loop to a fixed
 * start node.
 */
#include "pcbwizard/MultiPolygon.h"

#include "pcbwizard/OutlineUnion.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Shoelace sum over consecutive node pairs: for (0,0),(1,0),(1,1),(0,1) with Closing, s is 2 and
// the result is 1.
double ContourArea(const TContourNodes& Nodes, bool Closing) {
    const size_t n = Nodes.size();
    if (n < 2) return 0;
    double s = 0;
    for (size_t i = 0; i + 1 < n; ++i) s += double(Nodes[i].x) * Nodes[i + 1].y - double(Nodes[i + 1].x) * Nodes[i].y;
    if (Closing) s += double(Nodes[n - 1].x) * Nodes[0].y - double(Nodes[0].x) * Nodes[n - 1].y;
    return s / 2;
}

void TMultiPolygon::AddNode(int Index, const TAffineVector& Node) {
    if (Index < 0) return;
    auto& all = EditContours();
    // A negative Index is ignored; an Index past the end adds empty contours, so Index 3 on two
    // contours adds two.
    if (static_cast<size_t>(Index) >= all.size()) all.resize(static_cast<size_t>(Index) + 1);
    all[static_cast<size_t>(Index)].push_back(Node);
}

int TMultiPolygon::AddContour() {
    // EditContours first turns derived loops into contours, so the returned index counts them.
    EditContours().emplace_back();
    return ContourCount() - 1;
}

void TMultiPolygon::Clear() {
    derived_ = false;
    closings_.clear();
    EditContours().clear();
}

void TMultiPolygon::Assign(const TMultiPolygon& Other) {
    if (&Other == this) return;
    contours_ = Other.contours_;
    outlineValid_ = Other.outlineValid_;
    outline_ = Other.outline_;
    derived_ = Other.derived_;
    closings_ = Other.closings_;
}

void TMultiPolygon::SetContours(std::vector<TContourNodes> Contours) { EditContours() = std::move(Contours); }

void TMultiPolygon::SetContoursWithOutline(std::vector<TContourNodes> Contours, std::optional<TOutline> Outline) {
    contours_ = std::move(Contours);
    outline_ = std::move(Outline);
    outlineValid_ = true;
    derived_ = false;
    closings_.clear();
}

bool TMultiPolygon::ContoursFromOutline() {
    if (!Outline()) return false;
    // Swapping with an empty vector frees the capacity as well; Derive fills contours_ again
    // later.
    std::vector<TContourNodes>().swap(contours_);
    closings_.clear();
    derived_ = true;
    return true;
}

size_t TMultiPolygon::DropSmallLoops(double Size) {
    if (!Outline()) return 0;
    const size_t before = outline_->size();
    // A loop goes only when both its x and y extents are below Size: with Size 1, a 0.5×0.8 loop
    // is dropped but a 0.5×2 loop stays.
    std::erase_if(*outline_, [Size](const TContourNodes& loop) {
        const auto [x0, x1] = std::minmax_element(loop.begin(), loop.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        const auto [y0, y1] = std::minmax_element(loop.begin(), loop.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
        return double(x1->x) - x0->x < Size && double(y1->y) - y0->y < Size;
    });
    const size_t dropped = before - outline_->size();
    // Explicit contours no longer match the trimmed outline, so they are replaced by derived ones;
    // already derived contours will be built from the trimmed outline anyway.
    if (dropped > 0 && !derived_) ContoursFromOutline();
    return dropped;
}

namespace {

void CloseAll(std::vector<TContourNodes>& contours, double tolerance) {
    for (auto& c : contours) {
        // With tolerance 0.01, a contour from (0,0) ending at (0,0.005) counts as closed and gets
        // no extra node.
        if (c.size() < 2) continue;
        if (std::fabs(double(c.back().x) - c.front().x) >= tolerance ||
            std::fabs(double(c.back().y) - c.front().y) >= tolerance)
            c.push_back(c.front());
    }
}

} // namespace

void TMultiPolygon::Derive() const {
    if (!derived_) return;
    // Loop 0 keeps its order and later loops are reversed, matching what EditContours does with
    // the moved outline.
    contours_.reserve(outline_->size());
    for (size_t i = 0; i < outline_->size(); ++i) {
        const TContourNodes& loop = (*outline_)[i];
        TContourNodes& c = contours_.emplace_back();
        // Room for a closing node.
        c.reserve(loop.size() + 1);
        if (i == 0)
            c.assign(loop.begin(), loop.end());
        else
            c.assign(loop.rbegin(), loop.rend());
    }
    // Runs the queued closings in order and clears derived_, so contours_ is from then on the real
    // data.
    CloseDerived();
}

void TMultiPolygon::CloseDerived() const {
    for (const double tolerance : closings_) CloseAll(contours_, tolerance);
    closings_.clear();
    derived_ = false;
}

void TMultiPolygon::CloseContours(double Tolerance) {
    // Derived contours do not exist yet, so the tolerance waits in closings_ and the outline stays
    // known.
    if (derived_)
        closings_.push_back(Tolerance);
    else
        CloseAll(contours_, Tolerance);
}

const std::vector<TContourNodes>& TMultiPolygon::Contours() const {
    Derive();
    return contours_;
}

TContourNodes& TMultiPolygon::EditContour(int Index) { return EditContours()[static_cast<size_t>(Index)]; }

std::vector<TContourNodes>& TMultiPolygon::EditContours() {
    if (derived_) {
        // The outline goes, so its loops become the contours without a copy.
        contours_ = std::move(*outline_);
        for (size_t i = 1; i < contours_.size(); ++i) std::reverse(contours_[i].begin(), contours_[i].end());
        CloseDerived();
    }
    // Any writer may change nodes, so the outline is invalidated whether or not contours were
    // derived.
    outlineValid_ = false;
    outline_.reset();
    return contours_;
}

bool TMultiPolygon::HasNodes() const {
    // Loops of an outline have three nodes or more.
    if (derived_) return !outline_->empty();
    for (const auto& c : contours_)
        if (!c.empty()) return true;
    return false;
}

const std::optional<TOutline>& TMultiPolygon::Outline() const {
    if (!outlineValid_) {
        // The outline is computed with the default TOutlinePieces.
        outline_ = ComputeOutline(contours_);
        outlineValid_ = true;
    }
    return outline_;
}

namespace {

using ClipperLib::Path;

bool Usable(float v) { return std::isfinite(v) && std::fabs(v) <= OutlineCoordinateLimit; }

} // namespace

std::optional<TOutline> ComputeOutline(const std::vector<TContourNodes>& Contours, const TOutlinePieces& Pieces) {
    // A single non-finite or out-of-limit x or y, or a non-finite z, anywhere makes the whole
    // outline nothing.
    for (const auto& nodes : Contours)
        for (const auto& p : nodes)
            if (!Usable(p.x) || !Usable(p.y) || !std::isfinite(p.z)) return std::nullopt;
    const outlineunion::TContourPaths paths(Contours);
    // No usable paths gives an empty but valid outline, which differs from nullopt.
    if (paths.Count() == 0) return TOutline{};
    TOutline loops;
    // Each loop starts at its lowest node (the leftmost of equals), whatever order the clipper
    // left it in, so the same board always gives the same cuts.
    const auto take = [&loops](Path& path) {
        if (path.size() < 3) return;
        size_t first = 0;
        for (size_t k = 1; k < path.size(); ++k)
            if (path[k].Y < path[first].Y || (path[k].Y == path[first].Y && path[k].X < path[first].X)) first = k;
        TContourNodes loop;
        loop.reserve(path.size());
        for (size_t k = 0; k < path.size(); ++k) {
            // Path (5,1),(2,0),(7,0) selects index 1, so the loop is (2,0),(7,0),(5,1), each
            // coordinate divided by OutlineScale.
            const auto& p = path[(first + k) % path.size()];
            loop.push_back(TAffineVector{static_cast<float>(double(p.X) / OutlineScale),
                                         static_cast<float>(double(p.Y) / OutlineScale), 0});
        }
        loops.push_back(std::move(loop));
    };
    try {
        // A false result from the union, like an exception, gives no outline instead of partial
        // loops.
        if (!outlineunion::UnitePaths(paths, Pieces, take)) return std::nullopt;
    } catch (...) {
        // The clipper refuses coordinates out of its range and reports by exception.
        return std::nullopt;
    }
    return loops;
}
