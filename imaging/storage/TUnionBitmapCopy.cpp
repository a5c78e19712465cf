// Copies between union bitmaps, device contexts and single bitmaps; resizing and stretching;
// loading picture files.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/MemoryBudget.h"
#include "imaging/storage/UnionTile_p.h"

#include "platform/imagelib/Display.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t ReadPixel(const std::uint8_t* row, int x, int depth) {
    switch (depth) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 8:
        return row[x];
    default: {
        const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 3;
        return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    }
    }
}

void WritePixel(std::uint8_t* row, int x, int depth, std::uint32_t value) {
    switch (depth) {
    case 1: {
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        row[x / 8] = static_cast<std::uint8_t>(value != 0 ? row[x / 8] | bit : row[x / 8] & ~bit);
        break;
    }
    case 8:
        row[x] = static_cast<std::uint8_t>(value);
        break;
    default: {
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 3;
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        break;
    }
    }
}

// The bytes a span of pixels occupies in a row.
std::size_t SpanBytes(int x, int count, int depth) {
    return (static_cast<std::size_t>(x + count) * depth + 7) / 8;
}

bool SameGeometry(const TUnionBitmap& a, const TUnionBitmap& b) {
    return a.LevelCount > 0 && b.LevelCount > 0 && a.Width == b.Width && a.Height == b.Height &&
           a.Cols == b.Cols && a.Rows == b.Rows;
}

} // namespace

std::array<gdi::RGBQuad, 256> TUnionBitmap::PaletteCopy() {
    std::array<gdi::RGBQuad, 256> palette{};
    GetPalette(0, 256, palette);
    return palette;
}

