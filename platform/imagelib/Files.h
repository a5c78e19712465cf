#pragma once
// Picture files: information, whole loads and rectangle loads.
//
// Files are read by a table of readers (Reader_p.h): the first whose sniff accepts the file's
// first bytes answers every call for it. Uncompressed BMP files are read from their rows, TIFF
// files strip by strip through libtiff, and every other picture through Qt's image readers.
//
// File-format codes reported by QueryFileInfo (callers and stored settings rely on them):
//   6   uncompressed BMP (1, 4, 8, 16, 24 or 32 bits). Rectangles are read straight from the
//       file rows: only the rows and bytes of the rectangle, so a tile of a huge file loads in
//       time proportional to the tile.
//   7   compressed BMP (run-length or bit-field coded), decoded through Qt's image readers.
//   10  TIFF, decoded through Qt's image-format plugin. Rectangles of 8-bit RGB files are read
//       strip by strip (or tile by tile) through libtiff where it is built in; rectangles of
//       other TIFF files are cut from the whole decode.
//   20  any other picture format Qt's image readers know.
//   55  PNG, JPEG and GIF: formats that can only be decoded whole.
// Pictures other than code 6 are decoded in memory and refused (kErrorTooLarge) when the
// decoded picture would exceed kMaxDecodeBytes.
//
// Loaded depths: code 6 keeps the file's depth and palette. Decoded pictures become 1 bit
// (two-colour), 8 bits (palette or grey pictures) or 24 bits (everything else; an alpha
// channel is dropped; GIF pictures come out of the decoder in true colour).

#include "platform/imagelib/BitmapHandle.h"

#include <cstdint>
#include <string>

namespace imagelib {

constexpr int kFormatBmp = 6;
constexpr int kFormatBmpCompressed = 7;
constexpr int kFormatTiff = 10;
constexpr int kFormatOther = 20;
constexpr int kFormatWholeOnly = 55;

// Largest decoded picture (at 4 bytes per pixel) that a load agrees to make in memory.
constexpr std::int64_t kMaxDecodeBytes = std::int64_t{1} << 30;

// What the reader of a file does with rectangles of its picture, so that a caller can choose
// how to load it without knowing the format.
enum class RectReads : int {
    // Only whole decodes (PNG, JPEG, GIF): a rectangle costs the whole picture.
    WholeOnly,
    // Rectangles are decoded from the file (strip by strip, or by a clipped decode): cheaper
    // than the whole picture, but the size is the header's claim until a decode confirms it.
    Decoded,
    // Rectangles are read straight from the file's rows, only their bytes; the size was
    // checked against the file's length.
    Direct,
};

struct FileInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int format = 0;     // one of the codes above
    int colorCount = 0; // palette entries stored in the file (indexed pictures)
    RectReads rectangles = RectReads::WholeOnly;
};

// kSuccess with info filled, or kErrorFile / kErrorFormat.
int QueryFileInfo(const std::string& fileName, FileInfo& info);

// Loads the whole file into the handle at its stored depth (storage allocated by the call).
int LoadFile(const std::string& fileName, BitmapHandle& handle);

// Loads the whole file as 32-bit pixels blue, green, red, alpha: the file's alpha where its
// reader decodes one, else opaque (255). Palette pictures are looked up, 5-5-5 pixels widened.
// Every picture counts as decoded here: kErrorTooLarge past kMaxDecodeBytes at 4 bytes a pixel.
int LoadFileWithAlpha(const std::string& fileName, BitmapHandle& handle);

// Loads the rectangle (left, top, width, height), which must lie inside the picture, into the
// handle as a picture of width x height. kErrorFormat from a reader that decodes only whole
// pictures and has no rectangle load (callers see RectReads::WholeOnly and load it whole).
int LoadFileRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height);

} // namespace imagelib
