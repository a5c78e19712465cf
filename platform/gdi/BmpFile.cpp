#include "platform/gdi/BmpFile.h"

#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "platform/gdi/PixelRows_p.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace gdi {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCompressionNone = 0;
constexpr std::uint32_t kCompressionBitFields = 3;
constexpr std::uint32_t kCompressionAlphaBitFields = 6;

[[noreturn]] void Fail(const std::string& reason) {
    throw core::EInvalidGraphicOperation("Invalid BMP file: " + reason);
}

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Reads exactly count bytes or fails with the reason.
void ReadExactly(core::Stream& stream, void* buffer, std::int64_t count, const char* what) {
    if (count > 0 && stream.Read(buffer, count) != count) {
        Fail(std::string("truncated ") + what);
    }
}

// A channel of a bit-field mask: shift and width, for scaling the channel to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(std::uint32_t mask) {
        if (mask == 0) {
            return;
        }
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
        if ((mask >> shift) != (std::uint32_t{0xFFFFFFFF} >> (32 - bits))) {
            Fail("bit-field mask is not contiguous");
        }
    }
    std::uint32_t Extract(std::uint32_t pixel) const {
        if (bits == 0) {
            return 0;
        }
        const std::uint32_t v = (pixel >> shift) & ((bits >= 32) ? 0xFFFFFFFFu : (1u << bits) - 1);
        if (bits >= 8) {
            return v >> (bits - 8);
        }
        // Replicate the high bits into the low ones: 5 bits 31 becomes 255.
        std::uint32_t result = v << (8 - bits);
        for (int step = bits; step < 8; step *= 2) {
            result |= result >> step;
        }
        return result & 0xFF;
    }
};

} // namespace

Bitmap ReadBmp(core::Stream& stream) {
    const std::int64_t start = stream.Position();
    const std::int64_t available = stream.Size() - start;
    std::uint8_t fileHeader[kFileHeaderSize];
    ReadExactly(stream, fileHeader, kFileHeaderSize, "file header");
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') {
        Fail("missing BM signature");
    }
    const std::uint32_t dataOffset = U32(fileHeader + 10);

    std::uint8_t sizeField[4];
    ReadExactly(stream, sizeField, 4, "information header");
    const std::uint32_t headerSize = U32(sizeField);
    if (headerSize != kCoreHeaderSize && (headerSize < kInfoHeaderSize || headerSize > 1024)) {
        Fail("unknown information header size " + std::to_string(headerSize));
    }
    std::vector<std::uint8_t> header(headerSize);
    std::memcpy(header.data(), sizeField, 4);
    ReadExactly(stream, header.data() + 4, headerSize - 4, "information header");

    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    int depth = 0;
    std::uint32_t compression = kCompressionNone;
    std::uint32_t colorsUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    bool haveMasks = false;
    if (headerSize == kCoreHeaderSize) {
        width = U16(header.data() + 4);
        height = static_cast<std::int16_t>(U16(header.data() + 6));
        planes = U16(header.data() + 8);
        depth = U16(header.data() + 10);
    } else {
        width = static_cast<std::int32_t>(U32(header.data() + 4));
        height = static_cast<std::int32_t>(U32(header.data() + 8));
        planes = U16(header.data() + 12);
        depth = U16(header.data() + 14);
        compression = U32(header.data() + 16);
        colorsUsed = U32(header.data() + 32);
        if (headerSize >= 52) {
            for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i) {
                masks[i] = U32(header.data() + 40 + 4 * i);
            }
            haveMasks = true;
        }
    }
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (planes != 1) {
        Fail("plane count " + std::to_string(planes));
    }
    if (!Bitmap::IsSupportedDepth(depth)) {
        Fail("unsupported bits per pixel " + std::to_string(depth));
    }
    if (width <= 0 || height <= 0) {
        Fail("size " + std::to_string(width) + " x " + std::to_string(height));
    }
    if (compression == kCompressionBitFields || compression == kCompressionAlphaBitFields) {
        if (depth != 16 && depth != 32) {
            Fail("bit fields with " + std::to_string(depth) + " bits per pixel");
        }
        if (!haveMasks) {
            const int count = compression == kCompressionAlphaBitFields ? 4 : 3;
            std::uint8_t bytes[16];
            ReadExactly(stream, bytes, 4 * count, "bit-field masks");
            for (int i = 0; i < count; ++i) {
                masks[i] = U32(bytes + 4 * i);
            }
        }
    } else if (compression != kCompressionNone) {
        Fail("unsupported compression " + std::to_string(compression));
    }

    const int paletteSize = Bitmap::PaletteSizeFor(depth);
    std::vector<RGBQuad> palette;
    if (paletteSize > 0) {
        if (colorsUsed > static_cast<std::uint32_t>(paletteSize)) {
            Fail("colour count " + std::to_string(colorsUsed) + " for " + std::to_string(depth) +
                 " bits per pixel");
        }
        const std::uint32_t count =
            colorsUsed == 0 ? static_cast<std::uint32_t>(paletteSize) : colorsUsed;
        const int entrySize = headerSize == kCoreHeaderSize ? 3 : 4;
        std::vector<std::uint8_t> bytes(count * static_cast<std::uint32_t>(entrySize));
        ReadExactly(stream, bytes.data(), static_cast<std::int64_t>(bytes.size()), "colour table");
        palette.resize(static_cast<std::size_t>(paletteSize));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = bytes.data() + i * static_cast<std::uint32_t>(entrySize);
            palette[i] = {p[0], p[1], p[2], 0};
        }
    }

    const std::int64_t stride = Bitmap::StrideFor(width, depth);
    if (stride < 0 || stride > (std::int64_t{1} << 40) / height) {
        Fail("size " + std::to_string(width) + " x " + std::to_string(height));
    }
    const std::int64_t position = stream.Position() - start;
    std::int64_t pixelStart = position;
    if (dataOffset != 0) {
        if (dataOffset < position) {
            Fail("pixel data offset inside the headers");
        }
        pixelStart = dataOffset;
    }
    // The header's promise is checked against what the stream holds before anything is
    // allocated, so a lying header cannot make us reserve memory for data that is not there.
    if (pixelStart > available || stride * height > available - pixelStart) {
        Fail("pixel data truncated (" + std::to_string(width) + " x " + std::to_string(height) +
             " needs " + std::to_string(stride * height) + " bytes)");
    }
    stream.SetPosition(start + pixelStart);

    // 16-bit 5-5-5 and 32-bit blue-green-red-x bit fields are our own layouts; other masks are
    // expanded into 24-bit (16-bit sources) or 32-bit pixels.
    const bool fields = compression != kCompressionNone;
    const bool standard =
        !fields ||
        (depth == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) ||
        (depth == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF);
    const int outDepth = standard ? depth : (depth == 16 ? 24 : 32);
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height), outDepth);
    if (!palette.empty()) {
        bitmap.SetPalette(palette);
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    const Channel red(standard ? 0 : masks[0]);
    const Channel green(standard ? 0 : masks[1]);
    const Channel blue(standard ? 0 : masks[2]);
    const auto rowBytes = static_cast<std::size_t>(std::min<std::int64_t>(stride, bitmap.Stride()));
    for (std::int64_t i = 0; i < height; ++i) {
        const int y = static_cast<int>(topDown ? i : height - 1 - i);
        ReadExactly(stream, row.data(), stride, "pixel data");
        if (standard) {
            std::memcpy(bitmap.Row(y), row.data(), rowBytes);
            if (outDepth == 32) {
                for (std::int64_t x = 0; x < width; ++x) {
                    bitmap.Row(y)[4 * x + 3] = 0;
                }
            }
            continue;
        }
        std::uint8_t* out = bitmap.Row(y);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t pixel =
                depth == 16 ? U16(row.data() + 2 * x) : U32(row.data() + 4 * x);
            const std::uint32_t rgb =
                (red.Extract(pixel) << 16) | (green.Extract(pixel) << 8) | blue.Extract(pixel);
            detail::WritePixelAny(outDepth, out, static_cast<int>(x), rgb);
        }
    }
    return bitmap;
}

