/*
 * Reads and writes the colour record, converts its user texts between stored code-page bytes and
 * Unicode, and renumbers Pantone kinds. Fields go through ReadField and WriteField, which build
 * little-endian values byte by byte whatever the host order, and texts through a 16-bit length
 * prefix. Text conversion runs through a small iconv wrapper that appends its output in 256-byte
 * pieces; EncodeText refuses at the first failure, while DecodeText replaces the failing byte and
 * goes on. The setters all pass through Set, which frees old user texts before the kind word
 * changes.
 */
#include "imaging/colour/ColorData.h"

#include "core/Stream.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>

// Used by position only: PantoneToQVColor turns a match at zero-based index i into number i + 21,
// so the first entry, 11, becomes 21 and the last, 1020 at index 147, becomes 168.
const std::array<std::uint32_t, 148> kPantone1000Numbers = {
    11,  12,  13,  20,  30,  40,  50,  55,  60,  70,  75,  80,  90,   95,   100, 105, 110, 115, 120,
    130, 135, 137, 140, 150, 155, 160, 170, 180, 190, 200, 210, 220,  225,  230, 240, 250, 252, 253,
    257, 260, 265, 270, 275, 276, 277, 278, 280, 290, 300, 305, 310,  315,  320, 330, 335, 340, 350,
    352, 355, 358, 360, 370, 375, 380, 390, 400, 410, 420, 430, 440,  450,  455, 460, 470, 480, 490,
    500, 510, 520, 521, 522, 523, 524, 530, 535, 540, 550, 555, 560,  565,  570, 580, 590, 600, 605,
    610, 620, 625, 630, 635, 640, 645, 650, 660, 665, 670, 673, 677,  680,  685, 690, 695, 700, 710,
    713, 717, 720, 725, 730, 740, 750, 760, 770, 780, 790, 800, 810,  820,  830, 840, 850, 860, 870,
    880, 890, 900, 910, 920, 930, 940, 950, 960, 970, 980, 990, 1000, 1010, 1020};

namespace {

// The largest length the 16-bit length prefix can hold; WriteText cuts longer texts to it.
constexpr std::size_t kMaxTextLength = 0xFFFF;

// Reads a little-endian field; bytes the stream does not deliver keep their old value.
template <typename T> bool ReadField(core::Stream& stream, T& field) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Pre-filling the buffer with the field's current bytes means Read overwrites only the
        // bytes it delivers.
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(field) >> (8 * i));
    }
    const auto got = stream.Read(bytes, sizeof(T));
    std::uint64_t value = 0;
    // Rebuilds from the last byte down, so bytes[0] ends up lowest: the bytes 0x34 0x12 give
    // 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    field = static_cast<T>(value);
    return got == static_cast<std::int64_t>(sizeof(T));
}

template <typename T> bool WriteField(core::Stream& stream, T field) {
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(field) >> (8 * i));
    }
    return stream.Write(bytes, sizeof(T)) == static_cast<std::int64_t>(sizeof(T));
}

bool ReadQuad(core::Stream& stream, RGBQUAD& quad) {
    // Same pre-fill as ReadField, in the stored blue, green, red, reserved order.
    std::uint8_t bytes[4] = {quad.blue, quad.green, quad.red, quad.reserved};
    const bool whole = stream.Read(bytes, 4) == 4;
    quad = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return whole;
}

// A text of a user record: its 16-bit length, then its characters. A short read keeps the
// characters that arrived.
bool ReadText(core::Stream& stream, std::optional<std::string>& text) {
    std::uint16_t length = 0;
    bool whole = ReadField(stream, length);
    // If only one byte of the length arrives, it alone serves as the length.
    std::string characters(length, '\0');
    const auto got = length == 0 ? 0 : stream.Read(characters.data(), length);
    // A negative Read result counts as nothing read, so the text is cut to the characters that
    // arrived.
    characters.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    whole = whole && got == length;
    text = std::move(characters);
    return whole;
}

