/*
 * Reduces bitmaps to a requested pixel depth and writes them as BMP data in memory or to a file.
 * ReduceBitmap is the hub. It returns a bitmap of the same depth unchanged and brings other
 * sources to 24 bits. The platform converts 1- and 4-bit targets. An 8-bit target is filled by one
 * of six mapping methods: a masked colour histogram, boxes of 4-bit-per-channel cells split at
 * their pixel middle, two fixed colour cubes, a three-channel interleave or a grey ramp. The
 * stream, file and pixel-format helpers all route through it and pass the method's
 * important-colour count to the BMP writer.
 */
#include "gif/ColorReduce.h"

#include "core/Application.h"
#include "core/Exception.h"
#include "core/FileStream.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Convert.h"
#include "platform/gdi/Palette.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

// The method BitmapToMemory passes to ReduceBitmap; it decides how 8-bit targets get their
// palette.
TMappingMethod DefaultMappingMethod = TMappingMethod::mmHistogram;

namespace {

using gdi::Bitmap;
using gdi::RGBQuad;

constexpr std::array<std::uint8_t, 4> kLevels4 = {0, 85, 170, 255};
constexpr std::array<std::uint8_t, 6> kLevels6 = {0, 51, 102, 153, 204, 255};
constexpr std::array<std::uint8_t, 7> kLevels7 = {0, 43, 85, 128, 170, 213, 255};
constexpr std::array<std::uint8_t, 8> kLevels8 = {0, 36, 73, 109, 146, 182, 219, 255};

// Maps each byte value to the index, not the value, of its nearest level. With kLevels4, 42 maps
// to 0 (42 against 43 away) and 43 maps to 1. With kLevels8, 18 is 18 from both 0 and 36 and maps
// to 0.
template <std::size_t N>
std::array<std::uint8_t, 256> MakeNearest(const std::array<std::uint8_t, N>& levels) {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < N; ++i) {
            // Strictly nearer only: on a tie the lower level stays.
            if (std::abs(value - levels[i]) < std::abs(value - levels[best])) {
                best = i;
            }
        }
        table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(best);
    }
    return table;
}

const std::array<std::uint8_t, 256> kNearest4 = MakeNearest(kLevels4);
const std::array<std::uint8_t, 256> kNearest6 = MakeNearest(kLevels6);
const std::array<std::uint8_t, 256> kNearest7 = MakeNearest(kLevels7);
const std::array<std::uint8_t, 256> kNearest8 = MakeNearest(kLevels8);

// ReduceBitmap calls this for depths it cannot produce. Every level of override cursor is popped,
// but only when a GUI application is running. Then the message is shown and EAbort is thrown, so
// the function never returns.
[[noreturn]] void NotImplemented() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        while (QGuiApplication::overrideCursor() != nullptr) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    core::Application::ShowMessage("Function not yet implemented");
    throw core::EAbort("Operation aborted");
}

// A 24-bit picture walked in stored order (bottom row first), as the mapping methods count.
struct TrueColorRows {
    const Bitmap& bitmap;
    int StoredRow(int k) const { return bitmap.Height() - 1 - k; }
};

// The weights 77+150+29 add up to 256, so the shift by 8 divides by their sum. White stays 255,
// and pure red 255 gives 19635 >> 8 = 76.
std::uint8_t Gray(int red, int green, int blue) {
    return static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
}

// The nearest of the first count entries (lowest index on a tie).
int NearestIndex(std::span<const RGBQuad> palette, int count, int red, int green, int blue) {
    const int nearest = gdi::NearestPaletteIndex(palette.first(static_cast<std::size_t>(count)),
                                                 gdi::RGB(static_cast<std::uint8_t>(red),
                                                          static_cast<std::uint8_t>(green),
                                                          static_cast<std::uint8_t>(blue)));
    // A negative result from the lookup becomes index 0.
    return std::max(nearest, 0);
}

// ---- mmHistogram -------------------------------------------------------------------------

class ColorHistogram {
public:
    // An open-addressed table with linear probing: at most 2049 colours in 5191 slots, so an empty
    // slot always remains and the probe in Add ends. Add reports a full table instead of growing
    // it, and MapHistogram answers that by coarsening its masks.
    static constexpr int kSlots = 5191;
    static constexpr int kMaxColors = 2049;

