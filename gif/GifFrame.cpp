// A frame: its properties, decoding its compressed data into a bitmap, drawing, and copying
// to and from other pictures.
#include "core/Exception.h"
#include "gif/GifImage.h"
#include "gif/GifImage_p.h"
#include "gif/GifLzw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cstring>

using namespace gif;
using gdi::clNone;
using gdi::ColorRef;

// Each frame starts with an empty item of its own; Assign can later make it share another frame's
// item.
TGIFFrame::TGIFFrame(TGIFImage* owner) : owner_(owner), item_(std::make_shared<TGIFItem>()) {}

TGIFFrame::~TGIFFrame() {
    // Charging zero takes this frame's decoded pixels off the owner's running total before the
    // frame goes.
    ChargePixels(0);
}

void TGIFFrame::ChargePixels(std::int64_t pixels) {
    if (owner_ != nullptr) {
        // Only the difference is added: a frame charged 100 and now charged 40 lowers the owner's
        // total by 60. The total therefore stays the sum of what each frame currently holds.
        owner_->decodedPixels_ += pixels - chargedPixels_;
    }
    chargedPixels_ = pixels;
}

TGIFItem& TGIFFrame::MutableItem() {
    // Copy on write: the item may be shared with frames assigned from this one, so it is copied
    // before a change the others must not see.
    if (item_.use_count() > 1) {
        item_ = std::make_shared<TGIFItem>(*item_);
    }
    return *item_;
}

int TGIFFrame::GetWidth() const {
    // While compressed data exists the stored size counts; a frame made from a bitmap alone
    // reports the bitmap's size.
    return item_->ImageData || !bitmap_ ? item_->Width : bitmap_->Width();
}

int TGIFFrame::GetHeight() const {
    return item_->ImageData || !bitmap_ ? item_->Height : bitmap_->Height();
}

void TGIFFrame::ApplyGraphicControl() {
    if (!extensions_) {
        return;
    }
    // Every graphic control block is applied in order, so the last one decides transparency and
    // disposal, while the interval keeps the largest delay seen.
    for (const TExtension& extension : *extensions_) {
        if (!IsGraphicControl(extension)) {
            continue;
        }
        if ((extension.Packed() & 1) != 0) {
            if (extension.TransparentIndex() < item_->ColorTable.Count) {
                // An index outside the colour table leaves the transparent colour as it was.
                transparentColor_ = item_->ColorTable.Color(extension.TransparentIndex());
            }
        } else {
            transparentColor_ = clNone;
        }
        // Delays above 655.35 s do not fit the interval; they are held at its largest value
        // (UpdateExtensions knows this and keeps such a block as read).
        const int interval = std::min(extension.Delay() * 10, 0xFFFF);
        // Delays are in hundredths of a second: 25 gives 250 ms. The max with the current value
        // means the interval only grows here.
        animateInterval_ = static_cast<std::uint16_t>(std::max<int>(animateInterval_, interval));
        // Bits 2 to 4 of the packed byte: 0x09 gives (9 >> 2) & 7 = 2, dmRestoreBackground.
        disposalMethod_ = static_cast<TDisposalMethod>((extension.Packed() >> 2) & 7);
    }
}

int TGIFFrame::TransparentIndex() const {
    int index = -1;
    if (extensions_) {
        for (const TExtension& extension : *extensions_) {
            if (!IsGraphicControl(extension)) {
                continue;
            }
            // A later block without the transparency flag cancels an index found earlier.
            if ((extension.Packed() & 1) == 0) {
                index = -1;
            } else if (extension.TransparentIndex() < item_->ColorTable.Count) {
                index = extension.TransparentIndex();
            }
        }
    }
    // Without a usable extension, a transparent colour set directly is looked up in the frame's
    // table; it stays -1 when the table lacks that colour.
    if (index < 0 && transparentColor_ != clNone) {
        index = item_->ColorTable.IndexOf(transparentColor_);
    }
    return index;
}

