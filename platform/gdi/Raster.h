#pragma once
// Block transfers with ternary raster operations.
//
// A raster operation code carries its truth table in bits 16-23: bit (p << 2 | s << 1 | d)
// of that byte is the result for pattern bit p, source bit s and destination bit d. The
// operations work on stored pixel bits, so on indexed bitmaps of equal depth they combine the
// index values. When depths differ the source is converted to the destination's format first:
//  - colour to monochrome: pixels equal to the source context's background colour become 1
//    (white), all others 0;
//  - monochrome to colour: 0 becomes the destination context's text colour, 1 its background
//    colour;
//  - to an indexed bitmap: the nearest entry of the destination's colour table.
// The pattern is the destination context's brush, anchored at its brush origin.
// All calls clip to both bitmaps and the destination's clip region; they return false only
// when there is nothing to draw on (no bitmap selected, or a source is needed and missing).

#include "platform/gdi/DeviceContext.h"

#include <cstddef>
#include <cstdint>

namespace gdi {

using RasterOp = std::uint32_t;

constexpr RasterOp SRCCOPY = 0x00CC0020;
constexpr RasterOp SRCPAINT = 0x00EE0086;
constexpr RasterOp SRCAND = 0x008800C6;
constexpr RasterOp SRCINVERT = 0x00660046;
constexpr RasterOp SRCERASE = 0x00440328;
constexpr RasterOp NOTSRCCOPY = 0x00330008;
constexpr RasterOp NOTSRCERASE = 0x001100A6;
constexpr RasterOp MERGECOPY = 0x00C000CA;
constexpr RasterOp MERGEPAINT = 0x00BB0226;
constexpr RasterOp PATCOPY = 0x00F00021;
constexpr RasterOp PATPAINT = 0x00FB0A09;
constexpr RasterOp PATINVERT = 0x005A0049;
constexpr RasterOp DSTINVERT = 0x00550009;
constexpr RasterOp BLACKNESS = 0x00000042;
constexpr RasterOp WHITENESS = 0x00FF0062;

// The truth-table byte of a code, and a code made from a truth-table byte.
constexpr std::uint8_t RopIndex(RasterOp rop) {
    return static_cast<std::uint8_t>(rop >> 16);
}
constexpr RasterOp TernaryRop(std::uint8_t index) {
    return RasterOp{index} << 16;
}
constexpr bool RopUsesSource(RasterOp rop) {
    const auto t = RopIndex(rop);
    return ((t >> 2) & 0x33) != (t & 0x33);
}
constexpr bool RopUsesPattern(RasterOp rop) {
    const auto t = RopIndex(rop);
    return ((t >> 4) & 0x0F) != (t & 0x0F);
}
constexpr bool RopUsesDestination(RasterOp rop) {
    const auto t = RopIndex(rop);
    return ((t >> 1) & 0x55) != (t & 0x55);
}

bool BitBlt(DeviceContext& destination, int x, int y, int width, int height,
            const DeviceContext* source, int sourceX, int sourceY, RasterOp rop);

// Stretches the source rectangle onto the destination rectangle with the destination's
// stretch mode. Negative widths or heights on one side mirror the picture.
// ColorOnColor (and the two monochrome modes): destination column k takes source column
// sourceX + trunc(k * sourceWidth / width), rows likewise. Halftone: each destination pixel is
// the average colour of the source pixels it covers.
bool StretchBlt(DeviceContext& destination, int x, int y, int width, int height,
                const DeviceContext* source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, RasterOp rop);

bool PatBlt(DeviceContext& destination, int x, int y, int width, int height, RasterOp rop);

// Applies rop to count bytes of a destination row with as many bytes of a source row of the
// same format, byte for byte (the block transfers' own row kernels). Operations that use the
// pattern leave the row alone. The rows may overlap for SRCCOPY only.
void CombineBytes(std::uint8_t* destination, const std::uint8_t* source, std::size_t count,
                  RasterOp rop);

// Copies the source rectangle stretched (ColorOnColor sampling) onto the destination,
// leaving out every source pixel whose colour is transparent (compared as plain RGB).
bool TransparentBlt(DeviceContext& destination, int x, int y, int width, int height,
                    const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                    int sourceHeight, ColorRef transparent);

} // namespace gdi
