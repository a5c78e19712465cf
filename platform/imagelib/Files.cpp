#include "platform/imagelib/Files.h"

#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/TiffRect_p.h"

#include "core/Exception.h"
#include "platform/gdi/BmpFile.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace imagelib {

namespace {

// A file opened for positioned reads, closed on destruction.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& fileName)
        : descriptor_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    std::int64_t Size() const {
        struct stat status {};
        return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    }
    // Exactly count bytes at offset, or false.
    bool ReadAt(std::int64_t offset, void* buffer, std::size_t count) const {
        auto* bytes = static_cast<char*>(buffer);
        while (count > 0) {
            const ssize_t got = ::pread(descriptor_, bytes, count, static_cast<off_t>(offset));
            if (got <= 0) {
                return false;
            }
            bytes += got;
            count -= static_cast<std::size_t>(got);
            offset += got;
        }
        return true;
    }

private:
    int descriptor_ = -1;
};

// The layout of an uncompressed BMP file, checked against the file's size.
struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    std::int64_t pixelOffset = 0;
    std::int64_t fileStride = 0;
    std::vector<gdi::RGBQuad> palette;
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
};

enum class BmpKind { NotBmp, Uncompressed, Compressed, Damaged };

BmpKind ReadBmpLayout(const ReadOnlyFile& file, BmpLayout& layout) {
    const std::int64_t fileSize = file.Size();
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::clamp<std::int64_t>(fileSize, 0, gdi::kBmpHeadBytes)));
    if (fileSize < 26 || !file.ReadAt(0, head.data(), head.size()) || !gdi::HasBmpSignature(head)) {
        return BmpKind::NotBmp;
    }
    gdi::BmpHeader header;
    try {
        header = gdi::ParseBmpHeader(head, fileSize, gdi::BmpColorCount::Clamp);
    } catch (const core::Exception&) {
        return BmpKind::Damaged;
    }
    // Bit fields and run lengths are left to the whole-picture readers.
    if (header.compression != gdi::BmpHeader::kNoCompression) {
        return BmpKind::Compressed;
    }
    layout.width = header.width;
    layout.height = header.height;
    layout.topDown = header.topDown;
    layout.bitsPerPixel = header.bitsPerPixel;
    layout.pixelOffset = header.pixelOffset;
    layout.fileStride = header.stride;
    layout.palette = std::move(header.palette);
    layout.dotsPerMeterX = header.dotsPerMeterX;
    layout.dotsPerMeterY = header.dotsPerMeterY;
    return BmpKind::Uncompressed;
}

int DotsPerInch(int dotsPerMeter) {
    return static_cast<int>(std::lround(dotsPerMeter * 0.0254));
}

void SetResolution(BitmapHandle& handle, int dotsPerMeterX, int dotsPerMeterY) {
    if (dotsPerMeterX > 0 && dotsPerMeterY > 0) {
        handle.xResolution = DotsPerInch(dotsPerMeterX);
        handle.yResolution = DotsPerInch(dotsPerMeterY);
    } else {
        handle.loadFixups |= kFixupResolution;
    }
}

// Reads the rectangle of an uncompressed BMP row by row: only the bytes of the rectangle.
int LoadBmpRect(const ReadOnlyFile& file, const BmpLayout& layout, BitmapHandle& handle, int left,
                int top, int width, int height) {
    const MemoryKind kind = handle.memoryKind;
    const int result = CreateBitmap(handle, kind, width, height, layout.bitsPerPixel);
    if (result != kSuccess) {
        return result;
    }
    gdi::Bitmap& bitmap = handle.pixels;
    bitmap.SetPalette(layout.palette);
    if (!layout.palette.empty()) {
        handle.colorCount = static_cast<int>(layout.palette.size());
    }
    const int depth = layout.bitsPerPixel;
    const std::int64_t firstBit = std::int64_t{left} * depth;
    const std::int64_t firstByte = firstBit / 8;
    const int shift = static_cast<int>(firstBit % 8);
    const std::int64_t rowBits = std::int64_t{width} * depth;
    // Bytes to read per row: the rectangle's bits plus the leading bits of a partial byte,
    // never past the end of the file row.
    const std::int64_t readBytes =
        std::min((shift + rowBits + 7) / 8, layout.fileStride - firstByte);
    std::vector<std::uint8_t> buffer;
    if (shift != 0) {
        buffer.resize(static_cast<std::size_t>(readBytes) + 1, 0);
    }
    const std::int64_t outBytes = (rowBits + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const std::int64_t fileRow = layout.topDown ? top + y : layout.height - 1 - (top + y);
        const std::int64_t offset = layout.pixelOffset + fileRow * layout.fileStride + firstByte;
        std::uint8_t* row = bitmap.Row(y);
        if (shift == 0) {
            if (!file.ReadAt(offset, row, static_cast<std::size_t>(readBytes))) {
                FreeBitmap(handle);
                return kErrorFile;
            }
        } else {
            std::fill(buffer.begin(), buffer.end(), 0);
            if (!file.ReadAt(offset, buffer.data(), static_cast<std::size_t>(readBytes))) {
                FreeBitmap(handle);
                return kErrorFile;
            }
            for (std::int64_t i = 0; i < outBytes; ++i) {
                row[i] = static_cast<std::uint8_t>(
                    (buffer[static_cast<std::size_t>(i)] << shift) |
                    (buffer[static_cast<std::size_t>(i) + 1] >> (8 - shift)));
            }
        }
        // Bits after the last pixel of a partial byte stay zero.
        if (rowBits % 8 != 0) {
            row[outBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - rowBits % 8));
        }
    }
    SetResolution(handle, layout.dotsPerMeterX, layout.dotsPerMeterY);
    return kSuccess;
}

