#include "imaging/storage/TUndoManager.h"

#include "core/Exception.h"

TUndoManager::TUndoManager(int levelCount, int cols, std::string swapFileName,
                           const TileRectArrays& tileRects, TileRecordArrays& tileRecords,
                           TileArrays& tiles, int rows, MakePresentCallback makePresent)
    : BaseName(std::move(swapFileName)), LevelCount(levelCount), Cols(cols), Rows(rows),
      TileRects(tileRects), TileRecords(tileRecords), Tiles(tiles),
      makePresent_(std::move(makePresent)) {
    for (int level = 0; level < LevelCount; ++level) {
        // "_0" counts on when the name is taken: an existing file is never opened.
        std::unique_ptr<core::PrivateFile> file;
        for (int attempt = 0; attempt < 100 && !file; ++attempt) {
            file = core::PrivateFile::CreateExclusive(BaseName + std::to_string(level) + "_" +
                                                      std::to_string(attempt) + ".undo");
        }
        UndoFiles.push_back(std::move(file));
    }
}

TUndoManager::~TUndoManager() = default; // the files remove themselves

void TUndoManager::AppendStep() {
    UndoStep step;
    step.Offsets.assign(static_cast<std::size_t>(LevelCount), 0);
    Steps.push_back(std::move(step));
}

void TUndoManager::SaveTile(int tile) {
    if (tile < 0 || tile >= Cols * Rows || LevelCount == 0) {
        return;
    }
    TileRecord& record = TileRecords[0][static_cast<std::size_t>(tile)];
    if (record.UndoSaved != 0 || Steps.empty()) {
        return;
    }
    UndoStep& step = Steps.back();
    SavedTile saved;
    saved.Tile = tile;
    saved.BitsPerPixel = BitsPerPixel;
    const bool present = makePresent_(tile, 0);
    if (present) {
        saved.BitsPerPixel = Tiles[0][static_cast<std::size_t>(tile)]->BitsPerPixel;
    }
    for (int level = 0; level < LevelCount; ++level) {
        const auto index = static_cast<std::size_t>(level);
        saved.Offsets.push_back(step.Offsets[index]);
        step.Offsets[index] += TileRecords[index][static_cast<std::size_t>(tile)].ByteSize;
    }
    // Only level 0 is written. A failed write is not fatal to the edit: the tile still counts
    // as saved, as the step's bookkeeping says.
    core::PrivateFile* file = UndoFiles.empty() ? nullptr : UndoFiles[0].get();
    if (file != nullptr && present) {
        try {
            file->SetPosition(saved.Offsets[0]);
            Tiles[0][static_cast<std::size_t>(tile)]->SavePixels(*file, 0);
        } catch (const core::Exception&) {
        }
    }
    step.Lists[0].push_back(std::move(saved));
    record.UndoSaved = 1;
}
