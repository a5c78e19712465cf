#pragma once
// The LZW code of GIF raster data: a decoder that fills the rows of an indexed picture and an
// encoder that packs indexed rows into data sub-blocks. Both work on whole buffers; the GIF
// picture classes wrap them with colour tables, bitmaps and progress.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace gif {

// Damage found in the raster data; None when the codes were sound. Data that ends (or reaches
// end-of-information) before the last row is not damage: decoding just stops there, and
// rowsDecoded tells how far it got.
enum class LzwDamage {
    None,
    CodeSizeOutOfRange, // the code size byte lay outside 2..9
    BadCode,            // a code beyond the table, or a string longer than the table allows
};

struct LzwDecodeResult {
    LzwDamage damage = LzwDamage::None;
    // Rows filled completely, counted in the order they arrive (interlace passes included).
    int rowsDecoded = 0;
};

struct LzwDecodeTarget {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    // Each pixel value is masked with this (the colour table's bit width).
    std::uint8_t pixelMask = 0xFF;
    // Called once per finished row with the display row number and width indices.
    std::function<void(int row, const std::uint8_t* indices)> storeRow;
    // Called now and then with the share of the data consumed, 0..100.
    std::function<void(int percent)> progress;
};

// Clamping of an out-of-range code size: when true the size is clamped into 2..9 and decoding
// goes on only as far as a sound decoder can (see LzwDecode); when false decoding stops at once.
enum class CodeSizePolicy { Reject, Clamp };

// Decodes raster data laid out as in a GIF file: the code size byte, then data sub-blocks,
// each with its length byte, up to an empty one (which may be missing).
LzwDecodeResult LzwDecode(std::span<const std::uint8_t> rasterData, const LzwDecodeTarget& target,
                          CodeSizePolicy policy);

// The display row of the k-th row in the order an interlaced frame delivers them.
int InterlacedRow(int k, int height);

// Encodes width × height indices (rows given by rowAt, each width bytes) with the given minimum
// code size (2..8) into the code size byte, sub-blocks of 255 bytes and the terminator.
// rowDone is called after each row (may be empty).
std::vector<std::uint8_t> LzwEncode(int width, int height, int codeSize,
                                    const std::function<const std::uint8_t*(int row)>& rowAt,
                                    const std::function<void(int row)>& rowDone = {});

} // namespace gif