bool WriteText(core::Stream& stream, const std::optional<std::string>& text) {
    const std::string_view characters =
        text ? std::string_view(*text).substr(0, kMaxTextLength) : std::string_view();
    const auto length = static_cast<std::uint16_t>(characters.size());
    bool whole = WriteField(stream, length);
    if (length != 0) {
        whole = stream.Write(characters.data(), length) == length && whole;
    }
    return whole;
}

const char* IconvName(TextCodePage codePage) {
    switch (codePage) {
    case TextCodePage::Gbk:
        return "GBK";
    case TextCodePage::Windows1252:
        break;
    }
    return "WINDOWS-1252";
}

// An iconv conversion descriptor, closed with its owner.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) {
            iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts from in onward into out; returns 0 when all was converted, else errno of the
    // stop (EILSEQ: an unconvertible or invalid sequence at in; EINVAL: incomplete at the end).
    int Convert(const char*& in, std::size_t& inLeft, std::string& out) {
        std::array<char, 256> buffer{};
        while (inLeft > 0) {
            char* next = buffer.data();
            std::size_t room = buffer.size();
            // iconv's declaration takes a non-const input pointer but never writes through it.
            auto* input = const_cast<char*>(in);
            const std::size_t result = iconv(handle_, &input, &inLeft, &next, &room);
            const int error = result == static_cast<std::size_t>(-1) ? errno : 0;
            in = input;
            out.append(buffer.data(), static_cast<std::size_t>(next - buffer.data()));
            // E2BIG only means the 256-byte buffer filled; its contents were already appended, so
            // the loop runs again on the remaining input.
            if (error != 0 && error != E2BIG) {
                // At a stop, in and inLeft point at the offending bytes, which DecodeText relies
                // on to skip exactly one.
                return error;
            }
        }
        return 0;
    }

private:
    iconv_t handle_;
};

} // namespace

std::optional<std::string> EncodeText(const QString& text, TextCodePage codePage) {
    // Fails when this system's iconv does not know the target code page; the result is then empty,
    // like a refused text.
    Converter converter(IconvName(codePage), "UTF-8");
    if (!converter.Valid()) {
        return std::nullopt;
    }
    // A lone surrogate is no character; toUtf8 would make it a '?' that looks like one.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid high-low pair is one character, so its low half is skipped; any other surrogate,
        // alone or out of order, refuses the text.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            return std::nullopt;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    const char* in = utf8.constData();
    auto left = static_cast<std::size_t>(utf8.size());
    std::string bytes;
    // Any stop, whether at an unconvertible character or a truncated sequence, refuses the whole
    // text; an empty QString gives an empty string, not a missing one.
    if (converter.Convert(in, left, bytes) != 0) {
        return std::nullopt;
    }
    return bytes;
}

