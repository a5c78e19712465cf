#include "gif/GifImage.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "gif/GifLzw.h"
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

bool GIFLoadCorrupted = true;

namespace {

using gdi::clNone;
using gdi::ColorRef;

constexpr char kUnknownVersion[] = "Unknown GIF version";
constexpr char kEncodingError[] = "GIF image encoding error";
constexpr char kCorruptData[] = "GIF encoded data is corrupt";
constexpr char kCodeSizeRange[] = "GIF code size not in range 2 to 9";
constexpr char kWrongColorCount[] = "Wrong number of colors; must be a power of 2";
constexpr char kNoData[] = "No GIF Data to write";
constexpr char kCannotResize[] = "Cannot change the Size of a GIF image";
constexpr char kStreamRead[] = "Stream read error";
// Largest frame we agree to decode, and the most pixels the decoded frames of one image may
// hold together: a small hostile file (a few bytes per huge frame) must not make us allocate
// gigabytes.
constexpr std::int64_t kMaxFramePixels = std::int64_t{1} << 28;
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 28;
constexpr char kTooLarge[] = "GIF image is too large";
constexpr int kMaxRepeatCount = 30000;

[[noreturn]] void Fail(const char* message) {
    throw core::EInvalidGraphicOperation(message);
}

// Bits (1..8) of a colour count that is a power of two from 2 to 256; 0 otherwise.
int BitsOfPowerOfTwo(std::uint32_t count) {
    for (int bits = 1; bits <= 8; ++bits) {
        if (count == (1u << bits)) {
            return bits;
        }
    }
    return 0;
}

std::uint8_t GrayLevel(int red, int green, int blue) {
    return static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
}

ColorRef GrayColor(ColorRef color) {
    if (color == clNone) {
        return color;
    }
    const std::uint8_t level =
        GrayLevel(gdi::GetRValue(color), gdi::GetGValue(color), gdi::GetBValue(color));
    return gdi::RGB(level, level, level);
}

void PutByte(core::Stream& stream, std::uint8_t value) {
    stream.WriteBuffer(&value, 1);
}
void PutWord(core::Stream& stream, int value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    stream.WriteBuffer(bytes, 2);
}
void PutColorTable(core::Stream& stream, const TGIFColorTable& table, int bits) {
    stream.WriteBuffer(table.Colors.data(), 3 * (1 << bits));
}
// Data sub-blocks of at most 255 bytes each, empty lines skipped, then the terminator.
void PutSubBlocks(core::Stream& stream, const core::StringList& lines) {
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        const std::size_t length = std::min<std::size_t>(line.size(), 255);
        PutByte(stream, static_cast<std::uint8_t>(length));
        stream.WriteBuffer(line.data(), static_cast<std::int64_t>(length));
    }
    PutByte(stream, 0);
}

bool IsGraphicControl(const TExtension& extension) {
    return extension.Kind == TExtensionKind::ekGraphicControl;
}

} // namespace

std::string GIFVersionName(TGIFVersion version) {
    switch (version) {
    case TGIFVersion::gv87a:
        return "87a";
    case TGIFVersion::gv89a:
        return "89a";
    default:
        return "";
    }
}

// ---- colour tables and extensions ---------------------------------------------------------

ColorRef TGIFColorTable::Color(int index) const {
    if (index < 0 || index >= static_cast<int>(Count)) {
        return clNone;
    }
    const std::size_t at = 3 * static_cast<std::size_t>(index);
    return gdi::RGB(Colors[at], Colors[at + 1], Colors[at + 2]);
}

int TGIFColorTable::IndexOf(ColorRef color) const {
    if (color == clNone) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(Count); ++i) {
        if (Color(i) == (color & 0xFFFFFF)) {
            return i;
        }
    }
    return -1;
}

int TGIFColorTable::Bits() const {
    int bits = 1;
    while (bits < 8 && (1u << bits) < Count) {
        ++bits;
    }
    return bits;
}

std::uint8_t TExtension::Label() const {
    switch (Kind) {
    case TExtensionKind::ekGraphicControl:
        return 0xF9;
    case TExtensionKind::ekPlainText:
        return 0x01;
    case TExtensionKind::ekApplication:
        return 0xFF;
    case TExtensionKind::ekComment:
        return 0xFE;
    }
    return 0xFE;
}

