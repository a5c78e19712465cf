// The image: its frame list, properties, drawing and copying.
#include "gif/GifImage.h"

#include "core/Exception.h"
#include "gif/GifImage_p.h"

#include <algorithm>

using namespace gif;
using gdi::clNone;
using gdi::ColorRef;

// The image starts with empty data of its own and with transparency switched on.
TGIFImage::TGIFImage() : data_(std::make_shared<TGIFData>()) {
    SetTransparent(true);
}

TGIFImage::~TGIFImage() = default;

TGIFData& TGIFImage::MutableData() {
    // Copy on write, as with a frame's item: images assigned from this one share data_ until one
    // of them changes it.
    if (data_.use_count() > 1) {
        data_ = std::make_shared<TGIFData>(*data_);
    }
    return *data_;
}

// Puts every field back to that of an empty image, with a repeat count of 1 and no looping. It
// does not call Changed; the callers do.
void TGIFImage::Reset() {
    data_ = std::make_shared<TGIFData>();
    frames_.clear();
    corrupted_ = false;
    frameIndex_ = -1;
    backgroundColor_ = clNone;
    backgroundIndex_ = 0;
    repeatCount_ = 1;
    looping_ = false;
    version_ = TGIFVersion::gvUnknown;
    screenWidth_ = 0;
    screenHeight_ = 0;
}

void TGIFImage::Changed() {
    gdi::Graphic::Changed();
}

void TGIFImage::DoProgress(gdi::ProgressStage stage, int percent, const std::string& message) {
    Progress(stage, percent, false, gdi::Rect{}, message);
}

// Every index access goes through this check, which throws a range error naming the index.
TGIFFrame& TGIFImage::GetFrame(int index) const {
    if (index < 0 || index >= GetCount()) {
        throw core::ERangeError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *frames_[static_cast<std::size_t>(index)];
}

int TGIFImage::AddFrame(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
    auto frame = std::make_unique<TGIFFrame>(this);
    frame->Assign(bitmap, transparentColor);
    // Placing the frame at 0,0 also grows the screen size to hold the bitmap.
    frame->SetTopLeft(0, 0);
    frames_.push_back(std::move(frame));
    frameIndex_ = GetCount() - 1;
    // The first frame turns an unknown version into 87a; a second frame or a transparent colour
    // needs 89a.
    if (version_ == TGIFVersion::gvUnknown) {
        version_ = TGIFVersion::gv87a;
    }
    if (GetCount() > 1 || transparentColor != clNone) {
        version_ = TGIFVersion::gv89a;
    }
    SetPaletteModified(true);
    Changed();
    return frameIndex_;
}

int TGIFImage::AddFrame(const TGIFFrame& source) {
    auto frame = std::make_unique<TGIFFrame>(this);
    frame->Assign(source);
    frames_.push_back(std::move(frame));
    frameIndex_ = GetCount() - 1;
    if (version_ == TGIFVersion::gvUnknown) {
        version_ = TGIFVersion::gv87a;
    }
    if (GetCount() > 1) {
        version_ = TGIFVersion::gv89a;
    }
    // The copied frame keeps its own position, so the screen is measured again over all frames.
    UpdateScreenSize();
    Changed();
    return frameIndex_;
}

void TGIFImage::DeleteFrame(int index) {
    // Called only for its bounds check.
    GetFrame(index);
    frames_.erase(frames_.begin() + index);
    // The screen may shrink when the widest or tallest frame goes.
    UpdateScreenSize();
    // Deleting the current last frame moves the index back one; an empty list gives -1.
    if (frameIndex_ >= GetCount()) {
        frameIndex_ = GetCount() - 1;
    }
    Changed();
}

void TGIFImage::MoveFrame(int from, int to) {
    // Both indices are checked before anything moves. Moving 0 to 2 among three frames puts the
    // frame last and makes it current.
    GetFrame(from);
    GetFrame(to);
    auto frame = std::move(frames_[static_cast<std::size_t>(from)]);
    frames_.erase(frames_.begin() + from);
    frames_.insert(frames_.begin() + to, std::move(frame));
    frameIndex_ = to;
    Changed();
}

void TGIFImage::SetFrameIndex(int index) {
    // With 3 frames, 7 becomes 2 and -5 becomes -1; an empty image always gets -1.
    frameIndex_ = std::clamp(index, -1, GetCount() - 1);
    SetPaletteModified(true);
    Changed();
}

const gdi::Bitmap* TGIFImage::GetBitmap() {
    return frameIndex_ < 0 ? nullptr : GetFrame(frameIndex_).GetBitmap();
}

void TGIFImage::DecodeAllFrames() {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        try {
            // Decoding stops at the first frame that aborts: that frame and all after it are
            // dropped, the image is marked corrupted, and the current index is pulled back into
            // range.
            frames_[i]->GetBitmap();
        } catch (const core::EAbort&) {
            frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(i), frames_.end());
            corrupted_ = true;
            frameIndex_ = std::min(frameIndex_, GetCount() - 1);
            break;
        }
    }
}

