#pragma once
// Colour reduction: converts a bitmap to another pixel format and hands the result over as a
// Windows bitmap file image in a memory stream. True colour goes down to 8 bits per pixel by
// one of six mapping methods.

#include "core/MemoryStream.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapGraphic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// The framework's pixel formats; only 1, 4, 8 and 24 bits are converted to.
using TPixelFormat = gdi::PixelFormat;

enum class TMappingMethod {
    mmHistogram,
    mmQuantize,
    mmTrunc784,
    mmTrunc666,
    mmTripel,
    mmGrayscale
};

// Method used when a caller does not name one (the GIF encoder among them).
extern TMappingMethod DefaultMappingMethod;

// 2, 16 and 256 for 1, 4 and 8 bits; 0 for every other format.
int PixelFormatColorCount(TPixelFormat format);
int PixelFormatBits(TPixelFormat format); // 0 for pfDevice and pfCustom
TPixelFormat PixelFormatForBits(int bitsPerPixel);

// The converted bitmap as a bitmap file image, positioned at 0.
// Raises core::EInvalidGraphicOperation("Bitmap image is not valid") for an empty bitmap; an
// unsupported format shows "Function not yet implemented" and raises core::EAbort.
std::unique_ptr<core::MemoryStream>
BitmapToMemoryStream(const gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method);
std::unique_ptr<core::MemoryStream>
BitmapToMemoryStream(const gdi::BitmapGraphic& bitmap, TPixelFormat format, TMappingMethod method);
// Converts in place only when the format differs, whatever the method: an 8-bit colour bitmap
// asked for 8-bit grey stays as it is (ReduceBitmap converts it).
void SetBitmapPixelFormat(gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method);
void SetBitmapPixelFormat(gdi::BitmapGraphic& bitmap, TPixelFormat format, TMappingMethod method);
// To 8-bit grey; an 8-bit bitmap is left alone.
void GrayscaleBitmap(gdi::Bitmap& bitmap);
void GrayscaleBitmap(gdi::BitmapGraphic& bitmap);
// 1 bit for at most 2 colours, 4 for at most 16, 24 above 256, else 8; DefaultMappingMethod.
std::unique_ptr<core::MemoryStream> BitmapToMemory(const gdi::Bitmap& bitmap, int colors);
void SaveBitmapToFile(const std::string& fileName, const gdi::Bitmap& bitmap, int colors);
TPixelFormat GetBitmapPixelFormat(const gdi::Bitmap& bitmap);
TPixelFormat GetPaletteBitmapFormat(const gdi::Bitmap& bitmap);
TPixelFormat ScreenPixelFormat();
int ScreenColorCount();

// The conversion itself, as a bitmap. importantColors (when given) receives the header's
// count of important colours: the colours made by mmQuantize, 224 for mmTrunc784, 216 for
// mmTrunc666, else 0.
gdi::Bitmap ReduceBitmap(const gdi::Bitmap& bitmap, TPixelFormat format, TMappingMethod method,
                         int* importantColors = nullptr);

// Index of the nearest level for each channel value, for the 4-, 6-, 7- and 8-level scales.
const std::array<std::uint8_t, 256>& NearestLevelTable(int levels);

// The bitmap as a 24-bit bitmap (palette colours looked up, 16-bit pixels widened).
gdi::Bitmap ToTrueColor(const gdi::Bitmap& bitmap);

// Writes a bitmap file image: file header, 40-byte information header, palette, bottom row
// first. importantColors goes into the header as it is.
void WriteBitmapFile(const gdi::Bitmap& bitmap, core::Stream& target, int importantColors = 0);