    // count holds the pixel tally and is zeroed once the entry becomes a palette colour; index
    // stays -1 until the entry gets a palette index.
    struct Entry {
        std::uint32_t color = 0; // masked, 0x00RRGGBB
        std::uint32_t count = 0;
        int index = -1;
    };

    void Clear() {
        std::fill(slot_.begin(), slot_.end(), -1);
        entries_.clear();
    }
    // The entry of a masked colour; adds it when new. -1 when the table is full.
    int Add(int red, int green, int blue) {
        const std::uint32_t color = Pack(red, green, blue);
        int slot = Slot(red, green, blue);
        while (slot_[slot] >= 0) {
            if (entries_[static_cast<std::size_t>(slot_[slot])].color == color) {
                return slot_[slot];
            }
            slot = slot + 1 == kSlots ? 0 : slot + 1;
        }
        // Checked only for a new colour, so existing colours are still found when the table
        // already holds 2049.
        if (static_cast<int>(entries_.size()) == kMaxColors) {
            return -1;
        }
        slot_[slot] = static_cast<int>(entries_.size());
        entries_.push_back({color, 0, -1});
        return slot_[slot];
    }
    // The colour must already be in the table: unlike Add, this probe stops only at a match, never
    // at an empty slot.
    int Find(int red, int green, int blue) const {
        const std::uint32_t color = Pack(red, green, blue);
        int slot = Slot(red, green, blue);
        while (entries_[static_cast<std::size_t>(slot_[slot])].color != color) {
            slot = slot + 1 == kSlots ? 0 : slot + 1;
        }
        return slot_[slot];
    }
    std::vector<Entry>& Entries() { return entries_; }
    // Entry numbers in slot order: "the first found" walks the table from slot 0.
    std::vector<int> SlotOrder() const {
        std::vector<int> order;
        order.reserve(entries_.size());
        for (const int entry : slot_) {
            if (entry >= 0) {
                order.push_back(entry);
            }
        }
        return order;
    }

private:
    static std::uint32_t Pack(int red, int green, int blue) {
        return (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) |
               static_cast<std::uint32_t>(blue);
    }
    // Any colour with two zero channels lands in slot 0. For black and for pure red,
    // (255+0)*(0+0)*(255+255) = 0, so red probes on to slot 1 if black came first. The largest
    // product, 510 cubed, fits in an int.
    static int Slot(int red, int green, int blue) {
        return static_cast<int>(
            static_cast<std::uint32_t>((red + green) * (blue + green) * (red + blue)) % kSlots);
    }
    // Zero-filled at construction, which would read as entry 0 in every slot, so Clear must run
    // before the first Add.
    std::array<int, kSlots> slot_{};
    std::vector<Entry> entries_;
};

