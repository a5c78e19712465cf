// The encoder's base64 and UU lines, checked against Python's base64/binascii modules on
// random data of many lengths, and its stream handling.
#include "net/UUProcessor.h"
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "net/BufferStream.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Each byte keeps the low eight bits of one 32-bit Mersenne Twister draw, so a given count and
// seed always give the same bytes; the Python comparison relies on this to rebuild the data
// instead of keeping it.
std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Reads the whole file as raw bytes; a missing file yields an empty string, which then fails the
// comparison instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes data held in memory and returns all the encoder wrote; the position check holds Encode
// to leaving its output rewound to 0, which the later stream tests also expect.
std::string Encode(std::span<const std::uint8_t> data, UUMethods method) {
    core::MemoryStream input(data);
    core::MemoryStream output;
    TSkUUProcessor encoder;
    encoder.SetMethod(method);
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    encoder.Encode();
    EXPECT_EQ(output.Position(), 0) << "the output is rewound";
    return output.ToString();
}

// Python writes, for every "<n>.bin", the expected base64 lines ("<n>.b64": one standard
// base64 line per 45 input bytes, CR LF ended) and UU lines ("<n>.uu": binascii's line cut
// after the characters that carry data, then the back-quote line).
constexpr const char* ReferenceScript = R"(
import base64, binascii, sys, pathlib
for name in sys.argv[1:]:
    data = pathlib.Path(name + '.bin').read_bytes()
    b64 = b''.join(base64.b64encode(data[i:i + 45]) + b'\r\n' for i in range(0, len(data), 45))
    pathlib.Path(name + '.b64').write_bytes(b64)
    uu = b''
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        n = len(chunk)
        keep = 1 + n // 3 * 4 + (0, 2, 3)[n % 3]
        uu += binascii.b2a_uu(chunk, backtick=True)[:keep] + b'\r\n'
    pathlib.Path(name + '.uu').write_bytes(uu + b'`\r\n')
)";

