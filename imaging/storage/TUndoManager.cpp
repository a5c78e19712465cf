/*
 * Keeps undo steps for a tiled picture. Each step records the level-0 tiles changed since it
 * began, the palette and background as they first were in it, and per-level file offsets where the
 * next tile copy goes. AppendStep opens a step, making the undo file on first use; SaveTile copies
 * each tile once per step, before it is changed; TakeStep, DropStep and DropAll end steps and
 * clear the per-tile saved marks. Tile pixels go to one file with an exclusive name, and a failure
 * is kept on the step as a message for the user.
 */
#include "imaging/storage/TUndoManager.h"

#include "core/Exception.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr int kNameAttempts = 100;

// ": <what the system said>", or nothing when it said nothing.
std::string SystemReason(int error) {
    return error != 0 ? ": " + std::generic_category().message(error) : std::string();
}

} // namespace

TUndoManager::TUndoManager(int levelCount, int cols, std::string swapFileName,
                           const TileRectArrays& tileRects, TileRecordArrays& tileRecords,
                           TileArrays& tiles, int rows, MakePresentCallback makePresent,
                           const gdi::ColorRef& background)
    : BaseName(std::move(swapFileName)), LevelCount(levelCount), Cols(cols), Rows(rows),
      TileRects(tileRects), TileRecords(tileRecords), Tiles(tiles),
      makePresent_(std::move(makePresent)), background_(background) {
    UndoFiles.resize(static_cast<std::size_t>(LevelCount));
}

TUndoManager::~TUndoManager() = default; // the file removes itself

std::string TUndoManager::Directory() const {
    const std::size_t slash = BaseName.rfind('/');
    // A name without a slash lives in the current directory; e.g. "/tmp/pic" gives "/tmp", and
    // "/pic" gives "/".
    return slash == std::string::npos ? std::string(".")
                                      : BaseName.substr(0, slash == 0 ? 1 : slash);
}

bool TUndoManager::OpenFile() {
    if (UndoFiles.empty()) {
        return false;
    }
    if (UndoFiles[0]) {
        return true;
    }
    // "_0" counts on while the name is taken: an existing file is never opened. Any other
    // refusal is the directory's and the same for every name.
    std::unique_ptr<core::PrivateFile> file;
    int error = 0;
    // Example: with BaseName "/tmp/x" the names /tmp/x0_0.undo, /tmp/x0_1.undo and onward are
    // tried, at most 100 of them, stopping at the first error other than EEXIST.
    for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
        // errno is cleared so that the value read after the call belongs to that call.
        errno = 0;
        file =
            core::PrivateFile::CreateExclusive(BaseName + "0_" + std::to_string(attempt) + ".undo");
        error = errno;
        if (!file && error != EEXIST) {
            break;
        }
    }
    if (!file) {
        OpenFailure =
            "The undo file in " + Directory() + " could not be made" + SystemReason(error);
        return false;
    }
    OpenFailure.clear();
    UndoFiles[0] = std::move(file);
    return true;
}

bool TUndoManager::AppendStep() {
    if (!OpenFile()) {
        // What follows belongs to the step that could not begin, not to the one before.
        Close();
        return false;
    }
    UndoStep step;
    // A new step starts where the last one ended in the file, so earlier steps' copies are not
    // overwritten; the first step starts at 0 on every level.
    if (Steps.empty()) {
        step.Offsets.assign(static_cast<std::size_t>(LevelCount), 0);
    } else {
        step.Offsets = Steps.back().Offsets;
    }
    Steps.push_back(std::move(step));
    // Clearing UndoSaved lets each tile be saved once again, for this step.
    for (TileRecord& record : TileRecords[0]) {
        record.UndoSaved = 0;
    }
    open_ = true;
    return true;
}

void TUndoManager::Close() {
    open_ = false;
    // No step is open: no tile counts as saved in it.
    if (!TileRecords.empty()) {
        for (TileRecord& record : TileRecords[0]) {
            record.UndoSaved = 0;
        }
    }
}

void TUndoManager::ReleaseSpace() {
    // The file is cut to nothing only when no step is left, since every step's copies live in it.
    if (!Steps.empty() || UndoFiles.empty() || !UndoFiles[0]) {
        return;
    }
    try {
        UndoFiles[0]->SetSize(0);
    } catch (const core::Exception&) {
        // The space comes back when the file is removed.
    }
}

bool TUndoManager::SaveTile(int tile) {
    // Out-of-range tiles and calls with no open step count as success and save nothing.
    if (!open_ || Steps.empty() || tile < 0 || tile >= Cols * Rows || LevelCount == 0) {
        return true;
    }
    TileRecord& record = TileRecords[0][static_cast<std::size_t>(tile)];
    UndoStep& step = Steps.back();
    // A tile already saved in this step adds nothing; once the step holds a failure, later tiles
    // are not saved either, and the message stays as it was.
    if (record.UndoSaved != 0 || !step.Failure.empty()) {
        return true;
    }
    SavedTile saved;
    saved.Tile = tile;
    saved.BitsPerPixel = BitsPerPixel;
    saved.Offsets = step.Offsets;
    // A blank tile takes no file space: the background colour is recorded instead.
    if (record.Blank != 0) {
        saved.Blank = true;
        saved.Background = background_;
    } else {
        // Only level 0 is written; the smaller levels are remade from it.
        if (!OpenFile()) {
            step.Failure = OpenFailure;
            return false;
        }
        if (!makePresent_(tile, 0)) {
            step.Failure = "Tile " + std::to_string(tile) + " could not be read for its undo copy";
            return false;
        }
        TQuordaBitmap& bitmap = *Tiles[0][static_cast<std::size_t>(tile)];
        saved.BitsPerPixel = bitmap.BitsPerPixel;
        bool written = false;
        errno = 0;
        try {
            // The copy goes at the step's current level-0 offset; after it, every level's offset
            // advances by that level's ByteSize for the tile.
            UndoFiles[0]->SetPosition(saved.Offsets[0]);
            written = bitmap.SavePixels(*UndoFiles[0], 0);
        } catch (const core::Exception&) {
            written = false;
        }
        const int error = errno;
        if (!written) {
            step.Failure =
                "The undo file in " + Directory() + " could not be written" + SystemReason(error);
            return false;
        }
        for (int level = 0; level < LevelCount; ++level) {
            const auto index = static_cast<std::size_t>(level);
            step.Offsets[index] += TileRecords[index][static_cast<std::size_t>(tile)].ByteSize;
        }
    }
    step.Lists[0].push_back(std::move(saved));
    record.UndoSaved = 1;
    return true;
}

void TUndoManager::SavePalette(const std::array<gdi::RGBQuad, 256>& palette) {
    // Only the first palette saved in a step is kept; later calls in the same step leave it.
    if (open_ && !Steps.empty() && !Steps.back().Palette) {
        Steps.back().Palette = palette;
    }
}

void TUndoManager::SaveBackground() {
    if (open_ && !Steps.empty() && !Steps.back().Background) {
        Steps.back().Background = background_;
    }
}

TUndoManager::UndoStep TUndoManager::TakeStep() {
    // Steps must not be empty here; unlike DropStep, there is no check.
    UndoStep step = std::move(Steps.back());
    Steps.pop_back();
    Close();
    return step;
}

void TUndoManager::DropStep() {
    if (!Steps.empty()) {
        Steps.pop_back();
    }
    Close();
    // ReleaseSpace truncates the file only if this was the last step.
    ReleaseSpace();
}

void TUndoManager::DropAll() {
    Steps.clear();
    Close();
    ReleaseSpace();
}
