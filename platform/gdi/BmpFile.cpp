/*
 * Reads and writes BMP files. ParseBmpHeader checks the file header, information header, bit-field
 * masks and colour table from a prefix of the file and, for readable headers, that the file is
 * long enough for the rows it announces. ReadBmp reads that prefix, parses it, then streams the
 * rows into a Bitmap, turning bottom-up rows upright and expanding unusual bit-field masks.
 * EncodeBmp builds a 40-byte information header, a full colour table and padded rows in one
 * buffer, which WriteBmp hands to a stream in one call.
 */
#include "platform/gdi/BmpFile.h"

#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "platform/gdi/Pixels.h"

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
// How many bytes of rows ReadBmp asks its stream for at once.
constexpr std::int64_t kReadRunBytes = std::int64_t{1} << 20;

// Every parse failure raises core::EInvalidGraphicOperation with this prefix.
[[noreturn]] void Fail(const std::string& reason) {
    throw core::EInvalidGraphicOperation("Invalid BMP file: " + reason);
}

// BMP fields are little-endian: the first byte is the lowest.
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
    // A zero or negative count reads nothing and cannot fail.
    if (count > 0 && stream.Read(buffer, count) != count) {
        Fail(std::string("truncated ") + what);
    }
}

// A channel of a bit-field mask: shift and width, for scaling the channel to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    // A zero mask leaves the channel empty, so it reads as 0.
    explicit Channel(std::uint32_t mask) {
        if (mask == 0) {
            return;
        }
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
        // For 0x03E0, shift is 5 and bits is 5, and 0x03E0 >> 5 = 0x1F equals 0xFFFFFFFF >> 27, so
        // the mask passes; 0x0500 gives 5 against 3 and fails.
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
            // Channels of 8 bits or more keep their top 8 bits.
            return v >> (bits - 8);
        }
        // Replicate the high bits into the low ones: 5 bits 31 becomes 255.
        std::uint32_t result = v << (8 - bits);
        // The step doubles each time: a 1-bit value of 1 goes 128, 192, 240, 255.
        for (int step = bits; step < 8; step *= 2) {
            result |= result >> step;
        }
        return result & 0xFF;
    }
};

} // namespace

