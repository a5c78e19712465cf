#pragma once
// Little-endian fields, the byte order of every file this system stores (swap and undo files,
// tiled streams, layer files): fields put into and taken from bytes, and whole 32-bit fields
// written to and read from a stream. A short count is false; errors the stream raises pass
// through to the caller, whose policy they are.

#include "core/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace core {

// Puts the low bytes.size() bytes of value into bytes, least significant first.
constexpr void PutLittleEndian(std::span<std::uint8_t> bytes, std::uint32_t value) {
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// The value of up to four bytes, least significant first.
constexpr std::uint32_t GetLittleEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

constexpr std::array<std::uint8_t, 4> LittleEndian32(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    PutLittleEndian(bytes, value);
    return bytes;
}

inline bool WriteUInt32LE(Stream& stream, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = LittleEndian32(value);
    return stream.Write(bytes.data(), 4) == 4;
}

inline bool ReadUInt32LE(Stream& stream, std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes{};
    if (stream.Read(bytes.data(), 4) != 4) {
        return false;
    }
    value = GetLittleEndian(bytes);
    return true;
}

} // namespace core