void TUnionBitmap::MakeBlank(int tile) {
    TileRecord& record = RecordOf(tile, 0);
    if (record.Blank == 0) {
        BeginTileChange(tile);
    }
    record.Blank = 1;
    record.Changed = 1; // the smaller levels follow at their next refresh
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
    const int depth = BitsPerPixel;
    const bool known =
        rop == gdi::SRCCOPY || rop == gdi::SRCPAINT || rop == gdi::SRCAND || rop == gdi::NOTSRCCOPY;
    if (!known) {
        return;
    }
    if (depth == sourceDepth && depth != 1) {
        const int bytes = depth / 8;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(dstX) * bytes;
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(srcX) * bytes;
        const auto n = static_cast<std::size_t>(count) * static_cast<std::size_t>(bytes);
        if (rop == gdi::SRCCOPY) {
            std::memmove(d, s, n);
        } else if (rop == gdi::SRCPAINT) {
            for (std::size_t i = 0; i < n; ++i) {
                d[i] |= s[i];
            }
        } else if (rop == gdi::SRCAND) {
            for (std::size_t i = 0; i < n; ++i) {
                d[i] &= s[i];
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                d[i] = static_cast<std::uint8_t>(~s[i]);
            }
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::uint32_t s = ReadPixel(src, srcX + i, sourceDepth);
        const int x = dstX + i;
        if (depth == 1 && sourceDepth == 1) {
            const std::uint32_t d = ReadPixel(dst, x, 1);
            const std::uint32_t result = rop == gdi::SRCCOPY    ? s
                                         : rop == gdi::SRCPAINT ? (d | s)
                                         : rop == gdi::SRCAND   ? (d & s)
                                                                : (s ^ 1u);
            WritePixel(dst, x, 1, result);
        } else if (depth == 1 && sourceDepth == 8) {
            if (rop == gdi::SRCAND && (s & 0xFEu) != 0xFEu) {
                WritePixel(dst, x, 1, 0);
            }
        } else if (depth == 24 && sourceDepth == 8) {
            if (rop == gdi::SRCCOPY && s < sourcePalette.size()) {
                const gdi::RGBQuad& entry = sourcePalette[s];
                WritePixel(dst, x, 24,
                           entry.blue | (std::uint32_t{entry.green} << 8) |
                               (std::uint32_t{entry.red} << 16));
            }
        } else if (depth == 24 && sourceDepth == 1) {
            if (rop == gdi::SRCAND && s == 0) {
                WritePixel(dst, x, 24, 0);
            } else if (rop == gdi::NOTSRCCOPY) {
                WritePixel(dst, x, 24, s == 0 ? 0xFFFFFFu : 0u);
            }
        }
    }
}

// ---- Tile-wise copies -----------------------------------------------------------------------

bool TUnionBitmap::CopyTilesFrom(TUnionBitmap& source) {
    if (!SameGeometry(*this, source)) {
        return false;
    }
    bool ok = true;
    for (int tile = 0; tile < TileCount(); ++tile) {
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

void TUnionBitmap::AndTilesWith(TUnionBitmap& mask) {
    if (!SameGeometry(*this, mask)) {
        return;
    }
    for (int tile = 0; tile < TileCount(); ++tile) {
        if (mask.RecordOf(tile, 0).Blank != 0) {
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

bool TUnionBitmap::MergeTilesThrough(TUnionBitmap& source, TUnionBitmap& mask) {
    if (!SameGeometry(*this, source) || !SameGeometry(*this, mask)) {
        return false;
    }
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
        // target = (target & M) | (source & ~M), M being the mask in the target's format. The
        // mask is converted once (into the scratch, whose format is the target's); the other
        // blits are between bitmaps of one format and cost no conversion.
        if (!sourceDC || !maskDC || !to ||
            !gdi::BitBlt(*scratchDC, 0, 0, w, h, maskDC.get(), 0, 0, gdi::SRCCOPY) ||
            !gdi::BitBlt(*to, 0, 0, w, h, scratchDC.get(), 0, 0, gdi::SRCAND) ||
            !gdi::BitBlt(*scratchDC, 0, 0, w, h, sourceDC.get(), 0, 0, gdi::SRCERASE) ||
            !gdi::BitBlt(*to, 0, 0, w, h, scratchDC.get(), 0, 0, gdi::SRCPAINT)) {
            return false;
        }
        MarkDrawn(tile);
    }
    return true;
}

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
    Tag = source.Tag;
    SetTag(source.Tag);
    return ok;
}

// ---- Rectangle copies -------------------------------------------------------------------------

bool TUnionBitmap::CopyTileByTile(TUnionBitmap& source, const gdi::Rect& area, gdi::RasterOp rop,
                                  StorageProgress* progress) {
    const ScopedProgress report(progress);
    const TileSpan tiles = TilesOf(area);
    report.SetMax(tiles.Count() - 1);
    int done = 0;
    for (const TilePlace place : tiles) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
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
        if (!ok) {
            return false;
        }
        MarkDrawn(tile);
        report.SetPosition(done++);
    }
    return true;
}

bool TUnionBitmap::CopyRectFrom(TUnionBitmap& source, int dstX, int dstY, int srcX, int srcY,
                                int width, int height, gdi::RasterOp rop,
                                StorageProgress* progress) {
    if (LevelCount == 0 || source.LevelCount == 0) {
        return false;
    }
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
    if (w <= 0 || h <= 0) {
        return true;
    }
    const auto X = static_cast<int>(dx), Y = static_cast<int>(dy);
    const auto SX = static_cast<int>(sx), SY = static_cast<int>(sy);
    const auto W = static_cast<int>(w), H = static_cast<int>(h);
    if (SX == X && SY == Y) {
        return CopyTileByTile(source, gdi::Rect{X, Y, X + W, Y + H}, rop, progress);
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
    // The source span is taken out of the line buffer first: source and destination may be
    // the same picture, and then share it. Overlapping rows run from the far end.
    std::vector<std::uint8_t> sourceRow(SpanBytes(SX, W, source.BitsPerPixel));
    const bool upward = &source == this && Y > SY;
    const ScopedProgress report(progress);
    report.SetMax(H - 1);
    for (int i = 0; i < H; ++i) {
        const int r = upward ? H - 1 - i : i;
        const std::uint8_t* s = source.GetLineSpan(SY + r, SX, W);
        if (s == nullptr) {
            continue;
        }
        std::memcpy(sourceRow.data(), s, sourceRow.size());
        std::uint8_t* d = GetLineSpan(Y + r, X, W);
        if (d == nullptr) {
            continue;
        }
        CombineRow(d, sourceRow.data(), X, SX, W, source.BitsPerPixel, palette, rop);
        PutLineSpan(Y + r, X, W);
        report.SetPosition(i);
    }
    EndLineAccess();
    source.EndLineAccess();
    return true;
}

bool TUnionBitmap::StretchRectFrom(TUnionBitmap& source, int dstX, int dstY, int dstWidth,
                                   int dstHeight, int srcX, int srcY, int srcWidth, int srcHeight,
                                   gdi::RasterOp rop) {
    if (LevelCount == 0 || source.LevelCount == 0 || dstWidth <= 0 || dstHeight <= 0 ||
        srcWidth <= 0 || srcHeight <= 0) {
        return false;
    }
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
    for (int x = left; x < right; ++x) {
        const std::int64_t k = x - dstX;
        const std::int64_t column = srcX + k * srcWidth / dstWidth;
        columns[static_cast<std::size_t>(x - left)] =
            static_cast<int>(std::clamp<std::int64_t>(column, 0, source.Width - 1));
    }
    std::vector<std::uint8_t> gathered(SpanBytes(0, count, source.BitsPerPixel) + 3);
    for (int y = top; y < bottom; ++y) {
        const std::int64_t j = y - dstY;
        const int sourceY = static_cast<int>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(static_cast<double>(j) * srcHeight / dstHeight + srcY), 0,
            source.Height - 1));
        const std::uint8_t* s = source.GetLine(sourceY);
        if (s == nullptr) {
            continue;
        }
        for (int i = 0; i < count; ++i) {
            WritePixel(gathered.data(), i, source.BitsPerPixel,
                       ReadPixel(s, columns[static_cast<std::size_t>(i)], source.BitsPerPixel));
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
        gdi::BitBlt(dc, x + part.left - srcX, y + part.top - srcY, part.Width(), part.Height(),
                    from.get(), part.left - rect.left, part.top - rect.top, rop);
    }
    return true;
}

bool TUnionBitmap::CopyFromBitmap(TQuordaBitmap& source, gdi::RasterOp rop) {
    gdi::DeviceContext* dc = source.GetDC();
    if (dc == nullptr) {
        return false;
    }
    DrawFromDC(*dc, 0, 0, source.Width, source.Height, 0, 0, rop);
    source.ReleaseDC(dc);
    if (source.Tag != Tag) {
        SetTag(source.Tag);
    }
    return true;
}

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
        if (!everyTile && rect.left < oldWidth && rect.top < oldHeight) {
            continue;
        }
        for (int level = 0; level < LevelCount; ++level) {
            TileRecord& record = RecordOf(tile, level);
            if (record.Blank != 0 && LoadTile(tile, level)) {
                record.Blank = 0;
            }
        }
    }
}

bool TUnionBitmap::ResizeCanvas(int width, int height, gdi::ColorRef background) {
    if (width < 1 || height < 1) {
        return false;
    }
    const int oldWidth = Width;
    const int oldHeight = Height;
    const bool hadTiles = LevelCount > 0;
    const bool sameSize = hadTiles && width == Width && height == Height;
    const bool newBackground = background != BackgroundColor;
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
            const std::array<gdi::RGBQuad, 256> palette = PaletteCopy();
            std::optional<gdi::Region> region;
            if (Mask) {
                region = Mask->GetRegion(true);
            }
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
            CopyRectFrom(copy, 0, 0, 0, 0, std::min(width, oldWidth), std::min(height, oldHeight),
                         gdi::SRCCOPY);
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
        FillNewArea(oldWidth, oldHeight, !hadTiles || sameSize);
    }
    return true;
}

