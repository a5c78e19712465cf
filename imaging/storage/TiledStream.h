#pragma once
// The one codec of the union bitmap's tiled stream form (layout in TUnionBitmap.h): tile size
// and level count, the blank map, then a block (BlockCodec) per level for every tile that is
// not blank. TUnionBitmap::SaveToStream and LoadFromStream and the layer files all go through
// it. In block mode 2 the blocks are packed and unpacked in pairs, one on a second core while
// the next tile is made present, refreshed or filled in order on the calling thread; the union
// bitmap itself is only touched from the calling thread. Other modes go block by block.

#include "imaging/storage/StorageProgress.h"
#include "imaging/storage/TUnionBitmap.h"

#include "core/Stream.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// How a reader takes a stream of another tile size or level count.
enum class OtherTiling {
    LoadsNothing, // not this picture's: nothing is touched, and the read succeeds
    Lost,         // every tile is lost: listed as damaged, blank, and the read fails
};

class TiledStream {
public:
    // readerBlank: the colour a reader gives tiles stored as never drawn. A never-drawn tile
    // whose own blank colour differs is stored drawn, so that it reads back as it was; without
    // it the tiles are stored as the union bitmap stores them. The progress hears the position
    // after every tile of every level.
    static bool Save(TUnionBitmap& bitmap, core::Stream& file, int mode,
                     const ScopedProgress& progress,
                     std::optional<gdi::ColorRef> readerBlank = std::nullopt);

    // Expects the bitmap created at the stored picture's size. A block that fails its check
    // (mode 2: a zlib stream that does not inflate to the tile's size) is skipped by its stored
    // length and costs only its tile: a level-0 tile becomes blank at every level, a smaller
    // level is remade from the larger ones. False when the picture's end cannot be found (the
    // header or blank map cut short, a stored length above the tile's size or beyond the
    // stream's end, a short read): the tiles not read become blank. Every block not taken is
    // listed in *damaged when given. The smaller levels of a mask (LevelReduction::Mask) are
    // remade from its full size, whatever the stream holds for them.
    static bool Load(TUnionBitmap& bitmap, core::Stream& file, int mode,
                     const ScopedProgress& progress, OtherTiling otherTiling,
                     std::vector<TUnionBitmap::DamagedTile>* damaged);

    // What Save writes before the blocks: tile size and level count (32 bits each, little
    // endian), then the blank map, a byte per tile, 1 for a tile stored as never drawn (it has
    // no blocks). readerBlank as for Save.
    static std::vector<std::uint8_t> Header(const TUnionBitmap& bitmap,
                                            std::optional<gdi::ColorRef> readerBlank);
    static constexpr std::size_t kBlankMapOffset = 8;
};

// The layer files' form: block mode 2, no progress; a stream of another tiling is lost.
bool SaveTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::optional<gdi::ColorRef> readerBlank = std::nullopt);
bool LoadTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::vector<TUnionBitmap::DamagedTile>* damaged = nullptr);
