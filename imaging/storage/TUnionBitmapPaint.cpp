// Painting the union bitmap into device contexts at any scale, from the smallest sufficient
// level.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/UnionTile_p.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Masked.h"

#include <algorithm>
#include <cmath>
#include <optional>

// Where a picture rectangle goes in a context, and at which scale.
struct TUnionBitmap::Geometry {
    gdi::Rect source; // picture rectangle, full-size pixels
    // Destination position of source's top-left corner; the scales are destination pixels per
    // full-size picture pixel, one per axis.
    int dstX = 0;
    int dstY = 0;
    double scaleX = 1;
    double scaleY = 1;
};

namespace {

// Rounds half up for non-negative values, so 10 * 0.25 = 2.5 gives 3. Callers round each edge on
// its own, so neighbouring tiles share their edges: at scale 0.3, edges 0, 256 and 512 give 0, 77
// and 154.
int Scaled(double edge, double scale) {
    return static_cast<int>(std::trunc(edge * scale + 0.5));
}

// Indexed pictures are scaled by sampling: their stored values are copied, never averaged
// into colours and matched again (masks and layers combine those values).
gdi::StretchMode PaintStretchMode(const gdi::DeviceContext& dc) {
    // Contexts of 8 bits or fewer are treated as indexed; deeper ones get HALFTONE averaging.
    return dc.BitsPerPixel() <= 8 ? gdi::COLORONCOLOR : gdi::HALFTONE;
}

// Masks are always sampled: an average of covering and transparent pixels is neither, and
// combined bitwise it would mix the layer with what lies below into a third colour.
gdi::StretchMode PaintStretchMode(const gdi::DeviceContext& dc, LevelReduction reduction) {
    return reduction == LevelReduction::Mask ? gdi::COLORONCOLOR : PaintStretchMode(dc);
}

// A stretching blit in the given mode; the context keeps its own mode afterwards.
bool StretchIn(gdi::StretchMode mode, gdi::DeviceContext& dc, int x, int y, int width, int height,
               const gdi::DeviceContext& source, int sourceX, int sourceY, int sourceWidth,
               int sourceHeight, gdi::RasterOp rop) {
    // The mode changes only for this one blit, so a mode the caller set for a whole paint is back
    // in place for the next image blit.
    const gdi::StretchMode previous = dc.SetStretchBltMode(mode);
    const bool ok = gdi::StretchBlt(dc, x, y, width, height, &source, sourceX, sourceY, sourceWidth,
                                    sourceHeight, rop);
    dc.SetStretchBltMode(previous);
    return ok;
}

// What a mask tile does wherever it lies: let everything below show, let the layer cover, or
// either, pixel by pixel.
enum class MaskTile { Clear, Covers, Mixed };

// A mask tile never drawn stands for the mask's background everywhere: transparent when that is
// all ones (255, or a set bit), covering when it is zero. A drawn tile is read pixel by pixel.
MaskTile MaskTileState(bool blank, int bitsPerPixel, gdi::ColorRef background) {
    // A drawn tile's own pixels decide, whatever the background.
    if (!blank) {
        return MaskTile::Mixed;
    }
    // If the top byte is 0x01, the index is the low 16 bits; otherwise it is the low byte.
    const std::uint32_t index =
        (background >> 24) == 0x01 ? (background & 0xFFFF) : (background & 0xFF);
    if (bitsPerPixel == 1) {
        // As the tile is filled: the low bit of the index.
        return (index & 1) != 0 ? MaskTile::Clear : MaskTile::Covers;
    }
    if (bitsPerPixel == 8) {
        const std::uint32_t value = index & 0xFF;
        // Only the two extremes decide a whole tile. Any value in between has to be combined pixel
        // by pixel.
        return value == 0xFF ? MaskTile::Clear : value == 0 ? MaskTile::Covers : MaskTile::Mixed;
    }
    // Deeper masks compare the RGB part: white is transparent, black covers, and any other colour
    // is read pixel by pixel.
    const std::uint32_t rgb = background & 0x00FFFFFF;
    return rgb == 0x00FFFFFF ? MaskTile::Clear : rgb == 0 ? MaskTile::Covers : MaskTile::Mixed;
}

// Fills with the stored value the colour stands for: a palette-relative colour on an indexed
// context is that index, not the nearest match of its colour in a selected palette.
void FillStored(gdi::DeviceContext& dc, const gdi::Rect& rect, gdi::ColorRef colour) {
    if (rect.IsEmpty()) {
        return;
    }
    // A palette-relative colour on an indexed context is filled with no palette selected. The
    // previous palette is put back afterwards, even though the fill's result is not checked.
    if (dc.BitsPerPixel() <= 8 && gdi::IsPaletteIndexColor(colour)) {
        auto selected = dc.SelectPalette(nullptr);
        gdi::FillRect(dc, rect, gdi::Brush::Solid(colour));
        dc.SelectPalette(std::move(selected));
        return;
    }
    gdi::FillRect(dc, rect, gdi::Brush::Solid(colour));
}

} // namespace