// Counts the distinct masked colours, bottom stored row first, and coarsens the masks until they
// fit the histogram. The most frequent colours become the palette, and every other colour maps to
// its nearest palette entry.
void MapHistogram(const Bitmap& source, Bitmap& target, int wanted) {
    const int width = source.Width();
    const int height = source.Height();
    auto histogram = std::make_unique<ColorHistogram>();
    int redMask = 255;
    int greenMask = 255;
    int blueMask = 255;
    for (;;) {
        histogram->Clear();
        bool full = false;
        // A full table abandons the pass at once; the next pass recounts into a cleared table with
        // one bit less.
        for (int k = 0; k < height && !full; ++k) {
            const std::uint8_t* row = source.Row(height - 1 - k);
            for (int x = 0; x < width; ++x) {
                const int entry = histogram->Add(row[3 * x + 2] & redMask,
                                                 row[3 * x + 1] & greenMask, row[3 * x] & blueMask);
                if (entry < 0) {
                    full = true;
                    break;
                }
                ++histogram->Entries()[static_cast<std::size_t>(entry)].count;
            }
        }
        if (!full) {
            break;
        }
        // Drop the lowest remaining bit of one channel: blue, red, green in turn from full masks.
        if (redMask < greenMask) {
            greenMask = (greenMask << 1) & 0xFF;
        } else if (redMask > blueMask) {
            redMask = (redMask << 1) & 0xFF;
        } else {
            blueMask = (blueMask << 1) & 0xFF;
        }
    }

    auto& entries = histogram->Entries();
    // Slot order settles ties between equal counts: the colour met first from slot 0 wins.
    const std::vector<int> order = histogram->SlotOrder();
    std::vector<RGBQuad> palette(256, RGBQuad{128, 128, 128, 0});
    const int colors = static_cast<int>(entries.size());
    int taken = 0;
    // Each round picks the highest count in slot order and zeroes it. Every entry counted at least
    // one pixel, so while unpicked entries remain, one of them always beats a zeroed one.
    for (; taken < wanted && taken < colors; ++taken) {
        int best = -1;
        for (const int e : order) {
            if (best < 0 || entries[static_cast<std::size_t>(e)].count >
                                entries[static_cast<std::size_t>(best)].count) {
                best = e;
            }
        }
        auto& entry = entries[static_cast<std::size_t>(best)];
        // RGBQuad holds blue, green, red in that order, and the low byte of the packed colour is
        // blue.
        palette[static_cast<std::size_t>(taken)] = {
            static_cast<std::uint8_t>(entry.color), static_cast<std::uint8_t>(entry.color >> 8),
            static_cast<std::uint8_t>(entry.color >> 16), 0};
        entry.index = taken;
        entry.count = 0;
    }
    // Entries are left without an index only when there are more colours than wanted; they take
    // the nearest of the wanted palette entries.
    for (auto& entry : entries) {
        if (entry.index < 0) {
            entry.index = NearestIndex(
                palette, wanted, static_cast<int>((entry.color >> 16) & 0xFF),
                static_cast<int>((entry.color >> 8) & 0xFF), static_cast<int>(entry.color & 0xFF));
        }
    }
    target.SetPalette(palette);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source.Row(y);
        std::uint8_t* out = target.Row(y);
        // No masked colour exceeds 0xFFFFFF, so the first pixel of each row always triggers a
        // lookup. After that, a run of one colour reuses the last index.
        std::uint32_t lastColor = std::numeric_limits<std::uint32_t>::max();
        std::uint8_t lastIndex = 0;
        for (int x = 0; x < width; ++x) {
            // These are the masks of the last, complete counting pass, so every colour looked up
            // was counted and Find ends.
            const int red = in[3 * x + 2] & redMask;
            const int green = in[3 * x + 1] & greenMask;
            const int blue = in[3 * x] & blueMask;
            const std::uint32_t color = (static_cast<std::uint32_t>(red) << 16) |
                                        (static_cast<std::uint32_t>(green) << 8) |
                                        static_cast<std::uint32_t>(blue);
            if (color != lastColor) {
                lastColor = color;
                lastIndex = static_cast<std::uint8_t>(
                    entries[static_cast<std::size_t>(histogram->Find(red, green, blue))].index);
            }
            out[x] = lastIndex;
        }
    }
}

// ---- mmQuantize --------------------------------------------------------------------------

