// Copies between union bitmaps, device contexts and single bitmaps; resizing and stretching.
// Picture files are loaded in TUnionBitmapLoad.cpp.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/MemoryBudget.h"
#include "imaging/storage/UnionTile_p.h"

#include "platform/gdi/Masked.h"
#include "platform/gdi/Pixels.h"
#include "platform/imagelib/Display.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes a span of pixels occupies in a row.
std::size_t SpanBytes(int x, int count, int depth) {
    // Counts from the row start rather than from x, so a buffer of this size holds the span at its
    // own row position: x=3, count=10, depth 1 gives (13+7)/8 = 2 bytes; x=2, count=3, depth 24
    // gives (5*24+7)/8 = 15 bytes.
    return (static_cast<std::size_t>(x + count) * depth + 7) / 8;
}

// Tile-wise copies pair tile i of one picture with tile i of the other, so both need levels, equal
// sizes and equal tile grids; the depths are not compared here.
bool SameGeometry(const TUnionBitmap& a, const TUnionBitmap& b) {
    return a.LevelCount > 0 && b.LevelCount > 0 && a.Width == b.Width && a.Height == b.Height &&
           a.Cols == b.Cols && a.Rows == b.Rows;
}

} // namespace

// Returns the 256 entries by value, so a caller can keep the colours across a Create that remakes
// this picture, as ResizeCanvas and Stretch do.
std::array<gdi::RGBQuad, 256> TUnionBitmap::PaletteCopy() {
    std::array<gdi::RGBQuad, 256> palette{};
    GetPalette(0, 256, palette);
    return palette;
}

// BeginTileChange runs only when the tile turns blank from drawn, so marking an already blank tile
// again is not recorded twice.
void TUnionBitmap::MakeBlank(int tile) {
    TileRecord& record = RecordOf(tile, 0);
    if (record.Blank == 0) {
        BeginTileChange(tile);
    }
    record.Blank = 1;
    record.Changed = 1; // the smaller levels follow at their next refresh
    // A tile not in memory is left alone: its blank flag alone stands for the background colour.
    if (TileOf(tile, 0).Allocated()) {
        imagelib::FillBitmap(TileOf(tile, 0).Handle, BackgroundColor);
    }
}

// ---- Per-pixel combination of rows --------------------------------------------------------

// Combines count source pixels from srcX on into the destination row from dstX on, by the
// raster operation, for the depth pairs that have a defined result; any other pair or
// operation leaves the destination as it is.
void TUnionBitmap::CombineRow(std::uint8_t* dst, const std::uint8_t* src, int dstX, int srcX,
                              int count, int sourceDepth,
                              std::span<const gdi::RGBQuad> sourcePalette,
                              gdi::RasterOp rop) const {
    // Depth pairs and operations that reach no branch below leave the destination row unchanged.
    const int depth = BitsPerPixel;
    const bool known =
        rop == gdi::SRCCOPY || rop == gdi::SRCPAINT || rop == gdi::SRCAND || rop == gdi::NOTSRCCOPY;
    if (!known) {
        return;
    }
    // Equal byte-aligned depths combine in one pass over count*bytes bytes, for example 10 pixels
    // at 24 bits are 30 bytes from dstX*3 on; 1-bit rows are excluded because their pixels do not
    // start on byte boundaries.
    if (depth == sourceDepth && depth != 1) {
        const int bytes = depth / 8;
        gdi::CombineBytes(dst + static_cast<std::ptrdiff_t>(dstX) * bytes,
                          src + static_cast<std::ptrdiff_t>(srcX) * bytes,
                          static_cast<std::size_t>(count) * static_cast<std::size_t>(bytes), rop);
        return;
    }
    // Mixed depths and 1-bit rows go pixel by pixel, reading each source pixel at its own depth.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t s = gdi::ReadPixelAny(sourceDepth, src, srcX + i);
        const int x = dstX + i;
        if (depth == 1 && sourceDepth == 1) {
            const std::uint32_t d = gdi::ReadPixelAny(1, dst, x);
            // NOTSRCCOPY on 1-bit pixels is the inverted source bit: 0 becomes 1 and 1 becomes 0.
            const std::uint32_t result = rop == gdi::SRCCOPY    ? s
                                         : rop == gdi::SRCPAINT ? (d | s)
                                         : rop == gdi::SRCAND   ? (d & s)
                                                                : (s ^ 1u);
            gdi::WritePixelAny(1, dst, x, result);
        } else if (depth == 1 && sourceDepth == 8) {
            // Only SRCAND has an effect from 8 to 1 bit: indices 254 and 255 keep the destination
            // bit, and every other index clears it.
            if (rop == gdi::SRCAND && (s & 0xFEu) != 0xFEu) {
                gdi::WritePixelAny(1, dst, x, 0);
            }
        } else if (depth == 24 && sourceDepth == 8) {
            // Only SRCCOPY converts 8 to 24 bits, through the palette; an index beyond the
            // palette's size leaves the pixel as it was. An entry with red 0x12, green 0x34 and
            // blue 0x56 is written as 0x123456, with blue in the low byte.
            if (rop == gdi::SRCCOPY && s < sourcePalette.size()) {
                const gdi::RGBQuad& entry = sourcePalette[s];
                gdi::WritePixelAny(24, dst, x,
                                   entry.blue | (std::uint32_t{entry.green} << 8) |
                                       (std::uint32_t{entry.red} << 16));
            }
        } else if (depth == 24 && sourceDepth == 1) {
            // From 1 to 24 bits, SRCAND blackens where the source bit is 0, NOTSRCCOPY writes
            // white for 0 and black for 1, and SRCCOPY or SRCPAINT leave the destination
            // unchanged.
            if (rop == gdi::SRCAND && s == 0) {
                gdi::WritePixelAny(24, dst, x, 0);
            } else if (rop == gdi::NOTSRCCOPY) {
                gdi::WritePixelAny(24, dst, x, s == 0 ? 0xFFFFFFu : 0u);
            }
        }
    }
}

