/*
 * Owns one zero-filled buffer (make_unique of an array value-initialises it); Lock exposes it as
 * Data, which ScanLine and Fill use, and Free clears Data before releasing the memory.
 */
#include "imaging/storage/QVBitmap.h"

#include <cstring>
#include <limits>
#include <new>

bool QVBitmap::Create(int width, int height, int bitsPerPixel) {
    Free();
    Width = width;
    Height = height;
    BitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
    BytesPerLine = 0;
    if (width < 1 || height < 1 || bitsPerPixel < 1 || bitsPerPixel > 32) {
        return false;
    }
    // Rows round up to 4 bytes: width 5 at 24 bits is 15 bytes, stored as 16.
    const std::int64_t stride = ((std::int64_t{width} * bitsPerPixel + 7) / 8 + 3) / 4 * 4;
    // Both checks run in 64 bits before allocating, so stride * height cannot overflow.
    if (stride > std::numeric_limits<std::int32_t>::max() ||
        stride > std::numeric_limits<std::int64_t>::max() / height) {
        return false;
    }
    BytesPerLine = static_cast<std::int32_t>(stride);
    try {
        Memory = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(stride * height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void QVBitmap::Free() {
    Unlock();
    Memory.reset();
}

std::uint8_t* QVBitmap::Lock() {
    if (Memory) {
        Data = Memory.get();
    }
    return Data;
}

void QVBitmap::Unlock() {
    Data = nullptr;
}

void QVBitmap::Fill(std::uint8_t value) {
    if (Data != nullptr) {
        std::memset(Data, value, static_cast<std::size_t>(BytesPerLine) * Height);
    }
}
