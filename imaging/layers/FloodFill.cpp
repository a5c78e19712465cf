#include "imaging/layers/FloodFill.h"

#include "imaging/storage/MemoryBudget.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace views {

namespace {

// The rows the traversal works on, kept apart from the image's single line buffer. A fill
// winds through the same rows again and again (every span looks at the rows above and below),
// so rows are kept, up to a memory bound. A kept row is whole: the callbacks may look at any
// pixel of it (a neighbour across a tile edge included). Tiles changed by the fill are written
// back once when their row leaves the cache or at the end, rather than on every span.
class RowCache {
public:
    // Keeps at most bytes of rows (and at least 8 rows).
    RowCache(TUnionBitmap* bitmap, bool writeBack, std::size_t bytes)
        : bitmap_(bitmap), writeBack_(writeBack) {
        if (bitmap_ == nullptr) {
            return;
        }
        tile_ = bitmap_->TileSize;
        columns_ = (bitmap_->Width + tile_ - 1) / tile_;
        rowBytes_ = RowByte(bitmap_->Width);
        ownBuffer_ = bitmap_->LineBuffer.data();
        const std::size_t count =
            std::clamp<std::size_t>(bytes / std::max<std::size_t>(rowBytes_, 1), 8, kMaxRows);
        rows_.resize(std::min<std::size_t>(count, static_cast<std::size_t>(bitmap_->Height)));
        slotOf_.assign(static_cast<std::size_t>(bitmap_->Height), -1);
    }
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;
    ~RowCache() {
        Flush();
        RestoreLineBuffer();
    }

    // Makes y the current row, fetching it whole when it is not kept.
    void Select(int y) {
        if (bitmap_ == nullptr || (current_ != nullptr && current_->y == y)) {
            return;
        }
        int& slot = slotOf_[static_cast<std::size_t>(y)];
        if (slot < 0) {
            slot = static_cast<int>(Victim());
            Row& row = rows_[static_cast<std::size_t>(slot)];
            if (row.y >= 0) {
                WriteBack(row);
                slotOf_[static_cast<std::size_t>(row.y)] = -1;
            } else {
                row.pixels.resize(bitmap_->LineBuffer.size());
                row.changed.assign(static_cast<std::size_t>(columns_), false);
            }
            row.y = y;
            Fetch(row);
        }
        current_ = &rows_[static_cast<std::size_t>(slot)];
        current_->used = true;
    }
    // The current row's buffer (pixel x at its place in the whole row); null without a bitmap.
    std::uint8_t* Pixels() { return bitmap_ == nullptr ? nullptr : current_->pixels.data(); }
    // Pixels left .. right of the current row were changed in its buffer.
    void Changed(int left, int right) {
        if (!writeBack_ || bitmap_ == nullptr) {
            return;
        }
        for (int column = left / tile_; column <= right / tile_; ++column) {
            current_->changed[static_cast<std::size_t>(column)] = true;
        }
    }
    void Flush() {
        for (Row& row : rows_) {
            WriteBack(row);
        }
    }

private:
    static constexpr std::size_t kMaxRows = 8192;

    struct Row {
        int y = -1;
        std::vector<std::uint8_t> pixels;
        std::vector<bool> changed; // per tile column
        bool used = false;         // selected since the clock hand last passed
    };

    // The slot to reuse: rows selected again since the hand last passed get another round, so
    // the rows a fill keeps coming back to stay while the ones it left behind go.
    std::size_t Victim() {
        for (;;) {
            Row& row = rows_[next_];
            const std::size_t slot = next_;
            next_ = (next_ + 1) % rows_.size();
            if (!row.used) {
                return slot;
            }
            row.used = false;
        }
    }

    std::size_t RowByte(int x) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(bitmap_->BitsPerPixel) / 8;
    }
    std::ptrdiff_t Offset(int x) const { return static_cast<std::ptrdiff_t>(RowByte(x)); }

    // The whole row at once, taken over from the image's line buffer (the buffers trade
    // places rather than being copied); when that fails (a tile that cannot be read), tile by
    // tile, so that such a tile costs only its own pixels (zeros).
    void Fetch(Row& row) {
        if (bitmap_->GetLine(row.y) != nullptr) {
            row.pixels.swap(bitmap_->LineBuffer);
            return;
        }
        for (int column = 0; column < columns_; ++column) {
            const int left = column * tile_;
            const int right = std::min(left + tile_, bitmap_->Width);
            const auto begin = row.pixels.begin() + Offset(left);
            const auto end = row.pixels.begin() + Offset(right);
            if (const std::uint8_t* line = bitmap_->GetLineSpan(row.y, left, right - left);
                line != nullptr) {
                std::copy(line + RowByte(left), line + RowByte(right), begin);
            } else {
                std::fill(begin, end, std::uint8_t{0});
            }
        }
    }