// Lengths sit on and beside multiples of 3 (one base64 group) and 45 (bytes per line), e.g. 44,
// 45, 46 and 89, 90, 91, with 0 and sizes around 4096 and 32768 so that larger block boundaries
// are crossed too.
TEST(UUProcessor, MatchesPythonOnRandomDataOfManyLengths) {
    const std::vector<std::size_t> lengths = {
        0,  1,   2,   3,   4,    5,    44,   45,    46,    47,    48,     89,    90,
        91, 134, 135, 136, 1000, 4095, 4096, 32767, 32768, 32769, 100003, 262144};
    plix::test::TempDir dir;
    QStringList arguments = {"-c", ReferenceScript};
    for (const std::size_t length : lengths) {
        // The seed is length + 17; the second loop regenerates the same bytes from the same seed,
        // so both loops must derive it the same way.
        const auto data = RandomBytes(length, static_cast<unsigned>(length) + 17);
        std::ofstream(dir / (std::to_string(length) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        // Only the base path is passed; the script adds .bin, .b64 and .uu to it.
        arguments << QString::fromStdString((dir / std::to_string(length)).string());
    }
    QProcess python;
    // One Python run handles every length, with the script given inline through -c; a hang of 30
    // seconds or a non-zero exit (its stderr shown) stops the test before any comparison.
    python.start("/usr/bin/python3", arguments);
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    for (const std::size_t length : lengths) {
        SCOPED_TRACE("length " + std::to_string(length));
        const auto data = RandomBytes(length, static_cast<unsigned>(length) + 17);
        EXPECT_EQ(Encode(data, UUMethods::uuMime),
                  ReadFile(dir / (std::to_string(length) + ".b64")));
        EXPECT_EQ(Encode(data, UUMethods::uuCode),
                  ReadFile(dir / (std::to_string(length) + ".uu")));
    }
}

TEST(UUProcessor, LineShapes) {
    struct Case {
        const char* name;
        std::string input;
        UUMethods method;
        std::string expected;
    };
    // Worked by hand: "Man" becomes TWFu; empty base64 writes nothing, while UU still writes the
    // closing back-quote line; a UU line starts with a length character ('!' for one byte) and has
    // no filler past the data characters; zero-valued 6-bit groups come out as back-quotes, not
    // spaces.
    const Case cases[] = {
        {"empty base64 gives no line", "", UUMethods::uuMime, ""},
        {"empty UU gives the closing line", "", UUMethods::uuCode, "`\r\n"},
        {"three bytes", "Man", UUMethods::uuMime, "TWFu\r\n"},
        {"one byte pads twice", "M", UUMethods::uuMime, "TQ==\r\n"},
        {"two bytes pad once", "Ma", UUMethods::uuMime, "TWE=\r\n"},
        {"UU one byte, no filler", "M", UUMethods::uuCode, "!30\r\n`\r\n"},
        {"UU zero bits use the back-quote", std::string(3, '\0'), UUMethods::uuCode,
         "#````\r\n`\r\n"},
        {"46 bytes make a second line", std::string(46, 'a'), UUMethods::uuMime,
         [] {
             std::string line;
             for (int i = 0; i < 15; ++i) {
                 line += "YWFh";
             }
             return line + "\r\nYQ==\r\n";
         }()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string got =
            Encode({reinterpret_cast<const std::uint8_t*>(test.input.data()), test.input.size()},
                   test.method);
        EXPECT_EQ(got, test.expected);
    }
    // A full 45-byte UU line is 'M', 60 data characters and CR LF, followed by the 3-byte closing
    // line: 66 bytes in all.
    const std::string uu45 = Encode(RandomBytes(45, 1), UUMethods::uuCode);
    EXPECT_EQ(uu45.front(), 'M');
    EXPECT_EQ(uu45.size(), 1u + 60 + 2 + 3);
    EXPECT_TRUE(uu45.ends_with("\r\n`\r\n"));
}

// 200000 bytes go through a TS_BufferStream wrapped around target, so the result must match a
// direct encode once the buffered stream has passed everything on.
TEST(UUProcessor, EncodesThroughABufferedStreamAndFiresEvents) {
    const auto data = RandomBytes(200000, 5);
    core::MemoryStream input(data);
    core::MemoryStream target;
    int begins = 0;
    int ends = 0;
    {
        TS_BufferStream buffered(target);
        TSkUUProcessor encoder;
        encoder.InputStream = &input;
        encoder.OutputStream = &buffered;
        encoder.OnBeginEncode = [&](QObject* sender) {
            EXPECT_EQ(sender, &encoder);
            ++begins;
        };
        encoder.OnEndEncode = [&](QObject*) { ++ends; };
        // Moving the input off 0 shows, through the final comparison with an encode from a fresh
        // stream, that reading starts at position 0.
        input.SetPosition(1234); // the encoder starts from the beginning anyway
        encoder.Encode();
        // Rewinding the buffered output has written everything through.
        EXPECT_EQ(buffered.Position(), 0);
    }
    // The counts and bytes are checked after the inner block, once the buffered stream and encoder
    // are destroyed.
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(target.ToString(), Encode(data, UUMethods::uuMime));
}

// A stream whose reads fail part-way, as a file on a failing disk would.
class FailingStream : public core::MemoryStream {
public:
    using core::MemoryStream::MemoryStream;
    // Reads throw once the position reaches 90; everything before that reads normally.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        if (Position() >= 90) {
            throw core::EReadError("Stream read error");
        }
        return core::MemoryStream::Read(buffer, count);
    }
};

TEST(UUProcessor, ReadErrorStillEndsTheEncodingAndRewindsTheOutput) {
    const auto data = RandomBytes(500, 9);
    FailingStream input(data);
    core::MemoryStream output;
    TSkUUProcessor encoder;
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    int ends = 0;
    encoder.OnEndEncode = [&](QObject*) { ++ends; };
    EXPECT_THROW(encoder.Encode(), core::EReadError);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(output.Position(), 0);
    // Two base64 lines of 60 characters plus CR LF each, 124 bytes, were written before the throw,
    // and the end event still fired with the output rewound.
    EXPECT_EQ(output.Size(), 2 * 62) << "the two lines before the failure";

    // An encoder with neither stream assigned throws a core::Exception.
    TSkUUProcessor unset;
    EXPECT_THROW(unset.Encode(), core::Exception);
}

// A file that shrinks while it is encoded: its data ends before the size it announced.
TEST(UUProcessor, InputEndingBeforeItsSizeIsAReadError) {
    // Lets reads return data only up to position 100 and zero bytes after it, while the stream
    // still holds 500 bytes; the encoder must report this short read as an EReadError, not treat
    // it as the end.
    class ShortStream : public core::MemoryStream {
    public:
        using core::MemoryStream::MemoryStream;
        std::int64_t Read(void* buffer, std::int64_t count) override {
            const std::int64_t allowed =
                std::max<std::int64_t>(0, std::min(count, 100 - Position()));
            return core::MemoryStream::Read(buffer, allowed);
        }
    };
    const auto data = RandomBytes(500, 3);
    ShortStream input(data);
    core::MemoryStream output;
    TSkUUProcessor encoder;
    encoder.InputStream = &input;
    encoder.OutputStream = &output;
    EXPECT_THROW(encoder.Encode(), core::EReadError);
}

} // namespace
