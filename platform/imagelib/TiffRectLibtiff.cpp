/*
 * Loads a rectangle of an RGB TIFF with 8 bits per sample into a 24-bit bitmap through libtiff,
 * decoding only the strips or tiles it touches. LoadTiffRect reads and checks the tags, creates
 * the bitmap and picks one of three decoders. Strips and tiles serve orientations whose rows stay
 * rows, copying through a Target that turns stored coordinates into visible ones. libtiff's RGBA
 * reader serves orientations that store rows as columns. On failure the bitmap is freed; on
 * success its resolution is set from the file's tags.
 */
#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace imagelib::detail {

namespace {

// Deleter for the unique_ptr, so the TIFF is closed on every return path of LoadTiffRect.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Centimetre values are scaled by 2.54 and rounded, and any other unit is taken as inches. For
// example, 118.11 per centimetre gives 300.
int DotsPerInch(float resolution, std::uint16_t unit) {
    return static_cast<int>(
        std::lround(unit == RESUNIT_CENTIMETER ? resolution * 2.54f : resolution));
}

// A rectangle in pixels.
struct Area {
    // 64-bit, so sums such as left + width and products with row sizes are computed in 64 bits.
    std::int64_t left;
    std::int64_t top;
    std::int64_t width;
    std::int64_t height;
};

// Copies count pixels from red-green-blue order to our blue-green-red order.
void CopySwapped(const std::uint8_t* from, std::uint8_t* to, std::int64_t count) {
    for (std::int64_t x = 0; x < count; ++x) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        from += 3;
        to += 3;
    }
}

