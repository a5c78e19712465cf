#include "tools/quorda/Commands.h"

#include "tools/quorda/FillCommand.h"
#include "tools/quorda/LayerCommands.h"
#include "tools/quorda/RenderCommand.h"

#include "imaging/layers/CompositionWriter.h"
#include "imaging/storage/SwapSpace.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/QtImage.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <QImageWriter>
#include <QString>

#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace quorda {

namespace {

constexpr const char* kUsage =
    "usage: quorda <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  info FILE                            width, height, bits per pixel and file-format code;\n"
    "                                       for a layer file (.qvl) its version, depth and "
    "layers;\n"
    "                                       then the swap directory\n"
    "  thumbnail IMAGE OUT.png --width N    the picture's overview N pixels wide (height in\n"
    "                                       proportion) as PNG\n"
    "  pack OUT.qvl [--depth 8|24] [--flat] IMAGE...\n"
    "                                       a layer file: the first picture the bottom layer,\n"
    "                                       every other one a layer masked by its alpha\n"
    "                                       (alpha >= 128 covers); --flat: the flat pixel form\n"
    "  compose FILE.qvl OUT                 the layers composed, written band by band as\n"
    "                                       OUT's extension says: .tif/.tiff (tiled, deflate;\n"
    "                                       BigTIFF past 4 GiB), .bmp, else PNG; 8-bit layer\n"
    "                                       files give palette pictures, 24-bit ones RGB\n"
    "  export IMAGE OUT                     any picture the library reads, written band by band\n"
    "                                       as .tif/.tiff, .png or .bmp (as compose does)\n"
    "  fill IMAGE X Y RRGGBB OUT.png        the 4-connected area of the seed pixel's colour\n"
    "                                       filled with RRGGBB, as a 24-bit PNG\n"
    "  render FILE.qvl OUT.png --size WxH [--zoom IN:OUT] [--position X,Y] [--grid GAP[,MARK]]\n"
    "         [--repeat]\n"
    "                                       what the layered view of that size shows, as PNG;\n"
    "                                       grid lines black, every MARK-th one red;\n"
    "                                       --repeat: the pattern repeat view of one layer\n"
    "\n"
    "QUORDA_MEMORY_BUDGET (bytes, optional K, M or G) bounds the tiles kept in memory.\n"
    "QUORDA_SWAP_DIR (else TMPDIR, else /var/tmp) is where tiles go when they leave memory.\n"
    "\n"
    "exit codes: 0 done; 1 failed; 2 wrong command line; 3 done from a layer file with damaged\n"
    "parts (one line per damaged layer on stderr; damaged tiles are shown blank)\n";

// A failure of the job: one line on err.
int Fail(std::ostream& err, const std::string& reason) {
    err << "quorda: " << reason << "\n";
    return kExitFailure;
}

int UsageError(std::ostream& err, const std::string& reason) {
    err << "quorda: " << reason << " (see quorda --help)\n";
    return kExitUsage;
}

int PictureInfo(const std::string& fileName, std::ostream& out, std::ostream& err) {
    imagelib::FileInfo info;
    const int result = imagelib::QueryFileInfo(fileName, info);
    if (result == imagelib::kErrorFile) {
        return Fail(err, "cannot read " + fileName);
    }
    if (result != imagelib::kSuccess) {
        return Fail(err, fileName + " is not a picture this library reads");
    }
    out << "width: " << info.width << "\n"
        << "height: " << info.height << "\n"
        << "bits per pixel: " << info.bitsPerPixel << "\n"
        << "format: " << info.format << "\n";
    return kExitOk;
}

int Info(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.size() != 1) {
        return UsageError(err, "info takes one FILE");
    }
    const int result = IsLayerFile(arguments[0]) ? LayerInfo(arguments[0], out, err)
                                                 : PictureInfo(arguments[0], out, err);
    if (result == kExitOk) {
        // Where the pictures of this file would swap to, for the user to check the room there.
        out << "swap directory: " << swap_space::Directory() << "\n";
    }
    return result;
}

