#pragma once
// Our own layer files (.qvl), little-endian: the 4 bytes "QVLF", the version (u32: 299 for
// the flat pixel form, 300 for the tiled form), the view's bits per pixel (u32, 8 or 24), for
// 8 bits the view's palette (256 entries of blue, green, red, 0), then the layer file of
// QVLayerStack. Never-drawn tiles of 8-bit layers stand for palette index 0; an 8-bit layer
// whose blank colour is another index keeps it in the blank-colour extension after the last
// layer (see QVLayerStack.h), which older readers stop before.

#include "imaging/layers/QVLayerStack.h"

#include "core/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvl {

constexpr std::uint32_t kFlatVersion = 299;
constexpr std::uint32_t kTiledVersion = 300;
// Never-drawn tiles of 8-bit layers stand for palette index 0 in our files, whatever the
// background of the stack that wrote or reads them (24-bit ones for white).
constexpr gdi::ColorRef kBlankIndex = 0;

struct Header {
    std::uint32_t version = kTiledVersion;
    std::uint32_t bitsPerPixel = 24;
    QVLayerStack::PaletteArray palette{};
};

// Writes the header and the stack (flat: the flat pixel form). False at the first failed write.
bool Write(core::Stream& file, QVLayerStack& stack, bool flat);

// The blank-colour extension Write puts after the stack's last layer ("QVLB", the layer count,
// one palette index per layer), for writers that lay a file out themselves; empty when the
// file needs none (not 8 bits, or every layer's blank colour is kBlankIndex).
std::vector<std::uint8_t> BlankColours(QVLayerStack& stack);

// Whether the file at path is one of our layer files: it begins with "QVLF". The content
// decides, not the name: a picture named .qvl is still a picture, and a layer file keeps its
// kind under any name.
bool IsLayerFile(const std::string& path);

// Reads the header; on failure, reason says what is wrong.
bool ReadHeader(core::Stream& file, Header& header, std::string& reason);

// Reads a whole file into the stack. On failure the stack is as it was and reason says what is
// wrong; a successful read lists in *report what it could not give back (damaged tiles shown
// blank, missing layers; see QVLayerStack.h).
bool Read(core::Stream& file, QVLayerStack& stack, Header& header, std::string& reason,
          LayerFileReport* report = nullptr, const LayerFileOptions& options = {});

} // namespace qvl
