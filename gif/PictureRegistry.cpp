/*
 * Keeps one process-wide, mutex-guarded list of picture formats keyed by normalized extension,
 * each with a description and a factory, and builds file-dialog filters and loaded pictures from
 * it. Each public function holds the lock only while it touches the list and hands out copies, so
 * factories run and files open with the lock released. The list is created holding the GIF and
 * bitmap entries on its first use.
 */
#include "gif/PictureRegistry.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/StringList.h"
#include "gif/GifImage.h"
#include "platform/gdi/BitmapGraphic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

namespace {

// Strips at most one leading dot and lowercases byte by byte, so ".GIF" and "gif" both give "gif",
// while "..gif" gives ".gif".
std::string Normalize(std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    std::string out(extension);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct Registry {
    std::mutex lock;
    std::vector<TPictureFormat> formats;

    // The classes this library brings are there from the first use on.
    Registry() {
        formats.push_back(
            {"gif", "CompuServe GIF Image", [] { return std::make_unique<TGIFImage>(); }});
        formats.push_back(
            {"bmp", "Bitmaps", [] { return std::make_unique<gdi::BitmapGraphic>(); }});
    }
};

Registry& TheRegistry() {
    // A function-local static is built once, on the first call, even with concurrent callers, so
    // the default entries exist before any lookup.
    static Registry registry;
    return registry;
}

void Erase(std::vector<TPictureFormat>& formats, const std::string& key) {
    std::erase_if(formats, [&](const TPictureFormat& f) { return f.Extension == key; });
}

} // namespace

void RegisterFileFormat(std::string_view extension, std::string_view description,
                        std::function<std::unique_ptr<gdi::Graphic>()> create) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.lock);
    std::string key = Normalize(extension);
    // Removing first keeps keys unique; a replaced extension moves to the end of the list and so
    // to the end of the dialog filter.
    Erase(registry.formats, key);
    registry.formats.push_back({std::move(key), std::string(description), std::move(create)});
}

void UnregisterFileFormat(std::string_view extension) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.lock);
    Erase(registry.formats, Normalize(extension));
}

std::optional<TPictureFormat> FindFileFormat(std::string_view extension) {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.lock);
    const std::string key = Normalize(extension);
    for (const TPictureFormat& format : registry.formats) {
        if (format.Extension == key) {
            return format;
        }
    }
    return std::nullopt;
}

std::vector<TPictureFormat> RegisteredFileFormats() {
    Registry& registry = TheRegistry();
    const std::lock_guard guard(registry.lock);
    return registry.formats;
}

std::string GraphicFilter() {
    std::string filter;
    // Works on a snapshot, so the lock is not held while the string is built; each entry adds a
    // description part and a pattern part joined by '|'.
    for (const TPictureFormat& format : RegisteredFileFormats()) {
        if (!filter.empty()) {
            filter += '|';
        }
        filter += format.Description + " (*." + format.Extension + ")|*." + format.Extension;
    }
    return filter;
}

std::unique_ptr<gdi::Graphic> LoadPictureFromFile(const std::string& fileName) {
    // The extension keeps its dot and case, e.g. "photo.GIF" gives ".GIF", which FindFileFormat
    // normalizes to "gif"; a name without an extension gives an empty string, and the message then
    // shows "()".
    const std::string extension = std::filesystem::path(fileName).extension().string();
    const std::optional<TPictureFormat> format = FindFileFormat(extension);
    if (!format) {
        throw core::EInvalidGraphicOperation("Unknown picture file extension (" + extension + ")");
    }
    std::unique_ptr<gdi::Graphic> picture = format->Create();
    core::FileStream file(fileName, core::FileMode::OpenRead);
    picture->LoadFromStream(file);
    return picture;
}
