#pragma once
// The BMP file format: file header, information header (40-byte and later versions, and the
// 12-byte core header), colour table and uncompressed rows.

#include "core/Stream.h"
#include "platform/gdi/Bitmap.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gdi {

enum class BmpRowOrder { BottomUp, TopDown };

// What the headers of a BMP file say, checked against the file's size.
struct BmpHeader {
    static constexpr std::uint32_t kNoCompression = 0;
    static constexpr std::uint32_t kBitFields = 3;
    static constexpr std::uint32_t kAlphaBitFields = 6;

    int width = 0;
    int height = 0; // stored rows, always positive
    bool topDown = false;
    int bitsPerPixel = 0;
    std::uint32_t compression = kNoCompression;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha for bit fields
    // The colour table entries the file stores (up to the depth's count; files may store
    // fewer, and the entries not stored keep a bitmap's default table).
    std::vector<RGBQuad> palette;
    std::int64_t pixelOffset = 0; // from the start of the file
    std::int64_t stride = 0;      // bytes per stored row
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;

    bool BitFields() const { return compression == kBitFields || compression == kAlphaBitFields; }
    // Pixels stored as plain rows (bit fields included), which the readers here can read.
    bool Readable() const { return compression == kNoCompression || BitFields(); }
};

// The most bytes of a file's start the headers can occupy: file header, the largest
// information header accepted, bit-field masks and a full colour table.
constexpr std::size_t kBmpHeadBytes = 14 + 1024 + 16 + 256 * 4;

// True when the bytes start with the "BM" signature.
bool HasBmpSignature(std::span<const std::uint8_t> head);

// What to make of a colour count beyond what the depth allows.
enum class BmpColorCount { Refuse, Clamp };

// Parses the headers from the first bytes of a file (kBmpHeadBytes of them, or the whole file
// when it is shorter) and the file's size. The colour table is what lies between the headers
// and the pixel data; for readable files every row must lie inside the file. Damaged or lying
// headers raise core::EInvalidGraphicOperation with the reason. A compression other than bit
// fields is reported in the result, not refused: the caller decides.
BmpHeader ParseBmpHeader(std::span<const std::uint8_t> head, std::int64_t fileSize,
                         BmpColorCount colorCount = BmpColorCount::Refuse);

// How a BMP file is written.
struct BmpWriteOptions {
    BmpRowOrder order = BmpRowOrder::BottomUp;
    // Resolution of both axes; 3780 dots per metre is 96 dots per inch, 0 says none.
    int dotsPerMeter = 3780;
    // The colour count field: the palette's size, or 0 ("all the depth allows").
    bool writeColorCount = true;
    std::uint32_t importantColors = 0;
    // Colour table entries keep their fourth byte as stored (else it is written as 0).
    bool keepReservedBytes = false;
};

// Reads a BMP file from the stream's position: 1, 4, 8, 16, 24 and 32 bits, bottom-up or
// top-down, uncompressed or with bit-field masks (16 and 32 bits). Leaves the stream after the
// pixel data. Damaged or lying headers, truncated data and unsupported compressions raise
// core::EInvalidGraphicOperation; nothing is read beyond what the headers and the stream hold.
Bitmap ReadBmp(core::Stream& stream);
Bitmap ReadBmp(std::span<const std::uint8_t> file);

// Writes a complete BMP file (14-byte file header, 40-byte information header, the colour
// table for indexed depths, the rows). An empty bitmap raises core::EInvalidGraphicOperation.
void WriteBmp(core::Stream& stream, ConstBitmapView bitmap, const BmpWriteOptions& options = {});
std::vector<std::uint8_t> EncodeBmp(ConstBitmapView bitmap, const BmpWriteOptions& options = {});

} // namespace gdi
