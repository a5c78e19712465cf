// Reading: a whole GIF file held in memory becomes the image's frames, each keeping its
// compressed data as read.
#include "core/Exception.h"
#include "core/FileStream.h"
#include "gif/GifImage.h"
#include "gif/GifImage_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

namespace gif {

namespace {

// Bits (1..8) of a colour count that is a power of two from 2 to 256; 0 otherwise.
int BitsOfPowerOfTwo(std::uint32_t count) {
    for (int bits = 1; bits <= 8; ++bits) {
        if (count == (1u << bits)) {
            return bits;
        }
    }
    return 0;
}

} // namespace

// Reads a whole GIF file held in memory into an image. All parser state lives here.
struct ReadContext {
    ReadContext(TGIFImage& image, std::span<const std::uint8_t> data)
        : image_(image), data_(data) {}

    void Run();

private:
    bool AtEnd() const { return position_ >= data_.size(); }
    std::size_t Left() const { return data_.size() - position_; }
    // Fixed-size parts (descriptors, colour tables, the fixed part of an extension, the code
    // size byte) cannot be read in part: data ending inside one is a read error whatever
    // GIFLoadCorrupted says. Only sub-block data is read as far as it goes.
    std::uint8_t Byte() {
        if (AtEnd()) {
            throw core::EReadError(kStreamRead);
        }
        return data_[position_++];
    }
    std::span<const std::uint8_t> Take(std::size_t count) {
        if (Left() < count) {
            throw core::EReadError(kStreamRead);
        }
        const auto piece = data_.subspan(position_, count);
        position_ += count;
        return piece;
    }
    int Word() {
        const auto bytes = Take(2);
        return bytes[0] | (bytes[1] << 8);
    }
    // Skips zero bytes; the next byte, or 0 at the end of the data.
    std::uint8_t NextIntroducer() {
        while (!AtEnd() && data_[position_] == 0) {
            ++position_;
        }
        return AtEnd() ? 0 : data_[position_++];
    }
    // Data sub-blocks, one line each, up to an empty one or the end of the data.
    core::StringList SubBlocks() {
        core::StringList lines;
        while (!AtEnd()) {
            const std::size_t length = data_[position_++];
            if (length == 0) {
                break;
            }
            const std::size_t take = std::min(length, Left());
            lines.Add(std::string(reinterpret_cast<const char*>(data_.data() + position_), take));
            position_ += take;
        }
        return lines;
    }

    std::vector<TExtension> GatherExtensions(std::uint8_t& introducer);
    void ReadFrame(std::vector<TExtension> extensions);
    void CheckLoop(const TExtension& application);
    void AddComments(const std::vector<TExtension>& extensions);

