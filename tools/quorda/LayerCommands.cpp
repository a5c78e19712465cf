/*
 * Implements the layer-file commands. Pack loads pictures with alpha, builds a QVLayerStack of
 * their size and depth, fills each layer's pixels and masks, then writes the stack as a .qvl file.
 * For 8 bits, ReduceAll first gives all layers one shared palette, and FillLayers reads each
 * layer's indices from its band of that reduced picture. Compose and LayerInfo read a file through
 * ReadLayerFile, which warns about swap space. Both then report damage through Finished, which
 * sets the exit code.
 */
#include "tools/quorda/LayerCommands.h"

#include "tools/quorda/Cli.h"

#include "imaging/layers/CompositionWriter.h"
#include "imaging/layers/QvlFile.h"

#include "core/Exception.h"
#include "core/FileStream.h"

#include "platform/gdi/Pixels.h"
#include "platform/imagelib/Files.h"
#include "platform/imagelib/Kernel.h"
#include "platform/imagelib/Reduce.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <fstream>
#include <optional>

namespace quorda {

namespace {

// A picture to become a layer: its name and its pixels at 32 bits, blue, green, red, alpha.
struct Source {
    std::string fileName;
    std::string name;
    gdi::Bitmap image;
};

// The source's colour at (x, y) as stored 0x00RRGGBB and whether its alpha covers; outside
// the source nothing covers.
struct Sample {
    std::uint32_t colour = 0;
    bool covers = false;
};

Sample SampleAt(const gdi::Bitmap& image, int x, int y) {
    if (x >= image.Width() || y >= image.Height()) {
        return {};
    }
    const std::uint8_t* pixel = image.Row(y) + 4 * static_cast<std::ptrdiff_t>(x);
    // Reads four bytes as blue, green, red, alpha. The bytes 0x10, 0x20, 0x30, 0x80 give colour
    // 0x302010, and alpha 0x80 = 128 covers.
    return {pixel[0] | (std::uint32_t{pixel[1]} << 8) | (std::uint32_t{pixel[2]} << 16),
            pixel[3] >= 128};
}

void PutBgr(std::uint8_t* row, int x, std::uint32_t colour) {
    row[3 * x] = static_cast<std::uint8_t>(colour);
    row[3 * x + 1] = static_cast<std::uint8_t>(colour >> 8);
    row[3 * x + 2] = static_cast<std::uint8_t>(colour >> 16);
}

// Writes the layers' pixels: 24-bit colours, or indices of one reduction of all layers.
bool FillLayers(QVLayerStack& stack, const std::vector<Source>& sources, int depth,
                const gdi::Bitmap* reduced) {
    const int w = sources.front().image.Width();
    const int h = sources.front().image.Height();
    for (std::size_t k = 0; k < sources.size(); ++k) {
        TUnionBitmap* mask = nullptr;
        // Every layer was made at the bottom layer's size, so the w x h loop fits each image and
        // mask. The bottom layer comes back with mask left null.
        TUnionBitmap* image = stack.GetLayerBitmap(static_cast<int>(k), &mask);
        if (image == nullptr || !image->BeginLineAccess()) {
            return false;
        }
        // Begin and end calls stay paired: if the mask cannot open, the image's access already
        // begun is ended before returning.
        if (mask != nullptr && !mask->BeginLineAccess()) {
            image->EndLineAccess();
            return false;
        }
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = image->GetLine(y);
            std::uint8_t* maskRow = mask != nullptr ? mask->GetLine(y) : nullptr;
            for (int x = 0; x < w; ++x) {
                const Sample sample = SampleAt(sources[k].image, x, y);
                if (depth == 8) {
                    // Layer k's indices sit in rows k * h to k * h + h - 1 of the reduced picture,
                    // which ReduceAll stacked in that order.
                    row[x] = reduced->Row(static_cast<int>(k) * h + y)[x];
                } else {
                    // The bottom layer keeps every colour. Uncovered pixels of an upper layer are
                    // written white, since the mask hides them.
                    PutBgr(row, x, sample.covers || k == 0 ? sample.colour : 0xFFFFFFu);
                }
                if (maskRow != nullptr) {
                    if (depth == 8) {
                        // In an 8-bit mask, 0 marks a covered pixel and 255 an uncovered one. In a
                        // 1-bit mask, 0 covers and 1 does not.
                        maskRow[x] = sample.covers ? 0 : 255;
                    } else {
                        gdi::WritePixel<1>(maskRow, x, sample.covers ? 0 : 1);
                    }
                }
            }
            // Hands the changed row back to the bitmap before the next row is fetched.
            image->PutLineSpan(y, 0, w);
            if (mask != nullptr) {
                mask->PutLineSpan(y, 0, w);
            }
        }
        image->EndLineAccess();
        if (mask != nullptr) {
            mask->EndLineAccess();
        }
    }
    return true;
}

// All layers one above the other as one true-colour picture, reduced to 8 bits with one
// palette. Uncovered pixels take the bottom layer's colour there, so that they cost no entry.
gdi::Bitmap ReduceAll(const std::vector<Source>& sources) {
    const gdi::Bitmap& bottom = sources.front().image;
    const int w = bottom.Width();
    const int h = bottom.Height();
    // The layers are stacked top to bottom in one picture, so three 100 x 50 layers make a 100 x
    // 150 picture and are reduced with one shared palette.
    gdi::Bitmap all(w, h * static_cast<int>(sources.size()), 24);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = all.Row(static_cast<int>(k) * h + y);
            for (int x = 0; x < w; ++x) {
                const Sample sample = SampleAt(sources[k].image, x, y);
                // Copying the bottom colour into uncovered pixels keeps colours no one sees from
                // taking palette entries.
                PutBgr(row, x,
                       sample.covers || k == 0 ? sample.colour : SampleAt(bottom, x, y).colour);
            }
        }
    }
    return imagelib::ReduceToFrequentColours(all);
}

} // namespace

