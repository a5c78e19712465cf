/*
 * Reads a GIF through giflib's record-level calls into a gifinfo::ImageDump, from a byte span or
 * from a file read whole into memory. DGifOpen pulls bytes through ReadMemory, which copies them
 * from a MemoryInput cursor. Dump then walks the records in order. It holds the last graphic
 * control block until the next image uses it, catches a NETSCAPE2.0 loop count, and decodes each
 * image line by line into indices with a per-row mask. Any giflib error sets ok to false and ends
 * the walk, keeping the frames already dumped, and Dump closes the handle on every path.
 */
#include "tests/gif/GiflibDump.h"

#include "gif/GifLzw.h"

#include <cstring>
#include <fstream>
#include <gif_lib.h>
#include <vector>

namespace plix::test {

namespace {

// Read cursor that giflib reaches through UserData. The span is not owned and must outlive the
// GifFileType, and position never passes bytes.size().
struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// Input callback for DGifOpen: copies up to count bytes and returns how many it gave, fewer near
// the end and 0 once the span is spent. For example, with 10 bytes left and count 16 it copies 10
// and moves position to the end.
int ReadMemory(GifFileType* gif, GifByteType* buffer, int count) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count),
                                                   input->bytes.size() - input->position);
    std::memcpy(buffer, input->bytes.data() + input->position, take);
    input->position += take;
    return static_cast<int>(take);
}

gifinfo::ImageDump Dump(GifFileType* gif) {
    gifinfo::ImageDump dump;
    dump.screenWidth = gif->SWidth;
    dump.screenHeight = gif->SHeight;
    dump.globalColors = gif->SColorMap != nullptr ? gif->SColorMap->ColorCount : 0;
    dump.background = gif->SBackGroundColor;
    // Last graphic control extension seen. It applies only to the next image and is reset after
    // that image, so a block with no image after it is dropped.
    GraphicsControlBlock control{};
    bool haveControl = false;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            dump.ok = false;
            break;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                dump.ok = false;
                break;
            }
            // block[0] is the sub-block length and the data starts at block + 1.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                haveControl = true;
            }
            // An application extension counts as the loop block only when its first sub-block
            // holds at least 11 bytes starting with NETSCAPE2.0.
            const bool application = code == APPLICATION_EXT_FUNC_CODE && block != nullptr &&
                                     block[0] >= 11 &&
                                     std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
            bool firstSubBlock = true;
            bool failed = false;
            // Every data sub-block must be consumed before the next record type can be read;
            // giflib sets block to null at the terminator.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    failed = true;
                    break;
                }
                // Only the first sub-block after the identifier is checked, and an id byte of 1
                // marks a little-endian loop count. For example, bytes 3, 1, 5, 0 give loop 5.
                if (application && firstSubBlock && block != nullptr && block[0] >= 3 &&
                    block[1] == 1) {
                    dump.loop = block[2] | (block[3] << 8);
                }
                firstSubBlock = false;
            }
            if (failed) {
                dump.ok = false;
                break;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            continue;
        }
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            dump.ok = false;
            break;
        }
        const GifImageDesc& desc = gif->Image;
        gifinfo::FrameDump frame;
        frame.left = desc.Left;
        frame.top = desc.Top;
        frame.width = desc.Width;
        frame.height = desc.Height;
        frame.interlaced = desc.Interlace;
        frame.localColors = desc.ColorMap != nullptr ? desc.ColorMap->ColorCount : 0;
        if (haveControl) {
            frame.delay = control.DelayTime;
            frame.disposal = control.DisposalMode;
            frame.transparent = control.TransparentColor;
        }
        haveControl = false;
        control = GraphicsControlBlock{};
        // A negative width is clamped to 0 before it sizes the buffers; rows never decoded stay 0
        // in indices and 0 in rowMask.
        const std::size_t width = static_cast<std::size_t>(std::max(frame.width, 0));
        frame.indices.assign(width * static_cast<std::size_t>(frame.height), 0);
        frame.rowMask.assign(static_cast<std::size_t>(frame.height), 0);
        std::vector<GifPixelType> line(width + 1);
        bool failed = false;
        if (width == 0 || frame.height == 0) {
            // No rows to ask for: skip the raster data block by block.
            int codeSize = 0;
            GifByteType* block = nullptr;
            failed = DGifGetCode(gif, &codeSize, &block) == GIF_ERROR;
            while (!failed && block != nullptr) {
                failed = DGifGetCodeNext(gif, &block) == GIF_ERROR;
            }
        }
        // Lines arrive in file order. For interlaced images InterlacedRow maps the k-th line to
        // its row in the picture, so rowMask marks exactly the rows that arrived before any error.
        for (int k = 0; k < frame.height && width > 0; ++k) {
            if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
                failed = true;
                break;
            }
            const int row = frame.interlaced ? gif::InterlacedRow(k, frame.height) : k;
            std::memcpy(frame.indices.data() + static_cast<std::size_t>(row) * width, line.data(),
                        width);
            frame.rowMask[static_cast<std::size_t>(row)] = 1;
            ++frame.rowsDecoded;
        }
        // The frame is kept even when decoding stopped partway, so its decoded rows can still be
        // compared.
        dump.frames.push_back(std::move(frame));
        if (failed) {
            dump.ok = false;
            break;
        }
    }
    int error = 0;
    // The close error is ignored because the dump already records whether reading succeeded.
    DGifCloseFile(gif, &error);
    return dump;
}

} // namespace

// input lives on this stack frame, which is enough because Dump closes the handle before
// returning.
gifinfo::ImageDump DumpWithGiflib(std::span<const std::uint8_t> bytes) {
    MemoryInput input{bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadMemory, &error);
    // A header giflib cannot open gives an empty dump with ok false and no frames.
    if (gif == nullptr) {
        gifinfo::ImageDump dump;
        dump.ok = false;
        return dump;
    }
    return Dump(gif);
}

// A file that cannot be opened yields no bytes, so the span overload reports the failure.
gifinfo::ImageDump DumpWithGiflib(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return DumpWithGiflib(bytes);
}

} // namespace plix::test