// ---- Tile-wise copies -----------------------------------------------------------------------

bool TUnionBitmap::CopyTilesFrom(TUnionBitmap& source) {
    // Works only at level 0, tile for tile. A failing tile sets the result to false, but the
    // remaining tiles are still copied.
    if (!SameGeometry(*this, source)) {
        return false;
    }
    bool ok = true;
    for (int tile = 0; tile < TileCount(); ++tile) {
        // A blank source tile needs no pixels: with an equal background the target tile simply
        // becomes blank, otherwise it is filled with the source's background and counts as drawn.
        if (source.RecordOf(tile, 0).Blank != 0) {
            if (source.BackgroundColor == BackgroundColor) {
                MakeBlank(tile);
            } else if (MakePresent(tile, 0)) {
                BeginTileChange(tile);
                imagelib::FillBitmap(TileOf(tile, 0).Handle, source.BackgroundColor);
                MarkDrawn(tile);
            } else {
                ok = false;
            }
            continue;
        }
        // The source tile is loaded and pinned before the target tile is made present, so it stays
        // held while the target is loaded and drawn.
        if (!source.MakePresent(tile, 0)) {
            ok = false;
            continue;
        }
        const TilePin holdSource(source.TileOf(tile, 0));
        if (!MakePresent(tile, 0)) {
            ok = false;
            continue;
        }
        BeginTileChange(tile);
        const TileDC from(source.TileOf(tile, 0));
        const TileDC to(TileOf(tile, 0));
        if (!from || !to ||
            !gdi::BitBlt(*to, 0, 0, TileOf(tile, 0).Width, TileOf(tile, 0).Height, from.get(), 0, 0,
                         gdi::SRCCOPY)) {
            ok = false;
            continue;
        }
        MarkDrawn(tile);
    }
    return ok;
}

