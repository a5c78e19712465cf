#pragma once
// The peer decoder of the cross-checks: giflib read through its record-level calls, giving
// the same dump as gifinfo --dump (rows giflib could not decode are left 0 and unmarked).

#include "tools/gifinfo/GifDump.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace plix::test {

gifinfo::ImageDump DumpWithGiflib(const std::filesystem::path& file);
gifinfo::ImageDump DumpWithGiflib(std::span<const std::uint8_t> bytes);

} // namespace plix::test
