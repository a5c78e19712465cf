/*
 * Provides the Deflate.h calls through zlib: the compressor only remembers its level, and each
 * call runs zlib's one-shot compress2 or uncompress over whole buffers.
 */
#include "platform/imagelib/Deflate.h"

#include <zlib.h>

namespace imagelib {

struct ZlibCompressor::State {
    int level = 6;
};

ZlibCompressor::ZlibCompressor(int level) : state_(std::make_unique<State>()) {
    state_->level = level;
}

ZlibCompressor::~ZlibCompressor() = default;

bool ZlibCompressor::Compress(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
    // compressBound gives the largest stream raw can produce, so compress2 never runs out of room.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    out.resize(length);
    const bool ok = compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()),
                              state_->level) == Z_OK;
    // On failure out is left empty.
    out.resize(ok ? length : 0);
    return ok;
}

int BalancedLevel() {
    return 6; // zlib's own default
}

bool ZlibInflate(std::span<const std::uint8_t> packed, std::span<std::uint8_t> raw) {
    uLongf length = raw.size();
    return uncompress(raw.data(), &length, packed.data(), static_cast<uLong>(packed.size())) ==
               Z_OK &&
           length == raw.size();
}

} // namespace imagelib
