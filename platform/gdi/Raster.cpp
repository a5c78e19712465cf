#include "platform/gdi/Raster.h"

#include "platform/gdi/PixelRows_p.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace gdi {

namespace {

using detail::ConversionRules;
using detail::Converter;
using detail::Format;

// ---- Raster operation kernels -------------------------------------------------------------

// Applies f(p, s, d) to n bytes. Operations without a source or pattern get their own
// instantiation (UsesS, UsesP false), so that every loop is a plain byte loop the compiler
// vectorises; rows never overlap (sources that could are copied to a buffer first).
template <bool UsesS, bool UsesP, class F>
void Kernel(std::uint8_t* __restrict d, const std::uint8_t* __restrict s,
            const std::uint8_t* __restrict p, std::size_t n, F f) {
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(f(UsesP ? p[i] : 0, UsesS ? s[i] : 0, d[i]));
    }
}

// Every truth table through its minterms; the common codes have loops of their own.
void ApplyRop(std::uint8_t table, std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
              std::size_t n) {
    using B = unsigned;
    switch (table) {
    case 0xCC: // SRCCOPY
        std::memmove(d, s, n);
        return;
    case 0x88: // SRCAND
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return sv & dv; });
    case 0xEE: // SRCPAINT
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return sv | dv; });
    case 0x66: // SRCINVERT
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return sv ^ dv; });
    case 0x44: // SRCERASE
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return sv & ~dv; });
    case 0x33: // NOTSRCCOPY
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B) { return ~sv; });
    case 0x11: // NOTSRCERASE
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return ~(sv | dv); });
    case 0xBB: // MERGEPAINT
        return Kernel<true, false>(d, s, p, n, [](B, B sv, B dv) { return ~sv | dv; });
    case 0xC0: // MERGECOPY
        return Kernel<true, true>(d, s, p, n, [](B pv, B sv, B) { return pv & sv; });
    case 0xF0: // PATCOPY
        std::memcpy(d, p, n);
        return;
    case 0x5A: // PATINVERT
        return Kernel<false, true>(d, s, p, n, [](B pv, B, B dv) { return pv ^ dv; });
    case 0x55: // DSTINVERT
        return Kernel<false, false>(d, s, p, n, [](B, B, B dv) { return ~dv; });
    case 0x00: // BLACKNESS
        std::memset(d, 0, n);
        return;
    case 0xFF: // WHITENESS
        std::memset(d, 0xFF, n);
        return;
    case 0xAA: // destination unchanged
        return;
    default:
        break;
    }
    // Any other table: the OR of its minterms, eight bytes at a time.
    using W = std::uint64_t;
    const auto general = [table](W pv, W sv, W dv) {
        W r = 0;
        for (int k = 0; k < 8; ++k) {
            if ((table >> k) & 1) {
                r |= ((k & 4) ? pv : ~pv) & ((k & 2) ? sv : ~sv) & ((k & 1) ? dv : ~dv);
            }
        }
        return r;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        W dv = 0;
        W sv = 0;
        W pv = 0;
        std::memcpy(&dv, d + i, 8);
        if (s) {
            std::memcpy(&sv, s + i, 8);
        }
        if (p) {
            std::memcpy(&pv, p + i, 8);
        }
        dv = general(pv, sv, dv);
        std::memcpy(d + i, &dv, 8);
    }
    for (; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(general(p ? p[i] : 0, s ? s[i] : 0, W{d[i]}));
    }
}

// ---- Rows of a transfer -------------------------------------------------------------------

// Byte range of pixels [left, right) of a row and the pixel index of left within its first byte.
struct ByteSpan {
    std::size_t first = 0;
    std::size_t count = 0;
    int pixelInByte = 0;
};

ByteSpan SpanOf(int depth, int left, int right) {
    const std::int64_t firstBit = std::int64_t{left} * depth;
    const std::int64_t endBit = std::int64_t{right} * depth;
    ByteSpan span;
    span.first = static_cast<std::size_t>(firstBit / 8);
    span.count = static_cast<std::size_t>((endBit + 7) / 8) - span.first;
    span.pixelInByte = depth < 8 ? static_cast<int>((firstBit % 8) / depth) : 0;
    return span;
}

