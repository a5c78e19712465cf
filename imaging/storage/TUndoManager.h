#pragma once
// Keeps, for the open undo step, a copy of each level-0 tile as it was before the step first
// changed it. Steps are kept one after another, the newest last; only the newest can be open,
// and it stays open until the next step is appended or until it is taken or dropped. While no
// step is open nothing is recorded.
//
// The copies of tiles with pixels go to one undo file next to the swap file ("<swap name>0_<n>
// .undo", n counting on from 0 while the name is taken), made exclusively with mode 0600 when
// the first step is appended and removed with the manager: a picture that never records costs
// no descriptor. A blank tile is kept by the colour it stood for, without writing anything.
// The smaller levels are never copied: they are remade from level 0.
//
// A copy that cannot be written leaves its step incomplete (Failure says why); an incomplete
// step records nothing more. TUnionBitmap::BeginUndoStep and RestoreUndoStep drive all this.

#include "core/PrivateFile.h"
#include "imaging/storage/UnionTiles.h"

#include "platform/gdi/Color.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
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
        // A blank tile: nothing is written, it stood for Background.
        bool Blank = false;
        gdi::ColorRef Background = 0;
    };
    struct UndoStep {
        std::vector<std::int64_t> Offsets;           // where the next copy of each level goes
        std::array<std::vector<SavedTile>, 4> Lists; // the first holds the saved tiles
        // The picture's palette and background colour before the step first changed them;
        // empty while unchanged.
        std::optional<std::array<gdi::RGBQuad, 256>> Palette;
        std::optional<gdi::ColorRef> Background;
        // Why the step cannot be restored; empty while it is complete.
        std::string Failure;
    };

    // background refers to the owner's colour of blank tiles (not owned, like the tables).
    TUndoManager(int levelCount, int cols, std::string swapFileName,
                 const TileRectArrays& tileRects, TileRecordArrays& tileRecords, TileArrays& tiles,
                 int rows, MakePresentCallback makePresent, const gdi::ColorRef& background);
    ~TUndoManager();
    TUndoManager(const TUndoManager&) = delete;
    TUndoManager& operator=(const TUndoManager&) = delete;

    void SetBitsPerPixel(int bitsPerPixel) { BitsPerPixel = bitsPerPixel; }
    void SetStride(int bytes) { Stride = bytes; }

    // Opens a new step after the others, whose copies stay where they are. False, with the
    // reason in OpenFailure, when the undo file cannot be made; no step is open then.
    bool AppendStep();
    // True between AppendStep and the next TakeStep, DropStep or DropAll.
    bool StepOpen() const { return open_; }
    // Copies the level-0 tile into the open step, once per step; nothing without an open step.
    // False when this copy could not be made: the step is then incomplete.
    bool SaveTile(int tile);
    // Keep the palette and the background colour the open step found, once per step.
    void SavePalette(const std::array<gdi::RGBQuad, 256>& palette);
    void SaveBackground();
    // Removes the newest step (there must be one) and returns it; no step is open afterwards.
    UndoStep TakeStep();
    // Remove the newest step, or all, without restoring; no step is open afterwards.
    void DropStep();
    void DropAll();
    // Gives the undo file's disk space back once no step is left.
    void ReleaseSpace();

    // One per level; only level 0's is ever made, by the first AppendStep.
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
    // Why the undo file could not be made at the last AppendStep; empty when it was.
    std::string OpenFailure;

private:
    bool OpenFile();
    void Close();
    std::string Directory() const;

    MakePresentCallback makePresent_;
    const gdi::ColorRef& background_;
    bool open_ = false;
};
