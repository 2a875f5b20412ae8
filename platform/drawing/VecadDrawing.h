#pragma once
// The content of the drawing control without its window: layers, entities with handles and
// colour indices, the palette, the vertex buffer, and the painting of entities through a
// model-to-window map. The window (TVecad) and the raster export share this painter.
//
// Handles of layers and entities come from one counter, start at 1 and are never reused, so a
// stale handle can never address a newer entity; 0 means "none" and ends every walk. Entities
// stay in the order they were added; erased ones stay (and can be restored) until Purge.

#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

using TVecadHandle = std::int64_t;

enum class TVecadEntityType : std::uint8_t { Point, Line, Rect, Arc, Polyline };

struct TVecadPoint3 {
    double X = 0, Y = 0, Z = 0;
};

// A copy of one entity, for hosts and tests that inspect the drawing.
struct TVecadEntity {
    TVecadHandle Handle = 0;
    TVecadHandle Layer = 0;
    TVecadEntityType Type = TVecadEntityType::Point;
    int Color = 0;
    int LineWidth = 1;
    bool Erased = false;
    TVecadPoint3 P1;                         // Point: the point. Line: its start. Rect and Arc: the centre.
    TVecadPoint3 P2;                         // Line: its end.
    double Width = 0, Height = 0, Angle = 0; // Rect (Angle in radians)
    double Radius = 0, StartAngle = 0, ArcAngle = 0; // Arc (radians; ArcAngle < 0 is clockwise)
    std::vector<QPointF> Points;                     // Polyline
    bool Closed = false;                             // Polyline
};

// Model millimetres (y up) to window pixels (y down): xw = OffsetX + xm * Scale,
// yw = OffsetY - ym * Scale.
struct TVecadViewMap {
    double Scale = 1, OffsetX = 0, OffsetY = 0;

    QPointF ToWin(double x, double y) const { return {OffsetX + x * Scale, OffsetY - y * Scale}; }
    QPointF ToModel(const QPointF& w) const { return {(w.x() - OffsetX) / Scale, (OffsetY - w.y()) / Scale}; }
    // The model rectangle (y up, so top() is the lowest y) that a window rectangle shows.
    QRectF ModelRect(const QRectF& window) const;
};

class TVecadDrawing {
public:
    static constexpr int PaletteSize = 1024;
    static constexpr int MaxLineWidth = 16;

    TVecadDrawing();

    // Palette: index -> colour. Index 0 is the background. Out-of-range indices are refused
    // (false); entities with such an index draw black.
    bool SetColor(int Index, QRgb Colour);
    QRgb Color(int Index) const;
    bool SetCurColor(int Index);
    int CurColor() const { return curColor_; }
    // Cosmetic pen width of new entities in pixels, 1 to MaxLineWidth.
    bool SetCurLineWidth(int Pixels);
    int CurLineWidth() const { return curLineWidth_; }

    // Layers. Layer "0" exists from the start and is the current layer.
    TVecadHandle AddLayer(const QString& Name);
    bool SetCurLayer(TVecadHandle Layer);
    TVecadHandle CurLayer() const;
    QString LayerName(TVecadHandle Layer) const;
    TVecadHandle GetFirstLayer() const;
    TVecadHandle GetNextLayer(TVecadHandle Layer) const;

    // New entities take the current colour, line width and layer. Each returns the new handle,
    // or 0 when a coordinate is not a finite number (or a radius or size is negative).
    TVecadHandle AddPoint(double X, double Y, double Z);
    TVecadHandle AddLine(double X1, double Y1, double Z1, double X2, double Y2, double Z2);
    TVecadHandle AddRect(double X, double Y, double Z, double Width, double Height, double Angle);
    TVecadHandle AddArc(double X, double Y, double Z, double Radius, double StartAngle, double ArcAngle);
    // The vertex buffer: AddPolyline makes one entity of every vertex added since the buffer was
    // last emptied (at least two; else 0) and empties it. One polyline per run of moves draws a
    // large program far faster than one entity per move. Z is not kept: the view is from above.
    bool AddVertex(double X, double Y, double Z);
    void ClearVertices();
    std::size_t VertexCount() const { return vertices_.size(); }
    TVecadHandle AddPolyline(bool Closed = false);
    // The same for a ready list of points.
    TVecadHandle AddPolylinePoints(const std::vector<QPointF>& Points, bool Closed = false);

    bool EntityPutColor(TVecadHandle Entity, int Color);
    bool EntityErase(TVecadHandle Entity, bool Erase);

    // Walk of the entities of a layer that are not erased, in the order added; 0 ends it. An
    // entity erased during the walk still leads to the next one.
    TVecadHandle LayerGetFirstEntity(TVecadHandle Layer) const;
    TVecadHandle LayerGetNextEntity(TVecadHandle Layer, TVecadHandle Entity) const;

    // Mode bit 1 removes erased entities, bit 2 layers without entities (except layer "0" and the
    // current layer). Answers the number of objects removed.
    int Purge(int Mode);

    std::optional<TVecadEntity> Entity(TVecadHandle Handle) const;
    // Entities held, erased ones included until purged.
    std::size_t EntityCount() const { return records_.size(); }
    // Bounds of the entities that are not erased (arcs exactly); nothing when there are none.
    std::optional<QRectF> Extents() const;

    // Draws the entities that are not erased and may touch Window (window pixels) through Map, in
    // the order added, with cosmetic pens of their palette colours. Does not fill the background.
    void Paint(QPainter& Painter, const TVecadViewMap& Map, const QRectF& Window) const;

private:
    struct TBox {
        double x0, y0, x1, y1; // may be empty: a point or a straight line has no area

        void Take(double x, double y);
        void Take(const TBox& b);
    };
    // Points and culling chunks of all polylines lie in two pools, so a run of moves costs no
    // allocation of its own.
    struct TPolyGeometry {
        TBox bounds;
        std::size_t firstPoint, firstChunk;
    };
    struct TRecord {
        TVecadHandle handle;
        std::int32_t layer; // index into layers_
        std::int32_t color;
        TVecadEntityType type;
        std::uint8_t lineWidth;
        bool erased;
        bool closed;
        std::uint32_t pointCount; // polyline
        std::uint32_t chunkCount; // polyline; 0 when one chunk would cover it (its bounds say all)
        union {
            double g[6]; // geometry in the order of the Add call's arguments
            TPolyGeometry poly;
        };
    };
    struct TChunk {
        TBox bounds;
        std::uint32_t first, last; // point indices in the polyline, inclusive; neighbours share one
    };
    struct TLayer {
        TVecadHandle handle;
        QString name;
    };

    TVecadHandle Append(TVecadEntityType Type, std::initializer_list<double> Geometry);
    TVecadHandle AppendPolyline(const QPointF* Points, std::size_t Count, bool Closed);
    int LayerIndex(TVecadHandle Layer) const;
    std::optional<std::size_t> RecordIndex(TVecadHandle Handle) const;
    TBox Bounds(const TRecord& Record) const;

    std::vector<QRgb> palette_;
    std::vector<TLayer> layers_;
    std::vector<TRecord> records_; // ascending handles
    std::vector<QPointF> points_;
    std::vector<TChunk> chunks_;
    std::vector<QPointF> vertices_;
    TVecadHandle nextHandle_ = 1;
    int curLayer_ = 0;
    int curColor_ = 7;
    int curLineWidth_ = 1;
    mutable std::size_t walkHint_ = 0;
    mutable std::optional<QRectF> extents_;
    mutable bool extentsValid_ = false;
};
