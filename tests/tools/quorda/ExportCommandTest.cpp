// quorda compose and quorda export run as programs of their own under a small memory budget:
// designs larger than the budget written as TIFF, PNG and BMP, read back by ImageMagick and
// compared with Composition() pixel for pixel, with the program's peak memory bounded; a write
// the system refuses (a file-size limit) leaves no file and one line.

#include "tools/quorda/Commands.h"

#include "imaging/layers/QvlFile.h"

#include "core/FileStream.h"
#include "tests/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 2400 x 2400: five tile rows and columns, 17 MB per 24-bit picture, against a budget of 8 MB.
constexpr int kSide = 2400;
constexpr const char* kBudget = "8M";
// The sanitizer's shadow memory and quarantine make a peak meaningless: only the pixels count.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMeasured = false;
#else
constexpr bool kPeakMeasured = true;
#endif

struct ChildRun {
    int code = -1;
    std::string err;
    long peakKilobytes = 0;
};

// Python's launcher: runs the command, prints its peak resident memory (kilobytes) and exits
// with its code. The peak must be read from a child forked by a small process: a child forked
// from this test process counts the test's own pages in its peak until it executes.
constexpr const char* kLauncher =
    "import resource, subprocess, sys\n"
    "code = subprocess.run(sys.argv[1:], restore_signals=False).returncode\n"
    "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
    "sys.exit(code if code >= 0 else 128 - code)\n";

std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// Runs quorda with the arguments (QUORDA_MEMORY_BUDGET and QUORDA_SWAP_DIR set; a file-size
// limit when given, SIGXFSZ ignored so that the write fails instead of the program).
ChildRun RunQuorda(const std::vector<std::string>& arguments, const std::string& swapDir,
                   rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> strings = {"/usr/bin/python3", "-c", kLauncher, QUORDA_TOOL};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = {std::string("QUORDA_MEMORY_BUDGET=") + kBudget,
                                            "QUORDA_SWAP_DIR=" + swapDir};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (!entry.starts_with("QUORDA_")) {
            environment.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& s : environment) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    // Only async-signal-safe calls between fork and exec: everything is prepared above.
    const pid_t child = ::fork();
    if (child == 0) {
        if (fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);
        }
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ChildRun run;
    const std::string peak = ReadAll(out[0]);
    run.err = ReadAll(err[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.code = WEXITSTATUS(status);
    }
    // The launcher's line comes last, after whatever the program wrote.
    const std::size_t line = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
    run.peakKilobytes = std::atol(peak.c_str() + (line == std::string::npos ? 0 : line + 1));
    return run;
}

// ImageMagick's decode as red-green-blue bytes.
std::vector<std::uint8_t> MagickRgb(const std::string& fileName) {
    QProcess convert;
    convert.start("convert", {QString::fromStdString(fileName), "-depth", "8", "rgb:-"});
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0) {
        ADD_FAILURE() << "convert failed on " << fileName << ": "
                      << convert.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray rgb = convert.readAllStandardOutput();
    return {rgb.begin(), rgb.end()};
}

// A cheap hash of a block of pixels: patterns that neither compress away nor cost a random
// generator per pixel.
std::uint32_t Hash(int x, int y, int k) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                      static_cast<std::uint32_t>(y) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(k) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Four layers with masks of 8 x 8 blocks, layer 2 hidden, layer 1 current: the composition
// cache has a borrowed composite below and an own one above.
void WriteDesign(const std::string& fileName, int depth) {
    QVLayerStack stack;
    QVLayerStack::PaletteArray palette{};
    for (int i = 0; i < 256; ++i) {
        palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                                static_cast<std::uint8_t>(i * 5),
                                                static_cast<std::uint8_t>(255 - i), 0};
    }
    ASSERT_TRUE(stack.Create(kSide, kSide, depth, depth == 8 ? 0 : 0xFFFFFF, palette));
    for (int k = 1; k < 4; ++k) {
        ASSERT_TRUE(stack.AddLayer("layer " + std::to_string(k), kSide, kSide, depth, 0, palette));
    }
    for (int k = 0; k < 4; ++k) {
        TUnionBitmap* mask = nullptr;
        TUnionBitmap& image = *stack.GetLayerBitmap(k, &mask);
        ASSERT_TRUE(image.BeginLineAccess());
        if (mask != nullptr) {
            ASSERT_TRUE(mask->BeginLineAccess());
        }
        // Layer 3 leaves its last tile row never drawn.
        const int rows = k == 3 ? 4 * 480 : kSide;
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = image.GetLine(y);
            for (int x = 0; x < kSide; ++x) {
                const std::uint32_t h = Hash(x / 4, y / 4, k);
                if (depth == 8) {
                    row[x] = static_cast<std::uint8_t>(h);
                } else {
                    row[3 * x] = static_cast<std::uint8_t>(h);
                    row[3 * x + 1] = static_cast<std::uint8_t>(h >> 8);
                    row[3 * x + 2] = static_cast<std::uint8_t>(x + y);
                }
            }
            image.PutLineSpan(y, 0, kSide);
            if (mask != nullptr) {
                std::uint8_t* bits = mask->GetLine(y);
                for (int x = 0; x < kSide; ++x) {
                    const bool covers = (Hash(x / 8, y / 8, k + 10) & 3) == 0;
                    if (depth == 8) {
                        bits[x] = covers ? 0 : 255;
                    } else {
                        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
                        bits[x >> 3] = static_cast<std::uint8_t>(covers ? bits[x >> 3] & ~bit
                                                                        : bits[x >> 3] | bit);
                    }
                }
                mask->PutLineSpan(y, 0, kSide);
            }
        }
        image.EndLineAccess();
        if (mask != nullptr) {
            mask->EndLineAccess();
        }
    }
    ASSERT_TRUE(stack.StartLayerVisibleChange(2, false));
    ASSERT_TRUE(stack.SetIndex(1));
    core::FileStream file(fileName, core::FileMode::Create);
    ASSERT_TRUE(qvl::Write(file, stack, false));
}

