#pragma once
// A plain pixel buffer (rows top-down, each row padded to a multiple of 4 bytes), used by the
// flood fill as a one-bit mask of visited pixels.

#include <cstdint>
#include <memory>

struct QVBitmap {
    QVBitmap() = default;
    QVBitmap(const QVBitmap&) = delete;
    QVBitmap& operator=(const QVBitmap&) = delete;

    // Frees any previous memory and allocates width x height zero-filled pixels. False for a
    // size below 1, a buffer that would overflow, or memory that cannot be had.
    bool Create(int width, int height, int bitsPerPixel);
    void Free();
    // The pixels, or null when nothing is allocated.
    std::uint8_t* Lock();
    void Unlock();
    // Sets every byte of the buffer; does nothing unless locked.
    void Fill(std::uint8_t value);
    std::uint8_t* ScanLine(int y) { return Data + static_cast<std::int64_t>(y) * BytesPerLine; }

    std::unique_ptr<std::uint8_t[]> Memory;
    std::uint8_t* Data = nullptr;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint16_t BitsPerPixel = 0;
    std::int32_t BytesPerLine = 0;
};
