/*
 * Turns a TGIFImage into an ImageDump holding frame geometry, timing, one palette index per pixel
 * and a per-row mask of rows the decoder delivered. It writes that dump as a text meta.txt plus
 * two raw files per frame, reads it back, and prints a summary with an FNV-1a hash per frame. Read
 * and decode failures are recorded in ok and error and are not thrown. ReadDump parses exactly the
 * key order that WriteDump writes, so the two must change together.
 */
#include "tools/gifinfo/GifDump.h"

#include "core/Exception.h"
#include "gif/GifImage.h"
#include "gif/GifLzw.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace gifinfo {

namespace {

// Index 7 gives "frame_007.idx"; %03d pads to three digits, and indices of 1000 or more simply get
// more digits.
std::string FrameName(int index, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03d.%s", index, extension);
    return name;
}

// Expands packed rows to one byte per pixel. At 1 bit per pixel, x = 10 reads byte 1 and shifts by
// 7 − 2 = 5. At 4 bits, even x takes the high nibble. Every other depth is read as one byte per
// pixel.
std::vector<std::uint8_t> Unpack(const gdi::Bitmap& bitmap) {
    const int width = bitmap.Width();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.Row(y);
        std::uint8_t* target =
            out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            switch (bitmap.BitsPerPixel()) {
            case 1:
                target[x] = (row[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                target[x] = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0xF;
                break;
            default:
                target[x] = row[x];
                break;
            }
        }
    }
    return out;
}

} // namespace

ImageDump DumpImage(TGIFImage& image) {
    ImageDump dump;
    // The screen size is reported as 0×0 when the image has no frames.
    dump.screenWidth = image.GetCount() > 0 ? image.GetScreenWidth() : 0;
    dump.screenHeight = image.GetCount() > 0 ? image.GetScreenHeight() : 0;
    dump.globalColors = image.GetGlobalColorCount();
    dump.background = image.BackgroundIndex();
    // A loop value of -1 marks an image that does not loop, distinct from a repeat count of 0.
    dump.loop = image.Looping() ? image.RepeatCount() : -1;
    for (int i = 0; i < image.GetCount(); ++i) {
        TGIFFrame& frame = image.GetFrame(i);
        FrameDump out;
        out.left = frame.Left();
        out.top = frame.Top();
        out.width = frame.GetWidth();
        out.height = frame.GetHeight();
        out.interlaced = frame.Interlaced();
        out.localColors = frame.LocalColors() ? frame.GetColorCount() : 0;
        // Integer division drops the remainder: 105 becomes 10, which PrintSummary later prints as
        // 100 ms.
        out.delay = frame.AnimateInterval() / 10;
        out.disposal = static_cast<int>(frame.DisposalMethod());
        out.transparent = frame.TransparentIndex();
        // One zero byte per row; std::max keeps a negative height from turning into a huge size_t.
        out.rowMask.assign(static_cast<std::size_t>(std::max(out.height, 0)), 0);
        try {
            const gdi::Bitmap* bitmap = frame.GetBitmap();
            if (bitmap != nullptr) {
                out.indices = Unpack(*bitmap);
                // Rows are counted in decoding order. For interlaced frames the k-th decoded row
                // is mapped through InterlacedRow, so the mask marks display rows.
                out.rowsDecoded = std::max(frame.DecodedRows(), 0);
                for (int k = 0; k < out.rowsDecoded; ++k) {
                    const int row = frame.Interlaced() ? gif::InterlacedRow(k, out.height) : k;
                    out.rowMask[static_cast<std::size_t>(row)] = 1;
                }
            }
        } catch (const core::Exception& error) {
            // A decode error does not stop the loop. Later frames are still dumped, and the last
            // error message wins.
            dump.ok = false;
            dump.error = error.Message();
        }
        // When there was no bitmap or decoding threw, the pixels are filled with zeros. The
        // indices then still hold height × width bytes, matching the mask.
        if (out.indices.empty()) {
            out.indices.assign(
                out.rowMask.size() * static_cast<std::size_t>(std::max(out.width, 0)), 0);
        }
        out.corrupted = frame.Corrupted();
        if (out.corrupted) {
            dump.ok = false;
        }
        dump.frames.push_back(std::move(out));
    }
    if (image.GetCorrupted()) {
        dump.ok = false;
    }
    return dump;
}

// The whole file is read into memory first. A read error is applied after DumpImage so it replaces
// any frame error, while frames parsed before the failure are still dumped.
ImageDump ReadWithGifImage(const std::filesystem::path& file) {
    TGIFImage image;
    std::string error;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw core::EFOpenError("Cannot open file \"" + file.string() + "\"");
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        core::MemoryStream stream(bytes);
        image.ReadStream(stream.Size(), stream, false);
    } catch (const core::Exception& e) {
        error = e.Message();
    }
    ImageDump dump = DumpImage(image);
    if (!error.empty()) {
        dump.ok = false;
        dump.error = error;
    }
    return dump;
}