bool IsLayerFile(const std::string& fileName) {
    return qvl::IsLayerFile(fileName);
}

int Pack(const std::vector<std::string>& arguments, std::ostream& err) {
    std::vector<std::string> files;
    int depth = 24;
    bool flat = false;
    // Options and names may come in any order. The first non-option word is the output, and every
    // later one is a picture, in layer order from the bottom up.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--depth") {
            if (i + 1 == arguments.size() ||
                (arguments[i + 1] != "8" && arguments[i + 1] != "24")) {
                return UsageError(err, "--depth must be 8 or 24");
            }
            depth = arguments[++i] == "8" ? 8 : 24;
        } else if (arguments[i] == "--flat") {
            flat = true;
        } else if (arguments[i].starts_with("--")) {
            return UsageError(err, "unknown option " + arguments[i]);
        } else {
            files.push_back(arguments[i]);
        }
    }
    if (files.size() < 2) {
        return UsageError(err, "pack takes OUT.qvl and at least one IMAGE");
    }
    const std::string output = files.front();
    std::vector<Source> sources;
    for (std::size_t i = 1; i < files.size(); ++i) {
        imagelib::BitmapHandle picture;
        if (imagelib::LoadFileWithAlpha(files[i], picture) != imagelib::kSuccess) {
            return Fail(err, files[i], "cannot read it as a picture");
        }
        sources.push_back(
            {files[i], QFileInfo(QString::fromStdString(files[i])).completeBaseName().toStdString(),
             std::move(picture.pixels)});
    }
    // The count is checked only after every picture has been loaded.
    if (static_cast<int>(sources.size()) > QVLayerStack::kMaxLayers) {
        return UsageError(err, "pack takes at most " + std::to_string(QVLayerStack::kMaxLayers) +
                                   " pictures");
    }
    const int w = sources.front().image.Width();
    const int h = sources.front().image.Height();
    // Only the bottom picture's size is checked. Every layer is made at that size, and larger
    // sources are cut off by SampleAt's range check.
    if (w > QVLayerStack::kMaxLayerSide || h > QVLayerStack::kMaxLayerSide) {
        return Fail(err, sources.front().fileName, "larger than 65536 pixels on a side");
    }

    std::optional<gdi::Bitmap> reduced;
    QVLayerStack::PaletteArray palette{};
    if (depth == 8) {
        reduced = ReduceAll(sources);
        // At most 256 palette entries are copied, and the rest of the array stays zero.
        std::copy_n(reduced->Palette().begin(),
                    std::min<std::size_t>(256, reduced->Palette().size()), palette.begin());
    }
    // Every layer but the bottom one has a mask, at most the size of its image.
    WarnIfSwapShort(LoadedSwapSize(w, h, depth) * static_cast<std::int64_t>(2 * sources.size() - 1),
                    err);
    QVLayerStack stack;
    const std::span<const gdi::RGBQuad> given =
        depth == 8 ? std::span<const gdi::RGBQuad>(palette) : std::span<const gdi::RGBQuad>{};
    // The 8-bit stack takes the shared palette with background index 0. The 24-bit one takes no
    // palette and a white background.
    if (!stack.Create(w, h, depth, depth == 8 ? 0 : 0xFFFFFF, given)) {
        return Fail(err, output,
                    "cannot make a " + std::to_string(w) + " x " + std::to_string(h) + " layer");
    }
    stack.Layer(0).Name = sources.front().name;
    for (std::size_t k = 1; k < sources.size(); ++k) {
        if (!stack.AddLayer(sources[k].name, w, h, depth, 0, given)) {
            return Fail(err, output, "cannot make the layer of " + sources[k].fileName);
        }
    }
    if (!FillLayers(stack, sources, depth, reduced ? &*reduced : nullptr)) {
        return Fail(err, output, "cannot write the layers' pixels");
    }
    try {
        core::FileStream file(output, core::FileMode::Create);
        if (!qvl::Write(file, stack, flat)) {
            // A failed write removes the half-written file so no partial .qvl is left behind.
            std::remove(output.c_str());
            return Fail(err, output, "cannot write the layer file");
        }
    } catch (const core::Exception& error) {
        return Fail(err, output, error.what());
    }
    return kExitOk;
}