    // Changed tiles go back to the image through its line buffer, lent the row's buffer.
    void WriteBack(Row& row) {
        if (row.y < 0) {
            return;
        }
        row.pixels.swap(bitmap_->LineBuffer);
        for (int column = 0; column < columns_; ++column) {
            if (row.changed[static_cast<std::size_t>(column)]) {
                const int left = column * tile_;
                bitmap_->PutLineSpan(row.y, left, std::min(left + tile_, bitmap_->Width) - left);
                row.changed[static_cast<std::size_t>(column)] = false;
            }
        }
        row.pixels.swap(bitmap_->LineBuffer);
    }

    // The image gets its own line buffer back, wherever the trading left it.
    void RestoreLineBuffer() {
        if (bitmap_ == nullptr || bitmap_->LineBuffer.data() == ownBuffer_) {
            return;
        }
        for (Row& row : rows_) {
            if (row.pixels.data() == ownBuffer_) {
                row.pixels.swap(bitmap_->LineBuffer);
                return;
            }
        }
    }

    TUnionBitmap* bitmap_;
    bool writeBack_;
    int tile_ = 1;
    int columns_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<Row> rows_;
    std::vector<int> slotOf_; // the slot keeping each row, or -1
    std::size_t next_ = 0;
    Row* current_ = nullptr;
    const std::uint8_t* ownBuffer_ = nullptr; // the image's line buffer when the fill began
};

// Pixels left .. right of a row (empty when right < left).
struct Span {
    int left;
    int right;
};

// A run to fill: one of its pixels, and the span of the row it was found from.
struct Seed {
    gdi::Point point; // the run's last pixel
    int parentY;
    Span parent;
    int runLeft; // the run's first pixel
};

// A fill winding through a large picture comes back to rows it left long before; each row
// that has left the cache costs a whole-row fetch on its return. The image's rows kept take up
// to 128 MiB, or a sixteenth of the memory the tile budgets are computed from when that is less
// (QUORDA_MEMORY_BUDGET set low, a small machine); the mask's a quarter of that.
std::size_t CacheBytes() {
    constexpr std::int64_t kMaxCacheBytes = std::int64_t{128} << 20;
    return static_cast<std::size_t>(std::min(kMaxCacheBytes, memory_budget::BudgetBase() / 16));
}

class Traversal {
public:
    Traversal(TUnionBitmap& image, TUnionBitmap* mask, const FillTest& test, const FillSet& set,
              const gdi::Rect& bounds, QVBitmap* visited)
        : test_(test), set_(set), bounds_(bounds), visited_(visited),
          imageRow_(&image, visited == nullptr, CacheBytes()),
          maskRow_(mask, false, CacheBytes() / 4) {}

    gdi::Rect Run(gdi::Point seed) {
        gdi::Rect changed{seed.x, seed.y, seed.x + 1, seed.y + 1};
        stack_.push_back({seed, seed.y, {0, -1}, seed.x});
        bool first = true;
        while (!stack_.empty()) {
            const Seed popped = stack_.back();
            stack_.pop_back();
            const gdi::Point point = popped.point;
            const int y = point.y;
            Select(y);
            // A run pushed twice, or reached by another span before its turn, is done already;
            // the seed itself is set without a test.
            if (!first && !Joins(point.x, y)) {
                continue;
            }
            first = false;
            changed.top = std::min(changed.top, y);
            changed.bottom = std::max(changed.bottom, y + 1);
            Fill(point.x, y);
            int right = point.x;
            while (right + 1 < bounds_.right && Joins(right + 1, y)) {
                Fill(++right, y);
            }
            // The run was found whole when it was pushed, and a scan that reached any of its
            // pixels since would have filled all of it, the last one included: so it is all
            // still to be filled.
            int left = point.x;
            while (left > popped.runLeft) {
                Fill(--left, y);
            }
            while (left - 1 >= bounds_.left && Joins(left - 1, y)) {
                Fill(--left, y);
            }
            changed.left = std::min(changed.left, left);
            changed.right = std::max(changed.right, right + 1);
            imageRow_.Changed(left, right);
            // The part of the row it came from that its parent span covers is filled already.
            const Span none{0, -1};
            const Span below = popped.parentY == y + 1 ? popped.parent : none;
            const Span above = popped.parentY == y - 1 ? popped.parent : none;
            if (y + 1 < bounds_.bottom) {
                PushRuns(y + 1, y, {left, right}, below);
            }
            if (y - 1 >= bounds_.top) {
                PushRuns(y - 1, y, {left, right}, above);
            }
        }
        imageRow_.Flush();
        return changed;
    }

private:
    // Makes y the row the callbacks work on; its buffers stay put until the next Select.
    void Select(int y) {
        imageRow_.Select(y);
        maskRow_.Select(y);
        pixels_ = imageRow_.Pixels();
        maskPixels_ = maskRow_.Pixels();
        visitedRow_ = visited_ != nullptr ? visited_->ScanLine(y) : nullptr;
    }
    static std::uint8_t Bit(int x) { return static_cast<std::uint8_t>(0x80 >> (x % 8)); }
    bool Joins(int x, int /*y: the selected row*/) {
        if (visitedRow_ != nullptr && (visitedRow_[x / 8] & Bit(x)) != 0) {
            return false;
        }
        return test_(pixels_, maskPixels_, x);
    }
    void Fill(int x, int /*y: the selected row*/) {
        if (visitedRow_ != nullptr) {
            visitedRow_[x / 8] |= Bit(x);
        }
        if (hasSet_) {
            set_(pixels_, x);
        }
    }
    // Pushes one point for every run of row y that joins the area and overlaps span; pixels
    // of filled (already set, so they cannot join) are not tested.
    void PushRuns(int y, int parentY, Span span, Span filled) {
        Select(y);
        for (int x = span.left; x <= span.right; ++x) {
            if (x == filled.left && filled.left <= filled.right) {
                x = filled.right;
                continue;
            }
            if (!Joins(x, y)) {
                continue;
            }
            const int runLeft = x;
            while (x + 1 <= span.right && x + 1 != filled.left && Joins(x + 1, y)) {
                ++x;
            }
            stack_.push_back({{x, y}, parentY, span, runLeft});
        }
    }

