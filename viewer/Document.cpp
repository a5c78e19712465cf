/*
 * Opens, saves and exports the viewer's documents. LoadDocument sends layer files to LoadLayerFile
 * and other paths to LoadPicture, and turns exceptions into a LoadOutcome: EAbort from progress
 * becomes Cancelled, and other std exceptions become a Failed outcome with a message.
 * SaveLayerFile writes beside the target and renames over it. ComposedImage and ExportPicture work
 * from the stack's composition.
 */
#include "viewer/Document.h"

#include "imaging/layers/CompositionWriter.h"
#include "imaging/layers/PictureLayer.h"
#include "imaging/layers/QvlFile.h"
#include "imaging/layers/RgbImage.h"

#include "core/Exception.h"
#include "core/FileStream.h"

#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <QImageWriter>

#include <filesystem>
#include <optional>
#include <system_error>

namespace viewer {

namespace {

LoadOutcome Failure(std::string error) {
    LoadOutcome outcome;
    outcome.status = LoadStatus::Failed;
    outcome.error = std::move(error);
    return outcome;
}

// EAbort is rethrown so LoadDocument reports a cancel rather than a failure; other core exceptions
// while opening or reading become "Cannot open". A read that fails without throwing is reported
// with its reason. A read that succeeds passes its damage report to the outcome as lines.
LoadOutcome LoadLayerFile(const std::string& path) {
    auto view = std::make_unique<QVLayerImage>();
    qvl::Header header;
    std::string reason;
    LayerFileReport report;
    try {
        core::FileStream file(path, core::FileMode::OpenRead);
        if (!qvl::Read(file, *view, header, reason, &report)) {
            return Failure(path + ": " + reason);
        }
    } catch (const core::EAbort&) {
        throw;
    } catch (const core::Exception&) {
        return Failure("Cannot open " + path + ".");
    }
    LoadOutcome outcome;
    outcome.status = LoadStatus::Loaded;
    outcome.view = std::move(view);
    outcome.damage = DamageLines(report);
    return outcome;
}

LoadOutcome LoadPicture(const std::string& path, StorageProgress* progress,
                        const LoadShown& shown) {
    auto view = std::make_unique<QVLayerImage>();
    layers::RowsLoaded rowsLoaded;
    // The callback is wrapped only when given, and it captures shown and view by reference. This
    // holds because it is called only during LoadPictureLayer, while both are alive here.
    if (shown) {
        rowsLoaded = [&shown, &view](int rows) { shown(*view, rows); };
    }
    const layers::PictureLayerResult loaded =
        layers::LoadPictureLayer(*view, path, progress, rowsLoaded);
    switch (loaded.status) {
    case layers::PictureLoad::Loaded: {
        LoadOutcome outcome;
        outcome.status = LoadStatus::Loaded;
        outcome.view = std::move(view);
        return outcome;
    }
    case layers::PictureLoad::Unreadable:
        return Failure("Cannot read " + path + ".");
    case layers::PictureLoad::NotAPicture:
        return Failure(path + " is not a picture the viewer reads.");
    case layers::PictureLoad::TooLarge:
        return Failure(path + " is " + std::to_string(loaded.width) + " x " +
                       std::to_string(loaded.height) + " pixels; a layer has at most " +
                       std::to_string(QVLayerStack::kMaxLayerSide) + " pixels a side.");
    // LoadFailed, and any status not listed, falls through to the generic message after the
    // switch.
    case layers::PictureLoad::LoadFailed:
        break;
    case layers::PictureLoad::NoRoom:
        return Failure("There is not enough memory to hold " + path + " as a layer.");
    }
    return Failure("Cannot load " + path + ".");
}

} // namespace

std::string DamageMessage(const std::string& path, const std::vector<std::string>& damage) {
    std::string message = path + " is damaged; what could be read is open:";
    for (const std::string& line : damage) {
        message += "\n" + line;
    }
    return message;
}

LoadOutcome LoadDocument(const std::string& path, StorageProgress* progress,
                         const LoadShown& shown) {
    try {
        return qvl::IsLayerFile(path) ? LoadLayerFile(path) : LoadPicture(path, progress, shown);
    } catch (const core::EAbort&) {
        LoadOutcome outcome;
        outcome.status = LoadStatus::Cancelled;
        return outcome;
    } catch (const std::exception& error) {
        return Failure("Cannot open " + path + ": " + error.what());
    }
}

bool SaveLayerFile(QVLayerStack& stack, const std::string& path, std::string& error) {
    const std::filesystem::path target(path);
    // The partial file sits in the target's folder, so the rename replaces the target in one step
    // and the old file stays intact until then.
    const std::filesystem::path partial = target.string() + ".saving";
    bool written = false;
    try {
        core::FileStream file(partial.string(), core::FileMode::Create);
        written = qvl::Write(file, stack, false);
    } catch (const core::Exception&) {
        error = "Cannot create " + partial.string() + ".";
        return false;
    }
    // Cleanup errors are ignored so the message reports the write failure, not the removal.
    std::error_code ignored;
    if (!written) {
        std::filesystem::remove(partial, ignored);
        error = "Cannot write " + path + " (is the disk full?).";
        return false;
    }
    std::error_code code;
    std::filesystem::rename(partial, target, code);
    if (code) {
        std::filesystem::remove(partial, ignored);
        error = "Cannot replace " + path + ": " + code.message() + ".";
        return false;
    }
    return true;
}

QImage ComposedImage(QVLayerStack& stack) {
    const std::unique_ptr<TUnionBitmap> picture = stack.Composition();
    // A composition that cannot be made yields a null QImage.
    return picture ? views::ToRgbImage(*picture, stack.Palette) : QImage();
}

bool ExportPicture(QVLayerStack& stack, const std::string& path, StorageProgress* progress,
                   std::string& error) {
    // The format comes only from the file name's extension; an unknown one fails before anything
    // is written.
    const std::optional<imagelib::PictureFormat> format = imagelib::FormatForFileName(path);
    if (!format) {
        error = "Cannot export " + path + ": name it .tif, .tiff, .png or .bmp.";
        return false;
    }
    std::string why;
    if (!views::WriteComposition(stack, path, *format, progress, why)) {
        error = "Cannot write " + path + ": " + why + ".";
        return false;
    }
    return true;
}

} // namespace viewer