bool HasBmpSignature(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

BmpHeader ParseBmpHeader(std::span<const std::uint8_t> head, std::int64_t fileSize,
                         BmpColorCount colorCount) {
    // Reads fixed-size fields of the head, failing when the file ends first.
    const auto need = [&](std::size_t end, const char* what) {
        // Each field must lie within the bytes actually read and within the size the file claims.
        if (head.size() < end || static_cast<std::int64_t>(end) > fileSize) {
            Fail(std::string("truncated ") + what);
        }
    };
    need(kFileHeaderSize, "file header");
    if (!HasBmpSignature(head)) {
        Fail("missing BM signature");
    }
    const std::uint32_t dataOffset = U32(&head[10]);
    need(kFileHeaderSize + 4, "information header");
    const std::uint32_t headerSize = U32(&head[14]);
    // Accepts the 12-byte core header or any header from 40 to 1024 bytes; fields beyond the ones
    // read here are skipped.
    if (headerSize != kCoreHeaderSize && (headerSize < kInfoHeaderSize || headerSize > 1024)) {
        Fail("unknown information header size " + std::to_string(headerSize));
    }
    need(kFileHeaderSize + headerSize, "information header");
    const std::uint8_t* info = &head[kFileHeaderSize];

    BmpHeader header;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    std::uint32_t colorsUsed = 0;
    bool masksInHeader = false;
    if (headerSize == kCoreHeaderSize) {
        width = U16(info + 4);
        // The core header has an unsigned 16-bit width and a signed 16-bit height; the longer
        // headers use signed 32-bit fields.
        height = static_cast<std::int16_t>(U16(info + 6));
        planes = U16(info + 8);
        header.bitsPerPixel = U16(info + 10);
    } else {
        width = static_cast<std::int32_t>(U32(info + 4));
        height = static_cast<std::int32_t>(U32(info + 8));
        planes = U16(info + 12);
        header.bitsPerPixel = U16(info + 14);
        header.compression = U32(info + 16);
        header.dotsPerMeterX = static_cast<std::int32_t>(U32(info + 24));
        header.dotsPerMeterY = static_cast<std::int32_t>(U32(info + 28));
        colorsUsed = U32(info + 32);
        // Headers of 52 bytes or more carry the red, green and blue masks at offset 40, and from
        // 56 bytes an alpha mask too.
        if (headerSize >= 52) {
            for (int i = 0; i < (headerSize >= 56 ? 4 : 3); ++i) {
                header.masks[static_cast<std::size_t>(i)] = U32(info + 40 + 4 * i);
            }
            masksInHeader = true;
        }
    }
    // A negative height marks top-down rows. A height of -2147483648 negates to 2147483648 and is
    // refused by the bound below.
    header.topDown = height < 0;
    height = header.topDown ? -height : height;
    if (planes != 1) {
        Fail("plane count " + std::to_string(planes));
    }
    const int depth = header.bitsPerPixel;
    if (!Bitmap::IsSupportedDepth(depth)) {
        Fail("unsupported bits per pixel " + std::to_string(depth));
    }
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        Fail("size " + std::to_string(width) + " x " + std::to_string(height));
    }
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);

    std::size_t position = kFileHeaderSize + headerSize;
    // Masks that are not in the header follow it in the file: three of them, or four for
    // kAlphaBitFields.
    if (header.BitFields()) {
        if (depth != 16 && depth != 32) {
            Fail("bit fields with " + std::to_string(depth) + " bits per pixel");
        }
        if (!masksInHeader) {
            const int count = header.compression == BmpHeader::kAlphaBitFields ? 4 : 3;
            need(position + 4 * static_cast<std::size_t>(count), "bit-field masks");
            for (int i = 0; i < count; ++i) {
                header.masks[static_cast<std::size_t>(i)] = U32(&head[position + 4 * i]);
            }
            position += 4 * static_cast<std::size_t>(count);
        }
    }

    const int paletteSize = Bitmap::PaletteSizeFor(depth);
    // Only indexed depths have a limit. Clamp trims an excess count; any other policy fails.
    if (colorsUsed > static_cast<std::uint32_t>(paletteSize) && paletteSize > 0) {
        if (colorCount == BmpColorCount::Clamp) {
            colorsUsed = static_cast<std::uint32_t>(paletteSize);
        } else {
            Fail("colour count " + std::to_string(colorsUsed) + " for " + std::to_string(depth) +
                 " bits per pixel");
        }
    }
    // Without an offset the pixels follow the full colour table; with one, the table is what
    // lies before it (some writers store fewer entries than they announce).
    const std::size_t entrySize = headerSize == kCoreHeaderSize ? 3 : 4;
    // A count of 0 means the full table. For example, 8 bits with a 40-byte header puts the table
    // at 54, and an offset of 118 limits it to (118 - 54) / 4 = 16 entries even when 256 are
    // announced.
    std::size_t entries = colorsUsed == 0 ? static_cast<std::size_t>(paletteSize) : colorsUsed;
    if (dataOffset != 0) {
        if (dataOffset < position) {
            Fail("pixel data offset inside the headers");
        }
        entries = std::min<std::size_t>(entries, (dataOffset - position) / entrySize);
    }
    need(position + entries * entrySize, "colour table");
    header.palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* p = &head[position + i * entrySize];
        // Core tables use 3-byte entries. The fourth byte of longer entries is dropped and
        // reserved is set to 0.
        header.palette[i] = {p[0], p[1], p[2], 0};
    }
    position += entries * entrySize;
    header.pixelOffset = dataOffset != 0 ? dataOffset : static_cast<std::int64_t>(position);
    // StrideFor gives -1 on overflow, which the check below refuses.
    header.stride = Bitmap::StrideFor(width, depth);
    // Headers that Readable refuses are returned without the size check; ReadBmp raises for them.
    if (!header.Readable()) {
        return header;
    }
    // The header's promise is checked against what the file holds before anything is
    // allocated, so a lying header cannot make a reader reserve memory for data not there.
    if (header.stride <= 0 || header.pixelOffset > fileSize ||
        header.stride > (fileSize - header.pixelOffset) / header.height) {
        // For example, 100 x 100 at 24 bits has a stride of 300 and needs 30000 bytes after the
        // pixel offset.
        Fail("pixel data truncated (" + std::to_string(width) + " x " + std::to_string(height) +
             " needs " + std::to_string(header.stride) + " bytes a row)");
    }
    return header;
}

