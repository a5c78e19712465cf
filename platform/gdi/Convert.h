#pragma once
// Copies of bitmaps at another depth: what reading a bitmap back through a palette gives.

#include "platform/gdi/Bitmap.h"

#include <span>

namespace gdi {

// A copy of source at bitsPerPixel (1, 4, 8, 16, 24 or 32). An indexed target takes palette
// (or, when palette is empty, the default colour table of that depth: black/white, the 16
// standard colours, or the halftone palette) and every pixel becomes the nearest entry; an
// indexed source of the same depth and palette keeps its indices. Raises
// core::EInvalidGraphicOperation for an unsupported depth.
Bitmap ConvertBitmap(ConstBitmapView source, int bitsPerPixel,
                     std::span<const RGBQuad> palette = {});

// Reads one pixel as plain RGB (clNone outside) and writes one stored pixel value.
ColorRef PixelColor(ConstBitmapView bitmap, int x, int y);
std::uint32_t PixelValue(ConstBitmapView bitmap, int x, int y);
void SetPixelValue(BitmapView bitmap, int x, int y, std::uint32_t value);

} // namespace gdi
