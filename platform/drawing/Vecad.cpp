/*
 * Implements the drawing widget declared in Vecad.h. Entity, palette and layer calls go to
 * drawing_, and those that alter what is shown call Changed, which posts at most one repaint until
 * the next paint runs. The view is centre_ and scale_, which ViewMap turns into the
 * model-to-window map used both by painting and by the coordinate conversions. Every zoom goes
 * through ApplyView; ZoomExtents and ZoomWindow first push the view they leave onto a bounded
 * stack for ZoomPrevious. The rubber band moves from Off to Waiting (Execute), Waiting to Dragging
 * (left press), and back to Off on release, Esc or a right click.
 */
#include "platform/drawing/Vecad.h"

#include "platform/drawing/ColorValue.h"
#include "platform/drawing/VecadBitmap.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Pixels per millimetre: far enough either way for a machine table, near enough that window
// coordinates stay well inside what the painter handles.
constexpr double MinScale = 1e-4;
constexpr double MaxScale = 1e4;
// Views remembered for zoom previous.
constexpr std::size_t MaxZoomStack = 64;
// A rubber band smaller than this (either side, pixels) is taken as a slip and zooms nothing.
constexpr int MinBandSide = 4;
// Raster limits: a side a bitmap header and the painter handle, and about 256 MB of pixels.
constexpr double MaxRasterSide = 32767;
// 1 << 26 is 67,108,864 pixels; at the four bytes per pixel of Format_RGB32 that is 256 MiB.
constexpr double MaxRasterPixels = double(1 << 26);