std::uint16_t TExtension::Delay() const {
    return Fixed.size() > 3 ? static_cast<std::uint16_t>(Fixed[2] | (Fixed[3] << 8)) : 0;
}

// ---- reading ------------------------------------------------------------------------------

// Reads a whole GIF file held in memory into an image. All parser state lives here.
class GifReader {
public:
    GifReader(TGIFImage& image, std::span<const std::uint8_t> data) : image_(image), data_(data) {}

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

void GifReader::Run() {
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

std::vector<TExtension> GifReader::GatherExtensions(std::uint8_t& introducer) {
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

void GifReader::CheckLoop(const TExtension& application) {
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

void GifReader::AddComments(const std::vector<TExtension>& extensions) {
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

void GifReader::ReadFrame(std::vector<TExtension> extensions) {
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

// ---- frames -------------------------------------------------------------------------------

TGIFFrame::TGIFFrame(TGIFImage* owner) : owner_(owner), item_(std::make_shared<TGIFItem>()) {}

TGIFFrame::~TGIFFrame() {
    ChargePixels(0);
}

void TGIFFrame::ChargePixels(std::int64_t pixels) {
    if (owner_ != nullptr) {
        owner_->decodedPixels_ += pixels - chargedPixels_;
    }
    chargedPixels_ = pixels;
}

TGIFItem& TGIFFrame::MutableItem() {
    if (item_.use_count() > 1) {
        item_ = std::make_shared<TGIFItem>(*item_);
    }
    return *item_;
}

int TGIFFrame::GetWidth() const {
    return item_->ImageData || !bitmap_ ? item_->Width : bitmap_->Width();
}

int TGIFFrame::GetHeight() const {
    return item_->ImageData || !bitmap_ ? item_->Height : bitmap_->Height();
}

void TGIFFrame::ApplyGraphicControl() {
    if (!extensions_) {
        return;
    }
    for (const TExtension& extension : *extensions_) {
        if (!IsGraphicControl(extension)) {
            continue;
        }
        if ((extension.Packed() & 1) != 0) {
            if (extension.TransparentIndex() < item_->ColorTable.Count) {
                transparentColor_ = item_->ColorTable.Color(extension.TransparentIndex());
            }
        } else {
            transparentColor_ = clNone;
        }
        // Delays above 655.35 s do not fit the interval; they are held at its largest value
        // (UpdateExtensions knows this and keeps such a block as read).
        const int interval = std::min(extension.Delay() * 10, 0xFFFF);
        animateInterval_ = static_cast<std::uint16_t>(std::max<int>(animateInterval_, interval));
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
            if ((extension.Packed() & 1) == 0) {
                index = -1;
            } else if (extension.TransparentIndex() < item_->ColorTable.Count) {
                index = extension.TransparentIndex();
            }
        }
    }
    if (index < 0 && transparentColor_ != clNone) {
        index = item_->ColorTable.IndexOf(transparentColor_);
    }
    return index;
}

void TGIFFrame::FreeBitmap() {
    if (item_->ImageData) {
        bitmap_.reset();
        ChargePixels(0);
        decodedRows_ = -1;
    }
}

const gdi::Bitmap* TGIFFrame::GetBitmap() {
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
    const std::int64_t othersDecoded =
        owner_ != nullptr ? owner_->decodedPixels_ - chargedPixels_ : 0;
    if (pixels > kMaxFramePixels || othersDecoded + pixels > kMaxDecodedPixels) {
        Fail(kTooLarge);
    }
    auto bitmap = std::make_unique<gdi::Bitmap>(width, height, depth);
    std::vector<gdi::RGBQuad> palette(static_cast<std::size_t>(1) << depth,
                                      gdi::RGBQuad{0x80, 0x80, 0x80, 0x80});
    for (std::size_t i = 0; i < palette.size() && i < item.ColorTable.Count; ++i) {
        palette[i] = {item.ColorTable.Colors[3 * i + 2], item.ColorTable.Colors[3 * i + 1],
                      item.ColorTable.Colors[3 * i], 0};
    }
    bitmap->SetPalette(palette);

    gif::LzwDecodeTarget target;
    target.width = width;
    target.height = height;
    target.interlaced = interlaced_;
    target.pixelMask = static_cast<std::uint8_t>((1 << bits) - 1);
    gdi::Bitmap& out = *bitmap;
    target.storeRow = [&out, depth, width](int row, const std::uint8_t* indices) {
        std::uint8_t* line = out.Row(row);
        if (depth == 8) {
            std::memcpy(line, indices, static_cast<std::size_t>(width));
        } else if (depth == 4) {
            for (int x = 0; x + 1 < width; x += 2) {
                line[x / 2] = static_cast<std::uint8_t>((indices[x] << 4) | indices[x + 1]);
            }
            if (width % 2 != 0) {
                line[width / 2] = static_cast<std::uint8_t>(indices[width - 1] << 4);
            }
        } else {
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
        target.progress = [this](int percent) {
            owner_->DoProgress(gdi::ProgressStage::Running, percent, "");
        };
    }

    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Starting, 0, "");
    }
    const gif::LzwDecodeResult result =
        gif::LzwDecode(raster, target,
                       GIFLoadCorrupted ? gif::CodeSizePolicy::Clamp : gif::CodeSizePolicy::Reject);
    const char* error = nullptr;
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
    if (result.damage != gif::LzwDamage::None) {
        corrupted_ = true;
    }
    decodedRows_ = result.rowsDecoded;
    bitmap_ = std::move(bitmap);
    ChargePixels(pixels);
}

void TGIFFrame::Draw(gdi::Canvas& canvas, const gdi::Rect& rect, bool transparent) {
    const gdi::Bitmap* bitmap = GetBitmap();
    if (bitmap == nullptr || bitmap->Empty()) {
        return;
    }
    const gdi::DeviceContext source = gdi::DeviceContext::ForReading(*bitmap);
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
    stream->SetPosition(0);
    return stream;
}

void TGIFFrame::SetAnimateInterval(std::uint16_t milliseconds) {
    animateInterval_ = milliseconds;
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
    if (item_->ImageData && item_->ColorTable.Count > 0) {
        TGIFColorTable& table = MutableItem().ColorTable;
        for (std::size_t i = 0; i < table.Count; ++i) {
            const std::uint8_t level =
                GrayLevel(table.Colors[3 * i], table.Colors[3 * i + 1], table.Colors[3 * i + 2]);
            table.Colors[3 * i] = table.Colors[3 * i + 1] = table.Colors[3 * i + 2] = level;
        }
        bitmap_.reset();
        ChargePixels(0);
        decodedRows_ = -1;
    } else if (GetBitmap() != nullptr) {
        SetBitmapPixelFormat(*bitmap_, TPixelFormat::Bit8, TMappingMethod::mmGrayscale);
        grayscale_ = true;
        if (forceEncoding) {
            EncodeRasterData();
        }
    }
    grayscale_ = true;
    transparentColor_ = GrayColor(transparentColor_);
}

void TGIFFrame::SetBitmap(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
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
    decodedRows_ = bitmap.Height();
}

void TGIFFrame::EncodeRasterData() {
    if (!bitmap_ && item_->ImageData) {
        Decode();
    }
    if (!bitmap_) {
        Fail(kNoData);
    }
    EncodeBitmapStream(*bitmap_);
}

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
    const auto sameTable = [&](const TGIFColorTable& other) {
        return other.Count == table.Count &&
               std::equal(table.Colors.begin(), table.Colors.begin() + 3 * table.Count,
                          other.Colors.begin());
    };
    if (owner_ != nullptr && owner_->data_->ColorTable.Count > 0 &&
        sameTable(owner_->data_->ColorTable)) {
        // Encoded again with the colours of the global table: it stays with the global table.
        localColors_ = false;
    } else if (owner_ != nullptr && owner_->data_->ColorTable.Count == 0) {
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
        for (int x = 0; x < width; ++x) {
            unpacked[static_cast<std::size_t>(x)] =
                depth == 4
                    ? static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF)
                    : static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1);
        }
        return unpacked.data();
    };
    std::function<void(int)> rowDone;
    if (owner_ != nullptr && owner_->OnProgress) {
        rowDone = [this, height](int y) {
            owner_->DoProgress(gdi::ProgressStage::Running, (y + 1) * 100 / height, "");
        };
    }
    if (owner_ != nullptr) {
        owner_->DoProgress(gdi::ProgressStage::Starting, 0, "");
    }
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
        bitmap_ = std::make_unique<gdi::Bitmap>(std::move(reduced));
        ChargePixels(0);
    } else if (source != bitmap_.get()) {
        bitmap_ = std::make_unique<gdi::Bitmap>(*source);
        ChargePixels(0);
    }
    decodedRows_ = height;
}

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