// ANDs each level-0 tile with the mask's tile in place. Nothing is reported, and a tile that
// cannot be loaded or drawn is skipped.
void TUnionBitmap::AndTilesWith(TUnionBitmap& mask) {
    if (!SameGeometry(*this, mask)) {
        return;
    }
    for (int tile = 0; tile < TileCount(); ++tile) {
        if (mask.RecordOf(tile, 0).Blank != 0) {
            // AND with zero yields zero, so a blank mask tile over a zero background leaves a tile
            // that matches this picture's blank state when this background is also zero.
            const bool bothZero = mask.BackgroundColor == 0 && BackgroundColor == 0;
            if (BitsPerPixel == 8 && mask.BitsPerPixel == 8) {
                if (mask.BackgroundColor == 0x010000FF) {
                    continue; // AND with index 255 keeps every index
                }
                if (bothZero) {
                    MakeBlank(tile);
                    continue;
                }
            } else if (bothZero) {
                MakeBlank(tile);
                continue;
            }
        }
        // Every other case, including a blank mask tile with another background, loads the mask
        // tile and ANDs its pixels.
        if (!mask.MakePresent(tile, 0)) {
            continue;
        }
        const TilePin holdMask(mask.TileOf(tile, 0));
        if (!MakePresent(tile, 0)) {
            continue;
        }
        BeginTileChange(tile);
        const TileDC from(mask.TileOf(tile, 0));
        const TileDC to(TileOf(tile, 0));
        if (from && to) {
            gdi::BitBlt(*to, 0, 0, TileOf(tile, 0).Width, TileOf(tile, 0).Height, from.get(), 0, 0,
                        gdi::SRCAND);
            MarkDrawn(tile);
        }
    }
}

// Merges source pixels into this picture through the mask, tile by tile. The first failure returns
// false and leaves the tiles merged so far as they are.
bool TUnionBitmap::MergeTilesThrough(TUnionBitmap& source, TUnionBitmap& mask) {
    if (!SameGeometry(*this, source) || !SameGeometry(*this, mask)) {
        return false;
    }
    // One scratch bitmap, sized like the first tile's rectangle and given this picture's depth and
    // palette, serves every tile's MaskedBlt.
    TQuordaBitmap scratch;
    std::span<const gdi::RGBQuad> palette;
    if (BitsPerPixel == 8 && Palette) {
        palette = *Palette;
    }
    const gdi::Rect& first = RectOf(0, 0);
    if (!scratch.Create(first.Width(), first.Height(), BitsPerPixel, palette)) {
        return false;
    }
    const TileDC scratchDC(scratch);
    if (!scratchDC) {
        return false;
    }
    for (int tile = 0; tile < TileCount(); ++tile) {
        // A blank source tile is skipped, so the target tile keeps its own pixels.
        if (source.RecordOf(tile, 0).Blank != 0) {
            continue;
        }
        if (!source.MakePresent(tile, 0)) {
            return false;
        }
        const TilePin holdSource(source.TileOf(tile, 0));
        if (!mask.MakePresent(tile, 0)) {
            return false;
        }
        const TilePin holdMask(mask.TileOf(tile, 0));
        if (!MakePresent(tile, 0)) {
            return false;
        }
        BeginTileChange(tile);
        const TileDC sourceDC(source.TileOf(tile, 0));
        const TileDC maskDC(mask.TileOf(tile, 0));
        const TileDC to(TileOf(tile, 0));
        const int w = TileOf(tile, 0).Width;
        const int h = TileOf(tile, 0).Height;
        // The scratch has the target's format: the mask is converted once, into it.
        if (!sourceDC || !maskDC || !to ||
            !gdi::MaskedBlt(*to, 0, 0, w, h, *sourceDC, 0, 0, *maskDC, 0, 0, scratchDC.get())) {
            return false;
        }
        MarkDrawn(tile);
    }
    return true;
}

// Like CopyTilesFrom, but with the caller's raster operation. A blank source tile always makes the
// target tile blank, whatever the operation and the backgrounds.
bool TUnionBitmap::CopyUnionFrom(TUnionBitmap& source, gdi::RasterOp rop) {
    if (!SameGeometry(*this, source)) {
        return false;
    }
    bool ok = true;
    for (int tile = 0; tile < TileCount(); ++tile) {
        if (source.RecordOf(tile, 0).Blank != 0) {
            MakeBlank(tile);
            continue;
        }
        if (!source.MakePresent(tile, 0)) {
            ok = false;
            continue;
        }
        const TilePin holdSource(source.TileOf(tile, 0));
        if (!MakePresent(tile, 0)) {
            ok = false;
            continue;
        }
        // The target tile is pinned too, so both tiles are held while the blit runs.
        const TilePin holdTarget(TileOf(tile, 0));
        BeginTileChange(tile);
        const TileDC from(source.TileOf(tile, 0));
        const TileDC to(TileOf(tile, 0));
        if (!from || !to ||
            !gdi::BitBlt(*to, 0, 0, TileOf(tile, 0).Width, TileOf(tile, 0).Height, from.get(), 0, 0,
                         rop)) {
            ok = false;
            continue;
        }
        MarkDrawn(tile);
    }
    // The tag is copied even when some tiles failed.
    Tag = source.Tag;
    SetTag(source.Tag);
    return ok;
}

