// Loading picture files into a union bitmap: whole, tile by tile from the file's rows, or in
// full-width stripes and halving pieces, as the file's reader allows.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/MemoryBudget.h"
#include "imaging/storage/UnionTile_p.h"

#include "platform/imagelib/Files.h"

#include <algorithm>
#include <cstdint>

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
    // Rectangles read straight from the file's rows go into the tiles when the file's depth is
    // one a tile keeps (4-bit pictures would stay 4-bit and go through pieces instead).
    if (info.rectangles == imagelib::RectReads::Direct && info.bitsPerPixel != 4) {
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