Bitmap ReadBmp(std::span<const std::uint8_t> file) {
    core::MemoryStream stream;
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    return ReadBmp(stream);
}

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap, BmpRowOrder order) {
    if (bitmap.Empty()) {
        throw core::EInvalidGraphicOperation("Cannot write an empty bitmap as BMP");
    }
    const auto paletteBytes = static_cast<std::uint32_t>(bitmap.Palette().size() * 4);
    const auto imageBytes = static_cast<std::uint64_t>(bitmap.ByteSize());
    const std::uint64_t fileBytes = kFileHeaderSize + kInfoHeaderSize + paletteBytes + imageBytes;
    if (fileBytes > 0xFFFFFFFFu) {
        throw core::EInvalidGraphicOperation("Bitmap too large for a BMP file");
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(fileBytes));
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<std::uint32_t>(fileBytes));
    Put32(out, 0);
    Put32(out, kFileHeaderSize + kInfoHeaderSize + paletteBytes);
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<std::uint32_t>(bitmap.Width()));
    const std::int32_t height = order == BmpRowOrder::TopDown ? -bitmap.Height() : bitmap.Height();
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitmap.BitsPerPixel()));
    Put32(out, kCompressionNone);
    Put32(out, static_cast<std::uint32_t>(imageBytes));
    Put32(out, 3780); // 96 dots per inch
    Put32(out, 3780);
    Put32(out, static_cast<std::uint32_t>(bitmap.Palette().size()));
    Put32(out, 0);
    for (const RGBQuad& entry : bitmap.Palette()) {
        out.push_back(entry.blue);
        out.push_back(entry.green);
        out.push_back(entry.red);
        out.push_back(0);
    }
    for (int i = 0; i < bitmap.Height(); ++i) {
        const int y = order == BmpRowOrder::TopDown ? i : bitmap.Height() - 1 - i;
        const std::uint8_t* row = bitmap.Row(y);
        out.insert(out.end(), row, row + bitmap.Stride());
    }
    return out;
}

void WriteBmp(core::Stream& stream, const Bitmap& bitmap, BmpRowOrder order) {
    const std::vector<std::uint8_t> bytes = EncodeBmp(bitmap, order);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

} // namespace gdi
