/*
 * Builds the geometry of the 3D preview and answers questions about it. Meshes are flat float
 * arrays of six values per vertex (position, then normal), with three vertices per triangle.
 * Outlines are extruded in two steps: their exterior-and-hole groups are triangulated with the GLU
 * tessellator for top and bottom faces, then side walls are added. Cylinders, ring sectors, the
 * unit box and the datum mark are generated directly. TSceneMirror flips the board for the solder
 * side; the scene's bounds and ray picking use that mirror, DrillHeight and the board box.
 */
#include "pcbwizard/gui/PreviewScene.h"

#include "pcbwizard/MultiPolygon.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>

namespace {

constexpr TRgba GlAmbient{0.2f, 0.2f, 0.2f, 1}, GlSpecular{0, 0, 0, 1};

const std::vector<TPreviewMaterial> Materials = {
    {"White", {1, 1, 1, 1}, {1, 1, 1, 1}, GlSpecular, 0, true},
    {"Copper", {0, 0, 0, 1}, {0.890f, 0.557f, 0.255f, 1}, {1, 1, 1, 1}, 20, false},
    {"BoardColor", {0, 0, 0, 1}, {0, 0.396f, 0.055f, 1}, {0.302f, 0.286f, 0.286f, 1}, 37, true},
    {"ToolPath", GlAmbient, {1, 1, 0.898f, 1}, {1, 1, 1, 1}, 22, false},
    {DrillsMaterial, GlAmbient, {1, 1, 0, 1}, {1, 1, 1, 1}, 20, false},
    {DrillsDisabledMaterial, {1, 1, 0, 1}, {1, 1, 0, 0.302f}, GlSpecular, 0, true},
};

// The tessellator's output collected as triangles in the plane.
struct TTessContext {
    // A flat list in which entries 3k, 3k+1 and 3k+2 form one triangle, gathered across every
    // group.
    std::vector<std::array<double, 2>> corners; // three per triangle
    // A deque, so pointers already handed back for combined points stay valid as new ones are
    // pushed.
    std::deque<std::array<double, 3>> combined;
    // Set by the error callback and never cleared, so one failing group fails the whole extrusion.
    bool failed = false;
};

// The vertex data is either an input node or a combined point. Only x and y are kept, since
// everything lies at z = 0.
void TessVertex(void* vertex, void* data) {
    const auto* v = static_cast<const double*>(vertex);
    static_cast<TTessContext*>(data)->corners.push_back({v[0], v[1]});
}

// Called where edges cross or nodes coincide. The new point must outlive the polygon, hence its
// storage in the deque.
void TessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
    auto* context = static_cast<TTessContext*>(data);
    context->combined.push_back({coords[0], coords[1], coords[2]});
    *out = context->combined.back().data();
}

void TessEdgeFlag(GLboolean, void*) {} // asks the tessellator for separate triangles only
// Begin and end need no work, since corners are collected flat.
void TessBegin(GLenum, void*) {}
void TessEnd(void*) {}
void TessError(GLenum, void* data) { static_cast<TTessContext*>(data)->failed = true; }

using TGluCallback = void (*)();

// A tessellator set up for triangles of the positive winding rule, reused for every piece.
struct TTessellator {
    TTessellator() : tess(gluNewTess()) {
        // A null tessellator is kept; Triangulate then reports failure.
        if (!tess) return;
        gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<TGluCallback>(TessBegin));
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<TGluCallback>(TessVertex));
        gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<TGluCallback>(TessEnd));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<TGluCallback>(TessCombine));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<TGluCallback>(TessEdgeFlag));
        gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<TGluCallback>(TessError));
        // Positive winding fills where the winding number is above zero. A counter-clockwise
        // exterior counts +1, and a clockwise hole inside it brings the count back to 0.
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_POSITIVE);
        // Fixing the normal to +Z makes winding be measured as seen from above, not guessed per
        // polygon.
        gluTessNormal(tess, 0, 0, 1);
    }
    ~TTessellator() {
        if (tess) gluDeleteTess(tess);
    }
    TTessellator(const TTessellator&) = delete;
    TTessellator& operator=(const TTessellator&) = delete;
    GLUtesselator* tess;
};

