#pragma once
// The union bitmap's tiled stream form with block mode 2 (zlib when it makes a block smaller),
// written and read with the compression of each block on a second core while the tiles are
// made present, refreshed and filled in order on this one. The bytes are exactly those of
// TUnionBitmap::SaveToStream, and reading leaves the bitmap as LoadFromStream does; the union
// bitmap itself is only touched from the calling thread.

#include "imaging/storage/TUnionBitmap.h"

#include "core/Stream.h"

namespace views {

bool SaveTiled(TUnionBitmap& bitmap, core::Stream& file);

// Expects the bitmap created at the stored picture's size. False for a short or damaged
// stream, and for a stream of another tiling (which the union bitmap would skip unread).
bool LoadTiled(TUnionBitmap& bitmap, core::Stream& file);

} // namespace views
