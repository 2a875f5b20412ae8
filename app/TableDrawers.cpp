/*
 * Turns program and table data into the table picture. The table, billet and path drawers add
 * entities to the drawing control in model millimetres. The shading, origin, preview and
 * tool-marker painters convert model points to window pixels with the control's CoordModelToWin
 * and stretch prepared images over the rectangles they get. The path drawer keeps a cursor (Last,
 * Current) and a pending run of same-coloured points between its private helpers, so Extend, Flush
 * and DrawArc only work inside Draw, which clears that state first and flushes the last run at the
 * end.
 */
#include "app/TableDrawers.h"

#include "app/BlockStepper.h"
#include "app/VeCadUtils.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/WidgetUtilities.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace {

// Half the side of the square markers: a window point p gets the 19 x 19 rectangle from p - 9 to p
// + 9, the size of the marker pictures.
constexpr int MarkerHalf = 9;
constexpr double ShadingWidth = 17;    // mm below and right of the table
constexpr double CornerWidth = 16;     // mm
constexpr double CornerHeight = 18;    // mm
// Step handed to ArcToPointList when a vertical arc is turned into points; a smaller step gives
// more points.
constexpr double ArcProjectionStep = 0.4; // mm between the points of an arc seen edge-on

// Only X and Y reach the window point; model Z is always passed as 0.
QPoint WinPoint(const TVecad& vecad, double x, double y) {
    int xw = 0, yw = 0;
    vecad.CoordModelToWin(x, y, 0, xw, yw);
    return {xw, yw};
}

// Halftone stretch: smooth scaling drawn over what lies below.
void PaintStretched(QPainter& canvas, const QRect& rect, const QImage& image) {
    // A null image or an empty rectangle simply returns, so a missing picture or a zero-size area
    // paints nothing.
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    // save/restore keeps the smoothing hint from staying on the canvas for later painting.
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(rect, image);
    canvas.restore();
}

} // namespace

