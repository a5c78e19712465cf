/*
 * Checks conversions between 32-bit values and little-endian bytes. Each table case is converted
 * both ways as a byte array, then written to a MemoryStream and read back. A two-byte span keeps
 * only the low bytes, and a read with fewer than four bytes available fails.
 */
#include "core/LittleEndian.h"
#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;
};

constexpr Case kCases[] = {
    {"zero", 0, {0, 0, 0, 0}},
    {"one", 1, {1, 0, 0, 0}},
    {"each byte its own", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
    {"top bit", 0x80000000, {0, 0, 0, 0x80}},
    {"all ones", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
};

// Checked at compile time, so both conversions must be usable in constant expressions.
static_assert(core::GetLittleEndian(core::LittleEndian32(0xA1B2C3D4)) == 0xA1B2C3D4);

} // namespace

TEST(LittleEndian, FieldsInBytesAndStreams) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::LittleEndian32(c.value), c.bytes);
        EXPECT_EQ(core::GetLittleEndian(c.bytes), c.value);

        core::MemoryStream stream;
        ASSERT_TRUE(core::WriteUInt32LE(stream, c.value));
        ASSERT_EQ(stream.Size(), 4);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), stream.Bytes().begin()));
        stream.SetPosition(0);
        std::uint32_t read = 0;
        ASSERT_TRUE(core::ReadUInt32LE(stream, read));
        EXPECT_EQ(read, c.value);
    }
}

// A 16-bit field takes the low two bytes; the bytes beyond the span are untouched.
TEST(LittleEndian, NarrowFieldsAndShortReads) {
    std::array<std::uint8_t, 4> bytes{0xEE, 0xEE, 0xEE, 0xEE};
    // 0x00010018 does not fit in two bytes: only 0x18 and 0x00 are stored, the 0x01 is dropped,
    // and the last two bytes keep 0xEE.
    core::PutLittleEndian(std::span(bytes).first(2), 0x00010018);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x18, 0x00, 0xEE, 0xEE}));
    EXPECT_EQ(core::GetLittleEndian(std::span(bytes).first(2)), 0x18u);

    core::MemoryStream stream;
    stream.Write(bytes.data(), 3);
    stream.SetPosition(0);
    std::uint32_t value = 7;
    // Only three bytes are in the stream, so the four-byte read reports failure.
    EXPECT_FALSE(core::ReadUInt32LE(stream, value));
}