// ---- Rectangle copies -------------------------------------------------------------------------

bool TUnionBitmap::CopyTileByTile(TUnionBitmap& source, const gdi::Rect& area, gdi::RasterOp rop,
                                  StorageProgress* progress) {
    // Used when source and destination offsets are equal, so tile rectangles line up in the same
    // coordinates. Progress advances only for tiles actually copied.
    const ScopedProgress report(progress);
    const TileSpan tiles = TilesOf(area);
    report.SetMax(tiles.Count() - 1);
    int done = 0;
    for (const TilePlace place : tiles) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        // Only the source tile that holds the destination tile's top-left corner is read, and part
        // is cut to that source tile as well.
        const int sourceTile = source.TileAt(rect.left, rect.top);
        const gdi::Rect& sourceRect = source.RectOf(sourceTile, 0);
        const gdi::Rect part = area.Intersect(rect).Intersect(sourceRect);
        if (part.IsEmpty()) {
            continue;
        }
        const bool ok = [&] {
            if (!source.MakePresent(sourceTile, 0)) {
                return false;
            }
            const TilePin holdSource(source.TileOf(sourceTile, 0));
            if (!MakePresent(tile, 0)) {
                return false;
            }
            BeginTileChange(tile);
            const TileDC from(source.TileOf(sourceTile, 0));
            const TileDC to(TileOf(tile, 0));
            return from && to &&
                   gdi::BitBlt(*to, part.left - rect.left, part.top - rect.top, part.Width(),
                               part.Height(), from.get(), part.left - sourceRect.left,
                               part.top - sourceRect.top, rop);
        }();
        // The first tile that fails returns false at once; tiles drawn before it stay drawn.
        if (!ok) {
            return false;
        }
        MarkDrawn(tile);
        report.SetPosition(done++);
    }
    return true;
}

// Clips a width-by-height copy to both pictures and then combines it row by row, unless the
// offsets match.
bool TUnionBitmap::CopyRectFrom(TUnionBitmap& source, int dstX, int dstY, int srcX, int srcY,
                                int width, int height, gdi::RasterOp rop,
                                StorageProgress* progress) {
    if (LevelCount == 0 || source.LevelCount == 0) {
        return false;
    }
    // The clipping runs in 64 bits so that offsets plus sizes cannot overflow int. For example
    // srcX=-5, dstX=10, width 20 gives sx=0, dx=15, w=15: the part left of the source is dropped
    // from both sides.
    std::int64_t dx = dstX, dy = dstY, sx = srcX, sy = srcY, w = width, h = height;
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    w = std::min({w, Width - dx, source.Width - sx});
    h = std::min({h, Height - dy, source.Height - sy});
    // An empty overlap counts as success, with nothing drawn.
    if (w <= 0 || h <= 0) {
        return true;
    }
    const auto X = static_cast<int>(dx), Y = static_cast<int>(dy);
    const auto SX = static_cast<int>(sx), SY = static_cast<int>(sy);
    const auto W = static_cast<int>(w), H = static_cast<int>(h);
    if (SX == X && SY == Y) {
        return CopyTileByTile(source, gdi::Rect{X, Y, X + W, Y + H}, rop, progress);
    }

    // Left zeroed unless the source is 8-bit; CombineRow reads it only for 8-bit sources.
    std::array<gdi::RGBQuad, 256> palette{};
    if (source.BitsPerPixel == 8) {
        palette = source.PaletteCopy();
    }
    // The line accesses open in pairs: if the second fails, the first is closed before returning.
    if (!source.BeginLineAccess()) {
        return false;
    }
    if (!BeginLineAccess()) {
        source.EndLineAccess();
        return false;
    }
    // The source span is taken out of the line buffer first: source and destination may be
    // the same picture, and then share it. Overlapping rows run from the far end.
    std::vector<std::uint8_t> sourceRow(SpanBytes(SX, W, source.BitsPerPixel));
    // When the destination lies below the source in the same picture, going from the bottom row up
    // reads each source row before any write can reach it.
    const bool upward = &source == this && Y > SY;
    const ScopedProgress report(progress);
    report.SetMax(H - 1);
    for (int i = 0; i < H; ++i) {
        const int r = upward ? H - 1 - i : i;
        // s is used as the row start: CombineRow indexes it by SX, which is why sourceRow covers
        // bytes up to SX+W.
        const std::uint8_t* s = source.GetLineSpan(SY + r, SX, W);
        // A row that cannot be read or written is skipped without failing the call.
        if (s == nullptr) {
            continue;
        }
        std::memcpy(sourceRow.data(), s, sourceRow.size());
        std::uint8_t* d = GetLineSpan(Y + r, X, W);
        if (d == nullptr) {
            continue;
        }
        CombineRow(d, sourceRow.data(), X, SX, W, source.BitsPerPixel, palette, rop);
        // PutLineSpan hands the changed span back after it has been combined.
        PutLineSpan(Y + r, X, W);
        report.SetPosition(i);
    }
    EndLineAccess();
    source.EndLineAccess();
    return true;
}