int Thumbnail(const std::vector<std::string>& arguments, std::ostream& err,
              bool progressToTerminal) {
    std::vector<std::string> files;
    int width = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--width") {
            if (i + 1 == arguments.size()) {
                return UsageError(err, "--width needs a number");
            }
            const std::string& text = arguments[++i];
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), width);
            if (error != std::errc{} || end != text.data() + text.size() || width < 1 ||
                width > 65535) {
                return UsageError(err, "--width must be a number from 1 to 65535");
            }
        } else if (arguments[i].starts_with("--")) {
            return UsageError(err, "unknown option " + arguments[i]);
        } else {
            files.push_back(arguments[i]);
        }
    }
    if (files.size() != 2 || width == 0) {
        return UsageError(err, "thumbnail takes IMAGE OUT.png --width N");
    }
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(files[0], info) != imagelib::kSuccess) {
        return Fail(err, "cannot read " + files[0] + " as a picture");
    }
    WarnIfSwapShort(LoadedSwapSize(info.width, info.height, info.bitsPerPixel), err);
    TUnionBitmap picture;
    TerminalProgress progress(err, "loading");
    if (!picture.LoadFromFile(files[0], progressToTerminal ? &progress : nullptr)) {
        progress.Close();
        return Fail(err, "cannot load " + files[0]);
    }
    const auto height = static_cast<int>(std::max<std::int64_t>(
        1, (std::int64_t{width} * picture.Height + picture.Width / 2) / picture.Width));
    if (height > 65535) {
        return Fail(err, "the thumbnail would be " + std::to_string(height) + " pixels high");
    }
    gdi::Bitmap overview(width, height, 24);
    gdi::DeviceContext dc(overview);
    if (picture.PaintOverview(dc, width, nullptr, true, height) < 0) {
        return Fail(err, "cannot draw the overview of " + files[0]);
    }
    QImageWriter writer(QString::fromStdString(files[1]), "png");
    if (!writer.write(gdi::ToQImage(overview))) {
        return Fail(err, "cannot write " + files[1] + ": " + writer.errorString().toStdString());
    }
    return kExitOk;
}

} // namespace

imagelib::PictureFormat OutputFormat(const std::string& fileName) {
    return imagelib::FormatForFileName(fileName).value_or(imagelib::PictureFormat::Png);
}

int Export(const std::vector<std::string>& arguments, std::ostream& err, bool progressToTerminal) {
    if (arguments.size() != 2) {
        return UsageError(err, "export takes IMAGE OUT");
    }
    const std::string& input = arguments[0];
    const std::string& output = arguments[1];
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(input, info) != imagelib::kSuccess) {
        return Fail(err, input + ": cannot read it as a picture");
    }
    WarnIfSwapShort(LoadedSwapSize(info.width, info.height, info.bitsPerPixel), err);
    TUnionBitmap picture;
    TerminalProgress loading(err, "loading");
    if (!picture.LoadFromFile(input, progressToTerminal ? &loading : nullptr)) {
        loading.Close();
        return Fail(err, input + ": cannot load it");
    }
    TerminalProgress writing(err, "writing");
    std::string why;
    if (!views::WritePicture(picture, output, OutputFormat(output),
                             progressToTerminal ? &writing : nullptr, why)) {
        return Fail(err, output + ": " + why);
    }
    return kExitOk;
}

void TerminalProgress::SetPosition(int position) {
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < std::chrono::milliseconds(100)) {
        return;
    }
    shown_ = now;
    err_ << "\r" << label_ << " " << (std::int64_t{position} * 100 / maximum_) << "%" << std::flush;
    visible_ = true;
}

void TerminalProgress::Close() {
    if (visible_) {
        err_ << "\r" << std::string(label_.size() + 6, ' ') << "\r" << std::flush;
        visible_ = false;
    }
}

void WarnIfSwapShort(std::int64_t bytes, std::ostream& err) {
    if (const std::optional<std::string> warning = swap_space::SwapSpaceWarning(bytes)) {
        err << "quorda: warning: " << *warning << "\n";
    }
}

std::int64_t LoadedSwapSize(int width, int height, int bitsPerPixel) {
    const int depth = bitsPerPixel <= 1 ? 1 : bitsPerPixel <= 8 ? 8 : 24;
    return TUnionBitmap::SwapFileSizeFor(width, height, depth);
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        bool progressToTerminal) {
    if (arguments.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "info") {
        return Info(rest, out, err);
    }
    if (command == "pack") {
        return Pack(rest, err);
    }
    if (command == "compose") {
        return Compose(rest, err, progressToTerminal);
    }
    if (command == "export") {
        return Export(rest, err, progressToTerminal);
    }
    if (command == "fill") {
        return Fill(rest, err);
    }
    if (command == "render") {
        return Render(rest, err);
    }
    if (command == "thumbnail") {
        return Thumbnail(rest, err, progressToTerminal);
    }
    return UsageError(err, "unknown command " + command);
}

} // namespace quorda
