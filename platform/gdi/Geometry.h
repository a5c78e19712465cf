#pragma once
// Points, sizes and rectangles in device pixels. Rectangles exclude their right and bottom
// edges, as every drawing call of this layer does.

#include <algorithm>
#include <cstdint>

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

    // Edges beyond the int range are clamped to it, so huge sizes cannot overflow.
    static constexpr Rect FromSize(int x, int y, int width, int height) {
        return {x, y, Clamp(std::int64_t{x} + width), Clamp(std::int64_t{y} + height)};
    }
    static constexpr int Clamp(std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    }
    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(int x, int y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    constexpr Rect Offset(int dx, int dy) const {
        return {Clamp(std::int64_t{left} + dx), Clamp(std::int64_t{top} + dy),
                Clamp(std::int64_t{right} + dx), Clamp(std::int64_t{bottom} + dy)};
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
