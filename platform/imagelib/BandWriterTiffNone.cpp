// Without libtiff this build writes no TIFF files.

#include "platform/imagelib/BandWriter_p.h"

namespace imagelib::detail {

std::unique_ptr<BandWriter> CreateTiffWriter(std::unique_ptr<OutputFile>, const BandLayout&,
                                             std::string& error) {
    error = "this build writes no TIFF files (it was made without libtiff)";
    return nullptr;
}

} // namespace imagelib::detail
