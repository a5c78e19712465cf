// Whole-buffer zlib streams: what the compressor writes any zlib reader takes, what zlib writes
// the inflater takes, and a stream that is damaged, cut short or of another length is refused.

#include "platform/imagelib/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs of a byte between random stretches, so that the stream has both matches and literals.
Bytes MixedBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Blocks of 97 bytes take turns: even blocks are random, odd blocks repeat their block
        // number, so bytes 97 to 193 are all 1.
        bytes[i] = (i / 97) % 2 == 0 ? static_cast<std::uint8_t>(random())
                                     : static_cast<std::uint8_t>(i / 97);
    }
    return bytes;
}

Bytes ZlibOwnStream(const Bytes& raw) {
    // compressBound gives the largest size compress can write; length then returns the size
    // actually written.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(length);
    EXPECT_EQ(compress(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(length);
    return packed;
}

TEST(Deflate, StreamsRoundTripThroughZlibBothWays) {
    // 196608 is three times 65536, so the last size runs 13 bytes past a multiple of 65536.
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{301},
                                   std::size_t{65536}, std::size_t{196608 + 13}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes raw = MixedBytes(size, static_cast<unsigned>(size));
        for (const int level : {1, 6, 9, imagelib::BalancedLevel()}) {
            SCOPED_TRACE("level " + std::to_string(level));
            imagelib::ZlibCompressor compressor(level);
            Bytes packed;
            ASSERT_TRUE(compressor.Compress(raw, packed));
            // zlib reads what the compressor wrote ...
            Bytes back(size);
            // uncompress takes the buffer's capacity in length and returns the number of bytes
            // written in it.
            uLongf length = size;
            ASSERT_EQ(
                uncompress(back.data(), &length, packed.data(), static_cast<uLong>(packed.size())),
                Z_OK);
            EXPECT_EQ(length, size);
            EXPECT_EQ(back, raw);
            // ... and the inflater reads it too.
            Bytes again(size);
            // The output vector is sized to the expected length before the call.
            ASSERT_TRUE(imagelib::ZlibInflate(packed, again));
            EXPECT_EQ(again, raw);
        }
        Bytes fromZlib(size);
        // Streams written by zlib itself must inflate too.
        ASSERT_TRUE(imagelib::ZlibInflate(ZlibOwnStream(raw), fromZlib));
        EXPECT_EQ(fromZlib, raw);
    }
}

TEST(Deflate, InflateRefusesWhatIsNotTheWholeStreamOfTheGivenLength) {
    const Bytes raw = MixedBytes(5000, 3);
    const Bytes packed = ZlibOwnStream(raw);
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t size;
        bool taken;
    };
    Bytes flipped = packed;
    // A bit flipped in the middle of the compressed data.
    flipped[flipped.size() / 2] ^= 0x10;
    Bytes badChecksum = packed;
    // A zlib stream ends with its Adler-32 checksum, so this damages only the checksum.
    badChecksum.back() ^= 0x01;
    Bytes trailing = packed;
    // The stream followed by three extra bytes, which the inflater must accept.
    trailing.insert(trailing.end(), {1, 2, 3});
    const Case cases[] = {
        {"as written", packed, raw.size(), true},
        {"bytes after the stream (as zlib's uncompress)", trailing, raw.size(), true},
        {"one byte more expected", packed, raw.size() + 1, false},
        {"one byte less expected", packed, raw.size() - 1, false},
        {"cut short", Bytes(packed.begin(), packed.end() - 5), raw.size(), false},
        {"a bit flipped inside", flipped, raw.size(), false},
        {"checksum wrong", badChecksum, raw.size(), false},
        {"empty", Bytes{}, raw.size(), false},
        {"raw bytes, not a stream", raw, raw.size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output's size is the length the inflater must produce exactly: one byte more or less
        // is refused.
        Bytes out(c.size);
        const bool taken = imagelib::ZlibInflate(c.stream, out);
        EXPECT_EQ(taken, c.taken);
        if (taken) {
            EXPECT_EQ(out, raw);
        }
    }
}

} // namespace
