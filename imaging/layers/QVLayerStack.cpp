/*
 * Keeps an ordered stack of layers, with index 0 at the bottom, and one current layer whose image,
 * mask and visibility are mirrored in CurrentBitmap, CurrentMask and CurrentVisible. It composes
 * the layers into a whole image, a rectangle or a device context. The visible layers below the
 * current one are cached in bmBefore, and those above it in bmAfter with bmAfterMask. Each cache
 * is either a pointer to the single neighbouring layer or an owned composite. Most edits drop the
 * cache with DeleteBefore and DeleteAfter, rebuild it through MakeBeforeBitmap, and then let
 * RebuildBackGround refresh the background composite while BackGroundMode holds any flag. Auto
 * repeat swaps in larger working bitmaps and parks the originals in each layer's SavedImage and
 * SavedMask until ReplaceAutoBitmap or EndAutoRepeat.
 */
#include "imaging/layers/QVLayerStack.h"

#include "imaging/storage/MergeThrough.h"

#include "imaging/storage/TQuordaBitmap.h"

#include "platform/gdi/Masked.h"
#include "platform/gdi/Raster.h"

#include <algorithm>

namespace {
// Only exactly 8 bits counts as indexed, so callers treat every other depth, 1 and 32 included, as
// 24-bit.
bool IsIndexed(int bitsPerPixel) {
    return bitsPerPixel == 8;
}

// Filling a layer mask with 0 makes that layer cover every pixel, as a layer without a mask does
// in DrawThrough.
void FillWhole(TUnionBitmap& bitmap, gdi::ColorRef colour) {
    bitmap.FillRect(colour, 0, 0, bitmap.Width, bitmap.Height);
}
} // namespace

QVLayerStack::QVLayerStack() {
    // The bottom layer is kind 0 and gets no pixels here: CheckShape refuses new layers until
    // Create has given this layer its pixels.
    auto bottom = std::make_unique<QVLayer>(0, "Background");
    // Numbers come from the LayerNumber counter, which this file only ever increments.
    bottom->Number = LayerNumber++;
    LayerList.push_back(std::move(bottom));
    Index = 0;
    ChangeBitmap(LayerList.front().get());
}

QVLayerStack::~QVLayerStack() {
    // bmBefore and bmAfter may point straight into layer bitmaps, so they are cleared before any
    // layer is destroyed.
    DeleteBefore();
    DeleteAfter();
    // Last layer first, as the stack was built.
    while (!LayerList.empty()) {
        LayerList.pop_back();
    }
}

// ---- layers -------------------------------------------------------------------------------

gdi::ColorRef QVLayerStack::MaskClear() const {
    // Follows the current depth, so the value suits the 8-bit masks of indexed stacks and the
    // 1-bit masks of 24-bit ones.
    return IsIndexed(CurrentDepth()) ? kMaskClear8 : kMaskClear1;
}

bool QVLayerStack::AllocateLayer(QVLayer& layer, int width, int height, int bitsPerPixel,
                                 gdi::ColorRef fillColour) {
    // Makes the image and, for a layer that has one, the mask. It returns false as soon as either
    // allocation fails, leaving the layer only partly made. The palette passed is the stack's
    // Palette, which NewLayer or Create has just filled.
    const bool indexed = IsIndexed(bitsPerPixel);
    const std::span<const gdi::RGBQuad> palette =
        indexed ? std::span<const gdi::RGBQuad>(Palette) : std::span<const gdi::RGBQuad>{};
    if (!layer.Image->Create(width, height, indexed ? 8 : 24, palette)) {
        return false;
    }
    // A new 24-bit image is white whatever colour was asked for.
    layer.Image->SetBackgroundColor(indexed ? fillColour : 0xFFFFFF);
    if (layer.LayerMask) {
        if (!layer.LayerMask->Create(width, height, indexed ? 8 : 1, palette)) {
            return false;
        }
        // A new mask starts at the same clear value that CreateAfter uses for a combined mask
        // before any layer above has been drawn into it.
        layer.LayerMask->SetBackgroundColor(indexed ? kMaskClear8 : kMaskClear1);
    }
    return true;
}

bool QVLayerStack::CheckNewLayer(int width, int height, int bitsPerPixel,
                                 std::span<const gdi::RGBQuad> palette) {
    // 8 bits only with the palette: a 24-bit layer is never made in its place.
    if (bitsPerPixel == 8 && palette.size() < 256) {
        return Refuse("an 8-bit layer needs a palette of 256 entries");
    }
    return CheckShape(width, height, IsIndexed(bitsPerPixel) ? 8 : 24, true);
}

std::unique_ptr<QVLayer> QVLayerStack::NewLayer(std::uint8_t kind, const std::string& name,
                                                int width, int height, int bitsPerPixel,
                                                gdi::ColorRef fillColour,
                                                std::span<const gdi::RGBQuad> palette) {
    // Returns null only when an allocation fails; the caller turns that into a refusal. The layer
    // gets no number and is not yet in the list.
    auto layer = std::make_unique<QVLayer>(kind, name);
    // 8 bits only with a palette; anything else is a 24-bit layer.
    const bool indexed = bitsPerPixel == 8 && palette.size() >= 256;
    if (indexed) {
        // The stack keeps one Palette for all layers, so a new 8-bit layer replaces it;
        // MakeBeforeBitmap later pushes it into every made layer.
        std::copy_n(palette.begin(), 256, Palette.begin());
    }
    if (!AllocateLayer(*layer, width, height, indexed ? 8 : 24, fillColour)) {
        return nullptr;
    }
    return layer;
}

bool QVLayerStack::Refuse(std::string reason) {
    // Keeps the reason in lastError_ and returns false, so that a check can end with return
    // Refuse(...).
    lastError_ = std::move(reason);
    return false;
}