// Applies the operation to one destination row span, keeping the bits outside [left, right)
// of the first and last byte.
void CombineRow(std::uint8_t table, int depth, std::uint8_t* dstRow, int left, int right,
                const std::uint8_t* s, const std::uint8_t* p) {
    const ByteSpan span = SpanOf(depth, left, right);
    std::uint8_t* d = dstRow + span.first;
    if (depth >= 8) {
        ApplyRop(table, d, s, p, span.count);
        return;
    }
    const std::uint8_t firstByte = d[0];
    const std::uint8_t lastByte = d[span.count - 1];
    ApplyRop(table, d, s, p, span.count);
    const int headBits = static_cast<int>((std::int64_t{left} * depth) % 8);
    const int tailBits = static_cast<int>((std::int64_t{right} * depth) % 8);
    if (headBits != 0) {
        const auto keep = static_cast<std::uint8_t>(0xFF00 >> headBits);
        d[0] = static_cast<std::uint8_t>((d[0] & ~keep) | (firstByte & keep));
    }
    if (tailBits != 0) {
        const auto keep = static_cast<std::uint8_t>(0xFF >> tailBits);
        d[span.count - 1] =
            static_cast<std::uint8_t>((d[span.count - 1] & ~keep) | (lastByte & keep));
    }
}

Format FormatOf(ConstBitmapView bitmap) {
    return {bitmap.BitsPerPixel(), bitmap.Palette()};
}

ConversionRules BlitRules(const DeviceContext& destination, const DeviceContext& source) {
    ConversionRules rules;
    rules.monoByColors = true;
    rules.monoZero = destination.ToRGB(destination.GetTextColor());
    rules.monoOne = destination.ToRGB(destination.GetBkColor());
    rules.toMonoByBackground = true;
    rules.background = source.ToRGB(source.GetBkColor());
    rules.keepIndices = true;
    return rules;
}

// The brush as eight rows of destination bytes covering [left, right), each row shifted by the
// brush origin. Empty when the brush is clear.
class PatternRows {
public:
    PatternRows(const DeviceContext& dc, int left, int right) {
        const Brush& brush = dc.GetBrush();
        if (brush.style == BrushStyle::Clear) {
            return;
        }
        const ConstBitmapView& target = *dc.Source();
        depth_ = target.BitsPerPixel();
        std::uint32_t values[8][8];
        solid_ = brush.style == BrushStyle::Solid || !brush.pattern || brush.pattern->Empty();
        if (solid_) {
            const std::uint32_t value = dc.PixelValue(brush.color);
            for (auto& row : values) {
                std::fill(std::begin(row), std::end(row), value);
            }
        } else {
            const Bitmap& pattern = *brush.pattern;
            ConversionRules rules;
            rules.monoByColors = true;
            rules.monoZero = dc.ToRGB(dc.GetTextColor());
            rules.monoOne = dc.ToRGB(dc.GetBkColor());
            rules.toMonoByBackground = true;
            rules.background = dc.ToRGB(dc.GetBkColor());
            Converter converter(FormatOf(pattern), FormatOf(target), rules);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    values[y][x] = converter.Convert(ReadPixelAny(pattern.BitsPerPixel(),
                                                                  pattern.Row(y % pattern.Height()),
                                                                  x % pattern.Width()));
                }
            }
        }
        const ByteSpan span = SpanOf(depth_, left, right);
        const int count = right - left;
        const Point origin = dc.GetBrushOrigin();
        const int rowCount = solid_ ? 1 : 8;
        rows_.assign(static_cast<std::size_t>(rowCount), std::vector<std::uint8_t>(span.count + 8));
        for (int y = 0; y < rowCount; ++y) {
            std::uint8_t* out = rows_[static_cast<std::size_t>(y)].data();
            const auto& rowValues = values[y];
            for (int i = 0; i < count; ++i) {
                WritePixelAny(depth_, out, span.pixelInByte + i,
                              rowValues[(left + i - origin.x) & 7]);
            }
        }
        originY_ = origin.y;
    }

    bool Clear() const { return rows_.empty(); }
    const std::uint8_t* Row(int y) const {
        return rows_[solid_ ? 0 : static_cast<std::size_t>((y - originY_) & 7)].data();
    }

private:
    int depth_ = 0;
    bool solid_ = true;
    int originY_ = 0;
    std::vector<std::vector<std::uint8_t>> rows_;
};

