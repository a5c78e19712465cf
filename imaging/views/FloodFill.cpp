#include "imaging/views/FloodFill.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace views {

namespace {

// One row of a union bitmap in its line buffer, fetched a tile at a time as the scans reach
// further, so that a short span costs one tile row rather than the whole picture row.
class RowCursor {
public:
    explicit RowCursor(TUnionBitmap* bitmap) : bitmap_(bitmap) {}

    // Starts a new row; nothing of it is fetched yet.
    void Select(int y) {
        y_ = y;
        first_ = last_ = 0;
    }
    // The row buffer with pixel x fetched (null without a bitmap).
    std::uint8_t* At(int x) {
        if (bitmap_ == nullptr) {
            return nullptr;
        }
        if (first_ == last_) {
            first_ = TileStart(x);
            last_ = first_;
        }
        if (x < first_) {
            const int start = TileStart(x);
            Fetch(start, first_);
            first_ = start;
        } else if (x >= last_) {
            const int end = TileStart(x) + bitmap_->TileSize;
            Fetch(last_, end);
            last_ = end;
        }
        return bitmap_->LineBuffer.data();
    }

private:
    int TileStart(int x) const { return x - x % bitmap_->TileSize; }
    void Fetch(int from, int to) { bitmap_->GetLineSpan(y_, from, to - from); }

    TUnionBitmap* bitmap_;
    int y_ = 0;
    int first_ = 0; // the fetched pixels, whole tiles: first_ .. last_ - 1
    int last_ = 0;
};

class Traversal {
public:
    Traversal(TUnionBitmap& image, TUnionBitmap* mask, const FillTest& test, const FillSet& set,
              const gdi::Rect& bounds, QVBitmap* visited)
        : image_(image), test_(test), set_(set), bounds_(bounds), visited_(visited),
          imageRow_(&image), maskRow_(mask) {}

    gdi::Rect Run(gdi::Point seed) {
        gdi::Rect changed{seed.x, seed.y, seed.x + 1, seed.y + 1};
        stack_.push_back(seed);
        bool first = true;
        while (!stack_.empty()) {
            const gdi::Point point = stack_.back();
            stack_.pop_back();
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
            int left = point.x;
            while (left - 1 >= bounds_.left && Joins(left - 1, y)) {
                Fill(--left, y);
            }
            changed.left = std::min(changed.left, left);
            changed.right = std::max(changed.right, right + 1);
            if (visited_ == nullptr) {
                image_.PutLineSpan(y, left, right - left + 1);
            }
            if (y + 1 < bounds_.bottom) {
                PushRuns(y + 1, left, right);
            }
            if (y - 1 >= bounds_.top) {
                PushRuns(y - 1, left, right);
            }
        }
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
    // Pushes one point for every run of row y that joins the area and overlaps left .. right.
    void PushRuns(int y, int left, int right) {
        Select(y);
        for (int x = left; x <= right; ++x) {
            if (!Joins(x, y)) {
                continue;
            }
            while (x + 1 <= right && Joins(x + 1, y)) {
                ++x;
            }
            stack_.push_back({x, y});
        }
    }

    TUnionBitmap& image_;
    const FillTest& test_;
    const FillSet& set_;
    gdi::Rect bounds_;
    QVBitmap* visited_;
    RowCursor imageRow_;
    RowCursor maskRow_;
    std::vector<gdi::Point> stack_;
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
