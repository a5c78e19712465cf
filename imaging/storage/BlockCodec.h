#pragma once
// Pixel blocks in open files, raw or zlib-compressed (little-endian).
//
//   mode 0 (and any value but 1 and 2): the size data bytes, nothing else.
//   mode 1: nothing is written or read; both calls return false.
//   mode 2: a 4-byte stored length L, then L bytes. L < size: a zlib stream that inflates to
//           exactly size bytes. L == size: the raw bytes.

#include "core/Stream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Writes size bytes of data at the file's position. False when a write fails or a buffer
// cannot be had; no buffer is left behind either way.
bool WriteBlock(core::Stream& file, const void* data, unsigned size, std::uint8_t mode);

// Reads a block of size bytes into data from the file's position. False on a short read, a
// stored length larger than size, or a compressed block that does not inflate to exactly
// size bytes; never reads past the stored length.
bool ReadBlock(core::Stream& file, void* data, unsigned size, std::uint8_t mode);

// Mode 2 in two halves, so that packing can run away from the stream (on another core) while
// the stream is written or read in order; the bytes are those of WriteBlock and ReadBlock.
//
// A block packed: its zlib stream when that is shorter than the raw bytes, else nothing, and
// the raw bytes are stored. ok is false when a buffer could not be had.
struct PackedBlock {
    std::vector<std::uint8_t> zlib;
    bool compressed = false;
    bool ok = true;
};
PackedBlock PackBlock(std::span<const std::uint8_t> raw);
// Writes the block's stored length and bytes (raw: the bytes the block was packed from).
bool WritePackedBlock(core::Stream& file, const PackedBlock& packed,
                      std::span<const std::uint8_t> raw);

// Reads a stored block of size raw bytes: its length is checked against size and against what
// the stream holds before anything is read, so that a block whose bytes later fail to unpack
// can be skipped whole. False on such a length or a short read.
struct StoredBlock {
    std::vector<std::uint8_t> bytes;
    bool compressed = false;
};
bool ReadStoredBlock(core::Stream& file, std::uint32_t size, StoredBlock& block);
// The raw bytes of a stored block; nothing when a compressed block does not inflate to
// exactly size bytes.
std::optional<std::vector<std::uint8_t>> UnpackBlock(StoredBlock block, std::uint32_t size);