    TGIFImage& image_;
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

void ReadContext::Run() {
    if (data_.size() < 6 ||
        !core::SameText(std::string_view(reinterpret_cast<const char*>(data_.data()), 3), "GIF")) {
        Fail(kUnknownVersion);
    }
    const std::string_view version(reinterpret_cast<const char*>(data_.data()) + 3, 3);
    if (core::SameText(version, "87a")) {
        image_.version_ = TGIFVersion::gv87a;
    } else if (core::SameText(version, "89a")) {
        image_.version_ = TGIFVersion::gv89a;
    } else {
        Fail(kUnknownVersion);
    }
    position_ = 6;
    image_.screenWidth_ = static_cast<std::uint16_t>(Word());
    image_.screenHeight_ = static_cast<std::uint16_t>(Word());
    const std::uint8_t packed = Byte();
    const std::uint8_t background = Byte();
    image_.backgroundIndex_ = background;
    TGIFData& data = image_.MutableData();
    data.AspectRatio = Byte();
    data.BitsPerPixel = static_cast<std::uint8_t>((packed & 7) + 1);
    data.ColorResolution = static_cast<std::uint8_t>(((packed >> 4) & 7) + 1);
    if ((packed & 0x80) != 0) {
        const std::uint32_t count = 1u << data.BitsPerPixel;
        const auto triples = Take(3 * count);
        std::copy(triples.begin(), triples.end(), data.ColorTable.Colors.begin());
        data.ColorTable.Count = count;
        if (background < count) {
            image_.backgroundColor_ = data.ColorTable.Color(background);
        }
    }

    // A failure inside a block passes on; the frames read before it stay with the image.
    std::uint8_t introducer = NextIntroducer();
    while (introducer != 0 && introducer != ';' && !AtEnd()) {
        std::vector<TExtension> gathered = GatherExtensions(introducer);
        if (introducer == ',') {
            ReadFrame(std::move(gathered));
            introducer = AtEnd() ? ';' : NextIntroducer();
            if (introducer != '!' && introducer != ',' && introducer != ';') {
                break;
            }
            continue;
        }
        if ((!image_.data_->Comment.Empty() || gathered.empty()) && introducer != 0 &&
            introducer != ';') {
            throw core::EReadError(kStreamRead);
        }
        AddComments(gathered);
    }
}

std::vector<TExtension> ReadContext::GatherExtensions(std::uint8_t& introducer) {
    std::vector<TExtension> gathered;
    while (introducer == '!') {
        const std::uint8_t label = Byte();
        TExtension extension;
        switch (label) {
        case 0xF9: {
            extension.Kind = TExtensionKind::ekGraphicControl;
            const auto bytes = Take(6);
            extension.Fixed.assign(bytes.begin(), bytes.begin() + 5);
            gathered.push_back(std::move(extension));
            break;
        }
        case 0xFE:
            extension.Kind = TExtensionKind::ekComment;
            extension.Data = SubBlocks();
            gathered.push_back(std::move(extension));
            break;
        case 0x01: {
            // A plain text block is drawn in place of a frame: what was gathered for the
            // coming frame belongs to it and is dropped with it.
            Take(13);
            SubBlocks();
            gathered.clear();
            break;
        }
        case 0xFF: {
            extension.Kind = TExtensionKind::ekApplication;
            const auto bytes = Take(12);
            extension.Fixed.assign(bytes.begin(), bytes.end());
            extension.Data = SubBlocks();
            CheckLoop(extension);
            break;
        }
        default: {
            char message[64];
            std::snprintf(message, sizeof message, "Unrecognized extension block: %.2x", label);
            Fail(message);
        }
        }
        introducer = AtEnd() ? ';' : NextIntroducer();
    }
    return gathered;
}

void ReadContext::CheckLoop(const TExtension& application) {
    const std::size_t compare = std::min<std::size_t>(application.Fixed[0], 11);
    const char* identifier = reinterpret_cast<const char*>(application.Fixed.data() + 1);
    const bool known = std::memcmp(identifier, "NETSCAPE2.0", compare) == 0 ||
                       std::memcmp(identifier, "ANIMEXTS1.0", compare) == 0;
    if (!known || application.Data.Empty()) {
        return;
    }
    const std::string& first = application.Data[0];
    if (first.size() >= 3 && first[0] == 1) {
        image_.looping_ = true;
        const int count =
            static_cast<std::uint8_t>(first[1]) | (static_cast<std::uint8_t>(first[2]) << 8);
        image_.repeatCount_ = static_cast<std::uint16_t>(std::min(count, kMaxRepeatCount));
    }
}

void ReadContext::AddComments(const std::vector<TExtension>& extensions) {
    for (const TExtension& extension : extensions) {
        if (extension.Kind != TExtensionKind::ekComment) {
            continue;
        }
        core::StringList& comment = image_.MutableData().Comment;
        if (!comment.Empty()) {
            comment.Add("\r\n\r\n");
        }
        comment.AddStrings(extension.Data);
    }
}

void ReadContext::ReadFrame(std::vector<TExtension> extensions) {
    auto frame = std::make_unique<TGIFFrame>(&image_);
    TGIFItem& item = frame->MutableItem();
    const TGIFColorTable& global = image_.data_->ColorTable;
    if (global.Count > 0) {
        const int bits = BitsOfPowerOfTwo(global.Count);
        if (bits == 0) {
            Fail(kWrongColorCount);
        }
        item.BitsPerPixel = static_cast<std::uint8_t>(bits);
    }
    if (!extensions.empty()) {
        frame->extensions_ = std::make_unique<std::vector<TExtension>>(std::move(extensions));
    }

    frame->left_ = Word();
    frame->top_ = Word();
    item.Width = Word();
    item.Height = Word();
    item.PackedFields = Byte();
    frame->interlaced_ = (item.PackedFields & 0x40) != 0;
    if ((item.PackedFields & 0x80) != 0) {
        item.BitsPerPixel = static_cast<std::uint8_t>((item.PackedFields & 7) + 1);
        const std::uint32_t count = 1u << item.BitsPerPixel;
        const auto triples = Take(3 * count);
        std::copy(triples.begin(), triples.end(), item.ColorTable.Colors.begin());
        item.ColorTable.Count = count;
        frame->localColors_ = true;
    } else {
        item.ColorTable.Clear();
        frame->localColors_ = false;
    }

    // The raster data as it stands in the file. A sub-block cut short is kept shortened (its
    // length byte set to what is there) and a missing terminator is added, so that the data
    // stays well formed when written again.
    std::vector<std::uint8_t> raster;
    bool corrupted = false;
    raster.push_back(Byte());
    for (;;) {
        if (AtEnd()) {
            corrupted = true;
            break;
        }
        const std::size_t length = data_[position_++];
        if (length == 0) {
            break;
        }
        const std::size_t take = std::min(length, Left());
        corrupted = corrupted || take < length;
        raster.push_back(static_cast<std::uint8_t>(take));
        raster.insert(raster.end(), data_.begin() + static_cast<std::ptrdiff_t>(position_),
                      data_.begin() + static_cast<std::ptrdiff_t>(position_ + take));
        position_ += take;
    }
    raster.push_back(0);
    if (corrupted && !GIFLoadCorrupted) {
        throw core::EReadError(kStreamRead);
    }
    item.ImageData = std::move(raster);
    frame->corrupted_ = corrupted;

    if (item.Width == 0) {
        item.Width = image_.screenWidth_;
    }
    if (item.Height == 0) {
        item.Height = image_.screenHeight_;
    }
    if (!frame->localColors_) {
        item.ColorTable = global;
    }
    frame->ApplyGraphicControl();
    image_.frames_.push_back(std::move(frame));
}

} // namespace gif

void TGIFImage::ReadStream(std::int64_t size, core::Stream& source, bool decodeFirst) {
    Reset();
    if (size > 0) {
        // Refuse a count the source cannot hold before allocating anything for it.
        if (size > source.Size() - source.Position()) {
            throw core::EReadError(gif::kStreamRead);
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        source.ReadBuffer(buffer.data(), size);
        gif::ReadContext reader(*this, buffer);
        reader.Run();
        if (!frames_.empty()) {
            frameIndex_ = 0;
            if (decodeFirst) {
                try {
                    frames_.front()->GetBitmap();
                } catch (...) {
                    frames_.erase(frames_.begin());
                    frameIndex_ = frames_.empty() ? -1 : 0;
                    throw;
                }
            }
        }
    }
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::LoadFromStream(core::Stream& source) {
    ReadStream(source.Size() - source.Position(), source, true);
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
    core::FileStream file(fileName, core::FileMode::OpenRead);
    LoadFromStream(file);
}

void TGIFImage::ReadData(core::Stream& source) {
    std::uint8_t bytes[4];
    source.ReadBuffer(bytes, 4);
    const std::uint32_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                               (static_cast<std::uint32_t>(bytes[3]) << 24);
    ReadStream(size, source, true);
}
