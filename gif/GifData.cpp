/*
 * Implements the helpers of the GIF data model: the version text written in the header, colour
 * lookups in a table of RGB triples, the bit count a table needs, and the label and delay of an
 * extension block. GIFLoadCorrupted starts true, so damaged data is tolerated unless a caller
 * turns it off.
 */
#include "gif/GifData.h"

#include <cstddef>

bool GIFLoadCorrupted = true;

using gdi::clNone;
using gdi::ColorRef;

std::string GIFVersionName(TGIFVersion version) {
    switch (version) {
    case TGIFVersion::gv87a:
        return "87a";
    case TGIFVersion::gv89a:
        return "89a";
    default:
        return "";
    }
}

// ---- colour tables and extensions ---------------------------------------------------------

ColorRef TGIFColorTable::Color(int index) const {
    if (index < 0 || index >= static_cast<int>(Count)) {
        return clNone;
    }
    // Entry i starts at byte 3*i: index 2 reads Colors[6], Colors[7] and Colors[8].
    const std::size_t at = 3 * static_cast<std::size_t>(index);
    return gdi::RGB(Colors[at], Colors[at + 1], Colors[at + 2]);
}

int TGIFColorTable::IndexOf(ColorRef color) const {
    if (color == clNone) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(Count); ++i) {
        // Only the low 24 bits of the colour are compared, so a value in the top byte does not
        // stop a match.
        if (Color(i) == (color & 0xFFFFFF)) {
            return i;
        }
    }
    return -1;
}

int TGIFColorTable::Bits() const {
    int bits = 1;
    // Count 5: 2 bits hold only 4, so the result is 3 bits (8). Count 0 or 1 still gives 1, and
    // any count above 128 stops at 8.
    while (bits < 8 && (1u << bits) < Count) {
        ++bits;
    }
    return bits;
}

std::uint8_t TExtension::Label() const {
    switch (Kind) {
    case TExtensionKind::ekGraphicControl:
        return 0xF9;
    case TExtensionKind::ekPlainText:
        return 0x01;
    case TExtensionKind::ekApplication:
        return 0xFF;
    case TExtensionKind::ekComment:
        return 0xFE;
    }
    return 0xFE;
}

std::uint16_t TExtension::Delay() const {
    // Fixed[0] is the block size and Fixed[1] the packed byte; the delay is little-endian in
    // Fixed[2] and Fixed[3].
    return Fixed.size() > 3 ? static_cast<std::uint16_t>(Fixed[2] | (Fixed[3] << 8)) : 0;
}
