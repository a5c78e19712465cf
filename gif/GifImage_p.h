#pragma once
// Private to the GIF picture's source files: the fixed error texts, the limits, and the small
// byte writers and grey rules that reading, decoding, encoding and writing share.

#include "core/Exception.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "gif/GifData.h"
#include "platform/gdi/Color.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gif {

inline constexpr char kUnknownVersion[] = "Unknown GIF version";
inline constexpr char kEncodingError[] = "GIF image encoding error";
inline constexpr char kCorruptData[] = "GIF encoded data is corrupt";
inline constexpr char kCodeSizeRange[] = "GIF code size not in range 2 to 9";
inline constexpr char kWrongColorCount[] = "Wrong number of colors; must be a power of 2";
inline constexpr char kNoData[] = "No GIF Data to write";
inline constexpr char kCannotResize[] = "Cannot change the Size of a GIF image";
inline constexpr char kStreamRead[] = "Stream read error";
inline constexpr char kTooLarge[] = "GIF image is too large";
// Largest frame we agree to decode, and the most pixels the decoded frames of one image may
// hold together: a small hostile file (a few bytes per huge frame) must not make us allocate
// gigabytes.
inline constexpr std::int64_t kMaxFramePixels = std::int64_t{1} << 28;
inline constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 28;
inline constexpr int kMaxRepeatCount = 30000;

[[noreturn]] inline void Fail(const char* message) {
    throw core::EInvalidGraphicOperation(message);
}

inline std::uint8_t GrayLevel(int red, int green, int blue) {
    return static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
}

inline gdi::ColorRef GrayColor(gdi::ColorRef color) {
    if (color == gdi::clNone) {
        return color;
    }
    const std::uint8_t level =
        GrayLevel(gdi::GetRValue(color), gdi::GetGValue(color), gdi::GetBValue(color));
    return gdi::RGB(level, level, level);
}

// Every used entry of the table becomes its own grey level.
inline void GrayTable(TGIFColorTable& table) {
    for (std::size_t i = 0; i < table.Count; ++i) {
        const std::uint8_t level =
            GrayLevel(table.Colors[3 * i], table.Colors[3 * i + 1], table.Colors[3 * i + 2]);
        table.Colors[3 * i] = table.Colors[3 * i + 1] = table.Colors[3 * i + 2] = level;
    }
}

inline bool IsGraphicControl(const TExtension& extension) {
    return extension.Kind == TExtensionKind::ekGraphicControl;
}

inline void PutByte(core::Stream& stream, std::uint8_t value) {
    stream.WriteBuffer(&value, 1);
}

inline void PutWord(core::Stream& stream, int value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8)};
    stream.WriteBuffer(bytes, 2);
}

inline void PutColorTable(core::Stream& stream, const TGIFColorTable& table, int bits) {
    stream.WriteBuffer(table.Colors.data(), 3 * (1 << bits));
}

// Data sub-blocks of at most 255 bytes each, empty lines skipped, then the terminator.
inline void PutSubBlocks(core::Stream& stream, const core::StringList& lines) {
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

} // namespace gif
