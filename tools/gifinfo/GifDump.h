#pragma once
// The inspection functions behind gifinfo: a per-frame summary and the plain dump format
// (meta.txt, frame_NNN.idx, frame_NNN.mask) that any decoder can be compared with.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

class TGIFImage;

namespace gifinfo {

struct FrameDump {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int localColors = 0;
    int delay = 0;
    int disposal = 0;
    int transparent = -1;
    int rowsDecoded = 0;
    bool corrupted = false;
    std::vector<std::uint8_t> indices; // width × height, display order
    std::vector<std::uint8_t> rowMask; // height bytes
};

struct ImageDump {
    int screenWidth = 0, screenHeight = 0;
    int globalColors = 0;
    int background = 0;
    int loop = -1;
    bool ok = true;
    std::string error;
    std::vector<FrameDump> frames;
};

// Reads a GIF file with TGIFImage and decodes every frame; never throws for a bad file.
ImageDump ReadWithGifImage(const std::filesystem::path& file);
// The same from an image already read.
ImageDump DumpImage(TGIFImage& image);

void WriteDump(const ImageDump& dump, const std::filesystem::path& directory);
ImageDump ReadDump(const std::filesystem::path& directory);

// 64-bit FNV-1a of the decoded indices.
std::uint64_t IndexHash(const std::vector<std::uint8_t>& indices);
void PrintSummary(const ImageDump& dump, std::ostream& out);

} // namespace gifinfo
