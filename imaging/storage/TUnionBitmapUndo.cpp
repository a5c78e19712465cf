// Undo steps of a union bitmap: the recorder keeps, for the step that is open, a copy of each
// tile as it was before its first change; these functions open steps one after another and
// write the newest step's copies back.

#include "imaging/storage/TUnionBitmap.h"

#include "core/Exception.h"

#include "platform/imagelib/Kernel.h"

void TUnionBitmap::SetStorageError(std::string reason) {
    StorageError = std::move(reason);
}

bool TUnionBitmap::BeginUndoStep() {
    if (!UndoRecorder) {
        return false;
    }
    if (!UndoRecorder->AppendStep()) {
        SetStorageError(UndoRecorder->OpenFailure);
        return false;
    }
    return true;
}

void TUnionBitmap::DropUndoStep() {
    if (UndoRecorder && !UndoRecorder->Steps.empty()) {
        UndoRecorder->DropStep();
    }
}

int TUnionBitmap::UndoStepCount() {
    return UndoRecorder ? static_cast<int>(UndoRecorder->Steps.size()) : 0;
}

bool TUnionBitmap::RestoreTile(const TUndoManager::SavedTile& saved) {
    const int tile = saved.Tile;
    if (tile < 0 || tile >= TileCount()) {
        return false;
    }
    TileRecord& record = RecordOf(tile, 0);
    if (saved.Blank) {
        if (saved.Background == BackgroundColor) {
            record.Blank = 1;
            record.Changed = 1;
            if (TileOf(tile, 0).Allocated()) {
                imagelib::FillBitmap(TileOf(tile, 0).Handle, BackgroundColor);
            }
            return true;
        }
        // The background has changed since: the tile keeps the colour it showed.
        if (!MakePresent(tile, 0)) {
            return false;
        }
        imagelib::FillBitmap(TileOf(tile, 0).Handle, saved.Background);
        MarkDrawn(tile);
        return true;
    }
    core::PrivateFile* file = UndoRecorder->UndoFiles[0].get();
    if (file == nullptr || !MakePresent(tile, 0) ||
        TileOf(tile, 0).BitsPerPixel != saved.BitsPerPixel) {
        return false;
    }
    // LoadPixels reads the whole block before it touches the tile: a short or unreadable copy
    // leaves the tile as it is.
    try {
        file->SetPosition(saved.Offsets[0]);
        if (!TileOf(tile, 0).LoadPixels(*file, 0)) {
            return false;
        }
    } catch (const core::Exception&) {
        return false;
    }
    MarkDrawn(tile);
    return true;
}

bool TUnionBitmap::RestoreUndoStep() {
    if (!UndoRecorder || UndoRecorder->Steps.empty()) {
        return false;
    }
    // Taking the step closes it: neither the writes below nor later changes are recorded
    // until the next step begins.
    const TUndoManager::UndoStep step = UndoRecorder->TakeStep();
    if (!step.Failure.empty()) {
        UndoRecorder->DropAll();
        return false;
    }
    if (step.Palette) {
        SetPalette(0, static_cast<int>(step.Palette->size()), *step.Palette);
    }
    if (step.Background) {
        BackgroundColor = *step.Background;
    }
    bool ok = true;
    for (const TUndoManager::SavedTile& saved : step.Lists[0]) {
        ok = RestoreTile(saved) && ok;
    }
    UndoRecorder->ReleaseSpace();
    return ok;
}
