#pragma once
// The file readers behind Files.h. Each reader recognises its files by their first bytes and
// answers the calls of Files.h for them; Files.cpp holds the one table of readers, asked in
// order, the last one (Qt's image readers) taking whatever the others leave. A new format is
// one file defining its Reader and one row in that table.

#include "platform/imagelib/Files.h"

#include "platform/gdi/BmpFile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace imagelib::detail {

// The first bytes of a file (all of it when shorter than kHeadBytes) and its length.
struct FileHead {
    // Enough for every sniff: the longest BMP header with its palette.
    static constexpr std::size_t kHeadBytes = gdi::kBmpHeadBytes;
    std::span<const std::uint8_t> bytes;
    std::int64_t size = 0;
};

// A rectangle by its left, top, width and height.
struct Area {
    int left;
    int top;
    int width;
    int height;
};

// Whether a whole load keeps the file's alpha channel.
enum class Alpha { Drop, Keep };

struct Reader {
    const char* name;
    // Whether this reader reads the file (it may still find the file damaged).
    bool (*sniff)(const FileHead& head);
    // kSuccess with every field of info filled, or an error of Kernel.h.
    int (*info)(const std::string& fileName, FileInfo& info);
    // The whole picture at the depths Files.h lists. With Alpha::Keep a reader that decodes an
    // alpha channel gives 32-bit pixels with it; any other result counts as opaque.
    int (*load)(const std::string& fileName, BitmapHandle& handle, Alpha alpha);
    // A rectangle inside the picture; null for a reader that decodes only whole pictures.
    int (*loadRect)(const std::string& fileName, BitmapHandle& handle, const Area& area);
};

bool RectInside(const Area& area, int pictureWidth, int pictureHeight);

// Rows of uncompressed BMP files (Files.cpp).
extern const Reader kBmpReader;
// TIFF files: rectangles strip by strip through libtiff, the rest through Qt (ReaderTiff.cpp).
extern const Reader kTiffReader;
// Every picture Qt's image readers know (ReaderQt.cpp).
extern const Reader kQtReader;

// The calls of kQtReader, for readers that decode part of their work through Qt.
int QtInfo(const std::string& fileName, FileInfo& info);
int QtLoad(const std::string& fileName, BitmapHandle& handle, Alpha alpha);
int QtLoadRect(const std::string& fileName, BitmapHandle& handle, const Area& area);

// Gives a loaded picture its resolution from dots per metre, or records that it has none.
void SetLoadedResolution(BitmapHandle& handle, int dotsPerMeterX, int dotsPerMeterY);

} // namespace imagelib::detail