void TGIFFrame::WriteRasterData(core::Stream& stream) const {
    if (item_->ImageData) {
        stream.WriteBuffer(item_->ImageData->data(),
                           static_cast<std::int64_t>(item_->ImageData->size()));
    }
}

void TGIFFrame::Assign(const TGIFFrame& source) {
    if (&source == this) {
        return;
    }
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
        TGIFFrame empty(owner_);
        Assign(empty);
        localColors_ = false;
        return;
    }
    Assign(source.GetFrame(std::max(source.FrameIndex(), 0)));
}

void TGIFFrame::Assign(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
    SetBitmap(bitmap, transparentColor);
    extensions_.reset();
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
        Assign(bitmap->HandleAllocated() ? bitmap->Handle() : gdi::Bitmap(), transparent);
        return;
    }
    constexpr ColorRef kFill = gdi::RGB(255, 0, 255);
    gdi::Bitmap canvasBitmap(std::max(graphic.Width(), 0), std::max(graphic.Height(), 0), 24);
    for (int y = 0; y < canvasBitmap.Height(); ++y) {
        std::uint8_t* row = canvasBitmap.Row(y);
        for (int x = 0; x < canvasBitmap.Width(); ++x) {
            row[3 * x] = 255;
            row[3 * x + 1] = 0;
            row[3 * x + 2] = 255;
        }
    }
    {
        gdi::Canvas canvas(canvasBitmap);
        canvas.Draw(0, 0, graphic);
    }
    Assign(canvasBitmap, graphic.Transparent() ? kFill : clNone);
}

