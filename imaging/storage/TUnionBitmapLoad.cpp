// Loading picture files into a union bitmap: whole, in bands of whole tile rows read straight
// from the file's rows, or in full-width stripes and halving pieces, as the file's reader allows.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/MemoryBudget.h"
#include "imaging/storage/TileSpan.h"
#include "imaging/storage/UnionTile_p.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

// Gives the tile storage for pixels that are all written at once, so not cleared first;
// otherwise as Create makes it, with the palette entries given (none: the depth's default).
bool MakeTileStorage(TQuordaBitmap& tile, int width, int height, int bitsPerPixel,
                     std::span<const gdi::RGBQuad> palette) {
    tile.Free();
    if (imagelib::CreateBitmap(tile.Handle, imagelib::MemoryKind::Conventional, width, height,
                               bitsPerPixel, imagelib::PixelFill::Unset) != imagelib::kSuccess) {
        return false;
    }
    tile.Handle.pixels.SetPalette(palette);
    tile.Width = width;
    tile.Height = height;
    tile.BitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
    return true;
}

// Copies the tile's columns, from column left of the band on, into every row of the tile: bytes
// as they are at the same depth (1 or 24 bits; a tile's left edge falls on a byte there), 4-bit
// indices widened to 8 bits. A flipped tile keeps its rows bottom-up.
void CopyBandToTile(const gdi::Bitmap& band, int left, TQuordaBitmap& tile) {
    gdi::Bitmap& pixels = tile.Handle.pixels;
    const int width = pixels.Width();
    const int height = pixels.Height();
    const int bandDepth = band.BitsPerPixel();
    const auto bytes = static_cast<std::size_t>((std::int64_t{width} * bandDepth + 7) / 8);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = band.Row(y);
        std::uint8_t* row = pixels.Row(tile.Flipped ? height - 1 - y : y);
        if (bandDepth == pixels.BitsPerPixel()) {
            std::memcpy(row, source + std::int64_t{left} * bandDepth / 8, bytes);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const int at = left + x;
            const std::uint8_t pair = source[at / 2];
            row[x] = static_cast<std::uint8_t>(at % 2 == 0 ? pair >> 4 : pair & 0x0F);
        }
    }
}

} // namespace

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
    if (info.bitsPerPixel == 8 || info.rectangles == imagelib::RectReads::WholeOnly) {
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
    // (its selection mask among it) costs memory in proportion to the claim: unless the reader
    // checked the size against the file's length, the last pixel must load first.
    if (info.rectangles != imagelib::RectReads::Direct) {
        TQuordaBitmap corner;
        if (info.width < 1 || info.height < 1 ||
            !corner.LoadTileFromFile(fileName, info.width - 1, info.height - 1, 1, 1, info)) {
            return false;
        }
    }
    if (!Create(info.width, info.height, depth, {})) {
        return false;
    }
    // Rectangles read straight from the file's rows are read in bands of whole tile rows and
    // copied into the tiles. Other depths (none today) go through pieces.
    const int fileDepth = info.bitsPerPixel;
    if (info.rectangles == imagelib::RectReads::Direct &&
        (fileDepth == 1 || fileDepth == 4 || fileDepth == 16 || fileDepth == 24 ||
         fileDepth == 32)) {
        const ScopedProgress report(progress);
        report.SetMax(TileCount() - 1);
        // A band holds as many tile columns as an eighth of the memory budget allows (all of
        // them for a 20 000-pixel 24-bit picture at 256 MB), at least one.
        const std::int64_t columnBytes =
            std::int64_t{TileSize} * (gdi::Bitmap::StrideFor(TileSize, fileDepth) +
                                      (fileDepth == 16 || fileDepth == 32 ? TileSize * 3 : 0));
        const int bandColumns = static_cast<int>(
            std::clamp<std::int64_t>(memory_budget::BudgetBase() / 8 / columnBytes, 1, Cols));
        // The depth the band has once loaded: 16 and 32 bits come as 24.
        const int bandDepth = fileDepth == 1 || fileDepth == 4 ? fileDepth : 24;
        std::array<gdi::RGBQuad, 256> palette{};
        int done = 0;
        for (int tileRow = 0; tileRow < Rows; ++tileRow) {
            for (int firstColumn = 0; firstColumn < Cols; firstColumn += bandColumns) {
                const TileSpan tiles{firstColumn, std::min(firstColumn + bandColumns, Cols),
                                     tileRow, tileRow + 1, Cols};
                const gdi::Rect& first = RectOf(tileRow * Cols + tiles.FirstColumn, 0);
                const gdi::Rect& last = RectOf(tileRow * Cols + tiles.EndColumn - 1, 0);
                TQuordaBitmap band;
                if (!band.LoadTileFromFile(fileName, first.left, first.top, last.right - first.left,
                                           first.Height(), info) ||
                    band.BitsPerPixel != bandDepth || band.Width != last.right - first.left ||
                    band.Height != first.Height()) {
                    return false;
                }
                const gdi::Bitmap& pixels = band.Handle.pixels;
                if (fileDepth == 4 && done == 0) {
                    // 4-bit pictures keep their indices and colours at 8 bits.
                    std::copy(pixels.Palette().begin(), pixels.Palette().end(), palette.begin());
                    SetPalette(0, 256, palette);
                }
                for (const TilePlace place : tiles) {
                    const int tile = place.Tile;
                    RecordLoad(tile, 0);
                    TQuordaBitmap& bitmap = TileOf(tile, 0);
                    const gdi::Rect& rect = RectOf(tile, 0);
                    // The tile is what a load of its rectangle would make: the file's palette
                    // and resolution (4-bit pictures: the palette made above).
                    const bool sameDepth = bandDepth == BitsPerPixel;
                    if (!MakeTileStorage(bitmap, rect.Width(), rect.Height(), BitsPerPixel,
                                         sameDepth ? pixels.Palette()
                                                   : std::span<const gdi::RGBQuad>(palette))) {
                        bitmap.Free();
                        std::erase_if(LoadLists[0],
                                      [tile](const TbmPoint& point) { return point.Tile == tile; });
                        return false;
                    }
                    if (sameDepth) {
                        bitmap.Handle.colorCount = band.Handle.colorCount;
                    }
                    bitmap.Handle.xResolution = band.Handle.xResolution;
                    bitmap.Handle.yResolution = band.Handle.yResolution;
                    CopyBandToTile(pixels, rect.left - first.left, bitmap);
                    bitmap.Tag = Tag;
                    TileRecord& record = RecordOf(tile, 0);
                    record.Blank = 0;
                    // Marked changed so that the smaller levels are made from it; they are made
                    // now, while the tile is in memory, rather than read back from the swap file
                    // later.
                    record.Changed = 1;
                    {
                        const TilePin hold(bitmap);
                        RefreshLevels(tile, LevelCount - 1);
                    }
                    report.SetPosition(done);
                    ++done;
                }
            }
        }
        return true;
    }
    return LoadInPieces(fileName, info, progress);
}

