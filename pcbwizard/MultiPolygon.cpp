#include "pcbwizard/MultiPolygon.h"

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <numeric>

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
        outline_ = TessellateOutline(contours_);
        outlineValid_ = true;
    }
    return outline_;
}

namespace {

// Everything the callbacks touch. Vertex storage must not move while the tessellator holds
// pointers into it, hence deques.
struct TTessState {
    std::deque<std::array<double, 3>> vertices;
    TOutline loops;
    bool failed = false;
};

void GLAPIENTRY OnBegin(GLenum, void* data) { static_cast<TTessState*>(data)->loops.emplace_back(); }

void GLAPIENTRY OnVertex(void* vertex, void* data) {
    auto* state = static_cast<TTessState*>(data);
    const auto* v = static_cast<const double*>(vertex);
    if (state->loops.empty()) state->loops.emplace_back();
    state->loops.back().push_back(TAffineVector{static_cast<float>(v[0]), static_cast<float>(v[1]),
                                                static_cast<float>(v[2])});
}

void GLAPIENTRY OnEnd(void*) {}

// Intersections of edges become new vertices; without this callback the tessellator reports an
// error and drops them.
void GLAPIENTRY OnCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
    auto* state = static_cast<TTessState*>(data);
    state->vertices.push_back({coords[0], coords[1], coords[2]});
    *out = state->vertices.back().data();
}

void GLAPIENTRY OnError(GLenum, void* data) { static_cast<TTessState*>(data)->failed = true; }

using TCallback = void(GLAPIENTRY*)();

bool AllFinite(const std::vector<TContourNodes>& contours) {
    for (const auto& c : contours)
        for (const auto& n : c)
            if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
    return true;
}

// The order in which the contours reach the tessellator: contour 0 first, the others by their
// least x (the tessellator sweeps along x), equal ones as stored. The enclosed area does not depend
// on the order, but the tessellator's time does: contours handed over row by row, as pads in a
// grid usually are, made a ground pour with 5,000 clearances take minutes instead of a second.
std::vector<size_t> SweepOrder(const std::vector<TContourNodes>& contours) {
    std::vector<float> least(contours.size(), 0);
    for (size_t i = 0; i < contours.size(); ++i)
        for (size_t k = 0; k < contours[i].size(); ++k)
            least[i] = k == 0 ? contours[i][k].x : std::min(least[i], contours[i][k].x);
    std::vector<size_t> order(contours.size());
    std::iota(order.begin(), order.end(), size_t{0});
    if (order.size() > 2)
        std::stable_sort(order.begin() + 1, order.end(), [&least](size_t a, size_t b) { return least[a] < least[b]; });
    return order;
}

} // namespace

std::optional<TOutline> TessellateOutline(const std::vector<TContourNodes>& Contours) {
    // The tessellator is not safe with NaN or infinite coordinates.
    if (!AllFinite(Contours)) return std::nullopt;

    const std::vector<size_t> order = SweepOrder(Contours);

    GLUtesselator* tess = gluNewTess();
    if (!tess) return std::nullopt;
    TTessState state;
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_POSITIVE);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_TRUE);
    gluTessNormal(tess, 0, 0, 1);
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<TCallback>(&OnBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<TCallback>(&OnVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<TCallback>(&OnEnd));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<TCallback>(&OnCombine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<TCallback>(&OnError));

    gluTessBeginPolygon(tess, &state);
    for (size_t k = 0; k < order.size() && !state.failed; ++k) {
        const size_t i = order[k];
        const auto& nodes = Contours[i];
        if (nodes.empty()) continue;
        gluTessBeginContour(tess);
        const size_t n = nodes.size();
        for (size_t j = 0; j < n; ++j) {
            // Contour 0 as stored, the others reversed.
            const auto& p = nodes[i == 0 ? j : n - 1 - j];
            state.vertices.push_back({double(p.x), double(p.y), double(p.z)});
            gluTessVertex(tess, state.vertices.back().data(), state.vertices.back().data());
        }
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);

    if (state.failed) return std::nullopt;
    // Loops of fewer than three points enclose nothing.
    std::erase_if(state.loops, [](const TContourNodes& l) { return l.size() < 3; });
    return std::move(state.loops);
}