// Normalises a possibly negative extent: the start moves to the lower edge; returns whether the
// extent was negative.
bool Normalise(int& start, int& extent) {
    if (extent >= 0) {
        return false;
    }
    extent = extent == INT32_MIN ? INT32_MAX : -extent;
    start = Rect::Clamp(std::int64_t{start} - extent);
    return true;
}

// For every destination index k of [first, last) out of extent, the source index
// start + trunc(k * span / extent), mirrored when asked.
std::vector<int> SampleMap(int first, int last, int extent, int start, int span, bool mirror) {
    std::vector<int> map(static_cast<std::size_t>(last - first));
    for (int k = first; k < last; ++k) {
        const auto offset = static_cast<int>(std::int64_t{k} * span / extent);
        map[static_cast<std::size_t>(k - first)] =
            Rect::Clamp(std::int64_t{start} + (mirror ? span - 1 - offset : offset));
    }
    return map;
}

// The source range [first, last) each destination index averages in Halftone mode.
struct Range {
    int first = 0;
    int last = 0;
};
std::vector<Range> AreaMap(int first, int last, int extent, int start, int span, bool mirror) {
    std::vector<Range> map(static_cast<std::size_t>(last - first));
    for (int k = first; k < last; ++k) {
        const std::int64_t a = std::int64_t{k} * span / extent;
        const std::int64_t b = std::max(a + 1, (std::int64_t{k} + 1) * span / extent);
        map[static_cast<std::size_t>(k - first)] =
            mirror ? Range{Rect::Clamp(start + span - b), Rect::Clamp(start + span - a)}
                   : Range{Rect::Clamp(start + a), Rect::Clamp(start + b)};
    }
    return map;
}

// Limits a destination interval [0, extent) to the indices whose sample lies in [0, limit).
template <class Valid> Range ValidInterval(int extent, Valid valid) {
    int first = 0;
    while (first < extent && !valid(first)) {
        ++first;
    }
    int last = extent;
    while (last > first && !valid(last - 1)) {
        --last;
    }
    return {first, last};
}

// Halftone shrinking in two passes per destination row: the covered source rows are summed
// byte by byte into a column buffer (a loop the compiler vectorises), then each destination
// pixel adds up its columns. Acc is 16 bits while at most 257 rows are summed.
template <class Acc>
void SumRows(std::span<const std::uint8_t* const> rows, std::size_t count, Acc* sums) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Acc, std::uint16_t>) {
        // Sixteen columns at a time, kept in registers across all rows: the sums are written
        // once, not once per row.
        const __m128i zero = _mm_setzero_si128();
        // A whole cache line (64 bytes) of every row per step, in eight registers.
        for (; i + 64 <= count; i += 64) {
            __m128i sum[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
            for (const std::uint8_t* row : rows) {
                for (int part = 0; part < 4; ++part) {
                    const __m128i v =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 16 * part));
                    sum[2 * part] = _mm_add_epi16(sum[2 * part], _mm_unpacklo_epi8(v, zero));
                    sum[2 * part + 1] =
                        _mm_add_epi16(sum[2 * part + 1], _mm_unpackhi_epi8(v, zero));
                }
            }
            for (int part = 0; part < 8; ++part) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8 * part), sum[part]);
            }
        }
        for (; i + 16 <= count; i += 16) {
            __m128i low = zero;
            __m128i high = zero;
            for (const std::uint8_t* row : rows) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), high);
        }
    }
#endif
    for (; i < count; ++i) {
        Acc sum = 0;
        for (const std::uint8_t* row : rows) {
            sum = static_cast<Acc>(sum + row[i]);
        }
        sums[i] = sum;
    }
}

template <class Acc>
void AverageColumns(const Acc* sums, int step, const std::vector<Range>& columns, int firstColumn,
                    int count, int firstSourceColumn, std::uint32_t rowCount, std::uint32_t* out) {
    for (int k = 0; k < count; ++k) {
        const Range& range = columns[static_cast<std::size_t>(firstColumn + k)];
        std::uint32_t b = 0;
        std::uint32_t g = 0;
        std::uint32_t r = 0;
        const Acc* p = sums + static_cast<std::ptrdiff_t>(range.first - firstSourceColumn) * step;
        for (int c = range.first; c < range.last; ++c, p += step) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        // Rounded averages, (sum + n / 2) / n, through one reciprocal: the 0.5 / n added keeps
        // exact quotients from falling just short of the integer.
        const std::uint64_t n =
            std::uint64_t{rowCount} * static_cast<std::uint64_t>(range.last - range.first);
        const double inverse = 1.0 / static_cast<double>(n);
        const double half = static_cast<double>(n / 2) + 0.5;
        const auto average = [&](std::uint32_t sum) {
            return static_cast<std::uint32_t>((sum + half) * inverse);
        };
        out[k] = (average(r) << 16) | (average(g) << 8) | average(b);
    }
}

} // namespace

