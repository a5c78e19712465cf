#include "imaging/colour/ColorData.h"
#include "core/MemoryStream.h"
#include "imaging/colour/SearchColor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> BytesOf(core::MemoryStream& stream) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    return bytes;
}

void Fill(core::MemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
}

TEST(ColorData, KindWordKeepsTheProtectFlagThroughSetters) {
    TColorData data;
    data.SetProtect(1);
    data.SetPantoneTextile(5, 2, 10, 20, 30);
    EXPECT_EQ(data.GetProtect(), 1);
    EXPECT_EQ(data.GetKind(), ckPantoneTextile);
    data.SetUserColor(ckQVStandard, 7, 1, 1, 2, 3, "a", "b");
    EXPECT_EQ(data.GetProtect(), 1);
    EXPECT_EQ(data.GetKind(), ckQVStandard | kUserColorFlag);
    EXPECT_EQ(data.KindWord(), 0x93);
    data.SetNormal(1, 2, 3);
    EXPECT_EQ(data.KindWord(), 0x80) << "the user flag goes with the texts";
    EXPECT_FALSE(data.UserText1().has_value());
    EXPECT_EQ(data.GetColor(), 0x030201u);
    EXPECT_EQ(data.Quad().reserved, 0);

    // SetKind keeps bits 5-7 and takes only the kind and user flag from its argument.
    data.SetKind(0x1FF);
    EXPECT_EQ(data.KindWord(), 0x9F);
    data.SetProtect(0);
    EXPECT_EQ(data.KindWord(), 0x1F);

    TQuoColor quo;
    quo.Kind = ckPantone1000;
    quo.Number = 1020;
    quo.Red = 63;
    quo.Green = 32;
    quo.Blue = 0;
    data.SetProtect(1);
    data.SetQuoColor(quo);
    EXPECT_EQ(data.GetProtect(), 0) << "SetQuoColor replaces the whole kind word";
    EXPECT_EQ(data.GetKind(), ckQVStandard);
    EXPECT_EQ(data.Number(), 168);
    EXPECT_EQ(data.Quad(), (RGBQUAD{0, 130, 255, 0}));
    quo.Kind = ckQVTextile;
    data.SetQuoColor(quo);
    EXPECT_EQ(data.KindWord(), 0);
    EXPECT_EQ(data.Number(), 0);
}

