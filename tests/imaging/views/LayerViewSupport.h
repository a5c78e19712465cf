#pragma once
// Helpers for the tests of the layered view on screen: painting now, reading the canvas and
// scribbling on it, so that a repaint shows which pixels it drew.

#include "imaging/views/QVLayerImage.h"

#include "platform/gdi/Draw.h"

#include <vector>

namespace views_test {

inline void PaintNow(QVLayerImage& view) {
    static_cast<widgets::GraphicControl&>(view).Repaint();
}

inline std::vector<gdi::ColorRef> Grab(QVLayerImage& view) {
    std::vector<gdi::ColorRef> pixels;
    for (int y = 0; y < view.height(); ++y) {
        for (int x = 0; x < view.width(); ++x) {
            pixels.push_back(view.Canvas().Pixel(x, y));
        }
    }
    return pixels;
}

inline gdi::ColorRef At(const std::vector<gdi::ColorRef>& pixels, const QVLayerImage& view, int x,
                        int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(view.width()) +
                  static_cast<std::size_t>(x)];
}

// Fills the whole canvas with colour.
inline void Scribble(QVLayerImage& view, gdi::ColorRef colour) {
    gdi::FillRect(view.Canvas().Handle(), {0, 0, view.width(), view.height()},
                  gdi::Brush::Solid(colour));
}

} // namespace views_test
