#pragma once
// Logical palettes.

#include "platform/gdi/Color.h"
#include "platform/gdi/Pixels.h"

#include <span>
#include <vector>

namespace gdi {

// A palette that can be selected into a device context. Palette-index colours
// (0x01000000 + index) and palette-relative colours (0x02000000 + RGB) are taken through the
// selected palette; without one, through the bitmap's own colour table.
class Palette {
public:
    Palette() = default;
    explicit Palette(std::vector<RGBQuad> entries) : entries_(std::move(entries)) {}

    int Count() const { return static_cast<int>(entries_.size()); }
    std::span<const RGBQuad> Entries() const { return entries_; }
    // Replaces entries from start on; entries beyond the end are added. Returns how many were set.
    int SetEntries(int start, std::span<const RGBQuad> colors);
    int NearestIndex(ColorRef rgb) const { return NearestPaletteIndex(entries_, rgb); }

    // The 20 static colours every system palette holds, and a 256-entry palette that starts
    // with them and fills the rest with a 6 x 6 x 6 colour cube and greys.
    static Palette System();
    static Palette Halftone();

private:
    std::vector<RGBQuad> entries_;
};

} // namespace gdi
