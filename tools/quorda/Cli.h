#pragma once
// What every quorda command shares: exit codes, the one-line failure and usage messages,
// number parsing, picture writing, the swap-space warning and the progress line.

#include "imaging/storage/StorageProgress.h"

#include "platform/imagelib/BandWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class TUnionBitmap;
namespace gdi {
class Bitmap;
}

namespace quorda {

// Exit codes: 0 done, 1 the job failed, 2 the command line was wrong, 3 done from a layer
// file with damaged parts (shown blank or missing).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;

// A failure of the job: "quorda: reason" or "quorda: FILE: reason" on err; kExitFailure.
int Fail(std::ostream& err, const std::string& reason);
int Fail(std::ostream& err, const std::string& file, const std::string& reason);
// A wrong command line: "quorda: reason (see quorda --help)" on err; kExitUsage.
int UsageError(std::ostream& err, const std::string& reason);

// The whole text as a decimal number within [minimum, maximum], else nothing.
std::optional<int> ParseInt(std::string_view text, int minimum = INT32_MIN,
                            int maximum = INT32_MAX);
// Two decimal numbers separated by separator, each within [minimum, 1 << 20].
std::optional<std::pair<int, int>> ParsePair(std::string_view text, char separator, int minimum);

// The format an output file is written in: as its extension says (.tif, .tiff, .png, .bmp),
// PNG for any other name, as these commands always wrote.
imagelib::PictureFormat OutputFormat(const std::string& fileName);
// A picture held whole in memory written as PNG; kExitOk, or kExitFailure after
// "quorda: cannot write OUT: reason" on err.
int WritePng(const gdi::Bitmap& picture, const std::string& fileName, std::ostream& err);
// A union bitmap written band by band as PNG (a failed write leaves no file).
bool WritePng(TUnionBitmap& picture, const std::string& fileName, std::string& reason);

// Before pictures are made: when their swap files may take more than the swap directory has
// free (bytes: the sum of TUnionBitmap::SwapFileSizeFor), one line "quorda: warning: ..." on
// err. The command goes on; it fails only if the disk does fill up.
void WarnIfSwapShort(std::int64_t bytes, std::ostream& err);
// The worst-case swap size of a union bitmap the picture file is loaded into (its depth
// becomes 1, 8 or 24 bits).
std::int64_t LoadedSwapSize(int width, int height, int bitsPerPixel);

// The percentage of a long job ("loading 40%", "writing 40%"), rewritten in place on a terminal
// at most ten times a second and wiped by Close.
class TerminalProgress : public StorageProgress {
public:
    TerminalProgress(std::ostream& err, std::string label) : err_(err), label_(std::move(label)) {}
    void SetMax(int maximum) override { maximum_ = std::max(maximum, 1); }
    void SetPosition(int position) override;
    void Close() override;

private:
    std::ostream& err_;
    std::string label_;
    int maximum_ = 1;
    std::chrono::steady_clock::time_point shown_{};
    bool visible_ = false;
};

} // namespace quorda
