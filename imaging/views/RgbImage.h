#pragma once
// A union bitmap as one Qt RGB image, for writing pictures in formats the storage does not
// write itself (the command-line tool's and the viewer's PNG files).

#include "imaging/storage/TUnionBitmap.h"

#include <QImage>

#include <span>
#include <string>

namespace views {

// The picture's pixels as RGB888; 8-bit pictures through palette. A null image, with why in
// *reason when given, when the picture is too large for one image or cannot be read.
QImage ToRgbImage(TUnionBitmap& picture, std::span<const gdi::RGBQuad> palette,
                  std::string* reason = nullptr);

} // namespace views
