/*
 * Tests WriteBlock and ReadBlock. A block is a four-byte little-endian length followed by a
 * payload of either zlib data or the raw bytes. The helpers make seeded random data, partly random
 * data and hand-built blocks, and read a stored length back. The tests cover round trips in modes
 * 0, 2 and 7, and which data ends up compressed in mode 2. They also check that a length equal to
 * the size means raw bytes, that mode 1 is refused, that broken or lying blocks fail without
 * reading past their end, and that short writes make WriteBlock fail.
 */
#include "imaging/storage/BlockCodec.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The fixed seed gives the same bytes on every run.
std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Bytes that deflate to roughly 40 % of their size: more than the quarter-size buffer holds,
// so the codec has to go on to the larger buffers.
std::vector<std::uint8_t> HalfRandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Two of every five bytes are random and the other three are zero.
        bytes[i] = (i % 5 < 2) ? static_cast<std::uint8_t>(random()) : 0;
    }
    return bytes;
}

// Reads the first four bytes of the stream as the length, least significant byte first.
std::uint32_t StoredLength(const core::MemoryStream& stream) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) {
        length = (length << 8) | stream.Bytes()[static_cast<std::size_t>(i)];
    }
    return length;
}

// Writes the length little-endian, then the payload. The length need not match the payload, which
// lets tests build blocks that lie about their length.
std::vector<std::uint8_t> Block(std::uint32_t length, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> block(4 + payload.size());
    for (int i = 0; i < 4; ++i) {
        block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    std::copy(payload.begin(), payload.end(), block.begin() + 4);
    return block;
}

// compressBound gives zlib's worst-case output size; the buffer is then cut to the length actually
// produced.
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packed(compressBound(data.size()));
    uLongf length = packed.size();
    EXPECT_EQ(compress(packed.data(), &length, data.data(), data.size()), Z_OK);
    packed.resize(length);
    return packed;
}

} // namespace

TEST(BlockCodec, RoundTripsInEveryMode) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"zeros", std::vector<std::uint8_t>(4096, 0)},
        {"random", RandomBytes(4099, 1)},
        {"half random", HalfRandomBytes(30000, 2)},
        {"one byte", {0x5A}},
        {"three bytes", {1, 2, 3}},
        {"empty", {}},
    };
    for (const std::uint8_t mode : {0, 2, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
            core::MemoryStream stream;
            const auto size = static_cast<unsigned>(c.data.size());
            ASSERT_TRUE(WriteBlock(stream, c.data.data(), size, mode));
            // The tail written after the block must still be intact, and next in line, once the
            // block has been read.
            stream.Write("tail", 4); // a following block must not be touched
            stream.SetPosition(0);
            // The buffer has one byte more than the data, filled with 0xEE.
            std::vector<std::uint8_t> back(c.data.size() + 1, 0xEE);
            ASSERT_TRUE(ReadBlock(stream, back.data(), size, mode));
            back.pop_back();
            EXPECT_EQ(back, c.data);
            char tail[4] = {};
            ASSERT_EQ(stream.Read(tail, 4), 4);
            EXPECT_EQ(std::memcmp(tail, "tail", 4), 0);
        }
    }
}

TEST(BlockCodec, CompressedLayoutTriesLargerBuffersAndFallsBackToRaw) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool compressed;
    };
    const Case cases[] = {
        {"zeros fit the quarter buffer", std::vector<std::uint8_t>(8000, 0), true},
        {"40 percent needs the half buffer", HalfRandomBytes(30000, 3), true},
        {"random is stored raw", RandomBytes(5000, 4), false},
        {"tiny is stored raw", {9, 9, 9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::MemoryStream stream;
        const auto size = static_cast<unsigned>(c.data.size());
        ASSERT_TRUE(WriteBlock(stream, c.data.data(), size, 2));
        const std::uint32_t length = StoredLength(stream);
        // The stream holds exactly the four-byte header plus length bytes of payload.
        ASSERT_EQ(stream.Bytes().size(), 4u + length);
        const auto payload = stream.Bytes().subspan(4);
        // A compressed payload is shorter than the data and inflates with plain zlib uncompress.
        if (c.compressed) {
            EXPECT_LT(length, size);
            std::vector<std::uint8_t> inflated(size);
            uLongf inflatedLength = size;
            ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, payload.data(), length), Z_OK);
            EXPECT_EQ(inflated, c.data);
        } else {
            // A raw payload has a length equal to the size and holds the data unchanged.
            EXPECT_EQ(length, size);
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), c.data.begin()));
        }
    }
}

