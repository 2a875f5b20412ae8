#pragma once
// The machine table as the operator sees it, one drawer per visual layer over the drawing control:
// the table (its extent points, shading, outline and the work origin), the programs' billets, the
// programs' paths, the preview bitmaps and the tool marker. Entities go into the control in model
// millimetres; the painted layers are drawn over it in window pixels inside its paint event.

#include "core/MoveBlocks.h"
#include "core/VectorsNet.h"

#include <QPointF>
#include <QRect>

#include <string>
#include <vector>

class QImage;
class QPainter;
class TVecad;

// The machine's travel in X and Y.
struct TTravelArea {
    double XNegative = 0, YNegative = 0, XPositive = 0, YPositive = 0;
};

// The window rectangle between the window points of two model corners.
QRect WindowRectBetween(const TVecad& VeCad, double X1, double Y1, double X2, double Y2);

class TTableDrawer {
public:
    explicit TTableDrawer(TVecad& VeCad) : vecad_(VeCad) {}
    // Three corner points give the drawing the table's extents.
    void AddExtentPoints(const TTravelArea& Travel);
    // The work-origin marker centred on the origin's window point.
    void PaintOrigin(QPainter& Canvas, double X, double Y, const QImage& Marker) const;
    // Shading along the lower and right edges, 17 mm wide, and the corner between them.
    void PaintShading(QPainter& Canvas, const TTravelArea& Travel, const QImage& Bottom, const QImage& Right,
                      const QImage& Corner) const;
    // The outline of the travel with the canvas's pen.
    void PaintOutline(QPainter& Canvas, const TTravelArea& Travel) const;

private:
    TVecad& vecad_;
};

class TBilletDrawer {
public:
    explicit TBilletDrawer(TVecad& VeCad) : vecad_(VeCad) {}
    // The program's billet (or its extents' box) at Placement; answers the box's centre.
    TRVector Draw(const TProgram& Program, const TRVector& Placement, bool UseBillets);

private:
    TVecad& vecad_;
};

// Draws a program's moves: each run of feed moves or of rapids is one polyline, each arc one arc.
// The cursor walks the moves as the runner does (MoveTarget): only moves, arcs and the G28/G92
// records move it, an axis a move does not give keeps its value, a return home (G28) goes where the
// machine goes, and a G92 point is taken as written (not placed).
class TProgramPathDrawer {
public:
    explicit TProgramPathDrawer(TVecad& VeCad) : vecad_(VeCad) {}
    // Program point + Placement = model point; ReturnHome: the model point of a return home.
    void Draw(const TMoveList& Moves, const TRVector& Placement, const TRVector& ReturnHome);

    // The cursor after the last move: previous and current point, the last arc's centre and normal.
    TRVector Last, Current, Centre, Normal;

private:
    void Extend(int Colour);
    void Flush();
    void DrawArc(const TMoveBlock& Move, const TRVector& Placement);

    TVecad& vecad_;
    std::vector<QPointF> run_;
    int runColour_ = -1;
};

// A program's place on the table as its preview covers it, in model millimetres.
struct TPreviewArea {
    double Left = 0, Bottom = 0, Width = 0, Height = 0;
};
TPreviewArea PreviewAreaOf(const TProgram& Program, const TRVector& WorkOffset, bool UseBillets);
// Pixels per millimetre that make the whole travel width 800 pixels.
double PreviewResolution(const TTravelArea& Travel);

class TPreviewDrawer {
public:
    explicit TPreviewDrawer(const TVecad& VeCad) : vecad_(VeCad) {}
    // Writes the drawing inside the area (or, as a placeholder, its 1 x 1 mm corner) to the file.
    bool Rasterize(const std::string& FileName, const TPreviewArea& Area, double Resolution, bool Placeholder) const;
    // The window rectangle of the area in the current view.
    QRect WindowRect(const TPreviewArea& Area) const;
    // Stretches the preview over its area; a null preview paints nothing.
    void Paint(QPainter& Canvas, const TPreviewArea& Area, const QImage& Preview) const;

private:
    const TVecad& vecad_;
};

class TToolMarkerDrawer {
public:
    explicit TToolMarkerDrawer(const TVecad& VeCad) : vecad_(VeCad) {}
    // The 19 x 19 pixel square centred on the window point of the machine position.
    QRect Rect(double X, double Y) const;
    // The marker combined by AND: white leaves what lies below, dark pixels darken it.
    void Paint(QPainter& Canvas, double X, double Y, const QImage& Marker) const;

private:
    const TVecad& vecad_;
};
