#pragma once
// Keeps, for the open undo step, a copy of each level-0 tile as it was before the step first
// changed it. The copies go to per-level undo files next to the swap file ("<swap name><level>
// _0.undo"), created exclusively with mode 0600 and removed when the manager goes away. While
// no step is open nothing is recorded.
//
// Steps are opened by the caller (AppendStep); a tile is restored by reading its block back
// from the recorded offset of undo file 0 with TQuordaBitmap::LoadPixels in mode 0.
// TUnionBitmap::BeginUndoStep and RestoreUndoStep do both for steps one after another.

#include "core/PrivateFile.h"
#include "imaging/storage/UnionTiles.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TUndoManager {
public:
    // Makes a tile present (storage loaded) at a level; false when it cannot.
    using MakePresentCallback = std::function<bool(int tile, int level)>;

    struct SavedTile {
        std::vector<std::int64_t> Offsets; // one per level
        std::int32_t Tile = 0;
        std::int32_t BitsPerPixel = 0;
    };
    struct UndoStep {
        std::vector<std::int64_t> Offsets;           // where the next copy of each level goes
        std::array<std::vector<SavedTile>, 4> Lists; // the first holds the saved tiles
    };

    TUndoManager(int levelCount, int cols, std::string swapFileName,
                 const TileRectArrays& tileRects, TileRecordArrays& tileRecords, TileArrays& tiles,
                 int rows, MakePresentCallback makePresent);
    ~TUndoManager();
    TUndoManager(const TUndoManager&) = delete;
    TUndoManager& operator=(const TUndoManager&) = delete;

    void SetBitsPerPixel(int bitsPerPixel) { BitsPerPixel = bitsPerPixel; }
    void SetStride(int bytes) { Stride = bytes; }
    // Opens a new step, its running offsets at 0.
    void AppendStep();
    // Copies the level-0 tile into the open step, once per step.
    void SaveTile(int tile);

    // One per level; an entry is null when its file could not be made.
    std::vector<std::unique_ptr<core::PrivateFile>> UndoFiles;
    std::vector<UndoStep> Steps;
    std::string BaseName;
    int LevelCount = 0;
    int Cols = 0;
    int Rows = 0;
    int BitsPerPixel = 0;
    int Stride = 0;
    // The owner's tables (not owned).
    const TileRectArrays& TileRects;
    TileRecordArrays& TileRecords;
    TileArrays& Tiles;

private:
    MakePresentCallback makePresent_;
};
