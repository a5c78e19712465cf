#pragma once
// The layer model of the layered view, without any window: the stack of layers (bottom first)
// with one current layer, the composition cache that keeps the visible layers below and above
// the current one pre-composed, the background composite, merging, flattening, resizing, auto
// repeat and the layer file. QVLayerImage puts it on screen; command-line tools use it alone.
//
// Layers are 8-bit (one palette for the whole stack) or 24-bit union bitmaps. Every layer but
// the bottom one has a mask of its size (8-bit masks for 8-bit layers, 1-bit for 24-bit): a
// mask pixel 0 covers, 255 (8 bits) or white (1 bit) is transparent. Composing a layer over a
// picture is dst = (dst AND mask) OR (layer AND NOT mask) on the stored values.
//
// Cache: with the current layer at index 1, bmBefore is layer 0's image itself when visible
// (borrowed); at 2 or more it is an own composite of the visible layers below. With exactly one
// layer above, bmAfter and bmAfterMask are that layer's image and mask when visible (borrowed);
// with more, own composites (the masks ANDed). Borrowed bitmaps are never freed here.
//
// Layer file (little-endian), written at the stream's position after whatever the caller
// writes first: layer count (u32), current index (i32), then per layer bottom first: name
// length L (u32), L name bytes, Visible (u8), Kind (u8), width, height (u32 each), bits per
// pixel (u8), the image's pixels, and for every layer but the bottom one the mask's pixels.
// Pixels are the union bitmap's stream form with block mode 2: tiled, or flat (one block of
// the whole picture) when saved "as paged"; readers pass a version below 300 for the flat form.
// Every layer has the bottom layer's size and depth, at most kMaxLayerSide pixels a side; the
// stack refuses to make any other (LastError says why), so that every stack saves and reopens.
// A never-drawn tile is stored as such only when it stands for the colour a reader gives it
// (white for 24-bit images, the stack's BackgroundColor or the options' blankIndex for 8-bit
// ones); otherwise it is stored drawn.
//
// Blank colours (our extension, which readers of the layer file alone stop before): with the
// options' blankColours, an 8-bit stack one of whose layers has another blank colour than the
// file's is followed by "QVLB", the layer count (u32) and one byte per layer, bottom first: the
// palette index its never-drawn tiles stand for. Loading takes it when it follows the last
// layer and matches the count; anything else there is left unread.
//
// Loading reads into layers of its own and takes them over only on success: a failed load
// leaves the stack as it was and LastError says why. Damage costs only what it touches. A
// block that fails its check is skipped by its stored length: its tile shows blank (a mask
// tile transparent, a smaller level remade from the full size, a flat picture wholly blank).
// Once the file cannot be followed (it ends early, a stored length is impossible, a later
// record is invalid), the picture being read keeps the tiles read so far, the rest of it is
// damaged (a mask not reached is transparent), and the layers after it are missing. All of it
// is listed in the LayerFileReport. The load fails when the count or the current index is
// unusable, when the bottom layer's record cannot be read or refused, or when memory runs
// short. A layer is refused before it is allocated when its name or its smallest possible
// pixels cannot fit in the rest of the file.
//
// Every operation reports failure by its result; nothing raises.

#include "imaging/layers/QVLayer.h"

#include "imaging/storage/TUnionBitmap.h"

#include "core/Stream.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Geometry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A block of a layer file that could not be read. Layers are numbered as in the loaded stack.
struct LayerFileDamage {
    int layer = 0;
    bool mask = false; // a tile of the layer's mask, else of its image
    int level = 0;
    int tile = 0; // -1: the whole picture (the flat form, or a mask the reader never reached)
    bool operator==(const LayerFileDamage&) const = default;
};

// What a successful layer-file load could not give back.
struct LayerFileReport {
    std::vector<LayerFileDamage> damaged;
    std::vector<std::string> names; // of the layers loaded, bottom first
    int storedLayers = 0;           // the count the file gives
    int missingLayers = 0;          // the top ones of those that could not be read
    std::string missingReason;      // why they could not
    bool Intact() const { return damaged.empty() && missingLayers == 0; }
};