void TGIFImage::Clear() {
    Reset();
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::SetBackgroundColor(ColorRef color) {
    backgroundColor_ = color;
    Changed();
}

void TGIFImage::SetLooping(bool looping) {
    looping_ = looping;
}

void TGIFImage::SetRepeatCount(int count) {
    // The count is held to 0..kMaxRepeatCount before the 16-bit cast, so -1 stores 0.
    repeatCount_ = static_cast<std::uint16_t>(std::clamp(count, 0, kMaxRepeatCount));
}

void TGIFImage::SetComment(const core::StringList& comment) {
    MutableData().Comment = comment;
}

bool TGIFImage::GetCorrupted() const {
    // The image counts as corrupted when it is marked so itself or when any frame is.
    return corrupted_ || std::any_of(frames_.begin(), frames_.end(),
                                     [](const auto& frame) { return frame->Corrupted(); });
}

ColorRef TGIFImage::GetTransparentColor() const {
    return frameIndex_ < 0 ? clNone : GetFrame(frameIndex_).TransparentColor();
}

TPixelFormat TGIFImage::GetPixelFormat() {
    if (GetEmpty()) {
        return TPixelFormat::Device;
    }
    // Colour counts map to formats: 2 or fewer to 1 bit, up to 16 to 4 bits, up to 256 to 8 bits,
    // more to 24 bits.
    auto formatOf = [](std::uint32_t colors) {
        if (colors <= 2) {
            return TPixelFormat::Bit1;
        }
        if (colors <= 16) {
            return TPixelFormat::Bit4;
        }
        return colors > 256 ? TPixelFormat::Bit24 : TPixelFormat::Bit8;
    };
    TPixelFormat format = formatOf(data_->ColorTable.Count);
    for (auto& frame : frames_) {
        // A frame with only a bitmap counts by the bitmap's format and a local table by its size;
        // the greatest format in enum order wins.
        if (!frame->item_->ImageData && frame->bitmap_) {
            format = std::max(format, GetBitmapPixelFormat(*frame->bitmap_));
        }
        if (frame->localColors_) {
            format = std::max(format, formatOf(frame->item_->ColorTable.Count));
        }
    }
    return format;
}

void TGIFImage::Grayscale(bool forceEncoding) {
    if (frames_.empty()) {
        // An image without frames raises the no-data error.
        Fail(kNoData);
    }
    // Frames without a table of their own are shown with the global table: it turns grey too.
    if (data_->ColorTable.Count > 0) {
        GrayTable(MutableData().ColorTable);
    }
    for (auto& frame : frames_) {
        frame->GrayscaleImage(forceEncoding);
    }
    backgroundColor_ = GrayColor(backgroundColor_);
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::SetWidth(int /*width*/) {
    Fail(kCannotResize);
}

void TGIFImage::SetHeight(int /*height*/) {
    Fail(kCannotResize);
}

void TGIFImage::UpdateScreenSize() {
    int width = 0;
    int height = 0;
    for (const auto& frame : frames_) {
        // Each frame reaches left plus width; the screen is the largest such extent, held to 16
        // bits, so a frame at 65000 with width 1000 gives 65535.
        width = std::max(width, frame->left_ + frame->GetWidth());
        height = std::max(height, frame->top_ + frame->GetHeight());
    }
    screenWidth_ = static_cast<std::uint16_t>(std::min(width, 0xFFFF));
    screenHeight_ = static_cast<std::uint16_t>(std::min(height, 0xFFFF));
}

bool TGIFImage::GetEmpty() const {
    if (frames_.empty()) {
        return true;
    }
    // With no current frame the first one is checked; empty means neither a bitmap nor compressed
    // data.
    const TGIFFrame& frame = GetFrame(std::max(frameIndex_, 0));
    return !frame.bitmap_ && !frame.item_->ImageData;
}

int TGIFImage::Width() const {
    // The size comes from the decoded bitmap, so asking for it may decode the current frame.
    const gdi::Bitmap* bitmap = frameIndex_ < 0 ? nullptr : GetFrame(frameIndex_).GetBitmap();
    return bitmap != nullptr ? bitmap->Width() : 0;
}

int TGIFImage::Height() const {
    const gdi::Bitmap* bitmap = frameIndex_ < 0 ? nullptr : GetFrame(frameIndex_).GetBitmap();
    return bitmap != nullptr ? bitmap->Height() : 0;
}

std::span<const gdi::RGBQuad> TGIFImage::Palette() const {
    const gdi::Bitmap* bitmap = frameIndex_ < 0 ? nullptr : GetFrame(frameIndex_).GetBitmap();
    return bitmap != nullptr ? bitmap->Palette() : std::span<const gdi::RGBQuad>{};
}

void TGIFImage::Draw(gdi::Canvas& canvas, const gdi::Rect& rect) const {
    if (frameIndex_ < 0) {
        return;
    }
    TGIFFrame& frame = GetFrame(frameIndex_);
    // Transparency is used only when the image allows it and the current frame has a transparent
    // colour.
    frame.Draw(canvas, rect, Transparent() && frame.TransparentColor() != clNone);
}

bool TGIFImage::GetTransparent() const {
    // Any frame with a transparent colour counts, not only the current one.
    return Transparent() && std::any_of(frames_.begin(), frames_.end(), [](const auto& frame) {
               return frame->TransparentColor() != clNone;
           });
}

void TGIFImage::Assign(const TGIFImage* source) {
    if (source == this) {
        return;
    }
    if (source == nullptr) {
        Clear();
        return;
    }
    // The data is shared by reference count, not copied; each frame shares its item the same way.
    Reset();
    data_ = source->data_;
    version_ = source->version_;
    backgroundColor_ = source->backgroundColor_;
    repeatCount_ = source->repeatCount_;
    looping_ = source->looping_;
    corrupted_ = source->corrupted_;
    for (const auto& sourceFrame : source->frames_) {
        auto frame = std::make_unique<TGIFFrame>(this);
        frame->Assign(*sourceFrame);
        // Set after Assign, which would otherwise turn a frame of another owner into one with a
        // local table; both images here share the same global data.
        frame->localColors_ = sourceFrame->localColors_;
        frames_.push_back(std::move(frame));
    }
    // Screen size and current index are copied after the frames exist.
    screenWidth_ = source->screenWidth_;
    screenHeight_ = source->screenHeight_;
    frameIndex_ = source->frameIndex_;
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::Assign(const TGIFFrame& frame) {
    Reset();
    // Only the header fields and the global table are taken; the image comment is not.
    if (frame.owner_ != nullptr) {
        TGIFData& data = MutableData();
        const TGIFData& other = *frame.owner_->data_;
        data.AspectRatio = other.AspectRatio;
        data.BitsPerPixel = other.BitsPerPixel;
        data.ColorResolution = other.ColorResolution;
        data.ColorTable = other.ColorTable;
    }
    auto copy = std::make_unique<TGIFFrame>(this);
    copy->Assign(frame);
    // The global table is copied above, so the frame keeps its own local-table flag.
    copy->localColors_ = frame.localColors_;
    frames_.push_back(std::move(copy));
    frameIndex_ = 0;
    // The max in enum order gives at least 87a, even for an image of unknown version.
    version_ = frame.owner_ != nullptr ? std::max(frame.owner_->version_, TGIFVersion::gv87a)
                                       : TGIFVersion::gv87a;
    UpdateScreenSize();
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::Assign(const gdi::Bitmap& bitmap) {
    Reset();
    AddFrame(bitmap);
}

void TGIFImage::Assign(const gdi::Graphic* source) {
    if (source == nullptr) {
        Clear();
    } else if (const auto* image = dynamic_cast<const TGIFImage*>(source)) {
        Assign(image);
    } else {
        Reset();
        auto frame = std::make_unique<TGIFFrame>(this);
        frame->Assign(*source);
        frames_.push_back(std::move(frame));
        frameIndex_ = 0;
        // A transparent colour needs version 89a.
        version_ =
            frames_.front()->TransparentColor() != clNone ? TGIFVersion::gv89a : TGIFVersion::gv87a;
        UpdateScreenSize();
        SetPaletteModified(true);
        Changed();
    }
}

void TGIFImage::AssignTo(gdi::BitmapGraphic& target) {
    if (frames_.empty()) {
        target.SetHandle(std::nullopt);
        return;
    }
    // With no current frame, the first frame is handed over.
    GetFrame(std::max(frameIndex_, 0)).AssignTo(target);
}

void TGIFImage::AssignTo(gdi::Bitmap& target) {
    if (frames_.empty()) {
        target = gdi::Bitmap();
        return;
    }
    GetFrame(std::max(frameIndex_, 0)).AssignTo(target);
}