int MapQuantize(const Bitmap& source, Bitmap& target, int wanted) {
    // Splits the occupied cells into up to wanted boxes and gives each box the mean of its cells.
    // Each split halves a box's pixels along the channel with the largest extent. Returns the box
    // count, which is the number of palette entries in use.
    const int width = source.Width();
    const int height = source.Height();
    constexpr int kCells = 4096;
    std::vector<std::uint32_t> cellCount(kCells, 0);
    // One 16-bit cell number per pixel, kept for the final mapping.
    std::vector<std::uint16_t> pixelCell(static_cast<std::size_t>(width) *
                                         static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source.Row(y);
        std::uint16_t* cells =
            pixelCell.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            // The cell holds red, green and blue nibbles in that order: (200, 100, 30) gives 12,
            // 6, 1, so the cell is 0xC61 = 3169.
            const auto cell = static_cast<std::uint16_t>(
                ((in[3 * x + 2] >> 4) << 8) | ((in[3 * x + 1] >> 4) << 4) | (in[3 * x] >> 4));
            cells[x] = cell;
            ++cellCount[cell];
        }
    }

    // corner and extent are per channel, red first, in byte units, and extent only ranks boxes for
    // splitting. pixels is the sum of the counts of the box's cells.
    struct Box {
        std::array<std::uint8_t, 3> corner{0, 0, 0};
        std::array<std::uint8_t, 3> extent{255, 255, 255};
        std::uint64_t pixels = 0;
        std::vector<std::uint16_t> cells;
    };
    auto nibble = [](std::uint16_t cell, int channel) { return (cell >> (8 - 4 * channel)) & 0xF; };
    std::vector<Box> boxes(1);
    for (int cell = 0; cell < kCells; ++cell) {
        if (cellCount[static_cast<std::size_t>(cell)] > 0) {
            boxes[0].cells.push_back(static_cast<std::uint16_t>(cell));
        }
    }
    boxes[0].pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);

    while (static_cast<int>(boxes.size()) < wanted) {
        // Picks the box with the largest extent on any channel, skipping boxes of one cell. The
        // strict comparison keeps the earliest box and channel on a tie, so the first split, with
        // all extents at 255, is on red.
        int pick = -1;
        int channel = 0;
        for (int b = 0; b < static_cast<int>(boxes.size()); ++b) {
            if (boxes[static_cast<std::size_t>(b)].cells.size() <= 1) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (pick < 0 || boxes[static_cast<std::size_t>(b)].extent[c] >
                                    boxes[static_cast<std::size_t>(pick)]
                                        .extent[static_cast<std::size_t>(channel)]) {
                    pick = b;
                    channel = c;
                }
            }
        }
        // No box has two cells, so the loop stops with fewer boxes than wanted.
        if (pick < 0) {
            break;
        }
        Box& box = boxes[static_cast<std::size_t>(pick)];
        // A stable sort, so cells with the same nibble keep their increasing cell order.
        std::stable_sort(box.cells.begin(), box.cells.end(), [&](std::uint16_t a, std::uint16_t b) {
            return nibble(a, channel) < nibble(b, channel);
        });
        const std::uint64_t half = box.pixels / 2;
        // Takes cells from the front while the running count stays at or below half the box,
        // always at least one and never the last. With counts 3, 4, 3 in a 10-pixel box, half is
        // 5: the first box keeps one cell of 3 pixels and the second gets two cells with 7.
        std::size_t taken = 1;
        std::uint64_t sum = cellCount[box.cells[0]];
        while (taken + 1 < box.cells.size() && sum + cellCount[box.cells[taken]] <= half) {
            sum += cellCount[box.cells[taken]];
            ++taken;
        }
        Box second;
        second.corner = box.corner;
        second.extent = box.extent;
        second.cells.assign(box.cells.begin() + static_cast<std::ptrdiff_t>(taken),
                            box.cells.end());
        second.pixels = box.pixels - sum;
        const auto c = static_cast<std::size_t>(channel);
        // Consider a split on red of corner 0, extent 255, where the second box starts at nibble 8
        // and the first ends at nibble 5. The second box gets corner 128 and extent 127, and the
        // first box gets extent 80.
        const auto newCorner =
            static_cast<std::uint8_t>(nibble(second.cells.front(), channel) * 16);
        second.corner[c] = newCorner;
        second.extent[c] = static_cast<std::uint8_t>(box.corner[c] + box.extent[c] - newCorner);
        box.extent[c] =
            static_cast<std::uint8_t>(nibble(box.cells[taken - 1], channel) * 16 - box.corner[c]);
        box.cells.resize(taken);
        box.pixels = sum;
        boxes.push_back(std::move(second));
    }

    std::vector<RGBQuad> palette(256, RGBQuad{0, 0, 0, 0});
    std::vector<std::uint8_t> cellIndex(kCells, 0);
    // Each cell counts once, whatever its pixel count. One cell of nibble 12 gives 12*16+15 = 207,
    // and nibble 15 gives 255.
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        const Box& box = boxes[k];
        std::array<int, 3> sum{0, 0, 0};
        for (const std::uint16_t cell : box.cells) {
            for (int c = 0; c < 3; ++c) {
                sum[static_cast<std::size_t>(c)] += nibble(cell, c);
            }
            cellIndex[cell] = static_cast<std::uint8_t>(k);
        }
        const int n = std::max<int>(1, static_cast<int>(box.cells.size()));
        std::array<int, 3> value{};
        for (std::size_t c = 0; c < 3; ++c) {
            value[c] = (sum[c] * 16 + 15) / n;
        }
        // Near-black boxes, with every channel at 16 or less, become pure black.
        if (value[0] <= 16 && value[1] <= 16 && value[2] <= 16) {
            value = {0, 0, 0};
        }
        palette[k] = {static_cast<std::uint8_t>(value[2]), static_cast<std::uint8_t>(value[1]),
                      static_cast<std::uint8_t>(value[0]), 0};
    }
    target.SetPalette(palette);
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* cells =
            pixelCell.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        std::uint8_t* out = target.Row(y);
        for (int x = 0; x < width; ++x) {
            out[x] = cellIndex[cells[x]];
        }
    }
    return static_cast<int>(boxes.size());
}