void TGIFFrame::FreeBitmap() {
    // A frame without compressed data keeps its bitmap, since there would be nothing to decode it
    // from again.
    if (item_->ImageData) {
        bitmap_.reset();
        ChargePixels(0);
        decodedRows_ = -1;
    }
}

const gdi::Bitmap* TGIFFrame::GetBitmap() {
    // An empty bitmap counts as missing too, so it is decoded again when data exists.
    if (!bitmap_ || bitmap_->Empty()) {
        if (item_->ImageData) {
            Decode();
        }
    }
    return bitmap_.get();
}

void TGIFFrame::Decode() {
    const TGIFItem& item = *item_;
    const std::vector<std::uint8_t>& raster = *item.ImageData;
    // A frame without any colour table (bits 0) has no depth to decode into and is refused.
    const int bits = item.BitsPerPixel;
    // The depth is the bitmap's row format: 1 bit for 2 colours, 4 bits for up to 16, 8 bits for
    // up to 256. Data of 3 bits per pixel, for example, decodes into 4-bit rows.
    int depth = 0;
    if (bits == 1) {
        depth = 1;
    } else if (bits >= 2 && bits <= 4) {
        depth = 4;
    } else if (bits >= 5 && bits <= 8) {
        depth = 8;
    } else {
        Fail(kWrongColorCount);
    }
    const int width = std::max(item.Width, 0);
    const int height = std::max(item.Height, 0);
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    // The budget leaves out what this frame holds already, so decoding it again does not count its
    // old bitmap twice.
    const std::int64_t othersDecoded =
        owner_ != nullptr ? owner_->decodedPixels_ - chargedPixels_ : 0;
    // One frame is held to kMaxFramePixels and all frames of the owner together to
    // kMaxDecodedPixels; the check comes before the bitmap is allocated.
    if (pixels > kMaxFramePixels || othersDecoded + pixels > kMaxDecodedPixels) {
        Fail(kTooLarge);
    }
    auto bitmap = std::make_unique<gdi::Bitmap>(width, height, depth);
    // Entries the colour table does not fill stay a mid grey, so an index beyond the table still
    // shows a colour.
    std::vector<gdi::RGBQuad> palette(static_cast<std::size_t>(1) << depth,
                                      gdi::RGBQuad{0x80, 0x80, 0x80, 0x80});
    for (std::size_t i = 0; i < palette.size() && i < item.ColorTable.Count; ++i) {
        // The table keeps red, green, blue; the palette entry takes them in the reverse order,
        // blue first, with a zero last byte.
        palette[i] = {item.ColorTable.Colors[3 * i + 2], item.ColorTable.Colors[3 * i + 1],
                      item.ColorTable.Colors[3 * i], 0};
    }
    bitmap->SetPalette(palette);

    gif::LzwDecodeTarget target;
    target.width = width;
    target.height = height;
    target.interlaced = interlaced_;
    // The mask has one bit per table bit: 3 bits give 7 (binary 111).
    target.pixelMask = static_cast<std::uint8_t>((1 << bits) - 1);
    gdi::Bitmap& out = *bitmap;
    // Packs one row of one-byte indices into the bitmap's row format. The lambda holds a reference
    // to the bitmap, which lives until the decode returns.
    target.storeRow = [&out, depth, width](int row, const std::uint8_t* indices) {
        std::uint8_t* line = out.Row(row);
        if (depth == 8) {
            std::memcpy(line, indices, static_cast<std::size_t>(width));
        } else if (depth == 4) {
            // Two pixels per byte, the first in the high nibble: indices 3 and 5 give 0x35.
            for (int x = 0; x + 1 < width; x += 2) {
                line[x / 2] = static_cast<std::uint8_t>((indices[x] << 4) | indices[x + 1]);
            }
            // An odd width leaves the last pixel alone in the high nibble of the last byte, with
            // the low nibble 0.
            if (width % 2 != 0) {
                line[width / 2] = static_cast<std::uint8_t>(indices[width - 1] << 4);
            }
        } else {
            // Eight pixels per byte, the leftmost in the top bit; positions past the width are
            // padded with 0.
            for (int x = 0; x < width; x += 8) {
                int byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    byte = (byte << 1) | (x + bit < width ? indices[x + bit] & 1 : 0);
                }
                line[x / 8] = static_cast<std::uint8_t>(byte);
            }
        }
    };
    if (owner_ != nullptr && owner_->OnProgress) {
        // The decoder's percentages are forwarded only when the owner has a progress handler.
        target.progress = [this](int percent) {
            owner_->DoProgress(gdi::ProgressStage::Running, percent, "");
        };
    }

    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Starting, 0, "");
    }
    // When damage is tolerated, code sizes out of range are clamped; otherwise they are rejected.
    const gif::LzwDecodeResult result =
        gif::LzwDecode(raster, target,
                       GIFLoadCorrupted ? gif::CodeSizePolicy::Clamp : gif::CodeSizePolicy::Reject);
    const char* error = nullptr;
    // Damage raises an error only when GIFLoadCorrupted is off; the Ending progress step is still
    // reported first, carrying the error text.
    if (result.damage == gif::LzwDamage::CodeSizeOutOfRange && !GIFLoadCorrupted) {
        error = kCodeSizeRange;
    } else if (result.damage == gif::LzwDamage::BadCode && !GIFLoadCorrupted) {
        error = kCorruptData;
    }
    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Ending, 100, error != nullptr ? error : "");
    }
    if (error != nullptr) {
        Fail(error);
    }
    // Tolerated damage keeps the rows decoded so far and marks the frame corrupted.
    if (result.damage != gif::LzwDamage::None) {
        corrupted_ = true;
    }
    decodedRows_ = result.rowsDecoded;
    // The bitmap is stored and charged only after every check has passed.
    bitmap_ = std::move(bitmap);
    ChargePixels(pixels);
}