bool Triangulate(GLUtesselator* tess, const std::vector<const TContourNodes*>& Loops, TTessContext& context) {
    if (!tess) return false;
    size_t nodes = 0;
    for (const auto* loop : Loops) nodes += loop->size();
    // The tessellator keeps pointers to the input until the polygon ends.
    std::vector<std::array<double, 3>> input;
    // Reserving the exact node count means push_back never reallocates. Every pointer passed to
    // gluTessVertex therefore stays valid until gluTessEndPolygon.
    input.reserve(nodes);
    gluTessBeginPolygon(tess, &context);
    for (const auto* loop : Loops) {
        // Fewer than three nodes enclose no area.
        if (loop->size() < 3) continue;
        gluTessBeginContour(tess);
        for (const auto& p : *loop) {
            input.push_back({p.x, p.y, 0});
            gluTessVertex(tess, input.back().data(), input.back().data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    // The context accumulates over all calls, so the multiple-of-three check covers every group so
    // far.
    return !context.failed && context.corners.size() % 3 == 0;
}

bool Inside(const TContourNodes& loop, double x, double y) {
    bool inside = false;
    // An even-odd crossing test counting edges crossed by a ray from (x, y) towards +X. The
    // half-open (yi > y) comparison counts a node lying exactly at height y only once.
    for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
        const double xi = loop[i].x, yi = loop[i].y, xj = loop[j].x, yj = loop[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// The outline cut into pieces that the tessellator can take one at a time: every exterior
// (counter-clockwise) with the holes (clockwise) that lie in it directly. Triangulating a board's
// thousands of pads as one polygon costs the tessellator far more than pad by pad.
std::vector<std::vector<const TContourNodes*>> GroupLoops(const TOutline& Loops) {
    struct TBox {
        double x0, y0, x1, y1;
    };
    std::vector<size_t> exteriors, holes;
    std::vector<double> areas(Loops.size());
    std::vector<TBox> boxes(Loops.size());
    for (size_t i = 0; i < Loops.size(); ++i) {
        // Loops under three nodes join neither list, and so no group.
        if (Loops[i].size() < 3) continue;
        areas[i] = ContourArea(Loops[i]);
        TBox b{Loops[i][0].x, Loops[i][0].y, Loops[i][0].x, Loops[i][0].y};
        for (const auto& p : Loops[i]) {
            b.x0 = std::min(b.x0, double(p.x));
            b.y0 = std::min(b.y0, double(p.y));
            b.x1 = std::max(b.x1, double(p.x));
            b.y1 = std::max(b.y1, double(p.y));
        }
        boxes[i] = b;
        (areas[i] >= 0 ? exteriors : holes).push_back(i);
    }
    std::vector<std::vector<const TContourNodes*>> groups(exteriors.size());
    for (size_t e = 0; e < exteriors.size(); ++e) groups[e].push_back(&Loops[exteriors[e]]);
    for (size_t h : holes) {
        // The smallest exterior around the hole's first node holds it.
        const double x = Loops[h][0].x, y = Loops[h][0].y;
        const TBox& hb = boxes[h];
        // best equal to exteriors.size() means no container has been found yet.
        size_t best = exteriors.size();
        for (size_t e = 0; e < exteriors.size(); ++e) {
            const TBox& b = boxes[exteriors[e]];
            // Box test first: an exterior whose box does not hold the hole's whole box cannot hold
            // the hole.
            if (hb.x0 < b.x0 || hb.y0 < b.y0 || hb.x1 > b.x1 || hb.y1 > b.y1) continue;
            // Only a strictly smaller exterior can replace the current best, so the costlier point
            // test runs less. A pad's hole lies in both the pad (area 4) and the board (area
            // 10000); the pad wins in either visiting order.
            if (best < exteriors.size() && areas[exteriors[e]] >= areas[exteriors[best]]) continue;
            if (Inside(Loops[exteriors[e]], x, y)) best = e;
        }
        // A hole in nothing cannot be: it is left to the tessellator with everything else.
        if (best == exteriors.size()) return {[&Loops] {
            // The fallback is one group of every loop, so a single stray hole sends the whole
            // outline to the tessellator at once.
            std::vector<const TContourNodes*> all;
            for (const auto& loop : Loops) all.push_back(&loop);
            return all;
        }()};
        groups[best].push_back(&Loops[h]);
    }
    return groups;
}

// Edge (0,0)→(1,0) gives (0,-1,0), below an exterior's bottom edge traversed counter-clockwise.
QVector3D WallNormal(const TAffineVector& a, const TAffineVector& b) {
    // Outside lies to the right of a counter-clockwise exterior and of a clockwise hole.
    return QVector3D(b.y - a.y, a.x - b.x, 0).normalized();
}

void AddWalls(const TContourNodes& loop, float Bottom, float Top, double SmoothingDegrees, TMesh& mesh) {
    const size_t n = loop.size();
    if (n < 3) return;
    std::vector<QVector3D> normals(n);
    for (size_t i = 0; i < n; ++i) normals[i] = WallNormal(loop[i], loop[(i + 1) % n]);
    // Neighbouring walls share a normal when the cosine between them is at least this value. With
    // 30 degrees (cosine 0.866), a 20-degree bend is smoothed while a square corner (cosine 0)
    // stays sharp.
    const float smooth = static_cast<float>(std::cos(SmoothingDegrees * M_PI / 180));
    // The normal of wall i at its node k: shared with the neighbour when they meet almost flat.
    const auto nodeNormal = [&](size_t wall, size_t neighbour) {
        const QVector3D& a = normals[wall];
        const QVector3D& b = normals[neighbour];
        // The shared normal is the normalized sum of the two wall normals.
        return QVector3D::dotProduct(a, b) >= smooth ? (a + b).normalized() : a;
    };
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        // na is paired with the previous wall and nb with the next, so two walls meeting at a node
        // get the same normal there when smoothed.
        const QVector3D na = nodeNormal(i, (i + n - 1) % n), nb = nodeNormal(i, j);
        const QVector3D a0(loop[i].x, loop[i].y, Bottom), a1(loop[i].x, loop[i].y, Top);
        const QVector3D b0(loop[j].x, loop[j].y, Bottom), b1(loop[j].x, loop[j].y, Top);
        mesh.AddQuad(a0, na, b0, nb, b1, nb, a1, na);
    }
}

// Distance along the ray to the vertical cylinder of the hole, or infinity.
float RayCylinder(const QVector3D& o, const QVector3D& d, const QVector3D& c, float r, float h) {
    float best = std::numeric_limits<float>::infinity();
    const float zLow = c.z() - h / 2, zHigh = c.z() + h / 2;
    const float ox = o.x() - c.x(), oy = o.y() - c.y();
    // a, b and k are the coefficients in t of the squared distance from the axis in the XY plane,
    // minus r². c is the centre at mid-height.
    const float a = d.x() * d.x() + d.y() * d.y();
    const float b = 2 * (ox * d.x() + oy * d.y());
    const float k = ox * ox + oy * oy - r * r;
    // A vertical ray never meets the side, only the caps.
    if (a > 1e-12f) {
        const float disc = b * b - 4 * a * k;
        if (disc >= 0) {
            const float s = std::sqrt(disc);
            for (float t : {(-b - s) / (2 * a), (-b + s) / (2 * a)}) {
                const float z = o.z() + t * d.z();
                // A side hit counts only ahead of the origin and between the two cap heights.
                if (t > 0 && z >= zLow && z <= zHigh) best = std::min(best, t);
            }
        }
    }
    // Cap hits are where the ray crosses zLow or zHigh within radius r of the axis.
    if (std::fabs(d.z()) > 1e-12f)
        for (float zc : {zLow, zHigh}) {
            const float t = (zc - o.z()) / d.z();
            const float x = ox + t * d.x(), y = oy + t * d.y();
            if (t > 0 && x * x + y * y <= r * r) best = std::min(best, t);
        }
    return best;
}

// Slab test: each axis narrows [tmin, tmax] to where the ray is between that axis's two planes,
// and an empty interval is a miss. tmin starts at 0, so a box behind the ray, or one containing
// the origin, reports infinity.
float RayBox(const QVector3D& o, const QVector3D& d, const QVector3D& lo, const QVector3D& hi) {
    float tmin = 0, tmax = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this slab hits only if its origin lies within it.
        if (std::fabs(d[axis]) < 1e-12f) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return std::numeric_limits<float>::infinity();
            continue;
        }
        float t0 = (lo[axis] - o[axis]) / d[axis], t1 = (hi[axis] - o[axis]) / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
        if (tmin > tmax) return std::numeric_limits<float>::infinity();
    }
    return tmin > 0 ? tmin : std::numeric_limits<float>::infinity();
}

// Möller–Trumbore test: u and v are barycentric coordinates of the hit. det near zero means the
// ray is parallel to the plane. The sign of det is not tested, so both faces count.
float RayTriangle(const QVector3D& o, const QVector3D& d, const QVector3D& a, const QVector3D& b, const QVector3D& c) {
    const QVector3D e1 = b - a, e2 = c - a;
    const QVector3D p = QVector3D::crossProduct(d, e2);
    const float det = QVector3D::dotProduct(e1, p);
    if (std::fabs(det) < 1e-12f) return std::numeric_limits<float>::infinity();
    const QVector3D s = o - a;
    const float u = QVector3D::dotProduct(s, p) / det;
    if (u < 0 || u > 1) return std::numeric_limits<float>::infinity();
    const QVector3D q = QVector3D::crossProduct(s, e1);
    const float v = QVector3D::dotProduct(d, q) / det;
    if (v < 0 || u + v > 1) return std::numeric_limits<float>::infinity();
    const float t = QVector3D::dotProduct(e2, q) / det;
    return t > 0 ? t : std::numeric_limits<float>::infinity();
}

} // namespace

const std::vector<TPreviewMaterial>& PreviewMaterials() { return Materials; }

const TPreviewMaterial& PreviewMaterial(const std::string& Name) {
    for (const auto& m : Materials)
        if (Name == m.Name) return m;
    // Unknown names fall back to the first entry, White.
    return Materials.front();
}

void TMesh::Add(const QVector3D& P, const QVector3D& N) {
    // Six floats per vertex: position, then normal.
    Data.insert(Data.end(), {P.x(), P.y(), P.z(), N.x(), N.y(), N.z()});
}

void TMesh::AddQuad(const QVector3D& A, const QVector3D& NA, const QVector3D& B, const QVector3D& NB,
                    const QVector3D& C, const QVector3D& NC, const QVector3D& D, const QVector3D& ND) {
    // Two triangles, A-B-C and A-C-D, both keeping the quad's own corner order.
    Add(A, NA);
    Add(B, NB);
    Add(C, NC);
    Add(A, NA);
    Add(C, NC);
    Add(D, ND);
}

void TMesh::Append(const TMesh& Other) { Data.insert(Data.end(), Other.Data.begin(), Other.Data.end()); }

bool BuildExtrusion(const TOutline& Loops, float Bottom, float Top, double SmoothingDegrees, TMesh& Mesh) {
    // Cleared first, so on failure Mesh is left empty.
    Mesh.Data.clear();
    TTessContext context;
    TTessellator tessellator;
    for (const auto& group : GroupLoops(Loops))
        if (!Triangulate(tessellator.tess, group, context)) return false;
    const QVector3D up(0, 0, 1), down(0, 0, -1);
    // Each corner becomes a top and a bottom vertex of six floats each: twelve floats.
    Mesh.Data.reserve(context.corners.size() * 12);
    for (size_t t = 0; t + 2 < context.corners.size(); t += 3) {
        const auto& a = context.corners[t];
        const auto& b = context.corners[t + 1];
        const auto& c = context.corners[t + 2];
        const auto P = [](const std::array<double, 2>& p, float z) {
            return QVector3D(static_cast<float>(p[0]), static_cast<float>(p[1]), z);
        };
        Mesh.Add(P(a, Top), up);
        Mesh.Add(P(b, Top), up);
        Mesh.Add(P(c, Top), up);
        // The bottom face looks down: the same triangle turned round.
        Mesh.Add(P(a, Bottom), down);
        Mesh.Add(P(c, Bottom), down);
        Mesh.Add(P(b, Bottom), down);
    }
    // Walls are built for every loop, holes included, so each wall's normal follows the winding of
    // its own loop.
    for (const auto& loop : Loops) AddWalls(loop, Bottom, Top, SmoothingDegrees, Mesh);
    return true;
}

TMesh BuildCylinder(float Radius, float Height, int Slices) {
    TMesh mesh;
    // The cylinder is centred on the origin with its axis along Z.
    const float z0 = -Height / 2, z1 = Height / 2;
    const auto at = [&](int i) {
        // at(Slices) gives the same direction as at(0), closing the side.
        const double a = 2 * M_PI * i / Slices;
        return QVector3D(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0);
    };
    for (int i = 0; i < Slices; ++i) {
        const QVector3D u = at(i), v = at(i + 1);
        const QVector3D a0 = u * Radius + QVector3D(0, 0, z0), a1 = u * Radius + QVector3D(0, 0, z1);
        const QVector3D b0 = v * Radius + QVector3D(0, 0, z0), b1 = v * Radius + QVector3D(0, 0, z1);
        mesh.AddQuad(a0, u, b0, v, b1, v, a1, u);
        // Each slice also adds one cap triangle at each end, fanned from the axis and wound
        // oppositely top and bottom.
        mesh.Add(QVector3D(0, 0, z1), QVector3D(0, 0, 1));
        mesh.Add(a1, QVector3D(0, 0, 1));
        mesh.Add(b1, QVector3D(0, 0, 1));
        mesh.Add(QVector3D(0, 0, z0), QVector3D(0, 0, -1));
        mesh.Add(b0, QVector3D(0, 0, -1));
        mesh.Add(a0, QVector3D(0, 0, -1));
    }
    return mesh;
}

TMesh BuildDiskRing(float Inner, float Outer, float StartDegrees, float SweepDegrees, int Slices, int Loops) {
    TMesh mesh;
    const QVector3D n(0, 0, 1);
    const auto point = [&](int slice, int loop) {
        // Angles step from StartDegrees by SweepDegrees/Slices, and radii from Inner by
        // (Outer-Inner)/Loops. (0.05, 1.5, 90, 90, 16, 1) gives 16 quads between 90 and 180
        // degrees.
        const double a = (StartDegrees + SweepDegrees * slice / Slices) * M_PI / 180;
        const double r = Inner + (Outer - Inner) * loop / Loops;
        return QVector3D(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0);
    };
    for (int l = 0; l < Loops; ++l)
        for (int s = 0; s < Slices; ++s) {
            mesh.AddQuad(point(s, l), point(s + 1, l), point(s + 1, l + 1), point(s, l + 1), n);
        }
    return mesh;
}

TMesh BuildUnitBox() {
    TMesh mesh;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            QVector3D n;
            n[axis] = side;
            QVector3D u, v;
            // A half-extent of 0.5 on the other two axes gives side 1. Axis 0 with side +1 gives a
            // face centred at (0.5, 0, 0).
            u[(axis + 1) % 3] = 0.5f;
            v[(axis + 2) % 3] = 0.5f;
            if (side < 0) std::swap(u, v); // keeps every face counter-clockwise seen from outside
            const QVector3D c = n * 0.5f;
            mesh.AddQuad(c - u - v, c + u - v, c + u + v, c - u + v, n);
        }
    return mesh;
}

