#pragma once
// Text rules of a mail message on the wire: checks for line breaks, RFC 2047 encoded words
// for header values outside ASCII, address header lines, body lines split at bare line ends,
// quoted-printable (RFC 2045) and the SMTP transparency rule.

#include "core/StringList.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace core {
class Stream;
}

namespace mime {

// Longest line of text RFC 5321 allows, without its CR LF.
inline constexpr std::size_t MaxLineOctets = 998;

// Whether the text holds a CR, an LF or a zero character.
bool HasLineBreak(std::string_view text);
bool IsAscii(std::string_view text);

// RFC 2047 encoded words (UTF-8, base64) of at most 75 characters, several folded onto
// continuation lines. Text that is not valid UTF-8 is decoded with replacement characters.
std::string EncodedWords(std::string_view text);
// An unstructured value (subject, mailer name, date): as it is, or encoded words when it
// holds characters outside ASCII or is too long for one line.
std::string UnstructuredValue(std::string_view value);
// A display name before "<address>": as it is, quoted when it holds address punctuation, or
// encoded words and a blank when it holds characters outside ASCII.
std::string DisplayName(std::string_view name);
// A recipient entry as written, with the display name before '<' encoded when needed.
std::string EntryValue(std::string_view entry);
// "Name: a,b,c"; entries go onto continuation lines when the line would be too long.
std::string AddressLine(std::string_view name, const core::StringList& entries);

// Splits every line at each CR, LF or CR LF it contains.
core::StringList SplitLineBreaks(const core::StringList& lines);
bool HasLongLine(const core::StringList& lines);
// Whether a line holds a byte 0x80 or above.
bool HasEightBit(const core::StringList& lines);
// Whether a line holds a zero byte.
bool HasZero(const core::StringList& lines);
// Whether a charset name says US-ASCII ("us-ascii", "ascii" in any case, or empty, which
// means US-ASCII in MIME).
bool IsUsAsciiCharset(std::string_view charset);
// Quoted-printable lines of at most 76 characters, joined by soft line breaks.
core::StringList QuotedPrintable(const core::StringList& lines);
// Writes the CR LF-ended lines of text, a line that begins with "." getting one more ".".
void WriteDotStuffed(core::Stream& stream, std::string_view text);
// A file name as a quoted string, encoded words when it holds characters outside ASCII.
std::string QuotedFileName(std::string_view name);

} // namespace mime
