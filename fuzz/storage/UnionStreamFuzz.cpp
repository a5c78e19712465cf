// Feeds arbitrary bytes to TUnionBitmap::LoadFromStream, the reader of the tiled union-bitmap
// stream of layer files, and then reads the picture back and writes it out again, whatever the
// load said: damaged and unreadable blocks must leave a usable picture.
//
// Byte 0 chooses the depth (1, 8 or 24 bits) and the block mode (raw or zlib), bytes 1 and 2
// the picture's size (1 to 1024 by 1 to 512, so that up to 3 x 2 tiles with short last ones
// come up); the rest is the stream.

#include "imaging/storage/TUnionBitmap.h"

#include "core/MemoryStream.h"

#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data, size);
    constexpr int kDepths[] = {1, 8, 24};
    const int depth = kDepths[(bytes[0] & 0x7F) % 3];
    const int mode = (bytes[0] & 0x80) != 0 ? 2 : 0;
    const int width = 1 + bytes[1] * 4;
    const int height = 1 + bytes[2] * 2;

    TUnionBitmap bitmap;
    if (!bitmap.Create(width, height, depth, {})) {
        return 0;
    }
    core::MemoryStream stream(bytes.subspan(3));
    std::vector<TUnionBitmap::DamagedTile> damaged;
    bitmap.LoadFromStream(stream, mode, nullptr, &damaged);
    for (const auto& tile : damaged) {
        if (tile.level < 0 || tile.level >= bitmap.LevelCount || tile.tile < 0 ||
            tile.tile >= bitmap.Cols * bitmap.Rows) {
            __builtin_trap(); // only tiles of the picture are listed
        }
    }
    // Whatever was loaded must read back at every level and write out again.
    bitmap.BeginLineAccess();
    for (int y = 0; y < bitmap.Height; y += 7) {
        bitmap.GetLine(y);
    }
    bitmap.EndLineAccess();
    for (int level = 1; level < bitmap.LevelCount; ++level) {
        for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
            bitmap.MakePresent(tile, level);
        }
    }
    core::MemoryStream out;
    bitmap.SaveToStream(out, mode, nullptr, false);
    return 0;
}