bool TUnionBitmap::AssignResized(TUnionBitmap& source, int width, int height,
                                 gdi::ColorRef background) {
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
    if (source.BitsPerPixel == 24 && background != 0xFFFFFF) {
        FillNewArea(source.Width, source.Height, sameSize || source.LevelCount == 0);
    }
    return true;
}

bool TUnionBitmap::Stretch(int width, int height, bool smooth) {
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
    if (smooth) {
        TQuordaBitmap copy;
        if (!copy.Create(Width, Height, depth, given)) {
            return false;
        }
        {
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
        const imagelib::RegionTransform scale{0, width, oldWidth, height, oldHeight, 0, 0};
        imagelib::CombineRegion(EnsureMask().Handle, scale, *region, imagelib::RegionMode::Replace);
    }
    return true;
}

// ---- Picture files ----------------------------------------------------------------------------

bool TUnionBitmap::LoadFromFile(const std::string& fileName) {
    return LoadFromFile(fileName, nullptr);
}

bool TUnionBitmap::LoadFromFile(const std::string& fileName, StorageProgress* progress) {
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(fileName, info) != imagelib::kSuccess) {
        return false;
    }
    // The depths a loaded picture ends up at: up to 1 bit stays, up to 8 bits becomes 8,
    // anything deeper 24.
    const int depth = info.bitsPerPixel <= 1 ? 1 : info.bitsPerPixel <= 8 ? 8 : 24;
    if (info.bitsPerPixel == 8 || info.format == imagelib::kFormatWholeOnly) {
        // Decoded before the picture is made: the size is then the decoded one, not merely
        // what a header claims.
        TQuordaBitmap whole;
        if (!whole.LoadFromFileEx(fileName, false) ||
            !Create(whole.Width, whole.Height, depth, {})) {
            return false;
        }
        if (whole.BitsPerPixel == 8 && BitsPerPixel == 8) {
            std::array<gdi::RGBQuad, 256> palette{};
            whole.GetPalette(0, 256, palette);
            SetPalette(0, 256, palette);
        }
        return CopyFromBitmapAt(whole, 0, 0, gdi::SRCCOPY, whole.Width, whole.Height);
    }
    // A header may claim a picture far larger than the file holds, and making the picture
    // (its selection mask among it) costs memory in proportion to the claim: the last pixel
    // must load first.
    if (info.format != imagelib::kFormatBmp) {
        TQuordaBitmap corner;
        if (info.width < 1 || info.height < 1 ||
            !corner.LoadTileFromFile(fileName, info.width - 1, info.height - 1, 1, 1, info)) {
            return false;
        }
    }
    if (!Create(info.width, info.height, depth, {})) {
        return false;
    }
    // Rectangles of uncompressed files go straight into the tiles when the file's depth is
    // one a tile keeps (4-bit pictures would stay 4-bit and go through pieces instead).
    if (info.format == imagelib::kFormatBmp && info.bitsPerPixel != 4) {
        if (progress != nullptr) {
            progress->SetMax(TileCount() - 1);
        }
        for (int tile = 0; tile < TileCount(); ++tile) {
            RecordLoad(tile, 0);
            TileRecord& record = RecordOf(tile, 0);
            const gdi::Rect& rect = RectOf(tile, 0);
            TQuordaBitmap& bitmap = TileOf(tile, 0);
            if (!bitmap.LoadTileFromFile(fileName, rect.left, rect.top, rect.Width(), rect.Height(),
                                         info) ||
                bitmap.BitsPerPixel != BitsPerPixel) {
                bitmap.Free();
                std::erase_if(LoadLists[0],
                              [tile](const TbmPoint& point) { return point.Tile == tile; });
                if (progress != nullptr) {
                    progress->Close();
                }
                return false;
            }
            bitmap.Tag = Tag;
            record.Blank = 0;
            // Marked changed so that the smaller levels are made from it; they are made now,
            // while the tile is in memory, rather than read back from the swap file later.
            record.Changed = 1;
            {
                const TilePin hold(bitmap);
                RefreshLevels(tile, LevelCount - 1);
            }
            if (progress != nullptr) {
                progress->SetPosition(tile);
            }
        }
        if (progress != nullptr) {
            progress->Close();
        }
        return true;
    }
    return LoadInPieces(fileName, info, progress);
}

