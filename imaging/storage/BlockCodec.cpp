#include "imaging/storage/BlockCodec.h"
#include "imaging/storage/StreamIO_p.h"

#include "core/Exception.h"
#include "platform/imagelib/Deflate.h"

#include <zlib.h>

#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr std::uint8_t kModeNone = 1;
constexpr std::uint8_t kModeCompressed = 2;

using storage_io::ReadAll;
using storage_io::WriteAll;

// A zero-filled buffer, or nothing when memory is short.
std::optional<std::vector<Bytef>> AllocateZeroed(std::size_t size) {
    try {
        return std::vector<Bytef>(size == 0 ? 1 : size, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

bool WriteBlock(core::Stream& file, const void* data, unsigned size, std::uint8_t mode) {
    if (mode == kModeNone) {
        return false;
    }
    if (mode != kModeCompressed) {
        return WriteAll(file, data, size);
    }
    const std::span<const std::uint8_t> raw{static_cast<const std::uint8_t*>(data), size};
    return WritePackedBlock(file, PackBlock(raw), raw);
}

PackedBlock PackBlock(std::span<const std::uint8_t> raw) {
    const auto size = static_cast<unsigned>(raw.size());
    PackedBlock packed;
    // One pass into a buffer of zlib's bound (smaller buffers would make a block that compresses
    // poorly be compressed again); a block that does not shrink is stored raw.
    auto buffer = AllocateZeroed(compressBound(size));
    if (!buffer) {
        packed.ok = false;
        return packed;
    }
    uLongf length = static_cast<uLongf>(buffer->size());
    if (compress(buffer->data(), &length, raw.data(), size) == Z_OK && length < size) {
        buffer->resize(length);
        packed.zlib = std::move(*buffer);
        packed.compressed = true;
    }
    return packed;
}

bool WritePackedBlock(core::Stream& file, const PackedBlock& packed,
                      std::span<const std::uint8_t> raw) {
    if (!packed.ok) {
        return false;
    }
    const std::span<const std::uint8_t> stored = packed.compressed ? packed.zlib : raw;
    return storage_io::WriteUInt32(file, static_cast<std::uint32_t>(stored.size())) &&
           WriteAll(file, stored.data(), static_cast<std::int64_t>(stored.size()));
}

bool ReadStoredBlock(core::Stream& file, std::uint32_t size, StoredBlock& block) {
    std::uint32_t stored = 0;
    try {
        if (!storage_io::ReadUInt32(file, stored) || stored > size ||
            stored > file.Size() - file.Position()) {
            return false;
        }
        block.compressed = stored < size;
        block.bytes.resize(stored);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const core::Exception&) {
        return false;
    }
    return ReadAll(file, block.bytes.data(), stored);
}

std::optional<std::vector<std::uint8_t>> UnpackBlock(StoredBlock block, std::uint32_t size) {
    if (!block.compressed) {
        return std::move(block.bytes);
    }
    std::optional<std::vector<std::uint8_t>> raw = AllocateZeroed(size);
    if (!raw || !imagelib::ZlibInflate(block.bytes, std::span(*raw).first(size))) {
        return std::nullopt;
    }
    raw->resize(size);
    return raw;
}

bool ReadBlock(core::Stream& file, void* data, unsigned size, std::uint8_t mode) {
    if (mode == kModeNone) {
        return false;
    }
    if (mode != kModeCompressed) {
        return ReadAll(file, data, size);
    }
    std::uint32_t stored = 0;
    if (!storage_io::ReadUInt32(file, stored)) {
        return false;
    }
    if (stored == size) {
        return ReadAll(file, data, size);
    }
    // A length above the raw size is never written; taking it would leave the file position
    // inside the block, so it is refused as damage.
    if (stored > size) {
        return false;
    }
    std::unique_ptr<std::uint8_t[]> packed;
    try {
        packed = std::make_unique_for_overwrite<std::uint8_t[]>(stored == 0 ? 1 : stored);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadAll(file, packed.get(), stored)) {
        return false;
    }
    // The inflate status is checked: a damaged or short stream must not pass as pixels.
    return imagelib::ZlibInflate({packed.get(), stored}, {static_cast<std::uint8_t*>(data), size});
}
