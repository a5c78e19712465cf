// Feeds arbitrary bytes to the pixel-block reader and, as a picture file, to the file calls
// of the imaging layer (information, whole load, rectangle load, tile load).

#include "imaging/storage/BlockCodec.h"
#include "imaging/storage/TQuordaBitmap.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include "core/MemoryStream.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (size >= 2) {
        // The first two bytes choose the expected block size (up to 64 KiB).
        const unsigned expected = bytes[0] | (unsigned{bytes[1]} << 8);
        core::MemoryStream stream(bytes.subspan(2));
        std::vector<std::uint8_t> block(expected);
        ReadBlock(stream, block.data(), expected, 2);
    }

    static const std::string path = "/tmp/storage-fuzz-" + std::to_string(::getpid()) + ".bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(path, info) == imagelib::kSuccess &&
        std::int64_t{info.width} * info.height <= 4096 * 4096) {
        imagelib::BitmapHandle whole;
        imagelib::LoadFile(path, whole);
        imagelib::BitmapHandle part;
        imagelib::LoadFileRect(path, part, info.width / 3, info.height / 3,
                               std::max(1, info.width / 2), std::max(1, info.height / 2));
        TQuordaBitmap tile;
        tile.LoadTileFromFile(path, 0, 0, info.width, info.height, info);
    }
    return 0;
}
