#pragma once
// Bridges to Qt images, for painting our bitmaps on screen and for tests.

#include "platform/gdi/Bitmap.h"

#include <QImage>

namespace gdi {

// A deep copy as QImage::Format_RGB32 (indexed pixels through the colour table).
QImage ToQImage(const Bitmap& bitmap);
// A 24-bit copy of any Qt image (alpha is dropped); an empty bitmap for a null image.
Bitmap FromQImage(const QImage& image);

} // namespace gdi