Bitmap ReadBmp(core::Stream& stream) {
    // Offsets are counted from where the stream stands, so a BMP embedded in a longer stream still
    // reads.
    const std::int64_t start = stream.Position();
    const std::int64_t available = stream.Size() - start;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::clamp<std::int64_t>(available, 0, kBmpHeadBytes)));
    ReadExactly(stream, head.data(), static_cast<std::int64_t>(head.size()), "file header");
    const BmpHeader header = ParseBmpHeader(head, available);
    if (!header.Readable()) {
        Fail("unsupported compression " + std::to_string(header.compression));
    }
    // Once the headers are parsed, the stream jumps to the rows, skipping any gap before them.
    stream.SetPosition(start + header.pixelOffset);

    // 16-bit 5-5-5 and 32-bit blue-green-red-x bit fields are our own layouts; other masks are
    // expanded into 24-bit (16-bit sources) or 32-bit pixels.
    const int depth = header.bitsPerPixel;
    const auto& masks = header.masks;
    const bool standard =
        !header.BitFields() ||
        (depth == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) ||
        (depth == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF);
    // 16-bit pixels with other masks become 24-bit pixels, and 32-bit pixels with other masks stay
    // 32-bit; any alpha mask is not read.
    const int outDepth = standard ? depth : (depth == 16 ? 24 : 32);
    const Channel red(standard ? 0 : masks[0]);
    const Channel green(standard ? 0 : masks[1]);
    const Channel blue(standard ? 0 : masks[2]);
    // Every byte of every row is written below (the file's rows are as wide as ours), so the
    // pixels are not cleared first.
    Bitmap bitmap = Bitmap::ForOverwrite(header.width, header.height, outDepth);
    // For direct depths the bitmap's table is empty, so any table read from the file is dropped.
    bitmap.SetPalette(header.palette);
    const std::int64_t stride = header.stride;
    // Rows are read in runs of about a megabyte rather than one call a row.
    const int runRows =
        static_cast<int>(std::clamp<std::int64_t>(kReadRunBytes / stride, 1, header.height));
    std::vector<std::uint8_t> run(static_cast<std::size_t>(stride * runRows));
    // In the standard case both strides come from the same width and depth; the smaller of the two
    // bounds the copy.
    const auto rowBytes = static_cast<std::size_t>(std::min<std::int64_t>(stride, bitmap.Stride()));
    for (int first = 0; first < header.height; first += runRows) {
        const int rows = std::min(runRows, header.height - first);
        ReadExactly(stream, run.data(), stride * rows, "pixel data");
        for (int k = 0; k < rows; ++k) {
            const std::uint8_t* row = run.data() + static_cast<std::ptrdiff_t>(k) * stride;
            const int i = first + k;
            // Bottom-up files store the bottom row first, so file row 0 lands in row height - 1.
            const int y = header.topDown ? i : header.height - 1 - i;
            std::uint8_t* out = bitmap.Row(y);
            if (standard) {
                std::memcpy(out, row, rowBytes);
                if (outDepth == 32) {
                    for (int x = 0; x < header.width; ++x) {
                        // The fourth byte of each 32-bit pixel is the unused byte of gdi::Bitmap
                        // and is cleared whatever the file held.
                        out[4 * x + 3] = 0;
                    }
                }
                continue;
            }
            for (int x = 0; x < header.width; ++x) {
                const std::uint32_t pixel = depth == 16 ? U16(row + 2 * x) : U32(row + 4 * x);
                const std::uint32_t rgb =
                    (red.Extract(pixel) << 16) | (green.Extract(pixel) << 8) | blue.Extract(pixel);
                // Each channel is scaled to 8 bits and packed as 0xRRGGBB, then written in the
                // output depth.
                WritePixelAny(outDepth, out, x, rgb);
            }
        }
    }
    return bitmap;
}

