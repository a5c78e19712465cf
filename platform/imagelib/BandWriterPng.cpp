// PNG files row by row through libpng. libpng reports errors by a long jump: the calls into it
// sit in small functions that hold no objects with destructors, and the write callback leaves
// the reason in the writer before it raises the error.

#include "platform/imagelib/BandWriter_p.h"

#include <png.h>

#include <csetjmp>

namespace imagelib::detail {

namespace {

// Holds libpng's write and info structures. Start creates them and writes the header; WriteRows
// passes rows to libpng, and Finish writes the end and commits. On an error, libpng's callback
// long-jumps into whichever guarded function last called setjmp.
class PngWriter final : public BandWriter {
public:
    PngWriter(std::unique_ptr<OutputFile> file, const BandLayout& layout)
        : file_(std::move(file)), layout_(layout) {}

    // Frees both structures; this also runs when Start stopped part way.
    ~PngWriter() override {
        if (png_ != nullptr) {
            png_destroy_write_struct(&png_, &info_);
        }
    }

    // this is passed as the error pointer, so that OnError can reach the writer.
    bool Start(std::string& error) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::OnError,
                                       &PngWriter::OnWarning);
        if (png_ == nullptr) {
            error = "out of memory";
            return false;
        }
        info_ = png_create_info_struct(png_);
        // After a long jump out of WriteHeader, error_ holds libpng's message or the file's
        // reason.
        if (info_ == nullptr || !WriteHeader()) {
            // error_ is empty here only when the info structure could not be made.
            error = error_.empty() ? "out of memory" : error_;
            return false;
        }
        return true;
    }

    bool WriteRows(const std::uint8_t* rows, std::size_t stride, int count) override {
        if (failed_ || next_ + count > layout_.height) {
            return Refuse("more rows than the picture has");
        }
        // The caller's rows go to libpng unchanged; with png_set_bgr in effect, libpng reads
        // 24-bit pixels in blue-green-red order.
        if (!WriteRowsGuarded(rows, stride, count)) {
            return Refuse(error_);
        }
        next_ += count;
        return true;
    }

    bool Finish() override {
        if (failed_ || next_ != layout_.height) {
            return Refuse(failed_ ? error_ : "the picture's rows are incomplete");
        }
        if (!WriteEnd()) {
            return Refuse(error_);
        }
        if (!file_->Commit()) {
            return Refuse(file_->Error());
        }
        return true;
    }

private:
    // The guarded calls: a long jump back into these frames skips no destructor.
    bool WriteHeader() {
        // setjmp is armed again in each guarded function, because the jump must land in a frame
        // that is still live.
        if (setjmp(png_jmpbuf(png_)) != 0) {
            return false;
        }
        // Routes libpng's output through OutputFile::Write, which appends from position 0.
        png_set_write_fn(png_, this, &PngWriter::OnWrite, &PngWriter::OnFlush);
        const bool indexed = layout_.bitsPerPixel == 8;
        // 8 bits per sample: one palette index per pixel, or three samples per pixel.
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(layout_.width),
                     static_cast<png_uint_32>(layout_.height), 8,
                     indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (indexed) {
            png_color colours[256];
            for (int i = 0; i < 256; ++i) {
                const gdi::RGBQuad& entry = layout_.palette[static_cast<std::size_t>(i)];
                // PLTE entries are red, green, blue, the reverse of the RGBQuad byte order.
                colours[i] = {entry.red, entry.green, entry.blue};
            }
            png_set_PLTE(png_, info_, colours, 256);
        }
        png_set_compression_level(png_, 6);
        // Unfiltered rows: palette rows compress best so, and for colour rows deflate runs two
        // to three times faster than after the Sub filter, at a somewhat larger file.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        // Writes the signature and the header chunks. png_set_bgr follows it but comes before any
        // row, and it applies to the rows written after it.
        png_write_info(png_, info_);
        if (!indexed) {
            png_set_bgr(png_);
        }
        return true;
    }

    bool WriteRowsGuarded(const std::uint8_t* rows, std::size_t stride, int count) {
        if (setjmp(png_jmpbuf(png_)) != 0) {
            return false;
        }
        for (int k = 0; k < count; ++k) {
            // Each call writes one row; libpng counts the rows itself.
            png_write_row(png_, rows + static_cast<std::size_t>(k) * stride);
        }
        return true;
    }

    bool WriteEnd() {
        if (setjmp(png_jmpbuf(png_)) != 0) {
            return false;
        }
        // Writes the chunks that close the file, ending with IEND.
        png_write_end(png_, info_);
        return true;
    }

    // The io pointer is the writer given to png_set_write_fn. The file's system reason is stored
    // before png_error, so OnError keeps it rather than "write failed".
    static void OnWrite(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        if (!self->file_->Write(data, length)) {
            self->error_ = self->file_->Error();
            png_error(png, "write failed");
        }
    }
    static void OnFlush(png_structp) {}
    // Must not return to libpng. Only the first message is kept, and the jump goes back to the
    // guarded caller.
    [[noreturn]] static void OnError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        if (self->error_.empty()) {
            self->error_ = message;
        }
        png_longjmp(png, 1);
    }
    // Warnings are dropped.
    static void OnWarning(png_structp, png_const_charp) {}

    std::unique_ptr<OutputFile> file_;
    BandLayout layout_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    // Rows handed to libpng so far.
    int next_ = 0;
};

} // namespace

std::unique_ptr<BandWriter> CreatePngWriter(std::unique_ptr<OutputFile> file,
                                            const BandLayout& layout, std::string& error) {
    auto writer = std::make_unique<PngWriter>(std::move(file), layout);
    if (!writer->Start(error)) {
        return nullptr;
    }
    return writer;
}

} // namespace imagelib::detail
