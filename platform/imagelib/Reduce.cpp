/*
 * Colour reduction helpers. OptimisedPalette builds a palette for a picture: its exact colours
 * when there are at most maxColors of them, otherwise a median cut over a 32 by 32 by 32 histogram
 * of the top five bits of each channel. MapToPalette converts a bitmap to an indexed depth by
 * looking each colour up in a NearestMapper. The mapper remembers every answer by packed colour,
 * so a picture with few distinct colours costs one palette search per colour, not one per pixel.
 * MapToPalette builds its own mapper over the target's palette, so the two steps share no state.
 */
#include "platform/imagelib/Reduce_p.h"

#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <array>
#include <limits>

namespace imagelib::detail {

// Holds its own copy of the palette entries, so the span need not outlive the mapper.
NearestMapper::NearestMapper(std::span<const gdi::RGBQuad> palette, std::vector<int> usable)
    : palette_(palette.begin(), palette.end()), usable_(std::move(usable)) {}

// The cache key packs blue in the low byte, then green, then red, so each 24-bit colour has one
// key. A repeated colour returns the stored index without searching the palette again.
int NearestMapper::Map(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const std::uint32_t key = blue | (std::uint32_t{green} << 8) | (std::uint32_t{red} << 16);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    // A negative answer from the search becomes index 0, so the caller always gets an index it can
    // write into a pixel.
    const int best =
        std::max(gdi::NearestPaletteIndex(palette_, gdi::RGB(red, green, blue), usable_), 0);
    cache_.emplace(key, best);
    return best;
}

namespace {

// One box of the median cut over a 5-5-5 histogram.
struct Box {
    // Inclusive bounds on each axis (red, green, blue) in 5-bit histogram coordinates, 0 to 31.
    std::array<int, 3> low{};
    std::array<int, 3> high{};
    // Pixels in the box's cells, kept current by Shrink.
    std::uint64_t count = 0;
};

// Pixels whose colours share the top five bits of each channel, with sums of their 8-bit values
// for the average colour.
struct Cell {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{}; // red, green, blue at full precision
};

// Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4, so indices run 0 to 32767, one per cell.
// For example, (1, 2, 3) gives 1024 + 64 + 3 = 1091.
int CellIndex(int red, int green, int blue) {
    return (red << 10) | (green << 5) | blue;
}

// Tightens a box to the smallest bounds holding its occupied cells and recounts its pixels; an
// empty box keeps its old bounds with count 0. Afterwards the cells at low and at high on each
// axis are occupied, which gives both halves of a later split pixels.
void Shrink(Box& box, const std::vector<Cell>& cells) {
    std::array<int, 3> low{31, 31, 31};
    std::array<int, 3> high{0, 0, 0};
    box.count = 0;
    for (int r = box.low[0]; r <= box.high[0]; ++r) {
        for (int g = box.low[1]; g <= box.high[1]; ++g) {
            for (int b = box.low[2]; b <= box.high[2]; ++b) {
                const Cell& cell = cells[static_cast<std::size_t>(CellIndex(r, g, b))];
                if (cell.count == 0) {
                    continue;
                }
                box.count += cell.count;
                const std::array<int, 3> at{r, g, b};
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = std::min(low[axis], at[axis]);
                    high[axis] = std::max(high[axis], at[axis]);
                }
            }
        }
    }
    if (box.count > 0) {
        box.low = low;
        box.high = high;
    }
}

} // namespace

