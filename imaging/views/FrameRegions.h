#pragma once
// The eight 8 x 8 black-and-white pattern pictures "FRAMERGN0" ... "FRAMERGN7" that outline a
// selection: every row holds four black and four white pixels in a diagonal band, and frame k
// is frame 0 moved down by k rows, so that showing the frames in turn makes the outline crawl.

#include "platform/gdi/Bitmap.h"

#include <optional>
#include <string_view>

namespace views {

constexpr int kFrameRegionCount = 8;
constexpr int kFrameRegionSize = 8;

// The resource of that name as a 16-colour bitmap (index 0 black, 15 white), or nothing for an
// unknown name.
std::optional<gdi::Bitmap> LoadFrameRegionResource(std::string_view name);

} // namespace views
