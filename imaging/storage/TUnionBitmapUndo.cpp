// Undo steps of a union bitmap: the recorder keeps, for the step that is open, a copy of each
// tile as it was before its first change; these functions open steps one after another and
// write the newest step's copies back.

#include "imaging/storage/TUnionBitmap.h"

#include "core/Exception.h"

#include "platform/imagelib/Kernel.h"

#include <array>

namespace {

void MarkRecorded(TUnionBitmap& bitmap, std::uint8_t value) {
    for (TileRecord& record : bitmap.TileRecords[0]) {
        record.UndoSaved = value;
    }
}

} // namespace

TUndoManager* TUnionBitmap::UsableRecorder() {
    if (!UndoRecorder || UndoRecorder->UndoFiles.empty() || !UndoRecorder->UndoFiles[0]) {
        return nullptr;
    }
    return UndoRecorder.get();
}

bool TUnionBitmap::BeginUndoStep() {
    TUndoManager* undo = UsableRecorder();
    if (undo == nullptr) {
        return false;
    }
    MarkRecorded(*this, 0);
    std::vector<std::int64_t> next;
    if (!undo->Steps.empty()) {
        next = undo->Steps.back().Offsets;
    }
    undo->AppendStep();
    if (!next.empty()) {
        undo->Steps.back().Offsets = std::move(next);
    }
    return true;
}

void TUnionBitmap::DropUndoStep() {
    if (TUndoManager* undo = UsableRecorder(); undo != nullptr && !undo->Steps.empty()) {
        undo->Steps.pop_back();
        MarkRecorded(*this, 1);
    }
}

int TUnionBitmap::UndoStepCount() {
    const TUndoManager* undo = UsableRecorder();
    return undo != nullptr ? static_cast<int>(undo->Steps.size()) : 0;
}

bool TUnionBitmap::RestoreUndoStep() {
    TUndoManager* undo = UsableRecorder();
    if (undo == nullptr || undo->Steps.empty()) {
        return false;
    }
    const std::vector<TUndoManager::SavedTile> saved = std::move(undo->Steps.back().Lists[0]);
    undo->Steps.pop_back();
    // Neither the rows written back nor later changes go into the step before: it was closed
    // when this one began.
    MarkRecorded(*this, 1);
    if (!BeginLineAccess()) {
        return false;
    }
    core::PrivateFile& file = *undo->UndoFiles[0];
    bool ok = true;
    const std::array<gdi::RGBQuad, 256> noPalette{};
    for (const TUndoManager::SavedTile& tile : saved) {
        const gdi::Rect& rect = TileRects[0][static_cast<std::size_t>(tile.Tile)];
        const int width = rect.Width();
        TQuordaBitmap block;
        if (!block.CreateInMemory(width, rect.Height(), tile.BitsPerPixel,
                                  imagelib::MemoryKind::Conventional, noPalette)) {
            ok = false;
            continue;
        }
        try {
            file.SetPosition(tile.Offsets[0]);
        } catch (const core::Exception&) {
            ok = false;
            continue;
        }
        if (!block.LoadPixels(file, 0)) {
            ok = false;
            continue;
        }
        const auto offset = static_cast<std::size_t>(rect.left) * BitsPerPixel / 8;
        const int bytes = (width * BitsPerPixel + 7) / 8;
        for (int y = rect.top; y < rect.bottom; ++y) {
            std::uint8_t* line = GetLineSpan(y, rect.left, width);
            if (line == nullptr) {
                ok = false;
                break;
            }
            imagelib::GetRow(block.Handle, line + offset, y - rect.top, bytes);
            PutLineSpan(y, rect.left, width);
        }
    }
    EndLineAccess();
    return ok;
}