bool IsWholeOnly(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "gif";
}

int FormatCode(const QByteArray& format) {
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
    case QImage::Format_Grayscale16:
    case QImage::Format_Alpha8:
        return 8;
    default:
        return 24;
    }
}

gdi::RGBQuad QuadOf(QRgb rgb) {
    return {static_cast<std::uint8_t>(qBlue(rgb)), static_cast<std::uint8_t>(qGreen(rgb)),
            static_cast<std::uint8_t>(qRed(rgb)), 0};
}

// Copies a decoded picture into the handle at the depth its format stands for.
int AdoptImage(BitmapHandle& handle, QImage image) {
    const int depth = DepthOf(image.format());
    if (depth == 1) {
        image = image.convertToFormat(QImage::Format_Mono);
    } else if (depth == 8 && image.format() != QImage::Format_Indexed8) {
        image = image.convertToFormat(QImage::Format_Grayscale8);
    } else if (depth == 24) {
        image = image.convertToFormat(QImage::Format_BGR888);
    }
    if (image.isNull()) {
        return kErrorMemory;
    }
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
            handle.colorCount =
                std::min(static_cast<int>(palette.size()), gdi::Bitmap::PaletteSizeFor(depth));
        }
    }
    const auto rowBytes = static_cast<std::size_t>((std::int64_t{image.width()} * depth + 7) / 8);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(bitmap.Row(y), image.constScanLine(y), rowBytes);
    }
    SetResolution(handle, image.dotsPerMeterX(), image.dotsPerMeterY());
    return kSuccess;
}

// A rectangle by its left, top, width and height.
struct Area {
    int left;
    int top;
    int width;
    int height;
};

bool RectInside(int left, int top, int width, int height, int pictureWidth, int pictureHeight) {
    return left >= 0 && top >= 0 && width >= 1 && height >= 1 &&
           std::int64_t{left} + width <= pictureWidth &&
           std::int64_t{top} + height <= pictureHeight;
}

// Decodes the file (or a rectangle of it) through Qt's image readers.
int LoadDecoded(const std::string& fileName, BitmapHandle& handle,
                const std::optional<Area>& area) {
    QImageReader reader(QString::fromStdString(fileName));
    reader.setAutoTransform(false);
    reader.setAllocationLimit(static_cast<int>(kMaxDecodeBytes >> 20));
    const QSize size = reader.size();
    if (!size.isValid()) {
        return QFileInfo::exists(QString::fromStdString(fileName)) ? kErrorFormat : kErrorFile;
    }
    if (std::int64_t{size.width()} * size.height() * 4 > kMaxDecodeBytes) {
        return kErrorTooLarge;
    }
    std::optional<QRect> rect;
    if (area) {
        // Checked in 64 bits before any QRect is made: its edges overflow near INT_MAX.
        if (!RectInside(area->left, area->top, area->width, area->height, size.width(),
                        size.height())) {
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
    if (rect && image.size() != rect->size()) {
        return kErrorFormat;
    }
    return AdoptImage(handle, std::move(image));
}

} // namespace

int QueryFileInfo(const std::string& fileName, FileInfo& info) {
    info = FileInfo{};
    const ReadOnlyFile file(fileName);
    if (!file.IsOpen() || file.Size() < 0) {
        return kErrorFile;
    }
    BmpLayout layout;
    const BmpKind kind = ReadBmpLayout(file, layout);
    if (kind == BmpKind::Uncompressed) {
        info = {layout.width, layout.height, layout.bitsPerPixel, kFormatBmp,
                static_cast<int>(layout.palette.size())};
        return kSuccess;
    }
    if (kind == BmpKind::Damaged) {
        return kErrorFormat;
    }
    QImageReader reader(QString::fromStdString(fileName));
    const QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        return kErrorFormat;
    }
    info.width = size.width();
    info.height = size.height();
    info.bitsPerPixel = DepthOf(reader.imageFormat());
    info.format = FormatCode(reader.format());
    info.colorCount = info.bitsPerPixel <= 8 ? 1 << info.bitsPerPixel : 0;
    return kSuccess;
}

int LoadFile(const std::string& fileName, BitmapHandle& handle) {
    const ReadOnlyFile file(fileName);
    if (!file.IsOpen() || file.Size() < 0) {
        return kErrorFile;
    }
    BmpLayout layout;
    switch (ReadBmpLayout(file, layout)) {
    case BmpKind::Uncompressed:
        if (layout.fileStride * layout.height > kMaxDecodeBytes) {
            return kErrorTooLarge;
        }
        return LoadBmpRect(file, layout, handle, 0, 0, layout.width, layout.height);
    case BmpKind::Damaged:
        return kErrorFormat;
    default:
        return LoadDecoded(fileName, handle, std::nullopt);
    }
}

int LoadFileRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height) {
    const ReadOnlyFile file(fileName);
    if (!file.IsOpen() || file.Size() < 0) {
        return kErrorFile;
    }
    BmpLayout layout;
    switch (ReadBmpLayout(file, layout)) {
    case BmpKind::Uncompressed:
        if (!RectInside(left, top, width, height, layout.width, layout.height)) {
            return kErrorArgument;
        }
        return LoadBmpRect(file, layout, handle, left, top, width, height);
    case BmpKind::Damaged:
        return kErrorFormat;
    default:
        if (width < 1 || height < 1) {
            return kErrorArgument;
        }
        if (const int tiff = detail::LoadTiffRect(fileName, handle, left, top, width, height);
            tiff != kErrorFormat) {
            return tiff;
        }
        return LoadDecoded(fileName, handle, Area{left, top, width, height});
    }
}

} // namespace imagelib
