#pragma once
// The subcommands of quorda, the image library's command-line tool:
//   quorda info FILE                             width, height, bits per pixel, format code,
//                                                and the swap directory
//   quorda thumbnail IMAGE OUT.png --width N     the picture's overview, N pixels wide
//   quorda pack|compose|info on layer files      see LayerCommands.h
//   quorda fill IMAGE X Y RRGGBB OUT.png         see FillCommand.h
//   quorda render FILE.qvl OUT.png --size WxH ... see RenderCommand.h
//   quorda export IMAGE OUT                      the picture in the format OUT's extension
//                                                names (.tif, .tiff, .png, .bmp)
// Every failure prints one line "quorda: <reason>" to err and gives a non-zero exit code. A
// layer file with damaged parts is still read and the output written, with one line per damaged
// layer on err and exit code 3.

#include "imaging/storage/StorageProgress.h"

#include "platform/imagelib/BandWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorda {

// Exit codes: 0 done, 1 the job failed, 2 the command line was wrong, 3 done from a layer
// file with damaged parts (shown blank or missing).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDamaged = 3;

// Before pictures are made: when their swap files may take more than the swap directory has
// free (bytes: the sum of TUnionBitmap::SwapFileSizeFor), one line "quorda: warning: ..." on
// err. The command goes on; it fails only if the disk does fill up.
void WarnIfSwapShort(std::int64_t bytes, std::ostream& err);

// The worst-case swap size of a union bitmap the picture file is loaded into (its depth
// becomes 1, 8 or 24 bits).
std::int64_t LoadedSwapSize(int width, int height, int bitsPerPixel);

// The format an output file is written in: as its extension says (.tif, .tiff, .png, .bmp),
// PNG for any other name, as these commands always wrote.
imagelib::PictureFormat OutputFormat(const std::string& fileName);

// quorda export IMAGE OUT: the picture loaded into a union bitmap and written band by band.
int Export(const std::vector<std::string>& arguments, std::ostream& err, bool progressToTerminal);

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

// Runs the command line without the program name. progressToTerminal: show the progress of
// long loads on err (the tool passes whether err is a terminal).
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        bool progressToTerminal);

} // namespace quorda
