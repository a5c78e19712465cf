// libFuzzer target: reads any bytes as a GIF file, decodes every frame and writes the image
// again. Failures must be the picture's own errors; crashes, over-reads and unbounded
// allocations are what this looks for.
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "gif/GifImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// Frames larger than this are read but not decoded: a few bytes of header can ask for a
// picture of hundreds of megabytes, and allocating it for every such input would keep the
// fuzzer at a few hundred runs a second without reaching any new code.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 20;

bool SmallEnough(const TGIFFrame& frame) {
    return std::int64_t{frame.GetWidth()} * frame.GetHeight() <= kMaxDecodedPixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both ways of treating damage: tolerant for even sizes, strict for odd ones.
    GIFLoadCorrupted = size % 2 == 0;
    core::MemoryStream stream(std::span<const std::uint8_t>(data, size));
    TGIFImage image;
    try {
        image.ReadStream(static_cast<std::int64_t>(size), stream, false);
    } catch (const core::Exception&) {
        // Frames read before the failure stay and are decoded below.
    }
    bool allDecoded = true;
    for (int i = 0; i < image.GetCount(); ++i) {
        if (!SmallEnough(image.GetFrame(i))) {
            allDecoded = false;
            continue;
        }
        try {
            image.GetFrame(i).GetBitmap();
        } catch (const core::Exception&) {
            allDecoded = false;
        }
    }
    if (allDecoded && image.GetCount() > 0) {
        try {
            core::MemoryStream out;
            image.SaveToStream(out);
            TGIFImage again;
            out.SetPosition(0);
            again.ReadStream(out.Size(), out, false);
        } catch (const core::Exception&) {
        }
    }
    return 0;
}