// Nearest integer, halves to even, saturating; NaN gives 0.
int RoundToInt(double v) {
    if (std::isnan(v)) return 0;
    // The limits are checked before the cast, because converting an out-of-range double to int is
    // undefined; 3e9 gives INT_MAX.
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    // In the default rounding mode nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

TVecad::TVecad(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("VeCad"));
    setAccessibleName(QStringLiteral("Drawing"));
    // Strong focus lets the widget take keyboard focus, so Esc reaches keyPressEvent to cancel a
    // rubber band.
    setFocusPolicy(Qt::StrongFocus);
    // Every paint fills its region with the background colour itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TVecad::~TVecad() = default;

QSize TVecad::sizeHint() const {
    return {400, 300};
}

void TVecad::Changed() {
    // One update per batch of changes: a million AddLine calls must not post a million.
    if (updatePending_) return;
    // paintEvent clears the flag first, so the first change after a paint posts a new update.
    updatePending_ = true;
    update();
}

bool TVecad::SetColor(int iColor, std::int32_t ColorRGB) {
    // The colour value is turned into a QRgb through QColor: 0x000000FF becomes pure red. A
    // repaint is scheduled only when the drawing accepts the index.
    if (!drawing_.SetColor(iColor, fromTColor(ColorRGB).rgb())) return false;
    Changed();
    return true;
}

std::int32_t TVecad::GetColor(int iColor) const {
    return toTColor(QColor::fromRgb(drawing_.Color(iColor)));
}

bool TVecad::SetCurColor(int Index) {
    return drawing_.SetCurColor(Index);
}
int TVecad::GetCurColor() const {
    return drawing_.CurColor();
}
bool TVecad::SetCurLineWidth(int Pixels) {
    return drawing_.SetCurLineWidth(Pixels);
}

void TVecad::SetParam(int Param, double Value) {
    // Parameters are only stored; one that was never set reads back as 0 in GetParam.
    params_[Param] = Value;
}

double TVecad::GetParam(int Param) const {
    const auto it = params_.find(Param);
    return it == params_.end() ? 0 : it->second;
}

void TVecad::PutPaintMark(bool bShow) {
    if (paintMark_ == bShow) return;
    paintMark_ = bShow;
    Changed();
}

bool TVecad::MenuClear(int MenuId) {
    // Clearing an unknown id creates an empty entry, and the call answers true in every case.
    menus_[MenuId].clear();
    return true;
}

bool TVecad::MenuAdd(int MenuId, const QString& ItemText, int ItemCmd) {
    // Items are appended in order, and duplicate texts or commands are allowed.
    menus_[MenuId].push_back({ItemText, ItemCmd});
    return true;
}

std::vector<TVecadMenuItem> TVecad::MenuItems(int MenuId) const {
    const auto it = menus_.find(MenuId);
    return it == menus_.end() ? std::vector<TVecadMenuItem>{} : it->second;
}

std::unique_ptr<QMenu> TVecad::CreateContextMenu(QWidget* Parent) {
    auto menu = std::make_unique<QMenu>(Parent);
    for (const TVecadMenuItem& item : MenuItems(ContextMenuId)) {
        QAction* action = menu->addAction(item.Text);
        // MenuItems returns a temporary that dies when the loop ends, so the command is copied
        // into the lambda by value. Passing this as the context drops the connection if the widget
        // is destroyed.
        const int command = item.Command;
        connect(action, &QAction::triggered, this, [this, command] { Execute(command); });
    }
    return menu;
}

bool TVecad::Execute(int Command) {
    switch (Command) {
    case CmdZoomExtents:
        ZoomExtents();
        return true;
    case CmdZoomWindow:
        // This only arms the band. The zoom itself happens in mouseReleaseEvent once a band has
        // been dragged.
        bandState_ = BandState::Waiting;
        setCursor(Qt::CrossCursor);
        setFocus(Qt::OtherFocusReason); // so that Esc reaches the band when a tool bar started it
        return true;
    case CmdZoomPrevious:
        ZoomPrevious();
        return true;
    default:
        return false;
    }
}

TVecadHandle TVecad::AddPoint(double X, double Y, double Z) {
    // update() only posts a repaint that runs later from the event loop, so calling Changed before
    // the entity exists does no harm.
    Changed();
    return drawing_.AddPoint(X, Y, Z);
}

TVecadHandle TVecad::AddLine(double X1, double Y1, double Z1, double X2, double Y2, double Z2) {
    Changed();
    return drawing_.AddLine(X1, Y1, Z1, X2, Y2, Z2);
}

TVecadHandle TVecad::AddRect(double X, double Y, double Z, double Width, double Height, double Angle) {
    Changed();
    return drawing_.AddRect(X, Y, Z, Width, Height, Angle);
}

TVecadHandle TVecad::AddArc(double X, double Y, double Z, double Radius, double StartAngle, double ArcAngle) {
    Changed();
    return drawing_.AddArc(X, Y, Z, Radius, StartAngle, ArcAngle);
}

// Vertices schedule no repaint; AddPolyline does.
bool TVecad::AddVertex(double X, double Y, double Z) {
    return drawing_.AddVertex(X, Y, Z);
}
void TVecad::ClearVertices() {
    drawing_.ClearVertices();
}

TVecadHandle TVecad::AddPolyline(bool Closed) {
    Changed();
    return drawing_.AddPolyline(Closed);
}

TVecadHandle TVecad::AddPolylinePoints(const std::vector<QPointF>& Points, bool Closed) {
    Changed();
    return drawing_.AddPolylinePoints(Points, Closed);
}

bool TVecad::EntityPutColor(TVecadHandle hEnt, int Color) {
    Changed();
    return drawing_.EntityPutColor(hEnt, Color);
}

bool TVecad::EntityErase(TVecadHandle hEnt, bool bErase) {
    Changed();
    return drawing_.EntityErase(hEnt, bErase);
}

// Layer calls schedule no repaint.
TVecadHandle TVecad::AddLayer(const QString& Name) {
    return drawing_.AddLayer(Name);
}
bool TVecad::SetCurLayer(TVecadHandle hLayer) {
    return drawing_.SetCurLayer(hLayer);
}
TVecadHandle TVecad::GetFirstLayer() const {
    return drawing_.GetFirstLayer();
}
TVecadHandle TVecad::GetNextLayer(TVecadHandle hLayer) const {
    return drawing_.GetNextLayer(hLayer);
}
TVecadHandle TVecad::LayerGetFirstEntity(TVecadHandle hLayer) const {
    return drawing_.LayerGetFirstEntity(hLayer);
}

TVecadHandle TVecad::LayerGetNextEntity(TVecadHandle hLayer, TVecadHandle hEnt) const {
    return drawing_.LayerGetNextEntity(hLayer, hEnt);
}

int TVecad::Purge(int Mode) {
    Changed();
    return drawing_.Purge(Mode);
}

void TVecad::Regen() {
    // Unlike Changed, this posts an update even when one is already pending.
    updatePending_ = true;
    update();
}

TVecadViewMap TVecad::ViewMap() const {
    // For a 400 x 300 window, centre (10, 20) and scale 2 the map is {2, 180, 190}. The y offset
    // adds the centre because window y grows downward while model y grows upward.
    return {scale_, width() / 2.0 - centre_.x() * scale_, height() / 2.0 + centre_.y() * scale_};
}

QPointF TVecad::ModelToWin(const QPointF& Model) const {
    return ViewMap().ToWin(Model.x(), Model.y());
}
QPointF TVecad::WinToModel(const QPointF& Window) const {
    return ViewMap().ToModel(Window);
}

void TVecad::CoordModelToWin(double Xm, double Ym, double /*Zm*/, int& Xw, int& Yw) const {
    const QPointF w = ModelToWin({Xm, Ym});
    // Saturating rounding keeps points far outside the window from overflowing int.
    Xw = RoundToInt(w.x());
    Yw = RoundToInt(w.y());
}

void TVecad::CoordWinToModel(int Xw, int Yw, double& Xm, double& Ym, double& Zm) const {
    const QPointF m = WinToModel(QPointF(Xw, Yw));
    Xm = m.x();
    Ym = m.y();
    Zm = 0;
}

void TVecad::ApplyView(const QPointF& Centre, double Scale) {
    // A non-finite or non-positive view is ignored and the current one stays. A scale that is
    // accepted is clamped, so 1e6 becomes 1e4.
    if (!std::isfinite(Centre.x()) || !std::isfinite(Centre.y()) || !std::isfinite(Scale) || Scale <= 0)
        return;
    centre_ = Centre;
    scale_ = std::clamp(Scale, MinScale, MaxScale);
    Changed();
}

void TVecad::SetView(const QPointF& Centre, double Scale) {
    // Nothing is pushed here, so ZoomPrevious does not return to the view this replaces.
    ApplyView(Centre, Scale);
}

void TVecad::PushView() {
    // At 64 entries the oldest view is dropped to make room.
    if (zoomStack_.size() >= MaxZoomStack) zoomStack_.erase(zoomStack_.begin());
    zoomStack_.push_back({centre_, scale_});
}

void TVecad::ZoomExtents() {
    const std::optional<QRectF> extents = drawing_.Extents();
    // With no extents nothing happens and nothing is pushed.
    if (!extents) return;
    const double w = std::max(1, width()), h = std::max(1, height());
    // For a 400 x 300 window the margin is max(8, 9) = 9, which leaves 382 x 282 pixels; extents
    // of 100 x 50 then give min(3.82, 5.64) = 3.82 pixels per millimetre.
    const double margin = std::max(8.0, 0.03 * std::min(w, h));
    const double availW = std::max(1.0, w - 2 * margin), availH = std::max(1.0, h - 2 * margin);
    const double ew = extents->width(), eh = extents->height();
    double scale = scale_;
    // A side of zero counts as infinity, so a horizontal line is fitted by its width alone. A
    // single point keeps the current scale and is only centred.
    if (ew > 0 || eh > 0)
        scale = std::min(ew > 0 ? availW / ew : std::numeric_limits<double>::infinity(),
                         eh > 0 ? availH / eh : std::numeric_limits<double>::infinity());
    PushView();
    ApplyView(extents->center(), scale);
}

bool TVecad::ZoomWindow(const QRect& WindowRect) {
    const QRect r = WindowRect.normalized();
    if (r.width() < MinBandSide || r.height() < MinBandSide) return false;
    const QRectF model = ViewMap().ModelRect(QRectF(r));
    // For a 400 x 300 window and a 100 x 50 band the factor is min(4, 6) = 4, so all of the band
    // stays visible.
    const double factor =
        std::min(double(std::max(1, width())) / r.width(), double(std::max(1, height())) / r.height());
    PushView();
    ApplyView(model.center(), scale_ * factor);
    return true;
}

bool TVecad::ZoomPrevious() {
    if (zoomStack_.empty()) return false;
    const TView view = zoomStack_.back();
    // ApplyView pushes nothing, so repeated calls walk back through the stack.
    zoomStack_.pop_back();
    ApplyView(view.centre, view.scale);
    return true;
}

void TVecad::CancelZoomWindow() {
    // The two-pixel margin makes sure the old dashed outline is repainted away.
    if (bandState_ == BandState::Dragging) update(BandRect().adjusted(-2, -2, 2, 2));
    bandState_ = BandState::Off;
    unsetCursor();
}

QRect TVecad::BandRect() const {
    // The band spans from one press point to the other, not one pixel beyond as QRect(p, q) would.
    return QRect(QPoint(std::min(bandStart_.x(), bandEnd_.x()), std::min(bandStart_.y(), bandEnd_.y())),
                 QSize(std::abs(bandEnd_.x() - bandStart_.x()), std::abs(bandEnd_.y() - bandStart_.y())));
}

QImage TVecad::RasterizeImage(double Left, double Bottom, double Right, double Top, double Resolution) const {
    for (double v : {Left, Bottom, Right, Top, Resolution})
        if (!std::isfinite(v)) return {};
    if (Resolution <= 0 || Right < Left || Top < Bottom) return {};
    const double w = (Right - Left) * Resolution, h = (Top - Bottom) * Resolution;
    // 100 x 50 mm at 10 pixels per millimetre is 1000 x 500 and passes; at 1000 pixels per
    // millimetre the width of 100,000 exceeds the side limit.
    if (w > MaxRasterSide || h > MaxRasterSide || w * h > MaxRasterPixels) return {};
    // A program without width or height still gets a picture of one pixel across.
    QImage image(std::max(1, RoundToInt(w)), std::max(1, RoundToInt(h)), QImage::Format_RGB32);
    // This catches an image whose pixel memory could not be allocated.
    if (image.isNull()) return {};
    image.fill(drawing_.Color(0));
    QPainter painter(&image);
    // Left maps to column 0 and Top to row 0: Left 10, Top 60 at resolution 2 gives {2, -20, 120}.
    const TVecadViewMap map{Resolution, -Left * Resolution, Top * Resolution};
    drawing_.Paint(painter, map, QRectF(image.rect()));
    return image;
}

bool TVecad::Rasterize(const QString& FileName, double Left, double Bottom, double Right, double Top,
                       double Resolution) const {
    const QImage image = RasterizeImage(Left, Bottom, Right, Top, Resolution);
    if (image.isNull()) return false;
    // Pixels per millimetre times 1000 is pixels per metre, the unit a bitmap header keeps; 10
    // pixels per millimetre gives 10000.
    return WriteBitmap32(FileName, image, RoundToInt(Resolution * 1000));
}

void TVecad::PaintMark(QPainter& Painter) const {
    // A small axis sign: X to the right, Y up, at the lower left corner.
    const QPointF o(12.5, height() - 12.5);
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, true);
    Painter.setPen(QPen(QColor(96, 96, 96), 1));
    Painter.drawLine(o, o + QPointF(24, 0));
    Painter.drawLine(o, o + QPointF(0, -24));
    Painter.drawLine(o + QPointF(24, 0), o + QPointF(20, -3));
    Painter.drawLine(o + QPointF(24, 0), o + QPointF(20, 3));
    Painter.drawLine(o + QPointF(0, -24), o + QPointF(-3, -20));
    Painter.drawLine(o + QPointF(0, -24), o + QPointF(3, -20));
    Painter.restore();
}