// How a layer file is read and written beyond its version.
struct LayerFileOptions {
    std::int64_t maxLayerPixels = 0; // above 0: layers of more pixels are refused unallocated
    int depth = 0;                   // 8 or 24: the depth the file's header gives its layers
    // The palette index never-drawn tiles of 8-bit layers stand for in the file; none: the
    // stack's BackgroundColor.
    std::optional<gdi::ColorRef> blankIndex;
    // Writing: follow the layers with their blank colours when one differs from the file's.
    bool blankColours = false;
};

// One line per damaged layer and one for missing layers, e.g.
// "layer 2 \"Flowers\": 3 damaged tiles, shown blank".
std::vector<std::string> DamageLines(const LayerFileReport& report);

class QVLayerStack {
public:
    QVLayerStack();
    virtual ~QVLayerStack();
    QVLayerStack(const QVLayerStack&) = delete;
    QVLayerStack& operator=(const QVLayerStack&) = delete;

    // Most layers AddLayer makes; no layer is larger than kMaxLayerSide on a side.
    static constexpr int kMaxLayers = 99;
    static constexpr std::int64_t kMaxLayerSide = 65536;
    // The first layer-file version whose pixels are in the tiled form.
    static constexpr int kTiledVersion = 300;
    // Transparent mask values of 8-bit and 1-bit masks.
    static constexpr gdi::ColorRef kMaskClear8 = 0x010000FF;
    static constexpr gdi::ColorRef kMaskClear1 = 0xFFFFFF;

    using PaletteArray = std::array<gdi::RGBQuad, 256>;

    bool Create(int width, int height, int bitsPerPixel, gdi::ColorRef backgroundColour,
                std::span<const gdi::RGBQuad> palette);
    bool AddLayer(const std::string& name, int width, int height, int bitsPerPixel,
                  gdi::ColorRef fillColour, std::span<const gdi::RGBQuad> palette);
    bool InsertLayer(const std::string& name, int width, int height, int bitsPerPixel,
                     gdi::ColorRef fillColour, std::span<const gdi::RGBQuad> palette);
    bool CopyLayer(const std::string& name);
    bool DeleteLayer();
    bool ExchangeLayer(int i, int j);
    bool SetIndex(int i);
    bool LayerVisibleChange(int i, bool visible);
    bool StartLayerVisibleChange(int i, bool visible);
    bool EndOfLayerVisibleChange(int i, bool visible);
    bool MergeVisibleLayer();
    bool FlattenLayer();
    bool FlattenVisibleLayer();
    bool ResizeLayer(int width, int height, gdi::ColorRef fillColour);
    bool ResizeStretchLayer(int width, int height);
    bool InitAutoRepeat(int i, gdi::Rect rect, gdi::ColorRef fillColour);
    bool ReplaceAutoBitmap(int i);
    bool EndAutoRepeat();

    // The image of layer i (null outside the stack); its mask, or null, into *mask when given.
    TUnionBitmap* GetLayerBitmap(int i, TUnionBitmap** mask = nullptr);
    void SetLayerBitmap(int /*i*/) {}
    // Makes bitmap current without touching the stack.
    void setCurrentBitmap(TUnionBitmap* bitmap);
    void ChangeBitmap(QVLayer* layer);
    // Copies the current image's selection region to the layer's image.
    void CopyRGN(QVLayer* layer);
    bool IsBack() const;

    bool Activate();
    bool Deactivate();
    void UnLoadAllBitmap();
    bool MakeBackGround();
    bool InitBackGround();
    bool InitBackGround(std::uint8_t flags);
    bool ExitBackGround(std::uint8_t flags);
    bool MakeBeforeBitmap();
    bool CreateBefore();
    bool CreateAfter();
    void DeleteBefore();
    void DeleteAfter();

    // The composed picture of the whole stack (owned by the caller), or null.
    std::unique_ptr<TUnionBitmap> Composition();
    // The composed picture of the rectangle, or null.
    std::unique_ptr<TUnionBitmap> Composition(gdi::Rect rect);
    // Draws the composed rectangle into dc at (0, 0).
    bool Composition(gdi::DeviceContext& dc, gdi::Rect rect);

    void SetBackgroundColor(gdi::ColorRef colour, std::span<const gdi::RGBQuad> palette);

