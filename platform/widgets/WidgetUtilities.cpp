/*
 * Widget helpers: enabling or disabling a control's direct children, and drawing a bitmap
 * stretched to a rectangle, either copied over the destination or combined with it by a bitwise
 * AND.
 */
#include "platform/widgets/WidgetUtilities.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

void DrawStretched(QPainter& canvas, const QRect& rect, const QImage& bitmap, QPainter::CompositionMode mode) {
    // A null image or an empty or inverted rectangle draws nothing.
    if (bitmap.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    // Smooth scaling first stands in for the halftone stretch; the combination is then exact.
    const QImage scaled = bitmap.size() == rect.size()
                              ? bitmap
                              : bitmap.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    canvas.save();
    canvas.setCompositionMode(mode);
    canvas.drawImage(rect.topLeft(), scaled);
    canvas.restore();
}

} // namespace

void EnableChildControls(QWidget* Control, bool Enabled) {
    if (!Control) return;
    // Grandchildren are not set directly.
    for (QWidget* child : Control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->setEnabled(Enabled);
}

void DrawBitmapStretched(QPainter& Canvas, const QRect& Rect, const QImage& Bitmap) {
    DrawStretched(Canvas, Rect, Bitmap, QPainter::CompositionMode_Source);
}

void DrawBitmapStretchedAnd(QPainter& Canvas, const QRect& Rect, const QImage& Bitmap) {
    DrawStretched(Canvas, Rect, Bitmap, QPainter::RasterOp_SourceAndDestination);
}
