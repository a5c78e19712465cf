/*
 * Sends each picture-file call to the first reader in kReaders whose sniff accepts the file's
 * opening bytes, and implements the uncompressed-BMP reader itself. ReaderFor opens the file only
 * to sniff; the BMP calls reopen it by name and parse the header again through OpenBmp, refusing a
 * file that no longer matches. LoadBmpRect reads only the bytes of the requested rectangle with
 * positioned reads, realigning rows whose first pixel starts inside a byte. LoadFileWithAlpha
 * widens any load that is not 32-bit to blue, green, red, alpha afterwards.
 */
#include "platform/imagelib/Files.h"

#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/Reader_p.h"

#include "core/Exception.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Pixels.h"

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

using detail::Alpha;
using detail::Area;
using detail::FileHead;
using detail::Reader;
using detail::RectInside;

namespace {

// A file opened for positioned reads, closed on destruction.
class ReadOnlyFile {
public:
    // O_CLOEXEC keeps the descriptor out of child processes; a failed open leaves -1, which IsOpen
    // reports.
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
        // Answers -1 for a failed stat, an unopened file included, and for anything but a regular
        // file, such as a directory or pipe, so callers treat those as unreadable.
        return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
    }
    // Exactly count bytes at offset, or false.
    bool ReadAt(std::int64_t offset, void* buffer, std::size_t count) const {
        auto* bytes = static_cast<char*>(buffer);
        // pread may return fewer bytes than asked, so the loop continues from where it stopped;
        // end of file (0) or an error fails the whole read.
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
        // A header that fails to parse still carries the signature, so it is reported as damaged
        // rather than as another format.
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
    // Converts metres to inches: 3780 dots per metre is 96.01, giving 96; 2835 gives 72.
    return static_cast<int>(std::lround(dotsPerMeter * 0.0254));
}

void SetResolution(BitmapHandle& handle, int dotsPerMeterX, int dotsPerMeterY) {
    // Both axes must be positive; otherwise the handle's resolution is left as it is and the
    // fix-up bit asks CompleteLoadedBitmap for the default.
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
    // New storage is made at the rectangle's size and the file's depth, keeping the handle's own
    // memory kind.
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
    // Worked example at 4 bits with left 3 and width 5: firstBit 12, firstByte 1, shift 4, rowBits
    // 20, so 3 bytes are read and 3 written, the last keeping only its top 4 bits.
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
        // One spare zero byte lets the last output byte combine buffer[i + 1] without reading past
        // the buffer.
        buffer.resize(static_cast<std::size_t>(readBytes) + 1, 0);
    }
    const std::int64_t outBytes = (rowBits + 7) / 8;
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the last picture row first: with height 100, top 10 and y 0, file
        // row 89 is read.
        const std::int64_t fileRow = layout.topDown ? top + y : layout.height - 1 - (top + y);
        const std::int64_t offset = layout.pixelOffset + fileRow * layout.fileStride + firstByte;
        std::uint8_t* row = bitmap.Row(y);
        if (shift == 0) {
            // With byte-aligned pixels, always the case at 8 bits and above, the file bytes go
            // straight into the output row.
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
                // Each output byte joins the low bits of one file byte with the high bits of the
                // next, moving the rectangle's first pixel to the top bit.
                row[i] = static_cast<std::uint8_t>(
                    (buffer[static_cast<std::size_t>(i)] << shift) |
                    (buffer[static_cast<std::size_t>(i) + 1] >> (8 - shift)));
            }
        }
        // Bits after the last pixel of a partial byte stay zero.
        if (rowBits % 8 != 0) {
            // For the example above, 0xFF << 4 becomes 0xF0 after the cast, clearing the unused
            // low half.
            row[outBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - rowBits % 8));
        }
    }
    SetResolution(handle, layout.dotsPerMeterX, layout.dotsPerMeterY);
    return kSuccess;
}

