/*
 * Every rectangle load answers kErrorFormat and ignores its arguments, so no TIFF is decoded here.
 */
#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

namespace imagelib::detail {

int LoadTiffRect(const std::string&, BitmapHandle&, int, int, int, int) {
    return kErrorFormat;
}

} // namespace imagelib::detail