    bool SaveToLayerFile(core::Stream& file, bool asPaged, const LayerFileOptions& options = {});
    bool SaveToLayerFile(core::Stream& file, gdi::Rect rect, bool asPaged);
    // palette: 256 entries or empty. A failed load leaves the stack as it was (LastError says
    // why); a successful one lists in *report what it could not give back.
    bool LoadFromLayerFile(core::Stream& file, int version, std::span<const gdi::RGBQuad> palette,
                           LayerFileReport* report = nullptr, const LayerFileOptions& options = {});

    // Why the last Create, AddLayer, InsertLayer, resize or load was refused.
    const std::string& LastError() const { return lastError_; }

    int LayerCount() const { return static_cast<int>(LayerList.size()); }
    QVLayer& Layer(int i) { return *LayerList[static_cast<std::size_t>(i)]; }
    int CurrentWidth() const { return CurrentBitmap != nullptr ? CurrentBitmap->Width : 0; }
    int CurrentHeight() const { return CurrentBitmap != nullptr ? CurrentBitmap->Height : 0; }
    int CurrentDepth() const { return CurrentBitmap != nullptr ? CurrentBitmap->BitsPerPixel : 0; }

    std::uint8_t BackGroundMode = 0;
    std::int32_t Index = -1;
    gdi::ColorRef BackgroundColor = 0;
    TUnionBitmap* bmAfterMask = nullptr;
    TUnionBitmap* CurrentMask = nullptr;
    TUnionBitmap* bmBefore = nullptr;
    TUnionBitmap* bmAfter = nullptr;
    TUnionBitmap* CurrentBitmap = nullptr;
    bool CurrentVisible = true;
    bool Active = true;
    std::int32_t LayerNumber = 0;
    bool BeforeShared = false;
    bool AfterShared = false;
    PaletteArray Palette{};
    std::vector<std::unique_ptr<QVLayer>> LayerList;
    bool LayerChanged = false;
    bool RepaintAll = false;
    bool SkipFullViewUpdate = false;

protected:
    // The current bitmap changed (ChangeBitmap, setCurrentBitmap, auto repeat); notify: register
    // the change notification (ChangeBitmap only).
    virtual void CurrentChanged(bool /*notify*/) {}
    // The composite of the current layer over the layers below, kept while BackGroundMode is
    // set. The view keeps it in its own field.
    virtual std::unique_ptr<TUnionBitmap>& BackGround() { return backGround_; }
    // The view's selection mask, resized with the canvas by auto repeat (null: none).
    virtual TUnionBitmap* SelectionMask() { return nullptr; }
    // Deactivate ran (the view clears its sub-image flags).
    virtual void Deactivated() {}
    // An 8-bit Create set Palette: the view pushes it into its own pictures.
    virtual void PaletteCreated() {}

private:
    std::unique_ptr<QVLayer> NewLayer(std::uint8_t kind, const std::string& name, int width,
                                      int height, int bitsPerPixel, gdi::ColorRef fillColour,
                                      std::span<const gdi::RGBQuad> palette);
    bool AllocateLayer(QVLayer& layer, int width, int height, int bitsPerPixel,
                       gdi::ColorRef fillColour);
    std::unique_ptr<TUnionBitmap> NewCacheBitmap(bool fill);
    gdi::ColorRef CacheFill() const;
    gdi::ColorRef MaskClear() const;
    void RebuildBackGround();
    // False (with LastError) when a layer of this shape cannot join the stack.
    bool CheckShape(int width, int height, int bitsPerPixel, bool againstBottom);
    bool CheckNewLayer(int width, int height, int bitsPerPixel,
                       std::span<const gdi::RGBQuad> palette);
    bool Refuse(std::string reason);
    void Flatten(bool visibleOnly);
    bool DrawThrough(TUnionBitmap& target, QVLayer& layer);
    std::optional<gdi::Region> TakeRegion();
    void PutRegion(const std::optional<gdi::Region>& region, TUnionBitmap& image);
    bool SaveLayers(core::Stream& file, const gdi::Rect* rect, bool asPaged,
                    const LayerFileOptions& options);
    void DrawRectThrough(TUnionBitmap& target, TUnionBitmap& layer, TUnionBitmap& mask,
                         const gdi::Rect& rect, bool& ok);

    std::unique_ptr<TUnionBitmap> ownBefore_;
    std::unique_ptr<TUnionBitmap> ownAfter_;
    std::unique_ptr<TUnionBitmap> ownAfterMask_;
    std::unique_ptr<TUnionBitmap> backGround_;
    std::string lastError_;
};
