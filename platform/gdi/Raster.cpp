/*
 * Carries out block transfers on stored pixel bits. BitBlt clips to the source bitmap and to the
 * destination's clip rectangles, then for each part builds the brush rows. It takes each source
 * row in place, or copied or converted into a buffer laid out like the destination bytes, and
 * hands it to CombineRow. CombineRow runs the ApplyRop kernel and restores the bits outside the
 * span below 8 bits a pixel. PatBlt is BitBlt without a source; TransparentBlt samples the source
 * pixel by pixel instead.
 */
#include "platform/gdi/Raster.h"

#include "platform/gdi/Raster_p.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace gdi {

using detail::BlitRules;
using detail::ByteSpan;
using detail::CombineRow;
using detail::ConversionRules;
using detail::Converter;
using detail::Format;
using detail::FormatOf;
using detail::Normalise;
using detail::PatternRows;
using detail::SampleMap;
using detail::SpanOf;

namespace {

// ---- Raster operation kernels -------------------------------------------------------------

// Applies f(p, s, d) to n bytes. Operations without a source or pattern get their own
// instantiation (UsesS, UsesP false), so that every loop is a plain byte loop the compiler
// vectorises; rows never overlap (sources that could are copied to a buffer first).
template <bool UsesS, bool UsesP, class F>
void Kernel(std::uint8_t* __restrict d, const std::uint8_t* __restrict s,
            const std::uint8_t* __restrict p, std::size_t n, F f) {
    // With UsesS or UsesP false the operand is a constant 0, so s or p may then be nullptr.
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(f(UsesP ? p[i] : 0, UsesS ? s[i] : 0, d[i]));
    }
}

} // namespace