void TGIFFrame::Draw(gdi::Canvas& canvas, const gdi::Rect& rect, bool transparent) {
    const gdi::Bitmap* bitmap = GetBitmap();
    if (bitmap == nullptr || bitmap->Empty()) {
        return;
    }
    const gdi::DeviceContext source = gdi::DeviceContext::ForReading(*bitmap);
    // TransparentBlt leaves out pixels of the transparent colour, whose top byte is masked off
    // first.
    if (transparent && transparentColor_ != clNone) {
        gdi::TransparentBlt(canvas.Handle(), rect.left, rect.top, rect.Width(), rect.Height(),
                            source, 0, 0, bitmap->Width(), bitmap->Height(),
                            transparentColor_ & 0xFFFFFF);
    } else {
        gdi::StretchBlt(canvas.Handle(), rect.left, rect.top, rect.Width(), rect.Height(), &source,
                        0, 0, bitmap->Width(), bitmap->Height(), gdi::SRCCOPY);
    }
}

std::unique_ptr<core::MemoryStream> TGIFFrame::SaveToBitmapStream() {
    const gdi::Bitmap* bitmap = GetBitmap();
    auto stream = std::make_unique<core::MemoryStream>();
    if (bitmap != nullptr) {
        WriteBitmapFile(*bitmap, *stream);
    }
    // Rewound so that the caller reads from the start; with no bitmap the stream is empty.
    stream->SetPosition(0);
    return stream;
}

void TGIFFrame::SetAnimateInterval(std::uint16_t milliseconds) {
    animateInterval_ = milliseconds;
    // A delay needs a graphic control block, which version 89a brings, so a nonzero one raises the
    // owner's version.
    if (milliseconds != 0 && owner_ != nullptr) {
        owner_->version_ = TGIFVersion::gv89a;
    }
}

void TGIFFrame::SetDisposalMethod(TDisposalMethod method) {
    disposalMethod_ = method;
    if (method != TDisposalMethod::dmUndefined && owner_ != nullptr) {
        owner_->version_ = TGIFVersion::gv89a;
    }
}