TEST(ColorData, PantoneConversions) {
    struct Case {
        const char* name;
        std::uint16_t kind, number, expectKind, expectNumber;
    } const cases[] = {
        {"first table entry", ckPantone1000, 11, ckQVStandard, 21},
        {"last table entry", ckPantone1000, 1020, ckQVStandard, 168},
        {"middle entry", ckPantone1000, 524, ckQVStandard, 103},
        {"not in the table", ckPantone1000, 15, ckQVStandard, 15},
        {"textile", ckPantoneTextile, 5, ckQVTextile, 1005},
        {"library colours stay", ckQVStandard, 11, ckQVStandard, 11},
        {"plain colours stay", ckNormal, 11, ckNormal, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TColorData data;
        data.SetProtect(1);
        data.SetPrinterColor(c.number, 3, 1, 2, 3);
        data.SetKind(c.kind);
        data.PantoneToQVColor();
        EXPECT_EQ(data.GetKind(), c.expectKind);
        EXPECT_EQ(data.Number(), c.expectNumber);
        EXPECT_EQ(data.GetProtect(), 1);
        EXPECT_EQ(data.SubNumber(), 3);
    }
    // Every entry maps to its position + 20.
    for (std::size_t i = 0; i < kPantone1000Numbers.size(); ++i) {
        TColorData data;
        data.SetPantone1000(static_cast<std::uint16_t>(kPantone1000Numbers[i]), 0, 0, 0, 0);
        data.PantoneToQVColor();
        EXPECT_EQ(data.Number(), i + 21);
    }
}

TEST(ColorData, RecordRoundTripsInTheCurrentLayout) {
    TColorData user;
    user.SetProtect(1);
    user.SetUserColor(ckQVTextile, 0x1234, 0x56, 0xAA, 0xBB, 0xCC, "Summer Sky", "");
    core::MemoryStream stream;
    ASSERT_TRUE(user.SaveToFile(stream));
    const std::vector<std::uint8_t> expected = {0x94, 0x00, 0x34, 0x12, 0x56, 0xCC, 0xBB, 0xAA,
                                                0x00, 10,   0,    'S',  'u',  'm',  'm',  'e',
                                                'r',  ' ',  'S',  'k',  'y',  0,    0};
    EXPECT_EQ(BytesOf(stream), expected);

    TColorData plain;
    plain.SetQVStandardColor(21, 0, 1, 2, 3);
    stream.Seek(0, core::SeekOrigin::End);
    ASSERT_TRUE(plain.SaveToFile(stream)); // after the user record
    EXPECT_EQ(stream.Size(), 23 + 9);

    stream.SetPosition(0);
    TColorData loaded;
    loaded.SetUserColor(0, 0, 0, 0, 0, 0, "old", "texts");
    ASSERT_TRUE(loaded.LoadFromFile(stream, 1));
    EXPECT_TRUE(loaded.Compare(user));
    EXPECT_EQ(*loaded.UserText1(), "Summer Sky");
    EXPECT_EQ(*loaded.UserText2(), "");
    ASSERT_TRUE(loaded.LoadFromFile(stream, 1));
    EXPECT_TRUE(loaded.Compare(plain));
    EXPECT_FALSE(loaded.UserText1().has_value());
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(ColorData, PantoneRecordsLoadAsLibraryColours) {
    core::MemoryStream stream;
    TColorData pantone;
    pantone.SetPantone1000(11, 0, 1, 2, 3);
    pantone.SaveToFile(stream);
    TColorData textile;
    textile.SetPantoneTextile(5, 0, 1, 2, 3);
    textile.SaveToFile(stream);
    stream.SetPosition(0);
    TColorData loaded;
    loaded.LoadFromFile(stream, 1);
    EXPECT_EQ(loaded.GetKind(), ckQVStandard);
    EXPECT_EQ(loaded.Number(), 21);
    loaded.LoadFromFile(stream, 1);
    EXPECT_EQ(loaded.GetKind(), ckQVTextile);
    EXPECT_EQ(loaded.Number(), 1005);
}

TEST(ColorData, OlderTenByteLayout) {
    core::MemoryStream stream;
    // Pantone 1000 number 1020, sub-number 9, a skipped byte, colour blue 1 green 2 red 3.
    Fill(stream, {0x81, 0x00, 0xFC, 0x03, 0x09, 0xEE, 0x01, 0x02, 0x03, 0x00, 0x42});
    TColorData data;
    ASSERT_TRUE(data.LoadFromFile(stream, 0));
    EXPECT_EQ(stream.Position(), 10);
    EXPECT_EQ(data.KindWord(), 0x83);
    EXPECT_EQ(data.Number(), 168);
    EXPECT_EQ(data.SubNumber(), 9);
    EXPECT_EQ(data.GetColor(), RGB2TColor(3, 2, 1));

    // A user flag in an old record: there are no texts to read, the pair is empty.
    core::MemoryStream user;
    Fill(user, {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42});
    ASSERT_TRUE(data.LoadFromFile(user, 0));
    EXPECT_EQ(user.Position(), 10);
    ASSERT_TRUE(data.UserText1().has_value());
    EXPECT_EQ(*data.UserText1(), "");
}

TEST(ColorData, ShortRecordsKeepWhatWasRead) {
    core::MemoryStream stream;
    // A user record whose first text promises 5 characters but the file ends after 2.
    Fill(stream, {0x10, 0, 7, 0, 1, 9, 8, 7, 0, 5, 0, 'a', 'b'});
    TColorData data;
    EXPECT_FALSE(data.LoadFromFile(stream, 1));
    EXPECT_EQ(data.Number(), 7);
    EXPECT_EQ(data.GetColor(), RGB2TColor(7, 8, 9));
    ASSERT_TRUE(data.UserText1().has_value());
    EXPECT_EQ(*data.UserText1(), "ab");
    ASSERT_TRUE(data.UserText2().has_value());
    EXPECT_EQ(*data.UserText2(), "");
    // The truncated record is still a valid user colour: it copies, compares and saves.
    TColorData copy(data);
    EXPECT_TRUE(copy.Compare(data));
    core::MemoryStream out;
    EXPECT_TRUE(copy.SaveToFile(out));
    EXPECT_EQ(out.Size(), 9 + 2 + 2 + 2);

    // An empty stream changes nothing but reports it.
    core::MemoryStream empty;
    TColorData kept;
    kept.SetQVStandardColor(50, 1, 4, 5, 6);
    EXPECT_FALSE(kept.LoadFromFile(empty, 1));
    EXPECT_EQ(kept.Number(), 50);
    EXPECT_EQ(kept.GetColor(), RGB2TColor(4, 5, 6));
}

TEST(ColorData, OverlongTextsAreWrittenShortened) {
    TColorData data;
    data.SetUserColor(0, 1, 0, 0, 0, 0, std::string(70000, 'x'), "y");
    core::MemoryStream stream;
    ASSERT_TRUE(data.SaveToFile(stream));
    EXPECT_EQ(stream.Size(), 9 + 2 + 65535 + 2 + 1);
    stream.SetPosition(0);
    TColorData loaded;
    ASSERT_TRUE(loaded.LoadFromFile(stream, 1));
    EXPECT_EQ(loaded.UserText1()->size(), 65535u);
    EXPECT_EQ(*loaded.UserText2(), "y");
}

TEST(ColorData, CompareAndCopy) {
    TColorData a;
    a.SetUserColor(1, 2, 3, 4, 5, 6, "Navy", "Blue");
    TColorData b;
    b.Copy(a);
    EXPECT_TRUE(b.Compare(a));
    b.SetUserColor(1, 2, 3, 4, 5, 6, "navy", "Blue");
    EXPECT_FALSE(b.Compare(a)) << "case counts";
    b.SetUserColor(1, 2, 3, 4, 5, 6, "Navy", "Blue ");
    EXPECT_FALSE(b.Compare(a));
    b.SetUserColor(1, 2, 3, 4, 5, 7, "Navy", "Blue");
    EXPECT_FALSE(b.Compare(a));

    TColorData c;
    c.SetQVStandardColor(2, 3, 4, 5, 6);
    TColorData d;
    d.SetQVStandardColor(2, 3, 4, 5, 6);
    EXPECT_TRUE(c.Compare(d));
    d.SetProtect(1);
    EXPECT_FALSE(c.Compare(d)) << "the whole kind word counts";

    // Copying a plain colour over a user colour drops the texts; copying onto itself keeps them.
    b.Copy(c);
    EXPECT_FALSE(b.UserText1().has_value());
    a.Copy(a);
    ASSERT_TRUE(a.UserText1().has_value());
    EXPECT_EQ(*a.UserText1(), "Navy");
}

// Compare: one row per field that counts (and the reserved byte and code page, which do not).
// Each row changes one field of a user colour record read from bytes.
TEST(ColorData, CompareFieldByField) {
    // kind word 0x0093 (protect, user, library standard), Number 0x0102, SubNumber 3, colour
    // blue 4, green 5, red 6, reserved 0, texts "Ab" and "c".
    const std::vector<std::uint8_t> base = {0x93, 0x00, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06,
                                            0x00, 2,    0,    'A',  'b',  1,    0,    'c'};
    struct Row {
        const char* field;
        std::size_t offset;
        std::uint8_t value;
        bool equal;
    } const rows[] = {
        {"kind word low byte (protect flag)", 0, 0x13, false},
        {"kind word high byte", 1, 0x01, false},
        {"Number low byte", 2, 0x03, false},
        {"Number high byte", 3, 0x02, false},
        {"SubNumber", 4, 0x04, false},
        {"blue", 5, 0x05, false},
        {"green", 6, 0x06, false},
        {"red", 7, 0x07, false},
        {"reserved byte", 8, 0x01, true},
        {"first text, case", 11, 'a', false},
        {"first text, last character", 12, 'B', false},
        {"second text", 15, 'C', false},
    };
    const auto load = [](const std::vector<std::uint8_t>& bytes) {
        core::MemoryStream stream;
        Fill(stream, bytes);
        TColorData data;
        EXPECT_TRUE(data.LoadFromFile(stream, 1));
        return data;
    };
    const TColorData original = load(base);
    EXPECT_TRUE(original.Compare(load(base)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        std::vector<std::uint8_t> bytes = base;
        bytes[row.offset] = row.value;
        const TColorData changed = load(bytes);
        EXPECT_EQ(changed.Compare(original), row.equal);
        EXPECT_EQ(original.Compare(changed), row.equal);
    }
    // Texts of different lengths; the same texts under another code page still compare equal.
    std::vector<std::uint8_t> longer = base;
    longer[9] = 3;
    longer.insert(longer.begin() + 13, 'b');
    EXPECT_FALSE(load(longer).Compare(original));
    TColorData other = load(base);
    other.SetCodePage(TextCodePage::Gbk);
    EXPECT_TRUE(other.Compare(original));
    // The texts of colours that are not user colours do not exist, so they cannot differ.
    TColorData plainA;
    TColorData plainB;
    plainA.SetQVStandardColor(1, 2, 3, 4, 5);
    plainB.SetQVStandardColor(1, 2, 3, 4, 5);
    EXPECT_TRUE(plainA.Compare(plainB));
}

// User texts given and read as Unicode: stored in the record's code page, round trips exact,
// characters the code page lacks refused (record unchanged), and through a saved record too.
TEST(ColorData, UserTextsInTheCodePage) {
    EXPECT_EQ(TColorData().CodePage(), TextCodePage::Windows1252);
    struct Row {
        const char* name;
        TextCodePage page;
        QString text;
        std::optional<std::string> bytes; // none: refused
    } const rows[] = {
        {"ASCII in 1252", TextCodePage::Windows1252, QStringLiteral("Navy 12"), "Navy 12"},
        {"e acute and euro in 1252", TextCodePage::Windows1252, QStringLiteral("Caf\u00e9 \u20ac"),
         "Caf\xE9 \x80"},
        {"ASCII in GBK", TextCodePage::Gbk, QStringLiteral("Navy 12"), "Navy 12"},
        {"Chinese in GBK", TextCodePage::Gbk, QStringLiteral("\u4e2d\u6587\u84dd"),
         "\xD6\xD0\xCE\xC4\xC0\xB6"},
        {"Chinese and ASCII mixed in GBK", TextCodePage::Gbk, QStringLiteral("A\u84ddB"),
         "A\xC0\xB6"
         "B"},
        {"Chinese in 1252", TextCodePage::Windows1252, QStringLiteral("\u84dd"), std::nullopt},
        {"Greek in 1252", TextCodePage::Windows1252, QStringLiteral("\u03a9mega"), std::nullopt},
        {"emoji in GBK", TextCodePage::Gbk, QString::fromUtf8("\xF0\x9F\x8E\xA8"), std::nullopt},
        {"lone surrogate", TextCodePage::Windows1252, QString(QChar(0xD800)), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodeText(row.text, row.page), row.bytes);
        TColorData data;
        data.SetCodePage(row.page);
        data.SetUserColor(ckQVStandard, 7, 0, 1, 2, 3, "before", "kept");
        const bool taken =
            data.SetUserColorStrings(ckQVTextile, 9, 1, 4, 5, 6, row.text, QStringLiteral("x"));
        EXPECT_EQ(taken, row.bytes.has_value());
        if (!row.bytes) {
            EXPECT_EQ(*data.UserText1(), "before");
            EXPECT_EQ(*data.UserText2(), "kept");
            EXPECT_EQ(data.Number(), 7);
            continue;
        }
        EXPECT_EQ(*data.UserText1(), *row.bytes);
        EXPECT_EQ(data.UserText1String(), row.text);
        EXPECT_EQ(data.UserText2String(), QStringLiteral("x"));
        EXPECT_EQ(data.Number(), 9);
        // Saved and loaded by a record of the same code page: the same bytes and text.
        core::MemoryStream stream;
        ASSERT_TRUE(data.SaveToFile(stream));
        stream.SetPosition(0);
        TColorData loaded;
        loaded.SetCodePage(row.page);
        ASSERT_TRUE(loaded.LoadFromFile(stream, 1));
        EXPECT_EQ(*loaded.UserText1(), *row.bytes);
        EXPECT_EQ(loaded.UserText1String(), row.text);
    }
    // The same text refused in one code page is taken in the other; a plain colour has no
    // texts to read.
    TColorData data;
    EXPECT_FALSE(data.SetUserColorStrings(0, 0, 0, 0, 0, 0, QStringLiteral("\u84dd"), {}));
    data.SetCodePage(TextCodePage::Gbk);
    EXPECT_TRUE(data.SetUserColorStrings(0, 0, 0, 0, 0, 0, QStringLiteral("\u84dd"), {}));
    data.SetNormal(1, 2, 3);
    EXPECT_TRUE(data.UserText1String().isNull());
}

// Stored bytes that are no character of the code page read as U+FFFD, one per byte, and stay
// as they are in the record.
TEST(ColorData, StoredBytesOutsideTheCodePageReadAsReplacements) {
    const QChar bad(0xFFFD);
    struct Row {
        const char* name;
        TextCodePage page;
        std::string bytes;
        QString text;
    } const rows[] = {
        {"undefined 1252 byte", TextCodePage::Windows1252,
         "A\x81"
         "B",
         QStringLiteral("A") + bad + QStringLiteral("B")},
        {"1252 letters", TextCodePage::Windows1252, "\xC4\xDF\x80",
         QStringLiteral("\u00c4\u00df\u20ac")},
        {"GBK read as 1252", TextCodePage::Windows1252, "\xD6\xD0", QStringLiteral("\u00d6\u00d0")},
        {"1252 bytes read as GBK", TextCodePage::Gbk, "Caf\xE9", QStringLiteral("Caf") + bad},
        {"GBK lead byte at the end", TextCodePage::Gbk, "\xD6\xD0\xCE",
         QStringLiteral("\u4e2d") + bad},
        {"GBK invalid trail byte", TextCodePage::Gbk, "\xD6\x20x", bad + QStringLiteral(" x")},
        {"empty", TextCodePage::Gbk, "", QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodeText(row.bytes, row.page), row.text);
        TColorData data;
        data.SetCodePage(row.page);
        data.SetUserColor(0, 0, 0, 0, 0, 0, row.bytes, "");
        EXPECT_EQ(data.UserText1String(), row.text);
        EXPECT_EQ(*data.UserText1(), row.bytes);
    }
}

// Setters given views of the record's own texts: each row picks the texts from the record
// itself and from an independent copy of it; both records must end alike. The texts are longer
// than any short-string buffer, so a read of a freed text is a heap use-after-free.
TEST(ColorData, SettersTakeTheRecordsOwnTexts) {
    using Pick = std::string_view (*)(const TColorData&);
    const Pick first = [](const TColorData& d) { return std::string_view(*d.UserText1()); };
    const Pick second = [](const TColorData& d) { return std::string_view(*d.UserText2()); };
    const Pick tail = [](const TColorData& d) {
        return std::string_view(*d.UserText1()).substr(9);
    };
    struct Case {
        const char* name;
        Pick text1;
        Pick text2;
    };
    const Case cases[] = {
        {"both texts unchanged", first, second},
        {"texts swapped", second, first},
        {"first text twice", first, first},
        {"part of the first text", tail, second},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TColorData own;
        own.SetUserColor(ckQVTextile, 7, 2, 10, 20, 30, "Midnight navy of the spring range",
                         "Warp yarn, dyed in the piece");
        const TColorData copy(own);
        // The expected record, from texts that belong to no record.
        const std::string text1(row.text1(copy));
        const std::string text2(row.text2(copy));
        TColorData want;
        want.SetUserColor(ckQVStandard, 8, 3, 40, 50, 60, text1, text2);

        own.SetUserColor(ckQVStandard, 8, 3, 40, 50, 60, row.text1(own), row.text2(own));
        EXPECT_TRUE(own.Compare(want));
        EXPECT_EQ(*own.UserText1(), text1);
        EXPECT_EQ(*own.UserText2(), text2);
        core::MemoryStream ownBytes;
        core::MemoryStream wantBytes;
        ASSERT_TRUE(own.SaveToFile(ownBytes));
        ASSERT_TRUE(want.SaveToFile(wantBytes));
        EXPECT_EQ(BytesOf(ownBytes), BytesOf(wantBytes));
    }
}

TEST(SearchColor, ScoresCandidates) {
    TSearchColor search(100, 100, 100);
    EXPECT_EQ(search.Search(255, 255, 255), 1) << "the first candidate always wins";
    EXPECT_EQ(search.MinSum(), 465);
    EXPECT_EQ(search.Search(90, 100, 100), 1);
    EXPECT_EQ(search.MinSum(), 10);
    EXPECT_EQ(search.MaxDiff(), 10);
    EXPECT_EQ(search.Search(95, 95, 100), 1) << "same sum, smaller largest distance";
    EXPECT_EQ(search.MaxDiff(), 5);
    EXPECT_EQ(search.Search(95, 105, 100), 0) << "a tie that is not better";
    EXPECT_EQ(search.Search(80, 100, 100), 0);
    EXPECT_EQ(search.Search(100, 100, 100), 2);
    EXPECT_EQ(search.MinSum(), 10) << "an exact match changes nothing";
}

} // namespace
