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
    // The smallest buffer first: a block that compresses to a quarter or less is done after
    // one attempt; the larger buffers are tried only for blocks that compress less well.
    std::optional<std::vector<Bytef>> packed;
    uLongf packedLength = 0;
    for (unsigned divisor = 4; divisor >= 1; --divisor) {
        const unsigned capacity = size / divisor;
        auto buffer = AllocateZeroed(capacity);
        if (!buffer) {
            return false;
        }
        uLongf length = capacity;
        if (compress(buffer->data(), &length, static_cast<const Bytef*>(data), size) == Z_OK) {
            packed = std::move(buffer);
            packedLength = length;
            break;
        }
    }
    if (packed && packedLength < size) {
        return storage_io::WriteUInt32(file, static_cast<std::uint32_t>(packedLength)) &&
               WriteAll(file, packed->data(), static_cast<std::int64_t>(packedLength));
    }
    return storage_io::WriteUInt32(file, size) && WriteAll(file, data, size);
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
