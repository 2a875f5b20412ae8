#include "pcbwizard/ContourOffset.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double ClosingTermTolerance = 0.0001;
constexpr double CloseContourTolerance = 0.000001;
constexpr double LastDistinctTolerance = 0.00001;
constexpr double ConvexBelowDeg = 179; // clockwise contours
constexpr double ConvexAboveDeg = 181; // counter-clockwise contours
constexpr double CornerArcSegment = 0.3;
// Edges shorter than this have no direction to offset along.
constexpr double DegenerateEdge = 1e-9;

bool ValidIndex(const TMultiPolygon& mp, int index) { return index >= 0 && index < mp.ContourCount(); }

bool Differs(const TAffineVector& a, const TAffineVector& b, double tolerance, bool withZ) {
    return std::fabs(double(a.x) - b.x) >= tolerance || std::fabs(double(a.y) - b.y) >= tolerance ||
           (withZ && std::fabs(double(a.z) - b.z) >= tolerance);
}

double Distance2D(const TAffineVector& a, const TAffineVector& b) { return std::hypot(double(a.x) - b.x, double(a.y) - b.y); }

constexpr double Pi = 3.14159265358979323846;

// The rounding of a corner from `from` to `to` about the corner point, in segments of about
// CornerArcSegment: its inner vertices lie outside the circle, so that every segment touches it
// and no point of the rounding comes nearer to the corner than the offset (chords inscribed in
// the circle would cut into the clearance). At most a quarter turn per segment.
void AppendArc(TContourNodes& out, const TAffineVector& from, const TAffineVector& to, const TAffineVector& centre,
               bool clockwise) {
    const double r = Distance2D(from, centre);
    const double a0 = std::atan2(double(from.y) - centre.y, double(from.x) - centre.x);
    const double a1 = std::atan2(double(to.y) - centre.y, double(to.x) - centre.x);
    double sweep = clockwise ? a0 - a1 : a1 - a0;
    while (sweep <= 0) sweep += 2 * Pi;
    while (sweep > 2 * Pi) sweep -= 2 * Pi;
    const int segments = std::max({1, RoundToInt(r * sweep / CornerArcSegment), static_cast<int>(std::ceil(sweep / (Pi / 2)))});
    const double step = sweep / segments * (clockwise ? -1 : 1);
    const double reach = r / std::cos(sweep / segments / 2);
    out.push_back(from);
    for (int k = 0; k < segments; ++k) {
        const double a = a0 + (k + 0.5) * step;
        out.push_back(TAffineVector{float(centre.x + reach * std::cos(a)), float(centre.y + reach * std::sin(a)), from.z});
    }
    out.push_back(to);
}

// The contour's distinct nodes without the closing copy of the first, and without repeated
// nodes (they would give an edge without direction).
TContourNodes DistinctNodes(const TContourNodes& c) {
    TContourNodes nodes;
    if (c.size() < 3) return nodes;
    size_t last = c.size() - 1;
    if (!Differs(c[last], c[0], LastDistinctTolerance, true)) --last;
    for (size_t j = 0; j <= last; ++j)
        if (nodes.empty() || Distance2D(nodes.back(), c[j]) > DegenerateEdge) nodes.push_back(c[j]);
    while (nodes.size() > 1 && Distance2D(nodes.back(), nodes.front()) <= DegenerateEdge) nodes.pop_back();
    return nodes;
}

TContourNodes OffsetContour(const TContourNodes& nodes, double d) {
    TContourNodes out;
    const size_t count = nodes.size();
    TAffineVector prev = nodes[count - 1];
    TAffineVector firstA{}, lastB{};
    bool firstConvex = false, firstClockwise = false;
    for (size_t j = 0; j < count; ++j) {
        const TAffineVector& cur = nodes[j];
        const TAffineVector& next = nodes[(j + 1) % count];
        const double angle = CornerAngleDeg(prev, cur, next);
        // A corner is rounded where the offset edges leave a gap: a left turn moved to the right
        // (outward for a counter-clockwise contour) or a right turn moved to the left. The
        // rounding turns with the corner.
        const bool left = angle > ConvexAboveDeg, right = angle < ConvexBelowDeg;
        const bool convex = (left && d < 0) || (right && d > 0);
        const bool clockwiseArc = right;
        const double len = Distance2D(cur, next);
        const double nx = -(double(next.y) - cur.y) / len;
        const double ny = (double(next.x) - cur.x) / len;
        const TAffineVector a{float(cur.x + d * nx), float(cur.y + d * ny), cur.z};
        const TAffineVector b{float(next.x + d * nx), float(next.y + d * ny), cur.z};
        if (j == 0) {
            firstConvex = convex;
            firstClockwise = clockwiseArc;
            firstA = a;
        } else if (convex && Distance2D(lastB, a) > DegenerateEdge) {
            // Every convex corner is rounded, a small one by its single mitre point: joining the
            // two edges straight would cut the corner inside the offset.
            AppendArc(out, lastB, a, cur, clockwiseArc);
        }
        out.push_back(a);
        out.push_back(b);
        lastB = b;
        prev = cur;
    }
    if (firstConvex && Distance2D(lastB, firstA) > DegenerateEdge) AppendArc(out, lastB, firstA, nodes[0], firstClockwise);
    return out;
}

} // namespace

bool RebuildFromOutline(TMultiPolygon& MultiPolygon) { return MultiPolygon.ContoursFromOutline(); }

void ReverseContour(TMultiPolygon& MultiPolygon, int Index) {
    if (!ValidIndex(MultiPolygon, Index)) return;
    auto& c = MultiPolygon.EditContour(Index);
    std::reverse(c.begin(), c.end());
}

bool IsContourClockwise(const TMultiPolygon& MultiPolygon, int Index) {
    if (!ValidIndex(MultiPolygon, Index)) return false;
    const auto& c = MultiPolygon.Contour(Index);
    if (c.size() < 2) return false;
    return ContourArea(c, Differs(c.back(), c.front(), ClosingTermTolerance, true)) < 0;
}

void RemoveCloseNodes(TMultiPolygon& MultiPolygon, double Tolerance) {
    const float tol = static_cast<float>(Tolerance);
    auto close = [tol](const TAffineVector& a, const TAffineVector& b) {
        return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
    };
    for (auto& c : MultiPolygon.EditContours()) {
        for (size_t i = 0; i + 1 < c.size(); ++i)
            if (close(c[i], c[i + 1])) c.erase(c.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

void CloseContour(TContourNodes& Contour) {
    if (Contour.size() < 2) return;
    if (Differs(Contour.back(), Contour.front(), CloseContourTolerance, false)) Contour.push_back(Contour.front());
}

void CloseAllContours(TMultiPolygon& MultiPolygon) { MultiPolygon.CloseContours(CloseContourTolerance); }

void OffsetMultiPolygon(TMultiPolygon& MultiPolygon, double Offset, double ExtraOffset) {
    TMultiPolygon result;
    for (int q = 0; q < MultiPolygon.ContourCount(); ++q) {
        const TContourNodes nodes = DistinctNodes(MultiPolygon.Contour(q));
        // Fewer than three nodes enclose nothing to offset.
        if (nodes.size() < 3) continue;
        const bool cw = IsContourClockwise(MultiPolygon, q);
        const double sign = q == 0 ? 1 : -1;
        double d = sign * Offset;
        if ((cw && q == 0) || (!cw && q > 0)) d = sign * (Offset + ExtraOffset);
        result.EditContours().push_back(OffsetContour(nodes, d));
    }
    RebuildFromOutline(result);
    CloseAllContours(result);
    MultiPolygon = std::move(result);
}