TEST(BlockCodec, StoredLengthEqualToSizeIsReadRaw) {
    // Raw bytes that happen to look like a zlib header must still be taken as they are.
    const auto raw = Deflate(std::vector<std::uint8_t>(100, 7));
    // The stored length equals the size passed to ReadBlock, so the payload is copied as it is
    // rather than inflated.
    core::MemoryStream stream(Block(static_cast<std::uint32_t>(raw.size()), raw));
    std::vector<std::uint8_t> back(raw.size());
    ASSERT_TRUE(ReadBlock(stream, back.data(), static_cast<unsigned>(back.size()), 2));
    EXPECT_EQ(back, raw);
}

TEST(BlockCodec, ModeOneDoesNothing) {
    core::MemoryStream stream;
    std::uint8_t data[16] = {1, 2, 3};
    // Mode 1 writes nothing and reports false; on reading, it leaves both the stream position and
    // the buffer untouched.
    EXPECT_FALSE(WriteBlock(stream, data, sizeof data, 1));
    EXPECT_EQ(stream.Size(), 0);
    core::MemoryStream full(Block(16, std::vector<std::uint8_t>(16, 4)));
    EXPECT_FALSE(ReadBlock(full, data, sizeof data, 1));
    EXPECT_EQ(full.Position(), 0);
    EXPECT_EQ(data[0], 1);
}

TEST(BlockCodec, RejectsTruncatedAndLyingBlocksWithoutOverReading) {
    const std::vector<std::uint8_t> original(1000, 0x33);
    const auto packed = Deflate(original);
    const auto shortPacked = Deflate(std::vector<std::uint8_t>(999, 0x33));
    std::vector<std::uint8_t> garbage = RandomBytes(50, 5);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::int64_t maxPosition; // the reader may not go past this
    };
    // Each case gives the furthest position the reader may reach. In the first case, only two
    // length bytes exist, so the 0xAB padding forms the upper bytes and the length lands far above
    // 1000; the reader must stop after the header. A length of 5000 is likewise refused. In the
    // raw case, the length 1000 equals the size, but only 600 + 64 bytes follow. The last case
    // inflates to 999 bytes where 1000 are expected.
    std::vector<Case> cases = {
        {"length running into foreign bytes", {0x10, 0x00}, 4},
        {"compressed bytes cut short",
         Block(static_cast<std::uint32_t>(packed.size()),
               std::span(packed).first(packed.size() / 2)),
         static_cast<std::int64_t>(4 + packed.size())},
        {"raw bytes cut short", Block(1000, std::vector<std::uint8_t>(600, 1)), 1004},
        {"length above the size", Block(5000, std::vector<std::uint8_t>(5000, 1)), 4},
        {"garbage instead of zlib", Block(50, garbage), 54},
        {"inflates to fewer bytes",
         Block(static_cast<std::uint32_t>(shortPacked.size()), shortPacked),
         static_cast<std::int64_t>(4 + shortPacked.size())},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes after the block belong to someone else; a sound reader never reaches them.
        c.file.resize(c.file.size() + 64, 0xAB);
        core::MemoryStream stream(c.file);
        std::vector<std::uint8_t> back(original.size());
        EXPECT_FALSE(ReadBlock(stream, back.data(), static_cast<unsigned>(back.size()), 2));
        EXPECT_LE(stream.Position(), c.maxPosition);
    }
}

namespace {
// A file whose writes fail after a number of bytes, as on a full disk.
class FullDisk : public core::Stream {
public:
    // At most room bytes are accepted in total; after that, Write returns fewer bytes than asked.
    // Read and Seek return 0.
    explicit FullDisk(std::int64_t room) : room_(room) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        const std::int64_t written = std::min(count, room_);
        room_ -= written;
        return written;
    }
    std::int64_t Seek(std::int64_t, core::SeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}

private:
    std::int64_t room_;
};
} // namespace

TEST(BlockCodec, FailedWritesAreReported) {
    const auto data = RandomBytes(300, 6);
    // Room 0 fails on the header and room 2 fails partway through it. Room 100 fails inside the
    // 300-byte payload, which mode 2 stores raw for random data.
    for (const std::int64_t room : {0, 2, 100}) {
        for (const std::uint8_t mode : {0, 2}) {
            SCOPED_TRACE("room " + std::to_string(room) + ", mode " + std::to_string(mode));
            FullDisk disk(room);
            EXPECT_FALSE(WriteBlock(disk, data.data(), static_cast<unsigned>(data.size()), mode));
        }
    }
}