bool PatBlt(DeviceContext& destination, int x, int y, int width, int height, RasterOp rop) {
    if (RopUsesSource(rop)) {
        return false;
    }
    return BitBlt(destination, x, y, width, height, nullptr, 0, 0, rop);
}

bool BitBlt(DeviceContext& destination, int x, int y, int width, int height,
            const DeviceContext* source, int sourceX, int sourceY, RasterOp rop) {
    const BitmapView* target = destination.Target();
    if (!target) {
        return false;
    }
    const std::uint8_t table = RopIndex(rop);
    const bool usesSource = RopUsesSource(rop);
    const bool usesPattern = RopUsesPattern(rop);
    const ConstBitmapView* sourceBitmap = usesSource && source ? source->Source() : nullptr;
    if (usesSource && !sourceBitmap) {
        return false;
    }
    if (width <= 0 || height <= 0 || table == 0xAA) {
        return true;
    }
    Rect area = Rect::FromSize(x, y, width, height);
    if (sourceBitmap) {
        const Rect sourceArea =
            Rect::FromSize(sourceX, sourceY, width, height)
                .Intersect({0, 0, sourceBitmap->Width(), sourceBitmap->Height()});
        area = area.Intersect(sourceArea.Offset(Rect::Clamp(std::int64_t{x} - sourceX),
                                                Rect::Clamp(std::int64_t{y} - sourceY)));
    }
    const std::vector<Rect> parts = destination.ClipRects(area);
    if (parts.empty()) {
        return true;
    }
    const int depth = target->BitsPerPixel();
    // Views that share memory without starting at the same pixel cannot be ordered row by row:
    // such a source is read from a copy.
    std::optional<Bitmap> copy;
    std::optional<ConstBitmapView> copyView;
    if (sourceBitmap && sourceBitmap->Overlaps(*target) && !sourceBitmap->SameBits(*target)) {
        copy.emplace(Bitmap::CopyOf(*sourceBitmap));
        copyView.emplace(*copy);
        sourceBitmap = &*copyView;
    }
    std::optional<Converter> converter;
    if (sourceBitmap) {
        converter.emplace(FormatOf(*sourceBitmap), FormatOf(*target),
                          BlitRules(destination, *source));
    }
    const bool sameBitmap = sourceBitmap && sourceBitmap->SameBits(*target);
    std::vector<std::uint8_t> sourceBuffer;
    for (const Rect& part : parts) {
        std::optional<PatternRows> pattern;
        if (usesPattern) {
            pattern.emplace(destination, part.left, part.right);
            if (pattern->Clear()) {
                return true;
            }
        }
        const ByteSpan span = SpanOf(depth, part.left, part.right);
        const int dx = sourceX - x;
        const int dy = sourceY - y;
        const ByteSpan sourceSpan =
            sourceBitmap ? SpanOf(sourceBitmap->BitsPerPixel(), part.left + dx, part.right + dx)
                         : ByteSpan{};
        // Source rows can be combined in place when no conversion or bit shift is needed and
        // the source is another bitmap.
        const bool direct = converter && converter->Identity() &&
                            sourceSpan.pixelInByte == span.pixelInByte && !sameBitmap;
        if (sourceBitmap && !direct) {
            sourceBuffer.assign(span.count + 8, 0);
        }
        // Within one bitmap, rows are taken in the order that reads every source row before
        // it is overwritten.
        const bool bottomUp = sameBitmap && dy < 0;
        const int rows = part.Height();
        for (int i = 0; i < rows; ++i) {
            const int row = bottomUp ? part.bottom - 1 - i : part.top + i;
            const std::uint8_t* s = nullptr;
            if (sourceBitmap) {
                const std::uint8_t* sourceRow = sourceBitmap->Row(row + dy);
                if (direct) {
                    s = sourceRow + sourceSpan.first;
                } else if (converter->Identity() && sourceSpan.pixelInByte == span.pixelInByte) {
                    std::memcpy(sourceBuffer.data(), sourceRow + sourceSpan.first,
                                sourceSpan.count);
                    s = sourceBuffer.data();
                } else {
                    converter->ConvertRow(sourceRow, part.left + dx, nullptr, part.Width(),
                                          sourceBuffer.data(), span.pixelInByte);
                    s = sourceBuffer.data();
                }
            }
            const std::uint8_t* p = pattern ? pattern->Row(row) : nullptr;
            CombineRow(table, depth, target->Row(row), part.left, part.right, s, p);
        }
    }
    return true;
}

