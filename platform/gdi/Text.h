#pragma once
// Text through Qt's font engine, drawn into our bitmaps without anti-aliasing, so that text
// on indexed and monochrome bitmaps stays in exact colours.

#include "platform/gdi/DeviceContext.h"

#include <string_view>

namespace gdi {

// Draws UTF-8 text with its cell's top-left at (x, y) in the context's font and text colour;
// with BackgroundMode::Opaque the cell is filled with the background colour first.
void TextOut(DeviceContext& dc, int x, int y, std::string_view text);
// Width and height of the text's cell (height: the font's line height, also for "").
Size GetTextExtent(const DeviceContext& dc, std::string_view text);
Size GetTextExtent(const Font& font, std::string_view text);

} // namespace gdi
