#pragma once
// The benchmarks' large test picture: smooth waves and gradients, so that an area average is
// well defined, made from tables so that making the pixels costs little beside storing them;
// and writers of it as an uncompressed 24-bit BMP and TIFF, the files the peers read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class WavePicture {
public:
    explicit WavePicture(int side);

    int Side() const { return side_; }
    // Pixel (x, y) in blue-green-red order.
    void Pixel(int x, int y, std::uint8_t* bgr) const {
        const auto column = static_cast<std::size_t>(x);
        const auto row = static_cast<std::size_t>(y);
        bgr[0] = static_cast<std::uint8_t>(127.5f + across_[column] * down_[row]);
        bgr[1] = static_cast<std::uint8_t>(2 * ramp_[row]);
        bgr[2] = static_cast<std::uint8_t>(ramp_[column] + ramp_[row]);
    }
    // Row y in blue-green-red order (row holds at least 3 x Side bytes).
    void Row(int y, std::vector<std::uint8_t>& row) const {
        for (int x = 0; x < side_; ++x) {
            Pixel(x, y, row.data() + 3 * static_cast<std::size_t>(x));
        }
    }

private:
    int side_;
    std::vector<float> across_; // 120 sin(37 u)
    std::vector<float> down_;   // cos(23 v)
    std::vector<float> ramp_;   // 255 i / (2 side): red is ramp[x] + ramp[y]
};

// Bottom-up, rows padded to four bytes.
void WriteBmp(const std::string& path, const WavePicture& picture);
// Little-endian RGB, 16 rows per strip.
void WriteTiff(const std::string& path, const WavePicture& picture);

} // namespace bench
