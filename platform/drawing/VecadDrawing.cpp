/*
 * Keeps a drawing's layers, fixed-size entity records in handle order, the palette, and two shared
 * pools that hold polyline points and culling chunks, and paints them through a model-to-window
 * map. A polyline record stores only offsets into the pools, and Purge compacts the records and
 * both pools together. Bounds feeds Extents, which is cached until an add, an erase or a purge
 * clears the flag, and also the culling in Paint. Paint batches lines and points per pen and thins
 * polyline paths to about one point per pixel. Layer walks leave a hint index that RecordIndex
 * tries before its binary search.
 */
#include "platform/drawing/VecadDrawing.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Segments per culling chunk of a polyline: small enough that a zoomed-in view or a marker-sized
// repaint skips nearly all of a long run, large enough that the chunk table stays small.
constexpr std::uint32_t ChunkSegments = 256;
constexpr double TwoPi = 2 * std::numbers::pi;

// True for an empty list, which the polyline path of Append relies on.
bool Finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Colour indices in the usual CAD order: 1 to 9 named colours (darker where the light
// background would swallow them), 10 to 249 a hue wheel in groups of ten (five brightness steps,
// each full and pale), 250 to 255 greys; everything above black until set.
std::vector<QRgb> DefaultPalette(int size) {
    // Indices 256 to 1023 stay black until SetColor changes them.
    std::vector<QRgb> palette(static_cast<std::size_t>(size), qRgb(0, 0, 0));
    const QRgb named[10] = {qRgb(255, 255, 255), qRgb(220, 0, 0),    qRgb(200, 160, 0), qRgb(0, 150, 0),
                            qRgb(0, 160, 160),   qRgb(0, 0, 220),    qRgb(200, 0, 200), qRgb(0, 0, 0),
                            qRgb(128, 128, 128), qRgb(192, 192, 192)};
    std::copy(std::begin(named), std::end(named), palette.begin());
    const int values[5] = {255, 204, 153, 127, 76};
    for (int i = 10; i < 250; ++i) {
        // Each group of ten shares a hue 15 degrees on from the last, and even steps are full
        // saturation while odd ones are pale. For example, index 23 has hue 15, step 3, saturation
        // 128 and value values[1] = 204.
        const int hue = (i / 10 - 1) * 15;
        const int step = i % 10;
        palette[static_cast<std::size_t>(i)] =
            QColor::fromHsv(hue, step % 2 == 0 ? 255 : 128, values[step / 2]).rgb();
    }
    const int greys[6] = {51, 91, 132, 173, 214, 255};
    for (int i = 0; i < 6; ++i)
        palette[static_cast<std::size_t>(250 + i)] = qRgb(greys[i], greys[i], greys[i]);
    return palette;
}

// Whether the angle lies on the arc from Start over Sweep (either direction).
bool OnSweep(double angle, double start, double sweep) {
    // Measures the distance from start in the direction of the sweep and folds it into 0 to 2π.
    // For example, with start 3π/2, sweep π and angle 0, d is -3π/2, which becomes π/2; that is at
    // most π, so the angle lies on the arc.
    double d = sweep >= 0 ? angle - start : start - angle;
    d = std::fmod(d, TwoPi);
    if (d < 0) d += TwoPi;
    return d <= std::fabs(sweep);
}

// Compares floored coordinates, so -0.5 and 0.3 count as different pixels (-1 and 0).
bool SamePixel(const QPointF& a, const QPointF& b) {
    return std::floor(a.x()) == std::floor(b.x()) && std::floor(a.y()) == std::floor(b.y());
}

} // namespace

// Grows the box to include the point. The box must already hold a real point, which is why every
// caller seeds it from one.
void TVecadDrawing::TBox::Take(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
}

void TVecadDrawing::TBox::Take(const TBox& b) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
}

