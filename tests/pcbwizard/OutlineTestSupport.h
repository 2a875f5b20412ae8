#pragma once
// Helpers of the outline tests: features wound as the outline rule sees them, pad and track
// shapes, winding numbers and loop comparisons.

#include "WizardTestSupport.h"

#include <algorithm>
#include <cmath>

namespace wiztest {

// Contours as the outline sees them: contour 0 as stored, the others reversed. These helpers take
// the wanted winding (+1 counter-clockwise) and store accordingly.
inline void AddFeature(TMultiPolygon& mp, const TContourNodes& ccw, int winding) {
    const int index = mp.ContourCount();
    const bool storedCcw = (winding > 0) == (index == 0);
    mp.EditContours().push_back(storedCcw ? ccw : Reversed(ccw));
}

// Winding number of a closed loop about a point (counter-clockwise counts +1).
inline int WindingAround(const TContourNodes& loop, double x, double y) {
    int w = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const auto& a = loop[i];
        const auto& b = loop[(i + 1) % loop.size()];
        const double cross = (double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x);
        if (a.y <= y && b.y > y && cross > 0) ++w;
        if (a.y > y && b.y <= y && cross < 0) --w;
    }
    return w;
}

// A regular polygon standing in for a round pad, counter-clockwise.
inline TContourNodes Circle(double x, double y, double r, int corners) {
    TContourNodes c;
    for (int k = 0; k < corners; ++k) {
        const double a = 2 * 3.14159265358979 * k / corners;
        c.push_back({float(x + r * std::cos(a)), float(y + r * std::sin(a)), 0});
    }
    return c;
}

// A track: a rectangle of the given width along a segment, counter-clockwise.
inline TContourNodes Track(double x0, double y0, double x1, double y1, double width) {
    const double len = std::hypot(x1 - x0, y1 - y0), nx = -(y1 - y0) / len * width / 2, ny = (x1 - x0) / len * width / 2;
    return {{float(x0 - nx), float(y0 - ny), 0}, {float(x1 - nx), float(y1 - ny), 0},
            {float(x1 + nx), float(y1 + ny), 0}, {float(x0 + nx), float(y0 + ny), 0}};
}

inline double Perimeter(const TOutline& loops) {
    double s = 0;
    for (const auto& loop : loops)
        for (size_t i = 0; i < loop.size(); ++i) {
            const auto& a = loop[i];
            const auto& b = loop[(i + 1) % loop.size()];
            s += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        }
    return s;
}

inline int WindingAround(const TOutline& loops, double x, double y) {
    int w = 0;
    for (const auto& loop : loops) w += WindingAround(loop, x, y);
    return w;
}

// The loops in an order of their own, to compare outlines whose loops come in another order.
inline TOutline Sorted(TOutline loops) {
    std::sort(loops.begin(), loops.end(), [](const TContourNodes& a, const TContourNodes& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
            return p.x != q.x ? p.x < q.x : p.y < q.y;
        });
    });
    return loops;
}

} // namespace wiztest
