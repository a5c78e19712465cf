// The tiled and flat stream forms of the union bitmap.

#include "imaging/storage/StreamIO_p.h"
#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/UnionTile_p.h"

#include "core/Exception.h"

#include "platform/imagelib/Kernel.h"

#include <array>
#include <new>
#include <vector>

namespace {

using storage_io::ReadAll;
using storage_io::WriteAll;

} // namespace

bool TUnionBitmap::SaveToStream(core::Stream& file, int mode, StorageProgress* progress,
                                bool flat) {
    if (LevelCount == 0) {
        return false;
    }
    const auto closeProgress = [&](bool result) {
        if (progress != nullptr) {
            progress->Close();
        }
        return result;
    };
    if (flat) {
        TQuordaBitmap whole;
        std::span<const gdi::RGBQuad> palette;
        if (BitsPerPixel == 8 && Palette) {
            palette = *Palette;
        }
        if (!whole.Create(Width, Height, BitsPerPixel, palette)) {
            return closeProgress(false);
        }
        {
            const TileDC to(whole);
            if (!to) {
                return closeProgress(false);
            }
            DrawToDC(*to, 0, 0, Width, Height, 0, 0, gdi::SRCCOPY);
        }
        return closeProgress(whole.SavePixels(file, mode));
    }
    std::vector<std::uint8_t> blankMap(static_cast<std::size_t>(TileCount()));
    for (int tile = 0; tile < TileCount(); ++tile) {
        blankMap[static_cast<std::size_t>(tile)] = RecordOf(tile, 0).Blank != 0 ? 1 : 0;
    }
    if (!storage_io::WriteUInt32(file, static_cast<std::uint32_t>(TileSize)) ||
        !storage_io::WriteUInt32(file, static_cast<std::uint32_t>(LevelCount)) ||
        !WriteAll(file, blankMap.data(), static_cast<std::int64_t>(blankMap.size()))) {
        return closeProgress(false);
    }
    if (progress != nullptr) {
        progress->SetMax(LevelCount * TileCount() - 1);
    }
    int done = 0;
    for (int level = 0; level < LevelCount; ++level) {
        for (int tile = 0; tile < TileCount(); ++tile, ++done) {
            if (blankMap[static_cast<std::size_t>(tile)] == 0) {
                if (!MakePresent(tile, level) || !TileOf(tile, level).SavePixels(file, mode)) {
                    return closeProgress(false);
                }
            }
            if (progress != nullptr) {
                progress->SetPosition(done);
            }
        }
    }
    return closeProgress(true);
}

bool TUnionBitmap::LoadFromStream(core::Stream& file, int mode, StorageProgress* progress) {
    if (LevelCount == 0) {
        return false;
    }
    const auto closeProgress = [&](bool result) {
        if (progress != nullptr) {
            progress->Close();
        }
        return result;
    };
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    std::vector<std::uint8_t> blankMap(static_cast<std::size_t>(TileCount()));
    if (!storage_io::ReadUInt32(file, tileSize) || !storage_io::ReadUInt32(file, levelCount) ||
        !ReadAll(file, blankMap.data(), static_cast<std::int64_t>(blankMap.size()))) {
        return closeProgress(false);
    }
    // A stream of another tiling is not this picture's: nothing is loaded.
    if (tileSize != static_cast<std::uint32_t>(TileSize) ||
        levelCount != static_cast<std::uint32_t>(LevelCount)) {
        return closeProgress(true);
    }
    if (progress != nullptr) {
        progress->SetMax(LevelCount * TileCount() - 1);
    }
    int done = 0;
    for (int level = 0; level < LevelCount; ++level) {
        for (int tile = 0; tile < TileCount(); ++tile, ++done) {
            TileRecord& record = RecordOf(tile, level);
            if (blankMap[static_cast<std::size_t>(tile)] == 0) {
                // A damaged block leaves the tile's pixels as they were and stops the load.
                if (!LoadTile(tile, level) || !TileOf(tile, level).LoadPixels(file, mode)) {
                    return closeProgress(false);
                }
                record.Blank = 0;
            } else {
                record.Blank = 1;
                if (TileOf(tile, level).Allocated()) {
                    imagelib::FillBitmap(TileOf(tile, level).Handle, BackgroundColor);
                }
            }
            // The levels came from the stream together: none needs remaking, and the
            // smallest shows every tile as new to the painters.
            record.Changed = level == LevelCount - 1 ? 1 : 0;
            if (progress != nullptr) {
                progress->SetPosition(done);
            }
        }
    }
    return closeProgress(true);
}

bool TUnionBitmap::SaveRectToStream(core::Stream& file, int mode, bool flat, int left, int top,
                                    int right, int bottom) {
    const std::int64_t width = std::int64_t{right} - left;
    const std::int64_t height = std::int64_t{bottom} - top;
    if (LevelCount == 0 || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const std::array<gdi::RGBQuad, 256> palette = PaletteCopy();
    std::span<const gdi::RGBQuad> given;
    if (BitsPerPixel == 8) {
        given = palette;
    }
    TUnionBitmap part;
    if (!part.Create(static_cast<int>(width), static_cast<int>(height), BitsPerPixel, given)) {
        return false;
    }
    part.BackgroundColor = BackgroundColor;
    part.CopyRectFrom(*this, 0, 0, left, top, static_cast<int>(width), static_cast<int>(height),
                      gdi::SRCCOPY);
    return part.SaveToStream(file, mode, nullptr, flat);
}