    const FillTest& test_;
    const FillSet& set_;
    gdi::Rect bounds_;
    QVBitmap* visited_;
    RowCache imageRow_;
    RowCache maskRow_;
    std::vector<Seed> stack_;
    bool hasSet_ = static_cast<bool>(set_);
    std::uint8_t* pixels_ = nullptr;     // the selected row of the image
    std::uint8_t* maskPixels_ = nullptr; // of the mask (null without one)
    std::uint8_t* visitedRow_ = nullptr; // of the visited bits (null without them)
};

// The bounds clipped to the image, or nothing to fill: no picture, a mask smaller than the
// image, or a seed outside.
std::optional<gdi::Rect> FillArea(const TUnionBitmap& image, const TUnionBitmap* mask,
                                  gdi::Point seed, const gdi::Rect* bounds) {
    if (image.LevelCount == 0 || image.Width < 1 || image.Height < 1) {
        return std::nullopt;
    }
    if (mask != nullptr &&
        (mask->LevelCount == 0 || mask->Width < image.Width || mask->Height < image.Height)) {
        return std::nullopt;
    }
    gdi::Rect area{0, 0, image.Width, image.Height};
    if (bounds != nullptr) {
        area = {std::max(area.left, bounds->left), std::max(area.top, bounds->top),
                std::min(area.right, bounds->right), std::min(area.bottom, bounds->bottom)};
    }
    if (seed.x < area.left || seed.x >= area.right || seed.y < area.top || seed.y >= area.bottom) {
        return std::nullopt;
    }
    return area;
}

// Runs the traversal with both bitmaps in line access; false when access cannot be had.
bool Traverse(TUnionBitmap& image, TUnionBitmap* mask, gdi::Point seed, const FillTest& test,
              const FillSet& set, const gdi::Rect& area, QVBitmap* visited, gdi::Rect& changed) {
    if (!image.BeginLineAccess()) {
        return false;
    }
    if (mask != nullptr && !mask->BeginLineAccess()) {
        image.EndLineAccess();
        return false;
    }
    changed = Traversal(image, mask, test, set, area, visited).Run(seed);
    if (mask != nullptr) {
        mask->EndLineAccess();
    }
    image.EndLineAccess();
    return true;
}

} // namespace

void FloodFill(TUnionBitmap& image, TUnionBitmap* mask, gdi::Point seed, const FillTest& test,
               const FillSet& set, gdi::Rect& changed, const gdi::Rect* bounds) {
    changed = {};
    const std::optional<gdi::Rect> area = FillArea(image, mask, seed, bounds);
    if (!area || !test || !set) {
        return;
    }
    Traverse(image, mask, seed, test, set, *area, nullptr, changed);
}

bool FloodFillMask(TUnionBitmap& image, TUnionBitmap* mask, gdi::Point seed, const FillTest& test,
                   const FillSet& set, gdi::Rect& changed, QVBitmap& visited,
                   const gdi::Rect* bounds) {
    changed = {};
    if (image.Width < 1 || image.Height < 1 || !visited.Create(image.Width, image.Height, 1) ||
        visited.Lock() == nullptr) {
        return false;
    }
    visited.Fill(0);
    const std::optional<gdi::Rect> area = FillArea(image, mask, seed, bounds);
    if (!area || !test) {
        return true;
    }
    return Traverse(image, mask, seed, test, set, *area, &visited, changed);
}

} // namespace views
