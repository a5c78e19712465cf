#include "net/MimeText.h"

#include "core/Stream.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cctype>
#include <vector>

namespace mime {

namespace {
// Longest header value written as it stands; longer ones go out as folded encoded words, so
// that no header line passes the 998 octets a line may hold.
constexpr std::size_t kLongestPlainValue = 900;
} // namespace

namespace {

// The text as UTF-8: valid UTF-8 stays as it is, anything else goes through Qt's decoder,
// which replaces the bytes that do not decode.
std::string AsUtf8(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray encoded = decoded.toUtf8();
    return {encoded.constData(), static_cast<std::size_t>(encoded.size())};
}

std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                              static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += alphabet[(bits >> 6) & 63];
        out += alphabet[bits & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned bits = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += alphabet[(bits >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// RFC 2047 encoded words (UTF-8, base64), at most 45 octets each so that a word stays within
// 75 characters, never splitting a character; several words are folded onto continuation
// lines.
std::string EncodedWords(std::string_view text) {
    const std::string utf8 = AsUtf8(text);
    std::string out;
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t end = std::min(start + 45, utf8.size());
        // Step back over continuation bytes so the word ends on a character boundary.
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            --end;
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += "=?UTF-8?B?" + Base64(std::string_view(utf8).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// An unstructured value (subject, mailer name, date): encoded words when it holds characters
// outside ASCII or is too long to stand on one line.
std::string UnstructuredValue(std::string_view value) {
    if (IsAscii(value) && value.size() <= kLongestPlainValue) {
        return std::string(value);
    }
    return EncodedWords(value);
}

// A display name: encoded words when it holds characters outside ASCII, followed by a blank
// so that the word stands apart from the address that follows. An ASCII name with characters
// that have a meaning in an address (a company name "Acme Co., Ltd." would otherwise read as
// two addresses) becomes a quoted string; a name already quoted stays as it is.
std::string DisplayName(std::string_view name) {
    // Encoded words also fold a name too long for one line of the header.
    if (!IsAscii(name) || name.size() > kLongestPlainValue) {
        return EncodedWords(name) + " ";
    }
    const bool quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    if (quoted || name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) {
        return std::string(name);
    }
    std::string result = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            result += '\\';
        }
        result += c;
    }
    return result + "\"";
}

// A recipient entry as written, its display name (the text before '<') encoded when it holds
// characters outside ASCII.
std::string EntryValue(std::string_view entry) {
    if (IsAscii(entry) && entry.size() <= kLongestPlainValue) {
        return std::string(entry);
    }
    const auto bracket = entry.find('<');
    if (bracket == std::string_view::npos) {
        return EncodedWords(entry);
    }
    std::string_view name = entry.substr(0, bracket);
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    const std::string_view address = entry.substr(bracket);
    return (name.empty() ? std::string() : DisplayName(name)) +
           (IsAscii(address) ? std::string(address) : AsUtf8(address));
}

// "Name: a,b,c"; entries go onto continuation lines when the line would be too long.
std::string AddressLine(std::string_view name, const core::StringList& entries) {
    std::vector<std::string> values;
    std::size_t length = name.size() + 2;
    for (const auto& entry : entries) {
        values.push_back(EntryValue(entry));
        length += values.back().size() + 1;
    }
    const std::string separator = length > MaxLineOctets ? ",\r\n " : ",";
    std::string line = std::string(name) + ": ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            line += separator;
        }
        line += values[i];
    }
    return line;
}

// Splits every line at each CR, LF or CR LF it contains, so that every line of the result
// ends only with the CR LF the body stream adds.
core::StringList SplitLineBreaks(const core::StringList& lines) {
    core::StringList result;
    for (const auto& line : lines) {
        if (line.find_first_of("\r\n") == std::string::npos) {
            result.Add(line);
            continue;
        }
        std::size_t start = 0;
        while (true) {
            const std::size_t end = line.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                result.Add(line.substr(start));
                break;
            }
            result.Add(line.substr(start, end - start));
            start = end +
                    ((line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n') ? 2 : 1);
        }
    }
    return result;
}

bool HasLongLine(const core::StringList& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.size() > MaxLineOctets; });
}

bool HasEightBit(const core::StringList& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return !IsAscii(line); });
}

bool HasZero(const core::StringList& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find('\0') != std::string::npos;
    });
}

bool IsUsAsciiCharset(std::string_view charset) {
    const auto equals = [charset](std::string_view name) {
        return charset.size() == name.size() &&
               std::equal(charset.begin(), charset.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    return charset.empty() || equals("us-ascii") || equals("ascii");
}

// Quoted-printable (RFC 2045 6.7): each line becomes one or more lines of at most 76
// characters, joined by soft line breaks; '=', control and 8-bit octets, and blanks at the
// end of a line are written as "=XX".
core::StringList QuotedPrintable(const core::StringList& lines) {
    static constexpr char hex[] = "0123456789ABCDEF";
    core::StringList result;
    for (const auto& line : lines) {
        std::string out;
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            const bool literal =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            const std::size_t width = literal ? 1 : 3;
            // Room for the piece and, unless it ends the line, a soft break after it.
            if (column + width > (last ? 76u : 75u)) {
                out += "=";
                result.Add(std::move(out));
                out.clear();
                column = 0;
            }
            if (literal) {
                out += static_cast<char>(c);
            } else {
                out += '=';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            column += width;
        }
        result.Add(std::move(out));
    }
    return result;
}

// Appends the lines, each followed by CR LF; a line that begins with "." gets one more "."
// (the transparency rule of SMTP).
void WriteDotStuffed(core::Stream& stream, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (text[start] == '.') {
            stream.WriteBuffer(".", 1);
        }
        stream.WriteBuffer(text.data() + start, static_cast<std::int64_t>(end - start));
        start = end;
    }
}

std::string QuotedFileName(std::string_view name) {
    std::string quoted = "\"";
    const std::string value = IsAscii(name) ? std::string(name) : EncodedWords(name);
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace mime
