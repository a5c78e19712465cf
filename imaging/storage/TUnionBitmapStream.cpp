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

bool TUnionBitmap::LoadFromStream(core::Stream& file, int mode, StorageProgress* progress,
                                  std::vector<DamagedTile>* damaged) {
    if (LevelCount == 0) {
        return false;
    }
    const auto closeProgress = [&](bool result) {
        if (progress != nullptr) {
            progress->Close();
        }
        return result;
    };
    const auto list = [damaged](int tile, int level) {
        if (damaged != nullptr) {
            damaged->push_back({level, tile});
        }
    };
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    std::vector<std::uint8_t> blankMap(static_cast<std::size_t>(TileCount()));
    if (!storage_io::ReadUInt32(file, tileSize) || !storage_io::ReadUInt32(file, levelCount) ||
        !ReadAll(file, blankMap.data(), static_cast<std::int64_t>(blankMap.size()))) {
        // Nothing of the picture can be told apart: every tile is lost.
        for (int level = 0; level < LevelCount; ++level) {
            for (int tile = 0; tile < TileCount(); ++tile) {
                list(tile, level);
            }
        }
        for (int level = 0; level < LevelCount; ++level) {
            for (int tile = 0; tile < TileCount(); ++tile) {
                RecordOf(tile, level).Blank = 1;
                if (TileOf(tile, level).Allocated()) {
                    FillTile(TileOf(tile, level), BackgroundColor);
                }
            }
        }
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
    // Reads one stored block into its tile. Its stored length is checked before anything is
    // taken, so that a damaged block is skipped whole and the next one found.
    enum class Block { Taken, Damaged, Lost };
    const auto readBlock = [&](int tile, int level) {
        try {
            const std::int64_t start = file.Position();
            const std::uint32_t size = RecordOf(tile, level).ByteSize;
            std::int64_t length = size;
            if (mode == 1) {
                return Block::Lost;
            }
            if (mode == 2) {
                std::uint32_t stored = 0;
                if (!storage_io::ReadUInt32(file, stored) || stored > size ||
                    stored > file.Size() - file.Position()) {
                    return Block::Lost;
                }
                length = 4 + std::int64_t{stored};
                file.SetPosition(start);
            } else if (length > file.Size() - start) {
                return Block::Lost;
            }
            const bool taken = LoadTile(tile, level) && TileOf(tile, level).LoadPixels(file, mode);
            file.SetPosition(start + length);
            return taken ? Block::Taken : Block::Damaged;
        } catch (const core::Exception&) {
            return Block::Lost;
        }
    };
    std::vector<std::uint8_t> lostFullSize(static_cast<std::size_t>(TileCount()), 0);
    bool lost = false;
    int done = 0;
    for (int level = 0; level < LevelCount; ++level) {
        for (int tile = 0; tile < TileCount(); ++tile, ++done) {
            TileRecord& record = RecordOf(tile, level);
            if (blankMap[static_cast<std::size_t>(tile)] == 0) {
                const Block block = lost ? Block::Lost : readBlock(tile, level);
                lost = block == Block::Lost;
                if (block == Block::Taken) {
                    record.Blank = 0;
                } else {
                    list(tile, level);
                    if (level == 0) {
                        lostFullSize[static_cast<std::size_t>(tile)] = 1;
                    } else {
                        // A smaller level is remade from the next larger one when first used.
                        record.Blank = 0;
                        RecordOf(tile, level - 1).Changed = 1;
                    }
                }
            } else {
                record.Blank = 1;
                if (TileOf(tile, level).Allocated()) {
                    FillTile(TileOf(tile, level), BackgroundColor);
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
    // A tile whose full-size pixels were not read stands for the background at every level.
    for (int tile = 0; tile < TileCount(); ++tile) {
        if (lostFullSize[static_cast<std::size_t>(tile)] == 0) {
            continue;
        }
        for (int level = 0; level < LevelCount; ++level) {
            TileRecord& record = RecordOf(tile, level);
            record.Blank = 1;
            record.Changed = level == LevelCount - 1 ? 1 : 0;
            if (TileOf(tile, level).Allocated()) {
                FillTile(TileOf(tile, level), BackgroundColor);
            }
        }
    }
    // Stored smaller levels of a mask may have been reduced as colours (through the palette),
    // which loses what they mean: they are remade from the full size.
    if (reduction_ == LevelReduction::Mask) {
        RemakeLevels();
    }
    return closeProgress(!lost);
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
    part.SetLevelReduction(reduction_);
    part.CopyRectFrom(*this, 0, 0, left, top, static_cast<int>(width), static_cast<int>(height),
                      gdi::SRCCOPY);
    return part.SaveToStream(file, mode, nullptr, flat);
}