bool StretchBlt(DeviceContext& destination, int x, int y, int width, int height,
                const DeviceContext* source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, RasterOp rop) {
    const BitmapView* target = destination.Target();
    if (!target) {
        return false;
    }
    if (!RopUsesSource(rop)) {
        return PatBlt(destination, std::min(x, x + width), std::min(y, y + height), std::abs(width),
                      std::abs(height), rop);
    }
    const ConstBitmapView* sourceBitmap = source ? source->Source() : nullptr;
    if (!sourceBitmap) {
        return false;
    }
    const bool mirrorX = Normalise(x, width) != Normalise(sourceX, sourceWidth);
    const bool mirrorY = Normalise(y, height) != Normalise(sourceY, sourceHeight);
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
        return true;
    }
    if (width == sourceWidth && height == sourceHeight && !mirrorX && !mirrorY) {
        return BitBlt(destination, x, y, width, height, source, sourceX, sourceY, rop);
    }
    const bool halftone = destination.GetStretchBltMode() == StretchMode::Halftone;
    const int sourceW = sourceBitmap->Width();
    const int sourceH = sourceBitmap->Height();
    // Only destination pixels on the bitmap are mapped: [visible.left, visible.right) of the
    // destination rectangle, as offsets from x and y.
    const Rect visible =
        Rect::FromSize(x, y, width, height).Intersect(destination.Bounds()).Offset(-x, -y);
    if (visible.IsEmpty()) {
        return true;
    }
    std::vector<int> columns;
    std::vector<int> rowsMap;
    std::vector<Range> columnAreas;
    std::vector<Range> rowAreas;
    Range validX;
    Range validY;
    if (halftone) {
        columnAreas = AreaMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
        rowAreas = AreaMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
        // Clip every area to the source; areas wholly outside leave their pixels alone.
        for (auto& r : columnAreas) {
            r = {std::clamp(r.first, 0, sourceW), std::clamp(r.last, 0, sourceW)};
        }
        for (auto& r : rowAreas) {
            r = {std::clamp(r.first, 0, sourceH), std::clamp(r.last, 0, sourceH)};
        }
        validX = ValidInterval(visible.Width(), [&](int k) {
            return columnAreas[static_cast<std::size_t>(k)].last >
                   columnAreas[static_cast<std::size_t>(k)].first;
        });
        validY = ValidInterval(visible.Height(), [&](int k) {
            return rowAreas[static_cast<std::size_t>(k)].last >
                   rowAreas[static_cast<std::size_t>(k)].first;
        });
    } else {
        columns = SampleMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
        rowsMap = SampleMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
        validX = ValidInterval(visible.Width(), [&](int k) {
            const int c = columns[static_cast<std::size_t>(k)];
            return c >= 0 && c < sourceW;
        });
        validY = ValidInterval(visible.Height(), [&](int k) {
            const int r = rowsMap[static_cast<std::size_t>(k)];
            return r >= 0 && r < sourceH;
        });
    }
    // From here on, destination offsets k count from the visible rectangle's corner.
    x += visible.left;
    y += visible.top;
    const Rect area{x + validX.first, y + validY.first, x + validX.last, y + validY.last};
    const std::vector<Rect> parts = destination.ClipRects(area);
    if (parts.empty()) {
        return true;
    }
    const std::uint8_t table = RopIndex(rop);
    const int depth = target->BitsPerPixel();
    // A transfer within one bitmap reads from a copy, since stretched rows may overlap.
    std::optional<Bitmap> copy;
    std::optional<ConstBitmapView> copyView;
    if (sourceBitmap->Overlaps(*target)) {
        copy.emplace(Bitmap::CopyOf(*sourceBitmap));
        copyView.emplace(*copy);
        sourceBitmap = &*copyView;
    }
    Converter converter(FormatOf(*sourceBitmap), FormatOf(*target),
                        BlitRules(destination, *source));
    // Halftone reads source rows as 24-bit colour.
    std::optional<Converter> toColour;
    const int sourceDepth = sourceBitmap->BitsPerPixel();
    const bool directColour = sourceDepth == 24 || sourceDepth == 32;
    if (halftone && !directColour) {
        toColour.emplace(FormatOf(*sourceBitmap), Format{24, {}}, ConversionRules{});
    }
    for (const Rect& part : parts) {
        std::optional<PatternRows> pattern;
        if (RopUsesPattern(rop)) {
            pattern.emplace(destination, part.left, part.right);
            if (pattern->Clear()) {
                return true;
            }
        }
        const ByteSpan span = SpanOf(depth, part.left, part.right);
        const int count = part.Width();
        const int firstColumn = part.left - x;
        // Source columns the part's areas cover (areas run backwards when mirrored).
        int columnsFirst = 0;
        int columnsLast = 0;
        if (halftone) {
            const Range& a = columnAreas[static_cast<std::size_t>(firstColumn)];
            const Range& b = columnAreas[static_cast<std::size_t>(firstColumn + count - 1)];
            columnsFirst = std::min(a.first, b.first);
            columnsLast = std::max(a.last, b.last);
        }
        const int step = directColour ? sourceDepth / 8 : 3;
        const auto byteCount =
            static_cast<std::size_t>(columnsLast - columnsFirst) * static_cast<std::size_t>(step);
        // Destination rows [rowBegin, rowEnd) with their own buffers and converters, so that
        // large Halftone shrinks can share the rows out between threads.
        const auto runRows = [&](int rowBegin, int rowEnd, Converter rowConverter,
                                 std::optional<Converter> rowToColour) {
            std::vector<std::uint8_t> sourceBuffer(span.count + 8, 0);
            std::vector<std::uint16_t> narrowSums;
            std::vector<std::uint32_t> wideSums;
            std::vector<std::uint32_t> averages(static_cast<std::size_t>(count));
            std::vector<const std::uint8_t*> rowPointers;
            std::vector<std::vector<std::uint8_t>> colourRows;
            for (int row = rowBegin; row < rowEnd; ++row) {
                const int k = row - y;
                if (halftone) {
                    const Range& rows = rowAreas[static_cast<std::size_t>(k)];
                    const auto rowCount = static_cast<std::uint32_t>(rows.last - rows.first);
                    const bool narrow = rowCount <= 257;
                    if (narrow) {
                        narrowSums.resize(byteCount);
                    } else {
                        wideSums.resize(byteCount);
                    }
                    rowPointers.clear();
                    colourRows.resize(directColour ? 0 : rowCount);
                    for (int r = rows.first; r < rows.last; ++r) {
                        const std::uint8_t* bytes = sourceBitmap->Row(r);
                        if (!directColour) {
                            auto& converted = colourRows[static_cast<std::size_t>(r - rows.first)];
                            converted.resize(byteCount + 4);
                            rowToColour->ConvertRow(bytes, columnsFirst, nullptr,
                                                    columnsLast - columnsFirst, converted.data(),
                                                    0);
                            bytes = converted.data();
                        } else {
                            bytes += static_cast<std::ptrdiff_t>(columnsFirst) * step;
                        }
                        rowPointers.push_back(bytes);
                    }
                    if (narrow) {
                        SumRows<std::uint16_t>(rowPointers, byteCount, narrowSums.data());
                        AverageColumns(narrowSums.data(), step, columnAreas, firstColumn, count,
                                       columnsFirst, rowCount, averages.data());
                    } else {
                        SumRows<std::uint32_t>(rowPointers, byteCount, wideSums.data());
                        AverageColumns(wideSums.data(), step, columnAreas, firstColumn, count,
                                       columnsFirst, rowCount, averages.data());
                    }
                    for (int i = 0; i < count; ++i) {
                        WritePixelAny(depth, sourceBuffer.data(), span.pixelInByte + i,
                                      rowConverter.FromRGB(averages[static_cast<std::size_t>(i)]));
                    }
                } else {
                    rowConverter.ConvertRow(sourceBitmap->Row(rowsMap[static_cast<std::size_t>(k)]),
                                            0, columns.data() + firstColumn, count,
                                            sourceBuffer.data(), span.pixelInByte);
                }
                const std::uint8_t* p = pattern ? pattern->Row(row) : nullptr;
                CombineRow(table, depth, target->Row(row), part.left, part.right,
                           sourceBuffer.data(), p);
            }
        };
        // Shrinking a large picture reads far more than it writes: worth every core.
        const std::int64_t sourceBytes =
            halftone ? static_cast<std::int64_t>(byteCount) * sourceH : 0;
        const int threads = sourceBytes >= (std::int64_t{16} << 20)
                                ? std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, 8)
                                : 1;
        if (threads <= 1 || part.Height() < 2 * threads) {
            runRows(part.top, part.bottom, converter, toColour);
            continue;
        }
        // Rows are handed out in small batches, so that a thread the system delays does not
        // hold up the others.
        std::atomic<int> next{part.top};
        constexpr int kBatch = 8;
        const auto worker = [&] {
            for (int begin = next.fetch_add(kBatch); begin < part.bottom;
                 begin = next.fetch_add(kBatch)) {
                runRows(begin, std::min(part.bottom, begin + kBatch), converter, toColour);
            }
        };
        // Helpers come from Qt's global pool, whose threads stay alive between calls (fresh
        // threads start behind every other task on a busy machine). A helper the pool cannot
        // start at once is simply not waited for: this thread takes its batches.
        std::latch done(threads - 1);
        for (int i = 1; i < threads; ++i) {
            if (!QThreadPool::globalInstance()->tryStart([&] {
                    worker();
                    done.count_down();
                })) {
                done.count_down();
            }
        }
        worker();
        done.wait();
    }
    return true;
}

