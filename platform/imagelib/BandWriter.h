#pragma once
// Picture files written band by band: the caller hands over the rows top-down, a band of any
// number of rows at a time, so that a picture far larger than memory can be written from its
// tiles. The format follows the file name's extension:
//   .tif, .tiff  tiled (256 x 256), deflate with the horizontal predictor for RGB, tiles
//                compressed on two threads; BigTIFF when the file could pass 4 GiB (libtiff)
//   .png         written row by row through libpng (level 6, rows unfiltered)
//   .bmp         uncompressed, bottom-up rows: each row is written at its final offset
// 8-bit pictures are written as palette images (TIFF and PNG palette, 8-bit BMP) with the
// given 256 entries; 24-bit rows are blue-green-red, as the library stores them.
//
// The file is written beside the target under a temporary name and renamed over it by Finish,
// so that a failed write leaves no partial file and an existing file as it was.

#include "platform/gdi/Color.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace imagelib {

enum class PictureFormat { Tiff, Png, Bmp };

// The format the file name's extension asks for (either case), or none.
std::optional<PictureFormat> FormatForFileName(const std::string& fileName);

struct BandLayout {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24; // 8: palette indices, 24: blue-green-red
    std::array<gdi::RGBQuad, 256> palette{};
};

class BandWriter {
public:
    virtual ~BandWriter() = default;
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;

    // The next count rows, top-down, stride bytes apart. False once a write failed (Error
    // says why); every later call is refused.
    virtual bool WriteRows(const std::uint8_t* rows, std::size_t stride, int count) = 0;
    // Completes the file after the last row and puts it in place. Without it (or when it
    // fails) the destructor removes what was written.
    virtual bool Finish() = 0;
    // Why the last call failed, e.g. "File too large".
    const std::string& Error() const { return error_; }

protected:
    BandWriter() = default;
    // Records the first failure's reason and answers false.
    bool Refuse(const std::string& reason) {
        if (!failed_) {
            error_ = reason;
        }
        failed_ = true;
        return false;
    }
    std::string error_;
    bool failed_ = false;
};

// A writer of fileName in the format, or null with the reason in error (a size the format
// cannot hold, a file that cannot be made).
std::unique_ptr<BandWriter> CreateBandWriter(const std::string& fileName, PictureFormat format,
                                             const BandLayout& layout, std::string& error);

} // namespace imagelib