// Nearest-neighbour stretch of a source rectangle onto a destination rectangle, clipped to this
// picture. Source coordinates outside the source picture are clamped to its edge pixels.
bool TUnionBitmap::StretchRectFrom(TUnionBitmap& source, int dstX, int dstY, int dstWidth,
                                   int dstHeight, int srcX, int srcY, int srcWidth, int srcHeight,
                                   gdi::RasterOp rop) {
    if (LevelCount == 0 || source.LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 ||
        srcWidth <= 0 || srcHeight <= 0) {
        return false;
    }
    // Only destination pixels inside this picture are visited, so dstX and dstY may be negative.
    const int left = std::max(dstX, 0);
    const int right =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{dstX} + dstWidth, Width));
    const int top = std::max(dstY, 0);
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(std::int64_t{dstY} + dstHeight, Height));
    if (left >= right || top >= bottom) {
        return true;
    }
    std::array<gdi::RGBQuad, 256> palette{};
    if (source.BitsPerPixel == 8) {
        palette = source.PaletteCopy();
    }
    if (!source.BeginLineAccess()) {
        return false;
    }
    if (!BeginLineAccess()) {
        source.EndLineAccess();
        return false;
    }
    const int count = right - left;
    // Source columns of each destination column, clamped into the source picture.
    std::vector<int> columns(static_cast<std::size_t>(count));
    // Each column is mapped with integer division, for example srcWidth 100 and dstWidth 40 send
    // k=3 to srcX + 300/40 = srcX+7.
    for (int x = left; x < right; ++x) {
        const std::int64_t k = x - dstX;
        const std::int64_t column = srcX + k * srcWidth / dstWidth;
        columns[static_cast<std::size_t>(x - left)] =
            static_cast<int>(std::clamp<std::int64_t>(column, 0, source.Width - 1));
    }
    std::vector<std::uint8_t> gathered(SpanBytes(0, count, source.BitsPerPixel) + 3);
    for (int y = top; y < bottom; ++y) {
        const std::int64_t j = y - dstY;
        // Rows are mapped in floating point and truncated: j=3 with srcHeight 100 and dstHeight 40
        // gives row srcY+7, since 7.5 truncates to 7.
        const int sourceY = static_cast<int>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(j) * srcHeight / dstHeight + srcY), 0,
            source.Height - 1));
        // The whole source row is read because the chosen columns are scattered across it.
        const std::uint8_t* s = source.GetLine(sourceY);
        if (s == nullptr) {
            continue;
        }
        // The picked pixels are packed from position 0 at the source depth, so CombineRow is
        // called with srcX 0 and dstX left.
        for (int i = 0; i < count; ++i) {
            gdi::WritePixelAny(
                source.BitsPerPixel, gathered.data(), i,
                gdi::ReadPixelAny(source.BitsPerPixel, s, columns[static_cast<std::size_t>(i)]));
        }
        std::uint8_t* d = GetLineSpan(y, left, count);
        if (d == nullptr) {
            continue;
        }
        CombineRow(d, gathered.data(), left, 0, count, source.BitsPerPixel, palette, rop);
        PutLineSpan(y, left, count);
    }
    EndLineAccess();
    source.EndLineAccess();
    return true;
}