// The y flip sends the window's top-left to the highest model y, so the corners are sorted by min
// and max.
QRectF TVecadViewMap::ModelRect(const QRectF& window) const {
    const QPointF a = ToModel(window.topLeft());
    const QPointF b = ToModel(window.bottomRight());
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// Layer "0" takes handle 1 at index 0, so the first entity gets handle 2.
TVecadDrawing::TVecadDrawing() : palette_(DefaultPalette(PaletteSize)) {
    layers_.push_back({nextHandle_++, QStringLiteral("0")});
}

bool TVecadDrawing::SetColor(int Index, QRgb Colour) {
    if (Index < 0 || Index >= PaletteSize) return false;
    // Forces the alpha byte to opaque, whatever the caller passed.
    palette_[static_cast<std::size_t>(Index)] = Colour | 0xFF000000u;
    return true;
}

QRgb TVecadDrawing::Color(int Index) const {
    if (Index < 0 || Index >= PaletteSize) return qRgb(0, 0, 0);
    return palette_[static_cast<std::size_t>(Index)];
}

bool TVecadDrawing::SetCurColor(int Index) {
    if (Index < 0 || Index >= PaletteSize) return false;
    curColor_ = Index;
    return true;
}

bool TVecadDrawing::SetCurLineWidth(int Pixels) {
    // The range keeps the width within the uint8_t lineWidth of each record.
    if (Pixels < 1 || Pixels > MaxLineWidth) return false;
    curLineWidth_ = Pixels;
    return true;
}

TVecadHandle TVecadDrawing::AddLayer(const QString& Name) {
    layers_.push_back({nextHandle_++, Name});
    return layers_.back().handle;
}

// A linear search for the position in layers_. Records store this position rather than the handle,
// so Purge must remap them when layers go.
int TVecadDrawing::LayerIndex(TVecadHandle Layer) const {
    for (std::size_t i = 0; i < layers_.size(); ++i)
        if (layers_[i].handle == Layer) return static_cast<int>(i);
    return -1;
}

bool TVecadDrawing::SetCurLayer(TVecadHandle Layer) {
    const int index = LayerIndex(Layer);
    if (index < 0) return false;
    curLayer_ = index;
    return true;
}

// curLayer_ always indexes a live layer, because Purge never removes the current layer.
TVecadHandle TVecadDrawing::CurLayer() const {
    return layers_[static_cast<std::size_t>(curLayer_)].handle;
}

QString TVecadDrawing::LayerName(TVecadHandle Layer) const {
    const int index = LayerIndex(Layer);
    return index < 0 ? QString() : layers_[static_cast<std::size_t>(index)].name;
}

// layers_ is never empty, because Purge always keeps index 0.
TVecadHandle TVecadDrawing::GetFirstLayer() const {
    return layers_.front().handle;
}

TVecadHandle TVecadDrawing::GetNextLayer(TVecadHandle Layer) const {
    const int index = LayerIndex(Layer);
    // An unknown handle and the last layer both give 0, which ends the walk.
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= layers_.size()) return 0;
    return layers_[static_cast<std::size_t>(index) + 1].handle;
}

TVecadHandle TVecadDrawing::Append(TVecadEntityType Type, std::initializer_list<double> Geometry) {
    // Refusal happens before a handle is taken, so a refused add leaves no gap in the numbering.
    if (!Finite(Geometry)) return 0;
    TRecord record{};
    record.handle = nextHandle_++;
    record.layer = curLayer_;
    record.color = curColor_;
    record.type = Type;
    record.lineWidth = static_cast<std::uint8_t>(curLineWidth_);
    // Polylines pass an empty list, so g stays zero until AppendPolyline overwrites the union with
    // poly.
    std::copy(Geometry.begin(), Geometry.end(), record.g);
    records_.push_back(record);
    extentsValid_ = false;
    return record.handle;
}

TVecadHandle TVecadDrawing::AddPoint(double X, double Y, double Z) {
    return Append(TVecadEntityType::Point, {X, Y, Z});
}

TVecadHandle TVecadDrawing::AddLine(double X1, double Y1, double Z1, double X2, double Y2, double Z2) {
    return Append(TVecadEntityType::Line, {X1, Y1, Z1, X2, Y2, Z2});
}

TVecadHandle TVecadDrawing::AddRect(double X, double Y, double Z, double Width, double Height, double Angle) {
    // A NaN size passes this test but is then refused by Finite in Append.
    if (Width < 0 || Height < 0) return 0;
    return Append(TVecadEntityType::Rect, {X, Y, Z, Width, Height, Angle});
}

