/*
 * Puts a loader's result and ImageMagick's decode of the same file into one form, packed
 * red-green-blue bytes with three per pixel and rows one after another, so a test can compare the
 * two byte for byte. Magick runs the external convert tool. MagickRgb uses it once per file and
 * keeps the decoded bytes on disk for later runs. HandleRgb flattens a bitmap of any depth it
 * knows into the same layout, and CropRgb cuts a rectangle out of such a buffer so it can be
 * compared with a loader that reads only part of a picture.
 */
#include "MagickFiles.h"

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <iterator>

namespace plix::test {

bool Magick(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    QProcess process;
    // The process is found by name on the search path; if it cannot start, waitForFinished returns
    // false.
    process.start("convert", list);
    // Success needs all three: finished within 60 seconds, not crashed, and exit code 0.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

std::vector<std::uint8_t> MagickRgb(const std::filesystem::path& file) {
    const std::filesystem::path out = file.string() + ".rgb";
    // An existing .rgb file is reused as it is, without checking whether it is older than the
    // picture.
    if (!std::filesystem::exists(out) &&
        !Magick({file.string(), "-depth", "8", "rgb:" + out.string()})) {
        return {};
    }
    std::ifstream stream(out, std::ios::binary);
    // If the cache cannot be opened the stream yields nothing and the result is empty, the same as
    // a failed decode.
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> HandleRgb(const imagelib::BitmapHandle& handle) {
    std::vector<std::uint8_t> rgb;
    const gdi::Bitmap& bitmap = handle.pixels;
    const auto palette = bitmap.Palette();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            // Value-initialised, so a depth not listed below gives black pixels instead of stray
            // values.
            gdi::RGBQuad colour{};
            switch (bitmap.BitsPerPixel()) {
            case 1:
                // One bit per pixel, most significant bit first: x = 10 reads byte 1, shifted
                // right by 7 - 2 = 5.
                colour = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                // Even x takes the high nibble and odd x the low one: x = 5 reads the low 4 bits
                // of byte 2.
                colour = palette[x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4];
                break;
            case 8:
                colour = palette[row[x]];
                break;
            case 16: {
                // A little-endian 16-bit pixel holding three 5-bit fields; the lowest field fills
                // the first member of the quad.
                const unsigned v = row[2 * x] | (unsigned{row[2 * x + 1]} << 8);
                const auto expand = [](unsigned c) {
                    // Widens 5 bits to 8 by repeating the top bits in the low ones: 31 gives 248 |
                    // 7 = 255, 16 gives 128 | 4 = 132, 0 stays 0.
                    return static_cast<std::uint8_t>(c << 3 | c >> 2);
                };
                colour = {expand(v & 31), expand((v >> 5) & 31), expand((v >> 10) & 31), 0};
                break;
            }
            case 24:
                colour = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
                break;
            case 32:
                // The fourth byte of a 32-bit pixel is ignored.
                colour = {row[4 * x], row[4 * x + 1], row[4 * x + 2], 0};
                break;
            default:
                break;
            }
            rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
        }
    }
    return rgb;
}

std::vector<std::uint8_t> CropRgb(const std::vector<std::uint8_t>& rgb, int pictureWidth, int left,
                                  int top, int width, int height) {
    std::vector<std::uint8_t> crop;
    for (int y = top; y < top + height; ++y) {
        // Offset of the rectangle's first pixel in row y, at 3 bytes a pixel: width 10, left 2, y
        // 1 gives (10 + 2) * 3 = 36. The rectangle must lie inside the picture, because nothing
        // here checks the bounds.
        const auto begin = rgb.begin() + (static_cast<std::ptrdiff_t>(y) * pictureWidth + left) * 3;
        crop.insert(crop.end(), begin, begin + static_cast<std::ptrdiff_t>(width) * 3);
    }
    return crop;
}

} // namespace plix::test
