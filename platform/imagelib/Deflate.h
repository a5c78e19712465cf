#pragma once
// Whole-buffer zlib streams (RFC 1950): made by libdeflate when it was found at build time,
// which deflates and inflates several times faster than zlib, else by zlib. Both write and
// read the same format; the bytes a compressor writes may differ between the two, so
// callers whose stored bytes are a contract keep zlib's own compress().

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace imagelib {

// One compressor at a fixed level (1 to 9); it keeps its work tables between calls, so one per
// thread serves every block that thread compresses.
class ZlibCompressor {
public:
    explicit ZlibCompressor(int level);
    ~ZlibCompressor();
    ZlibCompressor(const ZlibCompressor&) = delete;
    ZlibCompressor& operator=(const ZlibCompressor&) = delete;

    // Replaces out with the zlib stream of raw; false when no stream could be made.
    bool Compress(std::span<const std::uint8_t> raw, std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The level that makes streams about as small as zlib's default level 6 does, at the least
// cost: 7 with libdeflate (whose level 6 writes markedly larger streams of smooth pictures, in
// about the same time), 6 with zlib.
int BalancedLevel();

// Inflates one zlib stream into raw. True only when the stream is whole, its checksum holds
// and it inflates to exactly raw.size() bytes; otherwise raw's content is unspecified.
bool ZlibInflate(std::span<const std::uint8_t> packed, std::span<std::uint8_t> raw);

} // namespace imagelib