TVecadHandle TVecadDrawing::AddArc(double X, double Y, double Z, double Radius, double StartAngle,
                                   double ArcAngle) {
    if (Radius < 0) return 0;
    return Append(TVecadEntityType::Arc, {X, Y, Z, Radius, StartAngle, ArcAngle});
}

// Z is dropped; only X and Y are checked.
bool TVecadDrawing::AddVertex(double X, double Y, double /*Z*/) {
    if (!Finite({X, Y})) return false;
    vertices_.emplace_back(X, Y);
    return true;
}

void TVecadDrawing::ClearVertices() {
    vertices_.clear();
}

TVecadHandle TVecadDrawing::AddPolyline(bool Closed) {
    const TVecadHandle handle = AppendPolyline(vertices_.data(), vertices_.size(), Closed);
    vertices_.clear(); // keeps its capacity for the next run
    return handle;
}

TVecadHandle TVecadDrawing::AddPolylinePoints(const std::vector<QPointF>& Points, bool Closed) {
    return AppendPolyline(Points.data(), Points.size(), Closed);
}

TVecadHandle TVecadDrawing::AppendPolyline(const QPointF* Points, std::size_t Count, bool Closed) {
    // The limit keeps the count within the 32-bit pointCount and chunk indices.
    if (Count < 2 || Count > std::numeric_limits<std::uint32_t>::max()) return 0;
    if (!std::all_of(Points, Points + Count,
                     [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }))
        return 0;
    // Bounds are seeded with the first point. The current pool sizes are where this polyline's
    // points and chunks will start.
    TPolyGeometry poly{
        {Points[0].x(), Points[0].y(), Points[0].x(), Points[0].y()}, points_.size(), chunks_.size()};
    // last is the index of the final point, which is also the number of segments.
    const auto last = static_cast<std::uint32_t>(Count - 1);
    std::uint32_t chunkCount = 0;
    // Each chunk covers up to 256 segments, and neighbours share their end point. For 600 points
    // (last 599) the chunks are [0,256], [256,512] and [512,599].
    for (std::uint32_t first = 0; first < last; first += ChunkSegments) {
        TChunk chunk{{Points[first].x(), Points[first].y(), Points[first].x(), Points[first].y()},
                     first,
                     std::min(last, first + ChunkSegments)};
        for (std::uint32_t i = first + 1; i <= chunk.last; ++i)
            chunk.bounds.Take(Points[i].x(), Points[i].y());
        poly.bounds.Take(chunk.bounds);
        // At most 256 segments means a single chunk whose bounds equal poly.bounds, so nothing is
        // stored and chunkCount stays 0. For example, 257 points give the one chunk [0,256].
        if (last > ChunkSegments) {
            chunks_.push_back(chunk);
            ++chunkCount;
        }
    }
    points_.insert(points_.end(), Points, Points + Count);
    // Append cannot refuse an empty list and always pushes a new record, so back() is this
    // polyline's record.
    const TVecadHandle handle = Append(TVecadEntityType::Polyline, {});
    TRecord& record = records_.back();
    record.poly = poly;
    record.pointCount = static_cast<std::uint32_t>(Count);
    record.chunkCount = chunkCount;
    record.closed = Closed;
    return handle;
}

std::optional<std::size_t> TVecadDrawing::RecordIndex(TVecadHandle Handle) const {
    // During a layer walk the handle passed in is the one just returned, found here without
    // searching.
    if (walkHint_ < records_.size() && records_[walkHint_].handle == Handle) return walkHint_;
    // Binary search is valid because handles are appended in increasing order and Purge keeps that
    // order.
    const auto it = std::lower_bound(records_.begin(), records_.end(), Handle,
                                     [](const TRecord& r, TVecadHandle h) { return r.handle < h; });
    if (it == records_.end() || it->handle != Handle) return std::nullopt;
    return static_cast<std::size_t>(it - records_.begin());
}

bool TVecadDrawing::EntityPutColor(TVecadHandle Entity, int Color) {
    const auto index = RecordIndex(Entity);
    if (!index || Color < 0 || Color >= PaletteSize) return false;
    records_[*index].color = Color;
    return true;
}

bool TVecadDrawing::EntityErase(TVecadHandle Entity, bool Erase) {
    const auto index = RecordIndex(Entity);
    if (!index) return false;
    // Only a flag: the record stays in place, so calling again with false restores it until Purge
    // runs.
    records_[*index].erased = Erase;
    extentsValid_ = false;
    return true;
}

