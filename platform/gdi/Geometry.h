#pragma once
// Points, sizes and rectangles in device pixels. Rectangles exclude their right and bottom
// edges, as every drawing call of this layer does.

#include <algorithm>

namespace gdi {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int cx = 0;
    int cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    static constexpr Rect FromSize(int x, int y, int width, int height) {
        return {x, y, x + width, y + height};
    }
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    constexpr Rect Offset(int dx, int dy) const {
        return {left + dx, top + dy, right + dx, bottom + dy};
    }
    // The common part, or an empty rectangle ({0, 0, 0, 0}) when there is none.
    constexpr Rect Intersect(const Rect& other) const {
        const Rect result{std::max(left, other.left), std::max(top, other.top),
                          std::min(right, other.right), std::min(bottom, other.bottom)};
        return result.IsEmpty() ? Rect{} : result;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace gdi
