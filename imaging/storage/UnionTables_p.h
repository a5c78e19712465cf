#pragma once
// The tile tables of a union bitmap, for tests that check its bookkeeping: which tiles are
// made, blank or changed, and their places at every level. The library reads them through
// TUnionBitmap's own functions.

#include "imaging/storage/TUnionBitmap.h"

struct UnionTables {
    static TileArrays& Tiles(TUnionBitmap& bitmap) { return bitmap.Tiles; }
    static TileRecordArrays& Records(TUnionBitmap& bitmap) { return bitmap.TileRecords; }
    static TileRectArrays& Rects(TUnionBitmap& bitmap) { return bitmap.TileRects; }
};
