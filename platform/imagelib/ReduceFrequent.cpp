// The reduction by colour frequency (Reduce.h).

#include "platform/imagelib/Reduce.h"

#include "platform/gdi/Pixels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace imagelib {

namespace {

using gdi::RGBQuad;

// The nearest of the first count entries (lowest index on a tie).
int NearestIndex(std::span<const RGBQuad> palette, int count, int red, int green, int blue) {
    // Entries past count are never chosen. A negative result becomes 0.
    const int nearest = gdi::NearestPaletteIndex(palette.first(static_cast<std::size_t>(count)),
                                                 gdi::RGB(static_cast<std::uint8_t>(red),
                                                          static_cast<std::uint8_t>(green),
                                                          static_cast<std::uint8_t>(blue)));
    return std::max(nearest, 0);
}

// Colours counted in an open-addressed table of fixed size, so that the order in which the
// palette's ties are broken (slot order) is fixed too.
class ColorHistogram {
public:
    // With at most kMaxColors entries the table stays under two-fifths full, so probing always
    // reaches an empty slot.
    static constexpr int kSlots = 5191;
    // Distinct colours one pass may hold. One more makes Add fail, and the caller drops a bit of
    // one channel.
    static constexpr int kMaxColors = 2049;

    struct Entry {
        std::uint32_t color = 0; // masked, 0x00RRGGBB
        // Pixels of that colour; set to zero once the colour is taken into the palette.
        std::uint32_t count = 0;
        // Palette index for the colour, -1 until it is chosen or mapped.
        int index = -1;
    };

    // Empties every slot so the table can be refilled after the masks change.
    void Clear() {
        std::fill(slot_.begin(), slot_.end(), -1);
        entries_.clear();
    }
    // The entry of a masked colour; adds it when new. -1 when the table is full.
    int Add(int red, int green, int blue) {
        const std::uint32_t color = Pack(red, green, blue);
        int slot = Slot(red, green, blue);
        // Linear probing from the hashed slot, wrapping from the last slot to 0, until it finds
        // the colour or an empty slot.
        while (slot_[slot] >= 0) {
            if (entries_[static_cast<std::size_t>(slot_[slot])].color == color) {
                return slot_[slot];
            }
            slot = slot + 1 == kSlots ? 0 : slot + 1;
        }
        // The table already holds kMaxColors colours, so a new one is refused and the slot stays
        // empty.
        if (static_cast<int>(entries_.size()) == kMaxColors) {
            return -1;
        }
        slot_[slot] = static_cast<int>(entries_.size());
        entries_.push_back({color, 0, -1});
        return slot_[slot];
    }
    int Find(int red, int green, int blue) const {
        const std::uint32_t color = Pack(red, green, blue);
        int slot = Slot(red, green, blue);
        // Precondition: the colour was added, since the loop stops only on a match. Every pixel
        // colour under the final masks was added in the last counting pass.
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
    static int Slot(int red, int green, int blue) {
        // The product of pair sums is at most 510 cubed, about 1.3e8, which fits an int. Swapped
        // red and blue share a start slot, for example (1, 2, 3) and (3, 2, 1) both give 60, and
        // fall to probing.
        return static_cast<int>(
            static_cast<std::uint32_t>((red + green) * (blue + green) * (red + blue)) % kSlots);
    }
    std::array<int, kSlots> slot_{};
    std::vector<Entry> entries_;
};

} // namespace

gdi::Bitmap ReduceToFrequentColours(const gdi::Bitmap& source, int colours) {
    // A colours value below 1 or above 256 is clamped into that range.
    const int wanted = std::clamp(colours, 1, 256);
    gdi::Bitmap target(source.Width(), source.Height(), 8);
    const int width = source.Width();
    const int height = source.Height();
    // On the heap, since the slot array alone is 5191 ints.
    auto histogram = std::make_unique<ColorHistogram>();
    int redMask = 255;
    int greenMask = 255;
    int blueMask = 255;
    // Counts with the current masks. If the table fills, the masks are loosened and counting
    // starts again from scratch.
    for (;;) {
        histogram->Clear();
        bool full = false;
        for (int k = 0; k < height && !full; ++k) {
            // Rows are walked from the last to the first. Insertion order decides slots on
            // collisions, and so the order of ties.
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
    // Ties in count go to the entry earliest in slot order, since only a strictly larger count
    // replaces best.
    const std::vector<int> order = histogram->SlotOrder();
    std::vector<RGBQuad> palette(256, RGBQuad{128, 128, 128, 0});
    const int colors = static_cast<int>(entries.size());
    int taken = 0;
    // Takes up to wanted colours, most frequent first. Setting a taken colour's count to zero
    // keeps it from winning again, while every untaken colour still counts at least 1.
    for (; taken < wanted && taken < colors; ++taken) {
        int best = -1;
        for (const int e : order) {
            if (best < 0 || entries[static_cast<std::size_t>(e)].count >
                                entries[static_cast<std::size_t>(best)].count) {
                best = e;
            }
        }
        auto& entry = entries[static_cast<std::size_t>(best)];
        palette[static_cast<std::size_t>(taken)] = {
            static_cast<std::uint8_t>(entry.color), static_cast<std::uint8_t>(entry.color >> 8),
            static_cast<std::uint8_t>(entry.color >> 16), 0};
        entry.index = taken;
        entry.count = 0;
    }
    // Each colour not taken points at its nearest taken colour among the first wanted entries.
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
        // No packed colour uses the top byte, so this start value never matches and the first
        // pixel of each row is always looked up. Runs of one colour then reuse the last index.
        std::uint32_t lastColor = std::numeric_limits<std::uint32_t>::max();
        std::uint8_t lastIndex = 0;
        for (int x = 0; x < width; ++x) {
            // These are the same masks as the final counting pass, so Find always meets a colour
            // the table holds.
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
    return target;
}

} // namespace imagelib