// ---- fixed palettes ----------------------------------------------------------------------

void MapTrunc(const Bitmap& source, Bitmap& target, bool trunc784) {
    std::vector<RGBQuad> palette(256, RGBQuad{128, 128, 128, 128});
    // 7 red, 8 green and 4 blue levels make 224 entries at index r*32+g*4+b. Six levels of each
    // make 216 entries at r*36+g*6+b. These are the counts ReduceBitmap reports.
    if (trunc784) {
        for (int r = 0; r < 7; ++r) {
            for (int g = 0; g < 8; ++g) {
                for (int b = 0; b < 4; ++b) {
                    palette[static_cast<std::size_t>(r * 32 + g * 4 + b)] = {
                        kLevels4[b], kLevels8[g], kLevels7[r], 0};
                }
            }
        }
    } else {
        for (int r = 0; r < 6; ++r) {
            for (int g = 0; g < 6; ++g) {
                for (int b = 0; b < 6; ++b) {
                    palette[static_cast<std::size_t>(r * 36 + g * 6 + b)] = {
                        kLevels6[b], kLevels6[g], kLevels6[r], 0};
                }
            }
        }
    }
    target.SetPalette(palette);
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* in = source.Row(y);
        std::uint8_t* out = target.Row(y);
        for (int x = 0; x < source.Width(); ++x) {
            const int blue = in[3 * x];
            const int green = in[3 * x + 1];
            const int red = in[3 * x + 2];
            // Take (200, 100, 30). With 7-8-4 levels the channel indices are 5, 3, 0, giving
            // palette index 172. With 6-6-6 they are 4, 2, 1, giving 157.
            out[x] = trunc784 ? static_cast<std::uint8_t>(kNearest7[red] * 32 +
                                                          kNearest8[green] * 4 + kNearest4[blue])
                              : static_cast<std::uint8_t>(kNearest6[red] * 36 +
                                                          kNearest6[green] * 6 + kNearest6[blue]);
        }
    }
}

// Keeps one channel per pixel at 6 bits. Palette entries 0-63 are red, 64-127 green and 128-191
// blue, each stepping by 4 from 0 to 252; the rest stay black.
void MapTripel(const Bitmap& source, Bitmap& target) {
    std::vector<RGBQuad> palette(256, RGBQuad{0, 0, 0, 0});
    for (int i = 0; i < 64; ++i) {
        const auto level = static_cast<std::uint8_t>(4 * i);
        palette[static_cast<std::size_t>(i)] = {0, 0, level, 0};
        palette[static_cast<std::size_t>(64 + i)] = {0, level, 0, 0};
        palette[static_cast<std::size_t>(128 + i)] = {level, 0, 0, 0};
    }
    target.SetPalette(palette);
    const int height = source.Height();
    for (int y = 0; y < height; ++y) {
        // Rows are counted from the first stored row, which is the bottom one.
        const int stored = height - 1 - y;
        const std::uint8_t* in = source.Row(y);
        std::uint8_t* out = target.Row(y);
        for (int x = 0; x < source.Width(); ++x) {
            // The bottom row keeps red at x=0, green at x=1 and blue at x=2, and the row above
            // starts with green. Green 100 becomes (100>>2)|64 = 89.
            switch ((stored + x) % 3) {
            case 0:
                out[x] = static_cast<std::uint8_t>(in[3 * x + 2] >> 2);
                break;
            case 1:
                out[x] = static_cast<std::uint8_t>((in[3 * x + 1] >> 2) | 64);
                break;
            default:
                out[x] = static_cast<std::uint8_t>((in[3 * x] >> 2) | 128);
                break;
            }
        }
    }
}

void MapGrayscale(const Bitmap& source, Bitmap& target) {
    std::vector<RGBQuad> palette(256);
    for (int i = 0; i < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i);
        palette[static_cast<std::size_t>(i)] = {level, level, level, 0};
    }
    target.SetPalette(palette);
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* in = source.Row(y);
        std::uint8_t* out = target.Row(y);
        for (int x = 0; x < source.Width(); ++x) {
            out[x] = Gray(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        }
    }
}

} // namespace

// Storage bits per pixel: the 15- and 16-bit formats both take 16, and formats without a fixed
// depth give 0.
int PixelFormatBits(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::Bit1:
        return 1;
    case TPixelFormat::Bit4:
        return 4;
    case TPixelFormat::Bit8:
        return 8;
    case TPixelFormat::Bit15:
    case TPixelFormat::Bit16:
        return 16;
    case TPixelFormat::Bit24:
        return 24;
    case TPixelFormat::Bit32:
        return 32;
    default:
        return 0;
    }
}