bool ReadLayerFile(const std::string& fileName, QVLayerStack& stack, qvl::Header& header,
                   LayerFileReport& report, std::ostream& err) {
    std::string reason;
    // Read fills stack, header and report together. Its own failures give its reason, while an
    // exception, as from opening the file, gives "cannot open it".
    try {
        core::FileStream file(fileName, core::FileMode::OpenRead);
        if (!qvl::Read(file, stack, header, reason, &report)) {
            // Fail's exit code is dropped here: the caller turns false into kExitFailure itself.
            Fail(err, fileName, reason);
            return false;
        }
    } catch (const core::Exception&) {
        Fail(err, fileName, "cannot open it");
        return false;
    }
    // The sizes are known only once read: every layer's image and mask, and the composition
    // the command makes next.
    std::int64_t bytes = 0;
    // Each image and mask of every layer is counted at the depth LoadedSwapSize gives it. Layers
    // without a mask add nothing.
    for (int k = 0; k < stack.LayerCount(); ++k) {
        for (const TUnionBitmap* bitmap :
             {stack.Layer(k).Image.get(), stack.Layer(k).LayerMask.get()}) {
            if (bitmap != nullptr) {
                bytes += LoadedSwapSize(bitmap->Width, bitmap->Height, bitmap->BitsPerPixel);
            }
        }
    }
    // The bottom layer's size is counted once more, for the composition. A file with no layers
    // adds nothing here.
    if (stack.LayerCount() > 0) {
        const TUnionBitmap& bottom = *stack.Layer(0).Image;
        bytes += LoadedSwapSize(bottom.Width, bottom.Height, bottom.BitsPerPixel);
    }
    WarnIfSwapShort(bytes, err);
    return true;
}

int Finished(const std::string& fileName, const LayerFileReport& report, std::ostream& err) {
    // An intact file gives 0. Otherwise each damage line is printed, prefixed with the input's
    // name, and the exit code is kExitDamaged.
    if (report.Intact()) {
        return kExitOk;
    }
    for (const std::string& line : DamageLines(report)) {
        err << "quorda: " << fileName << ": " << line << "\n";
    }
    return kExitDamaged;
}

int Compose(const std::vector<std::string>& arguments, std::ostream& err, bool progressToTerminal) {
    if (arguments.size() != 2) {
        return UsageError(err, "compose takes FILE.qvl OUT");
    }
    const std::string& input = arguments[0];
    const std::string& output = arguments[1];
    QVLayerStack stack;
    qvl::Header header;
    LayerFileReport report;
    if (!ReadLayerFile(input, stack, header, report, err)) {
        return kExitFailure;
    }
    TerminalProgress progress(err, "writing");
    std::string why;
    if (!views::WriteComposition(stack, output, OutputFormat(output),
                                 progressToTerminal ? &progress : nullptr, why)) {
        return Fail(err, output, why);
    }
    // Damage is reported only after the output has been written, so a damaged file still yields a
    // picture and exit code 3.
    return Finished(input, report, err);
}

int LayerInfo(const std::string& fileName, std::ostream& out, std::ostream& err) {
    QVLayerStack stack;
    qvl::Header header;
    LayerFileReport report;
    if (!ReadLayerFile(fileName, stack, header, report, err)) {
        return kExitFailure;
    }
    out << "version: " << header.version
        << (header.version < qvl::kTiledVersion ? " (flat)" : " (tiled)") << "\n"
        << "bits per pixel: " << header.bitsPerPixel << "\n"
        << "layers: " << stack.LayerCount() << "\n"
        << "current: " << stack.Index << "\n";
    for (int k = 0; k < stack.LayerCount(); ++k) {
        QVLayer& layer = stack.Layer(k);
        // Kind 0 is shown as bottom and 1 as ordinary. Any other value is printed as its number.
        const std::string kind = layer.Kind == 0   ? "bottom"
                                 : layer.Kind == 1 ? "ordinary"
                                                   : "kind " + std::to_string(layer.Kind);
        out << "layer " << k << ": \"" << layer.Name << "\" " << layer.Image->Width << " x "
            << layer.Image->Height << ", " << (layer.Visible != 0 ? "visible" : "hidden") << ", "
            << kind << "\n";
    }
    return Finished(fileName, report, err);
}

} // namespace quorda
