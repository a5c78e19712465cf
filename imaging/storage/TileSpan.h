#pragma once
// The one walk over the tiles of a rectangle: columns [FirstColumn, EndColumn) and rows
// [FirstRow, EndRow) of a grid Cols tiles wide, visited row by row, that is in tile-index
// order. A union bitmap's levels share one grid, so a span found in full-size pixels
// (TUnionBitmap::TilesOf) names the same tiles at every level. Plain integers and an inline
// iterator: walking costs what the hand-written double loop did.

#include <algorithm>
#include <cstddef>

struct TilePlace {
    int Column = 0;
    int Row = 0;
    int Tile = 0; // Row * Cols + Column
};

struct TileSpan {
    int FirstColumn = 0;
    int EndColumn = 0;
    int FirstRow = 0;
    int EndRow = 0;
    int Cols = 0;

    bool Empty() const { return EndColumn <= FirstColumn || EndRow <= FirstRow; }
    int Count() const { return Empty() ? 0 : (EndColumn - FirstColumn) * (EndRow - FirstRow); }
    // The part of the span in one row of tiles (empty when the row lies outside).
    TileSpan OnlyRow(int row) const {
        TileSpan part = *this;
        part.FirstRow = std::max(FirstRow, row);
        part.EndRow = std::min(EndRow, row + 1);
        return part;
    }

    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = TilePlace;

        Iterator() = default;
        Iterator(const TileSpan* span, int column, int row)
            : span_(span), column_(column), row_(row) {}

        TilePlace operator*() const { return {column_, row_, row_ * span_->Cols + column_}; }
        Iterator& operator++() {
            if (++column_ == span_->EndColumn) {
                column_ = span_->FirstColumn;
                ++row_;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const {
            return column_ == other.column_ && row_ == other.row_;
        }

    private:
        const TileSpan* span_ = nullptr;
        int column_ = 0;
        int row_ = 0;
    };

    Iterator begin() const { return Empty() ? end() : Iterator(this, FirstColumn, FirstRow); }
    Iterator end() const { return Iterator(this, FirstColumn, Empty() ? FirstRow : EndRow); }
};
