/*
 * Shared helpers for the quorda commands: failure and usage lines that return their exit codes,
 * strict decimal parsing, PNG output, the swap-space warning and a throttled terminal percentage.
 * The helpers keep no state between calls. The exception is TerminalProgress, which remembers when
 * it last drew and whether a line is still on screen.
 */
#include "tools/quorda/Cli.h"

#include "imaging/layers/CompositionWriter.h"
#include "imaging/storage/SwapSpace.h"
#include "imaging/storage/TUnionBitmap.h"

#include "platform/gdi/QtImage.h"

#include <QImageWriter>
#include <QString>

#include <charconv>

namespace quorda {

int Fail(std::ostream& err, const std::string& reason) {
    err << "quorda: " << reason << "\n";
    return kExitFailure;
}

int Fail(std::ostream& err, const std::string& file, const std::string& reason) {
    return Fail(err, file + ": " + reason);
}

int UsageError(std::ostream& err, const std::string& reason) {
    err << "quorda: " << reason << " (see quorda --help)\n";
    return kExitUsage;
}

std::optional<int> ParseInt(std::string_view text, int minimum, int maximum) {
    int value = 0;
    // from_chars takes no leading space or '+', so " 5" and "+5" fail. Too large a value such as
    // "99999999999" fails too. A partial parse such as "12x" stops short of the end and is
    // refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::pair<int, int>> ParsePair(std::string_view text, char separator, int minimum) {
    // Splits at the first separator. With 'x', "640x480" gives (640, 480), and "640x480x2" fails
    // because "480x2" is not a whole number.
    const auto split = text.find(separator);
    if (split == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = ParseInt(text.substr(0, split), minimum, 1 << 20);
    const auto second = ParseInt(text.substr(split + 1), minimum, 1 << 20);
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair{*first, *second};
}

imagelib::PictureFormat OutputFormat(const std::string& fileName) {
    return imagelib::FormatForFileName(fileName).value_or(imagelib::PictureFormat::Png);
}

int WritePng(const gdi::Bitmap& picture, const std::string& fileName, std::ostream& err) {
    // The format is fixed to "png", whatever extension the name has.
    QImageWriter writer(QString::fromStdString(fileName), "png");
    if (!writer.write(gdi::ToQImage(picture))) {
        return Fail(err, "cannot write " + fileName + ": " + writer.errorString().toStdString());
    }
    return kExitOk;
}

bool WritePng(TUnionBitmap& picture, const std::string& fileName, std::string& reason) {
    return views::WritePicture(picture, fileName, imagelib::PictureFormat::Png, nullptr, reason);
}

void WarnIfSwapShort(std::int64_t bytes, std::ostream& err) {
    if (const std::optional<std::string> warning = swap_space::SwapSpaceWarning(bytes)) {
        err << "quorda: warning: " << *warning << "\n";
    }
}

std::int64_t LoadedSwapSize(int width, int height, int bitsPerPixel) {
    // For example, 4 bits is counted as 8, and 16 or 32 bits as 24.
    const int depth = bitsPerPixel <= 1 ? 1 : bitsPerPixel <= 8 ? 8 : 24;
    return TUnionBitmap::SwapFileSizeFor(width, height, depth);
}

void TerminalProgress::SetPosition(int position) {
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < std::chrono::milliseconds(100)) {
        return;
    }
    shown_ = now;
    // The product is taken in 64 bits so position * 100 cannot overflow. Position 30000000 of
    // 40000000 shows 75%. The leading "\r" makes each update overwrite the last one.
    err_ << "\r" << label_ << " " << (std::int64_t{position} * 100 / maximum_) << "%" << std::flush;
    visible_ = true;
}

void TerminalProgress::Close() {
    if (visible_) {
        // Blanks out the label, its space and up to "100%", then returns the cursor so later
        // output starts on a clean line.
        err_ << "\r" << std::string(label_.size() + 6, ' ') << "\r" << std::flush;
        visible_ = false;
    }
}

} // namespace quorda