// meta.txt gets one "screen" line, one "frame" line per frame, then "end". The corrupted flag and
// the error text are not stored, so after a round trip only the status survives. The .idx and
// .mask files carry no header; their length is their size.
void WriteDump(const ImageDump& dump, const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    std::ofstream meta(directory / "meta.txt");
    meta << "screen " << dump.screenWidth << 'x' << dump.screenHeight << " global "
         << dump.globalColors << " bg " << dump.background << '\n';
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
        const FrameDump& frame = dump.frames[i];
        meta << "frame " << i << " rect " << frame.left << ',' << frame.top << ',' << frame.width
             << 'x' << frame.height << " interlace " << (frame.interlaced ? 1 : 0) << " local "
             << frame.localColors << " delay " << frame.delay << " disposal " << frame.disposal
             << " transp " << frame.transparent << " rows " << frame.rowsDecoded << '/'
             << frame.height << '\n';
        std::ofstream idx(directory / FrameName(static_cast<int>(i), "idx"), std::ios::binary);
        idx.write(reinterpret_cast<const char*>(frame.indices.data()),
                  static_cast<std::streamsize>(frame.indices.size()));
        std::ofstream mask(directory / FrameName(static_cast<int>(i), "mask"), std::ios::binary);
        mask.write(reinterpret_cast<const char*>(frame.rowMask.data()),
                   static_cast<std::streamsize>(frame.rowMask.size()));
    }
    meta << "end frames " << dump.frames.size() << " loop " << dump.loop << " status "
         << (dump.ok ? "ok" : "error") << '\n';
}

// Each line is dispatched on its first word, and separators are read into sep or word and
// discarded. "frame 0 rect 3,4,10x5" yields index 0, left 3, top 4, width 10 and height 5. Files
// are found by that index, not by line order. A missing meta.txt yields an empty dump with ok
// true.
ImageDump ReadDump(const std::filesystem::path& directory) {
    ImageDump dump;
    std::ifstream meta(directory / "meta.txt");
    std::string line;
    auto readFile = [&](const std::string& name) {
        std::ifstream in(directory / name, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    };
    while (std::getline(meta, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        char sep = 0;
        std::string word;
        if (key == "screen") {
            words >> dump.screenWidth >> sep >> dump.screenHeight >> word >> dump.globalColors >>
                word >> dump.background;
        } else if (key == "frame") {
            FrameDump frame;
            int index = 0;
            int interlace = 0;
            int height = 0;
            words >> index >> word >> frame.left >> sep >> frame.top >> sep >> frame.width >> sep >>
                frame.height;
            words >> word >> interlace >> word >> frame.localColors >> word >> frame.delay >>
                word >> frame.disposal;
            words >> word >> frame.transparent >> word >> frame.rowsDecoded >> sep >> height;
            frame.interlaced = interlace != 0;
            frame.indices = readFile(FrameName(index, "idx"));
            frame.rowMask = readFile(FrameName(index, "mask"));
            dump.frames.push_back(std::move(frame));
        } else if (key == "end") {
            std::size_t count = 0;
            std::string status;
            words >> word >> count >> word >> dump.loop >> word >> status;
            dump.ok = status == "ok";
        }
    }
    return dump;
}

// Uses the standard 64-bit FNV offset basis and prime, xor before multiply. An empty vector hashes
// to the offset basis itself.
std::uint64_t IndexHash(const std::vector<std::uint8_t>& indices) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t value : indices) {
        hash = (hash ^ value) * 0x100000001b3ull;
    }
    return hash;
}

// The hash is printed as 16 zero-padded hex digits. Base and fill are then restored so the
// following numbers print as plain decimals.
void PrintSummary(const ImageDump& dump, std::ostream& out) {
    out << "screen " << dump.screenWidth << 'x' << dump.screenHeight << ", global colours "
        << dump.globalColors << ", background " << dump.background << ", loop " << dump.loop
        << ", frames " << dump.frames.size() << '\n';
    for (std::size_t i = 0; i < dump.frames.size(); ++i) {
        const FrameDump& frame = dump.frames[i];
        out << "frame " << i << ": at " << frame.left << ',' << frame.top << " size " << frame.width
            << 'x' << frame.height << " interval " << frame.delay * 10 << " ms disposal "
            << frame.disposal << " transparent " << frame.transparent
            << (frame.corrupted ? " corrupted" : "") << " rows " << frame.rowsDecoded << '/'
            << frame.height << " hash " << std::hex << std::setw(16) << std::setfill('0')
            << IndexHash(frame.indices) << std::dec << std::setfill(' ') << '\n';
    }
    // The ": message" suffix appears only when an error text was recorded.
    out << (dump.ok ? "ok" : "error") << (dump.error.empty() ? "" : ": " + dump.error) << '\n';
}

} // namespace gifinfo