TPixelFormat PixelFormatForBits(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return TPixelFormat::Bit1;
    case 4:
        return TPixelFormat::Bit4;
    case 8:
        return TPixelFormat::Bit8;
    case 16:
        return TPixelFormat::Bit15; // the raster layer's 16-bit pixels are 5-5-5
    case 24:
        return TPixelFormat::Bit24;
    case 32:
        return TPixelFormat::Bit32;
    default:
        return TPixelFormat::Custom;
    }
}

// Only paletted formats have a count; every other format gives 0.
int PixelFormatColorCount(TPixelFormat format) {
    switch (format) {
    case TPixelFormat::Bit1:
        return 2;
    case TPixelFormat::Bit4:
        return 16;
    case TPixelFormat::Bit8:
        return 256;
    default:
        return 0;
    }
}

const std::array<std::uint8_t, 256>& NearestLevelTable(int levels) {
    switch (levels) {
    case 4:
        return kNearest4;
    case 6:
        return kNearest6;
    case 7:
        return kNearest7;
    default:
        return kNearest8;
    }
}

gdi::Bitmap ToTrueColor(const gdi::Bitmap& bitmap) {
    return gdi::ConvertBitmap(bitmap, 24);
}

gdi::Bitmap ReduceBitmap(const gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method,
                         int* importantColors) {
    // Zeroed first, so histogram, tripel, grayscale and the early returns all report 0.
    if (importantColors != nullptr) {
        *importantColors = 0;
    }
    if (bitmap.Empty()) {
        throw core::EInvalidGraphicOperation("Bitmap image is not valid");
    }
    const int bits = PixelFormatBits(format);
    // A bitmap already at the target depth is returned as it is, except under grayscale. An 8-bit
    // colour bitmap asked for 8-bit grayscale still goes through MapGrayscale.
    if (bits == bitmap.BitsPerPixel() && method != TMappingMethod::mmGrayscale) {
        return bitmap;
    }
    // 16- and 32-bit targets, and formats with depth 0, end in NotImplemented, which throws.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        NotImplemented();
    }
    const Bitmap trueColor = bitmap.BitsPerPixel() == 24 ? bitmap : ToTrueColor(bitmap);
    if (bits == 1 || bits == 4) {
        // The platform's reduction to the default table of the depth: each pixel the nearest
        // entry.
        return gdi::ConvertBitmap(trueColor, bits);
    }
    if (bits == 24) {
        // Only mmGrayscale reaches here with a 24-bit source; a true-colour target keeps the
        // colours, which is what a caller asking for 24 bits wants.
        return trueColor;
    }
    Bitmap target(bitmap.Width(), bitmap.Height(), 8);
    switch (method) {
    case TMappingMethod::mmHistogram:
        MapHistogram(trueColor, target, 256);
        break;
    case TMappingMethod::mmQuantize: {
        // The box count falls below 256 when the picture has fewer occupied cells.
        const int made = MapQuantize(trueColor, target, 256);
        if (importantColors != nullptr) {
            *importantColors = made;
        }
        break;
    }
    case TMappingMethod::mmTrunc784:
        MapTrunc(trueColor, target, true);
        if (importantColors != nullptr) {
            *importantColors = 224;
        }
        break;
    case TMappingMethod::mmTrunc666:
        MapTrunc(trueColor, target, false);
        if (importantColors != nullptr) {
            *importantColors = 216;
        }
        break;
    case TMappingMethod::mmTripel:
        MapTripel(trueColor, target);
        break;
    case TMappingMethod::mmGrayscale:
        MapGrayscale(trueColor, target);
        break;
    }
    return target;
}

// The important-colour count goes into the written BMP, with the resolution set to 0.
void WriteBitmapFile(const gdi::Bitmap& bitmap, core::Stream& target, int importantColors) {
    gdi::BmpWriteOptions options;
    options.dotsPerMeter = 0;
    options.writeColorCount = false;
    options.importantColors = static_cast<std::uint32_t>(importantColors);
    options.keepReservedBytes = true;
    gdi::WriteBmp(target, bitmap, options);
}

