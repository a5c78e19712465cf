#pragma once
// A union bitmap as one Qt RGB image, for pictures small enough to hold whole (the viewer's
// composed image); files are written band by band (CompositionWriter.h).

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
