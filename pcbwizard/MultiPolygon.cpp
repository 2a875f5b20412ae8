#include "pcbwizard/MultiPolygon.h"

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <deque>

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

} // namespace

std::optional<TOutline> TessellateOutline(const std::vector<TContourNodes>& Contours) {
    // The tessellator is not safe with NaN or infinite coordinates.
    if (!AllFinite(Contours)) return std::nullopt;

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
    for (size_t i = 0; i < Contours.size() && !state.failed; ++i) {
        const auto& nodes = Contours[i];
        if (nodes.empty()) continue;
        gluTessBeginContour(tess);
        const size_t n = nodes.size();
        for (size_t k = 0; k < n; ++k) {
            // Contour 0 as stored, the others reversed.
            const auto& p = nodes[i == 0 ? k : n - 1 - k];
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
