#include "platform/imagelib/Deflate.h"

#include <libdeflate.h>

namespace imagelib {

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

} // namespace

struct ZlibCompressor::State {
    struct Deleter {
        void operator()(libdeflate_compressor* compressor) const {
            libdeflate_free_compressor(compressor);
        }
    };
    std::unique_ptr<libdeflate_compressor, Deleter> compressor;
};

ZlibCompressor::ZlibCompressor(int level) : state_(std::make_unique<State>()) {
    state_->compressor.reset(libdeflate_alloc_compressor(level));
}

ZlibCompressor::~ZlibCompressor() = default;

bool ZlibCompressor::Compress(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out) {
    libdeflate_compressor* compressor = state_->compressor.get();
    if (compressor == nullptr) {
        return false;
    }
    out.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
    const std::size_t length =
        libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size());
    out.resize(length);
    return length != 0;
}

int BalancedLevel() {
    return 7;
}

bool ZlibInflate(std::span<const std::uint8_t> packed, std::span<std::uint8_t> raw) {
    // A decompressor is small and cheap to make; one per call keeps this free of shared state.
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (decompressor == nullptr) {
        return false;
    }
    // The _ex form, like zlib's uncompress, lets bytes follow the stream; the output must fill
    // raw exactly.
    std::size_t consumed = 0;
    std::size_t length = 0;
    return libdeflate_zlib_decompress_ex(decompressor.get(), packed.data(), packed.size(),
                                         raw.data(), raw.size(), &consumed,
                                         &length) == LIBDEFLATE_SUCCESS &&
           length == raw.size();
}

} // namespace imagelib
