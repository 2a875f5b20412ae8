#pragma once
// Helpers of the windows: enabling a panel's controls and stretching bitmaps onto a canvas.

class QImage;
class QPainter;
class QRect;
class QWidget;

// Sets Enabled of the direct children only; grandchildren keep theirs.
void EnableChildControls(QWidget* Control, bool Enabled);

// Draws the bitmap smoothly stretched into Rect, replacing what lies below, or (And) combined with
// it by a bitwise AND, so the bitmap only darkens it.
void DrawBitmapStretched(QPainter& Canvas, const QRect& Rect, const QImage& Bitmap);
void DrawBitmapStretchedAnd(QPainter& Canvas, const QRect& Rect, const QImage& Bitmap);
