#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>

using core::SeekOrigin;

namespace {

// The same contract for both kinds of stream.
void ExerciseStream(core::Stream& stream) {
    stream.WriteBuffer("hello", 5);
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(stream.Size(), 5);

    // Seek origins 0, 1, 2.
    EXPECT_EQ(stream.Seek(1, SeekOrigin::Beginning), 1);
    EXPECT_EQ(stream.Seek(2, SeekOrigin::Current), 3);
    EXPECT_EQ(stream.Seek(-1, SeekOrigin::End), 4);

    // Reading and writing interleave at the right places.
    stream.SetPosition(1);
    char two[2];
    stream.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "el");
    stream.WriteBuffer("L", 1);
    char last = 0;
    stream.ReadBuffer(&last, 1);
    EXPECT_EQ(last, 'o');

    // A write past the end fills the gap with zeros.
    stream.Seek(2, SeekOrigin::End);
    stream.WriteBuffer("!", 1);
    EXPECT_EQ(stream.Size(), 8);
    stream.SetPosition(0);
    char all[8];
    stream.ReadBuffer(all, 8);
    EXPECT_EQ(std::string(all, 8), std::string("helLo\0\0!", 8));

    // Short reads: Read returns what there is, ReadBuffer raises.
    EXPECT_EQ(stream.Read(all, 8), 0);
    stream.SetPosition(6);
    EXPECT_EQ(stream.Read(all, 8), 2);
    stream.SetPosition(6);
    EXPECT_THROW(stream.ReadBuffer(all, 3), core::EReadError);

    stream.SetSize(3);
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_LE(stream.Position(), 3);
}

} // namespace

TEST(Stream, MemoryStreamContract) {
    core::MemoryStream stream;
    ExerciseStream(stream);
    EXPECT_EQ(stream.ToString(), "hel");
}

TEST(Stream, FileStreamContract) {
    plix::test::TempDir dir;
    const std::string name = (dir / "contract.bin").string();
    {
        core::FileStream stream(name, core::FileMode::Create);
        ExerciseStream(stream);
    }
    core::MemoryStream loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(loaded.ToString(), "hel");
}

TEST(Stream, OpenErrorsNameTheFile) {
    plix::test::TempDir dir;
    const std::string missing = (dir / "missing.bin").string();
    try {
        core::FileStream stream(missing, core::FileMode::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const core::EFOpenError& error) {
        EXPECT_EQ(error.Message(), "Cannot open file \"" + missing + "\"");
    }
    EXPECT_THROW(core::FileStream((dir / "no/such/dir").string(), core::FileMode::Create),
                 core::EFCreateError);
    EXPECT_THROW(core::FileStream(dir.path().string(), core::FileMode::OpenRead),
                 core::EFOpenError);
}

TEST(Stream, CopyFromCopiesCountOrWholeSource) {
    std::vector<std::uint8_t> bytes(200000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    core::MemoryStream source(bytes);
    source.SetPosition(1000);

    core::MemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 100000), 100000);
    EXPECT_TRUE(std::equal(part.Bytes().begin(), part.Bytes().end(), bytes.begin() + 1000));

    core::MemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), 200000);
    EXPECT_TRUE(std::ranges::equal(whole.Bytes(), bytes));

    source.SetPosition(199999);
    core::MemoryStream tooMuch;
    EXPECT_THROW(tooMuch.CopyFrom(source, 2), core::EReadError);
}

// Growth from small heap blocks to mapped ones and on by remapping must keep every byte, and
// bytes that come back into use after a shrink must read as zeros, not as old contents.
TEST(Stream, MemoryStreamKeepsBytesAcrossLargeGrowthAndZeroesReusedSpace) {
    constexpr std::size_t kTotal = 5u << 20;
    std::vector<std::uint8_t> expected(kTotal);
    for (std::size_t i = 0; i < kTotal; ++i) {
        expected[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 12));
    }
    core::MemoryStream stream;
    // Uneven pieces, so that growth happens in the middle of writes.
    for (std::size_t at = 0, piece = 1; at < kTotal; piece = piece * 3 % 70001 + 1) {
        const std::size_t count = std::min(piece, kTotal - at);
        stream.WriteBuffer(expected.data() + at, static_cast<std::int64_t>(count));
        at += count;
    }
    ASSERT_TRUE(std::ranges::equal(stream.Bytes(), expected));

    // Shrink, then write past the end: the gap was written before and must be zero again.
    stream.SetSize(1000);
    stream.Seek(3u << 20, SeekOrigin::Beginning);
    stream.WriteBuffer("x", 1);
    const auto bytes = stream.Bytes();
    ASSERT_EQ(bytes.size(), (3u << 20) + 1);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 1000, expected.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + 1000, bytes.end() - 1, [](auto b) { return b == 0; }));
    EXPECT_EQ(bytes.back(), 'x');

    // Growing by SetSize also reads as zeros.
    stream.SetSize(10);
    stream.SetSize(2u << 20);
    EXPECT_TRUE(std::all_of(stream.Bytes().begin() + 10, stream.Bytes().end(),
                            [](auto b) { return b == 0; }));

    // A stream made from bytes holds a copy of them, mapped at this size.
    core::MemoryStream loaded(expected);
    EXPECT_TRUE(std::ranges::equal(loaded.Bytes(), expected));
}
