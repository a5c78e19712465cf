// Tiled TIFF files through libtiff. The tiles are deflated here (zlib streams, as libtiff's
// own deflate writes them, through Deflate.h at its balanced level), half of each tile row on a
// second thread, and handed to libtiff raw; libtiff writes the directory. RGB tiles carry the
// horizontal predictor, which shrinks smooth pictures a good deal; palette tiles do without
// (differences of indices mean nothing).

#include "platform/imagelib/BandWriter_p.h"
#include "platform/imagelib/Deflate.h"
#include "platform/imagelib/TiffRect_p.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace imagelib::detail {

namespace {

// Tile width and height in pixels, used for every tile, also at the right and bottom edges.
constexpr int kTileSide = 256;
// Classic TIFF addresses 32 bits; a file whose pixels could come near that is BigTIFF.
constexpr std::int64_t kClassicLimit = 0xF0000000LL;

// libtiff's I/O on our output file: the file position lives here.
struct TiffIo {
    // libtiff's own position is kept in position; OutputFile's position is not used by this
    // writer.
    OutputFile* file = nullptr;
    std::int64_t position = 0;
    // The reason of the first failed write, for the messages of Start, FlushTileRow and Finish.
    std::string error;
};

// got is returned as it is (0 at the end, -1 on error). The position moves only by the bytes
// actually read.
tmsize_t TiffRead(thandle_t handle, void* data, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(handle);
    const std::int64_t got = io->file->ReadAt(data, static_cast<std::size_t>(size), io->position);
    if (got > 0) {
        io->position += got;
    }
    return static_cast<tmsize_t>(got);
}

// Answers either size or -1, never a short count. Only the first failure's reason is kept.
tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(handle);
    if (!io->file->WriteAt(data, static_cast<std::size_t>(size), io->position)) {
        if (io->error.empty()) {
            io->error = io->file->Error();
        }
        return -1;
    }
    io->position += size;
    return size;
}

// SEEK_SET uses base 0. SEEK_END with offset 0 answers the current size. A seek past the end is
// allowed, and the next write there grows the file.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* io = static_cast<TiffIo*>(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = io->position;
    } else if (whence == SEEK_END) {
        base = io->file->Size();
    }
    io->position = base + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(io->position);
}

// The OutputFile outlives the TIFF handle and is closed by Commit or by its destructor, so close
// does nothing here.
int TiffClose(thandle_t) {
    return 0;
}

toff_t TiffSize(thandle_t handle) {
    return static_cast<toff_t>(static_cast<TiffIo*>(handle)->file->Size());
}

// Answers 0, no mapping, so libtiff goes through the read and seek procedures.
int TiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

// One deflated tile.
struct Compressed {
    // The compressed stream; ok is false when the compressor failed.
    std::vector<std::uint8_t> bytes;
    bool ok = false;
};

// Gathers rows in band_ until a tile row is full (256 rows, or the picture's last rows). It then
// compresses every tile of that row and hands them to libtiff raw, in index order. Finish writes
// the directory and commits.
class TiffWriter final : public BandWriter {
public:
    TiffWriter(std::unique_ptr<OutputFile> file, const BandLayout& layout)
        : file_(std::move(file)), layout_(layout), pixelBytes_(layout.bitsPerPixel / 8),
          columns_((layout.width + kTileSide - 1) / kTileSide) {
        io_.file = file_.get();
    }

    // TIFFCleanup frees libtiff's state without writing a directory. An unfinished writer leaves
    // only the temporary file, which OutputFile then removes.
    ~TiffWriter() override {
        if (tiff_ != nullptr) {
            TIFFCleanup(tiff_);
        }
    }