int TUnionBitmap::LevelForScale(double scale) const {
    // Each halving of the scale picks the next reduced level. Scale 0.6 gives 0, 0.3 gives 1, and
    // exactly 0.125 gives 3, because the bounds are exclusive.
    const int level = scale > 0.5 ? 0 : scale > 0.25 ? 1 : scale > 0.125 ? 2 : 3;
    // The level never goes past the last one kept. With two levels, scale 0.1 gives 1, not 3. With
    // no levels, it gives 0.
    return std::clamp(level, 0, std::max(LevelCount - 1, 0));
}

gdi::ColorRef TUnionBitmap::BlankPaintColor(const gdi::DeviceContext& dc) const {
    // The colour the blank tile stands for.
    if (BitsPerPixel == 24) {
        // A 24-bit bitmap stores the colour itself, so the top byte is dropped.
        return BackgroundColor & 0x00FFFFFF;
    }
    const std::uint32_t index =
        (BackgroundColor >> 24) == 0x01 ? (BackgroundColor & 0xFFFF) : (BackgroundColor & 0xFF);
    // A 1-bit tile is filled from the index's low bit, so only black and white are possible.
    if (BitsPerPixel == 1) {
        return (index & 1) != 0 ? gdi::RGB(255, 255, 255) : gdi::RGB(0, 0, 0);
    }
    // On an indexed context, the stored index is written as a palette-relative colour, which
    // FillStored then writes unmatched.
    if (dc.BitsPerPixel() <= 8) {
        return gdi::PaletteIndex(static_cast<std::uint16_t>(index & 0xFF));
    }
    // On a deeper context, the bitmap's own palette entry gives the colour.
    if (Palette) {
        return (*Palette)[index & 0xFF].ToColor();
    }
    // With no palette, the index is read as a grey level: index 0x80 gives RGB(128, 128, 128).
    return gdi::RGB(static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index),
                    static_cast<std::uint8_t>(index));
}