// A decode buffer that can fail to grow without raising.
bool Reserve(std::vector<std::uint8_t>& buffer, std::int64_t bytes) {
    // Only grows: a buffer already large enough is kept, so one buffer serves every strip.
    if (static_cast<std::int64_t>(buffer.size()) >= bytes) {
        return true;
    }
    try {
        buffer.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Where decoded samples go: the file's rows and columns (as stored) of the rectangle, put
// into the bitmap as the picture is seen, mirrored when the file says it is stored so.
class Target {
public:
    // file is the rectangle in stored coordinates. flipX and flipY say that stored columns or rows
    // run opposite to the visible ones.
    Target(gdi::Bitmap& out, const Area& file, bool flipX, bool flipY)
        : out_(out), file_(file), flipX_(flipX), flipY_(flipY) {}

    const Area& File() const { return file_; }
    std::uint8_t* Row(std::int64_t fileRow) const {
        const std::int64_t y = fileRow - file_.top;
        // With flipY, stored row top + 0 of a rectangle 30 rows high lands in bitmap row 29.
        return out_.Row(static_cast<int>(flipY_ ? file_.height - 1 - y : y));
    }
    // count interleaved red-green-blue pixels of fileRow from file column fileX on.
    void PutPixels(std::int64_t fileRow, std::int64_t fileX, const std::uint8_t* from,
                   std::int64_t count) const {
        std::uint8_t* row = Row(fileRow);
        const std::int64_t x = fileX - file_.left;
        if (!flipX_) {
            CopySwapped(from, row + 3 * x, count);
            return;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            // Mirrored: stored column x + i goes to visible column width - 1 - x - i. For example,
            // with width 20 and x 0 the first pixel goes to column 19.
            std::uint8_t* to = row + 3 * (file_.width - 1 - x - i);
            to[0] = from[3 * i + 2];
            to[1] = from[3 * i + 1];
            to[2] = from[3 * i];
        }
    }
    // count samples of one plane (0 red, 1 green, 2 blue) of fileRow from file column fileX on.
    void PutPlane(std::int64_t fileRow, std::int64_t fileX, const std::uint8_t* from,
                  std::int64_t count, int sample) const {
        // Sample 0 (red) goes to byte 2 of each pixel and sample 2 (blue) to byte 0, matching the
        // blue-green-red layout.
        std::uint8_t* row = Row(fileRow) + (2 - sample);
        const std::int64_t x = fileX - file_.left;
        for (std::int64_t i = 0; i < count; ++i) {
            row[3 * (flipX_ ? file_.width - 1 - x - i : x + i)] = from[i];
        }
    }

private:
    gdi::Bitmap& out_;
    Area file_;
    bool flipX_;
    bool flipY_;
};

// Strip-organised files: each strip the rectangle touches is decoded once (per sample plane
// when the planes are separate), only as far as its last needed row, into a buffer the size
// of a strip that stays in cache while its rows are copied out.
int ReadStrips(TIFF* tiff, std::int64_t pictureWidth, std::int64_t pictureHeight, int planes,
               const Target& target) {
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Clamped to 1 through the picture height, so an absent or oversized value means one strip and
    // a zero never divides.
    const std::int64_t stripRows =
        std::clamp<std::int64_t>(rowsPerStrip, 1, std::max<std::int64_t>(pictureHeight, 1));
    // For example, 1000 rows at 64 per strip give 16 strips per plane. Separate planes need 48
    // strips in all, and fewer means a damaged file.
    const std::int64_t stripsPerPlane = (pictureHeight + stripRows - 1) / stripRows;
    if (std::int64_t{TIFFNumberOfStrips(tiff)} < stripsPerPlane * planes) {
        return kErrorFormat;
    }
    // Contiguous strips hold 3 bytes per pixel; each separate plane holds 1.
    const std::int64_t rowBytes = pictureWidth * (planes == 1 ? 3 : 1);
    const Area& area = target.File();
    const std::int64_t bottom = area.top + area.height;
    std::vector<std::uint8_t> buffer;
    // Starts at the strip holding the rectangle's top row. With top 100, height 30 and 64 rows per
    // strip, the strip at 64 yields rows 100 to 127 and decodes 64 rows; the strip at 128 yields
    // rows 128 and 129 and decodes 2.
    for (std::int64_t stripTop = area.top / stripRows * stripRows; stripTop < bottom;
         stripTop += stripRows) {
        const std::int64_t first = std::max(area.top, stripTop);
        // The picture's last strip may be shorter than stripRows.
        const std::int64_t end = std::min({bottom, stripTop + stripRows, pictureHeight});
        // Rows of the strip up to the last one needed: later rows are not decoded.
        const std::int64_t bytes = (end - stripTop) * rowBytes;
        for (int sample = 0; sample < planes; ++sample) {
            const auto strip =
                static_cast<std::uint32_t>(sample * stripsPerPlane + stripTop / stripRows);
            if (!Reserve(buffer, bytes)) {
                return kErrorMemory;
            }
            // A short read means the strip holds fewer bytes than the rows need, so the file
            // counts as damaged.
            if (TIFFReadEncodedStrip(tiff, strip, buffer.data(), bytes) < bytes) {
                return kErrorFormat;
            }
            for (std::int64_t y = first; y < end; ++y) {
                const std::uint8_t* from = buffer.data() + (y - stripTop) * rowBytes;
                if (planes == 1) {
                    target.PutPixels(y, area.left, from + area.left * 3, area.width);
                } else {
                    target.PutPlane(y, area.left, from + area.left, area.width, sample);
                }
            }
        }
    }
    return kSuccess;
}

// Tile-organised files: each tile the rectangle touches is decoded once (per sample plane
// when the planes are separate) and its part of the rectangle copied out; edge tiles hold
// padding beyond the picture, which is never copied.
int ReadTiles(TIFF* tiff, int planes, const Target& target) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    // Tiles need both sizes; a zero would divide by zero in the loops below.
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) || tileWidth == 0 || tileLength == 0) {
        return kErrorFormat;
    }
    const int bytesPerPixel = planes == 1 ? 3 : 1;
    const std::int64_t tileRowBytes = std::int64_t{tileWidth} * bytesPerPixel;
    const std::int64_t tileBytes = tileRowBytes * tileLength;
    // The copy offsets assume tiles of exactly tileWidth by tileLength pixels at this sample size.
    // Any other size libtiff reports is a format error.
    if (TIFFTileSize64(tiff) != static_cast<std::uint64_t>(tileBytes)) {
        return kErrorFormat;
    }
    std::vector<std::uint8_t> buffer;
    if (!Reserve(buffer, tileBytes)) {
        return kErrorMemory;
    }
    const Area& area = target.File();
    const std::int64_t right = area.left + area.width;
    const std::int64_t bottom = area.top + area.height;
    for (std::int64_t tileTop = area.top / tileLength * tileLength; tileTop < bottom;
         tileTop += tileLength) {
        const std::int64_t first = std::max(area.top, tileTop);
        const std::int64_t end = std::min(bottom, tileTop + tileLength);
        // For example, with tiles 256 wide and a rectangle from column 300, 400 wide, the tiles at
        // 256 and 512 are read, copying columns 300 to 511 and then 512 to 699.
        for (std::int64_t tileLeft = area.left / tileWidth * tileWidth; tileLeft < right;
             tileLeft += tileWidth) {
            const std::int64_t from = std::max(area.left, tileLeft);
            const std::int64_t count = std::min(right, tileLeft + tileWidth) - from;
            for (int sample = 0; sample < planes; ++sample) {
                const std::uint32_t tile = TIFFComputeTile(
                    tiff, static_cast<std::uint32_t>(tileLeft), static_cast<std::uint32_t>(tileTop),
                    0, static_cast<std::uint16_t>(sample));
                if (TIFFReadEncodedTile(tiff, tile, buffer.data(), tileBytes) < tileBytes) {
                    return kErrorFormat;
                }
                for (std::int64_t y = first; y < end; ++y) {
                    // Offsets inside the tile: rows of tileRowBytes each, then the rectangle's
                    // first column within the tile.
                    const std::uint8_t* row = buffer.data() + (y - tileTop) * tileRowBytes +
                                              (from - tileLeft) * bytesPerPixel;
                    if (planes == 1) {
                        target.PutPixels(y, from, row, count);
                    } else {
                        target.PutPlane(y, from, row, count, sample);
                    }
                }
            }
        }
    }
    return kSuccess;
}

