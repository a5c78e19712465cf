/*
 * Copies a bitmap row by row into a new RGB888 QImage. Pixels in 8-bit pictures are looked up in
 * the palette, and the bytes of 24-bit pixels are reordered. Once line access is open, every path
 * closes it, including the one where a row cannot be read.
 */
#include "imaging/layers/RgbImage.h"

namespace views {

namespace {

QImage Fail(std::string* reason, const char* why) {
    if (reason != nullptr) {
        *reason = why;
    }
    return {};
}

} // namespace

QImage ToRgbImage(TUnionBitmap& picture, std::span<const gdi::RGBQuad> palette,
                  std::string* reason) {
    const bool indexed = picture.BitsPerPixel == 8;
    if (picture.Width < 1 || picture.Height < 1 || (!indexed && picture.BitsPerPixel != 24) ||
        (indexed && palette.size() < 256)) {
        return Fail(reason, "the picture cannot be written as RGB");
    }
    QImage image(picture.Width, picture.Height, QImage::Format_RGB888);
    if (image.isNull()) {
        return Fail(reason, "the picture is too large to write as one image");
    }
    if (!picture.BeginLineAccess()) {
        return Fail(reason, "cannot read the picture");
    }
    for (int y = 0; y < picture.Height; ++y) {
        const std::uint8_t* row = picture.GetLine(y);
        if (row == nullptr) {
            picture.EndLineAccess();
            return Fail(reason, "cannot read the picture");
        }
        std::uint8_t* target = image.scanLine(y);
        for (int x = 0; x < picture.Width; ++x) {
            if (indexed) {
                const gdi::RGBQuad& entry = palette[row[x]];
                target[3 * x] = entry.red;
                target[3 * x + 1] = entry.green;
                target[3 * x + 2] = entry.blue;
            } else {
                // The source holds each pixel as blue, green, red, so bytes 2, 1 and 0 give red,
                // green and blue.
                target[3 * x] = row[3 * x + 2];
                target[3 * x + 1] = row[3 * x + 1];
                target[3 * x + 2] = row[3 * x];
            }
        }
    }
    picture.EndLineAccess();
    return image;
}

} // namespace views