bool TUnionBitmap::LoadInStripes(const std::string& fileName, const imagelib::FileInfo& info,
                                 int tileRowsPerStripe, StorageProgress* progress) {
    const int stripeHeight = TileSize * tileRowsPerStripe;
    const int stripes = (Height + stripeHeight - 1) / stripeHeight;
    if (progress != nullptr) {
        progress->SetMax(stripes - 1);
    }
    for (int stripe = 0; stripe < stripes; ++stripe) {
        const int top = stripe * stripeHeight;
        const int height = std::min(stripeHeight, Height - top);
        TQuordaBitmap piece;
        if (!piece.LoadTileFromFile(fileName, 0, top, Width, height, info)) {
            return false;
        }
        const TileDC from(piece);
        if (!from) {
            return false;
        }
        // Every tile of the stripe is whole once drawn: its smaller levels are made while it
        // is in memory rather than read back from the swap file later.
        const int firstRow = top / TileSize;
        const int lastRow = (top + height - 1) / TileSize;
        for (int tile = firstRow * Cols; tile < (lastRow + 1) * Cols; ++tile) {
            if (!MakePresent(tile, 0)) {
                return false;
            }
            TQuordaBitmap& bitmap = TileOf(tile, 0);
            const TilePin hold(bitmap);
            const TileDC to(bitmap);
            const gdi::Rect& rect = RectOf(tile, 0);
            if (!to || !gdi::BitBlt(*to, 0, 0, rect.Width(), rect.Height(), from.get(), rect.left,
                                    rect.top - top, gdi::SRCCOPY)) {
                return false;
            }
            MarkDrawn(tile);
            RefreshLevels(tile, LevelCount - 1);
        }
        if (progress != nullptr) {
            progress->SetPosition(stripe);
        }
    }
    if (progress != nullptr) {
        progress->Close();
    }
    return true;
}

