#pragma once
// Builds small GIF files byte by byte for the tests, each block spelled out.

#include "gif/GifLzw.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace plix::test {

class GifBuilder {
public:
    // Signature, logical screen descriptor and, when colors > 0, a global table whose entry i
    // is (i, 255 - i, i * 7 mod 256).
    GifBuilder(const char* signature, int width, int height, int colors, int background = 0) {
        Text(signature);
        Word(width);
        Word(height);
        int bits = 0;
        while (colors > 0 && (1 << (bits + 1)) < colors) {
            ++bits;
        }
        Byte(colors > 0 ? 0x80 | (bits << 4) | bits : 0);
        Byte(background);
        Byte(0);
        for (int i = 0; i < (colors > 0 ? 1 << (bits + 1) : 0); ++i) {
            Bytes({i & 0xFF, (255 - i) & 0xFF, (i * 7) & 0xFF});
        }
    }
    static std::uint32_t TableColor(int i) {
        return static_cast<std::uint32_t>(i & 0xFF) |
               (static_cast<std::uint32_t>((255 - i) & 0xFF) << 8) |
               (static_cast<std::uint32_t>((i * 7) & 0xFF) << 16);
    }

    GifBuilder& Byte(int value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        return *this;
    }
    GifBuilder& Word(int value) { return Byte(value & 0xFF).Byte((value >> 8) & 0xFF); }
    GifBuilder& Bytes(std::initializer_list<int> values) {
        for (const int v : values) {
            Byte(v);
        }
        return *this;
    }
    GifBuilder& Text(const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    GifBuilder& GraphicControl(int disposal, bool transparent, int delay, int index) {
        return Bytes({'!', 0xF9, 4, (disposal << 2) | (transparent ? 1 : 0)})
            .Word(delay)
            .Bytes({index, 0});
    }
    GifBuilder& Loop(const char* identifier, int count) {
        Bytes({'!', 0xFF, 11}).Text(identifier);
        return Bytes({3, 1}).Word(count).Byte(0);
    }
    GifBuilder& Comment(const std::string& text) {
        Bytes({'!', 0xFE, static_cast<int>(text.size())}).Text(text);
        return Byte(0);
    }
    GifBuilder& PlainText() {
        Bytes({'!', 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0});
        return Bytes({2, 'h', 'i', 0});
    }
    GifBuilder& Descriptor(int left, int top, int width, int height, int packed = 0) {
        Byte(',');
        Word(left).Word(top).Word(width).Word(height);
        return Byte(packed);
    }
    // Raster data of width × height pixels, pixel (x, y) = (x + 3 y) mod colors, encoded by
    // the library's encoder (itself checked against giflib).
    GifBuilder& Raster(int width, int height, int colors, int codeSize) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
        const auto data = gif::LzwEncode(width, height, codeSize, [&](int y) {
            for (int x = 0; x < width; ++x) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x + 3 * y) % colors);
            }
            return row.data();
        });
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    GifBuilder& Trailer() { return Byte(';'); }

    std::vector<std::uint8_t> bytes;
};

// Packs codes of the given widths least significant bit first, into one sub-block run.
inline std::vector<std::uint8_t> PackCodes(int codeSizeByte,
                                           std::initializer_list<std::pair<int, int>> codes) {
    std::vector<std::uint8_t> payload;
    std::uint32_t buffer = 0;
    int count = 0;
    for (const auto& [code, bits] : codes) {
        buffer |= static_cast<std::uint32_t>(code) << count;
        count += bits;
        while (count >= 8) {
            payload.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    if (count > 0) {
        payload.push_back(static_cast<std::uint8_t>(buffer));
    }
    // The code size byte, one sub-block and the terminator.
    payload.insert(payload.begin(), static_cast<std::uint8_t>(payload.size()));
    payload.insert(payload.begin(), static_cast<std::uint8_t>(codeSizeByte));
    payload.push_back(0);
    return payload;
}

} // namespace plix::test
