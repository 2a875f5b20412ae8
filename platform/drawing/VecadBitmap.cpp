/*
 * Writes a QImage as an uncompressed 32-bit Windows bitmap. The image is converted to RGB32, the
 * two Put helpers build a 54-byte file and info header in little-endian order, and the rows are
 * then written bottom-up as blue, green, red and an opaque fourth byte. The file only appears once
 * commit succeeds.
 */
#include "platform/drawing/VecadBitmap.h"

#include <QImage>
#include <QSaveFile>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Little-endian, low byte first, so 0x1234 is written as 0x34 then 0x12.
void Put16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

// Two Put16 calls with the low half first, so 0x00010203 is written as the bytes 03 02 01 00.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

} // namespace

bool WriteBitmap32(const QString& FileName, const QImage& Image, int PixelsPerMetre) {
    if (Image.isNull()) return false;
    const QImage image = Image.convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::uint64_t>(image.width());
    const auto height = static_cast<std::uint64_t>(image.height());
    constexpr std::uint64_t HeaderSize = 14 + 40;
    const std::uint64_t pixelBytes = width * height * 4;
    // Every size field in the header is 32 bits wide. A 100 by 50 image needs 20000 pixel bytes
    // and a file size of 20054. Larger totals are refused before any file is opened.
    if (pixelBytes + HeaderSize > std::numeric_limits<std::uint32_t>::max()) return false;

    std::vector<unsigned char> header;
    header.reserve(HeaderSize);
    header.push_back('B');
    header.push_back('M');
    Put32(header, static_cast<std::uint32_t>(HeaderSize + pixelBytes));
    Put32(header, 0); // reserved
    Put32(header, static_cast<std::uint32_t>(HeaderSize));
    Put32(header, 40); // BITMAPINFOHEADER
    Put32(header, static_cast<std::uint32_t>(width));
    Put32(header, static_cast<std::uint32_t>(height)); // positive: bottom-up rows
    Put16(header, 1);                                  // planes
    Put16(header, 32);                                 // bits per pixel
    Put32(header, 0);                                  // BI_RGB
    Put32(header, static_cast<std::uint32_t>(pixelBytes));
    const auto ppm = static_cast<std::uint32_t>(PixelsPerMetre > 0 ? PixelsPerMetre : 0);
    Put32(header, ppm);
    Put32(header, ppm);
    Put32(header, 0); // colours used
    Put32(header, 0); // important colours

    QSaveFile file(FileName);
    // Each early return of false below skips commit, and QSaveFile then discards the partial file.
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(reinterpret_cast<const char*>(header.data()), static_cast<qint64>(header.size())) !=
        static_cast<qint64>(header.size()))
        return false;
    // Four bytes per pixel keeps every row a multiple of four bytes, so the format needs no row
    // padding.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (std::size_t x = 0; x < width; ++x) {
            row[x * 4] = static_cast<unsigned char>(qBlue(pixels[x]));
            row[x * 4 + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
            row[x * 4 + 2] = static_cast<unsigned char>(qRed(pixels[x]));
            row[x * 4 + 3] = 0xFF;
        }
        if (file.write(reinterpret_cast<const char*>(row.data()), static_cast<qint64>(row.size())) !=
            static_cast<qint64>(row.size()))
            return false;
    }
    return file.commit();
}
