#pragma once
// Whole reads and writes of the storage's files, reporting every failure (a short count or an
// error the stream raises) as false, and their little-endian 32-bit fields.

#include "core/Exception.h"
#include "core/LittleEndian.h"
#include "core/Stream.h"

#include <array>
#include <cstdint>

namespace storage_io {

inline bool WriteAll(core::Stream& file, const void* data, std::int64_t count) {
    try {
        return file.Write(data, count) == count;
    } catch (const core::Exception&) {
        return false;
    }
}

inline bool ReadAll(core::Stream& file, void* data, std::int64_t count) {
    try {
        return file.Read(data, count) == count;
    } catch (const core::Exception&) {
        return false;
    }
}

inline bool WriteUInt32(core::Stream& file, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = core::LittleEndian32(value);
    return WriteAll(file, bytes.data(), 4);
}

inline bool ReadUInt32(core::Stream& file, std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes{};
    if (!ReadAll(file, bytes.data(), 4)) {
        return false;
    }
    value = core::GetLittleEndian(bytes);
    return true;
}

} // namespace storage_io
