// The fallback reader: every picture Qt's image readers know, decoded in memory.

#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/Reader_p.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace imagelib::detail {

namespace {

// Formats that QtInfo reports as readable only whole, never as a rectangle.
bool IsWholeOnly(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif";
}

int FormatCode(const QByteArray& format) {
    // Checked first, so a whole-only format is never reported with another code.
    if (IsWholeOnly(format)) {
        return kFormatWholeOnly;
    }
    if (format == "tif" || format == "tiff") {
        return kFormatTiff;
    }
    if (format == "bmp" || format == "dib") {
        return kFormatBmpCompressed;
    }
    return kFormatOther;
}

int DepthOf(QImage::Format format) {
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    // 16-bit greyscale is reported as 8 bits; AdoptImage converts it down to Grayscale8.
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
        return 8;
    default:
        // Every other format, colour with alpha included, is reported as 24 bits.
        return 24;
    }
}

gdi::RGBQuad QuadOf(QRgb rgb) {
    return {static_cast<std::uint8_t>(qBlue(rgb)), static_cast<std::uint8_t>(qGreen(rgb)),
            static_cast<std::uint8_t>(qRed(rgb)), 0};
}

// Copies a decoded picture into the handle at the depth its format stands for, or at 32 bits
// with its alpha when asked to keep it.
int AdoptImage(BitmapHandle& handle, QImage image, Alpha alpha) {
    // Alpha::Keep forces 32 bits, whatever depth the file's own format stands for.
    const int depth = alpha == Alpha::Keep ? 32 : DepthOf(image.format());
    if (depth == 32) {
        // ARGB32 is stored as native 32-bit words 0xAARRGGBB: blue, green, red, alpha in memory.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
        image = image.convertToFormat(QImage::Format_ARGB32);
    } else if (depth == 1) {
        image = image.convertToFormat(QImage::Format_Mono);
    } else if (depth == 8 && image.format() != QImage::Format_Indexed8) {
        image = image.convertToFormat(QImage::Format_Grayscale8);
    } else if (depth == 24) {
        image = image.convertToFormat(QImage::Format_BGR888);
    }
    // A conversion that cannot allocate gives a null image.
    if (image.isNull()) {
        return kErrorMemory;
    }
    // Read first because CreateBitmap frees the handle, which resets memoryKind.
    const MemoryKind kind = handle.memoryKind;
    const int result = CreateBitmap(handle, kind, image.width(), image.height(), depth);
    if (result != kSuccess) {
        return result;
    }
    gdi::Bitmap& bitmap = handle.pixels;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        std::vector<gdi::RGBQuad> palette;
        for (const QRgb rgb : table) {
            palette.push_back(QuadOf(rgb));
        }
        bitmap.SetPalette(palette);
        if (!palette.empty()) {
            // A colour table can be shorter than the palette, for example 5 entries in an 8-bit
            // picture, which gives colorCount 5. It is clamped to the palette size for the depth.
            handle.colorCount =
                std::min(static_cast<int>(palette.size()), gdi::Bitmap::PaletteSizeFor(depth));
        }
    }
    // Pixel bytes per row, rounded up to whole bytes: width 10 at 1 bit gives (10 + 7) / 8 = 2.
    // The padding of both rows is not copied.
    const auto rowBytes = static_cast<std::size_t>((std::int64_t{image.width()} * depth + 7) / 8);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(bitmap.Row(y), image.constScanLine(y), rowBytes);
    }
    SetLoadedResolution(handle, image.dotsPerMeterX(), image.dotsPerMeterY());
    return kSuccess;
}

// Decodes the file (or a rectangle of it) through Qt's image readers.
int LoadDecoded(const std::string& fileName, BitmapHandle& handle, const std::optional<Area>& area,
                Alpha alpha) {
    QImageReader reader(QString::fromStdString(fileName));
    // Keeps the stored orientation, so pixels and size match what the file declares.
    reader.setAutoTransform(false);
    // Qt takes the allocation limit in megabytes, hence the shift from bytes.
    reader.setAllocationLimit(static_cast<int>(kMaxDecodeBytes >> 20));
    const QSize size = reader.size();
    if (!size.isValid()) {
        // An unreadable size means either a missing file or one Qt cannot read.
        return QFileInfo::exists(QString::fromStdString(fileName)) ? kErrorFormat : kErrorFile;
    }
    // Four bytes per pixel, in 64 bits: 30000 x 30000 x 4 is about 3.6e9 bytes, which would
    // overflow an int.
    if (std::int64_t{size.width()} * size.height() * 4 > kMaxDecodeBytes) {
        return kErrorTooLarge;
    }
    std::optional<QRect> rect;
    if (area) {
        // Checked in 64 bits before any QRect is made: its edges overflow near INT_MAX.
        if (!RectInside(*area, size.width(), size.height())) {
            return kErrorArgument;
        }
        rect = QRect(area->left, area->top, area->width, area->height);
        reader.setClipRect(*rect);
    }
    QImage image;
    try {
        image = reader.read();
    } catch (const std::bad_alloc&) {
        return kErrorMemory;
    }
    if (image.isNull()) {
        return kErrorFormat;
    }
    // A decode whose size differs from the requested rectangle is refused rather than returned
    // with the wrong size.
    if (rect && image.size() != rect->size()) {
        return kErrorFormat;
    }
    return AdoptImage(handle, std::move(image), alpha);
}

// The fallback takes every file.
bool AnyFile(const FileHead&) {
    return true;
}

} // namespace

int QtInfo(const std::string& fileName, FileInfo& info) {
    QImageReader reader(QString::fromStdString(fileName));
    const QSize size = reader.size();
    // An empty size is refused along with an unreadable file.
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        return kErrorFormat;
    }
    info.width = size.width();
    info.height = size.height();
    info.bitsPerPixel = DepthOf(reader.imageFormat());
    info.format = FormatCode(reader.format());
    // 2^depth for 1 and 8 bits; 24-bit pictures report 0.
    info.colorCount = info.bitsPerPixel <= 8 ? 1 << info.bitsPerPixel : 0;
    info.rectangles = IsWholeOnly(reader.format()) ? RectReads::WholeOnly : RectReads::Decoded;
    return kSuccess;
}

int QtLoad(const std::string& fileName, BitmapHandle& handle, Alpha alpha) {
    return LoadDecoded(fileName, handle, std::nullopt, alpha);
}

int QtLoadRect(const std::string& fileName, BitmapHandle& handle, const Area& area) {
    if (area.width < 1 || area.height < 1) {
        return kErrorArgument;
    }
    // Rectangle loads always drop alpha.
    return LoadDecoded(fileName, handle, area, Alpha::Drop);
}

// AnyFile accepts every head, so this reader takes any file that no other reader has claimed.
const Reader kQtReader{"Qt image readers", AnyFile, QtInfo, QtLoad, QtLoadRect};

} // namespace imagelib::detail