std::vector<gdi::RGBQuad> OptimisedPalette(const gdi::Bitmap& bitmap, int maxColors) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(bitmap.Width()) * 3);
    // Distinct exact colours, recorded only while they number at most maxColors. Once one more
    // appears, few turns false and the map stops growing.
    std::unordered_map<std::uint32_t, bool> exact;
    bool few = true;
    std::vector<Cell> cells(32768);
    for (int y = 0; y < bitmap.Height(); ++y) {
        gdi::UnpackRowBgr(bitmap, y, bgr.data());
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint8_t b = bgr[3 * x];
            const std::uint8_t g = bgr[3 * x + 1];
            const std::uint8_t r = bgr[3 * x + 2];
            if (few) {
                exact.emplace(b | (std::uint32_t{g} << 8) | (std::uint32_t{r} << 16), true);
                few = static_cast<int>(exact.size()) <= maxColors;
            }
            // Every pixel also goes into the coarse histogram, since the exact list may still
            // overflow later in the picture.
            Cell& cell = cells[static_cast<std::size_t>(CellIndex(r >> 3, g >> 3, b >> 3))];
            ++cell.count;
            cell.sum[0] += r;
            cell.sum[1] += g;
            cell.sum[2] += b;
        }
    }
    std::vector<gdi::RGBQuad> palette;
    if (few) {
        // Few enough colours: each becomes an entry as is, unpacked from the same blue-low key.
        // Sorting by ToColor keeps the result independent of the hash map's order.
        for (const auto& [key, unused] : exact) {
            palette.push_back({static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                               static_cast<std::uint8_t>(key >> 16), 0});
        }
        std::sort(palette.begin(), palette.end(),
                  [](const auto& a, const auto& b) { return a.ToColor() < b.ToColor(); });
        return palette;
    }
    // Median cut starts from one box over the whole cube, shrunk to the colours present.
    std::vector<Box> boxes(1, Box{{0, 0, 0}, {31, 31, 31}, 0});
    Shrink(boxes[0], cells);
    while (static_cast<int>(boxes.size()) < maxColors) {
        // Split the box with the most pixels among those that can still be split.
        int chosen = -1;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
            const Box& box = boxes[static_cast<std::size_t>(i)];
            // Only a box spanning more than one cell can be split. On equal counts the earliest
            // box wins, since only a strictly larger count replaces it.
            const bool splittable = box.low != box.high;
            if (splittable &&
                (chosen < 0 || box.count > boxes[static_cast<std::size_t>(chosen)].count)) {
                chosen = i;
            }
        }
        // No box can be split, so the result has fewer than maxColors colours.
        if (chosen < 0) {
            break;
        }
        Box& box = boxes[static_cast<std::size_t>(chosen)];
        // The longest side picks the axis; on equal lengths the lower axis wins, red before green
        // before blue.
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis]) {
                axis = a;
            }
        }
        // Weighted median along the longest axis.
        std::vector<std::uint64_t> slab(32, 0);
        for (int r = box.low[0]; r <= box.high[0]; ++r) {
            for (int g = box.low[1]; g <= box.high[1]; ++g) {
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const std::array<int, 3> at{r, g, b};
                    slab[static_cast<std::size_t>(at[axis])] +=
                        cells[static_cast<std::size_t>(CellIndex(r, g, b))].count;
                }
            }
        }
        std::uint64_t running = 0;
        // Cuts after the first coordinate where the running count reaches half the box, never at
        // high, so the upper half keeps the occupied high cell. For example, slabs 10, 1, 30 over
        // red 4 to 6 give count 41: the running counts 10 and 11 stay under half, the loop ends at
        // 5, and the boxes become 4 to 5 and 6.
        int cut = box.low[axis];
        for (int v = box.low[axis]; v < box.high[axis]; ++v) {
            running += slab[static_cast<std::size_t>(v)];
            cut = v;
            if (running * 2 >= box.count) {
                break;
            }
        }
        // The lower part replaces the chosen box and the upper part is appended. Both are shrunk
        // before the next choice.
        Box upper = box;
        box.high[axis] = cut;
        upper.low[axis] = cut + 1;
        Shrink(box, cells);
        Shrink(upper, cells);
        boxes.push_back(upper);
    }
    // Each box gives the pixel-weighted average of its cells' full-precision sums, and box order
    // sets palette order.
    for (const Box& box : boxes) {
        std::array<std::uint64_t, 3> sum{};
        std::uint64_t count = 0;
        for (int r = box.low[0]; r <= box.high[0]; ++r) {
            for (int g = box.low[1]; g <= box.high[1]; ++g) {
                for (int b = box.low[2]; b <= box.high[2]; ++b) {
                    const Cell& cell = cells[static_cast<std::size_t>(CellIndex(r, g, b))];
                    count += cell.count;
                    for (int axis = 0; axis < 3; ++axis) {
                        sum[axis] += cell.sum[axis];
                    }
                }
            }
        }
        if (count > 0) {
            // Sums are stored red, green, blue, while the entry is filled blue first as in the
            // exact branch, hence the reversed indices.
            palette.push_back({static_cast<std::uint8_t>(sum[2] / count),
                               static_cast<std::uint8_t>(sum[1] / count),
                               static_cast<std::uint8_t>(sum[0] / count), 0});
        }
    }
    return palette;
}

gdi::Bitmap MapToPalette(const gdi::Bitmap& source, int bitsPerPixel,
                         std::span<const gdi::RGBQuad> palette, const std::vector<int>& usable) {
    // Same size as the source, at bitsPerPixel, with the given palette.
    gdi::Bitmap target(source.Width(), source.Height(), bitsPerPixel);
    target.SetPalette(palette);
    // Entry flags are instructions to the conversion, not part of the colour table.
    for (gdi::RGBQuad& entry : target.Palette()) {
        entry.reserved = 0;
    }
    // Searches only the usable entries of the target's palette, after their reserved bytes were
    // cleared.
    NearestMapper mapper(target.Palette(), usable);
    const int from = source.BitsPerPixel();
    if (from <= 8) {
        // Indexed source: map each index once. An index whose entry keeps its colour and
        // stays usable keeps its number, so equal colours under two indices are not merged.
        std::vector<bool> isUsable(target.Palette().size(), false);
        for (const int index : usable) {
            isUsable[static_cast<std::size_t>(index)] = true;
        }
        const auto sourcePalette = source.Palette();
        std::vector<int> table(sourcePalette.size());
        for (std::size_t i = 0; i < sourcePalette.size(); ++i) {
            const gdi::RGBQuad& entry = sourcePalette[i];
            // An index keeps its number only when it lies inside the target palette, is usable,
            // and the target entry there has the source entry's colour. Otherwise its colour is
            // mapped.
            const bool keeps = i < isUsable.size() && isUsable[i] &&
                               target.Palette()[i].ToColor() == entry.ToColor();
            table[i] = keeps ? static_cast<int>(i) : mapper.Map(entry.blue, entry.green, entry.red);
        }
        // Each pixel's index is then translated through the table, one lookup per pixel.
        for (int y = 0; y < source.Height(); ++y) {
            const std::uint8_t* in = source.Row(y);
            std::uint8_t* out = target.Row(y);
            for (int x = 0; x < source.Width(); ++x) {
                gdi::WritePixelAny(
                    bitsPerPixel, out, x,
                    static_cast<std::uint32_t>(table[gdi::ReadPixelAny(from, in, x)]));
            }
        }
        return target;
    }
    // True-colour source: each row is unpacked to blue, green, red bytes, and every pixel is
    // mapped through the mapper's cache.
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(source.Width()) * 3);
    for (int y = 0; y < source.Height(); ++y) {
        gdi::UnpackRowBgr(source, y, bgr.data());
        std::uint8_t* row = target.Row(y);
        for (int x = 0; x < source.Width(); ++x) {
            gdi::WritePixelAny(
                bitsPerPixel, row, x,
                static_cast<std::uint32_t>(mapper.Map(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2])));
        }
    }
    return target;
}

} // namespace imagelib::detail