bool QVLayerStack::CheckShape(int width, int height, int bitsPerPixel, bool againstBottom) {
    const auto shape = [](int w, int h, int depth) {
        return std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(depth) +
               " bits per pixel";
    };
    // Side limits come first. Example: 0 x 10 is refused here, whatever the bottom layer holds.
    if (width < 1 || height < 1 || width > kMaxLayerSide || height > kMaxLayerSide) {
        return Refuse("a layer has 1 to " + std::to_string(kMaxLayerSide) + " pixels a side, not " +
                      std::to_string(width) + " x " + std::to_string(height));
    }
    // With againstBottom false, or with no layers yet, only the side limits apply.
    if (!againstBottom || LayerList.empty()) {
        return true;
    }
    const TUnionBitmap& bottom = *Layer(0).Image;
    if (bottom.LevelCount == 0) {
        return Refuse("the bottom layer has no pixels yet (Create makes them)");
    }
    // Layer files hold one size and depth for the whole stack.
    if (width != bottom.Width || height != bottom.Height || bitsPerPixel != bottom.BitsPerPixel) {
        return Refuse("every layer has the bottom layer's " +
                      shape(bottom.Width, bottom.Height, bottom.BitsPerPixel) + ", not " +
                      shape(width, height, bitsPerPixel));
    }
    return true;
}

bool QVLayerStack::Create(int width, int height, int bitsPerPixel, gdi::ColorRef backgroundColour,
                          std::span<const gdi::RGBQuad> palette) {
    // Gives the current layer its pixels. Its own shape is checked only against the side limits,
    // and then against each other layer that already has pixels; layers with LevelCount 0 set no
    // constraint.
    QVLayer& layer = Layer(Index);
    const bool indexed = IsIndexed(bitsPerPixel);
    if (!CheckShape(width, height, indexed ? 8 : 24, false)) {
        return false;
    }
    // The other layers, when made, fix the shape of this one.
    for (int k = 0; k < LayerCount(); ++k) {
        const TUnionBitmap& other = *Layer(k).Image;
        if (k != Index && other.LevelCount > 0 &&
            (other.Width != width || other.Height != height ||
             other.BitsPerPixel != (indexed ? 8 : 24))) {
            return Refuse("every layer has the same size and depth: layer " + std::to_string(k) +
                          " has " + std::to_string(other.Width) + " x " +
                          std::to_string(other.Height) + ", " + std::to_string(other.BitsPerPixel) +
                          " bits per pixel");
        }
    }
    // A palette shorter than 256 entries leaves the stack's Palette unchanged.
    if (indexed && palette.size() >= 256) {
        std::copy_n(palette.begin(), 256, Palette.begin());
    }
    if (!AllocateLayer(layer, width, height, indexed ? 8 : 24, backgroundColour)) {
        return false;
    }
    BackgroundColor = backgroundColour;
    // Called after the allocation so the mirrors take the layer's fresh bitmaps, before the cache
    // is rebuilt from them.
    ChangeBitmap(&layer);
    MakeBeforeBitmap();
    if (indexed) {
        // Only indexed stacks report PaletteCreated.
        PaletteCreated();
    }
    LayerChanged = true;
    return true;
}

