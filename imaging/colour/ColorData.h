#pragma once
// A catalogue colour record: a plain or printer colour, a Pantone 1000 or Pantone textile
// colour, one of the library's standard or textile colours, or a user colour with two texts.
// It reads and writes itself as a small little-endian record at a stream's position:
//
//   offset  size  field
//   0       2     kind word (kind in bits 0-3, user flag bit 4, bits 5-6 kept, protect bit 7)
//   2       2     Number
//   4       1     SubNumber
//   5       4     colour: blue, green, red, reserved
//   9       2     user colours only: length t1 of the first text
//   11      t1    its characters, no terminator
//   11+t1   2     length t2 of the second text
//   13+t1   t2    its characters
//
// Records of version 0 are 10 bytes without texts: kind word, Number, SubNumber, one skipped
// byte, colour.
//
// Encoding of the user texts: the stored bytes are text in the code page of the program that
// wrote the record, a single-byte or a multi-byte one; the record carries no mark of which.
// The code page is therefore a setting of the colour data (SetCodePage), Windows-1252 unless
// set; GBK is the other one available. UserText1()/UserText2() and SetUserColor work on the
// stored bytes and never change them. Programs read and write the texts as Unicode (QString)
// through UserText1String()/UserText2String() and SetUserColorStrings(), which convert with the
// C library's iconv:
//   - characters the code page holds round-trip exactly;
//   - a text with a character the code page cannot hold is refused (SetUserColorStrings
//     returns false and the record is unchanged), never stored garbled;
//   - stored bytes that are no character of the code page read as U+FFFD (the visible
//     replacement character), each such byte once; the bytes themselves stay as they are.

#include "imaging/colour/ColorModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QString>

namespace core {
class Stream;
}

// Colour kinds (bits 0-3 of the kind word).
enum TColorKind : std::uint16_t {
    ckNormal = 0, // also printer colours
    ckPantone1000 = 1,
    ckPantoneTextile = 2,
    ckQVStandard = 3,
    ckQVTextile = 4,
};
constexpr std::uint16_t kUserColorFlag = 0x10;
constexpr std::uint16_t kProtectFlag = 0x80;

// The packed colour of older files: 6-bit channels (0 … 63).
struct TQuoColor {
    std::uint8_t Kind = 0;
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    std::uint16_t Number = 0;
    std::uint8_t SubNumber = 0;
    std::uint8_t Spare = 0;
};
static_assert(sizeof(TQuoColor) == 8);

// Code pages of the user texts.
enum class TextCodePage {
    Windows1252, // Western European single-byte (the default)
    Gbk,         // Simplified Chinese, one or two bytes per character
};

// The bytes of text in the code page; empty when a character cannot be held (or the code page
// cannot be converted to on this system).
std::optional<std::string> EncodeText(const QString& text, TextCodePage codePage);
// The text the bytes stand for in the code page; bytes that are no character of it (and an
// incomplete character at the end) become U+FFFD each.
QString DecodeText(std::string_view bytes, TextCodePage codePage);

// The Pantone 1000 numbers, ascending; the i-th (from 1) is library standard colour i + 20.
extern const std::array<std::uint32_t, 148> kPantone1000Numbers;

class TColorData {
public:
    TColorData() = default;
    TColorData(const TColorData& other) { Copy(other); }
    TColorData& operator=(const TColorData& other) {
        Copy(other);
        return *this;
    }
    ~TColorData() { DeleteUserColor(); }

    // Frees the texts of a user colour; the kind word is unchanged.
    void DeleteUserColor();

    // The kind with the user flag (bits 0-4).
    std::uint16_t GetKind() const { return kind_ & 0x1F; }
    // The new kind (with its user flag) in bits 0-4; bits 5-7 (the protect flag) are kept.
    void SetKind(std::uint16_t kind) {
        kind_ = static_cast<std::uint16_t>((kind & 0x1F) | (kind_ & 0xE0));
    }
    int GetProtect() const { return (kind_ >> 7) & 1; }
    void SetProtect(int value) {
        kind_ = static_cast<std::uint16_t>(((value & 1) << 7) | (kind_ & 0x7F));
    }
    bool IsUserColor() const { return (kind_ & kUserColorFlag) != 0; }
    std::uint16_t KindWord() const { return kind_; }

    TColor GetColor() const { return RGBToTColor(color_); }
    const RGBQUAD& Quad() const { return color_; }
    std::uint16_t Number() const { return number_; }
    std::uint8_t SubNumber() const { return subNumber_; }
    // The texts of a user colour; empty optionals for other colours.
    const std::optional<std::string>& UserText1() const { return text1_; }
    const std::optional<std::string>& UserText2() const { return text2_; }

    // The code page of the user texts (not stored in the record; Copy takes it along).
    TextCodePage CodePage() const { return codePage_; }
    void SetCodePage(TextCodePage codePage) { codePage_ = codePage; }
    // The user texts as Unicode; null strings for other colours.
    QString UserText1String() const;
    QString UserText2String() const;
    // SetUserColor with Unicode texts, stored in the record's code page. False, and the record
    // unchanged, when either text holds a character the code page cannot.
    bool SetUserColorStrings(std::uint16_t kind, std::uint16_t number, std::uint8_t subNumber,
                             std::uint8_t r, std::uint8_t g, std::uint8_t b, const QString& text1,
                             const QString& text2);

    // Pantone 1000 colours become library standard colours (numbers through the table),
    // Pantone textile colours library textile colours (number + 1000).
    void PantoneToQVColor();
    // Same kind word, numbers and red, green and blue, and for user colours the same stored
    // text bytes (case counts). The reserved byte and the code page do not count.
    bool Compare(const TColorData& other) const;
    void Copy(const TColorData& other);

    // Reads one record (version 0: the older 10-byte layout) and converts Pantone kinds.
    // Returns false when the stream ended early; the fields read so far are kept, and a
    // user colour always has both texts afterwards (shortened or empty).
    bool LoadFromFile(core::Stream& stream, int version);
    // Writes one record; returns false when the stream took fewer bytes. Texts longer than
    // 65 535 bytes are written shortened to that length.
    bool SaveToFile(core::Stream& stream) const;

    void SetNormal(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void SetPrinterColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                         std::uint8_t g, std::uint8_t b);
    void SetPantone1000(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                        std::uint8_t g, std::uint8_t b);
    void SetPantoneTextile(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                           std::uint8_t g, std::uint8_t b);
    void SetQVStandardColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                            std::uint8_t g, std::uint8_t b);
    void SetQVTextileColor(std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
                           std::uint8_t g, std::uint8_t b);
    // text1 and text2 may be views of this record's own texts.
    void SetUserColor(std::uint16_t kind, std::uint16_t number, std::uint8_t subNumber,
                      std::uint8_t r, std::uint8_t g, std::uint8_t b, std::string_view text1,
                      std::string_view text2);
    // Unlike the other setters this one replaces the whole kind word (the protect flag too).
    void SetQuoColor(const TQuoColor& quo);

private:
    void Set(std::uint16_t kind, std::uint16_t number, std::uint8_t subNumber, std::uint8_t r,
             std::uint8_t g, std::uint8_t b);

    std::uint16_t kind_ = 0;
    std::uint16_t number_ = 0;
    std::uint8_t subNumber_ = 0;
    RGBQUAD color_;
    std::optional<std::string> text1_;
    std::optional<std::string> text2_;
    TextCodePage codePage_ = TextCodePage::Windows1252;
};