TVecadHandle TVecadDrawing::LayerGetFirstEntity(TVecadHandle Layer) const {
    const int layer = LayerIndex(Layer);
    if (layer < 0) return 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        // Erased entities are skipped, but the walk order is the order in which they were added.
        if (records_[i].layer == layer && !records_[i].erased) {
            walkHint_ = i;
            return records_[i].handle;
        }
    }
    return 0;
}

TVecadHandle TVecadDrawing::LayerGetNextEntity(TVecadHandle Layer, TVecadHandle Entity) const {
    const int layer = LayerIndex(Layer);
    // The starting entity is found even if it has since been erased, so the walk can continue past
    // it.
    const auto from = RecordIndex(Entity);
    if (layer < 0 || !from) return 0;
    for (std::size_t i = *from + 1; i < records_.size(); ++i) {
        if (records_[i].layer == layer && !records_[i].erased) {
            walkHint_ = i;
            return records_[i].handle;
        }
    }
    return 0;
}

// Returns the number of entities and layers removed together.
int TVecadDrawing::Purge(int Mode) {
    int removed = 0;
    if (Mode & 1) {
        // Compacts in place, in order: the stores keep their capacity, so clearing and drawing a
        // large program again touches no fresh memory.
        std::size_t out = 0, pointOut = 0, chunkOut = 0;
        // out never passes i, and each kept polyline's data moves down to pointOut and chunkOut,
        // so earlier positions are only written after they have been read.
        for (std::size_t i = 0; i < records_.size(); ++i) {
            TRecord record = records_[i];
            if (record.erased) {
                ++removed;
                continue;
            }
            if (record.type == TVecadEntityType::Polyline) {
                const auto points = points_.begin() + static_cast<std::ptrdiff_t>(record.poly.firstPoint);
                const auto chunks = chunks_.begin() + static_cast<std::ptrdiff_t>(record.poly.firstChunk);
                std::copy(points, points + record.pointCount,
                          points_.begin() + static_cast<std::ptrdiff_t>(pointOut));
                std::copy(chunks, chunks + record.chunkCount,
                          chunks_.begin() + static_cast<std::ptrdiff_t>(chunkOut));
                record.poly.firstPoint = pointOut;
                record.poly.firstChunk = chunkOut;
                pointOut += record.pointCount;
                chunkOut += record.chunkCount;
            }
            records_[out++] = record;
        }
        records_.resize(out);
        points_.resize(pointOut);
        chunks_.resize(chunkOut);
        // Indices have shifted; the hint is only a guess that RecordIndex checks against the
        // handle.
        walkHint_ = 0;
        extentsValid_ = false;
    }
    if (Mode & 2) {
        // With only bit 2 set, erased entities still mark their layer as used. With both bits set,
        // they are already gone, so a layer whose entities were all erased is also removed.
        std::vector<bool> used(layers_.size(), false);
        for (const TRecord& record : records_)
            used[static_cast<std::size_t>(record.layer)] = true;
        // Layer "0" and the current layer are kept even when empty.
        used[0] = true;
        used[static_cast<std::size_t>(curLayer_)] = true;
        // Maps old layer positions to new ones. Removed layers get -1, and no remaining record
        // refers to them.
        std::vector<int> newIndex(layers_.size(), -1);
        std::vector<TLayer> kept;
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            if (!used[i]) {
                ++removed;
                continue;
            }
            newIndex[i] = static_cast<int>(kept.size());
            kept.push_back(std::move(layers_[i]));
        }
        layers_.swap(kept);
        // Records and curLayer_ must be renumbered, because they hold positions rather than
        // handles.
        for (TRecord& record : records_)
            record.layer = newIndex[static_cast<std::size_t>(record.layer)];
        curLayer_ = newIndex[static_cast<std::size_t>(curLayer_)];
    }
    return removed;
}