// Rows stored as columns, through libtiff's RGBA reader and a 32-bit raster of the rectangle.
int ReadThroughRgba(TIFF* tiff, const Area& area, gdi::Bitmap& out) {
    char message[1024] = {};
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image, tiff, 1, message)) {
        return kErrorFormat;
    }
    // Asks for the top row first, starting at the rectangle's corner, so the raster's rows match
    // the bitmap's.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.col_offset = static_cast<int>(area.left);
    image.row_offset = static_cast<int>(area.top);
    std::vector<std::uint32_t> raster;
    try {
        // One 32-bit value per pixel of the rectangle only, not of the whole picture.
        raster.resize(static_cast<std::size_t>(area.width * area.height));
    } catch (const std::bad_alloc&) {
        TIFFRGBAImageEnd(&image);
        return kErrorMemory;
    }
    const int got = TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(area.width),
                                     static_cast<std::uint32_t>(area.height));
    // Ended whether or not the read worked, before the result is checked.
    TIFFRGBAImageEnd(&image);
    if (!got) {
        return kErrorFormat;
    }
    for (std::int64_t y = 0; y < area.height; ++y) {
        std::uint8_t* row = out.Row(static_cast<int>(y));
        const std::uint32_t* from = raster.data() + y * area.width;
        for (std::int64_t x = 0; x < area.width; ++x) {
            // Alpha is dropped, and red, green and blue are stored in blue-green-red order.
            row[3 * x] = static_cast<std::uint8_t>(TIFFGetB(from[x]));
            row[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(from[x]));
            row[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetR(from[x]));
        }
    }
    return kSuccess;
}

