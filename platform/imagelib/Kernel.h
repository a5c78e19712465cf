#pragma once
// Bitmap handle calls: storage, palette, depth conversion, flip, resize, row access, fill.
// Every call returns kSuccess (1) or a negative error code; none raises.

#include "platform/imagelib/BitmapHandle.h"

#include "platform/gdi/Color.h"

#include <span>

namespace imagelib {

constexpr int kSuccess = 1;
constexpr int kErrorArgument = -1;     // a size, depth, index or rectangle out of range
constexpr int kErrorMemory = -2;       // storage could not be allocated
constexpr int kErrorNotAllocated = -3; // the handle has no storage
constexpr int kErrorFile = -4;         // the file is missing or cannot be read
constexpr int kErrorFormat = -5;       // the file is damaged or of no known format
constexpr int kErrorTooLarge = -6;     // the picture is too large to decode whole

// Unset is for file readers that write every pixel at once (row padding is still zeroed).
enum class PixelFill { Zero, Unset };

// Allocates zero-filled storage of width x height at 1, 4, 8, 16, 24 or 32 bits per pixel
// (byte order blue-green-red, rows top-down). Any previous storage and region are dropped.
int CreateBitmap(BitmapHandle& handle, MemoryKind kind, int width, int height, int bitsPerPixel,
                 PixelFill fill = PixelFill::Zero);
// Records a size and depth without allocating storage (any storage is freed first).
void InitBitmap(BitmapHandle& handle, int width, int height, int bitsPerPixel);
// Frees storage, region and device contexts; the handle is zeroed again.
void FreeBitmap(BitmapHandle& handle);

// Palette entries first .. first + count - 1 of an indexed bitmap.
int SetPaletteEntries(BitmapHandle& handle, int first, std::span<const gdi::RGBQuad> entries);
int GetPaletteEntries(const BitmapHandle& handle, int first, std::span<gdi::RGBQuad> entries);

// Flags of ConvertDepth. Both map colours to the nearest palette entry without dithering;
// they are kept apart because callers pass them by number.
constexpr int kConvertToPalette = 2;
constexpr int kConvertToTrueColor = 4;
// Palette entries whose flags byte (RGBQuad::reserved) holds this value are always used by
// ConvertDepth, even beyond the colour count.
constexpr std::uint8_t kPaletteEntryLocked = 2;

// Changes the depth in place. To 16, 24 or 32 bits every pixel keeps its colour. To 1, 4 or
// 8 bits: with a palette, pixels take the nearest of its first colorCount entries (all
// entries when colorCount is 0) and of its locked entries; the handle then reports the
// highest usable index + 1 colours. Without a palette an indexed picture that fits keeps its
// indices, and any other gets an optimised palette of at most colorCount (0: 2^depth) colours.
int ConvertDepth(BitmapHandle& handle, int bitsPerPixel, int flags, const gdi::RGBQuad* palette,
                 int colorCount);

// Turns the rows upside down.
int FlipVertical(BitmapHandle& handle);

enum class ResizeMode : int { Nearest = 0, Resample = 2 };
// Nearest takes one source pixel per target pixel; Resample averages (indexed pictures are
// averaged in true colour and mapped back to their palette). The region is dropped.
int ResizeBitmap(BitmapHandle& handle, int width, int height, ResizeMode mode);

// Row access. Open and close nest; while open the handle counts as held (see IsHeld).
int OpenRowAccess(BitmapHandle& handle);
int CloseRowAccess(BitmapHandle& handle);
// Copies min(bytes, bytesPerLine) bytes to or from row (0 = top).
int PutRow(BitmapHandle& handle, const void* source, int row, int bytes);
int GetRow(const BitmapHandle& handle, void* destination, int row, int bytes);

// Fills the bitmap, only inside its region when it has one. For 1, 4 and 8 bits the colour
// is a palette index (plain number or palette-index colour); otherwise an RGB value.
int FillBitmap(BitmapHandle& handle, gdi::ColorRef color);

// Finishes a loaded picture: applies the fix-ups the load recorded (a picture without a
// resolution gets kDefaultResolution) and clears them. Harmless on any handle.
int CompleteLoadedBitmap(BitmapHandle& handle);

} // namespace imagelib
