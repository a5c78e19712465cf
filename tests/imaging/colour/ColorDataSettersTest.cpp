// Setters of a colour record not pinned elsewhere: the textile library colour, and the sub
// number a packed colour of an older file carries.

#include "imaging/colour/ColorData.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorDataSetters, TextileColourKeepsEveryField) {
    TColorData data;
    data.SetProtect(1);
    data.SetQVTextileColor(1234, 7, 10, 20, 30);
    EXPECT_EQ(data.GetKind(), ckQVTextile);
    EXPECT_EQ(data.GetProtect(), 1) << "only the packed-colour setter clears the flag";
    EXPECT_FALSE(data.IsUserColor());
    EXPECT_EQ(data.Number(), 1234);
    EXPECT_EQ(data.SubNumber(), 7);
    EXPECT_EQ(data.Quad(), (RGBQUAD{30, 20, 10, 0}));
}

// A packed colour of kind below the library kinds brings its number and sub number (the
// Pantone kinds then become library colours); the library kinds clear both.
TEST(ColorDataSetters, PackedColourCopiesTheSubNumber) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::uint16_t number;
        std::uint16_t expectKind;
        std::uint16_t expectNumber;
        std::uint8_t expectSubNumber;
    };
    const Case cases[] = {
        {"plain", ckNormal, 42, ckNormal, 42, 5},
        {"Pantone textile", ckPantoneTextile, 5, ckQVTextile, 1005, 5},
        {"Pantone 1000 not in the table", ckPantone1000, 15, ckQVStandard, 15, 5},
        {"library standard", ckQVStandard, 42, 0, 0, 0},
        {"library textile", ckQVTextile, 42, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TColorData data;
        data.SetQVTextileColor(9, 9, 1, 1, 1);
        TQuoColor quo;
        quo.Kind = c.kind;
        quo.Number = c.number;
        quo.SubNumber = 5;
        quo.Red = 63;
        quo.Green = 1;
        quo.Blue = 32;
        data.SetQuoColor(quo);
        EXPECT_EQ(data.GetKind(), c.expectKind);
        EXPECT_EQ(data.Number(), c.expectNumber);
        EXPECT_EQ(data.SubNumber(), c.expectSubNumber);
        // 6-bit channels widened: v << 2 | v >> 4.
        EXPECT_EQ(data.Quad(), (RGBQUAD{130, 4, 255, 0}));
    }
}

} // namespace
