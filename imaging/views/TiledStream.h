#pragma once
// The union bitmap's tiled stream form with block mode 2 (zlib when it makes a block smaller),
// written and read with the compression of each block on a second core while the tiles are
// made present, refreshed and filled in order on this one. The bytes are those of
// TUnionBitmap::SaveToStream, and reading leaves the bitmap as LoadFromStream does; the union
// bitmap itself is only touched from the calling thread.

#include "imaging/storage/TUnionBitmap.h"

#include "core/Stream.h"

#include <optional>
#include <vector>

namespace views {

// readerBlank: the colour a reader gives tiles stored as never drawn. A never-drawn tile whose
// own blank colour differs is stored drawn, so that it reads back as it was; without it the
// tiles are stored as the union bitmap stores them.
bool SaveTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::optional<gdi::ColorRef> readerBlank = std::nullopt);

// Expects the bitmap created at the stored picture's size. A block that does not inflate to
// its tile's size is skipped by its stored length and costs only its tile: a level-0 tile
// becomes blank at every level, a smaller level is remade from the larger ones. False when the
// picture's end cannot be found (the header or blank map cut short, another tiling, a stored
// length above the tile's size or beyond the stream's end): the tiles not read become blank.
// Every block not taken is listed in *damaged when given. The smaller levels of a mask
// (LevelReduction::Mask) are remade from its full size, whatever the stream holds for them.
bool LoadTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::vector<TUnionBitmap::DamagedTile>* damaged = nullptr);

} // namespace views
