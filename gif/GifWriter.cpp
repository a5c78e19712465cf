// Writing: frames that have only a bitmap are reduced and LZW-encoded, their extensions brought
// up to date, and the whole picture written as a GIF file.
#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "gif/GifImage.h"
#include "gif/GifImage_p.h"
#include "gif/GifLzw.h"

#include <algorithm>
#include <functional>
#include <limits>

using namespace gif;
using gdi::clNone;
using gdi::ColorRef;

// void TGIFFrame::EncodeRasterData() {
void TGIFFrame::EncodeRasterData() {
    // When only compressed data read from a file is present, Decode runs first so that encoding
    // can start from a bitmap; if there is still no bitmap after that, Fail is called with
    // kNoData.
    if (!bitmap_ && item_->ImageData) {
        Decode();
    }
    if (!bitmap_) {
        Fail(kNoData);
    }
    EncodeBitmapStream(*bitmap_);
}

// Re-encodes the frame from a bitmap. A picture above 8 bits per pixel is first reduced to 8 bits,
// with grayscale mapping when grayscale_ is set. Only depths 1, 4 and 8 are accepted, and the
// palette becomes a colour table of 2^depth entries. The result replaces item_, and the frame's
// bitmap and decoded row count are set to match what was encoded.
void TGIFFrame::EncodeBitmapStream(const gdi::Bitmap& bitmap) {
    if (bitmap.Empty()) {
        Fail(kNoData);
    }
    gdi::Bitmap reduced;
    const gdi::Bitmap* source = &bitmap;
    if (bitmap.BitsPerPixel() > 8) {
        reduced = ReduceBitmap(bitmap, TPixelFormat::Bit8,
                               grayscale_ ? TMappingMethod::mmGrayscale : DefaultMappingMethod);
        source = &reduced;
    }
    const int depth = source->BitsPerPixel();
    if (depth != 1 && depth != 4 && depth != 8) {
        Fail(kEncodingError);
    }
    TGIFColorTable table;
    table.Count = 1u << depth;
    const auto palette = source->Palette();
    for (std::size_t i = 0; i < table.Count; ++i) {
        table.Colors[3 * i] = palette[i].red;
        table.Colors[3 * i + 1] = palette[i].green;
        table.Colors[3 * i + 2] = palette[i].blue;
    }
    // Two tables are equal when their counts agree and the first 3*Count bytes, the RGB triples in
    // use, are the same.
    const auto sameTable = [&](const TGIFColorTable& other) {
        return other.Count == table.Count &&
               std::equal(table.Colors.begin(), table.Colors.begin() + 3 * table.Count,
                          other.Colors.begin());
    };
    // There are three cases. If the colours equal the image's global table, the frame writes no
    // table of its own. If the image has no global table yet, this table becomes the global one.
    // Otherwise the frame keeps a local table.
    if (owner_ != nullptr && owner_->data_->ColorTable.Count > 0 &&
        sameTable(owner_->data_->ColorTable)) {
        // Encoded again with the colours of the global table: it stays with the global table.
        localColors_ = false;
    } else if (owner_ != nullptr && owner_->data_->ColorTable.Count == 0) {
        // The adopted table also sets the screen descriptor's bits per pixel and colour resolution
        // to the source depth.
        TGIFData& data = owner_->MutableData();
        data.ColorTable = table;
        data.BitsPerPixel = static_cast<std::uint8_t>(depth);
        data.ColorResolution = static_cast<std::uint8_t>(depth);
        localColors_ = false;
    } else {
        localColors_ = true;
    }
    interlaced_ = false;

    const int width = source->Width();
    const int height = source->Height();
    std::vector<std::uint8_t> unpacked(static_cast<std::size_t>(depth == 8 ? 0 : width));
    auto rowAt = [&](int y) -> const std::uint8_t* {
        const std::uint8_t* row = source->Row(y);
        if (depth == 8) {
            return row;
        }
        // Packed rows are spread to one index per byte, high bits first: at 4 bits, x=3 is the low
        // nibble of byte 1; at 1 bit, x=9 is bit 6 of byte 1.
        for (int x = 0; x < width; ++x) {
            unpacked[static_cast<std::size_t>(x)] =
                depth == 4
                    ? static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF)
                    : static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1);
        }
        return unpacked.data();
    };
    // This is set only when a progress handler is assigned. It reports (y+1)*100/height, so row 99
    // of 200 gives 50.
    std::function<void(int)> rowDone;
    if (owner_ != nullptr && owner_->OnProgress) {
        rowDone = [this, height](int y) {
            owner_->DoProgress(gdi::ProgressStage::Running, (y + 1) * 100 / height, "");
        };
    }
    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Starting, 0, "");
    }
    // A 1-bit picture is given a code size of 2, the smallest the GIF format allows; 4-bit and
    // 8-bit pictures pass their own depth.
    std::vector<std::uint8_t> data =
        gif::LzwEncode(width, height, depth == 1 ? 2 : depth, rowAt, rowDone);
    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Ending, 100, "");
    }

    auto item = std::make_shared<TGIFItem>();
    item->ImageData = std::move(data);
    item->Width = width;
    item->Height = height;
    item->BitsPerPixel = static_cast<std::uint8_t>(depth);
    item->ColorTable = table;
    item->PackedFields = 0;
    item_ = std::move(item);
    // The frame's picture is now what was encoded.
    if (source == &reduced) {
        // A reduced 8-bit picture is moved in as the frame's bitmap, so the bitmap matches the
        // encoded indices.
        bitmap_ = std::make_unique<gdi::Bitmap>(std::move(reduced));
        ChargePixels(0);
    } else if (source != bitmap_.get()) {
        // Encoding from a bitmap other than the frame's own keeps a copy of it; encoding from the
        // frame's own bitmap leaves that bitmap in place.
        bitmap_ = std::make_unique<gdi::Bitmap>(*source);
        ChargePixels(0);
    }
    decodedRows_ = height;
}