// The layer file's Composition() as red-green-blue bytes.
std::vector<std::uint8_t> ComposedRgb(const std::string& fileName) {
    QVLayerStack stack;
    qvl::Header header;
    std::string reason;
    core::FileStream file(fileName, core::FileMode::OpenRead);
    if (!qvl::Read(file, stack, header, reason)) {
        ADD_FAILURE() << reason;
        return {};
    }
    EXPECT_EQ(stack.Index, 1);
    EXPECT_EQ(stack.Layer(2).Visible, 0);
    const auto composed = stack.Composition();
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(kSide) * kSide * 3);
    composed->BeginLineAccess();
    for (int y = 0; y < kSide; ++y) {
        const std::uint8_t* row = composed->GetLine(y);
        for (int x = 0; x < kSide; ++x) {
            if (composed->BitsPerPixel == 8) {
                const gdi::RGBQuad& entry = stack.Palette[row[x]];
                rgb.insert(rgb.end(), {entry.red, entry.green, entry.blue});
            } else {
                rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            }
        }
    }
    composed->EndLineAccess();
    return rgb;
}

std::vector<std::string> FolderFiles(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the program takes without any picture: the Qt and C++ libraries.
long BaselineKilobytes(const std::string& swapDir) {
    return RunQuorda({"--help"}, swapDir).peakKilobytes;
}

// Both depths in all three formats: the files hold the composition, the program stays within
// the budget plus a few bands, far below what one buffer of the picture would take.
TEST(QuordaExport, ComposedDesignsLargerThanTheBudgetAreWrittenBandByBand) {
    const plix::test::TempDir folder;
    const plix::test::TempDir swap;
    const long baseline = BaselineKilobytes(swap.path().string());
    for (const int depth : {24, 8}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        const std::string design = (folder / "design.qvl").string();
        WriteDesign(design, depth);
        const std::vector<std::uint8_t> want = ComposedRgb(design);
        ASSERT_EQ(want.size(), static_cast<std::size_t>(kSide) * kSide * 3);
        for (const char* extension : {"tif", "png", "bmp"}) {
            SCOPED_TRACE(extension);
            const std::string out = (folder / (std::string("out.") + extension)).string();
            const ChildRun run = RunQuorda({"compose", design, out}, swap.path().string());
            ASSERT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::vector<std::uint8_t> got = MagickRgb(out);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "the file differs from Composition()";
            // Loading the design takes some 22 MB under this budget; one picture of it is
            // 17 MB (24 bits), a band 3.5 MB: a buffer of the whole picture would not fit.
            const long growth = run.peakKilobytes - baseline;
            EXPECT_TRUE(!kPeakMeasured || growth < 32 * 1024)
                << "peak " << run.peakKilobytes << " KB, baseline " << baseline << " KB";
            std::filesystem::remove(out);
        }
        EXPECT_EQ(FolderFiles(folder.path()), std::vector<std::string>{"design.qvl"});
    }
    EXPECT_TRUE(std::filesystem::is_empty(swap.path()));
}

// export: a two-colour picture (one bit per pixel in the library) to every format; a
// file-size limit makes the write fail: exit 1, one line naming the file, nothing left.
TEST(QuordaExport, PicturesAreWrittenAndFailedWritesLeaveNothing) {
    const plix::test::TempDir folder;
    const plix::test::TempDir swap;
    const std::string input = (folder / "in.bmp").string();
    QProcess convert;
    convert.start("convert", {"-size", "1500x1300", "plasma:", "-seed", "3", "-monochrome", "-type",
                              "bilevel", QString::fromStdString(input)});
    ASSERT_TRUE(convert.waitForFinished(60000) && convert.exitCode() == 0);
    const std::vector<std::uint8_t> want = MagickRgb(input);
    for (const char* extension : {"tif", "png", "bmp"}) {
        SCOPED_TRACE(extension);
        const std::string out = (folder / (std::string("out.") + extension)).string();
        const ChildRun run = RunQuorda({"export", input, out}, swap.path().string());
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(MagickRgb(out) == want);
        std::filesystem::remove(out);
    }
    // The swap file of a one-bit picture is small; the 8-bit BMP is not.
    const std::string out = (folder / "out.bmp").string();
    const ChildRun run = RunQuorda({"export", input, out}, swap.path().string(), 1 << 20);
    EXPECT_EQ(run.code, quorda::kExitFailure);
    EXPECT_EQ(run.err, "quorda: " + out + ": File too large\n");
    EXPECT_EQ(FolderFiles(folder.path()), std::vector<std::string>{"in.bmp"});
}

} // namespace