TMesh BuildDatumMark() {
    // Two opposite quarter discs and a thin full ring just outside them, all at z = 0 and within
    // 1.54 of the origin. This fits inside Bounds' fallback of ±2.
    TMesh mesh = BuildDiskRing(0.05f, 1.5f, 90, 90, 16, 1);
    mesh.Append(BuildDiskRing(0.05f, 1.5f, 270, 90, 16, 1));
    mesh.Append(BuildDiskRing(1.52f, 1.54f, 0, 360, 32, 1));
    return mesh;
}

std::vector<TAxisLine> BuildDatumAxes(float Length) {
    std::vector<TAxisLine> lines;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-1.0f, 1.0f}) {
            QVector3D end;
            // Six lines from the origin: X red, Y green, Z blue, full intensity on the positive
            // side and half on the negative.
            end[axis] = side * Length;
            const float shade = side > 0 ? 1.0f : 0.5f;
            TRgba colour{0, 0, 0, 1};
            (axis == 0 ? colour.r : axis == 1 ? colour.g : colour.b) = shade;
            lines.push_back({QVector3D(0, 0, 0), end, colour});
        }
    return lines;
}

TLineStrips BuildCutterPathStrips(const TGWizModel& Model) {
    TLineStrips strips;
    for (const TMultiPolygon* solid : Model.CutterPathSolids()) {
        const auto& outline = solid->Outline();
        if (!outline) continue;
        for (const auto& loop : *outline) {
            if (loop.empty()) continue;
            // First counts points of three floats each, so it indexes the point where this strip
            // starts.
            strips.First.push_back(static_cast<int>(strips.Points.size() / 3));
            // i runs to loop.size() inclusive and wraps to node 0, closing each loop. A four-node
            // square gives five points, matching Count.
            for (size_t i = 0; i <= loop.size(); ++i) {
                const auto& p = loop[i % loop.size()];
                strips.Points.insert(strips.Points.end(),
                                     {static_cast<float>(Model.OutlineX(p.x)), static_cast<float>(Model.OutlineY(p.y)),
                                      CutterPathZ});
            }
            strips.Count.push_back(static_cast<int>(loop.size() + 1));
        }
    }
    return strips;
}

