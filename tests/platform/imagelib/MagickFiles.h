#pragma once
// Picture files written by ImageMagick, and ImageMagick's own decode of them, as the
// reference for the loaders.

#include "platform/imagelib/BitmapHandle.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plix::test {

// Runs ImageMagick's convert with the arguments; true when it succeeded.
bool Magick(const std::vector<std::string>& arguments);

// ImageMagick's decode of a file as red-green-blue bytes, row after row (empty on failure).
// The decode is kept beside the file as <file>.rgb and reused.
std::vector<std::uint8_t> MagickRgb(const std::filesystem::path& file);

// The handle's pixels as red-green-blue bytes in the same order.
std::vector<std::uint8_t> HandleRgb(const imagelib::BitmapHandle& handle);

// The rectangle (left, top, width, height) of an RGB picture of the given width.
std::vector<std::uint8_t> CropRgb(const std::vector<std::uint8_t>& rgb, int pictureWidth, int left,
                                  int top, int width, int height);

} // namespace plix::test