// Only the signature and the compression field decide: a damaged header is still this
// reader's file (it then answers kErrorFormat), coded pixels go to Qt's readers.
bool IsUncompressedBmp(const FileHead& head) {
    if (head.size < 26 || !gdi::HasBmpSignature(head.bytes)) {
        return false;
    }
    try {
        return gdi::ParseBmpHeader(head.bytes, head.size, gdi::BmpColorCount::Clamp).compression ==
               gdi::BmpHeader::kNoCompression;
    } catch (const core::Exception&) {
        return true;
    }
}

// The layout of the file, or the error to answer: kErrorFile when it cannot be opened,
// kErrorFormat when it is no uncompressed BMP (damaged, or changed since it was sniffed).
int OpenBmp(const ReadOnlyFile& file, BmpLayout& layout) {
    if (!file.IsOpen() || file.Size() < 0) {
        return kErrorFile;
    }
    return ReadBmpLayout(file, layout) == BmpKind::Uncompressed ? kSuccess : kErrorFormat;
}

int BmpInfo(const std::string& fileName, FileInfo& info) {
    const ReadOnlyFile file(fileName);
    BmpLayout layout;
    if (const int opened = OpenBmp(file, layout); opened != kSuccess) {
        return opened;
    }
    // The header's palette size is reported as the colour count; rectangles are Direct because
    // their bytes are read in place.
    info = {layout.width,
            layout.height,
            layout.bitsPerPixel,
            kFormatBmp,
            static_cast<int>(layout.palette.size()),
            RectReads::Direct};
    return kSuccess;
}

int BmpLoad(const std::string& fileName, BitmapHandle& handle, Alpha alpha) {
    const ReadOnlyFile file(fileName);
    BmpLayout layout;
    if (const int opened = OpenBmp(file, layout); opened != kSuccess) {
        return opened;
    }
    // The file's pixel bytes, stride times rows, must fit the decode limit before storage is made:
    // a 32-bit picture of 16384 x 16384 comes to exactly 2^30 and is still admitted.
    if (layout.fileStride * layout.height > kMaxDecodeBytes) {
        return kErrorTooLarge;
    }
    const int result = LoadBmpRect(file, layout, handle, 0, 0, layout.width, layout.height);
    if (result == kSuccess && alpha == Alpha::Keep && handle.bitsPerPixel == 32) {
        // The fourth byte of an uncompressed 32-bit BMP is unused, not alpha.
        for (int y = 0; y < handle.height; ++y) {
            std::uint8_t* row = handle.pixels.Row(y);
            for (int x = 0; x < handle.width; ++x) {
                row[4 * x + 3] = 255;
            }
        }
    }
    return result;
}

int BmpLoadRect(const std::string& fileName, BitmapHandle& handle, const Area& area) {
    const ReadOnlyFile file(fileName);
    BmpLayout layout;
    if (const int opened = OpenBmp(file, layout); opened != kSuccess) {
        return opened;
    }
    // The rectangle is checked against the header's size before any storage is made.
    if (!RectInside(area, layout.width, layout.height)) {
        return kErrorArgument;
    }
    return LoadBmpRect(file, layout, handle, area.left, area.top, area.width, area.height);
}

// The readers, asked in order; the last takes every file.
constexpr const Reader* kReaders[] = {&detail::kBmpReader, &detail::kTiffReader,
                                      &detail::kQtReader};

// The reader of the file, or null (error set) when the file cannot be read at all.
const Reader* ReaderFor(const std::string& fileName, int& error) {
    const ReadOnlyFile file(fileName);
    const std::int64_t size = file.IsOpen() ? file.Size() : -1;
    if (size < 0) {
        error = kErrorFile;
        return nullptr;
    }
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::int64_t>(size, FileHead::kHeadBytes)));
    // An unreadable head is emptied rather than failing, leaving the decision to the sniffs.
    if (!file.ReadAt(0, head.data(), head.size())) {
        head.clear();
    }
    const FileHead fileHead{head, size};
    for (const Reader* reader : kReaders) {
        if (reader->sniff(fileHead)) {
            return reader;
        }
    }
    error = kErrorFormat;
    return nullptr;
}

} // namespace

