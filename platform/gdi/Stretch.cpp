// Stretching block transfers: where each destination pixel samples (ColorOnColor) or which
// source area it averages (Halftone), the averaging of one destination row, and the fan-out of
// large shrinks over threads.

#include "platform/gdi/Raster.h"
#include "platform/gdi/Raster_p.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gdi {

namespace {

using detail::AreaMap;
using detail::BlitRules;
using detail::ByteSpan;
using detail::CombineRow;
using detail::ConversionRules;
using detail::Converter;
using detail::Format;
using detail::FormatOf;
using detail::Normalise;
using detail::PatternRows;
using detail::Range;
using detail::SampleMap;
using detail::SpanOf;
using detail::ValidInterval;

// ---- Sampling -------------------------------------------------------------------------------

// Where the visible destination pixels of a stretch read, as offsets from the visible
// rectangle's corner: a source column and row each (ColorOnColor), or a source range of
// columns and rows each (Halftone), and the intervals whose samples lie on the source.
struct StretchMap {
    std::vector<int> columns;
    std::vector<int> rows;
    std::vector<Range> columnAreas;
    std::vector<Range> rowAreas;
    Range validX;
    Range validY;
};

StretchMap MapStretch(bool halftone, const Rect& visible, int width, int height, int sourceX,
                      int sourceY, int sourceWidth, int sourceHeight, bool mirrorX, bool mirrorY,
                      int sourceW, int sourceH) {
    StretchMap map;
    if (halftone) {
        auto& columnAreas = map.columnAreas;
        auto& rowAreas = map.rowAreas;
        columnAreas = AreaMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
        rowAreas = AreaMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
        // Clip every area to the source; areas wholly outside leave their pixels alone.
        for (auto& r : columnAreas) {
            r = {std::clamp(r.first, 0, sourceW), std::clamp(r.last, 0, sourceW)};
        }
        for (auto& r : rowAreas) {
            r = {std::clamp(r.first, 0, sourceH), std::clamp(r.last, 0, sourceH)};
        }
        map.validX = ValidInterval(visible.Width(), [&](int k) {
            return columnAreas[static_cast<std::size_t>(k)].last >
                   columnAreas[static_cast<std::size_t>(k)].first;
        });
        map.validY = ValidInterval(visible.Height(), [&](int k) {
            return rowAreas[static_cast<std::size_t>(k)].last >
                   rowAreas[static_cast<std::size_t>(k)].first;
        });
    } else {
        auto& columns = map.columns;
        auto& rows = map.rows;
        columns = SampleMap(visible.left, visible.right, width, sourceX, sourceWidth, mirrorX);
        rows = SampleMap(visible.top, visible.bottom, height, sourceY, sourceHeight, mirrorY);
        map.validX = ValidInterval(visible.Width(), [&](int k) {
            const int c = columns[static_cast<std::size_t>(k)];
            return c >= 0 && c < sourceW;
        });
        map.validY = ValidInterval(visible.Height(), [&](int k) {
            const int r = rows[static_cast<std::size_t>(k)];
            return r >= 0 && r < sourceH;
        });
    }
    return map;
}

// ---- Averaging ------------------------------------------------------------------------------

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

// The source columns [first, last) a part's Halftone areas cover, and how they are read: step
// bytes a pixel, straight from 24 or 32-bit rows or else through a conversion to 24 bits.
struct AreaColumns {
    int first = 0;
    int last = 0;
    int step = 3;
    bool directColour = true;
    std::size_t Bytes() const {
        return static_cast<std::size_t>(last - first) * static_cast<std::size_t>(step);
    }
};

// Buffers of one thread's Halftone rows, kept from row to row.
struct AverageBuffers {
    std::vector<std::uint16_t> narrowSums;
    std::vector<std::uint32_t> wideSums;
    std::vector<const std::uint8_t*> rowPointers;
    std::vector<std::vector<std::uint8_t>> colourRows;
};

// The average colours (0x00RRGGBB) of count destination pixels from firstColumn on, over the
// source rows of rows: the covered rows summed column by column, then each pixel's columns.
void AverageRow(const ConstBitmapView& source, const Range& rows,
                const std::vector<Range>& columnAreas, int firstColumn, int count,
                const AreaColumns& area, std::optional<Converter>& toColour,
                AverageBuffers& buffers, std::uint32_t* averages) {
    const auto rowCount = static_cast<std::uint32_t>(rows.last - rows.first);
    const std::size_t byteCount = area.Bytes();
    const bool narrow = rowCount <= 257;
    if (narrow) {
        buffers.narrowSums.resize(byteCount);
    } else {
        buffers.wideSums.resize(byteCount);
    }
    buffers.rowPointers.clear();
    buffers.colourRows.resize(area.directColour ? 0 : rowCount);
    for (int r = rows.first; r < rows.last; ++r) {
        const std::uint8_t* bytes = source.Row(r);
        if (!area.directColour) {
            auto& converted = buffers.colourRows[static_cast<std::size_t>(r - rows.first)];
            converted.resize(byteCount + 4);
            toColour->ConvertRow(bytes, area.first, nullptr, area.last - area.first,
                                 converted.data(), 0);
            bytes = converted.data();
        } else {
            bytes += static_cast<std::ptrdiff_t>(area.first) * area.step;
        }
        buffers.rowPointers.push_back(bytes);
    }
    if (narrow) {
        SumRows<std::uint16_t>(buffers.rowPointers, byteCount, buffers.narrowSums.data());
        AverageColumns(buffers.narrowSums.data(), area.step, columnAreas, firstColumn, count,
                       area.first, rowCount, averages);
    } else {
        SumRows<std::uint32_t>(buffers.rowPointers, byteCount, buffers.wideSums.data());
        AverageColumns(buffers.wideSums.data(), area.step, columnAreas, firstColumn, count,
                       area.first, rowCount, averages);
    }
}

// ---- Threads --------------------------------------------------------------------------------

// Runs run(begin, end) over the rows [first, last): on this thread alone, or in small batches
// shared with up to threads - 1 helpers, so that a thread the system delays does not hold up
// the others.
template <class Run> void ForEachRowBatch(int first, int last, int threads, const Run& run) {
    if (threads <= 1 || last - first < 2 * threads) {
        run(first, last);
        return;
    }
    std::atomic<int> next{first};
    constexpr int kBatch = 8;
    const auto worker = [&] {
        for (int begin = next.fetch_add(kBatch); begin < last; begin = next.fetch_add(kBatch)) {
            run(begin, std::min(last, begin + kBatch));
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

// Shrinking a large picture reads far more than it writes: worth every core.
int ThreadsFor(std::int64_t sourceBytes) {
    return sourceBytes >= (std::int64_t{16} << 20)
               ? std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, 8)
               : 1;
}

// What every part of a stretch shares: where its pixels go and come from, how they are
// mapped and converted, and the operation. x and y are the visible rectangle's corner.
struct StretchJob {
    const BitmapView& target;
    const ConstBitmapView& source;
    const StretchMap& map;
    const Converter& converter;
    const std::optional<Converter>& toColour;
    int x = 0;
    int y = 0;
    int depth = 0;
    int sourceDepth = 0;
    std::uint8_t table = 0;
    bool halftone = false;
    bool directColour = false;
};

// Stretches one clip rectangle of the destination, its rows shared out between threads when
// the source is large.
void StretchPart(const StretchJob& job, const Rect& part, const PatternRows* pattern) {
    const ByteSpan span = SpanOf(job.depth, part.left, part.right);
    const int count = part.Width();
    const int firstColumn = part.left - job.x;
    // Source columns the part's areas cover (areas run backwards when mirrored).
    AreaColumns columns;
    columns.directColour = job.directColour;
    columns.step = job.directColour ? job.sourceDepth / 8 : 3;
    if (job.halftone) {
        const Range& a = job.map.columnAreas[static_cast<std::size_t>(firstColumn)];
        const Range& b = job.map.columnAreas[static_cast<std::size_t>(firstColumn + count - 1)];
        columns.first = std::min(a.first, b.first);
        columns.last = std::max(a.last, b.last);
    }
    // Destination rows [rowBegin, rowEnd) with their own buffers and converters, so that
    // threads can share the rows out.
    const auto runRows = [&](int rowBegin, int rowEnd) {
        Converter rowConverter = job.converter;
        std::optional<Converter> rowToColour = job.toColour;
        std::vector<std::uint8_t> sourceBuffer(span.count + 8, 0);
        std::vector<std::uint32_t> averages(static_cast<std::size_t>(count));
        AverageBuffers buffers;
        for (int row = rowBegin; row < rowEnd; ++row) {
            const auto k = static_cast<std::size_t>(row - job.y);
            if (job.halftone) {
                AverageRow(job.source, job.map.rowAreas[k], job.map.columnAreas, firstColumn, count,
                           columns, rowToColour, buffers, averages.data());
                for (int i = 0; i < count; ++i) {
                    WritePixelAny(job.depth, sourceBuffer.data(), span.pixelInByte + i,
                                  rowConverter.FromRGB(averages[static_cast<std::size_t>(i)]));
                }
            } else {
                rowConverter.ConvertRow(job.source.Row(job.map.rows[k]), 0,
                                        job.map.columns.data() + firstColumn, count,
                                        sourceBuffer.data(), span.pixelInByte);
            }
            const std::uint8_t* p = pattern ? pattern->Row(row) : nullptr;
            CombineRow(job.table, job.depth, job.target.Row(row), part.left, part.right,
                       sourceBuffer.data(), p);
        }
    };
    const int threads = ThreadsFor(
        job.halftone ? static_cast<std::int64_t>(columns.Bytes()) * job.source.Height() : 0);
    ForEachRowBatch(part.top, part.bottom, threads, runRows);
}

} // namespace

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
    const int sourceH = sourceBitmap->Height();
    // Only destination pixels on the bitmap are mapped: [visible.left, visible.right) of the
    // destination rectangle, as offsets from x and y.
    const Rect visible =
        Rect::FromSize(x, y, width, height).Intersect(destination.Bounds()).Offset(-x, -y);
    if (visible.IsEmpty()) {
        return true;
    }
    const StretchMap map =
        MapStretch(halftone, visible, width, height, sourceX, sourceY, sourceWidth, sourceHeight,
                   mirrorX, mirrorY, sourceBitmap->Width(), sourceH);
    // From here on, destination offsets k count from the visible rectangle's corner.
    x += visible.left;
    y += visible.top;
    const Rect area{x + map.validX.first, y + map.validY.first, x + map.validX.last,
                    y + map.validY.last};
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
    const StretchJob job{*target, *sourceBitmap, map,         converter, toColour, x,
                         y,       depth,         sourceDepth, table,     halftone, directColour};
    for (const Rect& part : parts) {
        std::optional<PatternRows> pattern;
        if (RopUsesPattern(rop)) {
            pattern.emplace(destination, part.left, part.right);
            if (pattern->Clear()) {
                return true;
            }
        }
        StretchPart(job, part, pattern ? &*pattern : nullptr);
    }
    return true;
}

} // namespace gdi
