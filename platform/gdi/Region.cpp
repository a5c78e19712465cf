/*
 * Keeps a region as horizontal bands, each holding sorted, disjoint, half-open spans [left,
 * right). Combining two regions is a sweep: Breakpoints gathers every band edge of both operands,
 * SpansAt finds each operand's spans for each row interval with a forward cursor, and CombineSpans
 * sweeps the x edges of the two span lists through the Included truth table. AppendBand drops
 * empty results and extends the previous band when it touches and has the same spans. FromRects
 * and Scaled build bands through AppendBand too, and the queries rely on bands sorted by top and
 * spans sorted by left.
 */
#include "platform/gdi/Region.h"

#include <algorithm>
#include <cstdint>

namespace gdi {

namespace {

using Span = Region::Span;
using Band = Region::Band;

// Truth table per combine mode for one pixel: for example, Xor keeps a pixel that lies in exactly
// one operand.
bool Included(RegionCombine mode, bool inA, bool inB) {
    switch (mode) {
    case RegionCombine::And:
        return inA && inB;
    case RegionCombine::Or:
        return inA || inB;
    case RegionCombine::Xor:
        return inA != inB;
    case RegionCombine::Diff:
        return inA && !inB;
    case RegionCombine::Copy:
        return inA;
    }
    // Reached only for values outside the listed enumerators.
    return false;
}

// Combines two sorted lists of disjoint spans.
std::vector<Span> CombineSpans(const std::vector<Span>& a, const std::vector<Span>& b,
                               RegionCombine mode) {
    // Every span edge is a point where membership can change, so between two consecutive distinct
    // edges membership in a and b is constant and one test per interval suffices. Example, And of
    // a={[0,4)} and b={[2,6)}: edges 0,2,4,6 give [0,2) in a only, [2,4) in both, [4,6) in b only,
    // so the result is {[2,4)}.
    std::vector<int> edges;
    edges.reserve(2 * (a.size() + b.size()));
    for (const Span& s : a) {
        edges.push_back(s.left);
        edges.push_back(s.right);
    }
    for (const Span& s : b) {
        edges.push_back(s.left);
        edges.push_back(s.right);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<Span> result;
    std::size_t ia = 0;
    std::size_t ib = 0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const int x = edges[i];
        // x only grows, so spans ending at or before x are behind for good and the cursors never
        // move back.
        while (ia < a.size() && a[ia].right <= x) {
            ++ia;
        }
        while (ib < b.size() && b[ib].right <= x) {
            ++ib;
        }
        // The span at the cursor ends after x; it covers the whole interval [x, next edge) exactly
        // when it starts at or before x.
        const bool inA = ia < a.size() && a[ia].left <= x;
        const bool inB = ib < b.size() && b[ib].left <= x;
        if (!Included(mode, inA, inB)) {
            continue;
        }
        // Coalesces neighbouring kept intervals so result spans stay disjoint and maximal: Or of
        // [0,2) and [2,5) yields [0,5), not two spans.
        if (!result.empty() && result.back().right == x) {
            result.back().right = edges[i + 1];
        } else {
            result.push_back({x, edges[i + 1]});
        }
    }
    return result;
}

// Appends a band, merging it into the previous one when they touch and have the same spans.
void AppendBand(std::vector<Band>& bands, int top, int bottom, std::vector<Span> spans) {
    // No band is ever stored empty or zero-height, which Kind and Bounds rely on when reading a
    // band's first and last span.
    if (spans.empty() || bottom <= top) {
        return;
    }
    if (!bands.empty() && bands.back().bottom == top && bands.back().spans == spans) {
        bands.back().bottom = bottom;
        return;
    }
    bands.push_back({top, bottom, std::move(spans)});
}

// The spans of the band covering row y, or none; index is a cursor that only moves forward.
const std::vector<Span>* SpansAt(const std::vector<Band>& bands, std::size_t& index, int y) {
    // Callers must pass y in increasing order; the cursor skips bands ending at or before y, and a
    // null result means y falls in a gap or past the last band.
    while (index < bands.size() && bands[index].bottom <= y) {
        ++index;
    }
    if (index < bands.size() && bands[index].top <= y) {
        return &bands[index].spans;
    }
    return nullptr;
}

// Between two consecutive breakpoints, each operand is covered by at most one band, so one lookup
// per interval is enough.
std::vector<int> Breakpoints(const std::vector<Band>& a, const std::vector<Band>& b) {
    std::vector<int> ys;
    for (const Band& band : a) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    for (const Band& band : b) {
        ys.push_back(band.top);
        ys.push_back(band.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    return ys;
}

// The product is taken in 64 bits so it cannot overflow. Integer division truncates toward zero,
// so an inexact negative quotient is lowered by one to get the floor: -7 * 1 / 2 truncates to -3,
// and the remainder test turns it into -4. The result is clamped to the int range.
int FloorScale(int value, int numerator, int denominator) {
    const std::int64_t product = std::int64_t{value} * numerator;
    std::int64_t q = product / denominator;
    if (product % denominator != 0 && product < 0) {
        --q;
    }
    return static_cast<int>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

} // namespace

// A non-empty rectangle becomes one band holding one span.
Region::Region(const Rect& rect) {
    if (!rect.IsEmpty()) {
        bands_.push_back({rect.top, rect.bottom, {{rect.left, rect.right}}});
    }
}

// Row breakpoints come from the tops and bottoms of the non-empty rectangles. No rectangle edge
// falls strictly inside an interval [ys[i], ys[i+1]), so the rectangles covering row ys[i] cover
// the whole interval.
Region Region::FromRects(std::span<const Rect> rects) {
    std::vector<int> ys;
    for (const Rect& r : rects) {
        if (!r.IsEmpty()) {
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region region;
    std::vector<Span> spans;
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
        spans.clear();
        for (const Rect& r : rects) {
            if (!r.IsEmpty() && r.top <= ys[i] && r.bottom > ys[i]) {
                spans.push_back({r.left, r.right});
            }
        }
        std::sort(spans.begin(), spans.end(),
                  [](const Span& a, const Span& b) { return a.left < b.left; });
        std::vector<Span> merged;
        for (const Span& s : spans) {
            // With spans sorted by left, a span that overlaps or touches the last merged one
            // extends it: [0,3), [3,5), [4,9) merge into [0,9).
            if (!merged.empty() && s.left <= merged.back().right) {
                merged.back().right = std::max(merged.back().right, s.right);
            } else {
                merged.push_back(s);
            }
        }
        // Intervals that no rectangle covers give empty spans, which AppendBand skips.
        AppendBand(region.bands_, ys[i], ys[i + 1], std::move(merged));
    }
    return region;
}

Region Region::Combine(const Region& a, const Region& b, RegionCombine mode) {
    // Copy returns a unchanged and ignores b.
    if (mode == RegionCombine::Copy) {
        return a;
    }
    const std::vector<int> ys = Breakpoints(a.bands_, b.bands_);
    Region result;
    std::size_t ia = 0;
    std::size_t ib = 0;
    // Stands in for an operand with no band on these rows, so Or, Xor and Diff still keep the
    // other operand's spans.
    static const std::vector<Span> kNone;
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
        const std::vector<Span>* sa = SpansAt(a.bands_, ia, ys[i]);
        const std::vector<Span>* sb = SpansAt(b.bands_, ib, ys[i]);
        if (!sa && !sb) {
            continue;
        }
        AppendBand(result.bands_, ys[i], ys[i + 1],
                   CombineSpans(sa ? *sa : kNone, sb ? *sb : kNone, mode));
    }
    return result;
}

// Simple means one band with one span, that is, a single rectangle.
RegionKind Region::Kind() const {
    if (bands_.empty()) {
        return RegionKind::Null;
    }
    return bands_.size() == 1 && bands_[0].spans.size() == 1 ? RegionKind::Simple
                                                             : RegionKind::Complex;
}

// Spans are sorted, so each band's extent is its first span's left and last span's right. Bands
// are sorted, so the top is the first band's and the bottom the last band's. An empty region gives
// a default Rect.
Rect Region::Bounds() const {
    if (bands_.empty()) {
        return {};
    }
    int left = bands_[0].spans.front().left;
    int right = bands_[0].spans.back().right;
    for (const Band& band : bands_) {
        left = std::min(left, band.spans.front().left);
        right = std::max(right, band.spans.back().right);
    }
    return {left, bands_.front().top, right, bands_.back().bottom};
}

std::vector<Rect> Region::Rects() const {
    std::vector<Rect> rects;
    for (const Band& band : bands_) {
        for (const Span& s : band.spans) {
            rects.push_back({s.left, band.top, s.right, band.bottom});
        }
    }
    return rects;
}

bool Region::Contains(int x, int y) const {
    // Finds the first band whose bottom is below y. The row is in that band only if its top is at
    // or above y; the spans are searched the same way. With spans [0,3) and [5,8), x=4 finds
    // [5,8), whose left 5 is past x, so the point is outside.
    const auto band = std::upper_bound(bands_.begin(), bands_.end(), y,
                                       [](int value, const Band& b) { return value < b.bottom; });
    if (band == bands_.end() || band->top > y) {
        return false;
    }
    const auto span = std::upper_bound(band->spans.begin(), band->spans.end(), x,
                                       [](int value, const Span& s) { return value < s.right; });
    return span != band->spans.end() && span->left <= x;
}

bool Region::Intersects(const Rect& rect) const {
    if (rect.IsEmpty()) {
        return false;
    }
    for (const Band& band : bands_) {
        // Half-open overlap tests: a band or span that only touches the rectangle's edge does not
        // count.
        if (band.bottom <= rect.top || band.top >= rect.bottom) {
            continue;
        }
        for (const Span& s : band.spans) {
            if (s.right > rect.left && s.left < rect.right) {
                return true;
            }
        }
    }
    return false;
}

// A translation keeps band order, span order and merged bands as they are.
void Region::Offset(int dx, int dy) {
    for (Band& band : bands_) {
        band.top += dy;
        band.bottom += dy;
        for (Span& s : band.spans) {
            s.left += dx;
            s.right += dx;
        }
    }
}

Region Region::Scaled(int xNum, int xDen, int yNum, int yDen) const {
    Region result;
    // Non-positive numerators also give an empty region.
    if (xNum <= 0 || xDen <= 0 || yNum <= 0 || yDen <= 0) {
        return result;
    }
    for (const Band& band : bands_) {
        const int top = FloorScale(band.top, yNum, yDen);
        const int bottom = FloorScale(band.bottom, yNum, yDen);
        // Bands that flooring collapses to zero height are dropped, and spans are dropped likewise
        // below.
        if (bottom <= top) {
            continue;
        }
        std::vector<Span> spans;
        for (const Span& s : band.spans) {
            const int left = FloorScale(s.left, xNum, xDen);
            const int right = FloorScale(s.right, xNum, xDen);
            if (right <= left) {
                continue;
            }
            // Flooring can make neighbouring spans touch or overlap: [0,3) and [3,5) scaled by 1/2
            // become [0,1) and [1,2), merged into [0,2).
            if (!spans.empty() && spans.back().right >= left) {
                spans.back().right = std::max(spans.back().right, right);
            } else {
                spans.push_back({left, right});
            }
        }
        // Bands that shrink onto the same rows as the previous one are united with it.
        if (!result.bands_.empty() && result.bands_.back().bottom > top) {
            // The previous band extends below this top, so plain appending would break the sorted,
            // disjoint band order; the union through Combine keeps it.
            Region extra;
            extra.bands_.push_back({top, bottom, std::move(spans)});
            result = Combine(result, extra, RegionCombine::Or);
        } else {
            AppendBand(result.bands_, top, bottom, std::move(spans));
        }
    }
    return result;
}

} // namespace gdi
