#pragma once
// The BMP file format: file header, information header (40-byte and later versions, and the
// 12-byte core header), colour table and uncompressed rows.

#include "core/Stream.h"
#include "platform/gdi/Bitmap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace gdi {

enum class BmpRowOrder { BottomUp, TopDown };

// Reads a BMP file from the stream's position: 1, 4, 8, 16, 24 and 32 bits, bottom-up or
// top-down, uncompressed or with bit-field masks (16 and 32 bits). Leaves the stream after the
// pixel data. Damaged or lying headers, truncated data and unsupported compressions raise
// core::EInvalidGraphicOperation; nothing is read beyond what the headers and the stream hold.
Bitmap ReadBmp(core::Stream& stream);
Bitmap ReadBmp(std::span<const std::uint8_t> file);

// Writes a complete BMP file (14-byte file header, 40-byte information header, the colour
// table for indexed depths, the rows). An empty bitmap raises core::EInvalidGraphicOperation.
void WriteBmp(core::Stream& stream, const Bitmap& bitmap,
              BmpRowOrder order = BmpRowOrder::BottomUp);
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap,
                                    BmpRowOrder order = BmpRowOrder::BottomUp);

} // namespace gdi