// ---- Device contexts and single bitmaps ---------------------------------------------------

bool TUnionBitmap::DrawFromDC(gdi::DeviceContext& dc, int x, int y, int width, int height, int srcX,
                              int srcY, gdi::RasterOp rop) {
    // Draws a rectangle of the device context onto this picture at x, y, tile by tile. Blit
    // failures are not reported: the result is true whenever the call gets this far.
    if (LevelCount == 0) {
        return true;
    }
    const gdi::Rect area =
        gdi::Rect::FromSize(x, y, width, height).Intersect({0, 0, Width, Height});
    if (area.IsEmpty()) {
        return true;
    }
    for (const TilePlace place : TilesOf(area)) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        if (part.IsEmpty() || !MakePresent(tile, 0)) {
            continue;
        }
        BeginTileChange(tile);
        const TileDC to(TileOf(tile, 0));
        if (!to) {
            continue;
        }
        gdi::BitBlt(*to, part.left - rect.left, part.top - rect.top, part.Width(), part.Height(),
                    &dc, srcX + part.left - x, srcY + part.top - y, rop);
        MarkDrawn(tile);
    }
    return true;
}

// Draws a rectangle of this picture, from srcX, srcY, into the device context at x, y. The tiles
// are only read, so no tile change is begun or marked.
bool TUnionBitmap::DrawToDC(gdi::DeviceContext& dc, int x, int y, int width, int height, int srcX,
                            int srcY, gdi::RasterOp rop) {
    if (LevelCount == 0) {
        return true;
    }
    const gdi::Rect area =
        gdi::Rect::FromSize(srcX, srcY, width, height).Intersect({0, 0, Width, Height});
    if (area.IsEmpty()) {
        return true;
    }
    for (const TilePlace place : TilesOf(area)) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        if (part.IsEmpty() || !MakePresent(tile, 0)) {
            continue;
        }
        const TileDC from(TileOf(tile, 0));
        if (!from) {
            continue;
        }
        // The destination point is shifted by how far the part lies from srcX, srcY, mirroring
        // DrawFromDC.
        gdi::BitBlt(dc, x + part.left - srcX, y + part.top - srcY, part.Width(), part.Height(),
                    from.get(), part.left - rect.left, part.top - rect.top, rop);
    }
    return true;
}

// Copies the whole bitmap to the top-left corner. Only a missing device context gives false; the
// draw's own result is not checked.
bool TUnionBitmap::CopyFromBitmap(TQuordaBitmap& source, gdi::RasterOp rop) {
    gdi::DeviceContext* dc = source.GetDC();
    if (dc == nullptr) {
        return false;
    }
    DrawFromDC(*dc, 0, 0, source.Width, source.Height, 0, 0, rop);
    source.ReleaseDC(dc);
    // The DC is released before the tag is updated; the tag changes only when it differs.
    if (source.Tag != Tag) {
        SetTag(source.Tag);
    }
    return true;
}

// The source is read from its own top-left corner, over the width and height given; unlike
// CopyFromBitmap, the tag is left as it is.
bool TUnionBitmap::CopyFromBitmapAt(TQuordaBitmap& source, int x, int y, gdi::RasterOp rop,
                                    int width, int height) {
    gdi::DeviceContext* dc = source.GetDC();
    if (dc == nullptr) {
        return false;
    }
    DrawFromDC(*dc, x, y, width, height, 0, 0, rop);
    source.ReleaseDC(dc);
    return true;
}

// ---- Canvas size and scaling ----------------------------------------------------------------

void TUnionBitmap::FillNewArea(int oldWidth, int oldHeight, bool everyTile) {
    for (int tile = 0; tile < TileCount(); ++tile) {
        const gdi::Rect& rect = RectOf(tile, 0);
        // Tiles starting inside the old width and height are skipped unless everyTile is set.
        if (!everyTile && rect.left < oldWidth && rect.top < oldHeight) {
            continue;
        }
        for (int level = 0; level < LevelCount; ++level) {
            TileRecord& record = RecordOf(tile, level);
            // A blank tile becomes a stored one only when LoadTile succeeds for it; otherwise it
            // stays blank.
            if (record.Blank != 0 && LoadTile(tile, level)) {
                record.Blank = 0;
            }
        }
    }
}

