/*
 * Fills a clipped rectangle of an 8-bit bitmap with one byte value, one memset per row.
 */
#include "imaging/ruler/QuoUtils.h"

#include <algorithm>
#include <cstring>

bool FillRect(gdi::Bitmap& bitmap, const gdi::Rect& rect, std::uint8_t value) {
    if (bitmap.BitsPerPixel() != 8) {
        return false;
    }
    // Corners are sorted, then clipped: rect {10, 5, -4, 8} fills columns 0 to 9 of rows 5 to 7 in
    // a bitmap at least 10 by 8.
    const int top = std::max(std::min(rect.top, rect.bottom), 0);
    const int bottom = std::min(std::max(rect.top, rect.bottom), bitmap.Height());
    const int left = std::max(std::min(rect.left, rect.right), 0);
    const int right = std::min(std::max(rect.left, rect.right), bitmap.Width());
    // A rectangle of no width still counts as done.
    if (left >= right) {
        return true;
    }
    for (int y = top; y < bottom; ++y) {
        std::memset(bitmap.Row(y) + left, value, static_cast<std::size_t>(right - left));
    }
    return true;
}