void TGIFFrame::SetTopLeft(int left, int top) {
    // Positions are 16-bit in the file and are held to 0..65535. The owner's screen then grows to
    // hold the frame and never shrinks here.
    left_ = std::clamp(left, 0, 0xFFFF);
    top_ = std::clamp(top, 0, 0xFFFF);
    if (owner_ != nullptr) {
        owner_->screenWidth_ = static_cast<std::uint16_t>(
            std::clamp<int>(std::max<int>(owner_->screenWidth_, left_ + GetWidth()), 0, 0xFFFF));
        owner_->screenHeight_ = static_cast<std::uint16_t>(
            std::clamp<int>(std::max<int>(owner_->screenHeight_, top_ + GetHeight()), 0, 0xFFFF));
    }
}

void TGIFFrame::SetTransparentColor(ColorRef color) {
    transparentColor_ = color;
    if (color != clNone && owner_ != nullptr) {
        owner_->version_ = TGIFVersion::gv89a;
    }
}

core::StringList TGIFFrame::GetComment() const {
    core::StringList lines;
    if (extensions_) {
        for (const TExtension& extension : *extensions_) {
            if (extension.Kind == TExtensionKind::ekComment) {
                lines.AddStrings(extension.Data);
            }
        }
    }
    return lines;
}

void TGIFFrame::SetComment(const core::StringList& comment) {
    if (!extensions_) {
        extensions_ = std::make_unique<std::vector<TExtension>>();
    }
    auto& list = *extensions_;
    // All comment blocks are removed and at most one is added, so comments spread over several
    // blocks become one.
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [](const TExtension& e) { return e.Kind == TExtensionKind::ekComment; }),
        list.end());
    if (!comment.Empty()) {
        TExtension extension;
        extension.Kind = TExtensionKind::ekComment;
        extension.Data = comment;
        list.push_back(std::move(extension));
    }
}

