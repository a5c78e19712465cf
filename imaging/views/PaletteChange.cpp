#include "imaging/views/QVLayerImage.h"

namespace {

// Palettes mean something to 8-bit pictures only: 1-bit masks keep their two colours and
// 24-bit pictures have none.
void SetEntries(PelvarBitmap* bitmap, int start, int count,
                const QVLayerStack::PaletteArray& palette) {
    if (bitmap != nullptr && bitmap->BitsPerPixel == 8) {
        bitmap->SetPalette(start, count,
                           std::span<const gdi::RGBQuad>(palette).subspan(
                               static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
    }
}

} // namespace

void QVLayerImage::ChangeRGBColors(const PaletteArray& palette) {
    Palette = palette;
    // The other layers take the palette at the next cache rebuild.
    for (PelvarBitmap* bitmap :
         {static_cast<PelvarBitmap*>(bmBefore), static_cast<PelvarBitmap*>(CurrentBitmap),
          static_cast<PelvarBitmap*>(CurrentMask), static_cast<PelvarBitmap*>(bmAfter),
          static_cast<PelvarBitmap*>(bmAfterMask), static_cast<PelvarBitmap*>(SubBitmap.get()),
          static_cast<PelvarBitmap*>(SubMask.get()), static_cast<PelvarBitmap*>(bmFullView.get()),
          static_cast<PelvarBitmap*>(bmScreen.get())}) {
        SetEntries(bitmap, 0, 256, Palette);
    }
}

void QVLayerImage::ColorChange(int index, const PaletteArray& palette) {
    if (index < 0 || index >= 256) {
        return;
    }
    const auto entry = static_cast<std::size_t>(index);
    // Entry 1 is the fill colour of the 8-bit composites: while it is black they were filled
    // with black, so they must be rebuilt.
    if (index == 1 && Palette[1].blue == 0 && Palette[1].green == 0 && Palette[1].red == 0) {
        LayerChanged = true;
    }
    Palette[entry] = palette[entry];
    if (CurrentDepth() != 8) {
        return;
    }
    for (auto& layer : LayerList) {
        SetEntries(layer->Image.get(), index, 1, Palette);
        SetEntries(layer->LayerMask.get(), index, 1, Palette);
        SetEntries(layer->Thumbnail.get(), index, 1, Palette);
    }
    SetEntries(bmFullView.get(), index, 1, Palette);
    SetEntries(bmScreen.get(), index, 1, Palette);
    if (!BeforeShared) {
        SetEntries(bmBefore, index, 1, Palette);
    }
    if (!AfterShared) {
        SetEntries(bmAfter, index, 1, Palette);
        SetEntries(bmAfterMask, index, 1, Palette);
    }
    SetEntries(SubBitmap.get(), index, 1, Palette);
    SetEntries(SubMask.get(), index, 1, Palette);
}

void QVLayerImage::RearrangeColors(const PaletteArray& palette) {
    Palette = palette;
    if (CurrentDepth() != 8) {
        return;
    }
    for (auto& layer : LayerList) {
        SetEntries(layer->Image.get(), 0, 256, Palette);
        SetEntries(layer->LayerMask.get(), 0, 256, Palette);
    }
    SetEntries(bmScreen.get(), 0, 256, Palette);
    SetEntries(bmBefore, 0, 256, Palette);
    SetEntries(bmAfter, 0, 256, Palette);
}
