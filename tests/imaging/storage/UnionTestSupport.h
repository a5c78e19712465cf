#pragma once
// Small helpers of the union-bitmap tests: pictures filled from a fixed seed, rows read back
// through line access, and a scoped memory budget.

#include "imaging/storage/TUnionBitmap.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace union_test {

// A palette of 256 greys, entry i = (i, i, i).
inline std::array<gdi::RGBQuad, 256> Greys() {
    std::array<gdi::RGBQuad, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(i)] = {v, v, v, 0};
    }
    return palette;
}

// Sets QUORDA_MEMORY_BUDGET for the scope (budgets are computed at a bitmap's first load).
class ScopedBudget {
public:
    explicit ScopedBudget(const char* value) {
        if (const char* old = std::getenv("QUORDA_MEMORY_BUDGET")) {
            old_ = old;
        }
        ::setenv("QUORDA_MEMORY_BUDGET", value, 1);
    }
    ~ScopedBudget() {
        if (old_) {
            ::setenv("QUORDA_MEMORY_BUDGET", old_->c_str(), 1);
        } else {
            ::unsetenv("QUORDA_MEMORY_BUDGET");
        }
    }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;

private:
    std::optional<std::string> old_;
};

// Bytes of a row of the picture's pixels (without the padding).
inline std::size_t RowBytes(const TUnionBitmap& bitmap) {
    return (static_cast<std::size_t>(bitmap.Width) * bitmap.BitsPerPixel + 7) / 8;
}

// The picture as rows of RowBytes bytes each, read through line access.
inline std::vector<std::vector<std::uint8_t>> ReadRows(TUnionBitmap& bitmap) {
    std::vector<std::vector<std::uint8_t>> rows;
    bitmap.BeginLineAccess();
    for (int y = 0; y < bitmap.Height; ++y) {
        const std::uint8_t* line = bitmap.GetLine(y);
        rows.emplace_back(line, line + RowBytes(bitmap));
    }
    bitmap.EndLineAccess();
    return rows;
}

// Writes the rows (as ReadRows gives them) through line access.
inline void WriteRows(TUnionBitmap& bitmap, const std::vector<std::vector<std::uint8_t>>& rows) {
    bitmap.BeginLineAccess();
    for (int y = 0; y < bitmap.Height; ++y) {
        std::uint8_t* line = bitmap.GetLine(y);
        std::copy(rows[static_cast<std::size_t>(y)].begin(),
                  rows[static_cast<std::size_t>(y)].end(), line);
        bitmap.PutLineSpan(y, 0, bitmap.Width);
    }
    bitmap.EndLineAccess();
}

// Random rows for the picture from a fixed seed; the unused bits of a 1-bit row's last byte
// are kept 0.
inline std::vector<std::vector<std::uint8_t>> RandomRows(const TUnionBitmap& bitmap,
                                                         unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(bitmap.Height));
    for (auto& row : rows) {
        row.resize(RowBytes(bitmap));
        for (auto& byte : row) {
            byte = static_cast<std::uint8_t>(random());
        }
        const int spare = static_cast<int>(row.size() * 8) - bitmap.Width * bitmap.BitsPerPixel;
        if (spare > 0) {
            row.back() = static_cast<std::uint8_t>(row.back() & (0xFF << spare));
        }
    }
    return rows;
}

} // namespace union_test