QString DecodeText(std::string_view bytes, TextCodePage codePage) {
    Converter converter("UTF-8", IconvName(codePage));
    std::string utf8;
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    while (left > 0) {
        // Checked inside the loop so both paths share the byte-by-byte advance; without a
        // converter every byte of 0x80 or above becomes one replacement.
        if (!converter.Valid()) {
            // Without the converter only ASCII can be read with certainty.
            const auto byte = static_cast<unsigned char>(*in);
            utf8 += byte < 0x80 ? std::string_view(in, 1) : kReplacement;
            ++in;
            --left;
            continue;
        }
        // Zero means the rest converted; otherwise in points at the first byte iconv could not
        // use.
        if (converter.Convert(in, left, utf8) == 0) {
            break;
        }
        // A byte that starts no character (or an incomplete one at the end): replaced, and
        // the conversion goes on after it.
        utf8 += kReplacement;
        // Skipping a single byte means two bad bytes give two replacements, and a valid character
        // right after a bad byte is still decoded.
        ++in;
        --left;
    }
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString TColorData::UserText1String() const {
    return text1_ ? DecodeText(*text1_, codePage_) : QString();
}

QString TColorData::UserText2String() const {
    return text2_ ? DecodeText(*text2_, codePage_) : QString();
}

bool TColorData::SetUserColorStrings(std::uint16_t kind, std::uint16_t number,
                                     std::uint8_t subNumber, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b, const QString& text1, const QString& text2) {
    // Both texts are encoded before anything is set, so a refusal of either one leaves the record
    // as it was.
    const std::optional<std::string> first = EncodeText(text1, codePage_);
    const std::optional<std::string> second = EncodeText(text2, codePage_);
    if (!first || !second) {
        return false;
    }
    SetUserColor(kind, number, subNumber, r, g, b, *first, *second);
    return true;
}

void TColorData::DeleteUserColor() {
    // Decides on the current kind word, which is why Set calls it before the kind changes.
    if (IsUserColor()) {
        text1_.reset();
        text2_.reset();
    }
}

void TColorData::PantoneToQVColor() {
    // Only bits 0-3 are matched, and adding 2 to kind 1 or 2 cannot carry out of them, so the
    // user, protect and other bits stay: Pantone 1000 becomes kind 3, Pantone textile kind 4.
    switch (kind_ & 0x0F) {
    case ckPantone1000: {
        kind_ = static_cast<std::uint16_t>(kind_ + 2);
        const auto* const match = std::find(kPantone1000Numbers.begin(), kPantone1000Numbers.end(),
                                            std::uint32_t{number_});
        // A number not in the table keeps its value, while the kind still becomes the library
        // standard kind.
        if (match != kPantone1000Numbers.end()) {
            number_ = static_cast<std::uint16_t>(match - kPantone1000Numbers.begin() + 1 + 20);
        }
        break;
    }
    case ckPantoneTextile:
        kind_ = static_cast<std::uint16_t>(kind_ + 2);
        number_ = static_cast<std::uint16_t>(number_ + 1000);
        break;
    default:
        break;
    }
}

bool TColorData::Compare(const TColorData& other) const {
    if (kind_ != other.kind_ || number_ != other.number_ || subNumber_ != other.subNumber_ ||
        color_.red != other.color_.red || color_.green != other.color_.green ||
        color_.blue != other.color_.blue) {
        return false;
    }
    // Optionals compare equal when both are empty or both hold equal bytes; texts are ignored for
    // other colours.
    return !IsUserColor() || (text1_ == other.text1_ && text2_ == other.text2_);
}

void TColorData::Copy(const TColorData& other) {
    if (&other == this) {
        return;
    }
    // Frees this record's own texts under its old kind, before the kind word is overwritten.
    DeleteUserColor();
    kind_ = other.kind_;
    codePage_ = other.codePage_;
    number_ = other.number_;
    subNumber_ = other.subNumber_;
    color_ = other.color_;
    // Decided on the newly copied kind, so only a user colour takes the other record's texts.
    if (IsUserColor()) {
        text1_ = other.text1_;
        text2_ = other.text2_;
    } else {
        text1_.reset();
        text2_.reset();
    }
}

bool TColorData::LoadFromFile(core::Stream& stream, int version) {
    DeleteUserColor();
    // Each read stands before "&& whole" so it runs even after an earlier failure: every field is
    // attempted and keeps its old bytes where the data ran out.
    bool whole = ReadField(stream, kind_);
    whole = ReadField(stream, number_) && whole;
    whole = ReadField(stream, subNumber_) && whole;
    // Version 0 has one extra byte between SubNumber and the colour; any other version number uses
    // the newer layout.
    if (version == 0) {
        std::uint8_t skipped = 0;
        whole = ReadField(stream, skipped) && whole;
    }
    whole = ReadQuad(stream, color_) && whole;
    if (IsUserColor()) {
        if (version != 0) {
            whole = ReadText(stream, text1_) && whole;
            whole = ReadText(stream, text2_) && whole;
        } else {
            // The older layout has no texts; a user colour still gets its (empty) pair.
            text1_.emplace();
            text2_.emplace();
        }
    } else {
        text1_.reset();
        text2_.reset();
    }
    PantoneToQVColor();
    return whole;
}

bool TColorData::SaveToFile(core::Stream& stream) const {
    // Always the newer layout, with no skipped byte, whatever version the record was read from.
    bool whole = WriteField(stream, kind_);
    whole = WriteField(stream, number_) && whole;
    whole = WriteField(stream, subNumber_) && whole;
    const std::uint8_t quad[4] = {color_.blue, color_.green, color_.red, color_.reserved};
    whole = stream.Write(quad, 4) == 4 && whole;
    if (IsUserColor()) {
        whole = WriteText(stream, text1_) && whole;
        whole = WriteText(stream, text2_) && whole;
    }
    return whole;
}

void TColorData::Set(std::uint16_t kind, std::uint16_t number, std::uint8_t subNumber,
                     std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Texts are freed under the old kind; SetKind then keeps bits 5-7, and the reserved byte is
    // set to zero.
    DeleteUserColor();
    SetKind(kind);
    number_ = number;
    subNumber_ = subNumber;
    color_ = {b, g, r, 0};
}

void TColorData::SetNormal(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Set(ckNormal, 0, 0, r, g, b);
}

void TColorData::SetPrinterColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                                 std::uint8_t g, std::uint8_t b) {
    Set(ckNormal, number, subNumber, r, g, b);
}

