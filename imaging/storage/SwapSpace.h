#pragma once
// The room the union bitmaps' swap files have: where they go and whether a picture's worst case
// fits there. A swap file is made at its full length without taking disk (its slots are written
// only as tiles are evicted), so a picture larger than the free space opens fine and fails
// later, when its tiles are written; these figures let a caller warn before that.

#include <cstdint>
#include <optional>
#include <string>

namespace swap_space {

// The directory the swap, undo and temporary layer files go to (see core::PrivateFile).
std::string Directory();

// Bytes free to this process in directory; nothing when the system does not say.
std::optional<std::int64_t> FreeBytes(const std::string& directory);

// A warning, one sentence for the user, when bytes (the worst case of the pictures about to be
// made, see TUnionBitmap::SwapFileSizeFor) exceed the free space of the swap directory; nothing
// when they fit or the free space is unknown.
std::optional<std::string> SwapSpaceWarning(std::int64_t bytes);

// A byte count for people: "512 bytes", "3.2 MB", "1.5 GB" (powers of 1024).
std::string FormatBytes(std::int64_t bytes);

} // namespace swap_space