// Either keeps the size and changes the background, or remakes the picture at the new size,
// keeping the overlapping pixels and the mask's region.
bool TUnionBitmap::ResizeCanvas(int width, int height, gdi::ColorRef background) {
    if (width < 1 || height < 1) {
        return false;
    }
    const int oldWidth = Width;
    const int oldHeight = Height;
    const bool hadTiles = LevelCount > 0;
    const bool sameSize = hadTiles && width == Width && height == Height;
    const bool newBackground = background != BackgroundColor;
    // The new area is filled in only for 24-bit pictures whose background differs from 0xFFFFFF.
    const bool fillsNewArea = BitsPerPixel == 24 && background != 0xFFFFFF;
    if (hadTiles) {
        if (sameSize && (newBackground || fillsNewArea) && UndoRecorder &&
            UndoRecorder->StepOpen()) {
            // Blank tiles stand for the background and change with it (or, for 24 bits, are
            // filled below): the open step keeps them and the colour.
            UndoRecorder->SaveBackground();
            for (int tile = 0; tile < TileCount(); ++tile) {
                if (RecordOf(tile, 0).Blank != 0) {
                    BeginTileChange(tile);
                }
            }
        }
        BackgroundColor = background;
        // Allocated blank tiles at every level are refilled at once; tiles not in memory follow
        // the flag.
        if (sameSize && newBackground) {
            // Blank tiles in memory show the colour they stand for from now on.
            for (int level = 0; level < LevelCount; ++level) {
                for (int tile = 0; tile < TileCount(); ++tile) {
                    if (RecordOf(tile, level).Blank != 0 && TileOf(tile, level).Allocated()) {
                        imagelib::FillBitmap(TileOf(tile, level).Handle, BackgroundColor);
                    }
                }
            }
        }
        if (!sameSize) {
            const bool indexed = BitsPerPixel == 8;
            // The palette is copied out before Create and handed to both Create calls, so the
            // indices keep their colours.
            const std::array<gdi::RGBQuad, 256> palette = PaletteCopy();
            std::optional<gdi::Region> region;
            if (Mask) {
                region = Mask->GetRegion(true);
            }
            // A temporary picture of the old size holds the pixels while this one is remade; it
            // gets the new background, so blank tiles move across as blank.
            TUnionBitmap copy;
            std::span<const gdi::RGBQuad> given;
            if (indexed) {
                given = palette;
            }
            if (!copy.Create(Width, Height, BitsPerPixel, given)) {
                return false;
            }
            copy.BackgroundColor = BackgroundColor;
            copy.CopyTilesFrom(*this);
            if (!Create(width, height, BitsPerPixel, given)) {
                return false;
            }
            // With zero offsets at both ends, CopyRectFrom takes the tile-by-tile path, copying
            // the overlap of the old and new sizes.
            CopyRectFrom(copy, 0, 0, 0, 0, std::min(width, oldWidth), std::min(height, oldHeight),
                         gdi::SRCCOPY);
            // The old mask region is cut to the new canvas before it replaces the mask's region.
            if (region) {
                gdi::Region clipped = gdi::Region::Combine(
                    *region, gdi::Region(gdi::Rect{0, 0, width, height}), gdi::RGN_AND);
                EnsureMask().SetRegion(clipped, static_cast<int>(imagelib::RegionMode::Replace));
            }
        }
    } else if (!Create(width, height, BitsPerPixel, {})) {
        return false;
    }
    if (fillsNewArea) {
        // With no earlier tiles, or an unchanged size, every tile is considered; otherwise only
        // tiles beyond the old edges.
        FillNewArea(oldWidth, oldHeight, !hadTiles || sameSize);
    }
    return true;
}