// Brings the graphic control extension in line with animateInterval_, disposalMethod_ and
// transparentColor_, then drops empty comment extensions. An extension is kept or made only when
// one of those values is set or one already exists. When there are several, the last one is
// checked and rewritten.
void TGIFFrame::UpdateExtensions() {
    const bool needed = animateInterval_ != 0 || transparentColor_ != clNone ||
                        disposalMethod_ != TDisposalMethod::dmUndefined;
    TExtension* control = nullptr;
    if (extensions_) {
        for (TExtension& extension : *extensions_) {
            if (IsGraphicControl(extension)) {
                control = &extension;
            }
        }
    }
    if (needed || control != nullptr) {
        int index = -1;
        if (transparentColor_ != clNone) {
            // The exact colour is looked up first, then the nearest entry by squared RGB distance.
            // For example, (250,0,0) against (255,0,0) and (200,0,0) gives 25 and 2500, so the
            // first entry is chosen.
            index = item_->ColorTable.IndexOf(transparentColor_);
            if (index < 0 && item_->ColorTable.Count > 0) {
                // The colour is not in the table (the picture was reduced): take the nearest.
                int best = std::numeric_limits<int>::max();
                for (int i = 0; i < static_cast<int>(item_->ColorTable.Count); ++i) {
                    const ColorRef c = item_->ColorTable.Color(i);
                    const int dr = gdi::GetRValue(c) - gdi::GetRValue(transparentColor_);
                    const int dg = gdi::GetGValue(c) - gdi::GetGValue(transparentColor_);
                    const int db = gdi::GetBValue(c) - gdi::GetBValue(transparentColor_);
                    if (dr * dr + dg * dg + db * db < best) {
                        best = dr * dr + dg * dg + db * db;
                        index = i;
                    }
                }
            }
        }
        // An extension that already says all this stays as read, byte for byte: its delay as
        // reading held it, and its transparency as reading took it (a set flag whose index lies
        // beyond the table gave no transparent colour).
        bool current = false;
        // Only a five-byte fixed part, as reading stores it, is compared. The checks are the delay
        // in hundredths times ten, capped at 0xFFFF; the disposal in bits 2 to 4; and the colour
        // the stored transparent index gives.
        if (control != nullptr && control->Fixed.size() == 5) {
            const bool flag = (control->Packed() & 1) != 0;
            const ColorRef readColor =
                flag ? item_->ColorTable.Color(control->TransparentIndex()) : clNone;
            current =
                std::min(control->Delay() * 10, 0xFFFF) == animateInterval_ &&
                static_cast<TDisposalMethod>((control->Packed() >> 2) & 7) == disposalMethod_ &&
                (index < 0 ? readColor == clNone
                           : flag && readColor == (transparentColor_ & 0xFFFFFF));
        }
        if (!current) {
            if (control == nullptr) {
                if (!extensions_) {
                    extensions_ = std::make_unique<std::vector<TExtension>>();
                }
                TExtension extension;
                extension.Kind = TExtensionKind::ekGraphicControl;
                extensions_->insert(extensions_->begin(), std::move(extension));
                control = &extensions_->front();
            }
            // The kept bits 0xE2 are the reserved bits and the user input flag. Disposal goes in
            // bits 2 to 4, and bit 0 marks transparency. The delay is written in hundredths, so an
            // interval of 250 gives the bytes 25, 0.
            const std::uint8_t keep = control->Fixed.size() > 1 ? (control->Fixed[1] & 0xE2) : 0;
            const int delay = animateInterval_ / 10;
            control->Fixed = {
                4,
                static_cast<std::uint8_t>(keep | (static_cast<int>(disposalMethod_) << 2) |
                                          (index >= 0 ? 1 : 0)),
                static_cast<std::uint8_t>(delay), static_cast<std::uint8_t>(delay >> 8),
                static_cast<std::uint8_t>(index >= 0 ? index : 0)};
        }
    }
    // Comment extensions without sub-blocks are removed. An empty list is dropped altogether,
    // while any remaining extension marks the file as version 89a.
    if (extensions_) {
        auto& list = *extensions_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const TExtension& e) {
                                      return e.Kind == TExtensionKind::ekComment && e.Data.Empty();
                                  }),
                   list.end());
        if (list.empty()) {
            extensions_.reset();
        } else if (owner_ != nullptr) {
            owner_->version_ = TGIFVersion::gv89a;
        }
    }
}

