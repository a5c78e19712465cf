#include "imaging/views/FloodFill.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace views {

namespace {

// The rows the traversal works on, kept apart from the image's single line buffer. A fill
// winds through the same rows again and again (every span looks at the rows above and below),
// so rows are kept, up to a memory bound, with the tiles of them fetched so far; a tile of a
// row is fetched once while its row is kept, and tiles changed by the fill are written back
// once when their row leaves the cache or at the end, rather than on every span.
class RowCache {
public:
    RowCache(TUnionBitmap* bitmap, bool writeBack) : bitmap_(bitmap), writeBack_(writeBack) {
        if (bitmap_ == nullptr) {
            return;
        }
        tile_ = bitmap_->TileSize;
        columns_ = (bitmap_->Width + tile_ - 1) / tile_;
        rowBytes_ = RowByte(bitmap_->Width);
        const std::size_t count =
            std::clamp<std::size_t>(kCacheBytes / std::max<std::size_t>(rowBytes_, 1), 8, 1024);
        rows_.resize(std::min<std::size_t>(count, static_cast<std::size_t>(bitmap_->Height)));
        slotOf_.assign(static_cast<std::size_t>(bitmap_->Height), -1);
    }
    RowCache(const RowCache&) = delete;
    RowCache& operator=(const RowCache&) = delete;
    ~RowCache() { Flush(); }

    // Makes y the current row.
    void Select(int y) {
        if (bitmap_ == nullptr || (current_ != nullptr && current_->y == y)) {
            return;
        }
        int& slot = slotOf_[static_cast<std::size_t>(y)];
        if (slot < 0) {
            // The kept rows leave in the order they came.
            slot = static_cast<int>(next_);
            next_ = (next_ + 1) % rows_.size();
            Row& row = rows_[static_cast<std::size_t>(slot)];
            if (row.y >= 0) {
                WriteBack(row);
                slotOf_[static_cast<std::size_t>(row.y)] = -1;
            } else {
                row.pixels.resize(rowBytes_);
                row.state.assign(static_cast<std::size_t>(columns_), kMissing);
            }
            row.y = y;
        }
        current_ = &rows_[static_cast<std::size_t>(slot)];
        low_ = high_ = 0;
    }
    // The current row's buffer (pixel x at its place in the whole row) with pixel x fetched;
    // null without a bitmap.
    std::uint8_t* At(int x) {
        if (bitmap_ == nullptr) {
            return nullptr;
        }
        if (x < low_ || x >= high_) {
            const int column = x / tile_;
            std::uint8_t& state = current_->state[static_cast<std::size_t>(column)];
            low_ = column * tile_;
            high_ = std::min(low_ + tile_, bitmap_->Width);
            if (state == kMissing) {
                const std::uint8_t* line = bitmap_->GetLineSpan(current_->y, low_, high_ - low_);
                if (line != nullptr) {
                    std::copy(line + RowByte(low_), line + RowByte(high_),
                              current_->pixels.begin() + Offset(low_));
                }
                state = kFetched;
            }
        }
        return current_->pixels.data();
    }
    // Pixels left .. right of the current row were changed in its buffer.
    void Changed(int left, int right) {
        if (!writeBack_ || bitmap_ == nullptr) {
            return;
        }
        for (int column = left / tile_; column <= right / tile_; ++column) {
            current_->state[static_cast<std::size_t>(column)] = kChanged;
        }
    }
    void Flush() {
        for (Row& row : rows_) {
            WriteBack(row);
        }
    }

private:
    static constexpr std::size_t kCacheBytes = std::size_t{32} << 20;
    static constexpr std::uint8_t kMissing = 0;
    static constexpr std::uint8_t kFetched = 1;
    static constexpr std::uint8_t kChanged = 2;

    struct Row {
        int y = -1;
        std::vector<std::uint8_t> pixels;
        std::vector<std::uint8_t> state; // a state per tile column
    };

    std::size_t RowByte(int x) const {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(bitmap_->BitsPerPixel) / 8;
    }
    std::ptrdiff_t Offset(int x) const { return static_cast<std::ptrdiff_t>(RowByte(x)); }

    // Changed tiles go back to the image; the row's tiles count as not fetched afterwards.
    void WriteBack(Row& row) {
        if (row.y < 0) {
            return;
        }
        for (int column = 0; column < columns_; ++column) {
            std::uint8_t& state = row.state[static_cast<std::size_t>(column)];
            if (state == kChanged) {
                const int left = column * tile_;
                const int right = std::min(left + tile_, bitmap_->Width);
                std::copy(row.pixels.begin() + Offset(left), row.pixels.begin() + Offset(right),
                          bitmap_->LineBuffer.begin() + Offset(left));
                bitmap_->PutLineSpan(row.y, left, right - left);
            }
            state = kMissing;
        }
        if (&row == current_) {
            current_ = nullptr;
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
    int low_ = 0; // the current row's last tile used: low_ .. high_ - 1
    int high_ = 0;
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

class Traversal {
public:
    Traversal(TUnionBitmap& image, TUnionBitmap* mask, const FillTest& test, const FillSet& set,
              const gdi::Rect& bounds, QVBitmap* visited)
        : test_(test), set_(set), bounds_(bounds), visited_(visited),
          imageRow_(&image, visited == nullptr), maskRow_(mask, false) {}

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
    void Select(int y) {
        imageRow_.Select(y);
        maskRow_.Select(y);
    }
    bool IsVisited(int x, int y) const {
        return (visited_->ScanLine(y)[x / 8] & (0x80 >> (x % 8))) != 0;
    }
    bool Joins(int x, int y) {
        if (visited_ != nullptr && IsVisited(x, y)) {
            return false;
        }
        return test_(imageRow_.At(x), maskRow_.At(x), x);
    }
    void Fill(int x, int y) {
        if (visited_ != nullptr) {
            visited_->ScanLine(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        if (set_) {
            set_(imageRow_.At(x), x);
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
