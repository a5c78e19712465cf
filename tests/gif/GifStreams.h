#pragma once
// Reading and writing a TGIFImage from and to bytes in memory, for the GIF tests.

#include "core/MemoryStream.h"
#include "gif/GifImage.h"

#include <cstdint>
#include <vector>

namespace plix::test {

// LoadFromStream: reads everything and decodes the first frame.
inline void Load(TGIFImage& image, const std::vector<std::uint8_t>& bytes) {
    core::MemoryStream stream(bytes);
    image.LoadFromStream(stream);
}

// ReadStream over all the bytes, decoding the first frame only when asked.
inline void Read(TGIFImage& image, const std::vector<std::uint8_t>& bytes, bool decodeFirst) {
    core::MemoryStream stream(bytes);
    image.ReadStream(stream.Size(), stream, decodeFirst);
}

// SaveToStream: the GIF file without the length in front.
inline std::vector<std::uint8_t> Save(TGIFImage& image) {
    core::MemoryStream out;
    image.SaveToStream(out);
    const auto bytes = out.Bytes();
    return {bytes.begin(), bytes.end()};
}

} // namespace plix::test
