/*
 * Holds the table of quorda commands, the help text built from it and the dispatcher that picks a
 * row by its name. Run passes each row's run function the arguments after the command name, and
 * that function returns an exit code. Info, thumbnail and export live here. Info hands layer files
 * to LayerInfo and other files to a plain picture query. Thumbnail and export first warn about
 * swap space, then load the picture into a TUnionBitmap, with optional progress on err, before
 * drawing or writing it.
 */
#include "tools/quorda/Commands.h"

#include "tools/quorda/FillCommand.h"
#include "tools/quorda/LayerCommands.h"
#include "tools/quorda/RenderCommand.h"

#include "imaging/layers/CompositionWriter.h"
#include "imaging/storage/SwapSpace.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"

#include <array>

namespace quorda {

namespace {

int PictureInfo(const std::string& fileName, std::ostream& out, std::ostream& err) {
    imagelib::FileInfo info;
    const int result = imagelib::QueryFileInfo(fileName, info);
    // A file that cannot be read and a file in an unknown format give different messages. Any
    // other non-success result counts as an unknown format.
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
    // The swap directory line is printed only after a successful query, so a failed info prints
    // nothing on out.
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
    // Options and file names may come in any order. A repeated --width keeps the last value. An
    // option-like word after --width, such as "--x", fails ParseInt and is reported as a usage
    // error.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--width") {
            if (i + 1 == arguments.size()) {
                return UsageError(err, "--width needs a number");
            }
            const auto parsed = ParseInt(arguments[++i], 1, 65535);
            if (!parsed) {
                return UsageError(err, "--width must be a number from 1 to 65535");
            }
            width = *parsed;
        } else if (arguments[i].starts_with("--")) {
            return UsageError(err, "unknown option " + arguments[i]);
        } else {
            files.push_back(arguments[i]);
        }
    }
    // A width of 0 still means no --width was given, because ParseInt accepts only 1 to 65535.
    if (files.size() != 2 || width == 0) {
        return UsageError(err, "thumbnail takes IMAGE OUT.png --width N");
    }
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(files[0], info) != imagelib::kSuccess) {
        return Fail(err, "cannot read " + files[0] + " as a picture");
    }
    // The warning is printed before loading, using the size from the file's header. Loading goes
    // on even when the warning is printed.
    WarnIfSwapShort(LoadedSwapSize(info.width, info.height, info.bitsPerPixel), err);
    TUnionBitmap picture;
    TerminalProgress progress(err, "loading");
    if (!picture.LoadFromFile(files[0], progressToTerminal ? &progress : nullptr)) {
        // Clears any partly drawn percentage before the failure line so the two do not share a
        // line.
        progress.Close();
        return Fail(err, "cannot load " + files[0]);
    }
    // Height keeps the aspect ratio and is rounded to the nearest pixel. Width 200 on a 1000 x 750
    // picture gives (150000 + 500) / 1000 = 150. Width 100 on a 3000 x 1 picture gives 0, which is
    // raised to 1. The sum is taken in 64 bits so the product cannot overflow.
    const auto height = static_cast<int>(std::max<std::int64_t>(
        1, (std::int64_t{width} * picture.Height + picture.Width / 2) / picture.Width));
    if (height > 65535) {
        return Fail(err, "the thumbnail would be " + std::to_string(height) + " pixels high");
    }
    // A 24-bit picture held whole in memory, which the overview is painted into before it is
    // written as PNG.
    gdi::Bitmap overview(width, height, 24);
    gdi::DeviceContext dc(overview);
    // PaintOverview is given the target height so the overview fills exactly width x height. A
    // negative result means it failed.
    if (picture.PaintOverview(dc, width, nullptr, true, height) < 0) {
        return Fail(err, "cannot draw the overview of " + files[0]);
    }
    return WritePng(overview, files[1], err);
}

int Export(const std::vector<std::string>& arguments, std::ostream& err, bool progressToTerminal) {
    if (arguments.size() != 2) {
        return UsageError(err, "export takes IMAGE OUT");
    }
    const std::string& input = arguments[0];
    const std::string& output = arguments[1];
    imagelib::FileInfo info;
    if (imagelib::QueryFileInfo(input, info) != imagelib::kSuccess) {
        return Fail(err, input, "cannot read it as a picture");
    }
    WarnIfSwapShort(LoadedSwapSize(info.width, info.height, info.bitsPerPixel), err);
    TUnionBitmap picture;
    TerminalProgress loading(err, "loading");
    if (!picture.LoadFromFile(input, progressToTerminal ? &loading : nullptr)) {
        loading.Close();
        return Fail(err, input, "cannot load it");
    }
    // Each phase gets its own progress line with its own label, so "loading" and "writing" do not
    // run into one another.
    TerminalProgress writing(err, "writing");
    std::string why;
    // The output format follows OUT's extension, with PNG as the fallback. On failure, why holds
    // the writer's own reason.
    if (!views::WritePicture(picture, output, OutputFormat(output),
                             progressToTerminal ? &writing : nullptr, why)) {
        return Fail(err, output, why);
    }
    return kExitOk;
}

// The column the help text starts in; a longer synopsis stands on lines of its own.
constexpr std::size_t kHelpColumn = 39;