std::optional<TVecadEntity> TVecadDrawing::Entity(TVecadHandle Handle) const {
    const auto index = RecordIndex(Handle);
    if (!index) return std::nullopt;
    const TRecord& r = records_[*index];
    TVecadEntity e;
    e.Handle = r.handle;
    // Converts the stored layer position back into that layer's handle.
    e.Layer = layers_[static_cast<std::size_t>(r.layer)].handle;
    e.Type = r.type;
    e.Color = r.color;
    e.LineWidth = r.lineWidth;
    e.Erased = r.erased;
    switch (r.type) {
    case TVecadEntityType::Point:
        e.P1 = {r.g[0], r.g[1], r.g[2]};
        break;
    case TVecadEntityType::Line:
        e.P1 = {r.g[0], r.g[1], r.g[2]};
        e.P2 = {r.g[3], r.g[4], r.g[5]};
        break;
    case TVecadEntityType::Rect:
        e.P1 = {r.g[0], r.g[1], r.g[2]};
        e.Width = r.g[3];
        e.Height = r.g[4];
        e.Angle = r.g[5];
        break;
    case TVecadEntityType::Arc:
        e.P1 = {r.g[0], r.g[1], r.g[2]};
        e.Radius = r.g[3];
        e.StartAngle = r.g[4];
        e.ArcAngle = r.g[5];
        break;
    case TVecadEntityType::Polyline: {
        const auto first = points_.begin() + static_cast<std::ptrdiff_t>(r.poly.firstPoint);
        // The points are copied out of the shared pool into the returned entity.
        e.Points.assign(first, first + r.pointCount);
        e.Closed = r.closed;
        break;
    }
    }
    return e;
}

TVecadDrawing::TBox TVecadDrawing::Bounds(const TRecord& r) const {
    const double* g = r.g;
    switch (r.type) {
    case TVecadEntityType::Point:
        return {g[0], g[1], g[0], g[1]};
    case TVecadEntityType::Line:
        return {std::min(g[0], g[3]), std::min(g[1], g[4]), std::max(g[0], g[3]), std::max(g[1], g[4])};
    // The rectangle is centred on (g[0], g[1]), and the half extents of the rotated box follow
    // from the absolute cosine and sine. For width 4, height 2 and angle π/2, hx is 1 and hy is 2.
    case TVecadEntityType::Rect: {
        const double c = std::fabs(std::cos(g[5])), s = std::fabs(std::sin(g[5]));
        const double hx = (g[3] * c + g[4] * s) / 2, hy = (g[3] * s + g[4] * c) / 2;
        return {g[0] - hx, g[1] - hy, g[0] + hx, g[1] + hy};
    }
    case TVecadEntityType::Arc: {
        const double cx = g[0], cy = g[1], r = g[3], start = g[4], sweep = g[5];
        // A sweep of a full turn or more covers the whole circle.
        if (std::fabs(sweep) >= TwoPi) return {cx - r, cy - r, cx + r, cy + r};
        const double end = start + sweep;
        TBox box{cx + r * std::cos(start), cy + r * std::sin(start), cx + r * std::cos(start),
                 cy + r * std::sin(start)};
        // Starts from the two end points and adds each axis extreme the sweep passes. For centre
        // 0, radius 1, start 0 and sweep π/2, the points 0 and π/2 lie on the sweep and π does
        // not, so the box is (0,0) to (1,1).
        box.Take(cx + r * std::cos(end), cy + r * std::sin(end));
        if (OnSweep(0, start, sweep)) box.Take(cx + r, cy);
        if (OnSweep(std::numbers::pi / 2, start, sweep)) box.Take(cx, cy + r);
        if (OnSweep(std::numbers::pi, start, sweep)) box.Take(cx - r, cy);
        if (OnSweep(3 * std::numbers::pi / 2, start, sweep)) box.Take(cx, cy - r);
        return box;
    }
    case TVecadEntityType::Polyline:
        return r.poly.bounds;
    }
    // Reached only by a type value outside the enumeration.
    return {g[0], g[1], g[0], g[1]};
}

std::optional<QRectF> TVecadDrawing::Extents() const {
    if (extentsValid_) return extents_;
    bool any = false;
    // The first box is taken whole rather than merged into this zero box, so the origin is not
    // pulled into the extents.
    TBox all{};
    for (const TRecord& record : records_) {
        if (record.erased) continue;
        const TBox b = Bounds(record);
        if (!any) {
            all = b;
            any = true;
            continue;
        }
        all.Take(b);
    }
    // An empty result is cached too, until the next add, erase or purge.
    extents_ =
        any ? std::optional<QRectF>(QRectF(QPointF(all.x0, all.y0), QPointF(all.x1, all.y1))) : std::nullopt;
    extentsValid_ = true;
    return extents_;
}

