/*
 * Runs the quorda tool on a synthetic 1280 x 640 picture that is written as PPM and turned into
 * other formats by the external convert command. The tests check what the info command prints, the
 * one-line warning for a small swap directory, and how close thumbnails come to a box-filtered
 * reference. Each test works in its own temporary folder. Shell fails the test on any non-zero
 * exit status. Thumbnails are scored by PSNR over the red, green and blue channels.
 */
#include "tools/quorda/Commands.h"

#include "imaging/storage/SwapSpace.h"

#include "tests/TestSupport.h"
#include "tests/tools/quorda/RunQuorda.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

using quorda_test::Quorda;
using quorda_test::Result;

// A 1280 x 640 picture of smooth gradients and waves, as a PPM.
void WritePicture(const std::string& path) {
    // The header is binary P6 with maxval 255, and each row then holds RGB triples. Red maps
    // 0..1279 onto 0..255 (x = 1279 gives 255). Green stays within 28..228. Blue divides by 1918,
    // which is 1279 + 639, so the far corner reaches 255.
    std::ofstream file(path, std::ios::binary);
    file << "P6\n1280 640\n255\n";
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 1280; ++x) {
            file.put(static_cast<char>(x * 255 / 1279));
            file.put(static_cast<char>(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0)));
            file.put(static_cast<char>((x + y) * 255 / 1918));
        }
    }
}

void Shell(const std::string& command) {
    // Stderr is discarded so tool chatter stays out of the test log. Any non-zero exit status, a
    // missing command included, fails with the command text attached.
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

} // namespace

TEST(Quorda, InfoPrintsSizeDepthFormatAndSwapDirectory) {
    plix::test::TempDir folder;
    const std::string ppm = (folder / "p.ppm").string();
    WritePicture(ppm);
    const std::string bmp = (folder / "p.bmp").string();
    // TrueColor with BMP3 keeps the pixels as direct RGB rather than a palette, which is why 24
    // bits per pixel is expected below.
    Shell("convert '" + ppm + "' -type TrueColor BMP3:'" + bmp + "'");
    const Result result = Quorda({"info", bmp});
    EXPECT_EQ(result.code, 0);
    // The whole output is compared. QUORDA_SWAP_DIR is not set here, so the tool and this process
    // must resolve the same default swap directory.
    EXPECT_EQ(result.out, "width: 1280\nheight: 640\nbits per pixel: 24\nformat: 6\n"
                          "swap directory: " +
                              swap_space::Directory() + "\n");
}

// A swap directory with less room than the picture may need: one warning line, and the work
// is done all the same (tiles go to disk only when memory is short).
TEST(Quorda, WarnsWhenTheSwapDirectoryIsShort) {
    plix::test::TempDir folder;
    const std::string ppm = (folder / "p.ppm").string();
    WritePicture(ppm);
    const std::filesystem::path small = folder / "small";
    std::filesystem::create_directory(small);
    // Mounting needs privileges, so the test is skipped where that fails. The size=1m option caps
    // the tmpfs, which is the 1.0 MB the warning must report.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    ::setenv("QUORDA_SWAP_DIR", small.c_str(), 1);
    const Result info = Quorda({"info", ppm});
    const Result thumbnail =
        Quorda({"thumbnail", ppm, (folder / "t.png").string(), "--width", "100"});
    // Points the swap directory at the roomy test folder, so the same thumbnail command can be
    // checked for silence.
    const Result roomy = [&] {
        ::setenv("QUORDA_SWAP_DIR", folder.path().c_str(), 1);
        return Quorda({"thumbnail", ppm, (folder / "u.png").string(), "--width", "100"});
    }();
    ::unsetenv("QUORDA_SWAP_DIR");
    ::umount2(small.c_str(), MNT_DETACH);

    EXPECT_NE(info.out.find("swap directory: " + small.string() + "\n"), std::string::npos)
        << info.out;
    EXPECT_EQ(thumbnail.code, 0) << thumbnail.err;
    EXPECT_TRUE(thumbnail.err.starts_with("quorda: warning: The swap directory " + small.string() +
                                          " has 1.0 MB free"))
        << thumbnail.err;
    // Exactly one newline means the warning is the only line on stderr.
    EXPECT_EQ(std::count(thumbnail.err.begin(), thumbnail.err.end(), '\n'), 1);
    EXPECT_EQ(roomy.code, 0);
    EXPECT_EQ(roomy.err, "");
}

// An eighth of the picture is the smallest level drawn one to one: the levels are 2 x 2 averages,
// so it matches an area average closely. Other widths add the context's own Halftone stretch,
// which averages whole pixels of the level, so an area average is matched less closely there.
TEST(Quorda, ThumbnailIsCloseToAnAreaAverage) {
    plix::test::TempDir folder;
    const std::string ppm = (folder / "p.ppm").string();
    WritePicture(ppm);
    struct Case {
        const char* format;
        int width;
        double minimumPsnr;
    };
    // 160 is an eighth of 1280. 128 is a tenth, which needs the extra stretch, so its bound drops
    // to 32 dB.
    for (const Case& c :
         {Case{"BMP3", 160, 45.0}, Case{"TIFF", 160, 45.0}, Case{"BMP3", 128, 32.0}}) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width);
        const std::string image = (folder / (std::string("p.") + c.format)).string();
        // -compress none keeps the TIFF uncompressed, matching the uncompressed BMP3.
        Shell("convert '" + ppm + "' -type TrueColor -compress none " + c.format + ":'" + image +
              "'");
        const std::string png = (folder / "thumb.png").string();
        const Result result = Quorda({"thumbnail", image, png, "--width", std::to_string(c.width)});
        ASSERT_EQ(result.code, 0) << result.err;
        // The picture is 2:1, so the height is half the width, for example 160 gives 80.
        const int height = c.width / 2;
        const std::string reference = (folder / "reference.png").string();
        // The box filter gives an area average, and the "!" forces exactly width x height
        // regardless of aspect.
        Shell("convert '" + ppm + "' -filter box -resize " + std::to_string(c.width) + "x" +
              std::to_string(height) + "! '" + reference + "'");

        const QImage thumb =
            QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
        const QImage expected =
            QImage(QString::fromStdString(reference)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(thumb.width(), c.width);
        ASSERT_EQ(thumb.height(), height);
        double squared = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const QRgb a = thumb.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                // The shifts 0, 8 and 16 pick blue, green and red out of a QRgb; alpha is left
                // out.
                for (const int shift : {0, 8, 16}) {
                    const double d =
                        ((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                    squared += d * d;
                }
            }
        }
        const double mse = squared / (c.width * height * 3.0);
        // PSNR is 10 log10(255² / MSE), so 45 dB allows an MSE of about 2.06 and 32 dB about 41.
        // An MSE of zero is scored 99 so the logarithm is never taken of an infinite ratio.
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, c.minimumPsnr);
    }
}
