#pragma once
// Pixel blocks in open files, raw or zlib-compressed (little-endian).
//
//   mode 0 (and any value but 1 and 2): the size data bytes, nothing else.
//   mode 1: nothing is written or read; both calls return false.
//   mode 2: a 4-byte stored length L, then L bytes. L < size: a zlib stream that inflates to
//           exactly size bytes. L == size: the raw bytes.

#include "core/Stream.h"

#include <cstdint>

// Writes size bytes of data at the file's position. False when a write fails or a buffer
// cannot be had; no buffer is left behind either way.
bool WriteBlock(core::Stream& file, const void* data, unsigned size, std::uint8_t mode);

// Reads a block of size bytes into data from the file's position. False on a short read, a
// stored length larger than size, or a compressed block that does not inflate to exactly
// size bytes; never reads past the stored length.
bool ReadBlock(core::Stream& file, void* data, unsigned size, std::uint8_t mode);