std::unique_ptr<core::MemoryStream>
BitmapToMemoryStream(const gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method) {
    int important = 0;
    const Bitmap result = ReduceBitmap(bitmap, format, method, &important);
    auto stream = std::make_unique<core::MemoryStream>();
    WriteBitmapFile(result, *stream, important);
    // Rewound so the caller reads the BMP from its start.
    stream->SetPosition(0);
    return stream;
}

void SetBitmapPixelFormat(gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method) {
    // An empty bitmap is left as it is, where ReduceBitmap would raise. A bitmap already in the
    // format is kept, even under mmGrayscale.
    if (bitmap.Empty()) {
        return;
    }
    if (GetBitmapPixelFormat(bitmap) == format) {
        return;
    }
    bitmap = ReduceBitmap(bitmap, format, method);
}

void GrayscaleBitmap(gdi::Bitmap& bitmap) {
    // An 8-bit bitmap is kept whatever its palette.
    if (bitmap.BitsPerPixel() == 8) {
        return;
    }
    SetBitmapPixelFormat(bitmap, TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
}

std::unique_ptr<core::MemoryStream> BitmapToMemory(const gdi::Bitmap& bitmap, int colors) {
    // Up to 2 colours gives 1 bit, 3 to 16 gives 4, 17 to 256 gives 8, and more gives 24. So 100
    // gives 8 bits, and 0 or a negative count gives 1 bit.
    TPixelFormat format = TPixelFormat::Bit8;
    if (colors <= 2) {
        format = TPixelFormat::Bit1;
    } else if (colors <= 16) {
        format = TPixelFormat::Bit4;
    } else if (colors > 256) {
        format = TPixelFormat::Bit24;
    }
    return BitmapToMemoryStream(bitmap, format, DefaultMappingMethod);
}

void SaveBitmapToFile(const std::string& fileName, const gdi::Bitmap& bitmap, int colors) {
    // A 1-bit bitmap is always asked for 2 colours, so it keeps its 1-bit depth.
    const auto stream = BitmapToMemory(bitmap, bitmap.BitsPerPixel() == 1 ? 2 : colors);
    stream->SaveToFile(fileName);
}

// Device only for an empty bitmap with no depth; otherwise the depth decides, and 16 bits reads as
// Bit15.
TPixelFormat GetBitmapPixelFormat(const gdi::Bitmap& bitmap) {
    return bitmap.Empty() && bitmap.BitsPerPixel() == 0 ? TPixelFormat::Device
                                                        : PixelFormatForBits(bitmap.BitsPerPixel());
}

// Judged by palette size, not pixel depth. An empty palette, or one above 256 entries, gives
// Custom.
TPixelFormat GetPaletteBitmapFormat(const gdi::Bitmap& bitmap) {
    const std::size_t entries = bitmap.Palette().size();
    if (entries == 0) {
        return TPixelFormat::Custom;
    }
    if (entries <= 2) {
        return TPixelFormat::Bit1;
    }
    if (entries <= 16) {
        return TPixelFormat::Bit4;
    }
    if (entries <= 256) {
        return TPixelFormat::Bit8;
    }
    return TPixelFormat::Custom;
}

TPixelFormat ScreenPixelFormat() {
    // The raster layer's screen device reports 24 bits per pixel.
    return TPixelFormat::Bit24;
}

// The screen reports 24 bits, so this is 0: true colour has no palette count.
int ScreenColorCount() {
    return PixelFormatColorCount(ScreenPixelFormat());
}

std::unique_ptr<core::MemoryStream>
BitmapToMemoryStream(const gdi::BitmapGraphic& bitmap, TPixelFormat format, TMappingMethod method) {
    // Handle() raises "Bitmap image is not valid" for a bitmap without one.
    return BitmapToMemoryStream(bitmap.Handle(), format, method);
}

void SetBitmapPixelFormat(gdi::BitmapGraphic& bitmap, TPixelFormat format, TMappingMethod method) {
    if (!bitmap.HandleAllocated() || bitmap.PixelFormat() == format) {
        return;
    }
    bitmap.SetHandle(ReduceBitmap(bitmap.Handle(), format, method));
}

void GrayscaleBitmap(gdi::BitmapGraphic& bitmap) {
    // Without a handle this reaches SetBitmapPixelFormat, which then returns at once.
    if (bitmap.HandleAllocated() && bitmap.Handle().BitsPerPixel() == 8) {
        return;
    }
    SetBitmapPixelFormat(bitmap, TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
}