bool TUnionBitmap::LoadInStripes(const std::string& fileName, const imagelib::FileInfo& info,
                                 int tileRowsPerStripe, StorageProgress* progress) {
    const int stripeHeight = TileSize * tileRowsPerStripe;
    const int stripes = (Height + stripeHeight - 1) / stripeHeight;
    // The caller closes the progress: after a failed stripe it goes on in pieces.
    const ProgressReport report(progress);
    report.SetMax(stripes - 1);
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
            TQuordaBitmap& bitmap = TileOf(tile, 0);
            const gdi::Rect& rect = RectOf(tile, 0);
            // The copy below writes the whole tile: a blank one is not filled with the
            // background first (only should the copy fail).
            const bool fresh = RecordOf(tile, 0).Blank != 0 && !bitmap.Allocated();
            if (fresh) {
                RecordLoad(tile, 0);
                std::span<const gdi::RGBQuad> palette;
                if (BitsPerPixel == 8 && Palette) {
                    palette = *Palette;
                }
                if (!MakeTileStorage(bitmap, rect.Width(), rect.Height(), BitsPerPixel, palette)) {
                    std::erase_if(LoadLists[0],
                                  [tile](const TbmPoint& point) { return point.Tile == tile; });
                    return false;
                }
                bitmap.Tag = Tag;
            } else if (!MakePresent(tile, 0)) {
                return false;
            }
            const TilePin hold(bitmap);
            const TileDC to(bitmap);
            if (!to || !gdi::BitBlt(*to, 0, 0, rect.Width(), rect.Height(), from.get(), rect.left,
                                    rect.top - top, gdi::SRCCOPY)) {
                if (fresh) {
                    FillTile(bitmap, BackgroundColor);
                }
                return false;
            }
            MarkDrawn(tile);
            RefreshLevels(tile, LevelCount - 1);
        }
        report.SetPosition(stripe);
    }
    return true;
}

bool TUnionBitmap::LoadInPieces(const std::string& fileName, const imagelib::FileInfo& info,
                                StorageProgress* progress) {
    const ScopedProgress report(progress);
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
        report.SetMax(static_cast<int>(std::min<std::int64_t>(columns * rows - 1, INT32_MAX)));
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
                report.SetPosition(done++);
            }
        }
        if (ok) {
            return true;
        }
        // Twice the pieces, until a piece would be smaller than one pixel.
        if (!halve()) {
            return false;
        }
    }
}