void TGIFFrame::AssignTo(gdi::BitmapGraphic& target) {
    const gdi::Bitmap* bitmap = GetBitmap();
    if (bitmap == nullptr) {
        target.SetHandle(std::nullopt);
        return;
    }
    target.SetHandle(*bitmap);
    if (transparentColor_ != clNone) {
        const gdi::DeviceContext context(target.Handle());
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

// ---- the image ----------------------------------------------------------------------------

TGIFImage::TGIFImage() : data_(std::make_shared<TGIFData>()) {
    SetTransparent(true);
}

TGIFImage::~TGIFImage() = default;

TGIFData& TGIFImage::MutableData() {
    if (data_.use_count() > 1) {
        data_ = std::make_shared<TGIFData>(*data_);
    }
    return *data_;
}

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

void TGIFImage::ReadStream(std::int64_t size, core::Stream& source, bool decodeFirst) {
    Reset();
    if (size > 0) {
        // Refuse a count the source cannot hold before allocating anything for it.
        if (size > source.Size() - source.Position()) {
            throw core::EReadError(kStreamRead);
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        source.ReadBuffer(buffer.data(), size);
        GifReader reader(*this, buffer);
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

void TGIFImage::SaveToStream(core::Stream& target) const {
    // Encoding frames that have only a bitmap is a cache fill, not a change of the picture.
    const_cast<TGIFImage*>(this)->WriteStream(target, false);
}

void TGIFImage::LoadFromStream(core::Stream& source) {
    ReadStream(source.Size() - source.Position(), source, true);
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
    core::FileStream file(fileName, core::FileMode::OpenRead);
    LoadFromStream(file);
}

void TGIFImage::SaveToFile(const std::string& fileName) {
    core::FileStream file(fileName, core::FileMode::Create);
    SaveToStream(file);
}

void TGIFImage::ReadData(core::Stream& source) {
    std::uint8_t bytes[4];
    source.ReadBuffer(bytes, 4);
    const std::uint32_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                               (static_cast<std::uint32_t>(bytes[3]) << 24);
    ReadStream(size, source, true);
}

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

    if (writeLength) {
        const auto size = static_cast<std::uint32_t>(out.Size());
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
        target.WriteBuffer(bytes, 4);
    }
    out.SaveToStream(target);
}

TGIFFrame& TGIFImage::GetFrame(int index) const {
    if (index < 0 || index >= GetCount()) {
        throw core::ERangeError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return *frames_[static_cast<std::size_t>(index)];
}

int TGIFImage::AddFrame(const gdi::Bitmap& bitmap, ColorRef transparentColor) {
    auto frame = std::make_unique<TGIFFrame>(this);
    frame->Assign(bitmap, transparentColor);
    frame->SetTopLeft(0, 0);
    frames_.push_back(std::move(frame));
    frameIndex_ = GetCount() - 1;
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
    UpdateScreenSize();
    Changed();
    return frameIndex_;
}

void TGIFImage::DeleteFrame(int index) {
    GetFrame(index);
    frames_.erase(frames_.begin() + index);
    UpdateScreenSize();
    if (frameIndex_ >= GetCount()) {
        frameIndex_ = GetCount() - 1;
    }
    Changed();
}

void TGIFImage::MoveFrame(int from, int to) {
    GetFrame(from);
    GetFrame(to);
    auto frame = std::move(frames_[static_cast<std::size_t>(from)]);
    frames_.erase(frames_.begin() + from);
    frames_.insert(frames_.begin() + to, std::move(frame));
    frameIndex_ = to;
    Changed();
}

void TGIFImage::SetFrameIndex(int index) {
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
            frames_[i]->GetBitmap();
        } catch (const core::EAbort&) {
            frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(i), frames_.end());
            corrupted_ = true;
            frameIndex_ = std::min(frameIndex_, GetCount() - 1);
            break;
        }
    }
}

void TGIFImage::EncodeAllFrames() {
    for (auto& frame : frames_) {
        frame->EncodeRasterData();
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
    repeatCount_ = static_cast<std::uint16_t>(std::clamp(count, 0, kMaxRepeatCount));
}

void TGIFImage::SetComment(const core::StringList& comment) {
    MutableData().Comment = comment;
}

bool TGIFImage::GetCorrupted() const {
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
        Fail(kNoData);
    }
    // Frames without a table of their own are shown with the global table: it turns grey too.
    if (data_->ColorTable.Count > 0) {
        TGIFColorTable& table = MutableData().ColorTable;
        for (std::size_t i = 0; i < table.Count; ++i) {
            const std::uint8_t level =
                GrayLevel(table.Colors[3 * i], table.Colors[3 * i + 1], table.Colors[3 * i + 2]);
            table.Colors[3 * i] = table.Colors[3 * i + 1] = table.Colors[3 * i + 2] = level;
        }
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
    const TGIFFrame& frame = GetFrame(std::max(frameIndex_, 0));
    return !frame.bitmap_ && !frame.item_->ImageData;
}

int TGIFImage::Width() const {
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
    frame.Draw(canvas, rect, Transparent() && frame.TransparentColor() != clNone);
}

bool TGIFImage::GetTransparent() const {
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
        frame->localColors_ = sourceFrame->localColors_;
        frames_.push_back(std::move(frame));
    }
    screenWidth_ = source->screenWidth_;
    screenHeight_ = source->screenHeight_;
    frameIndex_ = source->frameIndex_;
    SetPaletteModified(true);
    Changed();
}

void TGIFImage::Assign(const TGIFFrame& frame) {
    Reset();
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
    copy->localColors_ = frame.localColors_;
    frames_.push_back(std::move(copy));
    frameIndex_ = 0;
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
    GetFrame(std::max(frameIndex_, 0)).AssignTo(target);
}

void TGIFImage::AssignTo(gdi::Bitmap& target) {
    if (frames_.empty()) {
        target = gdi::Bitmap();
        return;
    }
    GetFrame(std::max(frameIndex_, 0)).AssignTo(target);
}
