#pragma once
// Bitmap files of 32 bits per pixel (BI_RGB, rows bottom-up, the fourth byte opaque), the form
// that 32-bit bitmap lists load without conversion. Qt's own BMP writer only writes 24 bits.

#include <QString>

class QImage;

// Writes the image atomically (a failed write leaves an older file as it was). PixelsPerMetre
// goes into the header; 0 leaves it unset.
bool WriteBitmap32(const QString& FileName, const QImage& Image, int PixelsPerMetre = 0);