void SetResolution(TIFF* tiff, BitmapHandle& handle) {
    float xResolution = 0;
    float yResolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution) && xResolution > 0 &&
        yResolution > 0 && unit != RESUNIT_NONE) {
        handle.xResolution = DotsPerInch(xResolution, unit);
        handle.yResolution = DotsPerInch(yResolution, unit);
    } else {
        // A missing, non-positive or unitless resolution is flagged for a fixup instead of given a
        // value.
        handle.loadFixups |= kFixupResolution;
    }
}

} // namespace

int LoadTiffRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height) {
    // Runs before opening, so libtiff prints no messages for a bad file.
    SilenceLibtiff();
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(fileName.c_str(), "r"));
    if (!tiff) {
        return kErrorFormat;
    }
    std::uint32_t pictureWidth = 0;
    std::uint32_t pictureHeight = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t samples = 0;
    std::uint16_t photometric = 0;
    // Width, height and photometric must be present; bits per sample and samples per pixel may
    // fall back to libtiff's defaults.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &pictureWidth) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &pictureHeight) ||
        !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
        !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
        return kErrorFormat;
    }
    // The tags are checked first, so a file of any other kind is a format error even when the
    // rectangle is also wrong.
    if (photometric != PHOTOMETRIC_RGB || bitsPerSample != 8 || samples != 3) {
        return kErrorFormat;
    }
    // The rectangle must lie wholly inside the picture. The sums are taken in 64 bits so a large
    // left plus width does not wrap.
    if (left < 0 || top < 0 || width < 1 || height < 1 ||
        std::int64_t{left} + width > std::int64_t{pictureWidth} ||
        std::int64_t{top} + height > std::int64_t{pictureHeight}) {
        return kErrorArgument;
    }
    std::uint16_t planes = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planes);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    // Files stored top-down or bottom-up, either side first, are decoded straight into the
    // rows; every byte of the rectangle is then written, so the bitmap is not cleared first.
    // Rows stored as columns (orientations 5 to 8) go through libtiff's RGBA reader.
    const bool flipX = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    const bool flipY = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
    const bool direct = flipX || flipY || orientation == ORIENTATION_TOPLEFT;
    // The bitmap keeps the memory kind the handle already asks for.
    const MemoryKind kind = handle.memoryKind;
    const int created =
        CreateBitmap(handle, kind, width, height, 24, direct ? PixelFill::Unset : PixelFill::Zero);
    if (created != kSuccess) {
        return created;
    }
    // The rectangle in stored coordinates, measured from the far side on a mirrored axis. For
    // example, picture width 100, left 10 and width 20 with flipX give stored columns 70 to 89.
    const Area file{flipX ? std::int64_t{pictureWidth} - left - width : left,
                    flipY ? std::int64_t{pictureHeight} - top - height : top, width, height};
    const Target target(handle.pixels, file, flipX, flipY);
    const int samplePlanes = planes == PLANARCONFIG_SEPARATE ? 3 : 1;
    int read = kSuccess;
    if (!direct) {
        // The RGBA reader takes the visible rectangle and writes the bitmap itself; Target plays
        // no part on this path.
        read = ReadThroughRgba(tiff.get(), Area{left, top, width, height}, handle.pixels);
    } else if (TIFFIsTiled(tiff.get())) {
        read = ReadTiles(tiff.get(), samplePlanes, target);
    } else {
        read = ReadStrips(tiff.get(), pictureWidth, pictureHeight, samplePlanes, target);
    }
    if (read != kSuccess) {
        // Releases the bitmap created above, so a failed read returns no half-filled picture.
        FreeBitmap(handle);
        return read;
    }
    SetResolution(tiff.get(), handle);
    return kSuccess;
}

void SilenceLibtiff() {
    // The handlers are cleared once per process. A function-local static is initialised only once,
    // even when called from several threads.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

} // namespace imagelib::detail