bool QVLayerStack::AddLayer(const std::string& name, int width, int height, int bitsPerPixel,
                            gdi::ColorRef fillColour, std::span<const gdi::RGBQuad> palette) {
    // The layer count is checked before the shape, so a full stack is refused even for a valid
    // shape.
    if (LayerCount() >= kMaxLayers) {
        return Refuse("a stack has at most " + std::to_string(kMaxLayers) + " layers");
    }
    if (!CheckNewLayer(width, height, bitsPerPixel, palette)) {
        return false;
    }
    auto layer =
        NewLayer(LayerList.empty() ? 0 : 1, name, width, height, bitsPerPixel, fillColour, palette);
    if (!layer) {
        return Refuse("there is not enough memory for the layer");
    }
    layer->Number = LayerNumber++;
    LayerList.push_back(std::move(layer));
    // The new top index always differs from Index, so SetIndex moves the selection with CopyRGN
    // and rebuilds the cache. The ChangeBitmap after it then refreshes the mirrors again.
    SetIndex(LayerCount() - 1);
    ChangeBitmap(LayerList.back().get());
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::InsertLayer(const std::string& name, int width, int height, int bitsPerPixel,
                               gdi::ColorRef fillColour, std::span<const gdi::RGBQuad> palette) {
    if (!CheckNewLayer(width, height, bitsPerPixel, palette)) {
        return false;
    }
    auto layer = NewLayer(1, name, width, height, bitsPerPixel, fillColour, palette);
    if (!layer) {
        return Refuse("there is not enough memory for the layer");
    }
    // Runs before the insert, while CurrentBitmap still names the old current layer, so the
    // selection moves from that layer to the new one.
    CopyRGN(layer.get());
    layer->Number = LayerNumber++;
    QVLayer* inserted = layer.get();
    // The caches describe the old order, so they are dropped before the list changes.
    DeleteBefore();
    DeleteAfter();
    // Inserted at Index, below the layer that was current, which moves up one. Example: with
    // layers 0 to 3 and Index 2, the new layer becomes 2 and the old layer 2 becomes 3, and Index,
    // left at 2, now names the new layer.
    LayerList.insert(LayerList.begin() + Index, std::move(layer));
    ChangeBitmap(inserted);
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::CopyLayer(const std::string& name) {
    // Duplicates the current layer onto the top of the stack. It returns false without a Refuse
    // message when the current layer has no pixels or when any allocation or copy fails.
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    TUnionBitmap& current = *CurrentBitmap;
    auto layer = std::make_unique<QVLayer>(1, name);
    const bool indexed = IsIndexed(current.BitsPerPixel);
    PaletteArray palette{};
    if (indexed) {
        // The palette comes from the current image, not from the stack's Palette.
        current.GetPalette(0, 256, palette);
    }
    const std::span<const gdi::RGBQuad> given =
        indexed ? std::span<const gdi::RGBQuad>(palette) : std::span<const gdi::RGBQuad>{};
    if (!layer->Image->Create(current.Width, current.Height, indexed ? 8 : 24, given) ||
        !layer->LayerMask->Create(current.Width, current.Height, indexed ? 8 : 1, given)) {
        return false;
    }
    // The copy keeps the source image's background colour rather than the stack's.
    layer->Image->SetBackgroundColor(current.BackgroundColor);
    layer->LayerMask->SetBackgroundColor(indexed ? kMaskClear8 : kMaskClear1);
    if (!layer->Image->CopyUnionFrom(current, gdi::SRCCOPY)) {
        return false;
    }
    if (CurrentMask != nullptr) {
        if (!layer->LayerMask->CopyUnionFrom(*CurrentMask, gdi::SRCCOPY)) {
            return false;
        }
    } else {
        // A copy of the bottom layer covers everything.
        FillWhole(*layer->LayerMask, 0);
    }
    LayerList.push_back(std::move(layer));
    // SetIndex moves the selection onto the copy and makes the copy current.
    SetIndex(LayerCount() - 1);
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::DeleteLayer() {
    // At least two layers must remain afterwards. Example: with Index 3, the layer below (2)
    // becomes current at index 2; with Index 1, the bottom layer does; with Index 0, layer 1 does,
    // and the erase slides it to index 0.
    if (LayerCount() < 2) {
        return false;
    }
    const int newIndex = Index < 2 ? 0 : Index - 1;
    // The layer that will be current: after removing the bottom layer, the one above it.
    QVLayer* next = LayerList[static_cast<std::size_t>(Index == 0 ? 1 : newIndex)].get();
    // The selection moves to the layer that will be current while CurrentBitmap still names the
    // layer being removed.
    CopyRGN(next);
    DeleteBefore();
    DeleteAfter();
    LayerList.erase(LayerList.begin() + Index);
    Index = newIndex;
    ChangeBitmap(next);
    if (newIndex == 0 && next->LayerMask && next->LayerMask->LevelCount > 0) {
        // A former upper layer now at the bottom covers everywhere.
        FillWhole(*next->LayerMask, 0);
    }
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::ExchangeLayer(int i, int j) {
    // Swaps any two layers. Index follows the current layer, so the mirrors still name the right
    // bitmaps and ChangeBitmap is not needed. Kind moves with the layer, so a kind 1 layer can end
    // up at index 0, and IsBack reports false while it is current.
    if (i < 0 || j < 0 || i >= LayerCount() || j >= LayerCount()) {
        return false;
    }
    DeleteBefore();
    DeleteAfter();
    std::swap(LayerList[static_cast<std::size_t>(i)], LayerList[static_cast<std::size_t>(j)]);
    if (j == Index) {
        Index = i;
    } else if (i == Index) {
        Index = j;
    }
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::SetIndex(int i) {
    // The same index returns true with no rebuild; an out-of-range index returns false and changes
    // nothing.
    if (i == Index) {
        return true;
    }
    if (i < 0 || i >= LayerCount()) {
        return false;
    }
    // Must run before Index changes, because CopyRGN reads the selection from the layer that is
    // still current.
    CopyRGN(&Layer(i));
    Index = i;
    ChangeBitmap(&Layer(i));
    MakeBeforeBitmap();
    return true;
}

bool QVLayerStack::StartLayerVisibleChange(int i, bool visible) {
    if (i < 0 || i >= LayerCount()) {
        return false;
    }
    // Only the flag changes. The caches and the background keep showing the old state until
    // LayerVisibleChange or EndOfLayerVisibleChange rebuilds them.
    Layer(i).Visible = visible ? 1 : 0;
    return true;
}

bool QVLayerStack::LayerVisibleChange(int i, bool visible) {
    if (i < 0 || i >= LayerCount()) {
        return false;
    }
    // The caches are rebuilt from the flags the layers already hold, so visible reaches only
    // CurrentVisible, and only for the current layer.
    if (i == Index) {
        CurrentVisible = visible;
    }
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::EndOfLayerVisibleChange(int i, bool visible) {
    if (i < 0 || i >= LayerCount()) {
        return false;
    }
    // Makes layer i current and moves the selection as SetIndex does, but without SetIndex's own
    // rebuild; the single rebuild comes below.
    if (i != Index) {
        CopyRGN(&Layer(i));
        Index = i;
        ChangeBitmap(&Layer(i));
    }
    // The layer's own flag follows too, so that CurrentVisible mirrors it.
    Layer(i).Visible = visible ? 1 : 0;
    CurrentVisible = visible;
    MakeBeforeBitmap();
    LayerChanged = true;
    RebuildBackGround();
    return true;
}

TUnionBitmap* QVLayerStack::GetLayerBitmap(int i, TUnionBitmap** mask) {
    if (i < 0 || i >= LayerCount()) {
        // On a bad index, mask is set to null as well, so callers never read a stale mask.
        if (mask != nullptr) {
            *mask = nullptr;
        }
        return nullptr;
    }
    if (mask != nullptr) {
        *mask = Layer(i).LayerMask.get();
    }
    return Layer(i).Image.get();
}

void QVLayerStack::setCurrentBitmap(TUnionBitmap* bitmap) {
    // Only CurrentBitmap changes: CurrentMask and CurrentVisible keep their values and the cache
    // is not rebuilt. It passes false to CurrentChanged, where ChangeBitmap passes true.
    CurrentBitmap = bitmap;
    CurrentChanged(false);
}

void QVLayerStack::ChangeBitmap(QVLayer* layer) {
    CurrentBitmap = layer->Image.get();
    CurrentMask = layer->LayerMask.get();
    CurrentVisible = layer->Visible != 0;
    CurrentChanged(true);
}

void QVLayerStack::CopyRGN(QVLayer* layer) {
    // Returns early when either layer is missing or the target is already current. Otherwise it
    // discards the target image's own region with GetRegion(true), then gives it the current
    // region read with GetRegion(false), making the target a mask first when needed.
    if (layer == nullptr || CurrentBitmap == nullptr || layer->Image.get() == CurrentBitmap) {
        return;
    }
    if (layer->Image->Mask) {
        layer->Image->Mask->GetRegion(true);
    }
    if (CurrentBitmap->Mask) {
        if (const std::optional<gdi::Region> region = CurrentBitmap->Mask->GetRegion(false)) {
            layer->Image->EnsureMask().SetRegion(*region, 1);
        }
    }
}

bool QVLayerStack::IsBack() const {
    // True for an out-of-range Index and for any current layer whose Kind is not 1, such as the
    // kind 0 bottom layer.
    return Index < 0 || Index >= LayerCount() ||
           LayerList[static_cast<std::size_t>(Index)]->Kind != 1;
}

// ---- composition cache -------------------------------------------------------------------

gdi::ColorRef QVLayerStack::CacheFill() const {
    // Indexed caches are filled with the colour of palette entry 1; 24-bit ones with the stack's
    // BackgroundColor.
    if (IsIndexed(CurrentDepth())) {
        const gdi::RGBQuad& entry = Palette[1];
        return gdi::PaletteRGB(entry.red, entry.green, entry.blue);
    }
    return BackgroundColor;
}

std::unique_ptr<TUnionBitmap> QVLayerStack::NewCacheBitmap(bool fill) {
    // A cache bitmap takes the current layer's size and depth and the stack's Palette; it is null
    // when allocation fails.
    auto bitmap = std::make_unique<TUnionBitmap>();
    const bool indexed = IsIndexed(CurrentDepth());
    if (!bitmap->Create(CurrentWidth(), CurrentHeight(), indexed ? 8 : 24,
                        indexed ? std::span<const gdi::RGBQuad>(Palette)
                                : std::span<const gdi::RGBQuad>{})) {
        return nullptr;
    }
    if (fill) {
        FillWhole(*bitmap, CacheFill());
    }
    return bitmap;
}

bool QVLayerStack::DrawThrough(TUnionBitmap& target, QVLayer& layer) {
    // A layer without a mask covers everywhere.
    if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
        return MergeThrough(target, *layer.Image, *layer.LayerMask);
    }
    return target.CopyTilesFrom(*layer.Image);
}

void QVLayerStack::DeleteBefore() {
    // Frees only an owned bitmap. A shared pointer is just cleared, never freed, because it
    // belongs to a layer.
    ownBefore_.reset();
    bmBefore = nullptr;
    BeforeShared = false;
}

void QVLayerStack::DeleteAfter() {
    ownAfter_.reset();
    ownAfterMask_.reset();
    bmAfter = nullptr;
    bmAfterMask = nullptr;
    AfterShared = false;
}

bool QVLayerStack::CreateBefore() {
    DeleteBefore();
    // Nothing is cached when there is no layer below the current one, or when the current layer
    // has no pixels yet (depth 0); these cases return true.
    if (LayerCount() < 2 || Index < 1 || CurrentDepth() == 0) {
        return true;
    }
    QVLayer& bottom = Layer(0);
    // With Index 1 the bottom image is shared, not copied. A hidden bottom layer leaves bmBefore
    // null, and the compositions then start from the current layer alone.
    if (Index == 1) {
        if (bottom.Visible != 0) {
            bmBefore = bottom.Image.get();
            BeforeShared = true;
        }
        return true;
    }
    // A visible bottom layer is copied over every tile: the fill would be overwritten.
    ownBefore_ = NewCacheBitmap(bottom.Visible == 0);
    if (!ownBefore_) {
        return false;
    }
    // Example: with Index 3 and layer 1 hidden, the bottom layer is copied and only layer 2 is
    // drawn through its mask. Any failure clears the cache and returns false.
    bool ok = true;
    if (bottom.Visible != 0) {
        ok = ownBefore_->CopyTilesFrom(*bottom.Image);
    }
    for (int k = 1; k < Index && ok; ++k) {
        if (Layer(k).Visible != 0) {
            ok = DrawThrough(*ownBefore_, Layer(k));
        }
    }
    if (!ok) {
        DeleteBefore();
        return false;
    }
    bmBefore = ownBefore_.get();
    return true;
}

bool QVLayerStack::CreateAfter() {
    DeleteAfter();
    // above counts the layers over the current one. Example: with 5 layers and Index 1, above is
    // 3, so layers 2 to 4 are composed into owned bitmaps; with Index 3, above is 1, so layer 4 is
    // shared.
    const int above = LayerCount() - 1 - Index;
    if (LayerCount() < 2 || above < 1 || CurrentDepth() == 0) {
        return true;
    }
    if (above == 1) {
        QVLayer& top = Layer(Index + 1);
        if (top.Visible != 0) {
            bmAfter = top.Image.get();
            bmAfterMask = top.LayerMask.get();
            AfterShared = true;
        }
        return true;
    }
    const bool indexed = IsIndexed(CurrentDepth());
    ownAfter_ = NewCacheBitmap(true);
    // Constructed with LevelReduction::Mask, as the masks kept by auto repeat are.
    ownAfterMask_ = std::make_unique<TUnionBitmap>(LevelReduction::Mask);
    bool ok = ownAfter_ != nullptr &&
              ownAfterMask_->Create(CurrentWidth(), CurrentHeight(), indexed ? 8 : 1,
                                    indexed ? std::span<const gdi::RGBQuad>(Palette)
                                            : std::span<const gdi::RGBQuad>{});
    if (ok) {
        ownAfterMask_->SetBackgroundColor(MaskClear());
        // Starts fully clear. Each masked layer then ANDs its mask in, so any pixel a layer covers
        // with 0 stays 0, and a maskless layer sets the whole mask to 0.
        FillWhole(*ownAfterMask_, MaskClear());
    }
    for (int k = Index + 1; k < LayerCount() && ok; ++k) {
        QVLayer& layer = Layer(k);
        if (layer.Visible == 0) {
            continue;
        }
        // The loop condition checks ok, but this layer's mask is still updated after a failed
        // draw; the cache is then discarded below.
        ok = DrawThrough(*ownAfter_, layer);
        if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
            ownAfterMask_->AndTilesWith(*layer.LayerMask);
        } else {
            FillWhole(*ownAfterMask_, 0);
        }
    }
    if (!ok) {
        DeleteAfter();
        return false;
    }
    bmAfter = ownAfter_.get();
    bmAfterMask = ownAfterMask_.get();
    return true;
}

bool QVLayerStack::MakeBeforeBitmap() {
    DeleteBefore();
    DeleteAfter();
    // Pushes the stack's Palette into every made 8-bit image and mask before composing, so all
    // layers and caches index one palette.
    if (IsIndexed(CurrentDepth())) {
        for (auto& layer : LayerList) {
            if (layer->Image->LevelCount > 0) {
                layer->Image->SetPalette(0, 256, Palette);
            }
            if (layer->LayerMask && layer->LayerMask->LevelCount > 0) {
                layer->LayerMask->SetPalette(0, 256, Palette);
            }
        }
    }
    // If either cache fails, both are cleared, so a later composition uses neither half.
    if (!CreateBefore() || !CreateAfter()) {
        DeleteBefore();
        DeleteAfter();
        return false;
    }
    return true;
}

// ---- background composite -----------------------------------------------------------------

bool QVLayerStack::MakeBackGround() {
    std::unique_ptr<TUnionBitmap>& background = BackGround();
    // The background is what lies below the current layer plus the current layer itself, without
    // the layers above. It returns false when no background object exists or the current layer has
    // no pixels.
    if (!background || CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return false;
    }
    TUnionBitmap& current = *CurrentBitmap;
    PaletteArray palette{};
    const bool indexed = IsIndexed(current.BitsPerPixel);
    if (indexed) {
        current.GetPalette(0, 256, palette);
    }
    if (!background->Create(current.Width, current.Height, indexed ? 8 : 24,
                            indexed ? std::span<const gdi::RGBQuad>(palette)
                                    : std::span<const gdi::RGBQuad>{})) {
        return false;
    }
    if (bmBefore == nullptr) {
        // With no bmBefore, the current image is copied even when it is hidden.
        return background->CopyTilesFrom(current);
    }
    bool ok = background->CopyTilesFrom(*bmBefore);
    if (ok && CurrentVisible) {
        ok = CurrentMask != nullptr && CurrentMask->LevelCount > 0
                 ? MergeThrough(*background, current, *CurrentMask)
                 : background->CopyTilesFrom(current);
    }
    return ok;
}

bool QVLayerStack::InitBackGround() {
    std::unique_ptr<TUnionBitmap>& background = BackGround();
    // A background exists only when there is a layer below the current one; otherwise it is
    // released and the call counts as a success. A failed build releases it too.
    if (LayerCount() < 2 || Index <= 0) {
        background.reset();
        return true;
    }
    if (!background) {
        background = std::make_unique<TUnionBitmap>();
    }
    if (!MakeBackGround()) {
        background.reset();
        return false;
    }
    return true;
}

bool QVLayerStack::InitBackGround(std::uint8_t flags) {
    if (LayerCount() < 2 || Index <= 0) {
        // The flags are recorded even when nothing is built, so that RebuildBackGround builds the
        // background once a layer lies below the current one. On a failed build they are not
        // added.
        BackGroundMode |= flags;
        return true;
    }
    if (!InitBackGround()) {
        return false;
    }
    BackGroundMode |= flags;
    return true;
}

bool QVLayerStack::ExitBackGround(std::uint8_t flags) {
    // The background is released only when no flag remains. Example: a mode of 3 left by flags 1
    // leaves 2, and the background stays.
    BackGroundMode = static_cast<std::uint8_t>(BackGroundMode & ~flags);
    if (BackGroundMode == 0) {
        BackGround().reset();
    }
    return true;
}

void QVLayerStack::RebuildBackGround() {
    if (BackGroundMode != 0) {
        InitBackGround();
    }
}

bool QVLayerStack::Activate() {
    // A single layer needs no cache. Active is set only after the cache and, with a mode set, the
    // background have been built.
    if (LayerCount() > 1) {
        BackGround().reset();
        if (!MakeBeforeBitmap()) {
            return false;
        }
        if (BackGroundMode != 0 && !InitBackGround()) {
            return false;
        }
    }
    Active = true;
    return true;
}

bool QVLayerStack::Deactivate() {
    // Deactivated is notified before the caches and the background are released.
    Active = false;
    Deactivated();
    if (LayerCount() > 1) {
        if (BackGroundMode != 0) {
            BackGround().reset();
        }
        DeleteBefore();
        DeleteAfter();
    }
    // Tiles stay in memory: this platform bounds them by the memory budget instead.
    return true;
}

void QVLayerStack::UnLoadAllBitmap() {
    for (auto& layer : LayerList) {
        layer->Unload();
    }
}

// ---- composition --------------------------------------------------------------------------

std::unique_ptr<TUnionBitmap> QVLayerStack::Composition() {
    // Composes the whole image: the layers below, then the current layer through its mask, then
    // the layers above through their combined mask. It returns null on any failed allocation or
    // draw.
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0) {
        return nullptr;
    }
    TUnionBitmap& current = *CurrentBitmap;
    const bool indexed = IsIndexed(current.BitsPerPixel);
    auto result = std::make_unique<TUnionBitmap>();
    if (!result->Create(current.Width, current.Height, indexed ? 8 : 24,
                        indexed ? std::span<const gdi::RGBQuad>(Palette)
                                : std::span<const gdi::RGBQuad>{})) {
        return nullptr;
    }
    result->SetBackgroundColor(0);
    const bool throughMask = CurrentMask != nullptr && CurrentMask->LevelCount > 0;
    bool ok = true;
    if (bmBefore != nullptr) {
        ok = result->CopyTilesFrom(*bmBefore);
        if (ok && CurrentVisible) {
            ok = throughMask ? MergeThrough(*result, current, *CurrentMask)
                             : result->CopyTilesFrom(current);
        }
    } else if (CurrentVisible) {
        ok = result->CopyTilesFrom(current);
    } else {
        // With nothing below and the current layer hidden, the result is plain white.
        FillWhole(*result, 0xFFFFFF);
    }
    if (ok && bmAfter != nullptr) {
        ok = bmAfterMask != nullptr ? MergeThrough(*result, *bmAfter, *bmAfterMask)
                                    : result->CopyTilesFrom(*bmAfter);
    }
    return ok ? std::move(result) : nullptr;
}

void QVLayerStack::DrawRectThrough(TUnionBitmap& target, TUnionBitmap& layer, TUnionBitmap& mask,
                                   const gdi::Rect& rect, bool& ok) {
    // ok is both input and output: nothing is done once it is false, and any failure sets it
    // false.
    if (!ok) {
        return;
    }
    const int w = rect.Width();
    const int h = rect.Height();
    // The scratch bitmap has the rectangle's size and the target's depth.
    TUnionBitmap scratch;
    const bool indexed = IsIndexed(target.BitsPerPixel);
    if (!scratch.Create(w, h, target.BitsPerPixel,
                        indexed ? std::span<const gdi::RGBQuad>(Palette)
                                : std::span<const gdi::RGBQuad>{})) {
        ok = false;
        return;
    }
    // The rectangle of layer drawn through mask at target's corner.
    const auto copyFrom = [&](TUnionBitmap& from) {
        // Each step copies the given rectangle of one source into its destination at the point it
        // is handed, with the raster operation it is handed.
        return [&, source = &from](TUnionBitmap& to, gdi::Point at, gdi::RasterOp rop) {
            return to.CopyRectFrom(*source, at.x, at.y, rect.left, rect.top, w, h, rop);
        };
    };
    // gdi::MaskedSequence gets a step for the mask, one for the layer, and a final step that
    // copies the scratch bitmap onto the target's top-left w x h.
    ok = gdi::MaskedSequence(target, {}, scratch, {}, gdi::MaskedSteps::InverseMaskFirst,
                             copyFrom(mask), copyFrom(layer), [&](gdi::RasterOp rop) {
                                 return target.CopyRectFrom(scratch, 0, 0, 0, 0, w, h, rop);
                             });
}

std::unique_ptr<TUnionBitmap> QVLayerStack::Composition(gdi::Rect rect) {
    // Composes only rect: result pixel (0, 0) is layer pixel (rect.left, rect.top). Example: a
    // rect from (100, 50) to (300, 150) yields a 200 x 100 bitmap. An empty rect returns null.
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || rect.IsEmpty()) {
        return nullptr;
    }
    TUnionBitmap& current = *CurrentBitmap;
    const bool indexed = IsIndexed(current.BitsPerPixel);
    const int w = rect.Width();
    const int h = rect.Height();
    auto result = std::make_unique<TUnionBitmap>();
    if (!result->Create(w, h, indexed ? 8 : 24,
                        indexed ? std::span<const gdi::RGBQuad>(Palette)
                                : std::span<const gdi::RGBQuad>{})) {
        return nullptr;
    }
    // Unlike the whole-image Composition, the result takes the current image's background colour.
    result->SetBackgroundColor(current.BackgroundColor);
    const auto copy = [&](TUnionBitmap& source) {
        return result->CopyRectFrom(source, 0, 0, rect.left, rect.top, w, h, gdi::SRCCOPY);
    };
    const bool throughMask = CurrentMask != nullptr && CurrentMask->LevelCount > 0;
    bool ok = true;
    if (bmBefore != nullptr) {
        ok = copy(*bmBefore);
        if (ok && CurrentVisible) {
            if (throughMask) {
                DrawRectThrough(*result, current, *CurrentMask, rect, ok);
            } else {
                ok = copy(current);
            }
        }
    } else if (CurrentVisible) {
        ok = copy(current);
    } else {
        FillWhole(*result, 0xFFFFFF);
    }
    if (ok && bmAfter != nullptr) {
        if (bmAfterMask != nullptr) {
            DrawRectThrough(*result, *bmAfter, *bmAfterMask, rect, ok);
        } else {
            ok = copy(*bmAfter);
        }
    }
    return ok ? std::move(result) : nullptr;
}

bool QVLayerStack::Composition(gdi::DeviceContext& dc, gdi::Rect rect) {
    // Draws rect straight onto dc at (0, 0), reading each source from (rect.left, rect.top). On
    // failure it returns false, and whatever was drawn before the failure stays on dc.
    if (CurrentBitmap == nullptr || CurrentBitmap->LevelCount == 0 || rect.IsEmpty()) {
        return false;
    }
    TUnionBitmap& current = *CurrentBitmap;
    const int w = rect.Width();
    const int h = rect.Height();
    const auto draw = [&](TUnionBitmap& source, gdi::DeviceContext& target, gdi::RasterOp rop) {
        return source.DrawToDC(target, 0, 0, w, h, rect.left, rect.top, rop);
    };
    // dc AND mask, then (NOT mask AND layer) ORed on through a paged scratch bitmap.
    const auto through = [&](TUnionBitmap& layer, TUnionBitmap& mask) {
        // A TQuordaBitmap scratch provides the device context that gdi::MaskedDraw needs. Its DC
        // is released whether or not the draw succeeded.
        TQuordaBitmap scratch;
        const bool indexed = IsIndexed(layer.BitsPerPixel);
        if (!scratch.Create(w, h, layer.BitsPerPixel,
                            indexed ? std::span<const gdi::RGBQuad>(Palette)
                                    : std::span<const gdi::RGBQuad>{})) {
            return false;
        }
        gdi::DeviceContext* scratchDC = scratch.GetDC();
        if (scratchDC == nullptr) {
            return false;
        }
        const auto drawOf = [&](TUnionBitmap& source) {
            return
                [&, picture = &source](gdi::DeviceContext& target, gdi::Point, gdi::RasterOp rop) {
                    return draw(*picture, target, rop);
                };
        };
        const bool ok =
            gdi::MaskedDraw(dc, {0, 0, w, h}, *scratchDC, {}, gdi::MaskedSteps::InverseMaskFirst,
                            drawOf(mask), drawOf(layer));
        scratch.ReleaseDC(scratchDC);
        return ok;
    };
    const bool throughMask = CurrentMask != nullptr && CurrentMask->LevelCount > 0;
    bool ok = true;
    if (bmBefore != nullptr) {
        ok = draw(*bmBefore, dc, gdi::SRCCOPY);
        if (ok && CurrentVisible) {
            ok = throughMask ? through(current, *CurrentMask) : draw(current, dc, gdi::SRCCOPY);
        }
    } else if (CurrentVisible) {
        ok = draw(current, dc, gdi::SRCCOPY);
    } else {
        // With nothing below and the current layer hidden, the area is filled white.
        ok = gdi::PatBlt(dc, 0, 0, w, h, gdi::WHITENESS);
    }
    if (ok && bmAfter != nullptr) {
        ok = bmAfterMask != nullptr ? through(*bmAfter, *bmAfterMask)
                                    : draw(*bmAfter, dc, gdi::SRCCOPY);
    }
    return ok;
}

void QVLayerStack::SetBackgroundColor(gdi::ColorRef colour, std::span<const gdi::RGBQuad> palette) {
    // Sets the colour for the stack and for the current bitmap only; other layers keep theirs, and
    // the cache is not rebuilt here.
    BackgroundColor = colour;
    if (CurrentBitmap != nullptr) {
        CurrentBitmap->SetBackgroundColor(colour);
        // The palette is taken only for an 8-bit current image and a full 256 entries.
        if (IsIndexed(CurrentBitmap->BitsPerPixel) && palette.size() >= 256) {
            std::copy_n(palette.begin(), 256, Palette.begin());
        }
    }
}

// ---- merge, flatten, resize ---------------------------------------------------------------

std::optional<gdi::Region> QVLayerStack::TakeRegion() {
    // Takes the selection off the current image with GetRegion(true), the call PutRegion uses to
    // drop a stale region. It is nullopt when the current image has no mask.
    if (CurrentBitmap == nullptr || !CurrentBitmap->Mask) {
        return std::nullopt;
    }
    return CurrentBitmap->Mask->GetRegion(true);
}

void QVLayerStack::PutRegion(const std::optional<gdi::Region>& region, TUnionBitmap& image) {
    // The selection follows the current layer: a region the image kept from its own time as
    // the current layer does not come back.
    if (image.Mask) {
        image.Mask->GetRegion(true);
    }
    // A nullopt region leaves the image with no selection.
    if (region) {
        image.EnsureMask().SetRegion(*region, 1);
    }
}

bool QVLayerStack::MergeVisibleLayer() {
    // Merges every visible layer into the lowest visible one. Example: with visible layers {1, 3,
    // 4}, layers 3 and then 4 are drawn into layer 1, then layers 4 and 3 are erased, and layer 1
    // becomes current. With fewer than two visible layers nothing changes and the call returns
    // true.
    std::vector<int> visible;
    for (int k = 0; k < LayerCount(); ++k) {
        if (Layer(k).Visible != 0) {
            visible.push_back(k);
        }
    }
    if (visible.size() <= 1) {
        return true;
    }
    // Probe for the memory the merge needs before any layer changes.
    {
        // A full-size bitmap is made and freed at once, so a shortage ends the call before any
        // layer has been touched.
        TUnionBitmap probe;
        const bool indexed = IsIndexed(CurrentDepth());
        if (!probe.Create(CurrentWidth(), CurrentHeight(), indexed ? 8 : 24,
                          indexed ? std::span<const gdi::RGBQuad>(Palette)
                                  : std::span<const gdi::RGBQuad>{})) {
            return false;
        }
    }
    const int targetIndex = visible.front();
    // This reference stays valid through the erases below, because the vector holds pointers and
    // the lower layer itself is not erased.
    QVLayer& target = Layer(targetIndex);
    const std::optional<gdi::Region> region = TakeRegion();
    DeleteBefore();
    DeleteAfter();
    bool ok = true;
    for (std::size_t v = 1; v < visible.size() && ok; ++v) {
        QVLayer& layer = Layer(visible[v]);
        ok = DrawThrough(*target.Image, layer);
        // The target's mask grows to cover wherever a merged layer covers. A bottom target without
        // a mask is skipped.
        if (target.LayerMask && target.LayerMask->LevelCount > 0) {
            if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
                target.LayerMask->AndTilesWith(*layer.LayerMask);
            } else {
                FillWhole(*target.LayerMask, 0);
            }
        }
    }
    // Erasing from the highest index down keeps the lower indexes in visible pointing at the right
    // layers; visible has at least two entries here, so v starts at 1 or above.
    for (auto v = visible.size() - 1; v >= 1; --v) {
        LayerList.erase(LayerList.begin() + visible[v]);
    }
    Index = targetIndex;
    ChangeBitmap(&target);
    PutRegion(region, *target.Image);
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    // The layers are removed and the cache is rebuilt even when a draw failed; ok only reports it.
    return ok;
}

void QVLayerStack::Flatten(bool visibleOnly) {
    // The selection is taken before the layers go and put back on the bottom image afterwards.
    const std::optional<gdi::Region> region = TakeRegion();
    DeleteBefore();
    DeleteAfter();
    QVLayer& bottom = Layer(0);
    // The bottom layer is made visible, since it alone remains.
    bottom.Visible = 1;
    for (int k = 1; k < LayerCount(); ++k) {
        if (!visibleOnly || Layer(k).Visible != 0) {
            DrawThrough(*bottom.Image, Layer(k));
        }
    }
    while (LayerList.size() > 1) {
        // Every layer above the bottom is removed, including hidden ones that visibleOnly left out
        // of the drawing.
        LayerList.pop_back();
    }
    Index = 0;
    ChangeBitmap(&bottom);
    PutRegion(region, *bottom.Image);
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
}

bool QVLayerStack::FlattenLayer() {
    Flatten(false);
    return true;
}

bool QVLayerStack::FlattenVisibleLayer() {
    Flatten(true);
    return true;
}

bool QVLayerStack::ResizeLayer(int width, int height, gdi::ColorRef fillColour) {
    // Checks only the side limits, at the current depth, since every layer is resized together.
    if (!CheckShape(width, height, CurrentDepth(), false)) {
        return false;
    }
    DeleteBefore();
    DeleteAfter();
    const gdi::ColorRef clear = MaskClear();
    bool ok = true;
    for (auto& layer : LayerList) {
        // The call sits left of && ok, so every layer is still resized after one fails. New areas
        // of images take fillColour, and new areas of masks take the clear value.
        ok = layer->Image->ResizeCanvas(width, height, fillColour) && ok;
        if (layer->LayerMask) {
            ok = layer->LayerMask->ResizeCanvas(width, height, clear) && ok;
        }
    }
    // The cache is made anew rather than resized, so that it shows the layers' new areas.
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return ok;
}

bool QVLayerStack::ResizeStretchLayer(int width, int height) {
    if (!CheckShape(width, height, CurrentDepth(), false)) {
        return false;
    }
    DeleteBefore();
    DeleteAfter();
    bool ok = true;
    for (auto& layer : LayerList) {
        // As in ResizeLayer, every image and mask is stretched even after a failure, and ok
        // reports whether any of them failed.
        ok = layer->Image->Stretch(width, height, false) && ok;
        if (layer->LayerMask) {
            ok = layer->LayerMask->Stretch(width, height, false) && ok;
        }
    }
    MakeBeforeBitmap();
    RebuildBackGround();
    LayerChanged = true;
    return ok;
}

// ---- auto repeat --------------------------------------------------------------------------

bool QVLayerStack::InitAutoRepeat(int i, gdi::Rect rect, gdi::ColorRef fillColour) {
    // Prepares a repeat of rect on layer i. That layer gets a canvas with only rect's pixels;
    // other layers are grown to the canvas only when the canvas grows. The originals are parked in
    // SavedImage and SavedMask.
    const int w = rect.Width();
    const int h = rect.Height();
    if (i < 0 || i >= LayerCount() || w < 1 || h < 1 || CurrentDepth() == 0) {
        return false;
    }
    const bool indexed = IsIndexed(CurrentDepth());
    const gdi::ColorRef clear = MaskClear();
    const std::span<const gdi::RGBQuad> palette =
        indexed ? std::span<const gdi::RGBQuad>(Palette) : std::span<const gdi::RGBQuad>{};
    // The canvas must hold twice the repeat in each direction. Example: a 300 x 200 layer with a
    // 200 x 50 rect needs 400 x 100, so grow is true and the canvas becomes 400 x 200.
    const bool grow = CurrentWidth() < 2 * w || CurrentHeight() < 2 * h;
    if (std::int64_t{w} * 2 > kMaxLayerSide || std::int64_t{h} * 2 > kMaxLayerSide) {
        return Refuse("a repeat of " + std::to_string(w) + " x " + std::to_string(h) +
                      " needs a canvas larger than " + std::to_string(kMaxLayerSide) +
                      " pixels a side");
    }
    // The canvas only grows: a side already long enough keeps its length.
    const int canvasWidth = std::max(CurrentWidth(), 2 * w);
    const int canvasHeight = std::max(CurrentHeight(), 2 * h);
    if (!CheckShape(canvasWidth, canvasHeight, CurrentDepth(), false)) {
        return false;
    }
    // Example: on a 400 x 200 canvas, a 200 x 50 rect at (10, 0) lies less than half its size from
    // an edge, so it is centred at (100, 75); a rect far enough inside keeps its own position.
    const int hw = w / 2;
    const int hh = h / 2;
    int x = rect.left;
    int y = rect.top;
    if (rect.left < hw || canvasWidth - hw < rect.right || rect.top < hh ||
        canvasHeight - hh < rect.bottom) {
        x = canvasWidth / 2 - hw;
        y = canvasHeight / 2 - hh;
    }
    // The caches may point into bitmaps that are about to move into the saved slots, so they are
    // dropped first.
    DeleteBefore();
    DeleteAfter();
    bool ok = true;
    const auto remake = [&](std::unique_ptr<TUnionBitmap>& bitmap,
                            std::unique_ptr<TUnionBitmap>& saved, int depth, gdi::ColorRef fill) {
        // The old bitmap moves to the saved slot, and the new canvas holds only rect, copied to
        // (x, y).
        saved = std::move(bitmap);
        // A mask's replacement is a mask too.
        bitmap = std::make_unique<TUnionBitmap>(saved->Reduction());
        if (!bitmap->Create(canvasWidth, canvasHeight, depth, palette)) {
            return false;
        }
        bitmap->SetBackgroundColor(fill);
        return bitmap->CopyRectFrom(*saved, x, y, rect.left, rect.top, w, h, gdi::SRCCOPY);
    };
    const auto resized = [&](std::unique_ptr<TUnionBitmap>& bitmap,
                             std::unique_ptr<TUnionBitmap>& saved, gdi::ColorRef fill) {
        // Other layers keep all their pixels, enlarged to the canvas; the palette is set again for
        // 8-bit bitmaps.
        saved = std::move(bitmap);
        // A mask's replacement is a mask too.
        bitmap = std::make_unique<TUnionBitmap>(saved->Reduction());
        const bool done = bitmap->AssignResized(*saved, canvasWidth, canvasHeight, fill);
        if (indexed && done) {
            bitmap->SetPalette(0, 256, Palette);
        }
        return done;
    };
    // Without growth, the other layers keep their bitmaps and get no saved copy, so only layer i
    // has one to swap back.
    for (int k = 0; k < LayerCount() && ok; ++k) {
        QVLayer& layer = Layer(k);
        if (k == i) {
            ok = remake(layer.Image, layer.SavedImage, indexed ? 8 : 24, fillColour);
            if (ok && layer.LayerMask) {
                ok = remake(layer.LayerMask, layer.SavedMask, indexed ? 8 : 1, clear);
            }
        } else if (grow) {
            ok = resized(layer.Image, layer.SavedImage, fillColour);
            if (ok && layer.LayerMask) {
                ok = resized(layer.LayerMask, layer.SavedMask, clear);
            }
        }
    }
    if (grow) {
        // The selection mask grows to at least twice the repeat, with 0 in the new area.
        if (TUnionBitmap* selection = SelectionMask(); selection && selection->LevelCount > 0) {
            selection->ResizeCanvas(std::max(selection->Width, 2 * w),
                                    std::max(selection->Height, 2 * h), 0);
        }
        LayerChanged = true;
    }
    QVLayer& edited = Layer(i);
    // Layer i becomes current directly, without ChangeBitmap or CopyRGN, and with false passed to
    // CurrentChanged.
    Index = i;
    CurrentBitmap = edited.Image.get();
    CurrentMask = edited.LayerMask.get();
    CurrentVisible = edited.Visible != 0;
    CurrentChanged(false);
    MakeBeforeBitmap();
    return ok;
}

bool QVLayerStack::ReplaceAutoBitmap(int i) {
    // Exchanges working and saved bitmaps in every layer that has a saved one, so a second call
    // swaps them back. Layer i then becomes current.
    if (i < 0 || i >= LayerCount()) {
        return false;
    }
    DeleteBefore();
    DeleteAfter();
    const auto exchange = [](std::unique_ptr<TUnionBitmap>& bitmap,
                             std::unique_ptr<TUnionBitmap>& saved) {
        if (!saved) {
            return;
        }
        // Before the swap, an 8-bit working bitmap's palette is copied to its saved one, so the
        // bitmap coming back uses the palette in force.
        if (bitmap && bitmap->LevelCount > 0 && saved->LevelCount > 0 &&
            bitmap->BitsPerPixel == 8 && saved->BitsPerPixel == 8) {
            PaletteArray palette{};
            bitmap->GetPalette(0, 256, palette);
            saved->SetPalette(0, 256, palette);
        }
        std::swap(bitmap, saved);
    };
    for (auto& layer : LayerList) {
        exchange(layer->Image, layer->SavedImage);
        exchange(layer->LayerMask, layer->SavedMask);
    }
    QVLayer& edited = Layer(i);
    Index = i;
    CurrentBitmap = edited.Image.get();
    CurrentMask = edited.LayerMask.get();
    CurrentVisible = edited.Visible != 0;
    CurrentChanged(false);
    MakeBeforeBitmap();
    LayerChanged = true;
    return true;
}

bool QVLayerStack::EndAutoRepeat() {
    // Keeps the working bitmaps and frees the saved originals for good, so ReplaceAutoBitmap then
    // has nothing to swap.
    DeleteBefore();
    DeleteAfter();
    for (auto& layer : LayerList) {
        layer->SavedImage.reset();
        layer->SavedMask.reset();
    }
    const bool ok = MakeBeforeBitmap();
    if (CurrentBitmap != nullptr) {
        // The whole current image is marked changed, since auto repeat may have replaced all of
        // it.
        CurrentBitmap->MarkAllChanged();
    }
    return ok;
}