namespace detail {

void ApplyRop(std::uint8_t table, std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
              std::size_t n) {
    using B = unsigned;
    // Each named case matches what the minterm loop below gives for its table: 0x88 has only bits
    // 3 and 7 set, where s and d are both 1, hence s & d.
    switch (table) {
    case 0xCC: // SRCCOPY
        // memmove, as CombineBytes lets the rows overlap for SRCCOPY.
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
    // Bit k of table is the result for bits p, s, d with k = p<<2 | s<<1 | d. For example,
    // PATPAINT (0xFB) at p 0, s 1, d 0 reads bit 2, which is clear, giving 0.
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
    // memcpy needs no alignment of the rows; a null s or p stays a zero word.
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
        // The complemented zero high bits of the widened byte are dropped by the cast.
        d[i] = static_cast<std::uint8_t>(general(p ? p[i] : 0, s ? s[i] : 0, W{d[i]}));
    }
}

// ---- Rows of a transfer -------------------------------------------------------------------

ByteSpan SpanOf(int depth, int left, int right) {
    // 64-bit, so a coordinate times 32 cannot overflow. Depth 4, left 3, right 8: firstBit 12 and
    // endBit 32 give first 1, count 3 and pixelInByte 1.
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
    // Below 8 bits whole bytes are combined, so the edge bytes are saved to restore the
    // neighbouring pixels; when both edges are one byte, both repairs use the same saved value.
    const std::uint8_t firstByte = d[0];
    const std::uint8_t lastByte = d[span.count - 1];
    ApplyRop(table, d, s, p, span.count);
    const int headBits = static_cast<int>((std::int64_t{left} * depth) % 8);
    const int tailBits = static_cast<int>((std::int64_t{right} * depth) % 8);
    if (headBits != 0) {
        // Pixels fill a byte from its top bit, so headBits 4 keeps 0xF0, the pixel before left.
        const auto keep = static_cast<std::uint8_t>(0xFF00 >> headBits);
        d[0] = static_cast<std::uint8_t>((d[0] & ~keep) | (firstByte & keep));
    }
    if (tailBits != 0) {
        // tailBits 4 keeps 0x0F, the pixel at right.
        const auto keep = static_cast<std::uint8_t>(0xFF >> tailBits);
        d[span.count - 1] =
            static_cast<std::uint8_t>((d[span.count - 1] & ~keep) | (lastByte & keep));
    }
}

Format FormatOf(ConstBitmapView bitmap) {
    return {bitmap.BitsPerPixel(), bitmap.Palette()};
}

ConversionRules BlitRules(const DeviceContext& destination, const DeviceContext& source) {
    // Monochrome 0 and 1 take the destination's text and background colours; colour to monochrome
    // compares with the source context's background.
    ConversionRules rules;
    rules.monoByColors = true;
    rules.monoZero = destination.ToRGB(destination.GetTextColor());
    rules.monoOne = destination.ToRGB(destination.GetBkColor());
    rules.toMonoByBackground = true;
    rules.background = source.ToRGB(source.GetBkColor());
    rules.keepIndices = true;
    return rules;
}

PatternRows::PatternRows(const DeviceContext& dc, int left, int right) {
    const Brush& brush = dc.GetBrush();
    // rows_ stays empty, which Clear() reports.
    if (brush.style == BrushStyle::Clear) {
        return;
    }
    const ConstBitmapView& target = *dc.Source();
    depth_ = target.BitsPerPixel();
    std::uint32_t values[8][8];
    // A brush without a pattern bitmap, or with an empty one, draws solid: one row, returned by
    // Row for every y.
    solid_ = brush.style == BrushStyle::Solid || !brush.pattern || brush.pattern->Empty();
    if (solid_) {
        const std::uint32_t value = dc.PixelValue(brush.color);
        for (auto& row : values) {
            std::fill(std::begin(row), std::end(row), value);
        }
    } else {
        const Bitmap& pattern = *brush.pattern;
        // Unlike BlitRules, the colour-to-monochrome background comes from this same context.
        ConversionRules rules;
        rules.monoByColors = true;
        rules.monoZero = dc.ToRGB(dc.GetTextColor());
        rules.monoOne = dc.ToRGB(dc.GetBkColor());
        rules.toMonoByBackground = true;
        rules.background = dc.ToRGB(dc.GetBkColor());
        Converter converter(FormatOf(pattern), FormatOf(target), rules);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Smaller patterns repeat by modulo: a 2 by 2 pattern fills values[y][x] from its
                // pixel (x % 2, y % 2).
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
    // The span's bytes plus eight spare; pixels start at pixelInByte so the bytes line up with the
    // destination's.
    rows_.assign(static_cast<std::size_t>(rowCount), std::vector<std::uint8_t>(span.count + 8));
    for (int y = 0; y < rowCount; ++y) {
        std::uint8_t* out = rows_[static_cast<std::size_t>(y)].data();
        const auto& rowValues = values[y];
        for (int i = 0; i < count; ++i) {
            // Columns follow absolute x from the brush origin, anchoring the pattern across parts:
            // origin.x 3 with x 5 gives column 2, and with x 2 gives (-1) & 7 = 7; Row(y) does the
            // same vertically.
            WritePixelAny(depth_, out, span.pixelInByte + i, rowValues[(left + i - origin.x) & 7]);
        }
    }
    originY_ = origin.y;
}

// Normalises a possibly negative extent: the start moves to the lower edge; returns whether the
// extent was negative.
bool Normalise(int& start, int& extent) {
    if (extent >= 0) {
        return false;
    }
    // INT32_MIN has no positive int, so it becomes INT32_MAX. Start 10 with extent -4 becomes
    // start 6 with extent 4.
    extent = extent == INT32_MIN ? INT32_MAX : -extent;
    start = Rect::Clamp(std::int64_t{start} - extent);
    return true;
}

// For every destination index k of [first, last) out of extent, the source index
// start + trunc(k * span / extent), mirrored when asked.
std::vector<int> SampleMap(int first, int last, int extent, int start, int span, bool mirror) {
    std::vector<int> map(static_cast<std::size_t>(last - first));
    for (int k = first; k < last; ++k) {
        // Extent 4 over span 2 gives offsets 0, 0, 1, 1, or 1, 1, 0, 0 when mirrored.
        const auto offset = static_cast<int>(std::int64_t{k} * span / extent);
        map[static_cast<std::size_t>(k - first)] =
            Rect::Clamp(std::int64_t{start} + (mirror ? span - 1 - offset : offset));
    }
    return map;
}

std::vector<Range> AreaMap(int first, int last, int extent, int start, int span, bool mirror) {
    std::vector<Range> map(static_cast<std::size_t>(last - first));
    for (int k = first; k < last; ++k) {
        const std::int64_t a = std::int64_t{k} * span / extent;
        // b is at least a + 1, so every index covers a source pixel. Extent 4 over span 2 gives
        // [0,1), [0,1), [1,2), [1,2). Extent 2 over span 4 gives [0,2), [2,4), or [2,4), [0,2)
        // when mirrored.
        const std::int64_t b = std::max(a + 1, (std::int64_t{k} + 1) * span / extent);
        map[static_cast<std::size_t>(k - first)] =
            mirror ? Range{Rect::Clamp(start + span - b), Rect::Clamp(start + span - a)}
                   : Range{Rect::Clamp(start + a), Rect::Clamp(start + b)};
    }
    return map;
}

} // namespace detail

void CombineBytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t count,
                  RasterOp rop) {
    // No pattern is passed, so pattern operations do nothing.
    if (!RopUsesPattern(rop)) {
        detail::ApplyRop(RopIndex(rop), destination, source, nullptr, count);
    }
}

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
    // The source is consulted only when the operation reads it.
    const ConstBitmapView* sourceBitmap = usesSource && source ? source->Source() : nullptr;
    if (usesSource && !sourceBitmap) {
        return false;
    }
    // Checked after the failure checks, so a missing target or source still returns false for an
    // empty rectangle.
    if (width <= 0 || height <= 0 || table == 0xAA) {
        return true;
    }
    Rect area = Rect::FromSize(x, y, width, height);
    if (sourceBitmap) {
        // Limited to the source bitmap and moved into destination coordinates: x 10, sourceX 0 and
        // width 50 on a 20-pixel source leave columns [10, 30).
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
    // Views with the same bits need no copy; the row order below handles them.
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
        // Pattern rows are laid out for each part's own span, so they are rebuilt per part.
        std::optional<PatternRows> pattern;
        if (usesPattern) {
            pattern.emplace(destination, part.left, part.right);
            // A clear brush ends the call with success and nothing drawn.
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
        // Reading in place needs another bitmap because the kernels take __restrict rows;
        // otherwise rows go through a buffer of the span's bytes plus eight.
        if (sourceBitmap && !direct) {
            sourceBuffer.assign(span.count + 8, 0);
        }
        // Within one bitmap, rows are taken in the order that reads every source row before
        // it is overwritten.
        const bool bottomUp = sameBitmap && dy < 0;
        const int rows = part.Height();
        for (int i = 0; i < rows; ++i) {
            // This matters for dy < 0 within one bitmap. With sourceY 5 and y 10, going top down
            // would write row 10 before it is read for row 15.
            const int row = bottomUp ? part.bottom - 1 - i : part.top + i;
            const std::uint8_t* s = nullptr;
            if (sourceBitmap) {
                const std::uint8_t* sourceRow = sourceBitmap->Row(row + dy);
                if (direct) {
                    s = sourceRow + sourceSpan.first;
                } else if (converter->Identity() && sourceSpan.pixelInByte == span.pixelInByte) {
                    // Same format and alignment but the target's own bits: the row is copied
                    // before combining.
                    std::memcpy(sourceBuffer.data(), sourceRow + sourceSpan.first,
                                sourceSpan.count);
                    s = sourceBuffer.data();
                } else {
                    // Converts part.Width() pixels from source x part.left + dx, written from
                    // pixel pixelInByte to line up with the destination span.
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

bool TransparentBlt(DeviceContext& destination, int x, int y, int width, int height,
                    const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, ColorRef transparent) {
    const BitmapView* target = destination.Target();
    const ConstBitmapView* sourceBitmap = source.Source();
    if (!target || !sourceBitmap) {
        return false;
    }
    // Both sides are normalised; the picture is mirrored when exactly one extent was negative.
    const bool mirrorX = Normalise(x, width) != Normalise(sourceX, sourceWidth);
    const bool mirrorY = Normalise(y, height) != Normalise(sourceY, sourceHeight);
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) {
        return true;
    }
    std::optional<Bitmap> copy;
    std::optional<ConstBitmapView> copyView;
    // Unlike BitBlt, any overlap, even with the same bits, reads from a copy.
    if (sourceBitmap->Overlaps(*target)) {
        copy.emplace(Bitmap::CopyOf(*sourceBitmap));
        copyView.emplace(*copy);
        sourceBitmap = &*copyView;
    }
    // The visible part relative to (x, y): x -5 with width 20 on bounds starting at 0 gives
    // columns [5, 20).
    const Rect visible =
        Rect::FromSize(x, y, width, height).Intersect(destination.Bounds()).Offset(-x, -y);
    if (visible.IsEmpty()) {
        return true;
    }
    // The maps cover only visible indices; once x and y move by visible.left and visible.top,
    // column - x and row - y index them from 0.
    const std::vector<int> columns =
        SampleMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
    const std::vector<int> rowsMap =
        SampleMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
    x += visible.left;
    y += visible.top;
    Converter converter(FormatOf(*sourceBitmap), FormatOf(*target), BlitRules(destination, source));
    // The key is in pixel order (0x00RRGGBB) and is compared with converter.SourceRGB of each raw
    // source pixel.
    const std::uint32_t key = SwapRB(ColorToRGB(transparent) & 0xFFFFFF);
    const int sourceDepth = sourceBitmap->BitsPerPixel();
    const int depth = target->BitsPerPixel();
    for (const Rect& part :
         destination.ClipRects(Rect::FromSize(x, y, visible.Width(), visible.Height()))) {
        for (int row = part.top; row < part.bottom; ++row) {
            const int sourceRowIndex = rowsMap[static_cast<std::size_t>(row - y)];
            // Samples outside the source bitmap leave the destination pixel unchanged.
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
                    // Kept pixels are written as converted values, with no raster operation.
                    WritePixelAny(depth, out, column, converter.Convert(value));
                }
            }
        }
    }
    return true;
}

} // namespace gdi