    bool Start(std::string& error) {
        SilenceLibtiff();
        // 24-bit at 40000 x 40000 is 4,800,000,000 bytes, more than 0xF0000000 (4,026,531,840), so
        // mode "w8" opens a BigTIFF. The uncompressed size decides, not the compressed one.
        const std::int64_t raw = std::int64_t{layout_.width} * layout_.height * pixelBytes_;
        const char* mode = raw > kClassicLimit ? "w8" : "w";
        tiff_ = TIFFClientOpen("picture", mode, &io_, TiffRead, TiffWrite, TiffSeek, TiffClose,
                               TiffSize, TiffMap, TiffUnmap);
        if (tiff_ == nullptr) {
            error = io_.error.empty() ? "cannot start the TIFF file" : io_.error;
            return false;
        }
        const bool indexed = layout_.bitsPerPixel == 8;
        // The && chain stops at the first field libtiff refuses. The compression and predictor
        // tags describe the data compressed in this file, since the tiles are handed over raw.
        bool ok =
            TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout_.width)) &&
            TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout_.height)) &&
            TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, pixelBytes_) &&
            TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                         indexed ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB) &&
            TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tiff_, TIFFTAG_PREDICTOR,
                         indexed ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tiff_, TIFFTAG_TILEWIDTH, kTileSide) &&
            TIFFSetField(tiff_, TIFFTAG_TILELENGTH, kTileSide) &&
            TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (ok && indexed) {
            std::array<std::vector<std::uint16_t>, 3> map;
            for (auto& channel : map) {
                channel.resize(256);
            }
            for (std::size_t i = 0; i < 256; ++i) {
                // 16-bit colour map entries: 255 becomes 65535.
                map[0][i] = static_cast<std::uint16_t>(layout_.palette[i].red * 257);
                map[1][i] = static_cast<std::uint16_t>(layout_.palette[i].green * 257);
                map[2][i] = static_cast<std::uint16_t>(layout_.palette[i].blue * 257);
            }
            // Three arrays of 256 entries each, one entry per index of an 8-bit sample.
            ok = TIFFSetField(tiff_, TIFFTAG_COLORMAP, map[0].data(), map[1].data(),
                              map[2].data()) != 0;
        }
        if (!ok) {
            error = "cannot describe the picture to libtiff";
            return false;
        }
        // 256 full picture rows without padding. For width 600 at 24 bits that is 1800 bytes a row
        // and 460800 bytes in all.
        band_.assign(static_cast<std::size_t>(kTileSide) * RowBytes(), 0);
        return true;
    }

    bool WriteRows(const std::uint8_t* rows, std::size_t stride, int count) override {
        if (failed_ || next_ + count > layout_.height) {
            return Refuse("more rows than the picture has");
        }
        for (int k = 0; k < count; ++k) {
            // Rows are stored RowBytes apart in band_, whatever stride the caller uses.
            std::memcpy(band_.data() + static_cast<std::size_t>(filled_) * RowBytes(),
                        rows + static_cast<std::size_t>(k) * stride, RowBytes());
            ++filled_;
            ++next_;
            // The last tile row may be short. With height 600, the flushes come after rows 256,
            // 512 and 600, the last one with filled_ 88.
            if ((filled_ == kTileSide || next_ == layout_.height) && !FlushTileRow()) {
                // FlushTileRow has already recorded its reason through Refuse.
                return false;
            }
        }
        return true;
    }

    bool Finish() override {
        if (failed_ || next_ != layout_.height) {
            return Refuse(failed_ ? error_ : "the picture's rows are incomplete");
        }
        // tiff_ is cleared first so that the destructor does not clean it up again. Cleanup runs
        // whether or not the directory was written.
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        // Writes the tags, including the tile offsets and byte counts that libtiff collected from
        // the raw tile writes.
        const bool written = TIFFWriteDirectory(tiff) != 0;
        TIFFCleanup(tiff);
        if (!written) {
            return Refuse(io_.error.empty() ? "cannot write the TIFF directory" : io_.error);
        }
        if (!file_->Commit()) {
            return Refuse(file_->Error());
        }
        return true;
    }