bool TransparentBlt(DeviceContext& destination, int x, int y, int width, int height,
                    const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, ColorRef transparent) {
    const BitmapView* target = destination.Target();
    const ConstBitmapView* sourceBitmap = source.Source();
    if (!target || !sourceBitmap) {
        return false;
    }
    const bool mirrorX = Normalise(x, width) != Normalise(sourceX, sourceWidth);
    const bool mirrorY = Normalise(y, height) != Normalise(sourceY, sourceHeight);
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
        return true;
    }
    std::optional<Bitmap> copy;
    std::optional<ConstBitmapView> copyView;
    if (sourceBitmap->Overlaps(*target)) {
        copy.emplace(Bitmap::CopyOf(*sourceBitmap));
        copyView.emplace(*copy);
        sourceBitmap = &*copyView;
    }
    const Rect visible =
        Rect::FromSize(x, y, width, height).Intersect(destination.Bounds()).Offset(-x, -y);
    if (visible.IsEmpty()) {
        return true;
    }
    const std::vector<int> columns =
        SampleMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
    const std::vector<int> rowsMap =
        SampleMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
    x += visible.left;
    y += visible.top;
    Converter converter(FormatOf(*sourceBitmap), FormatOf(*target), BlitRules(destination, source));
    const std::uint32_t key = SwapRB(ColorToRGB(transparent) & 0xFFFFFF);
    const int sourceDepth = sourceBitmap->BitsPerPixel();
    const int depth = target->BitsPerPixel();
    for (const Rect& part :
         destination.ClipRects(Rect::FromSize(x, y, visible.Width(), visible.Height()))) {
        for (int row = part.top; row < part.bottom; ++row) {
            const int sourceRowIndex = rowsMap[static_cast<std::size_t>(row - y)];
            if (sourceRowIndex < 0 || sourceRowIndex >= sourceBitmap->Height()) {
                continue;
            }
            const std::uint8_t* sourceRow = sourceBitmap->Row(sourceRowIndex);
            std::uint8_t* out = target->Row(row);
            for (int column = part.left; column < part.right; ++column) {
                const int sx = columns[static_cast<std::size_t>(column - x)];
                if (sx < 0 || sx >= sourceBitmap->Width()) {
                    continue;
                }
                const std::uint32_t value = ReadPixelAny(sourceDepth, sourceRow, sx);
                if (converter.SourceRGB(value) != key) {
                    WritePixelAny(depth, out, column, converter.Convert(value));
                }
            }
        }
    }
    return true;
}

} // namespace gdi