TSceneMirror TSceneMirror::FromModel(const TGWizModel& Model) {
    TSceneMirror m;
    // SolderSideY takes precedence: when set, only Y is flipped; otherwise SolderSide flips X.
    m.MirrorX = Model.SolderSide && !Model.SolderSideY;
    m.MirrorY = Model.SolderSideY;
    m.ShiftX = static_cast<float>(Model.MirrorShiftX);
    m.ShiftY = static_cast<float>(Model.MirrorShiftY);
    return m;
}

QVector3D TSceneMirror::Map(const QVector3D& P) const {
    // x becomes ShiftX - x; applying the map twice gives x back.
    return QVector3D(MirrorX ? ShiftX - P.x() : P.x(), MirrorY ? ShiftY - P.y() : P.y(), P.z());
}

QMatrix4x4 TSceneMirror::Matrix() const {
    QMatrix4x4 m;
    // QMatrix4x4 applies the scale first and then the translation, giving the same ShiftX - x as
    // Map.
    m.translate(MirrorX ? ShiftX : 0, MirrorY ? ShiftY : 0, 0);
    m.scale(MirrorX ? -1 : 1, MirrorY ? -1 : 1, 1);
    return m;
}

TPreviewLight TPreviewScene::LampLight() const { return {Lamp, {1, 1, 1, 1}, {0.65f, 0.65f, 0.65f, 1}}; }