namespace {

// Collects what one pen draws so that runs of lines and points go to the painter in few calls.
class TPenBatch {
public:
    explicit TPenBatch(QPainter& painter) : painter_(painter) {}
    // Flushes on destruction, so shapes still queued at the end of a scope reach the painter.
    ~TPenBatch() { Flush(); }

    // The pen changes only when the colour or width differs. Shapes queued for the old pen are
    // flushed first. width_ starts at -1, so the first call always sets a pen.
    void Use(QRgb colour, int width) {
        if (colour == colour_ && width == width_) return;
        Flush();
        colour_ = colour;
        width_ = width;
        // Width 0 is Qt's one-pixel cosmetic pen, the raster engine's fastest line.
        QPen pen(QColor::fromRgb(colour), width <= 1 ? 0 : width);
        pen.setCosmetic(true);
        painter_.setPen(pen);
    }
    void Line(const QPointF& a, const QPointF& b) {
        // A segment whose ends fall in one pixel is drawn as that pixel.
        if (SamePixel(a, b)) {
            Point(a);
            return;
        }
        lines_.emplace_back(a, b);
        // Flushing at a fixed count bounds the size of both buffers.
        if (lines_.size() >= 8192) Flush();
    }
    void Point(const QPointF& p) {
        points_.push_back(p);
        if (points_.size() >= 8192) Flush();
    }
    // Draws a path of window points; a path that stays inside one pixel becomes that pixel.
    void Path(std::vector<QPointF>& path) {
        // An empty path draws nothing. A non-trivial path is drawn at once with the current pen
        // and is not queued.
        if (path.size() == 1 || (path.size() == 2 && SamePixel(path[0], path[1]))) {
            Point(path[0]);
        } else if (path.size() >= 2) {
            painter_.drawPolyline(path.data(), static_cast<int>(path.size()));
        }
        // Clearing keeps the capacity, so the same vector serves every entity.
        path.clear();
    }
    void Flush() {
        if (!lines_.empty()) painter_.drawLines(lines_.data(), static_cast<int>(lines_.size()));
        if (!points_.empty()) painter_.drawPoints(points_.data(), static_cast<int>(points_.size()));
        lines_.clear();
        points_.clear();
    }

private:
    QPainter& painter_;
    QRgb colour_ = 0;
    int width_ = -1;
    std::vector<QLineF> lines_;
    std::vector<QPointF> points_;
};

// Appends window points to a path, leaving out points that fall into the pixel of the point last
// kept (the last one of a run is kept when the run ends), so a zoomed-out run of a million short
// moves costs the painter about as many segments as it covers pixels.
class TThinningPath {
public:
    explicit TThinningPath(std::vector<QPointF>& path) : path_(path) {}
    void Add(const QPointF& p) {
        // Compares with the last point kept. Points in the same pixel replace one another as the
        // held point, and a point in a new pixel is pushed while the held one is dropped. For
        // example, (10.2,5.1), (10.9,5.3), (12.0,5.0) gives the path (10.2,5.1) to (12.0,5.0).
        if (!path_.empty() && SamePixel(path_.back(), p)) {
            held_ = p;
            holding_ = true;
            return;
        }
        path_.push_back(p);
        holding_ = false;
    }
    // Must run before the path is drawn, so that the path ends at the true last position.
    void End() {
        if (holding_) path_.push_back(held_);
        holding_ = false;
    }

private:
    std::vector<QPointF>& path_;
    QPointF held_;
    bool holding_ = false;
};

} // namespace

