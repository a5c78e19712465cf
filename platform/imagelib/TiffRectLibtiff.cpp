#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace imagelib::detail {

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

int DotsPerInch(float resolution, std::uint16_t unit) {
    return static_cast<int>(
        std::lround(unit == RESUNIT_CENTIMETER ? resolution * 2.54f : resolution));
}

} // namespace

int LoadTiffRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height) {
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
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &pictureWidth) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &pictureHeight) ||
        !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
        !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
        return kErrorFormat;
    }
    if (photometric != PHOTOMETRIC_RGB || bitsPerSample != 8 || samples != 3) {
        return kErrorFormat;
    }
    if (left < 0 || top < 0 || width < 1 || height < 1 ||
        std::int64_t{left} + width > std::int64_t{pictureWidth} ||
        std::int64_t{top} + height > std::int64_t{pictureHeight}) {
        return kErrorArgument;
    }
    char message[1024] = {};
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff.get(), message) ||
        !TIFFRGBAImageBegin(&image, tiff.get(), 0, message)) {
        return kErrorFormat;
    }
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.col_offset = left;
    image.row_offset = top;
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        TIFFRGBAImageEnd(&image);
        return kErrorMemory;
    }
    const int got = TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height));
    TIFFRGBAImageEnd(&image);
    if (!got) {
        return kErrorFormat;
    }
    const MemoryKind kind = handle.memoryKind;
    const int created = CreateBitmap(handle, kind, width, height, 24);
    if (created != kSuccess) {
        return created;
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = handle.pixels.Row(y);
        const std::uint32_t* from = raster.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(TIFFGetB(from[x]));
            row[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(from[x]));
            row[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetR(from[x]));
        }
    }
    float xResolution = 0;
    float yResolution = 0;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yResolution) && xResolution > 0 &&
        yResolution > 0 && unit != RESUNIT_NONE) {
        handle.xResolution = DotsPerInch(xResolution, unit);
        handle.yResolution = DotsPerInch(yResolution, unit);
    } else {
        handle.loadFixups |= kFixupResolution;
    }
    return kSuccess;
}

void SilenceLibtiff() {
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

} // namespace imagelib::detail