TPreviewLight TPreviewScene::Lamp2Light() const { return {Lamp2, {0.45f, 0.45f, 0.45f, 1}, {0.1f, 0.1f, 0.1f, 1}}; }

void TPreviewScene::SetDrillsFromModel(const TGWizModel& Model) {
    Drills.clear();
    for (const auto& group : Model.DrillGroupList) {
        TPreviewGroup g;
        g.Visible = group.Checked;
        for (const auto& hole : group.Holes)
            g.Holes.push_back({hole.Position.x, hole.Position.y, static_cast<float>(group.DrillDiameter / 2), hole.Ghost});
        Drills.push_back(std::move(g));
    }
    // Increments on every call, whether or not anything changed.
    ++DrillsVersion;
}

QVector3D TPreviewScene::HoleCentre(const TPreviewHole& Hole) const { return Mirror.Map(QVector3D(Hole.X, Hole.Y, 0)); }

void TPreviewScene::Bounds(QVector3D& Min, QVector3D& Max) const {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting from +inf and -inf, the first point taken sets both corners. Min.x > Max.x
    // afterwards means nothing was taken.
    Min = QVector3D(inf, inf, inf);
    Max = -Min;
    const auto take = [&](const QVector3D& p) {
        for (int a = 0; a < 3; ++a) {
            Min[a] = std::min(Min[a], p[a]);
            Max[a] = std::max(Max[a], p[a]);
        }
    };
    if (BoardVisible) {
        take(BoardCentre - BoardSize / 2);
        take(BoardCentre + BoardSize / 2);
    }
    if (CopperVisible)
        for (size_t i = 0; i + 5 < Copper.Data.size(); i += 6)
            take(Mirror.Map(QVector3D(Copper.Data[i], Copper.Data[i + 1], Copper.Data[i + 2])));
    if (DrillsVisible)
        for (const auto& group : Drills)
            if (group.Visible)
                for (const auto& hole : group.Holes) {
                    const QVector3D c = HoleCentre(hole);
                    // Each visible hole adds a box of its radius and DrillHeight around its
                    // mirrored centre.
                    take(c + QVector3D(hole.Radius, hole.Radius, DrillHeight / 2));
                    take(c - QVector3D(hole.Radius, hole.Radius, DrillHeight / 2));
                }
    if (CutterPathVisible)
        for (size_t i = 0; i + 2 < CutterPath.Points.size(); i += 3)
            take(QVector3D(CutterPath.Points[i], CutterPath.Points[i + 1], CutterPath.Points[i + 2]));
    if (Min.x() > Max.x()) {
        // Nothing shown: the datum mark.
        Min = QVector3D(-2, -2, 0);
        Max = QVector3D(2, 2, 0.1f);
    }
}

