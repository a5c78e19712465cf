#pragma once
// Private to the raster layer: the row kernels and the pieces block transfers and stretches
// share (byte spans of rows, the brush as rows, the sampling maps of a stretch).

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/PixelRows_p.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace gdi::detail {

// ---- Row kernels ----------------------------------------------------------------------------

// Applies the truth table (RopIndex) to n bytes of d with n bytes of s and p (either may be
// nullptr when the table does not use it). Every truth table works, through its minterms; the
// common codes have loops of their own. s and p never overlap d, except for SRCCOPY.
void ApplyRop(std::uint8_t table, std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* p,
              std::size_t n);

// Byte range of pixels [left, right) of a row and the pixel index of left within its first byte.
struct ByteSpan {
    std::size_t first = 0;
    std::size_t count = 0;
    int pixelInByte = 0;
};

ByteSpan SpanOf(int depth, int left, int right);

// Applies the operation to one destination row span, keeping the bits outside [left, right)
// of the first and last byte. s and p hold the span's bytes aligned as the destination's.
void CombineRow(std::uint8_t table, int depth, std::uint8_t* dstRow, int left, int right,
                const std::uint8_t* s, const std::uint8_t* p);

// ---- Formats and the brush ------------------------------------------------------------------

Format FormatOf(ConstBitmapView bitmap);

// How a transfer converts a source's pixels (Raster.h: colour and monochrome rules).
ConversionRules BlitRules(const DeviceContext& destination, const DeviceContext& source);

// The brush as eight rows of destination bytes covering [left, right), each row shifted by the
// brush origin. Empty when the brush is clear.
class PatternRows {
public:
    PatternRows(const DeviceContext& dc, int left, int right);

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

// ---- Sampling maps of a stretch --------------------------------------------------------------

// Normalises a possibly negative extent: the start moves to the lower edge; returns whether the
// extent was negative.
bool Normalise(int& start, int& extent);

// For every destination index k of [first, last) out of extent, the source index
// start + trunc(k * span / extent), mirrored when asked.
std::vector<int> SampleMap(int first, int last, int extent, int start, int span, bool mirror);

// The source range [first, last) each destination index averages in Halftone mode.
struct Range {
    int first = 0;
    int last = 0;
};
std::vector<Range> AreaMap(int first, int last, int extent, int start, int span, bool mirror);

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

} // namespace gdi::detail