void TVecadDrawing::Paint(QPainter& Painter, const TVecadViewMap& Map, const QRectF& Window) const {
    // Pens reach half their width beyond the line.
    const QRectF cullRect =
        Map.ModelRect(Window.adjusted(-MaxLineWidth, -MaxLineWidth, MaxLineWidth, MaxLineWidth));
    const TBox cull{cullRect.left(), cullRect.top(), cullRect.right(), cullRect.bottom()};
    auto visible = [&cull](const TBox& b) {
        // Inclusive comparisons, so boxes with no area, such as points and axis-parallel lines,
        // still count when they touch the cull box.
        return b.x0 <= cull.x1 && cull.x0 <= b.x1 && b.y0 <= cull.y1 && cull.y0 <= b.y1;
    };

    // The painter's pen, brush and antialiasing are changed below and restored for the caller.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setBrush(Qt::NoBrush);
    {
        // The batch lives in its own block so that its destructor flushes before restore, while
        // the entity pens are still set.
        TPenBatch batch(Painter);
        std::vector<QPointF> path;
        for (const TRecord& r : records_) {
            if (r.erased || !visible(Bounds(r))) continue;
            batch.Use(Color(r.color), r.lineWidth);
            const double* g = r.g;
            switch (r.type) {
            case TVecadEntityType::Point:
                batch.Point(Map.ToWin(g[0], g[1]));
                break;
            case TVecadEntityType::Line:
                batch.Line(Map.ToWin(g[0], g[1]), Map.ToWin(g[3], g[4]));
                break;
            case TVecadEntityType::Rect: {
                // The corners are rotated about the centre, and the fifth repeats the first to
                // close the outline.
                const double c = std::cos(g[5]), s = std::sin(g[5]);
                const double hw = g[3] / 2, hh = g[4] / 2;
                const double corners[5][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}, {-hw, -hh}};
                for (const auto& k : corners)
                    path.push_back(Map.ToWin(g[0] + k[0] * c - k[1] * s, g[1] + k[0] * s + k[1] * c));
                batch.Path(path);
                break;
            }
            case TVecadEntityType::Arc: {
                const double radiusPx = g[3] * Map.Scale;
                // Chords within a quarter pixel of the true arc.
                int n = 1;
                if (radiusPx > 0.25) {
                    // The step is the angle whose chord strays 0.25 px from the arc: 2·acos(1 -
                    // 0.25/r). At 100 px radius the step is about 0.141 rad, so a full circle
                    // needs 45 chords. Radii up to 0.25 px get a single chord.
                    const double step = 2 * std::acos(std::max(-1.0, 1 - 0.25 / radiusPx));
                    n = static_cast<int>(std::clamp(std::ceil(std::fabs(g[5]) / step), 1.0, 4096.0));
                }
                // n+1 points from the start to start plus sweep; the sign of the sweep sets the
                // direction.
                for (int i = 0; i <= n; ++i) {
                    const double a = g[4] + g[5] * i / n;
                    path.push_back(Map.ToWin(g[0] + g[3] * std::cos(a), g[1] + g[3] * std::sin(a)));
                }
                batch.Path(path);
                break;
            }
            case TVecadEntityType::Polyline: {
                const QPointF* points = points_.data() + r.poly.firstPoint;
                // A polyline without stored chunks is treated as one chunk over all its points and
                // its own bounds.
                const TChunk whole{r.poly.bounds, 0, r.pointCount - 1};
                const TChunk* chunks = r.chunkCount == 0 ? &whole : chunks_.data() + r.poly.firstChunk;
                const TChunk* chunksEnd = chunks + std::max<std::uint32_t>(1, r.chunkCount);
                TThinningPath thin(path);
                std::uint32_t next = 0; // the first point not yet in the path
                for (const TChunk* chunk = chunks; chunk != chunksEnd; ++chunk) {
                    // A hidden chunk ends the current path, so no straight line is drawn across
                    // the gap it leaves.
                    if (!visible(chunk->bounds)) {
                        thin.End();
                        batch.Path(path);
                        continue;
                    }
                    // Right after the previous chunk, its last point is this one's first.
                    std::uint32_t i = next == chunk->first + 1 ? chunk->first + 1 : chunk->first;
                    for (; i <= chunk->last; ++i)
                        thin.Add(Map.ToWin(points[i].x(), points[i].y()));
                    next = chunk->last + 1;
                }
                thin.End();
                batch.Path(path);
                // The closing segment goes through the batch as an ordinary line, or as a point if
                // it stays within one pixel.
                if (r.closed) {
                    const QPointF& a = points[r.pointCount - 1];
                    const QPointF& b = points[0];
                    batch.Line(Map.ToWin(a.x(), a.y()), Map.ToWin(b.x(), b.y()));
                }
                break;
            }
            }
        }
    }
    Painter.restore();
}
