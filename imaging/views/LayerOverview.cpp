// The layered view's overview: the whole composition reduced into bmFullView, kept up to date
// from the tiles changed in the current image, and drawn into any device context.

#include "imaging/views/QVLayerImage.h"

#include "imaging/views/LayerPaint_p.h"

#include "platform/imagelib/Display.h"

#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <limits>

using views::paint::HeldDC;

namespace {

// value x numerator / denominator, truncated; nothing when it does not fit an int.
std::optional<int> ScaledSize(std::int64_t value, std::int64_t numerator,
                              std::int64_t denominator) {
    const std::int64_t scaled = value * numerator / denominator;
    if (scaled < std::numeric_limits<int>::min() || scaled > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(scaled);
}

int Scale(std::int64_t value, int numerator, int denominator) {
    return ScaledSize(value, numerator, denominator).value_or(0);
}

// -1 when either step failed, else 1 when either drew something.
int Combine(int a, int b) {
    return a < 0 || b < 0 ? -1 : std::max(a, b);
}

// An off-screen copy of a bitmap at its depth and palette.
struct PictureCopy {
    explicit PictureCopy(TQuordaBitmap& source)
        : pixels(source.Width, source.Height, source.BitsPerPixel == 8 ? 8 : 24), dc(pixels) {
        if (source.BitsPerPixel == 8) {
            std::array<gdi::RGBQuad, 256> palette{};
            source.GetPalette(0, 256, palette);
            dc.SetColorTable(0, palette);
        }
        const HeldDC from(source);
        copied = from.get() != nullptr &&
                 gdi::BitBlt(dc, 0, 0, source.Width, source.Height, from.get(), 0, 0, gdi::SRCCOPY);
    }
    gdi::Bitmap pixels;
    gdi::DeviceContext dc;
    bool copied = false;
};

} // namespace

bool QVLayerImage::InitbmFullView(int numerator, int denominator, gdi::ColorRef colour,
                                  std::span<const gdi::RGBQuad> palette) {
    bmFullView->Free();
    if (numerator < 1 || denominator < 1 || CurrentBitmap == nullptr ||
        CurrentBitmap->LevelCount == 0) {
        return false;
    }
    const auto width = ScaledSize(CurrentWidth(), numerator, denominator);
    const auto height = ScaledSize(CurrentHeight(), numerator, denominator);
    if (!width || !height || *width < 1 || *height < 1) {
        return false;
    }
    const bool indexed = CurrentDepth() == 8;
    const std::span<const gdi::RGBQuad> entries =
        palette.size() >= 256 ? palette : std::span<const gdi::RGBQuad>(Palette);
    if (!bmFullView->Create(*width, *height, indexed ? 8 : 24,
                            indexed ? entries : std::span<const gdi::RGBQuad>{})) {
        bmFullView->Free();
        return false;
    }
    bmFullView->FillRect(colour, 0, 0, *width, *height);
    return true;
}

int QVLayerImage::ComposeOverview(gdi::DeviceContext& dc, bool all) {
    TUnionBitmap& current = *CurrentBitmap;
    const int width = bmFullView->Width;
    const int height = bmFullView->Height;
    const auto plainOrMasked = [&](TUnionBitmap& bitmap, TUnionBitmap* mask) {
        if (mask != nullptr && mask->LevelCount > 0) {
            return bitmap.PaintMaskedOverview(dc, width, &current, all, *mask, bitmap, height);
        }
        return bitmap.PaintOverview(dc, width, &current, all, height);
    };
    int result = 0;
    if (bmBefore != nullptr) {
        result = bmBefore->PaintOverview(dc, width, &current, all, height);
        if (CurrentVisible) {
            result = Combine(result, plainOrMasked(current, CurrentMask));
        }
    } else if (CurrentVisible) {
        result = current.PaintOverview(dc, width, &current, all, height);
    } else if (all) {
        // Nothing below: white, as on screen; an update of changed tiles keeps it.
        result = gdi::PatBlt(dc, 0, 0, width, height, gdi::WHITENESS) ? 1 : -1;
    }
    if (result >= 0 && bmAfter != nullptr) {
        result = Combine(result, plainOrMasked(*bmAfter, bmAfterMask));
    }
    return result;
}

namespace {

// The bounding rectangle of the tiles an incremental overview update draws: those marked
// changed at the smallest level (after bringing it up to date, as the painting does).
gdi::Rect ChangedArea(TUnionBitmap& image) {
    const int top = image.LevelCount - 1;
    gdi::Rect area{};
    for (int tile = 0; tile < image.Cols * image.Rows; ++tile) {
        image.RefreshLevels(tile, top);
        if (image.TileRecordAt(tile, top).Changed == 0) {
            continue;
        }
        const gdi::Rect& rect = image.TileRectAt(tile, 0);
        area =
            area.IsEmpty()
                ? rect
                : gdi::Rect{std::min(area.left, rect.left), std::min(area.top, rect.top),
                            std::max(area.right, rect.right), std::max(area.bottom, rect.bottom)};
    }
    return area;
}

} // namespace

int QVLayerImage::FullViewUpdate(bool all) {
    if (!bmFullView->Allocated() || CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return 0;
    }
    // The thumbnail follows the changed tiles only; read their marks before composing.
    const gdi::Rect changed = all ? gdi::Rect{0, 0, CurrentBitmap->Width, CurrentBitmap->Height}
                                  : ChangedArea(*CurrentBitmap);
    int result = 0;
    {
        const HeldDC overview(*bmFullView);
        if (overview.get() == nullptr) {
            return -1;
        }
        result = ComposeOverview(*overview.get(), all);
    }
    // With no change of the current image only the preview's palette is refreshed.
    if (result > 0 && Index >= 0 && Index < LayerCount() &&
        Layer(Index).Image.get() == CurrentBitmap) {
        Layer(Index).MakeThumbnail(Palette, changed);
    }
    return result;
}

int QVLayerImage::FullViewLineUpdate(int row) {
    if (CurrentBitmap == nullptr || row < 0 || row >= CurrentBitmap->Rows) {
        return 0;
    }
    // Every changed tile, not only those of the row: the caller clears the changed marks of
    // the whole image afterwards, and a change elsewhere must not be lost for the overview.
    return FullViewUpdate(false);
}

void QVLayerImage::RaiseOverviewEvents(const gdi::Rect& rect) {
    if ((!OnPaintVector && !OnFullViewRectPaint) || !bmFullView->Allocated()) {
        return;
    }
    // The application draws on a copy; the overview keeps the composed picture.
    PictureCopy scratch(*bmFullView);
    if (!scratch.copied) {
        return;
    }
    if (OnPaintVector) {
        OnPaintVector(scratch.dc, -1, -1, bmFullView->Width, bmFullView->Height);
    }
    if (OnFullViewRectPaint) {
        OnFullViewRectPaint(scratch.dc, rect.left, rect.top, rect.Width(), rect.Height());
    }
}

namespace {

// A bitmap rectangle in the coordinates of an overview of overviewWidth x overviewHeight.
gdi::Rect ToOverview(int x, int y, int width, int height, int imageWidth, int imageHeight,
                     int overviewWidth, int overviewHeight) {
    return gdi::Rect::FromSize(
        Scale(x, overviewWidth, imageWidth), Scale(y, overviewHeight, imageHeight),
        Scale(width, overviewWidth, imageWidth), Scale(height, overviewHeight, imageHeight));
}

} // namespace

void QVLayerImage::FullViewUpdateRect(int x, int y, int width, int height) {
    if (!bmFullView->Allocated() || CurrentWidth() < 1 || CurrentHeight() < 1) {
        return;
    }
    const gdi::Rect rect = ToOverview(x, y, width, height, CurrentWidth(), CurrentHeight(),
                                      bmFullView->Width, bmFullView->Height);
    FullViewUpdate(false);
    RaiseOverviewEvents(rect);
}

bool QVLayerImage::FbmFullViewUdate(gdi::DeviceContext& dc, int x, int y, int width, int height,
                                    int sourceWidth, int sourceHeight) {
    if (!bmFullView->Allocated() || CurrentWidth() < 1 || CurrentHeight() < 1) {
        return false;
    }
    const gdi::Rect rect = ToOverview(x, y, width, height, CurrentWidth(), CurrentHeight(),
                                      bmFullView->Width, bmFullView->Height);
    {
        const HeldDC overview(*bmFullView);
        if (overview.get() == nullptr) {
            return false;
        }
        const gdi::StretchMode mode = overview.get()->SetStretchBltMode(gdi::COLORONCOLOR);
        const bool drawn =
            gdi::StretchBlt(*overview.get(), rect.left, rect.top, rect.Width(), rect.Height(), &dc,
                            0, 0, sourceWidth, sourceHeight, gdi::SRCCOPY);
        overview.get()->SetStretchBltMode(mode);
        if (!drawn) {
            return false;
        }
    }
    RaiseOverviewEvents(rect);
    return true;
}

void QVLayerImage::FullViewPaint(gdi::DeviceContext& dc, int width, int height) {
    if (!bmFullView->Allocated()) {
        return;
    }
    std::shared_ptr<const gdi::Palette> previous;
    std::shared_ptr<gdi::Palette> palette;
    if (bmFullView->BitsPerPixel == 8) {
        palette = imagelib::CreatePaintPalette(dc, bmFullView->Handle);
        if (palette) {
            previous = dc.SelectPalette(palette);
            dc.RealizePalette();
        }
    }
    if (FullViewUpdate(false) >= 0) {
        PictureCopy picture(*bmFullView);
        if (picture.copied) {
            if (OnPaintVector) {
                OnPaintVector(picture.dc, -1, -1, bmFullView->Width, bmFullView->Height);
            }
            gdi::BitBlt(dc, 0, 0, std::min(bmFullView->Width, width),
                        std::min(bmFullView->Height, height), &picture.dc, 0, 0, gdi::SRCCOPY);
        }
    }
    if (palette) {
        dc.SelectPalette(previous);
    }
}