int TUnionBitmap::PaintTiles(gdi::DeviceContext& dc, const Geometry& geometry,
                             TUnionBitmap* reference, bool all, int onlyRow, bool fillBlank) {
    // Only the part of the asked rectangle that lies inside the picture is painted. Offsets are
    // still measured from the asked corner, so a rectangle starting at -10 leaves 10 scaled pixels
    // empty.
    const gdi::Rect area = geometry.source.Intersect({0, 0, Width, Height});
    if (LevelCount == 0 || area.IsEmpty()) {
        return 0;
    }
    // The smaller scale picks the level, so the more reduced axis still has enough source pixels.
    const int level = LevelForScale(std::min(geometry.scaleX, geometry.scaleY));
    // factor converts full-size pixels to level pixels: at level 2 it is 0.25, so a 256-pixel tile
    // is 64 pixels wide.
    const double factor = 1.0 / (1 << level);
    dc.SetStretchBltMode(PaintStretchMode(dc, reduction_));
    const double sx = geometry.scaleX;
    const double sy = geometry.scaleY;
    const int originX = geometry.source.left;
    const int originY = geometry.source.top;
    // A non-negative onlyRow keeps only that tile row of the clipped area.
    const TileSpan tiles = onlyRow >= 0 ? TilesOf(area).OnlyRow(onlyRow) : TilesOf(area);
    int result = 0;
    for (const TilePlace place : tiles) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        if (part.IsEmpty()) {
            continue;
        }
        // If all is false and a reference is given, a tile is painted only if the reference tile
        // at the same place records a change in its most reduced level. That record is refreshed
        // before it is read.
        if (!all && reference != nullptr && reference->LevelCount > 0) {
            const int referenceTile = reference->TileAt(rect.left, rect.top);
            const int top = reference->LevelCount - 1;
            reference->RefreshLevels(referenceTile, top);
            if (reference->RecordOf(referenceTile, top).Changed == 0) {
                continue;
            }
        }
        // The level's records are refreshed before Blank is read, so reduced levels reflect the
        // full-size tiles.
        RefreshLevels(tile, level);
        if (RecordOf(tile, level).Blank != 0 && fillBlank) {
            // A blank tile is not loaded; its area is filled with the colour it stands for. It
            // does not set the result, so a paint made only of blank tiles returns 0.
            const gdi::Rect blank{geometry.dstX + Scaled(part.left - originX, sx),
                                  geometry.dstY + Scaled(part.top - originY, sy),
                                  geometry.dstX + Scaled(part.right - originX, sx),
                                  geometry.dstY + Scaled(part.bottom - originY, sy)};
            FillStored(dc, blank, BlankPaintColor(dc));
            continue;
        }
        // Each edge is rounded alone and then shifted by the rounded origin, so tiles meet without
        // gaps or overlaps.
        const int left = geometry.dstX + Scaled(part.left, sx) - Scaled(originX, sx);
        const int top = geometry.dstY + Scaled(part.top, sy) - Scaled(originY, sy);
        const int width = Scaled(part.right, sx) - Scaled(part.left, sx);
        const int height = Scaled(part.bottom, sy) - Scaled(part.top, sy);
        // A tile that rounds to nothing, or that fails to load, is skipped, and the rest still
        // paint.
        if (width <= 0 || height <= 0 || !LoadTile(tile, level)) {
            continue;
        }
        TQuordaBitmap& bitmap = TileOf(tile, level);
        const TileDC from(bitmap);
        // Failing to get a context for a tile ends the paint with -1, even if earlier tiles were
        // drawn.
        if (!from) {
            return -1;
        }
        // Source offsets are truncated into level pixels: 100 full-size pixels into a level-1 tile
        // is 50.
        const int sourceX = static_cast<int>((part.left - rect.left) * factor);
        const int sourceY = static_cast<int>((part.top - rect.top) * factor);
        // A sliver thinner than one level pixel still samples one: 3 pixels at factor 0.25 give 0,
        // raised to 1.
        const int sourceWidth = std::max(1, static_cast<int>(part.Width() * factor));
        const int sourceHeight = std::max(1, static_cast<int>(part.Height() * factor));
        if (!gdi::StretchBlt(dc, left, top, width, height, from.get(), sourceX, sourceY,
                             sourceWidth, sourceHeight, gdi::SRCCOPY)) {
            return -1;
        }
        result = 1;
    }
    // 1 if any tile was blitted, 0 if none was.
    return result;
}

