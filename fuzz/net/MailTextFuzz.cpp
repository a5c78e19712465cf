// Arbitrary bytes as body lines, header values and attachment data: the wire text must stay
// clean (no bare CR or LF, short lines, 7-bit) and decode back to the input.
#include "core/MemoryStream.h"
#include "net/BufferStream.h"
#include "net/MimeText.h"
#include "net/UUProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Quoted-printable decoding of the lines (soft breaks joined) back to the original lines.
core::StringList DecodeQuotedPrintable(const core::StringList& encoded) {
    core::StringList lines;
    std::string current;
    for (const auto& line : encoded) {
        bool soft = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=') {
                current += line[i];
            } else if (i + 1 == line.size()) {
                soft = true;
            } else {
                const int high = HexValue(line[i + 1]);
                const int low = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
                Check(high >= 0 && low >= 0);
                current += static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        if (!soft) {
            lines.Add(current);
            current.clear();
        }
    }
    Check(current.empty());
    return lines;
}

// Decodes CR LF-ended base64 lines, each line padded on its own.
std::string DecodeBase64Lines(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '\n') {
            buffer = 0;
            bits = 0;
            continue;
        } else {
            Check(c == '\r' || c == '=');
            continue;
        }
        buffer = ((buffer << 6) | static_cast<unsigned>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Body lines: split at bare line ends, quoted-printable, transparency rule.
    core::StringList body;
    body.Add(std::string(input));
    const core::StringList lines = mime::SplitLineBreaks(body);
    for (const auto& line : lines) {
        Check(line.find_first_of("\r\n") == std::string::npos);
    }
    const core::StringList encoded = mime::QuotedPrintable(lines);
    for (const auto& line : encoded) {
        Check(line.size() <= 76 && mime::IsAscii(line) &&
              line.find_first_of("\r\n") == std::string::npos);
    }
    Check(DecodeQuotedPrintable(encoded) == lines);

    core::MemoryStream stuffed;
    mime::WriteDotStuffed(stuffed, encoded.Text());
    const std::string wire = stuffed.ToString();
    Check(wire.find("\r\n.\r\n") == std::string::npos && !wire.starts_with(".\r\n"));

    // Header values.
    const std::string words = mime::EncodedWords(input);
    Check(mime::IsAscii(words));
    const std::string value = mime::UnstructuredValue(input);
    Check(mime::IsAscii(input) && input.size() <= 900 ? value == input : mime::IsAscii(value));

    // The encoder through the buffered stream decodes back to the input.
    core::MemoryStream source(std::span<const std::uint8_t>(data, size));
    core::MemoryStream target;
    {
        TS_BufferStream buffered(target);
        TSkUUProcessor encoder;
        encoder.InputStream = &source;
        encoder.OutputStream = &buffered;
        encoder.Encode();
    }
    Check(DecodeBase64Lines(target.ToString()) == input);
    return 0;
}
