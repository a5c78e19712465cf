/*
 * Fills three lookup tables of Side entries once, from which WavePicture::Row makes any row, then
 * streams the picture into hand-built uncompressed BMP and TIFF files. Each writer asks Row for
 * one blue-green-red row at a time, so only a row's bytes are held whatever the side. BMP wants
 * rows bottom-up, padded to four bytes and left in blue-green-red order, so WriteBmp walks the
 * rows backwards; TIFF here wants rows top-down in red-green-blue order, so WriteTiff swaps each
 * pixel's outer bytes. Numbers are written little-endian byte by byte through Put.
 */
#include "bench/pictures/WavePicture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

namespace bench {

// ramp peaks at 255 (side - 1) / (2 side), under 127.5, so ramp[x] + ramp[y] stays below 255 and
// fits a byte; e.g. side 20000 gives ramp[19999] about 127.49.
WavePicture::WavePicture(int side)
    : side_(side), across_(static_cast<std::size_t>(side)), down_(static_cast<std::size_t>(side)),
      ramp_(static_cast<std::size_t>(side)) {
    for (int i = 0; i < side; ++i) {
        const auto k = static_cast<std::size_t>(i);
        across_[k] = static_cast<float>(120 * std::sin(37.0 * i / side));
        down_[k] = static_cast<float>(std::cos(23.0 * i / side));
        ramp_[k] = static_cast<float>(255.0 * i / (2.0 * side));
    }
}

namespace {

// Writes the lowest size bytes of value, lowest first.
void Put(std::ofstream& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.put(static_cast<char>(value >> (8 * i)));
    }
}

} // namespace

void WriteBmp(const std::string& path, const WavePicture& picture) {
    const int side = picture.Side();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Rounds 3 x side up to a multiple of four, e.g. side 5: 15 becomes 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(side) * 3 + 3) / 4 * 4;
    out.write("BM", 2);
    // File size is the 54 header bytes (14 of file header, 40 of info header) plus stride x side
    // of pixels.
    Put(out, 54 + stride * static_cast<std::uint32_t>(side), 4);
    Put(out, 0, 4);
    Put(out, 54, 4);
    // 40 is the info header's size; the positive height that follows marks bottom-up rows, and
    // 2835 is the resolution in pixels per metre.
    Put(out, 40, 4);
    Put(out, static_cast<std::uint32_t>(side), 4);
    Put(out, static_cast<std::uint32_t>(side), 4);
    Put(out, 1, 2);
    Put(out, 24, 2);
    Put(out, 0, 4);
    Put(out, stride * static_cast<std::uint32_t>(side), 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, 0, 4);
    Put(out, 0, 4);
    // Row fills only 3 x side bytes, so the padding at the end of each row stays zero.
    std::vector<std::uint8_t> row(stride, 0);
    for (int i = 0; i < side; ++i) {
        picture.Row(side - 1 - i, row);
        out.write(reinterpret_cast<const char*>(row.data()), stride);
    }
}

void WriteTiff(const std::string& path, const WavePicture& picture) {
    const int side = picture.Side();
    constexpr std::uint32_t kRowsPerStrip = 16;
    // Rounds up, e.g. side 20 gives 2 strips, the second holding 4 rows.
    const std::uint32_t strips =
        (static_cast<std::uint32_t>(side) + kRowsPerStrip - 1) / kRowsPerStrip;
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(side) * 3;
    constexpr std::uint16_t kEntries = 10;
    const std::uint32_t ifd = 8;
    // After the 8-byte header the directory takes 2 + 10 x 12 + 4 = 126 bytes, so the three 16-bit
    // bits-per-sample values begin at 134, followed by the strip offsets, the strip counts and the
    // pixels.
    const std::uint32_t bitsAt = ifd + 2 + kEntries * 12 + 4;
    const std::uint32_t offsetsAt = bitsAt + 6;
    const std::uint32_t countsAt = offsetsAt + 4 * strips;
    const std::uint32_t dataAt = countsAt + 4 * strips;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("II", 2);
    Put(out, 42, 2);
    Put(out, ifd, 4);
    Put(out, kEntries, 2);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                           std::uint32_t value) {
        Put(out, tag, 2);
        Put(out, type, 2);
        Put(out, count, 4);
        Put(out, value, 4);
    };
    entry(256, 4, 1, static_cast<std::uint32_t>(side)); // width
    entry(257, 4, 1, static_cast<std::uint32_t>(side)); // height
    // Three 16-bit values need 6 bytes, more than the 4-byte field holds, so the field gives their
    // offset.
    entry(258, 3, 3, bitsAt);                           // bits per sample
    entry(259, 3, 1, 1);                                // no compression
    entry(262, 3, 1, 2);                                // RGB
    entry(273, 4, strips, offsetsAt);                   // strip offsets
    entry(277, 3, 1, 3);                                // samples per pixel
    entry(278, 4, 1, kRowsPerStrip);                    // rows per strip
    entry(279, 4, strips, countsAt);                    // strip byte counts
    entry(284, 3, 1, 1);                                // contiguous
    Put(out, 0, 4);
    Put(out, 8, 2);
    Put(out, 8, 2);
    Put(out, 8, 2);
    for (std::uint32_t s = 0; s < strips; ++s) {
        // Strips lie back to back, so strip s starts s x 16 x rowBytes past dataAt.
        Put(out, dataAt + s * kRowsPerStrip * rowBytes, 4);
    }
    for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t rows =
            std::min(kRowsPerStrip, static_cast<std::uint32_t>(side) - s * kRowsPerStrip);
        Put(out, rows * rowBytes, 4);
    }
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < side; ++y) {
        picture.Row(y, row);
        for (int x = 0; x < side; ++x) {
            // Swaps blue and red to give red-green-blue.
            std::swap(row[3 * static_cast<std::size_t>(x)],
                      row[3 * static_cast<std::size_t>(x) + 2]);
        }
        out.write(reinterpret_cast<const char*>(row.data()), rowBytes);
    }
}

} // namespace bench
