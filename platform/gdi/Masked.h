#pragma once
// Drawing through a mask: destination = (destination AND mask) OR (source AND NOT mask), so
// that white (all ones) mask pixels keep the destination and black ones show the source.
//
// The combination takes four transfers and a scratch bitmap; every caller runs the same
// sequence (MaskedSequence), whether its mask and source are contexts (MaskedBlt,
// MaskedStretchBlt) or pictures that draw themselves tile by tile.
// Masks and sources are converted as the single transfers convert them (Raster.h), each into
// the bitmap it is drawn on; a scratch in the destination's format gives exactly the pixels of
// the destination's own transfers.

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"

#include <cstdint>

namespace gdi {

// D AND NOT S: the destination kept where the source is clear.
constexpr RasterOp kKeepWhereSourceClear = TernaryRop(0x22);

// The order in which the scratch receives NOT mask AND source.
enum class MaskedSteps {
    // scratch = NOT mask, then scratch AND= source (the mask converted for each bitmap).
    InverseMaskFirst,
    // scratch = source, then scratch AND= NOT mask: for sources that only fill (SRCCOPY).
    SourceFirst,
    // scratch = mask, destination AND= scratch, scratch = source AND NOT scratch: the mask is
    // converted once, into the scratch, which must have the destination's format and colours.
    MaskOnce,
};

// The sequence for any kind of picture: destination and scratch may be contexts or pictures
// that draw themselves. drawMask(target, at, rop) and drawSource(target, at, rop) draw the mask
// or source rectangle with its top-left corner at point at of target (destination at at,
// scratch at scratchAt); combine(rop) transfers the scratch's rectangle onto the destination's
// with rop. Each returns false on failure, which stops the draw. Returns whether every step
// succeeded.
template <class Target, class Scratch, class DrawMask, class DrawSource, class Combine>
bool MaskedSequence(Target& destination, Point at, Scratch& scratch, Point scratchAt,
                    MaskedSteps steps, DrawMask&& drawMask, DrawSource&& drawSource,
                    Combine&& combine) {
    switch (steps) {
    case MaskedSteps::InverseMaskFirst:
        return drawMask(destination, at, SRCAND) && drawMask(scratch, scratchAt, NOTSRCCOPY) &&
               drawSource(scratch, scratchAt, SRCAND) && combine(SRCPAINT);
    case MaskedSteps::SourceFirst:
        return drawMask(destination, at, SRCAND) && drawSource(scratch, scratchAt, SRCCOPY) &&
               drawMask(scratch, scratchAt, kKeepWhereSourceClear) && combine(SRCPAINT);
    case MaskedSteps::MaskOnce:
        return drawMask(scratch, scratchAt, SRCCOPY) && combine(SRCAND) &&
               drawSource(scratch, scratchAt, SRCERASE) && combine(SRCPAINT);
    }
    return false;
}

// The sequence on area of a context, with a scratch context whose pixels at scratchAt stand for
// area's top-left corner.
template <class DrawMask, class DrawSource>
bool MaskedDraw(DeviceContext& destination, const Rect& area, DeviceContext& scratch,
                Point scratchAt, MaskedSteps steps, DrawMask&& drawMask, DrawSource&& drawSource) {
    const auto combine = [&](RasterOp rop) {
        return BitBlt(destination, area.left, area.top, area.Width(), area.Height(), &scratch,
                      scratchAt.x, scratchAt.y, rop);
    };
    return MaskedSequence(destination, Point{area.left, area.top}, scratch, scratchAt, steps,
                          drawMask, drawSource, combine);
}

// The masked draw of equal-sized rectangles of contexts. The mask is converted once (see
// MaskedSteps::MaskOnce); scratch, when given, is a context on a bitmap of at least width x
// height pixels in the destination's format, used from its corner (it saves the allocation of
// one per call). Returns false when destination, source or mask has no bitmap.
bool MaskedBlt(DeviceContext& destination, int x, int y, int width, int height,
               const DeviceContext& source, int sourceX, int sourceY, const DeviceContext& mask,
               int maskX, int maskY, DeviceContext* scratch = nullptr);

// The masked draw with source and mask stretched from the same source rectangle (they have one
// size). The mask is stretched with maskMode, the source with the scratch's own stretch mode.
// scratch holds the destination rectangle at scratchAt; without one, a scratch of the
// rectangle's size in the destination's format is made, with the destination's stretch mode.
bool MaskedStretchBlt(DeviceContext& destination, int x, int y, int width, int height,
                      const DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
                      int sourceHeight, const DeviceContext& mask, StretchMode maskMode,
                      DeviceContext* scratch = nullptr, Point scratchAt = {});

// The masked draw on pixels [left, left + count) of one row, the three rows aligned at pixel
// 0. depth is 8 or 24 (source and target share it), maskDepth 1, 8 or 24. A 1-bit mask picks
// whole pixels; an 8-bit mask on 24-bit pixels applies to each channel; other pairs combine
// bytes. An 8-bit target through a 24-bit mask is left unchanged (no defined result).
void MaskedRow(std::uint8_t* target, const std::uint8_t* source, const std::uint8_t* mask, int left,
               int count, int depth, int maskDepth);

} // namespace gdi