void TGIFFrame::GrayscaleImage(bool forceEncoding) {
    // With compressed data, greying its colour table is enough; the bitmap is dropped and
    // uncharged so that the next use decodes with the grey colours.
    if (item_->ImageData && item_->ColorTable.Count > 0) {
        GrayTable(MutableItem().ColorTable);
        bitmap_.reset();
        ChargePixels(0);
        decodedRows_ = -1;
    } else if (GetBitmap() != nullptr && !bitmap_->Empty()) {
        // Every depth becomes 8-bit grey, an 8-bit colour picture too: the grey mapping is asked
        // for directly, since a change of pixel format leaves a bitmap of that depth alone.
        *bitmap_ = ReduceBitmap(*bitmap_, TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
        grayscale_ = true;
        // forceEncoding makes compressed data from the grey bitmap at once.
        if (forceEncoding) {
            EncodeRasterData();
        }
    }
    grayscale_ = true;
    // The transparent colour is greyed the same way so that it still matches its pixels.
    transparentColor_ = GrayColor(transparentColor_);
}

void TGIFFrame::SetBitmap(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
    // A fresh item holds no compressed data, so the frame is encoded again when written. The
    // bitmap is not charged, since it was not decoded.
    bitmap_ = std::make_unique<gdi::Bitmap>(bitmap);
    ChargePixels(0);
    item_ = std::make_shared<TGIFItem>();
    item_->Width = bitmap.Width();
    item_->Height = bitmap.Height();
    transparentColor_ = transparentColor;
    corrupted_ = false;
    decodedRows_ = -1;
}

void TGIFFrame::SetPicture(const gdi::Bitmap& bitmap) {
    bitmap_ = std::make_unique<gdi::Bitmap>(bitmap);
    ChargePixels(0);
    // All rows count as decoded; the item and its compressed data stay as they were.
    decodedRows_ = bitmap.Height();
}

void TGIFFrame::Assign(const TGIFFrame& source) {
    if (&source == this) {
        return;
    }
    // The item is shared, not copied; MutableItem splits it before either frame changes it.
    item_ = source.item_;
    // Only bitmaps decoded by this frame count against the image's decoding budget.
    bitmap_ = source.bitmap_ ? std::make_unique<gdi::Bitmap>(*source.bitmap_) : nullptr;
    ChargePixels(0);
    extensions_ = source.extensions_
                      ? std::make_unique<std::vector<TExtension>>(*source.extensions_)
                      : nullptr;
    left_ = source.left_;
    top_ = source.top_;
    interlaced_ = source.interlaced_;
    corrupted_ = source.corrupted_;
    grayscale_ = source.grayscale_;
    transparentColor_ = source.transparentColor_;
    animateInterval_ = source.animateInterval_;
    disposalMethod_ = source.disposalMethod_;
    // A frame of another image cannot rely on this image's global table: it takes its colours
    // along as a local table, when it has any.
    localColors_ = source.owner_ == owner_ ? source.localColors_ : item_->ColorTable.Count > 0;
    decodedRows_ = source.decodedRows_;
}

void TGIFFrame::Assign(const TGIFImage& source) {
    if (source.GetCount() == 0) {
        // An empty source resets this frame through a blank frame of the same owner.
        TGIFFrame empty(owner_);
        Assign(empty);
        localColors_ = false;
        return;
    }
    // A source without a current frame (index -1) gives its first frame.
    Assign(source.GetFrame(std::max(source.FrameIndex(), 0)));
}

void TGIFFrame::Assign(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
    SetBitmap(bitmap, transparentColor);
    extensions_.reset();
    // A bitmap brings no extensions or interlacing of its own.
    interlaced_ = false;
    localColors_ = false;
}

void TGIFFrame::Assign(const gdi::Graphic& graphic) {
    if (const auto* image = dynamic_cast<const TGIFImage*>(&graphic)) {
        Assign(*image);
        return;
    }
    if (const auto* bitmap = dynamic_cast<const gdi::BitmapGraphic*>(&graphic)) {
        const ColorRef transparent = bitmap->Transparent() && bitmap->HandleAllocated()
                                         ? gdi::ColorToRGB(bitmap->TransparentColor())
                                         : clNone;
        // A bitmap picture without a handle gives an empty bitmap.
        Assign(bitmap->HandleAllocated() ? bitmap->Handle() : gdi::Bitmap(), transparent);
        return;
    }
    // Magenta is the fill and, for a transparent picture, also its transparent colour.
    constexpr ColorRef kFill = gdi::RGB(255, 0, 255);
    gdi::Bitmap canvasBitmap(std::max(graphic.Width(), 0), std::max(graphic.Height(), 0), 24);
    for (int y = 0; y < canvasBitmap.Height(); ++y) {
        std::uint8_t* row = canvasBitmap.Row(y);
        for (int x = 0; x < canvasBitmap.Width(); ++x) {
            // The bytes 255, 0, 255 are magenta in either byte order.
            row[3 * x] = 255;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 255;
        }
    }
    {
        // The block ends the canvas before the bitmap is taken below.
        gdi::Canvas canvas(canvasBitmap);
        canvas.Draw(0, 0, graphic);
    }
    Assign(canvasBitmap, graphic.Transparent() ? kFill : clNone);
}

void TGIFFrame::AssignTo(gdi::BitmapGraphic& target) {
    const gdi::Bitmap* bitmap = GetBitmap();
    if (bitmap == nullptr) {
        // No picture clears the target's handle.
        target.SetHandle(std::nullopt);
        return;
    }
    target.SetHandle(*bitmap);
    if (transparentColor_ != clNone) {
        const gdi::DeviceContext context(target.Handle());
        // The target gets the nearest colour its device context offers, which can differ from the
        // frame's colour.
        target.SetTransparentColor(context.NearestColor(transparentColor_));
        target.SetTransparent(true);
    }
}

void TGIFFrame::AssignTo(gdi::Bitmap& target, ColorRef* transparentColor) {
    const gdi::Bitmap* bitmap = GetBitmap();
    target = bitmap != nullptr ? *bitmap : gdi::Bitmap();
    if (transparentColor != nullptr) {
        *transparentColor = transparentColor_;
    }
}