private:
    std::size_t RowBytes() const {
        return static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(pixelBytes_);
    }

    // Deflates tile column `column` of the tile row in band_ (filled_ rows; the rest of the
    // tile is zero).
    void CompressTile(int column, imagelib::ZlibCompressor& compressor,
                      std::vector<std::uint8_t>& scratch, Compressed& out) const {
        // In the file every tile row is kTileSide pixels wide, even at the right edge: 256*3 = 768
        // bytes for 24-bit.
        const std::size_t tileRowBytes = static_cast<std::size_t>(kTileSide) * pixelBytes_;
        const int left = column * kTileSide;
        const int width = std::min(kTileSide, layout_.width - left);
        // Only a full tile inside a full tile row skips the zeroing. Edge tiles and a short last
        // tile row need zeros past the picture.
        if (width == kTileSide && filled_ == kTileSide) {
            scratch.resize(tileRowBytes * kTileSide); // every byte is written below
        } else {
            scratch.assign(tileRowBytes * kTileSide, 0);
        }
        const std::size_t bytes = static_cast<std::size_t>(width) * pixelBytes_;
        for (int y = 0; y < filled_; ++y) {
            std::uint8_t* row = scratch.data() + static_cast<std::size_t>(y) * tileRowBytes;
            const std::uint8_t* from = band_.data() + static_cast<std::size_t>(y) * RowBytes() +
                                       static_cast<std::size_t>(left) * pixelBytes_;
            if (pixelBytes_ == 3) {
                // Blue-green-red in memory, red-green-blue in the file, each sample less the
                // one to its left (the horizontal predictor over the whole tile row, as the
                // reader undoes it; past the picture's edge the samples are zero).
                if (bytes > 0) {
                    // The first pixel of a row has no left neighbour, so it is stored as it is,
                    // reordered to red-green-blue.
                    row[0] = from[2];
                    row[1] = from[1];
                    row[2] = from[0];
                }
                for (std::size_t i = 3; i < bytes; i += 3) {
                    // Each sample less the same channel of the pixel to its left, modulo 256.
                    // Because from is blue-green-red, red is at i+2 and the previous red at i-1.
                    // Red 10 followed by 7 stores 253.
                    row[i] = static_cast<std::uint8_t>(from[i + 2] - from[i - 1]);
                    row[i + 1] = static_cast<std::uint8_t>(from[i + 1] - from[i - 2]);
                    row[i + 2] = static_cast<std::uint8_t>(from[i] - from[i - 3]);
                }
                if (bytes < tileRowBytes) {
                    // The first padding pixel is 0 minus the last real pixel. The padding pixels
                    // after it are 0-0, which the zeroed scratch already holds.
                    row[bytes] = static_cast<std::uint8_t>(0 - from[bytes - 1]);
                    row[bytes + 1] = static_cast<std::uint8_t>(0 - from[bytes - 2]);
                    row[bytes + 2] = static_cast<std::uint8_t>(0 - from[bytes - 3]);
                }
            } else {
                // Palette indices are copied unchanged, with no predictor.
                std::memcpy(row, from, bytes);
            }
        }
        // The compressor and scratch are reused for every tile in the range; the stream replaces
        // out.bytes.
        out.ok = compressor.Compress(scratch, out.bytes);
    }

    // Each range has its own compressor and scratch. The two threads share only band_, which both
    // read, and separate elements of tiles.
    void CompressRange(int first, int last, std::vector<Compressed>& tiles) const {
        imagelib::ZlibCompressor compressor(imagelib::BalancedLevel());
        std::vector<std::uint8_t> scratch;
        for (int column = first; column < last; ++column) {
            CompressTile(column, compressor, scratch, tiles[static_cast<std::size_t>(column)]);
        }
    }

    bool FlushTileRow() {
        std::vector<Compressed> tiles(static_cast<std::size_t>(columns_));
        // Columns before half are compressed here and the rest on the other thread: with 5
        // columns, 0 and 1 here and 2 to 4 there. With one column, or one hardware thread, all are
        // compressed here.
        const int half = columns_ / 2;
        bool compressed = false;
        if (half > 0 && std::thread::hardware_concurrency() > 1) {
            try {
                auto other =
                    std::async(std::launch::async, [&] { CompressRange(half, columns_, tiles); });
                CompressRange(0, half, tiles);
                // Waits for the other thread and rethrows whatever it threw.
                other.get();
                compressed = true;
            } catch (const std::system_error&) {
                // std::async throws system_error when it cannot start a thread; then every tile is
                // compressed on this thread.
                compressed = false; // no second thread: do it all here
            }
        }
        if (!compressed) {
            CompressRange(0, columns_, tiles);
        }
        // next_ already includes this tile row's last row: rows 256 to 511 give (512-1)/256 = 1.
        const int tileRow = (next_ - 1) / kTileSide;
        for (int column = 0; column < columns_; ++column) {
            Compressed& tile = tiles[static_cast<std::size_t>(column)];
            if (!tile.ok) {
                return Refuse("cannot compress a tile");
            }
            // Tiles are numbered row by row. With 3 columns, tile row 1, column 2 is index 5.
            const auto index = static_cast<std::uint32_t>(tileRow * columns_ + column);
            if (TIFFWriteRawTile(tiff_, index, tile.bytes.data(),
                                 static_cast<tmsize_t>(tile.bytes.size())) < 0) {
                return Refuse(io_.error.empty() ? "cannot write a tile" : io_.error);
            }
        }
        // band_ keeps its old bytes. Only the first filled_ rows are read at the next flush, so
        // stale rows below them never reach the file.
        filled_ = 0;
        return true;
    }

    std::unique_ptr<OutputFile> file_;
    BandLayout layout_;
    int pixelBytes_;
    int columns_;
    TiffIo io_;
    TIFF* tiff_ = nullptr;
    std::vector<std::uint8_t> band_; // one tile row of the picture
    int filled_ = 0;                 // rows of it filled
    int next_ = 0;                   // rows of the picture handed over
};

} // namespace

std::unique_ptr<BandWriter> CreateTiffWriter(std::unique_ptr<OutputFile> file,
                                             const BandLayout& layout, std::string& error) {
    auto writer = std::make_unique<TiffWriter>(std::move(file), layout);
    if (!writer->Start(error)) {
        return nullptr;
    }
    return writer;
}

} // namespace imagelib::detail