// Writes the image separator, the position and the size, then a packed byte. That byte has 0x80
// and Bits()-1 in its low three bits when a local table is written, and 0x40 when the frame is
// interlaced.
void TGIFFrame::WriteImageDescriptor(core::Stream& stream) const {
    PutByte(stream, ',');
    PutWord(stream, left_);
    PutWord(stream, top_);
    PutWord(stream, GetWidth());
    PutWord(stream, GetHeight());
    std::uint8_t packed = 0;
    if (WritesLocalTable()) {
        packed = static_cast<std::uint8_t>(0x80 | (item_->ColorTable.Bits() - 1));
    }
    if (interlaced_) {
        packed |= 0x40;
    }
    PutByte(stream, packed);
}

bool TGIFFrame::WritesLocalTable() const {
    // A table without entries is no table: it is not announced in the descriptor.
    return localColors_ && item_->ColorTable.Count > 0;
}

void TGIFFrame::WriteLocalColorMap(core::Stream& stream) const {
    if (WritesLocalTable()) {
        PutColorTable(stream, item_->ColorTable, item_->ColorTable.Bits());
    }
}

// The stored bytes go out unchanged. For data read from a file, these are the code size byte, the
// sub-blocks and the terminator as reading assembled them.
void TGIFFrame::WriteRasterData(core::Stream& stream) const {
    if (item_->ImageData) {
        stream.WriteBuffer(item_->ImageData->data(),
                           static_cast<std::int64_t>(item_->ImageData->size()));
    }
}

void TGIFImage::SaveToStream(core::Stream& target) const {
    // Encoding frames that have only a bitmap is a cache fill, not a change of the picture.
    const_cast<TGIFImage*>(this)->WriteStream(target, false);
}

void TGIFImage::SaveToFile(const std::string& fileName) {
    core::FileStream file(fileName, core::FileMode::Create);
    SaveToStream(file);
}

void TGIFImage::EncodeAllFrames() {
    for (auto& frame : frames_) {
        frame->EncodeRasterData();
    }
}