// The lambdas capture nothing, so each converts to the plain function pointer that Command::run
// holds. Each lambda passes on only the streams and flag its command uses.
const std::array kCommands = {
    Command{"info", "info FILE",
            "width, height, bits per pixel and file-format code;\n"
            "for a layer file (.qvl) its version, depth and layers;\n"
            "then the swap directory",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Info(arguments, io.out, io.err);
            }},
    Command{"thumbnail", "thumbnail IMAGE OUT.png --width N",
            "the picture's overview N pixels wide (height in\n"
            "proportion) as PNG",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Thumbnail(arguments, io.err, io.progressToTerminal);
            }},
    Command{"pack", "pack OUT.qvl [--depth 8|24] [--flat] IMAGE...",
            "a layer file: the first picture the bottom layer,\n"
            "every other one a layer masked by its alpha\n"
            "(alpha >= 128 covers); --flat: the flat pixel form",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Pack(arguments, io.err);
            }},
    Command{"compose", "compose FILE.qvl OUT",
            "the layers composed, written band by band as\n"
            "OUT's extension says: .tif/.tiff (tiled, deflate;\n"
            "BigTIFF past 4 GiB), .bmp, else PNG; 8-bit layer\n"
            "files give palette pictures, 24-bit ones RGB",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Compose(arguments, io.err, io.progressToTerminal);
            }},
    Command{"export", "export IMAGE OUT",
            "any picture the library reads, written band by band\n"
            "as .tif/.tiff, .png or .bmp (as compose does)",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Export(arguments, io.err, io.progressToTerminal);
            }},
    Command{"fill", "fill IMAGE X Y RRGGBB OUT.png",
            "the 4-connected area of the seed pixel's colour\n"
            "filled with RRGGBB, as a 24-bit PNG",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Fill(arguments, io.err);
            }},
    Command{"render",
            "render FILE.qvl OUT.png --size WxH [--zoom IN:OUT] [--position X,Y] [--grid "
            "GAP[,MARK]]\n"
            "       [--repeat]",
            "what the layered view of that size shows, as PNG;\n"
            "grid lines black, every MARK-th one red;\n"
            "--repeat: the pattern repeat view of one layer",
            [](const std::vector<std::string>& arguments, const Io& io) {
                return Render(arguments, io.err);
            }},
};

// The lines of text, each with the given indent.
void Indented(std::string& text, std::string_view lines, std::size_t indent) {
    // Splits at each '\n' and writes every piece on its own indented line. "a\nb" gives two lines.
    // The loop runs while start <= size, so empty text still gives one blank indented line.
    for (std::size_t start = 0; start <= lines.size();) {
        // find returns npos for the last piece, and min turns that into the end of the text.
        const std::size_t end = std::min(lines.find('\n', start), lines.size());
        text.append(indent, ' ').append(lines.substr(start, end - start)).append("\n");
        start = end + 1;
    }
}

} // namespace

std::span<const Command> Commands() {
    return kCommands;
}

std::string Usage() {
    std::string text = "usage: quorda <command> [arguments]\n"
                       "\n"
                       "commands:\n";
    for (const Command& command : kCommands) {
        // A synopsis that is long or spans lines, like render's, gets its own lines, and the whole
        // help text starts below it at the help column.
        const bool oneLine = command.synopsis.find('\n') == std::string_view::npos &&
                             2 + command.synopsis.size() < kHelpColumn;
        if (!oneLine) {
            Indented(text, command.synopsis, 2);
            Indented(text, command.help, kHelpColumn);
            continue;
        }
        const std::size_t firstEnd = std::min(command.help.find('\n'), command.help.size());
        // With "info FILE" (9 characters), 39 - 2 - 9 = 28 spaces follow it, so the help starts at
        // column 39.
        text.append("  ")
            .append(command.synopsis)
            .append(kHelpColumn - 2 - command.synopsis.size(), ' ')
            .append(command.help.substr(0, firstEnd))
            .append("\n");
        // Help lines after the first go below it, indented to the same column.
        if (firstEnd < command.help.size()) {
            Indented(text, command.help.substr(firstEnd + 1), kHelpColumn);
        }
    }
    text += "\n"
            "QUORDA_MEMORY_BUDGET (bytes, optional K, M or G) bounds the tiles kept in memory.\n"
            "QUORDA_SWAP_DIR (else TMPDIR, else /var/tmp) is where tiles go when they leave "
            "memory.\n"
            "\n"
            "exit codes: 0 done; 1 failed; 2 wrong command line; 3 done from a layer file with "
            "damaged\n"
            "parts (one line per damaged layer on stderr; damaged tiles are shown blank)\n";
    return text;
}

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        bool progressToTerminal) {
    // With no command at all, the usage goes to err and the exit code marks a wrong command line.
    // An explicit --help prints to out and exits 0.
    if (arguments.empty()) {
        err << Usage();
        return kExitUsage;
    }
    const std::string& name = arguments[0];
    if (name == "--help" || name == "-h" || name == "help") {
        out << Usage();
        return kExitOk;
    }
    // Each command sees only its own arguments, without its name.
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Names are compared exactly and in table order, and the first match runs.
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return command.run(rest, Io{out, err, progressToTerminal});
        }
    }
    return UsageError(err, "unknown command " + name);
}

} // namespace quorda
