#pragma once
// Helpers shared by the layered view's painting files.

#include "imaging/layers/LayerScreen.h"
#include "imaging/storage/PelvarBitmap.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"
#include "platform/gdi/Region.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace views::paint {

inline int Scale(std::int64_t value, int numerator, int denominator) {
    return static_cast<int>(std::clamp<std::int64_t>(value * numerator / denominator,
                                                     std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

inline void FillArea(gdi::DeviceContext& dc, gdi::ColorRef colour, int left, int top, int right,
                     int bottom) {
    if (left < right && top < bottom) {
        gdi::FillRect(dc, {left, top, right, bottom}, gdi::Brush::Solid(dc.ToRGB(colour)));
    }
}

// A bitmap's device context, given back when the holder ends.
class HeldDC {
public:
    explicit HeldDC(PelvarBitmap& bitmap) : bitmap_(bitmap), dc_(bitmap.GetDC()) {}
    ~HeldDC() { bitmap_.ReleaseDC(dc_); }
    HeldDC(const HeldDC&) = delete;
    HeldDC& operator=(const HeldDC&) = delete;
    gdi::DeviceContext* get() const { return dc_; }

private:
    PelvarBitmap& bitmap_;
    gdi::DeviceContext* dc_;
};

// For an 8-bit view: a palette made from the view's colours, selected into a device context
// while the holder lives; the previous one is selected again afterwards. Nothing for 24 bits.
class SelectedPalette {
public:
    SelectedPalette(gdi::DeviceContext& dc, const std::array<gdi::RGBQuad, 256>& colours,
                    bool indexed)
        : dc_(dc) {
        if (indexed) {
            previous_ = dc.SelectPalette(std::make_shared<const gdi::Palette>(
                std::vector<gdi::RGBQuad>(colours.begin(), colours.end())));
            selected_ = true;
        }
    }
    ~SelectedPalette() {
        if (selected_) {
            dc_.SelectPalette(previous_);
        }
    }
    SelectedPalette(const SelectedPalette&) = delete;
    SelectedPalette& operator=(const SelectedPalette&) = delete;

private:
    gdi::DeviceContext& dc_;
    std::shared_ptr<const gdi::Palette> previous_;
    bool selected_ = false;
};

// An off-screen picture of the view's depth; an 8-bit one carries the view's colours as its
// colour table and selected palette.
class OffScreen {
public:
    OffScreen(int width, int height, bool indexed, const std::array<gdi::RGBQuad, 256>& colours)
        : bitmap_(std::max(width, 0), std::max(height, 0), indexed ? 8 : 24), dc_(bitmap_),
          palette_(dc_, colours, indexed) {
        if (indexed) {
            dc_.SetColorTable(0, colours);
        }
    }
    gdi::DeviceContext& dc() { return dc_; }

private:
    gdi::Bitmap bitmap_;
    gdi::DeviceContext dc_;
    SelectedPalette palette_;
};

} // namespace views::paint

namespace views::paint {

// Where a rectangle of the view is composed. Zoomed out, stretched pixels depend on where the
// stretch starts, so the rectangle is composed as part of the whole view's picture (clipped
// to it) and comes out as a full paint makes it; otherwise in its own picture.
class RectTarget {
public:
    RectTarget(const ScreenState& full, const RectScreenState& rect, bool indexed,
               const std::array<gdi::RGBQuad, 256>& colours)
        : picture_(rect.Screen.ScreenWidth, rect.Screen.ScreenHeight, indexed, colours),
          rect_(rect) {
        if (full.ZoomOut > 1) {
            whole_.emplace(full.ScreenWidth, full.ScreenHeight, indexed, colours);
            const gdi::Region clip(gdi::Rect::FromSize(
                rect.CanvasX, rect.CanvasY, rect.Screen.ScreenWidth, rect.Screen.ScreenHeight));
            whole_->dc().SelectClipRegion(&clip);
            state_ = full;
            left_ = rect.CanvasX;
            top_ = rect.CanvasY;
        } else {
            state_ = rect.Screen;
        }
    }
    // The context to compose in, the screen state to compose with, and where the rectangle
    // lies in that context.
    gdi::DeviceContext& dc() { return whole_ ? whole_->dc() : picture_.dc(); }
    const ScreenState& State() const { return state_; }
    int Left() const { return left_; }
    int Top() const { return top_; }
    // The rectangle's own picture, filled from the composition.
    gdi::DeviceContext* Picture() {
        if (whole_ &&
            !gdi::BitBlt(picture_.dc(), 0, 0, rect_.Screen.ScreenWidth, rect_.Screen.ScreenHeight,
                         &whole_->dc(), left_, top_, gdi::SRCCOPY)) {
            return nullptr;
        }
        return &picture_.dc();
    }

private:
    OffScreen picture_;
    std::optional<OffScreen> whole_;
    RectScreenState rect_;
    ScreenState state_;
    int left_ = 0;
    int top_ = 0;
};

} // namespace views::paint