// The corners may come in any order, because min and abs normalise them: window points (120, 80)
// and (100, 95) give x 100, y 80, width 20, height 15.
QRect WindowRectBetween(const TVecad& VeCad, double X1, double Y1, double X2, double Y2) {
    const QPoint a = WinPoint(VeCad, X1, Y1);
    const QPoint b = WinPoint(VeCad, X2, Y2);
    return QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

// ---- Table ----

void TTableDrawer::AddExtentPoints(const TTravelArea& Travel) {
    // Lower-left, upper-left and upper-right corners together span the whole travel rectangle.
    vecad_.AddPoint(Travel.XNegative, Travel.YNegative, 0);
    vecad_.AddPoint(Travel.XNegative, Travel.YPositive, 0);
    vecad_.AddPoint(Travel.XPositive, Travel.YPositive, 0);
}

void TTableDrawer::PaintOrigin(QPainter& Canvas, double X, double Y, const QImage& Marker) const {
    const QPoint p = WinPoint(vecad_, X, Y);
    PaintStretched(Canvas, QRect(p.x() - MarkerHalf, p.y() - MarkerHalf, 2 * MarkerHalf + 1, 2 * MarkerHalf + 1),
                   Marker);
}

void TTableDrawer::PaintShading(QPainter& Canvas, const TTravelArea& Travel, const QImage& Bottom,
                                const QImage& Right, const QImage& Corner) const {
    // Bottom strip: the full travel width, from YNegative down 17 mm.
    PaintStretched(Canvas,
                   WindowRectBetween(vecad_, Travel.XNegative, Travel.YNegative - ShadingWidth, Travel.XPositive,
                                     Travel.YNegative),
                   Bottom);
    // Right strip: from XPositive out 17 mm, over the full travel height.
    PaintStretched(Canvas,
                   WindowRectBetween(vecad_, Travel.XPositive, Travel.YNegative, Travel.XPositive + ShadingWidth,
                                     Travel.YPositive),
                   Right);
    // Corner patch below and right of the table; its Y corners come top-down, which
    // WindowRectBetween normalises.
    PaintStretched(Canvas,
                   WindowRectBetween(vecad_, Travel.XPositive, Travel.YNegative, Travel.XPositive + CornerWidth,
                                     Travel.YNegative - CornerHeight),
                   Corner);
}

void TTableDrawer::PaintOutline(QPainter& Canvas, const TTravelArea& Travel) const {
    QPolygon outline;
    // Five points, the last repeating the first, so the polyline closes the rectangle.
    outline << WinPoint(vecad_, Travel.XPositive, Travel.YPositive) << WinPoint(vecad_, Travel.XPositive, Travel.YNegative)
            << WinPoint(vecad_, Travel.XNegative, Travel.YNegative) << WinPoint(vecad_, Travel.XNegative, Travel.YPositive)
            << WinPoint(vecad_, Travel.XPositive, Travel.YPositive);
    Canvas.drawPolyline(outline);
}

// ---- Billets ----

TRVector TBilletDrawer::Draw(const TProgram& Program, const TRVector& Placement, bool UseBillets) {
    TRVector size, centre;
    // With billets the box starts at the program origin: a billet of (100, 60, 2) has its centre
    // at (50, 30, 1) before placement.
    if (UseBillets) {
        size = Program.BilletDef;
        centre = {size.x / 2, size.y / 2, size.z / 2};
    } else {
        // Otherwise the box is the extents: min (0, 0, -1) and max (40, 20, 0) give size (40, 20,
        // 1) and centre (20, 10, -0.5).
        size = {Program.ExtentMax.x - Program.ExtentMin.x, Program.ExtentMax.y - Program.ExtentMin.y,
                Program.ExtentMax.z - Program.ExtentMin.z};
        centre = {Program.ExtentMax.x - size.x / 2, Program.ExtentMax.y - size.y / 2, Program.ExtentMax.z - size.z / 2};
    }
    AddToRVector(centre, Placement);
    // A program without moves or billet has no box to show.
    if (size.x != 0 || size.y != 0) {
        // A flat rectangle (depth 0) centred on the box at its Z; only a non-zero handle is
        // coloured.
        const TVecadHandle rect = vecad_.AddRect(centre.x, centre.y, centre.z, size.x, size.y, 0);
        if (rect) vecad_.EntityPutColor(rect, VecadColour::Billet);
    }
    // The centre is returned even when no box was drawn.
    return centre;
}

// ---- Program paths ----

void TProgramPathDrawer::Draw(const TMoveList& Moves, const TRVector& Placement, const TRVector& ReturnHome) {
    // Both cursor points start at the placement, the model point of the program origin.
    Last = Placement;
    Current = Placement;
    run_.clear();
    runColour_ = -1;
    for (const TMoveBlock& move : Moves) {
        switch (move.MoveType) {
        case mbtLinear:
        case mbtRapid:
            Current = MoveTarget(move, Last, Placement, ReturnHome);
            // Feeds and rapids join the current run; switching between the two starts a new
            // polyline.
            Extend(move.MoveType == mbtLinear ? VecadColour::Feed : VecadColour::Rapid);
            break;
        case mbtArc:
            // Arcs, returns home and G92 records end the pending run, so the next straight move
            // starts a fresh polyline at the new point.
            Flush();
            Current = MoveTarget(move, Last, Placement, ReturnHome);
            DrawArc(move, Placement);
            break;
        case mbtG28:
            Flush();
            Current = MoveTarget(move, Last, Placement, ReturnHome);
            break;
        case mbtG92:
            // The point is taken as written, not placed on the table.
            Flush();
            // A zero placement: the given axes replace Last's without being moved onto the table.
            Current = TBlockStepper::TakeGivenAxes(Last, move, TRVector{});
            break;
        default:
            // M-codes, billet and tool definitions hold no position.
            continue;
        }
        // Skipped by continue, so records without a position leave Last unchanged.
        Last = Current;
    }
    // The final run is drawn only here.
    Flush();
}

void TProgramPathDrawer::Extend(int Colour) {
    // Example: a rapid to (10,0) then a feed to (10,10): the colours differ, so the rapid run
    // [(0,0),(10,0)] is drawn and the feed run starts at Last (10,0) before (10,10) is added.
    if (Colour != runColour_) {
        Flush();
        runColour_ = Colour;
        run_.emplace_back(Last.x, Last.y);
    }
    const QPointF point(Current.x, Current.y);
    // A move along Z alone adds nothing seen from above.
    if (point != run_.back()) run_.push_back(point);
}

void TProgramPathDrawer::Flush() {
    // A run needs two points; a run of Z-only moves holds just its start point and is dropped.
    if (run_.size() >= 2) {
        const TVecadHandle polyline = vecad_.AddPolylinePoints(run_);
        if (polyline) vecad_.EntityPutColor(polyline, runColour_);
    }
    run_.clear();
    // -1 matches no colour, so the next Extend always starts a new run.
    runColour_ = -1;
}

void TProgramPathDrawer::DrawArc(const TMoveBlock& Move, const TRVector& Placement) {
    // Centre and Normal stay set after Draw and describe the last arc.
    Centre = Move.CentreV;
    AddToRVector(Centre, Placement);
    Normal = Move.NormalV;
    TVecadHandle arc = 0;
    // Plane code 17 gives a true arc; every other plane falls to the projected point list.
    if (ArcPlaneFromNormal(Normal) == 17) {
        bool clockwise = false;
        double radius = 0, start = 0, end = 0, sweep = 0;
        ArcAngles(Last, Current, Centre, Normal, clockwise, radius, start, end, sweep);
        // The sweep is signed, so a clockwise arc is passed as a negative sweep from the start
        // angle.
        arc = vecad_.AddArc(Centre.x, Centre.y, Centre.z, radius, start, clockwise ? -sweep : sweep);
    } else {
        // An arc in a vertical plane is seen edge-on from above: its projection, not a circle.
        TRVectorList points;
        ArcToPointList(Last, Current, Centre, Normal, ArcProjectionStep, points);
        std::vector<QPointF> projection;
        projection.reserve(points.size());
        for (const TRVector& p : points) projection.emplace_back(p.x, p.y);
        // Z of each point is dropped, and fewer than two points add nothing, leaving arc 0 so
        // colouring is skipped.
        arc = projection.size() >= 2 ? vecad_.AddPolylinePoints(projection) : 0;
    }
    if (arc) vecad_.EntityPutColor(arc, VecadColour::Arc);
}

// ---- Previews ----

TPreviewArea PreviewAreaOf(const TProgram& Program, const TRVector& WorkOffset, bool UseBillets) {
    // The program's model origin: work offset plus the program's own offset.
    const double x = WorkOffset.x + Program.Offset.x;
    const double y = WorkOffset.y + Program.Offset.y;
    // With billets the area starts at that origin with the billet's X and Y size; otherwise at the
    // extents' minimum, e.g. ExtentMin.x 5 with origin x 100 gives Left 105.
    if (UseBillets) return {x, y, Program.BilletDef.x, Program.BilletDef.y};
    return {Program.ExtentMin.x + x, Program.ExtentMin.y + y, Program.ExtentMax.x - Program.ExtentMin.x,
            Program.ExtentMax.y - Program.ExtentMin.y};
}

// Travel from -100 to 300 is 400 mm, so 800 / 400 gives 2 pixels per millimetre; fabs keeps the
// result positive if the limits are reversed.
double PreviewResolution(const TTravelArea& Travel) { return std::fabs(800 / (Travel.XPositive - Travel.XNegative)); }

bool TPreviewDrawer::Rasterize(const std::string& FileName, const TPreviewArea& Area, double Resolution,
                               bool Placeholder) const {
    // A placeholder covers 1 x 1 mm at the area's lower-left corner, whatever the area's size.
    const double width = Placeholder ? 1 : Area.Width;
    const double height = Placeholder ? 1 : Area.Height;
    return vecad_.Rasterize(QString::fromStdString(FileName), Area.Left, Area.Bottom, Area.Left + width,
                            Area.Bottom + height, Resolution);
}

QRect TPreviewDrawer::WindowRect(const TPreviewArea& Area) const {
    const QPoint a = WinPoint(vecad_, Area.Left, Area.Bottom);
    const QPoint b = WinPoint(vecad_, Area.Left + Area.Width, Area.Bottom + Area.Height);
    // The top-left comes from the upper model corner b, with height a.y - b.y, which is positive
    // only while window y falls as model y rises.
    return QRect(a.x(), b.y(), b.x() - a.x(), a.y() - b.y());
}

void TPreviewDrawer::Paint(QPainter& Canvas, const TPreviewArea& Area, const QImage& Preview) const {
    DrawBitmapStretched(Canvas, WindowRect(Area), Preview);
}

// ---- Tool marker ----

QRect TToolMarkerDrawer::Rect(double X, double Y) const {
    const QPoint p = WinPoint(vecad_, X, Y);
    return QRect(p.x() - MarkerHalf, p.y() - MarkerHalf, 2 * MarkerHalf + 1, 2 * MarkerHalf + 1);
}

void TToolMarkerDrawer::Paint(QPainter& Canvas, double X, double Y, const QImage& Marker) const {
    DrawBitmapStretchedAnd(Canvas, Rect(X, Y), Marker);
}
