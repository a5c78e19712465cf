/*
 * Copies pixels between the bitmap type and QImage. ToQImage reads 24 and 32-bit rows directly as
 * blue, green, red bytes and converts other depths to 32 bits through ConvertBitmap first.
 * FromQImage brings any Qt format to RGB32 and writes 24-bit rows.
 */
#include "platform/gdi/QtImage.h"

#include "platform/gdi/Convert.h"

#include <cstring>

namespace gdi {

QImage ToQImage(const Bitmap& bitmap) {
    if (bitmap.Empty()) {
        return {};
    }
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    const bool direct = bitmap.BitsPerPixel() == 32 || bitmap.BitsPerPixel() == 24;
    // converted is built only for other depths; source may refer to it, so it must outlive the
    // loop.
    const Bitmap converted = direct ? Bitmap() : ConvertBitmap(bitmap, 32);
    const Bitmap& source = direct ? bitmap : converted;
    for (int y = 0; y < source.Height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* in = source.Row(y);
        // step is 3 at 24 bits and 4 at 32; the fourth byte of a 32-bit pixel is ignored.
        const int step = source.BitsPerPixel() / 8;
        for (int x = 0; x < source.Width(); ++x, in += step) {
            out[x] = qRgb(in[2], in[1], in[0]);
        }
    }
    return image;
}

Bitmap FromQImage(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Bitmap bitmap(rgb.width(), rgb.height(), 24);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        std::uint8_t* out = bitmap.Row(y);
        for (int x = 0; x < rgb.width(); ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(qBlue(in[x]));
            out[1] = static_cast<std::uint8_t>(qGreen(in[x]));
            out[2] = static_cast<std::uint8_t>(qRed(in[x]));
        }
    }
    return bitmap;
}

} // namespace gdi
