#pragma once
// The 2D drawing control of the operator window (object name "VeCad"): entities in model
// millimetres drawn from above, a palette of colour indices, a view with zoom to extents, zoom
// window (a rubber band dragged with the left button, Esc cancels) and zoom previous, its own
// context menu, conversions between model points and window pixels, raster export of a model
// rectangle to a 32-bit bitmap file, and two events: OnPaint, raised inside every paint after
// the entities are drawn with the same painter, and OnMouseDblClk.
//
// Partial repaints: update(QRect) (or a QRegion) repaints only that part of the window; the
// background, the entities and OnPaint all run clipped to it, so an overlay that the host draws
// in OnPaint never vanishes when only a small marker moves. PaintRegion() tells OnPaint which
// part is being painted, if it wants to skip work outside it.

#include "platform/drawing/VecadDrawing.h"

#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMenu;

struct TVecadMenuItem {
    QString Text;
    int Command = 0;
};

class TVecad : public QWidget {
    Q_OBJECT

public:
    static constexpr int CmdZoomExtents = 102;
    static constexpr int CmdZoomPrevious = 105;
    static constexpr int CmdZoomWindow = 106;
    static constexpr int ContextMenuId = 3;

    explicit TVecad(QWidget* parent = nullptr);
    ~TVecad() override;

    // Palette entry iColor from a colour value 0x00BBGGRR; index 0 is the background.
    bool SetColor(int iColor, std::int32_t ColorRGB);
    std::int32_t GetColor(int iColor) const;
    bool SetCurColor(int Index);
    int GetCurColor() const;
    bool SetCurLineWidth(int Pixels);

    // Numbered control parameters are kept and answered; they change nothing else.
    void SetParam(int Param, double Value);
    double GetParam(int Param) const;
    // The paint mark is the small axis sign in the lower left corner; shown until hidden.
    void PutPaintMark(bool bShow);
    bool GetPaintMark() const { return paintMark_; }

    // Menus by id; menu 3 is the context menu on a right click. Choosing an item executes its
    // command.
    bool MenuClear(int MenuId);
    bool MenuAdd(int MenuId, const QString& ItemText, int ItemCmd);
    std::vector<TVecadMenuItem> MenuItems(int MenuId) const;
    // The context menu as it would pop up (its actions execute their commands); the caller owns it.
    std::unique_ptr<QMenu> CreateContextMenu(QWidget* Parent = nullptr);

    // 102 zoom to extents, 106 zoom window (waits for the rubber band), 105 zoom previous.
    // False for any other command.
    bool Execute(int Command);

    // Entities: see TVecadDrawing. Handles are never 0 for an added entity.
    TVecadHandle AddPoint(double X, double Y, double Z);
    TVecadHandle AddLine(double X1, double Y1, double Z1, double X2, double Y2, double Z2);
    // Centred on (X, Y); Angle in radians.
    TVecadHandle AddRect(double X, double Y, double Z, double Width, double Height, double Angle);
    // Centre (X, Y); angles in radians; a negative ArcAngle runs clockwise.
    TVecadHandle AddArc(double X, double Y, double Z, double Radius, double StartAngle, double ArcAngle);
    bool AddVertex(double X, double Y, double Z);
    void ClearVertices();
    TVecadHandle AddPolyline(bool Closed = false);
    TVecadHandle AddPolylinePoints(const std::vector<QPointF>& Points, bool Closed = false);
    bool EntityPutColor(TVecadHandle hEnt, int Color);
    bool EntityErase(TVecadHandle hEnt, bool bErase);

    TVecadHandle AddLayer(const QString& Name);
    bool SetCurLayer(TVecadHandle hLayer);
    TVecadHandle GetFirstLayer() const;
    TVecadHandle GetNextLayer(TVecadHandle hLayer) const;
    TVecadHandle LayerGetFirstEntity(TVecadHandle hLayer) const;
    TVecadHandle LayerGetNextEntity(TVecadHandle hLayer, TVecadHandle hEnt) const;
    int Purge(int Mode);
    // Regenerates the view from the entities and repaints it.
    void Regen();

    // Window pixels have y growing downward; Zm is always 0 (the view is from above).
    void CoordModelToWin(double Xm, double Ym, double Zm, int& Xw, int& Yw) const;
    void CoordWinToModel(int Xw, int Yw, double& Xm, double& Ym, double& Zm) const;
    // The same without rounding, for painters that want sub-pixel places.
    QPointF ModelToWin(const QPointF& Model) const;
    QPointF WinToModel(const QPointF& Window) const;
    TVecadViewMap ViewMap() const;

    // The view: the model point at the window's centre and the scale in pixels per millimetre.
    QPointF ViewCentre() const { return centre_; }
    double ViewScale() const { return scale_; }
    void SetView(const QPointF& Centre, double Scale);
    // Zoom commands; the zooms remember the view they leave for ZoomPrevious.
    void ZoomExtents();
    bool ZoomWindow(const QRect& WindowRect);
    bool ZoomPrevious();
    bool ZoomWindowPending() const { return bandState_ != BandState::Off; }
    void CancelZoomWindow();

    // Writes the entities inside the model rectangle as a 32-bit bitmap file of
    // round((Right - Left) * Resolution) x round((Top - Bottom) * Resolution) pixels (at least 1 x 1)
    // on the background colour. False when the rectangle or resolution is not usable, the
    // bitmap would be too large, or the file cannot be written.
    bool Rasterize(const QString& FileName, double Left, double Bottom, double Right, double Top,
                   double Resolution) const;
    // The same picture in memory; a null image where Rasterize answers false before writing.
    QImage RasterizeImage(double Left, double Bottom, double Right, double Top, double Resolution) const;

    // Raised in every paint after the background and the entities, with the same painter in window
    // pixels and clipped to the part being painted.
    std::function<void(QPainter& Painter)> OnPaint;
    // Raised by a double-click with the button and the window point.
    std::function<void(Qt::MouseButton Button, const QPoint& Point)> OnMouseDblClk;

    // The part of the window the current paint covers (valid inside OnPaint).
    const QRegion& PaintRegion() const { return paintRegion_; }
    // The entities, palette and layers, for inspection.
    const TVecadDrawing& Drawing() const { return drawing_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    enum class BandState { Off, Waiting, Dragging };
    struct TView {
        QPointF centre;
        double scale;
    };

    void Changed();
    void PushView();
    void ApplyView(const QPointF& Centre, double Scale);
    void PaintMark(QPainter& Painter) const;
    QRect BandRect() const;

    TVecadDrawing drawing_;
    std::map<int, double> params_;
    std::map<int, std::vector<TVecadMenuItem>> menus_;
    std::vector<TView> zoomStack_;
    QPointF centre_{0, 0};
    double scale_ = 1;
    bool paintMark_ = true;
    bool updatePending_ = false;
    BandState bandState_ = BandState::Off;
    QPoint bandStart_, bandEnd_;
    QRegion paintRegion_;
};