void TColorData::SetPantone1000(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                                std::uint8_t g, std::uint8_t b) {
    Set(ckPantone1000, number, subNumber, r, g, b);
}

void TColorData::SetPantoneTextile(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                                   std::uint8_t g, std::uint8_t b) {
    Set(ckPantoneTextile, number, subNumber, r, g, b);
}

void TColorData::SetQVStandardColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                                    std::uint8_t g, std::uint8_t b) {
    Set(ckQVStandard, number, subNumber, r, g, b);
}

void TColorData::SetQVTextileColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                                   std::uint8_t g, std::uint8_t b) {
    Set(ckQVTextile, number, subNumber, r, g, b);
}

void TColorData::SetUserColor(std::uint16_t kind, std::uint16_t number, std::uint8_t subNumber,
                              std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::string_view text1, std::string_view text2) {
    // The texts may view the record's own texts (or each other), which Set frees: copy them
    // before anything is replaced.
    std::string first(text1);
    std::string second(text2);
    // The user flag is ORed onto the given kind, so callers may pass the kind with or without it.
    Set(static_cast<std::uint16_t>(kind | kUserColorFlag), number, subNumber, r, g, b);
    text1_ = std::move(first);
    text2_ = std::move(second);
}

void TColorData::SetQuoColor(const TQuoColor& quo) {
    DeleteUserColor();
    text1_.reset();
    text2_.reset();
    // Kinds 0, 1 and 2 are kept and the Pantone ones renumbered; any higher kind from the packed
    // colour becomes a plain colour numbered 0.
    if (quo.Kind < ckQVStandard) {
        kind_ = quo.Kind;
        number_ = quo.Number;
        subNumber_ = quo.SubNumber;
        PantoneToQVColor();
    } else {
        kind_ = 0;
        number_ = 0;
        subNumber_ = 0;
    }
    const auto widen = [](std::uint8_t v) {
        // Widens 6 bits to 8 by repeating the top bits below: 63 gives 252 | 3 = 255, 32 gives 128
        // | 2 = 130, and 0 stays 0, so the full range maps end to end.
        return static_cast<std::uint8_t>((v << 2) | (v >> 4));
    };
    color_ = {widen(quo.Blue), widen(quo.Green), widen(quo.Red), 0};
}