Bitmap ReadBmp(std::span<const std::uint8_t> file) {
    core::MemoryStream stream;
    // Writes the bytes into a memory stream and rewinds it, so offsets start at 0.
    stream.Write(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    return ReadBmp(stream);
}

std::vector<std::uint8_t> EncodeBmp(ConstBitmapView bitmap, const BmpWriteOptions& options) {
    if (bitmap.Empty()) {
        throw core::EInvalidGraphicOperation("Cannot write an empty bitmap as BMP");
    }
    const int depth = bitmap.BitsPerPixel();
    // The full table for the depth is always written (2, 16 or 256 entries, none for 16, 24 or 32
    // bits), whatever the view holds.
    const auto paletteEntries = static_cast<std::uint32_t>(Bitmap::PaletteSizeFor(depth));
    const std::uint32_t paletteBytes = paletteEntries * 4;
    const auto fileStride = static_cast<std::uint64_t>(Bitmap::StrideFor(bitmap.Width(), depth));
    const std::uint64_t imageBytes = fileStride * static_cast<std::uint64_t>(bitmap.Height());
    const std::uint64_t fileBytes = kFileHeaderSize + kInfoHeaderSize + paletteBytes + imageBytes;
    // Sizes are summed in 64 bits because the header's size field holds only 32.
    if (fileBytes > 0xFFFFFFFFu) {
        throw core::EInvalidGraphicOperation("Bitmap too large for a BMP file");
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(fileBytes));
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<std::uint32_t>(fileBytes));
    // Two reserved 16-bit fields, both zero.
    Put32(out, 0);
    Put32(out, kFileHeaderSize + kInfoHeaderSize + paletteBytes);
    Put32(out, kInfoHeaderSize);
    Put32(out, static_cast<std::uint32_t>(bitmap.Width()));
    const bool topDown = options.order == BmpRowOrder::TopDown;
    // A negative height marks top-down rows, which ReadBmp reads back in the same order.
    const std::int32_t height = topDown ? -bitmap.Height() : bitmap.Height();
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(depth));
    Put32(out, kCompressionNone);
    Put32(out, static_cast<std::uint32_t>(imageBytes));
    Put32(out, static_cast<std::uint32_t>(options.dotsPerMeter));
    Put32(out, static_cast<std::uint32_t>(options.dotsPerMeter));
    Put32(out, options.writeColorCount ? paletteEntries : 0);
    Put32(out, options.importantColors);
    const auto palette = bitmap.Palette();
    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        // Entries that the view lacks are written as zeros.
        const RGBQuad entry = i < palette.size() ? palette[i] : RGBQuad{};
        out.push_back(entry.blue);
        out.push_back(entry.green);
        out.push_back(entry.red);
        out.push_back(options.keepReservedBytes ? entry.reserved : 0);
    }
    // Rows are written at the file's own padding, whatever the view's stride: the view's bytes
    // as far as they reach, zeros beyond.
    const auto rowBytes = static_cast<std::size_t>(
        std::min<std::int64_t>(bitmap.Stride(), static_cast<std::int64_t>(fileStride)));
    // For example, width 3 at 24 bits has 9 bytes of pixels and a file stride of 12. A view with
    // stride 9 copies 9 bytes and pads 3 zeros; one with stride 16 copies 12.
    for (int i = 0; i < bitmap.Height(); ++i) {
        const int y = topDown ? i : bitmap.Height() - 1 - i;
        const std::uint8_t* row = bitmap.Row(y);
        out.insert(out.end(), row, row + rowBytes);
        out.resize(out.size() + (static_cast<std::size_t>(fileStride) - rowBytes), 0);
    }
    return out;
}

void WriteBmp(core::Stream& stream, ConstBitmapView bitmap, const BmpWriteOptions& options) {
    // The whole file is built in memory first, so a bitmap that EncodeBmp refuses leaves the
    // stream untouched.
    const std::vector<std::uint8_t> bytes = EncodeBmp(bitmap, options);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

} // namespace gdi