TPick PickObject(const TPreviewScene& Scene, const QVector3D& Origin, const QVector3D& Direction) {
    TPick best;
    best.Distance = std::numeric_limits<float>::infinity();
    // Keeps the nearest hit. Infinity never beats infinity, so misses change nothing. On equal
    // distances the earlier test wins: holes, then board, then copper.
    const auto consider = [&best](float t, TPick::TKind kind, int group, int hole) {
        if (t < best.Distance) best = TPick{kind, group, hole, t};
    };
    if (Scene.DrillsVisible)
        for (size_t g = 0; g < Scene.Drills.size(); ++g) {
            if (!Scene.Drills[g].Visible) continue;
            const auto& holes = Scene.Drills[g].Holes;
            for (size_t h = 0; h < holes.size(); ++h)
                consider(RayCylinder(Origin, Direction, Scene.HoleCentre(holes[h]), holes[h].Radius, DrillHeight),
                         TPick::pkHole, static_cast<int>(g), static_cast<int>(h));
        }
    if (Scene.BoardVisible)
        consider(RayBox(Origin, Direction, Scene.BoardCentre - Scene.BoardSize / 2, Scene.BoardCentre + Scene.BoardSize / 2),
                 TPick::pkBoard, -1, -1);
    if (Scene.CopperVisible && !Scene.Copper.Data.empty()) {
        // The mirror is its own inverse: the ray goes into board co-ordinates instead.
        const QVector3D o = Scene.Mirror.Map(Origin);
        // A reflection keeps lengths, so d is as long as Direction, and copper distances compare
        // directly with the other tests.
        const QVector3D d = Scene.Mirror.Map(Origin + Direction) - o;
        const auto& v = Scene.Copper.Data;
        // Eighteen floats make one triangle, with its positions at offsets 0, 6 and 12.
        for (size_t i = 0; i + 17 < v.size(); i += 18) {
            const QVector3D a(v[i], v[i + 1], v[i + 2]), b(v[i + 6], v[i + 7], v[i + 8]), c(v[i + 12], v[i + 13], v[i + 14]);
            consider(RayTriangle(o, d, a, b, c), TPick::pkCopper, -1, -1);
        }
    }
    // A pick of kind pkNone reports distance 0 rather than infinity.
    if (best.Kind == TPick::pkNone) best.Distance = 0;
    return best;
}
