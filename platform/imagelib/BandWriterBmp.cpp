// BMP files band by band. The rows of a BMP file lie bottom-up; rather than a negative height
// (top-down rows), which several readers refuse, each row is written at its final offset, so
// the first band lands at the end of the file.

#include "platform/imagelib/BandWriter_p.h"

#include <cstring>
#include <vector>

namespace imagelib::detail {

namespace {

// The 14-byte file header and the 40-byte info header (the BITMAPINFOHEADER layout) come before
// the palette and the pixels.
constexpr std::int64_t kFileHeaderBytes = 14;
constexpr std::int64_t kInfoHeaderBytes = 40;
// The file and image sizes in the headers are 32-bit.
constexpr std::int64_t kMaxBmpBytes = 0xFFFFFFFFLL;

// Little-endian, as every BMP header field is stored. Put32 writes the low half first.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Copies each band row into one padded row buffer and writes it at its final offset, so bands of
// any row count can follow each other until the height is reached.
class BmpWriter final : public BandWriter {
public:
    BmpWriter(std::unique_ptr<OutputFile> file, const BandLayout& layout, std::int64_t dataOffset,
              std::size_t stride)
        : file_(std::move(file)), layout_(layout), dataOffset_(dataOffset), stride_(stride),
          row_(stride, 0) {}

    bool WriteRows(const std::uint8_t* rows, std::size_t stride, int count) override {
        // next_ counts the rows handed over so far. Once a write has failed, every call is
        // refused, and Refuse keeps the first reason.
        if (failed_ || next_ + count > layout_.height) {
            return Refuse("more rows than the picture has");
        }
        // These are the pixel bytes of a row without padding. The tail of row_ past them stays
        // zero from construction, so the padding is always written as zeros.
        const std::size_t bytes = static_cast<std::size_t>(layout_.width) *
                                  static_cast<std::size_t>(layout_.bitsPerPixel / 8);
        for (int k = 0; k < count; ++k) {
            std::memcpy(row_.data(), rows + static_cast<std::size_t>(k) * stride, bytes);
            // The r-th row from the top is row height-1-r from the bottom. With height 100, the
            // first row goes to dataOffset + 99*stride and the last row to dataOffset.
            const std::int64_t fromBottom = layout_.height - 1 - (next_ + k);
            if (!file_->WriteAt(row_.data(), stride_,
                                dataOffset_ + fromBottom * static_cast<std::int64_t>(stride_))) {
                return Refuse(file_->Error());
            }
        }
        next_ += count;
        return true;
    }

    bool Finish() override {
        // When the writer has already failed, Refuse reports error_ again and leaves it unchanged.
        if (failed_ || next_ != layout_.height) {
            return Refuse(failed_ ? error_ : "the picture's rows are incomplete");
        }
        if (!file_->Commit()) {
            return Refuse(file_->Error());
        }
        return true;
    }

private:
    std::unique_ptr<OutputFile> file_;
    BandLayout layout_;
    std::int64_t dataOffset_;
    std::size_t stride_;
    std::vector<std::uint8_t> row_; // one row with its zero padding
    int next_ = 0;
};

} // namespace

std::unique_ptr<BandWriter> CreateBmpWriter(std::unique_ptr<OutputFile> file,
                                            const BandLayout& layout, std::string& error) {
    const bool indexed = layout.bitsPerPixel == 8;
    // Rows are padded to multiples of 4 bytes. Width 10 at 24 bits is 240 bits, and (240+31)/32*4
    // = 28 bytes; at 8 bits it is 80 bits, which gives 12 bytes.
    const auto stride =
        (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.bitsPerPixel) +
         31) /
        32 * 4;
    // 256 palette entries of 4 bytes each: blue, green, red and a zero byte.
    const std::int64_t paletteBytes = indexed ? 256 * 4 : 0;
    const std::int64_t dataOffset = kFileHeaderBytes + kInfoHeaderBytes + paletteBytes;
    const std::int64_t imageBytes = static_cast<std::int64_t>(stride) * layout.height;
    const std::int64_t fileBytes = dataOffset + imageBytes;
    // For example, an 8-bit picture of 65536 x 65536 has 4 GiB of pixels; with 1078 header bytes
    // it is over the limit.
    if (fileBytes > kMaxBmpBytes) {
        error = "a BMP file holds at most 4 GiB; this picture needs " + std::to_string(fileBytes) +
                " bytes (write TIFF instead)";
        return nullptr;
    }
    // The headers go out in one Write at position 0. All rows after them are placed with WriteAt.
    std::vector<std::uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    Put32(header, static_cast<std::uint32_t>(fileBytes));
    Put32(header, 0);
    Put32(header, static_cast<std::uint32_t>(dataOffset));
    Put32(header, kInfoHeaderBytes);
    Put32(header, static_cast<std::uint32_t>(layout.width));
    Put32(header, static_cast<std::uint32_t>(layout.height)); // positive: bottom-up rows
    Put16(header, 1);                                         // planes
    Put16(header, static_cast<std::uint32_t>(layout.bitsPerPixel));
    Put32(header, 0); // uncompressed
    Put32(header, static_cast<std::uint32_t>(imageBytes));
    Put32(header, 2835); // 72 dots per inch, in dots per metre
    Put32(header, 2835);
    // 256 palette entries for indexed pictures, none for 24-bit. The field after it is 0.
    Put32(header, indexed ? 256 : 0);
    Put32(header, 0);
    if (indexed) {
        for (const gdi::RGBQuad& entry : layout.palette) {
            header.push_back(entry.blue);
            header.push_back(entry.green);
            header.push_back(entry.red);
            header.push_back(0);
        }
    }
    // On failure, the file is destroyed on return and its temporary file removed.
    if (!file->Write(header.data(), header.size())) {
        error = file->Error();
        return nullptr;
    }
    return std::make_unique<BmpWriter>(std::move(file), layout, dataOffset, stride);
}

} // namespace imagelib::detail