namespace detail {

// Registered with sniff, info, whole-load and rectangle-load calls, so uncompressed BMP files
// support rectangle loads.
const Reader kBmpReader{"BMP rows", IsUncompressedBmp, BmpInfo, BmpLoad, BmpLoadRect};

bool RectInside(const Area& area, int pictureWidth, int pictureHeight) {
    // Sums are taken in 64 bits, so a left of INT_MAX plus a width of 1 is rejected instead of
    // wrapping negative; empty rectangles are refused too.
    return area.left >= 0 && area.top >= 0 && area.width >= 1 && area.height >= 1 &&
           std::int64_t{area.left} + area.width <= pictureWidth &&
           std::int64_t{area.top} + area.height <= pictureHeight;
}

void SetLoadedResolution(BitmapHandle& handle, int dotsPerMeterX, int dotsPerMeterY) {
    // Gives the other readers the same rule: positive resolutions in dots per metre, or the fix-up
    // bit.
    SetResolution(handle, dotsPerMeterX, dotsPerMeterY);
}

} // namespace detail

int QueryFileInfo(const std::string& fileName, FileInfo& info) {
    // info is cleared first and again after a failed reader call, so a failure leaves no
    // half-filled fields.
    info = FileInfo{};
    int error = kSuccess;
    const Reader* reader = ReaderFor(fileName, error);
    if (reader == nullptr) {
        return error;
    }
    const int result = reader->info(fileName, info);
    if (result != kSuccess) {
        info = FileInfo{};
    } else if (reader->loadRect == nullptr) {
        info.rectangles = RectReads::WholeOnly;
    }
    return result;
}

int LoadFile(const std::string& fileName, BitmapHandle& handle) {
    int error = kSuccess;
    const Reader* reader = ReaderFor(fileName, error);
    return reader != nullptr ? reader->load(fileName, handle, Alpha::Drop) : error;
}

int LoadFileWithAlpha(const std::string& fileName, BitmapHandle& handle) {
    int error = kSuccess;
    const Reader* reader = ReaderFor(fileName, error);
    if (reader == nullptr) {
        return error;
    }
    const int result = reader->load(fileName, handle, Alpha::Keep);
    // Failed loads and loads already at 32 bits are returned unchanged.
    if (result != kSuccess || handle.bitsPerPixel == 32) {
        return result;
    }
    // Rows read at their stored depth may widen past what a decode is allowed to make.
    if (std::int64_t{handle.width} * handle.height * 4 > kMaxDecodeBytes) {
        FreeBitmap(handle);
        return kErrorTooLarge;
    }
    // Any other depth is opaque: its colours widened to 32 bits (the handle keeps its size,
    // resolution and memory kind).
    gdi::Bitmap wide;
    try {
        wide = gdi::Bitmap(handle.width, handle.height, 32);
    } catch (const core::Exception&) {
        FreeBitmap(handle);
        return kErrorMemory;
    } catch (const std::bad_alloc&) {
        FreeBitmap(handle);
        return kErrorMemory;
    }
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(handle.width) * 3);
    for (int y = 0; y < handle.height; ++y) {
        gdi::UnpackRowBgr(handle.pixels, y, bgr.data());
        std::uint8_t* row = wide.Row(y);
        for (int x = 0; x < handle.width; ++x) {
            // Each pixel's three colour bytes fill the first three of its four, and the fourth is
            // set opaque.
            std::copy_n(&bgr[3 * static_cast<std::size_t>(x)], 3, row + 4 * x);
            row[4 * x + 3] = 255;
        }
    }
    // The move replaces the old storage; depth, stride and colour count are then updated to match
    // the 32-bit storage.
    handle.pixels = std::move(wide);
    handle.bitsPerPixel = 32;
    handle.bytesPerLine = handle.pixels.Stride();
    handle.colorCount = 0;
    return kSuccess;
}

int LoadFileRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height) {
    int error = kSuccess;
    const Reader* reader = ReaderFor(fileName, error);
    if (reader == nullptr) {
        return error;
    }
    // Rectangle bounds are not checked here; the reader's rectangle load checks them, as
    // BmpLoadRect does with RectInside.
    if (reader->loadRect == nullptr) {
        return kErrorFormat;
    }
    return reader->loadRect(fileName, handle, Area{left, top, width, height});
}

} // namespace imagelib
