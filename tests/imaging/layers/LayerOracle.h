#pragma once
// An independent model of a layer stack for the view tests: every layer's stored pixel values
// and mask (covers or not), and the composed picture worked out pixel by pixel from the rules
// of the composition cache, without any union-bitmap operation.

#include "imaging/layers/QVLayerStack.h"

#include "tests/imaging/storage/UnionTestSupport.h"

#include "platform/gdi/Pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace views_test {

using Rows = std::vector<std::vector<std::uint8_t>>;

struct ModelLayer {
    Rows image;
    std::vector<std::uint8_t> covers; // per pixel, 1 where the mask covers; empty: no mask
    bool visible = true;
};

// A palette whose entries all differ (the red channel is the index).
inline QVLayerStack::PaletteArray DistinctPalette() {
    QVLayerStack::PaletteArray palette{};
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] =
            gdi::RGBQuad{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i), 0};
    }
    return palette;
}

inline std::uint32_t PixelOf(const Rows& rows, int depth, int x, int y) {
    const std::uint8_t* row = rows[static_cast<std::size_t>(y)].data();
    return depth == 8 ? gdi::ReadPixel<8>(row, x) : gdi::ReadPixel<24>(row, x);
}

class StackModel {
public:
    StackModel(int width, int height, int depth) : width_(width), height_(height), depth_(depth) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Depth() const { return depth_; }
    std::vector<ModelLayer> layers;
    int index = 0;
    std::uint32_t beforeFill = 0; // stored value of the fill of an own bmBefore

    // The composed value at a pixel, as Composition() must give it.
    std::uint32_t Composed(int x, int y) const {
        const auto value = [&](int k) { return PixelOf(layers[k].image, depth_, x, y); };
        const auto covers = [&](int k) {
            const ModelLayer& layer = layers[static_cast<std::size_t>(k)];
            return layer.covers.empty() ||
                   layer.covers[static_cast<std::size_t>(y) * width_ + x] != 0;
        };
        std::optional<std::uint32_t> below;
        if (index == 1 && layers[0].visible) {
            below = value(0);
        } else if (index >= 2) {
            below = layers[0].visible ? value(0) : beforeFill;
            for (int k = 1; k < index; ++k) {
                if (layers[k].visible && covers(k)) {
                    below = value(k);
                }
            }
        }
        const bool currentVisible = layers[static_cast<std::size_t>(index)].visible;
        std::uint32_t result = depth_ == 8 ? 0xFF : 0xFFFFFF;
        if (below) {
            result = currentVisible && covers(index) ? value(index) : *below;
        } else if (currentVisible) {
            result = value(index);
        }
        for (int k = index + 1; k < static_cast<int>(layers.size()); ++k) {
            if (layers[k].visible && covers(k)) {
                result = value(k);
            }
        }
        return result;
    }

private:
    int width_;
    int height_;
    int depth_;
};

// Random covering flags in blocks of 1 to 40 pixels, so that tiles see both values.
inline std::vector<std::uint8_t> RandomCovers(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> covers(static_cast<std::size_t>(width) * height);
    std::size_t i = 0;
    while (i < covers.size()) {
        const auto run = static_cast<std::size_t>(1 + random() % 40);
        const auto value = static_cast<std::uint8_t>(random() % 2);
        for (std::size_t k = 0; k < run && i < covers.size(); ++k, ++i) {
            covers[i] = value;
        }
    }
    return covers;
}

// The mask rows of covering flags: 0 covers; 255 (8 bits) or a set bit (1 bit) is clear.
inline Rows MaskRows(const std::vector<std::uint8_t>& covers, int width, int height,
                     int maskDepth) {
    Rows rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        auto& row = rows[static_cast<std::size_t>(y)];
        row.assign(maskDepth == 8 ? static_cast<std::size_t>(width)
                                  : static_cast<std::size_t>((width + 7) / 8),
                   0);
        for (int x = 0; x < width; ++x) {
            const bool clear = covers[static_cast<std::size_t>(y) * width + x] == 0;
            if (maskDepth == 8) {
                row[static_cast<std::size_t>(x)] = clear ? 255 : 0;
            } else {
                gdi::WritePixel<1>(row.data(), x, clear ? 1 : 0);
            }
        }
    }
    return rows;
}

// A stack of count layers of random pixels and masks, and its model. Layer 0 is the bottom
// layer; every other layer was added with AddLayer.
inline void BuildStack(QVLayerStack& stack, StackModel& model, int count, unsigned seed) {
    const int w = model.Width();
    const int h = model.Height();
    const int depth = model.Depth();
    const auto palette = DistinctPalette();
    ASSERT_TRUE(stack.Create(w, h, depth, depth == 8 ? 3 : 0x336699, palette));
    for (int k = 1; k < count; ++k) {
        ASSERT_TRUE(stack.AddLayer("layer " + std::to_string(k), w, h, depth, 5, palette));
    }
    model.layers.clear();
    for (int k = 0; k < count; ++k) {
        TUnionBitmap* mask = nullptr;
        TUnionBitmap* image = stack.GetLayerBitmap(k, &mask);
        ModelLayer layer;
        layer.image = union_test::RandomRows(*image, seed + 17 * k);
        union_test::WriteRows(*image, layer.image);
        if (mask != nullptr) {
            layer.covers = RandomCovers(w, h, seed + 31 * k + 1);
            union_test::WriteRows(*mask, MaskRows(layer.covers, w, h, mask->BitsPerPixel));
        }
        model.layers.push_back(std::move(layer));
    }
    // The fill of an own bmBefore: palette entry 1 (all entries differ), or the background.
    model.beforeFill = depth == 8 ? 1 : 0x996633;
    model.index = stack.Index;
}

// Sets visibility and the current layer in both, and rebuilds the cache.
inline void Arrange(QVLayerStack& stack, StackModel& model, int index,
                    const std::vector<bool>& visible) {
    for (int k = 0; k < stack.LayerCount(); ++k) {
        stack.StartLayerVisibleChange(k, visible[static_cast<std::size_t>(k)]);
        model.layers[static_cast<std::size_t>(k)].visible = visible[static_cast<std::size_t>(k)];
    }
    stack.SetIndex(index);
    stack.EndOfLayerVisibleChange(index, visible[static_cast<std::size_t>(index)]);
    model.index = index;
}

// Mismatching pixels of the picture against the model's composition of rect (its origin at
// the picture's 0, 0); at most a few are described in *first.
inline int CompareComposed(TUnionBitmap& picture, const StackModel& model, gdi::Rect rect,
                           std::string* first) {
    const Rows rows = union_test::ReadRows(picture);
    int mismatches = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            const std::uint32_t got = PixelOf(rows, model.Depth(), x - rect.left, y - rect.top);
            const std::uint32_t want = model.Composed(x, y);
            if (got != want && mismatches++ == 0 && first != nullptr) {
                *first = "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                         std::to_string(got) + " want " + std::to_string(want);
            }
        }
    }
    return mismatches;
}

} // namespace views_test