int TUnionBitmap::PaintMaskedTiles(gdi::DeviceContext& dc, const Geometry& geometry,
                                   TUnionBitmap* reference, bool all, TUnionBitmap& mask,
                                   TUnionBitmap& image) {
    const gdi::Rect area = geometry.source.Intersect({0, 0, Width, Height});
    if (LevelCount == 0 || area.IsEmpty() || image.LevelCount == 0 || mask.LevelCount == 0) {
        return 0;
    }
    // The scratch is as large as the context's bounds, so image and mask can be staged at the same
    // coordinates they take in dc.
    const gdi::Rect bounds = dc.Bounds();
    const gdi::StretchMode imageMode = PaintStretchMode(dc, image.Reduction());
    const gdi::StretchMode maskMode = PaintStretchMode(dc, LevelReduction::Mask);
    // Made on first need: tiles whose mask was never drawn combine without it.
    TQuordaBitmap scratch;
    std::optional<TileDC> scratchDC;
    const auto scratchContext = [&]() -> gdi::DeviceContext* {
        if (!scratchDC) {
            // A 1-bit or 8-bit context gets a scratch of its own depth; any other depth gets 24
            // bits.
            const int depth =
                dc.BitsPerPixel() == 1 || dc.BitsPerPixel() == 8 ? dc.BitsPerPixel() : 24;
            // Zero-sized bounds still get a 1×1 scratch.
            if (!scratch.Create(std::max(bounds.Width(), 1), std::max(bounds.Height(), 1), depth,
                                {})) {
                return nullptr;
            }
            scratchDC.emplace(scratch);
            if (!*scratchDC) {
                return nullptr;
            }
            (*scratchDC)->SetStretchBltMode(imageMode);
        }
        return scratchDC->get();
    };
    const int level = LevelForScale(std::min(geometry.scaleX, geometry.scaleY));
    const double factor = 1.0 / (1 << level);
    // Image blits use the image's mode; mask blits switch to sampling one blit at a time through
    // StretchIn.
    dc.SetStretchBltMode(imageMode);
    const double sx = geometry.scaleX;
    const double sy = geometry.scaleY;
    int result = 0;
    for (const TilePlace place : TilesOf(area)) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        if (part.IsEmpty()) {
            continue;
        }
        const int imageTile = image.TileAt(rect.left, rect.top);
        const int maskTile = mask.TileAt(rect.left, rect.top);
        // Image and mask tiles are found at this bitmap's tile corner, so the three bitmaps are
        // expected to share one tiling. The mask's full-size record alone decides whether the tile
        // is clear, covering or mixed.
        const MaskTile through = MaskTileState(mask.RecordOf(maskTile, 0).Blank != 0,
                                               mask.BitsPerPixel, mask.BackgroundColor);
        if (!all && reference != nullptr && reference->LevelCount > 0) {
            const int referenceTile = reference->TileAt(rect.left, rect.top);
            const int top = reference->LevelCount - 1;
            reference->RefreshLevels(referenceTile, top);
            if (reference->RecordOf(referenceTile, top).Changed == 0) {
                continue;
            }
        }
        // A clear mask leaves the context as it is, yet the tile still counts as painted.
        if (through == MaskTile::Clear) {
            // dst AND all ones OR anything AND none: what lies below stays.
            result = 1;
            continue;
        }
        const int left = geometry.dstX + Scaled(part.left, sx) - Scaled(geometry.source.left, sx);
        const int top = geometry.dstY + Scaled(part.top, sy) - Scaled(geometry.source.top, sy);
        const int width = Scaled(part.right, sx) - Scaled(part.left, sx);
        const int height = Scaled(part.bottom, sy) - Scaled(part.top, sy);
        if (width <= 0 || height <= 0) {
            continue;
        }
        const gdi::Rect target = gdi::Rect::FromSize(left, top, width, height);
        const int sourceX = static_cast<int>((part.left - rect.left) * factor);
        const int sourceY = static_cast<int>((part.top - rect.top) * factor);
        const int sourceWidth = std::max(1, static_cast<int>(part.Width() * factor));
        const int sourceHeight = std::max(1, static_cast<int>(part.Height() * factor));
        // A never-drawn image tile stands for its blank colour: filled, never made present.
        const bool imageBlank = image.RecordOf(imageTile, 0).Blank != 0;
        const gdi::ColorRef blank = imageBlank ? image.BlankPaintColor(dc) : 0;
        if (through == MaskTile::Covers) {
            // dst AND none OR image AND all ones: the image alone.
            if (imageBlank) {
                FillStored(dc, target, blank);
            } else {
                // An image tile that cannot be made present is skipped; a failing context or blit
                // returns -1.
                if (!image.MakePresent(imageTile, level)) {
                    continue;
                }
                const TileDC imageDC(image.TileOf(imageTile, level));
                if (!imageDC ||
                    !gdi::StretchBlt(dc, left, top, width, height, imageDC.get(), sourceX, sourceY,
                                     sourceWidth, sourceHeight, gdi::SRCCOPY)) {
                    return -1;
                }
            }
            result = 1;
            continue;
        }
        // The TilePin on the image tile is held until the end of this iteration, across the mask's
        // MakePresent and the combining blit.
        std::optional<TilePin> holdImage;
        if (!imageBlank) {
            if (!image.MakePresent(imageTile, level)) {
                continue;
            }
            holdImage.emplace(image.TileOf(imageTile, level));
        }
        if (!mask.MakePresent(maskTile, level)) {
            continue;
        }
        // The scratch is made only here, so a paint with no mixed tiles never allocates it.
        gdi::DeviceContext* scratchContextDC = scratchContext();
        const TileDC maskDC(mask.TileOf(maskTile, level));
        if (scratchContextDC == nullptr || !maskDC) {
            return -1;
        }
        gdi::DeviceContext& into = *scratchContextDC;
        // dc = (dc AND mask) OR (image AND NOT mask), the scratch at dc's coordinates.
        if (imageBlank) {
            const auto drawMask = [&](gdi::DeviceContext& to, gdi::Point at, gdi::RasterOp rop) {
                return StretchIn(maskMode, to, at.x, at.y, width, height, *maskDC.get(), sourceX,
                                 sourceY, sourceWidth, sourceHeight, rop);
            };
            const auto fill = [&](gdi::DeviceContext& to, gdi::Point at, gdi::RasterOp) {
                FillStored(to, gdi::Rect::FromSize(at.x, at.y, width, height), blank);
                return true;
            };
            // With a blank image, MaskedDraw puts the mask in place first and then fills the blank
            // colour through the fill step, which ignores the raster op it is given.
            if (!gdi::MaskedDraw(dc, target, into, {left, top}, gdi::MaskedSteps::SourceFirst,
                                 drawMask, fill)) {
                return -1;
            }
        } else {
            const TileDC imageDC(image.TileOf(imageTile, level));
            // MaskedStretchBlt combines the image tile through the mask tile, staging in the
            // scratch at {left, top}.
            if (!imageDC || !gdi::MaskedStretchBlt(dc, left, top, width, height, *imageDC.get(),
                                                   sourceX, sourceY, sourceWidth, sourceHeight,
                                                   *maskDC.get(), maskMode, &into, {left, top})) {
                return -1;
            }
        }
        result = 1;
    }
    // -1 on the first failing context or blit, 1 if any tile was drawn or counted clear, otherwise
    // 0.
    return result;
}

