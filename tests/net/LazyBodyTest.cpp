// The lazily encoded body: the same bytes as text plus the encoder's output for the whole file,
// however it is read, for sizes around a line and around a piece.
#include "net/LazyBody.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "net/UUProcessor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using plix::test::MessageOf;

// One piece of encoding consumes LinesPerPiece lines of BytesPerLine input bytes each. The sizes
// below sit around this number so that reads cross the seam between two pieces.
constexpr std::int64_t PieceInput = mime::LazyBody::LinesPerPiece * TSkUUProcessor::BytesPerLine;

// The same seed always gives the same bytes. `>> 24` keeps the top 8 bits of each 32-bit draw, so
// any byte value from 0 to 255 can appear, zero included.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() >> 24);
    }
    return bytes;
}

// The encoder's base64 lines for all of bytes at once.
std::string Base64Lines(const std::string& bytes) {
    // This is the reference encoding: one Encode call over all the input, so it cannot depend on
    // how the body splits its work into pieces. The encoder needs both its input and output
    // streams set before Encode runs.
    core::MemoryStream input(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    core::MemoryStream output;
    TSkUUProcessor encoder;
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    encoder.Encode();
    return output.ToString();
}

// Every file goes into the fixture's temp directory. `files` makes the names f0, f1, f2 and so on
// in order, so the first Fill call in a test always writes its bytes to f0.
class LazyBodyTest : public testing::Test {
protected:
    // A body of text, the file of bytes, text, an empty file and text; expected gets its bytes.
    void Fill(mime::LazyBody& body, const std::string& bytes, std::string& expected) {
        // Each Fill call takes two names. ReadsTheBytesOfTheWholeEncodingInAnyPieces finds them
        // again as files - 2 and files - 1.
        const auto file = temp / ("f" + std::to_string(files++));
        // The temporary ofstream closes at the end of the statement, so the bytes are on disk
        // before FileStream opens the file.
        std::ofstream(file, std::ios::binary) << bytes;
        const auto empty = temp / ("f" + std::to_string(files++));
        // The empty file tests a base64 part of size 0. Going by `expected` below, it adds no
        // bytes at all.
        std::ofstream(empty, std::ios::binary).flush();
        body.AddText("--b\r\n\r\n");
        // AddBase64 takes the size up front. Body sizes therefore come from this declared number,
        // and the path is what OnEncodeStart and OnEncodeEnd report later.
        body.AddBase64(std::make_unique<core::FileStream>(file.string(), core::FileMode::OpenRead),
                       file.string(), static_cast<std::int64_t>(bytes.size()));
        body.AddText("--b\r\n");
        body.AddText("\r\n");
        body.AddBase64(std::make_unique<core::FileStream>(empty.string(), core::FileMode::OpenRead),
                       empty.string(), 0);
        body.AddText("--b--\r\n");
        // The empty file's part encodes to nothing, so in the expected text "--b\r\n\r\n" is
        // followed directly by "--b--\r\n".
        expected = "--b\r\n\r\n" + Base64Lines(bytes) + "--b\r\n\r\n--b--\r\n";
    }

    plix::test::TempDir temp;
    int files = 0;
};

TEST_F(LazyBodyTest, ReadsTheBytesOfTheWholeEncodingInAnyPieces) {
    // 0 to 3 cover base64's three-byte groups, and 44 to 46 sit around a line. The piece sizes
    // cover a piece edge. The last size is two pieces, three more lines and 7 bytes, so it ends
    // partway through a line.
    const std::int64_t sizes[] = {0,
                                  1,
                                  2,
                                  3,
                                  44,
                                  45,
                                  46,
                                  PieceInput - 1,
                                  PieceInput,
                                  PieceInput + 1,
                                  2 * PieceInput + 45 * 3 + 7};
    for (const std::int64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(static_cast<std::size_t>(size), 11);
        // A step of 1 MiB reads the whole body in one call. 65536 and 4093 end reads at offsets
        // that shift against piece edges. 7 reads almost byte by byte.
        for (const std::int64_t step :
             {std::int64_t{1} << 20, std::int64_t{65536}, std::int64_t{4093}, std::int64_t{7}}) {
            SCOPED_TRACE(step);
            if (step == 7 && size > PieceInput) {
                continue; // byte by byte adds nothing there but time
            }
            mime::LazyBody body;
            std::string expected;
            Fill(body, bytes, expected);
            std::vector<std::string> events;
            // Only the file name is recorded, because the full path includes the temp directory.
            body.OnEncodeStart = [&](const std::string& path) {
                events.push_back("start " + std::filesystem::path(path).filename().string());
            };
            body.OnEncodeEnd = [&](const std::string& path) {
                events.push_back("end " + std::filesystem::path(path).filename().string());
            };
            // Size is right before any read, so the body knows its length without encoding
            // anything.
            ASSERT_EQ(body.Size(), static_cast<std::int64_t>(expected.size()));
            // Base64Size must predict the encoder's output length from the input size alone, for
            // every size in the list.
            EXPECT_EQ(mime::LazyBody::Base64Size(size),
                      static_cast<std::int64_t>(Base64Lines(bytes).size()));
            std::string read;
            std::string piece(static_cast<std::size_t>(step), '\0');
            // Read returns 0 only at the end. Shorter reads before that are appended and the loop
            // continues.
            for (std::int64_t got = 0; (got = body.Read(piece.data(), step)) > 0;) {
                read.append(piece.data(), static_cast<std::size_t>(got));
            }
            EXPECT_TRUE(read == expected) << read.size() << " of " << expected.size();
            EXPECT_EQ(body.Position(), body.Size());
            // These are the names of the two files the Fill call above created for this body.
            const std::string first = "f" + std::to_string(files - 2);
            const std::string second = "f" + std::to_string(files - 1);
            // The encoding events arrive in pairs, one file after the other, so the first file is
            // finished before the second starts. The empty file gets its pair as well.
            EXPECT_EQ(events, (std::vector<std::string>{"start " + first, "end " + first,
                                                        "start " + second, "end " + second}));
        }
    }
}

TEST_F(LazyBodyTest, ReadsAnyPositionInAnyOrder) {
    const std::string bytes = RandomBytes(3 * PieceInput + 100, 5);
    mime::LazyBody body;
    std::string expected;
    Fill(body, bytes, expected);
    std::mt19937 random(9);
    for (int i = 0; i < 300; ++i) {
        // Positions run up to 10 bytes past the end, so some reads start at or beyond it.
        const auto position = static_cast<std::int64_t>(random() % (expected.size() + 10));
        const auto length = static_cast<std::int64_t>(random() % 100000);
        // Seeks go anywhere, including back into pieces that were already encoded. The read must
        // still return the same bytes.
        body.SetPosition(position);
        std::string piece(static_cast<std::size_t>(length), '\0');
        const std::int64_t got = body.Read(piece.data(), length);
        // `substr` clips at the end, so `want` holds only the bytes that are left. Past the end it
        // is empty and Read must return 0.
        const std::string want = position < static_cast<std::int64_t>(expected.size())
                                     ? expected.substr(static_cast<std::size_t>(position),
                                                       static_cast<std::size_t>(length))
                                     : std::string();
        ASSERT_EQ(got, static_cast<std::int64_t>(want.size())) << position << "+" << length;
        ASSERT_TRUE(piece.substr(0, want.size()) == want) << position << "+" << length;
    }
    // An offset of -3 from End lands 3 bytes before the end.
    EXPECT_EQ(body.Seek(-3, core::SeekOrigin::End), body.Size() - 3);
    // The body only produces bytes. A write raises EStreamError.
    EXPECT_THROW(body.Write("x", 1), core::EStreamError);
}

TEST_F(LazyBodyTest, FileCutShortSinceItWasAddedIsAReadError) {
    const std::string bytes = RandomBytes(2 * PieceInput, 3);
    mime::LazyBody body;
    std::string expected;
    Fill(body, bytes, expected);
    // f0 is the file Fill wrote these bytes to. It now holds one piece plus 10 bytes, while the
    // body still counts on the size declared when it was added.
    std::filesystem::resize_file(temp / "f0", PieceInput + 10);
    // ReadBuffer asks for the whole declared size at once, so any short read turns into an error.
    std::string all(static_cast<std::size_t>(body.Size()), '\0');
    // The first piece is whole; the second ends early and must not pass for whole.
    EXPECT_EQ(MessageOf<core::EReadError>([&] { body.ReadBuffer(all.data(), body.Size()); }),
              "Stream read error");
}

} // namespace
