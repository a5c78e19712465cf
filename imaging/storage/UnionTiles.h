#pragma once
// The per-tile bookkeeping the union bitmap and its undo recorder share.

#include "imaging/storage/TQuordaBitmap.h"

#include "platform/gdi/Geometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Levels of a union bitmap: full, half, quarter and eighth size.
constexpr int kUnionLevels = 4;

// One tile of one level.
struct TileRecord {
    // Where the tile's pixels lie in the swap file. 64 bits: the slots of a picture larger
    // than 4 GiB lie beyond what 32 bits can address.
    std::int64_t FileOffset = 0;
    std::uint32_t ByteSize = 0; // bytes per line x height at this level
    std::uint8_t Blank = 1;     // never drawn on: stands for the background colour
    std::uint8_t Changed = 0;   // changed since the next smaller level was made from it
    std::uint8_t UndoSaved = 0; // level 0: already saved in the open undo step
    std::uint8_t Spare = 0;
};

// A tile of a level that is in memory, with the stamp of its load (larger = later).
struct TbmPoint {
    std::int32_t Column = 0;
    std::int32_t Row = 0;
    std::int32_t Tile = 0;
    std::uint64_t Stamp = 0;
};

// The bitmap of one tile of one level, made at its first use: a picture of 20 000 x 20 000
// pixels has 7 056 tiles over its four levels, most of which are never loaded, and each bitmap
// object costs some 200 bytes. Used like a pointer that is never null.
class LazyTile {
public:
    bool Made() const { return bitmap_ != nullptr; }
    TQuordaBitmap& operator*() const { return Get(); }
    TQuordaBitmap* operator->() const { return &Get(); }

private:
    TQuordaBitmap& Get() const {
        if (!bitmap_) {
            bitmap_ = std::make_unique<TQuordaBitmap>();
        }
        return *bitmap_;
    }
    mutable std::unique_ptr<TQuordaBitmap> bitmap_;
};

template <typename T> using PerLevel = std::array<std::vector<T>, kUnionLevels>;
using TileArrays = PerLevel<LazyTile>;
using TileRectArrays = PerLevel<gdi::Rect>;
using TileRecordArrays = PerLevel<TileRecord>;