bool TUnionBitmap::AssignResized(TUnionBitmap& source, int width, int height,
                                 gdi::ColorRef background) {
    // Assigning from itself is refused, because Create would remake the pixels that are about to
    // be read.
    if (width < 1 || height < 1 || &source == this) {
        return false;
    }
    const bool sameSize = width == source.Width && height == source.Height;
    if (source.LevelCount > 0) {
        // The palette goes with the pixels in both cases: indices without it mean nothing.
        const std::array<gdi::RGBQuad, 256> palette = source.PaletteCopy();
        std::span<const gdi::RGBQuad> given;
        if (source.BitsPerPixel == 8) {
            given = palette;
        }
        if (!Create(width, height, source.BitsPerPixel, given)) {
            return false;
        }
        // At equal size the background is left as it was; only a resize takes the given colour.
        if (sameSize) {
            CopyRectFrom(source, 0, 0, 0, 0, width, height, gdi::SRCCOPY);
        } else {
            std::optional<gdi::Region> region;
            if (source.Mask) {
                region = source.Mask->GetRegion(true);
            }
            BackgroundColor = background;
            CopyRectFrom(source, 0, 0, 0, 0, std::min(width, source.Width),
                         std::min(height, source.Height), gdi::SRCCOPY);
            if (region) {
                gdi::Region clipped = gdi::Region::Combine(
                    *region, gdi::Region(gdi::Rect{0, 0, width, height}), gdi::RGN_AND);
                EnsureMask().SetRegion(clipped, static_cast<int>(imagelib::RegionMode::Replace));
            }
        }
    } else if (!Create(width, height, source.BitsPerPixel, {})) {
        return false;
    }
    // The old edges are the source's size, and every tile is considered at equal size or when the
    // source had no tiles.
    if (source.BitsPerPixel == 24 && background != 0xFFFFFF) {
        FillNewArea(source.Width, source.Height, sameSize || source.LevelCount == 0);
    }
    return true;
}

// Resizes the picture's content to the new size, either smoothed through one whole bitmap or by
// nearest-neighbour sampling through a temporary picture; the mask region is rescaled to match.
bool TUnionBitmap::Stretch(int width, int height, bool smooth) {
    // An unchanged size returns true even for a picture without levels.
    if (width == Width && height == Height) {
        return true;
    }
    if (width < 1 || height < 1 || LevelCount == 0) {
        return false;
    }
    const int oldWidth = Width;
    const int oldHeight = Height;
    std::optional<gdi::Region> region;
    if (Mask) {
        region = Mask->GetRegion(true);
    }
    const std::array<gdi::RGBQuad, 256> palette = PaletteCopy();
    std::span<const gdi::RGBQuad> given;
    if (BitsPerPixel == 8) {
        given = palette;
    }
    const int depth = BitsPerPixel;
    // The smooth path holds the whole picture in one bitmap twice, before and after its Resize,
    // rather than tile by tile.
    if (smooth) {
        TQuordaBitmap copy;
        if (!copy.Create(Width, Height, depth, given)) {
            return false;
        }
        {
            // The scoped TileDC ends before Resize changes the bitmap.
            const TileDC to(copy);
            if (!to) {
                return false;
            }
            DrawToDC(*to, 0, 0, Width, Height, 0, 0, gdi::SRCCOPY);
        }
        if (!copy.Resize(width, height, true) || !Create(width, height, depth, given)) {
            return false;
        }
        CopyFromBitmap(copy, gdi::SRCCOPY);
    } else {
        // The copy is created at the new size and depth, so after Create the tile grids match and
        // CopyTilesFrom can pair tile for tile; the results of StretchRectFrom and CopyTilesFrom
        // are not checked.
        TUnionBitmap copy;
        if (!copy.Create(width, height, depth, given)) {
            return false;
        }
        copy.BackgroundColor = BackgroundColor;
        copy.StretchRectFrom(*this, 0, 0, width, height, 0, 0, Width, Height, gdi::SRCCOPY);
        if (!Create(width, height, depth, given)) {
            return false;
        }
        CopyTilesFrom(copy);
    }
    if (region) {
        // The saved region is rescaled from the old size to the new one and replaces the mask's
        // region.
        const imagelib::RegionTransform scale{0, width, oldWidth, height, oldHeight, 0, 0};
        imagelib::CombineRegion(EnsureMask().Handle, scale, *region, imagelib::RegionMode::Replace);
    }
    return true;
}