// Builds the whole file in memory so its size is known before anything reaches target. Frames are
// encoded and their extensions updated before the header is written, because UpdateExtensions can
// raise the version to 89a. A global comment also raises it, and an unset version becomes 87a.
void TGIFImage::WriteStream(core::Stream& target, bool writeLength) {
    if (frames_.empty()) {
        Fail(kNoData);
    }
    for (auto& frame : frames_) {
        if (!frame->item_->ImageData) {
            frame->EncodeRasterData();
        }
        frame->UpdateExtensions();
    }
    if (!data_->Comment.Empty()) {
        version_ = TGIFVersion::gv89a;
    }
    if (version_ == TGIFVersion::gvUnknown) {
        version_ = TGIFVersion::gv87a;
    }

    core::MemoryStream out;
    out.WriteBuffer("GIF", 3);
    out.WriteBuffer(GIFVersionName(version_).data(), 3);
    // The logical screen covers every frame; a larger screen read from the file is kept.
    const std::uint16_t keptWidth = screenWidth_;
    const std::uint16_t keptHeight = screenHeight_;
    UpdateScreenSize();
    screenWidth_ = std::max(screenWidth_, keptWidth);
    screenHeight_ = std::max(screenHeight_, keptHeight);
    PutWord(out, screenWidth_);
    PutWord(out, screenHeight_);
    const TGIFColorTable& global = data_->ColorTable;
    int globalBits = 0;
    if (global.Count > 0) {
        globalBits = global.Bits();
        const int stored = data_->BitsPerPixel;
        // The size field uses the stored bits per pixel when that value lies in 1..8 and covers
        // the whole table, otherwise the table's own bits. For example, a 16-entry table with
        // Bits() of 4 and a stored 8 gives 0x80+0x30+7 = 0xB7, and the table is written at 8 bits.
        const int sizeBits =
            stored >= 1 && stored <= 8 && (1u << stored) >= global.Count ? stored : globalBits;
        PutByte(out, static_cast<std::uint8_t>(0x80 + (globalBits - 1) * 16 + (sizeBits - 1)));
        globalBits = sizeBits;
    } else {
        PutByte(out, 0);
    }
    PutByte(out, static_cast<std::uint8_t>(std::max(global.IndexOf(backgroundColor_), 0)));
    PutByte(out, data_->AspectRatio);
    if (globalBits > 0) {
        PutColorTable(out, global, globalBits);
    }
    // The looping block is written only when there is more than one frame. It is a NETSCAPE2.0
    // application extension whose three-byte sub-block is 1 followed by the repeat count, low byte
    // first, so 300 gives 44, 1.
    if (looping_ && frames_.size() > 1) {
        const std::uint8_t loop[] = {'!',
                                     0xFF,
                                     11,
                                     'N',
                                     'E',
                                     'T',
                                     'S',
                                     'C',
                                     'A',
                                     'P',
                                     'E',
                                     '2',
                                     '.',
                                     '0',
                                     3,
                                     1,
                                     static_cast<std::uint8_t>(repeatCount_),
                                     static_cast<std::uint8_t>(repeatCount_ >> 8),
                                     0};
        out.WriteBuffer(loop, sizeof loop);
    }
    for (const auto& frame : frames_) {
        if (frame->extensions_) {
            for (const TExtension& extension : *frame->extensions_) {
                PutByte(out, '!');
                PutByte(out, extension.Label());
                out.WriteBuffer(extension.Fixed.data(),
                                static_cast<std::int64_t>(extension.Fixed.size()));
                PutSubBlocks(out, extension.Data);
            }
        }
        frame->WriteImageDescriptor(out);
        frame->WriteLocalColorMap(out);
        frame->WriteRasterData(out);
    }
    if (!data_->Comment.Empty()) {
        PutByte(out, '!');
        PutByte(out, 0xFE);
        PutSubBlocks(out, data_->Comment);
    }
    PutByte(out, ';');

    // The optional prefix is the body's length as four bytes, low byte first, which is the form
    // ReadData reads back.
    if (writeLength) {
        const auto size = static_cast<std::uint32_t>(out.Size());
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        target.WriteBuffer(bytes, 4);
    }
    out.SaveToStream(target);
}