void TVecad::paintEvent(QPaintEvent* event) {
    // The flag is cleared first, so changes made from inside OnPaint or later post a fresh update.
    updatePending_ = false;
    // The region is kept so that PaintRegion() answers inside OnPaint; it is emptied again at the
    // end.
    paintRegion_ = event->region();
    QPainter painter(this);
    const QColor background = QColor::fromRgb(drawing_.Color(0));
    for (const QRect& r : paintRegion_)
        painter.fillRect(r, background);

    // Entities per rectangle of the region, each culled and clipped to it, so repainting two small
    // marker squares touches only the entities near them. Many small rectangles are taken whole.
    const TVecadViewMap map = ViewMap();
    if (paintRegion_.rectCount() <= 8) {
        for (const QRect& r : paintRegion_) {
            painter.setClipRect(r);
            drawing_.Paint(painter, map, QRectF(r));
        }
        // This drops the clip of the last rectangle, so what follows is limited only by the paint
        // region itself.
        painter.setClipping(false);
    } else {
        drawing_.Paint(painter, map, QRectF(paintRegion_.boundingRect()));
    }
    if (paintMark_) PaintMark(painter);

    if (OnPaint) {
        painter.save();
        // The host starts from a default pen and no brush, whatever the entities left set.
        painter.setPen(QPen());
        painter.setBrush(Qt::NoBrush);
        OnPaint(painter);
        painter.restore();
    }

    // The band is drawn last, so it stays above the entities and the host's overlay.
    if (bandState_ == BandState::Dragging) {
        painter.setPen(QPen(Qt::black, 0, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(BandRect());
    }
    paintRegion_ = QRegion();
}

void TVecad::mousePressEvent(QMouseEvent* event) {
    // Only a left press while armed starts a band; every other press goes to QWidget.
    if (bandState_ == BandState::Waiting && event->button() == Qt::LeftButton) {
        bandState_ = BandState::Dragging;
        bandStart_ = bandEnd_ = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TVecad::mouseMoveEvent(QMouseEvent* event) {
    if (bandState_ == BandState::Dragging) {
        const QRect old = BandRect();
        bandEnd_ = event->position().toPoint();
        // Repainting the union of the old and new band erases the old outline and draws the new
        // one.
        update(old.united(BandRect()).adjusted(-2, -2, 2, 2));
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TVecad::mouseReleaseEvent(QMouseEvent* event) {
    if (bandState_ == BandState::Dragging && event->button() == Qt::LeftButton) {
        bandEnd_ = event->position().toPoint();
        const QRect band = BandRect();
        // The band is computed before cancelling, which resets the state and cursor. A band too
        // small to zoom repaints only its own area.
        CancelZoomWindow();
        ZoomWindow(band);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TVecad::mouseDoubleClickEvent(QMouseEvent* event) {
    // Double-clicks while a band is armed or dragged are swallowed and never reach OnMouseDblClk.
    if (bandState_ != BandState::Off) {
        event->accept();
        return;
    }
    if (OnMouseDblClk) OnMouseDblClk(event->button(), event->position().toPoint());
    event->accept();
}

void TVecad::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && bandState_ != BandState::Off) {
        CancelZoomWindow();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TVecad::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // A right click during a band cancels it instead of opening the menu.
    if (bandState_ != BandState::Off) {
        CancelZoomWindow();
        return;
    }
    // With no items for the context menu, no menu appears.
    if (MenuItems(ContextMenuId).empty()) return;
    const std::unique_ptr<QMenu> menu = CreateContextMenu(this);
    // exec blocks until the menu closes; the unique_ptr deletes it when this scope ends.
    menu->exec(event->globalPos());
}

void TVecad::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        // A purely horizontal wheel is ignored so that it can reach the parent.
        event->ignore();
        return;
    }
    // Zoom about the point under the cursor, which stays where it is.
    const QPointF at = event->position();
    const QPointF model = WinToModel(at);
    // One notch of 120 multiplies the scale by 1.25, and -240 divides it by 1.5625.
    const double scale = std::clamp(scale_ * std::pow(1.25, delta / 120.0), MinScale, MaxScale);
    // The new centre is solved so that the model point under the cursor maps back to the same
    // pixel at the new scale.
    ApplyView({model.x() - (at.x() - width() / 2.0) / scale, model.y() + (at.y() - height() / 2.0) / scale},
              scale);
    event->accept();
}
