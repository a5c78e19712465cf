// TIFF files: information and whole pictures through Qt's TIFF plugin, rectangles strip by
// strip through libtiff (TiffRect_p.h), or cut from Qt's decode where libtiff declines.

#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/Reader_p.h"
#include "platform/imagelib/TiffRect_p.h"

#include <algorithm>
#include <array>

namespace imagelib::detail {

namespace {

// Little-endian and big-endian byte orders, classic (42) and BigTIFF (43).
bool IsTiff(const FileHead& head) {
    constexpr std::array<std::array<std::uint8_t, 4>, 4> kMagic{{
        {'I', 'I', 42, 0},
        {'M', 'M', 0, 42},
        {'I', 'I', 43, 0},
        {'M', 'M', 0, 43},
    }};
    return head.bytes.size() >= 4 && std::any_of(kMagic.begin(), kMagic.end(), [&](const auto& m) {
               return std::equal(m.begin(), m.end(), head.bytes.begin());
           });
}

int LoadRect(const std::string& fileName, BitmapHandle& handle, const Area& area) {
    if (area.width < 1 || area.height < 1) {
        return kErrorArgument;
    }
    if (const int result =
            LoadTiffRect(fileName, handle, area.left, area.top, area.width, area.height);
        result != kErrorFormat) {
        return result;
    }
    return QtLoadRect(fileName, handle, area);
}

} // namespace

const Reader kTiffReader{"TIFF strips", IsTiff, QtInfo, QtLoad, LoadRect};

} // namespace imagelib::detail
