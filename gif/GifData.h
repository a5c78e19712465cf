#pragma once
// The data model of the GIF picture: versions, disposal methods, colour tables, the shared data
// of an image and of a frame, and the extension blocks kept with a frame.

#include "core/StringList.h"
#include "platform/gdi/Color.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TGIFVersion { gvUnknown, gv87a, gv89a };
enum class TDisposalMethod : std::uint8_t {
    dmUndefined,
    dmLeave,
    dmRestoreBackground,
    dmRestorePrevious,
    dmReserved4,
    dmReserved5,
    dmReserved6,
    dmReserved7
};

// When true damaged data is tolerated (the frame is marked corrupted and keeps what could be
// decoded); when false it raises the matching error.
extern bool GIFLoadCorrupted;

std::string GIFVersionName(TGIFVersion version);

// A colour table: the first Count of 256 RGB triples (red first) are used.
struct TGIFColorTable {
    std::uint32_t Count = 0;
    std::array<std::uint8_t, 768> Colors{};

    gdi::ColorRef Color(int index) const;
    // The first entry equal to color, or -1.
    int IndexOf(gdi::ColorRef color) const;
    // The smallest bit count (1..8) whose power of two holds Count.
    int Bits() const;
    void Clear() { *this = {}; }
};

// Shared data of an image.
struct TGIFData {
    core::StringList Comment;
    std::uint8_t AspectRatio = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint8_t ColorResolution = 0;
    TGIFColorTable ColorTable;
};

// Shared data of one frame.
struct TGIFItem {
    // The compressed raster data as in the file: code size byte, sub-blocks, terminator.
    std::optional<std::vector<std::uint8_t>> ImageData;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BitsPerPixel = 0;
    TGIFColorTable ColorTable;
};

enum class TExtensionKind { ekGraphicControl, ekPlainText, ekApplication, ekComment };

// One extension block kept with a frame.
struct TExtension {
    TExtensionKind Kind = TExtensionKind::ekComment;
    // The block-size byte and the bytes it announces (at most 12), as read.
    std::vector<std::uint8_t> Fixed;
    // One line per data sub-block.
    core::StringList Data;

    std::uint8_t Label() const;
    // Graphic control fields; 0 when the fixed part is too short.
    std::uint8_t Packed() const { return Fixed.size() > 1 ? Fixed[1] : 0; }
    std::uint16_t Delay() const;
    std::uint8_t TransparentIndex() const { return Fixed.size() > 4 ? Fixed[4] : 0; }
};