int TUnionBitmap::PaintOverview(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference,
                                bool all, int dstHeight) {
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0) {
        return 0;
    }
    const Geometry geometry{
        {0, 0, Width, Height}, 0, 0, double(dstWidth) / Width, double(dstHeight) / Height};
    return PaintTiles(dc, geometry, reference, all, -1, true);
}

int TUnionBitmap::PaintOverviewRow(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference,
                                   int tileRow, int dstHeight) {
    // A row outside 0 to Rows - 1 paints nothing and returns 0.
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 || tileRow < 0 || tileRow >= Rows) {
        return 0;
    }
    const Geometry geometry{
        {0, 0, Width, Height}, 0, 0, double(dstWidth) / Width, double(dstHeight) / Height};
    // all is forced to false, so with a reference, only changed tiles of this row are painted.
    return PaintTiles(dc, geometry, reference, false, tileRow, true);
}

int TUnionBitmap::PaintMaskedOverview(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference,
                                      bool all, TUnionBitmap& mask, TUnionBitmap& image,
                                      int dstHeight) {
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0) {
        return 0;
    }
    const Geometry geometry{
        {0, 0, Width, Height}, 0, 0, double(dstWidth) / Width, double(dstHeight) / Height};
    return PaintMaskedTiles(dc, geometry, reference, all, mask, image);
}