bool TUnionBitmap::LoadInPieces(const std::string& fileName, const imagelib::FileInfo& info,
                                StorageProgress* progress) {
    // Full-width stripes of whole tile rows: each tile is drawn once, whole, and
    // strip-organised files are read once. A stripe holds as many rows as a quarter of the
    // memory budget, but no more than 64 MB, so that progress is reported every few tenths of
    // a second (a window showing it keeps answering) rather than once for the whole picture.
    const std::int64_t stripeLimit = std::clamp<std::int64_t>(
        memory_budget::BudgetBase() / 4, std::int64_t{32} << 20, std::int64_t{64} << 20);
    const std::int64_t tileRowBytes = std::int64_t{Width} * TileSize * 4;
    if (tileRowBytes <= stripeLimit &&
        LoadInStripes(fileName, info,
                      static_cast<int>(std::min<std::int64_t>(stripeLimit / tileRowBytes, Rows)),
                      progress)) {
        return true;
    }
    // Otherwise (or when a stripe fails) pieces that halve until they load.
    // A piece is decoded whole in memory: the first try is already cut to a size the memory
    // budget allows (a sixteenth of it, at least 16 MiB) rather than the whole picture.
    const std::int64_t pieceLimit =
        std::max<std::int64_t>(std::int64_t{16} << 20, memory_budget::BudgetBase() / 16);
    const auto pieceBytes = [&](std::int64_t w, std::int64_t h) { return w * h * 4; };
    int pieceWidth = Width;
    int pieceHeight = Height;
    std::int64_t columns = 1;
    std::int64_t rows = 1;
    const auto halve = [&] {
        if (pieceWidth > pieceHeight) {
            pieceWidth /= 2;
            columns *= 2;
        } else {
            pieceHeight /= 2;
            rows *= 2;
        }
        return pieceWidth >= 1 && pieceHeight >= 1;
    };
    // Full-width stripes first: strip-organised files then read each strip once.
    while (pieceBytes(pieceWidth, pieceHeight) > pieceLimit && pieceHeight > 1) {
        pieceHeight /= 2;
        rows *= 2;
    }
    while (pieceBytes(pieceWidth, pieceHeight) > pieceLimit) {
        if (!halve()) {
            return false;
        }
    }
    for (;;) {
        if (progress != nullptr) {
            progress->SetMax(
                static_cast<int>(std::min<std::int64_t>(columns * rows - 1, INT32_MAX)));
        }
        bool ok = true;
        int done = 0;
        for (std::int64_t c = 0; c < columns && ok; ++c) {
            for (std::int64_t r = 0; r < rows && ok; ++r) {
                const int x = static_cast<int>(c * pieceWidth);
                const int y = static_cast<int>(r * pieceHeight);
                const int w = c == columns - 1 ? Width - x : pieceWidth;
                const int h = r == rows - 1 ? Height - y : pieceHeight;
                TQuordaBitmap piece;
                ok = piece.LoadTileFromFile(fileName, x, y, w, h, info) &&
                     CopyFromBitmapAt(piece, x, y, gdi::SRCCOPY, w, h);
                if (progress != nullptr) {
                    progress->SetPosition(done++);
                }
            }
        }
        if (ok) {
            if (progress != nullptr) {
                progress->Close();
            }
            return true;
        }
        // Twice the pieces, until a piece would be smaller than one pixel.
        if (!halve()) {
            if (progress != nullptr) {
                progress->Close();
            }
            return false;
        }
    }
}
