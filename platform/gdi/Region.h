#pragma once
// Regions: sets of pixels made of rectangles, kept as horizontal bands of sorted, disjoint
// spans so that combining, testing and filling stay proportional to the outline's complexity.

#include "platform/gdi/Geometry.h"

#include <span>
#include <vector>

namespace gdi {

enum class RegionCombine { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };
constexpr RegionCombine RGN_AND = RegionCombine::And;
constexpr RegionCombine RGN_OR = RegionCombine::Or;
constexpr RegionCombine RGN_XOR = RegionCombine::Xor;
constexpr RegionCombine RGN_DIFF = RegionCombine::Diff;
constexpr RegionCombine RGN_COPY = RegionCombine::Copy;

// Kind of a region, as the region calls report it.
enum class RegionKind { Error = 0, Null = 1, Simple = 2, Complex = 3 };

class Region {
public:
    Region() = default;
    // An empty rectangle gives an empty region.
    explicit Region(const Rect& rect);
    // The union of the rectangles (they may overlap).
    static Region FromRects(std::span<const Rect> rects);
    // a combined with b; Copy gives a. Diff is a without b.
    static Region Combine(const Region& a, const Region& b, RegionCombine mode);

    bool Empty() const { return bands_.empty(); }
    RegionKind Kind() const;
    Rect Bounds() const;
    // Disjoint rectangles covering the region, top to bottom, left to right.
    std::vector<Rect> Rects() const;
    bool Contains(int x, int y) const;
    // True when any pixel of rect lies in the region.
    bool Intersects(const Rect& rect) const;

    void Offset(int dx, int dy);
    // Scales every edge: x' = floor(x * xNum / xDen), y' likewise. Denominators must be > 0;
    // a zero or negative one leaves the region empty.
    Region Scaled(int xNum, int xDen, int yNum, int yDen) const;

    friend bool operator==(const Region&, const Region&) = default;

    struct Span {
        int left = 0;
        int right = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };
    struct Band {
        int top = 0;
        int bottom = 0;
        std::vector<Span> spans;
        friend bool operator==(const Band&, const Band&) = default;
    };
    std::span<const Band> Bands() const { return bands_; }

private:
    std::vector<Band> bands_; // sorted by top, disjoint, adjacent equal bands merged
};

} // namespace gdi
