/*
 * Finds where swap files go and how much room that place has, and turns a picture's worst-case
 * byte count into a one-sentence warning for the user when it is larger than that room.
 * SwapSpaceWarning asks Directory for the place and FreeBytes for its room, and uses FormatBytes
 * for both figures in the sentence.
 */
#include "imaging/storage/SwapSpace.h"

#include "core/PrivateFile.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace swap_space {

std::string Directory() {
    return core::PrivateFile::TemporaryDirectory();
}

std::optional<std::int64_t> FreeBytes(const std::string& directory) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(directory, error);
    // std::filesystem::space reports failure through error instead of throwing; an available field
    // of all ones also means unknown, so the caller gets nothing instead of a huge figure.
    if (error || space.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(space.available);
}

std::optional<std::string> SwapSpaceWarning(std::int64_t bytes) {
    const std::string directory = Directory();
    const std::optional<std::int64_t> free = FreeBytes(directory);
    // An unknown free size gives no warning, and a count exactly equal to the free space fits.
    if (!free || bytes <= *free) {
        return std::nullopt;
    }
    return "The swap directory " + directory + " has " + FormatBytes(*free) +
           " free, but this picture may need up to " + FormatBytes(bytes) +
           " there; set QUORDA_SWAP_DIR to a disk with more room.";
}

std::string FormatBytes(std::int64_t bytes) {
    constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    // Example: 1,572,864 bytes becomes 1536 KB and then 1.5, giving "1.5 MB"; TB is the last unit,
    // so larger counts stay in TB.
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
    return text.data();
}

} // namespace swap_space