int TUnionBitmap::PaintRect(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, bool all,
                            int srcHeight, int srcWidth, int srcY, int srcX, int dstHeight) {
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) {
        return 0;
    }
    // The source rectangle is mapped onto the context's corner 0,0; clipping to the picture
    // happens in PaintTiles.
    const Geometry geometry{gdi::Rect::FromSize(srcX, srcY, srcWidth, srcHeight), 0, 0,
                            double(dstWidth) / srcWidth, double(dstHeight) / srcHeight};
    return PaintTiles(dc, geometry, reference, all, -1, true);
}

int TUnionBitmap::PaintRectRow(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference,
                               int tileRow, int srcHeight, int srcWidth, int srcY, int srcX,
                               int dstHeight) {
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 ||
        tileRow < 0 || tileRow >= Rows) {
        return 0;
    }
    const Geometry geometry{gdi::Rect::FromSize(srcX, srcY, srcWidth, srcHeight), 0, 0,
                            double(dstWidth) / srcWidth, double(dstHeight) / srcHeight};
    return PaintTiles(dc, geometry, reference, false, tileRow, true);
}

int TUnionBitmap::PaintMaskedRect(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference,
                                  bool all, int srcHeight, int srcWidth, int srcY, int srcX,
                                  TUnionBitmap& mask, TUnionBitmap& image, int dstHeight) {
    if (LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) {
        return 0;
    }
    const Geometry geometry{gdi::Rect::FromSize(srcX, srcY, srcWidth, srcHeight), 0, 0,
                            double(dstWidth) / srcWidth, double(dstHeight) / srcHeight};
    return PaintMaskedTiles(dc, geometry, reference, all, mask, image);
}

bool TUnionBitmap::StretchToDC(gdi::DeviceContext& dc, int dstX, gdi::RasterOp rop, int srcHeight,
                               int srcWidth, int srcY, int srcX, int dstHeight, int dstWidth,
                               int dstY) {
    // A zero size on any axis draws nothing and counts as success. A negative size, or a bitmap
    // with no levels, is a failure.
    if (srcHeight == 0 || srcWidth == 0 || dstHeight == 0 || dstWidth == 0) {
        return true;
    }
    if (LevelCount == 0 || srcHeight < 0 || srcWidth < 0 || dstHeight < 0 || dstWidth < 0) {
        return false;
    }
    const Geometry geometry{gdi::Rect::FromSize(srcX, srcY, srcWidth, srcHeight), dstX, dstY,
                            double(dstWidth) / srcWidth, double(dstHeight) / srcHeight};
    const gdi::Rect area = geometry.source.Intersect({0, 0, Width, Height});
    if (area.IsEmpty()) {
        return true;
    }
    const int level = LevelForScale(std::min(geometry.scaleX, geometry.scaleY));
    const double factor = 1.0 / (1 << level);
    // The mode is left set on dc after the paint, as in PaintTiles.
    dc.SetStretchBltMode(PaintStretchMode(dc, reduction_));
    for (const TilePlace place : TilesOf(area)) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        const int left = dstX + Scaled(part.left, geometry.scaleX) - Scaled(srcX, geometry.scaleX);
        const int top = dstY + Scaled(part.top, geometry.scaleY) - Scaled(srcY, geometry.scaleY);
        const int width = Scaled(part.right, geometry.scaleX) - Scaled(part.left, geometry.scaleX);
        const int height = Scaled(part.bottom, geometry.scaleY) - Scaled(part.top, geometry.scaleY);
        // Blank tiles are drawn too (as the background they stand for): the rop needs
        // their pixels.
        if (part.IsEmpty() || width <= 0 || height <= 0 || !MakePresent(tile, level)) {
            continue;
        }
        // Unlike the paint methods, a failed context or blit returns false, while tiles that
        // cannot be made present are skipped.
        const TileDC from(TileOf(tile, level));
        if (!from || !gdi::StretchBlt(dc, left, top, width, height, from.get(),
                                      static_cast<int>((part.left - rect.left) * factor),
                                      static_cast<int>((part.top - rect.top) * factor),
                                      std::max(1, static_cast<int>(part.Width() * factor)),
                                      std::max(1, static_cast<int>(part.Height() * factor)), rop)) {
            return false;
        }
    }
    return true;
}
