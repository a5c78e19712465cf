/*
 * Writes and reads layer files in this order: a magic tag, a version, a depth, a palette for 8
 * bits, and then the stack's own layer data. Write hands the rest to the stack's SaveToLayerFile,
 * and Read hands it to LoadFromLayerFile. Both sides tie never-drawn tiles to kBlankIndex. Read
 * calls ReadHeader first, so the stream is already past the header when the stack reads from it.
 * IsLayerFile checks only the first four bytes at a path.
 */
#include "imaging/layers/QvlFile.h"

#include "core/LittleEndian.h"

#include <array>
#include <cstring>
#include <fstream>

namespace qvl {

namespace {
constexpr std::array<char, 4> kMagic = {'Q', 'V', 'L', 'F'};

bool WriteU32(core::Stream& file, std::uint32_t value) {
    return core::WriteUInt32LE(file, value);
}

bool ReadU32(core::Stream& file, std::uint32_t& value) {
    return core::ReadUInt32LE(file, value);
}
} // namespace

bool Write(core::Stream& file, QVLayerStack& stack, bool flat) {
    // Any depth other than 8 is recorded as 24, so only an 8-bit stack gets a palette.
    const auto depth = static_cast<std::uint32_t>(stack.CurrentDepth() == 8 ? 8 : 24);
    if (file.Write(kMagic.data(), 4) != 4 || !WriteU32(file, flat ? kFlatVersion : kTiledVersion) ||
        !WriteU32(file, depth)) {
        return false;
    }
    if (depth == 8) {
        // The fourth byte of each entry stays zero from the value initialisation, which gives the
        // blue, green, red, 0 layout that ReadHeader reads back.
        std::array<std::uint8_t, 1024> bytes{};
        for (std::size_t i = 0; i < 256; ++i) {
            bytes[4 * i] = stack.Palette[i].blue;
            bytes[4 * i + 1] = stack.Palette[i].green;
            bytes[4 * i + 2] = stack.Palette[i].red;
        }
        if (file.Write(bytes.data(), 1024) != 1024) {
            return false;
        }
    }
    LayerFileOptions options;
    options.blankIndex = kBlankIndex;
    options.blankColours = true;
    return stack.SaveToLayerFile(file, flat, options);
}

bool IsLayerFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 4> magic{};
    // A file shorter than four bytes, or one that cannot be opened, fails the read and counts as
    // not a layer file.
    return file.read(magic.data(), magic.size()) && magic == kMagic;
}

bool ReadHeader(core::Stream& file, Header& header, std::string& reason) {
    std::array<char, 4> magic{};
    if (file.Read(magic.data(), 4) != 4 || magic != kMagic) {
        reason = "not a layer file (it does not begin with \"QVLF\")";
        return false;
    }
    if (!ReadU32(file, header.version) || !ReadU32(file, header.bitsPerPixel)) {
        reason = "the layer file header is cut short";
        return false;
    }
    if (header.bitsPerPixel != 8 && header.bitsPerPixel != 24) {
        reason = "unsupported depth " + std::to_string(header.bitsPerPixel) +
                 " bits per pixel (8 or 24)";
        return false;
    }
    if (header.bitsPerPixel == 8) {
        std::array<std::uint8_t, 1024> bytes{};
        if (file.Read(bytes.data(), 1024) != 1024) {
            reason = "the palette is cut short";
            return false;
        }
        for (std::size_t i = 0; i < 256; ++i) {
            // Each entry takes its bytes in file order, blue first, and the stored fourth byte is
            // dropped and replaced by 0.
            header.palette[i] = gdi::RGBQuad{bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], 0};
        }
    }
    return true;
}

bool Read(core::Stream& file, QVLayerStack& stack, Header& header, std::string& reason,
          LayerFileReport* report, const LayerFileOptions& options) {
    if (!ReadHeader(file, header, reason)) {
        return false;
    }
    const std::span<const gdi::RGBQuad> palette =
        header.bitsPerPixel == 8 ? std::span<const gdi::RGBQuad>(header.palette)
                                 : std::span<const gdi::RGBQuad>{};
    LayerFileOptions bounds = options;
    bounds.depth = static_cast<int>(header.bitsPerPixel);
    bounds.blankIndex = kBlankIndex;
    if (!stack.LoadFromLayerFile(
            file,
            static_cast<int>(std::min<std::uint32_t>(header.version, QVLayerStack::kTiledVersion)),
            palette, report, bounds)) {
        reason = stack.LastError();
        return false;
    }
    return true;
}

} // namespace qvl
