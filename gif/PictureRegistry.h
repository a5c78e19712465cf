#pragma once
// The picture registry: which picture class reads files of a given extension. GIF images are
// registered under "gif" / "CompuServe GIF Image", bitmaps under "bmp" / "Bitmaps".

#include "platform/gdi/Graphic.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TPictureFormat {
    std::string Extension; // without the dot, lower case
    std::string Description;
    std::function<std::unique_ptr<gdi::Graphic>()> Create;
};

// Adds (or replaces) the class for an extension; Unregister removes it again.
void RegisterFileFormat(std::string_view extension, std::string_view description,
                        std::function<std::unique_ptr<gdi::Graphic>()> create);
void UnregisterFileFormat(std::string_view extension);
// The class for an extension (case does not matter, a leading dot is allowed), or nothing.
// A copy: the registry may change under another thread once the lookup is done.
std::optional<TPictureFormat> FindFileFormat(std::string_view extension);
std::vector<TPictureFormat> RegisteredFileFormats();
// "CompuServe GIF Image (*.gif)|*.gif|…" for file dialogs.
std::string GraphicFilter();

// Reads a picture with the class registered for the file's extension. An unknown extension
// raises core::EInvalidGraphicOperation "Unknown picture file extension (.ext)".
std::unique_ptr<gdi::Graphic> LoadPictureFromFile(const std::string& fileName);
