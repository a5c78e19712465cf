/*
 * Implements the bitmap handle calls. Each call checks the handle's allocated flag and its
 * arguments first, then turns allocation failures (core::Exception, std::bad_alloc) into
 * kErrorMemory. New storage always enters through Adopt, which moves it into handle.pixels,
 * re-reads size, depth and stride from it, and points every device context kept in the private
 * state at it. FreeBitmap empties the handle and points those contexts at the empty storage.
 * Conversions and resizes build a complete new bitmap from handle.pixels before adopting it, so a
 * throw while building leaves the old picture in the handle.
 */
#include "platform/imagelib/Kernel.h"

#include "platform/imagelib/HandleState_p.h"
#include "platform/imagelib/Reduce_p.h"

#include "core/Exception.h"
#include "platform/gdi/Convert.h"
#include "platform/gdi/Pixels.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <new>

namespace imagelib {

// Defined here, where BitmapHandle::Private is a complete type, so the unique_ptr holding it can
// be destroyed.
BitmapHandle::BitmapHandle() = default;
BitmapHandle::~BitmapHandle() = default;

namespace {

// Takes new storage into the handle and refreshes the fields read from it.
void Adopt(BitmapHandle& handle, gdi::Bitmap&& pixels) {
    handle.pixels = std::move(pixels);
    handle.width = handle.pixels.Width();
    handle.height = handle.pixels.Height();
    handle.bitsPerPixel = handle.pixels.BitsPerPixel();
    handle.bytesPerLine = handle.pixels.Stride();
    // This is the full palette size for the depth. ConvertDepth and ResizeBitmap overwrite it
    // afterwards with the number of entries actually in use.
    handle.colorCount = gdi::Bitmap::PaletteSizeFor(handle.bitsPerPixel);
    handle.allocated = true;
    // Contexts drew into the old storage; they follow the picture to the new one.
    if (handle.state) {
        for (auto& context : handle.state->contexts) {
            context->SelectBitmap(&handle.pixels);
        }
    }
}

// Returns 0 .. count-1, for example {0, 1, 2} for count 3. It is the usable-entry list for
// MapToPalette when every palette entry may be chosen.
std::vector<int> AllIndices(int count) {
    std::vector<int> indices(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        indices[static_cast<std::size_t>(i)] = i;
    }
    return indices;
}

bool IsIndexed(int bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8;
}

// Smooth scaling of a true-colour copy of the picture.
gdi::Bitmap ResampleBgr(const gdi::Bitmap& source, int width, int height) {
    // Copies the source when it is already 24 bits and converts it otherwise, so the QImage view
    // below always reads 24-bit blue-green-red rows.
    const gdi::Bitmap bgr = source.BitsPerPixel() == 24 ? source : gdi::ConvertBitmap(source, 24);
    // Wraps bgr's bytes without copying them, passing the stride so padded rows line up. bgr must
    // therefore stay alive while view is used.
    const QImage view(bgr.Bits().data(), bgr.Width(), bgr.Height(), bgr.Stride(),
                      QImage::Format_BGR888);
    // The result is converted to BGR888 so that each scan line holds exactly width x 3 bytes for
    // the row copy below.
    const QImage scaled =
        view.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_BGR888);
    gdi::Bitmap result(width, height, 24);
    for (int y = 0; y < height; ++y) {
        // Copies only the pixel bytes of each row; the row padding of result is left as its
        // constructor set it.
        std::memcpy(result.Row(y), scaled.constScanLine(y), static_cast<std::size_t>(width) * 3);
    }
    return result;
}

gdi::Bitmap ResizeNearest(const gdi::Bitmap& source, int width, int height) {
    gdi::Bitmap result(width, height, source.BitsPerPixel());
    // Copies the source palette so the copied indices keep the same colours.
    result.SetPalette(source.Palette());
    const int depth = source.BitsPerPixel();
    const int bytes = depth / 8;
    // The source column for each target column is computed once, in 64 bits so that x x source
    // width cannot overflow. For example, 4 source columns stretched to 10 give column 7 the value
    // 7*4/10 = 2.
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        columns[static_cast<std::size_t>(x)] =
            static_cast<int>(std::int64_t{x} * source.Width() / width);
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from =
            source.Row(static_cast<int>(std::int64_t{y} * source.Height() / height));
        std::uint8_t* to = result.Row(y);
        for (int x = 0; x < width; ++x) {
            const int sx = columns[static_cast<std::size_t>(x)];
            // Indexed depths can pack several pixels into one byte, so they go through the pixel
            // read and write helpers. 16, 24 and 32 bits copy depth/8 whole bytes.
            if (IsIndexed(depth)) {
                gdi::WritePixelAny(depth, to, x, gdi::ReadPixelAny(depth, from, sx));
            } else {
                std::memcpy(to + x * bytes, from + sx * bytes, static_cast<std::size_t>(bytes));
            }
        }
    }
    return result;
}

} // namespace

int CreateBitmap(BitmapHandle& handle, MemoryKind kind, int width, int height, int bitsPerPixel,
                 PixelFill fill) {
    // Arguments are checked before FreeBitmap, so a bad call leaves the old picture untouched.
    if (width < 1 || height < 1 || !gdi::Bitmap::IsSupportedDepth(bitsPerPixel)) {
        return kErrorArgument;
    }
    // The old storage and region are dropped before the new allocation. If that allocation fails,
    // the handle ends up empty rather than holding the old picture.
    FreeBitmap(handle);
    try {
        Adopt(handle, fill == PixelFill::Zero
                          ? gdi::Bitmap(width, height, bitsPerPixel)
                          : gdi::Bitmap::ForOverwrite(width, height, bitsPerPixel));
    } catch (const core::Exception&) {
        FreeBitmap(handle);
        return kErrorMemory;
    } catch (const std::bad_alloc&) {
        FreeBitmap(handle);
        return kErrorMemory;
    }
    // Set after Adopt because FreeBitmap resets memoryKind to Conventional.
    handle.memoryKind = kind;
    return kSuccess;
}

void InitBitmap(BitmapHandle& handle, int width, int height, int bitsPerPixel) {
    FreeBitmap(handle);
    handle.width = width;
    handle.height = height;
    handle.bitsPerPixel = bitsPerPixel;
    // The stride is computed in 64 bits. bytesPerLine becomes 0 when the stride is not positive or
    // does not fit in an int. allocated stays false, so every call that checks it returns
    // kErrorNotAllocated.
    const std::int64_t stride = gdi::Bitmap::StrideFor(width, bitsPerPixel);
    handle.bytesPerLine = stride > 0 && stride <= INT32_MAX ? static_cast<int>(stride) : 0;
}

void FreeBitmap(BitmapHandle& handle) {
    handle.pixels = gdi::Bitmap();
    // The region goes with the picture; contexts handed out stay valid until they are
    // released (they now draw on nothing, and follow the next picture made in this handle).
    if (handle.state) {
        handle.state->region.reset();
        for (auto& context : handle.state->contexts) {
            context->SelectBitmap(&handle.pixels);
        }
    }
    handle.width = 0;
    handle.height = 0;
    handle.bitsPerPixel = 0;
    handle.bytesPerLine = 0;
    handle.allocated = false;
    handle.colorCount = 0;
    handle.xResolution = 0;
    handle.yResolution = 0;
    // Pending load fix-ups, resolutions and the row-access count are forgotten too, so row access
    // that was still open no longer holds the handle.
    handle.loadFixups = 0;
    handle.memoryKind = MemoryKind::Conventional;
    handle.rowAccessCount = 0;
}

int SetPaletteEntries(BitmapHandle& handle, int first, std::span<const gdi::RGBQuad> entries) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    const auto palette = handle.pixels.Palette();
    // first is checked for a negative value before it is cast. The sum is then compared in size_t:
    // with 256 palette entries, first 250 plus 10 entries gives 260 > 256, which returns
    // kErrorArgument.
    if (first < 0 || static_cast<std::size_t>(first) + entries.size() > palette.size()) {
        return kErrorArgument;
    }
    std::copy(entries.begin(), entries.end(), palette.begin() + first);
    return kSuccess;
}

int GetPaletteEntries(const BitmapHandle& handle, int first, std::span<gdi::RGBQuad> entries) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    const auto palette = handle.pixels.Palette();
    if (first < 0 || static_cast<std::size_t>(first) + entries.size() > palette.size()) {
        return kErrorArgument;
    }
    std::copy_n(palette.begin() + first, entries.size(), entries.begin());
    return kSuccess;
}

int ConvertDepth(BitmapHandle& handle, int bitsPerPixel, int /*flags*/, const gdi::RGBQuad* palette,
                 int colorCount) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    if (!gdi::Bitmap::IsSupportedDepth(bitsPerPixel)) {
        return kErrorArgument;
    }
    // source refers to handle.pixels itself. Every branch finishes reading it, and reads
    // colorCount, before Adopt replaces it.
    const gdi::Bitmap& source = handle.pixels;
    const int from = source.BitsPerPixel();
    try {
        if (!IsIndexed(bitsPerPixel)) {
            // A true-colour target of the same depth is a no-op that still reports success.
            if (from != bitsPerPixel) {
                Adopt(handle, gdi::ConvertBitmap(source, bitsPerPixel));
            }
            return kSuccess;
        }
        const int size = gdi::Bitmap::PaletteSizeFor(bitsPerPixel);
        if (palette != nullptr) {
            // Exactly 2^depth-sized reads: the caller's array must hold size entries even when
            // colorCount is smaller.
            const std::span<const gdi::RGBQuad> entries(palette, static_cast<std::size_t>(size));
            // count is at least 1, so index 0 is always usable and usable is never empty. Indices
            // are pushed in ascending order, so back() is the highest. For example, size 256,
            // colorCount 16 and entry 200 locked give usable 0..15 plus 200, and colorCount
            // becomes 201.
            const int count = colorCount > 0 ? std::min(colorCount, size) : size;
            std::vector<int> usable;
            for (int i = 0; i < size; ++i) {
                if (i < count ||
                    entries[static_cast<std::size_t>(i)].reserved == kPaletteEntryLocked) {
                    usable.push_back(i);
                }
            }
            Adopt(handle, detail::MapToPalette(source, bitsPerPixel, entries, usable));
            handle.colorCount = usable.back() + 1;
            return kSuccess;
        }
        // With no palette given, an indexed source of the same depth is left as it is. A narrower
        // one is widened index by index.
        if (IsIndexed(from) && from <= bitsPerPixel) {
            if (from < bitsPerPixel) {
                // Widening keeps every index and the colours they stand for.
                gdi::Bitmap wider(source.Width(), source.Height(), bitsPerPixel);
                wider.SetPalette(source.Palette());
                for (int y = 0; y < source.Height(); ++y) {
                    for (int x = 0; x < source.Width(); ++x) {
                        gdi::WritePixelAny(bitsPerPixel, wider.Row(y), x,
                                           gdi::ReadPixelAny(from, source.Row(y), x));
                    }
                }
                // Saved because Adopt would reset colorCount to the full palette size.
                const int used = handle.colorCount;
                Adopt(handle, std::move(wider));
                handle.colorCount = used;
            }
            return kSuccess;
        }
        // Reached for a true-colour source or a narrowing of an indexed one. The optimised colours
        // are padded with value-initialised entries to the full palette size. Only the first used
        // indices are offered to the mapper, so the padding is never chosen.
        const int limit = colorCount > 0 ? std::min(colorCount, size) : size;
        std::vector<gdi::RGBQuad> optimised = detail::OptimisedPalette(source, limit);
        const int used = static_cast<int>(optimised.size());
        optimised.resize(static_cast<std::size_t>(size));
        Adopt(handle, detail::MapToPalette(source, bitsPerPixel, optimised, AllIndices(used)));
        handle.colorCount = used;
        return kSuccess;
    } catch (const core::Exception&) {
        return kErrorMemory;
    } catch (const std::bad_alloc&) {
        return kErrorMemory;
    }
}

int FlipVertical(BitmapHandle& handle) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    gdi::Bitmap& bitmap = handle.pixels;
    const auto stride = static_cast<std::size_t>(bitmap.Stride());
    // Whole rows are swapped, padding included, with the two ends meeting in the middle. For
    // height 5 the pairs are (0,4) and (1,3), and row 2 stays where it is. For height 0 or 1 the
    // loop does not run.
    for (int top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom) {
        std::swap_ranges(bitmap.Row(top), bitmap.Row(top) + stride, bitmap.Row(bottom));
    }
    return kSuccess;
}

int ResizeBitmap(BitmapHandle& handle, int width, int height, ResizeMode mode) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    if (width < 1 || height < 1) {
        return kErrorArgument;
    }
    try {
        const gdi::Bitmap& source = handle.pixels;
        const int depth = source.BitsPerPixel();
        const int used = handle.colorCount;
        gdi::Bitmap result;
        if (mode == ResizeMode::Resample) {
            gdi::Bitmap smooth = ResampleBgr(source, width, height);
            // Indexed pictures are smoothed in true colour and mapped back onto the first
            // colorCount entries of their own palette. At least index 0 is offered, so a
            // colorCount of 0 still maps.
            if (IsIndexed(depth)) {
                result = detail::MapToPalette(smooth, depth, source.Palette(),
                                              AllIndices(std::max(1, used)));
            } else {
                // 16 and 32-bit pictures are converted back from the 24-bit resample to their own
                // depth.
                result = depth == 24 ? std::move(smooth) : gdi::ConvertBitmap(smooth, depth);
            }
        } else {
            result = ResizeNearest(source, width, height);
        }
        Adopt(handle, std::move(result));
        handle.colorCount = used;
        if (handle.state) {
            // The region is in bitmap pixels, so its coordinates no longer match the new size.
            handle.state->region.reset();
        }
        return kSuccess;
    } catch (const core::Exception&) {
        return kErrorMemory;
    } catch (const std::bad_alloc&) {
        return kErrorMemory;
    }
}

int OpenRowAccess(BitmapHandle& handle) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    // A nesting counter only; no pixels are touched or locked here.
    ++handle.rowAccessCount;
    return kSuccess;
}

int CloseRowAccess(BitmapHandle& handle) {
    // Extra closes stop at zero instead of going negative.
    if (handle.rowAccessCount > 0) {
        --handle.rowAccessCount;
    }
    return kSuccess;
}

int PutRow(BitmapHandle& handle, const void* source, int row, int bytes) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    if (row < 0 || row >= handle.height || bytes < 0 || source == nullptr) {
        return kErrorArgument;
    }
    // A short request fills only the start of the row and leaves the rest unchanged. A long one is
    // cut to the stride: with bytesPerLine 12 and bytes 20, 12 bytes are copied.
    std::memcpy(handle.pixels.Row(row), source,
                static_cast<std::size_t>(std::min(bytes, handle.bytesPerLine)));
    return kSuccess;
}

int GetRow(const BitmapHandle& handle, void* destination, int row, int bytes) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    if (row < 0 || row >= handle.height || bytes < 0 || destination == nullptr) {
        return kErrorArgument;
    }
    std::memcpy(destination, handle.pixels.Row(row),
                static_cast<std::size_t>(std::min(bytes, handle.bytesPerLine)));
    return kSuccess;
}

int FillBitmap(BitmapHandle& handle, gdi::ColorRef color) {
    if (!handle.allocated) {
        return kErrorNotAllocated;
    }
    gdi::Bitmap& bitmap = handle.pixels;
    const int depth = bitmap.BitsPerPixel();
    // The stored value of one pixel, as bytes (true colour) or as an index.
    std::uint32_t value = 0;
    if (IsIndexed(depth)) {
        // The top byte chooses how the colour is read. 0x02 means the nearest palette entry to the
        // RGB in the low 24 bits, 0x01 means the low 16 bits as an index, and anything else means
        // the low 8 bits.
        const std::uint32_t kind = color >> 24;
        if (kind == 0x02) {
            value = static_cast<std::uint32_t>(
                gdi::NearestPaletteIndex(bitmap.Palette(), color & 0x00FFFFFF));
        } else {
            value = kind == 0x01 ? (color & 0xFFFF) : (color & 0xFF);
        }
        // The index is masked to palette size - 1. For a 16-entry palette, 19 becomes 3.
        value &= static_cast<std::uint32_t>(gdi::Bitmap::PaletteSizeFor(depth) - 1);
    }
    std::uint8_t bgr[3] = {gdi::GetBValue(color), gdi::GetGValue(color), gdi::GetRValue(color)};
    std::vector<std::uint8_t> pixelBytes(4, 0);
    if (!IsIndexed(depth)) {
        // One pixel is packed into a 1x1 bitmap to get its stored bytes at this depth, so 16 and
        // 32-bit fills use the same layout as PackRowBgr gives whole rows. pixelBytes has room for
        // the 4 bytes of 32 bits.
        gdi::Bitmap one(1, 1, depth);
        gdi::PackRowBgr(one, 0, bgr);
        std::copy_n(one.Row(0), depth / 8, pixelBytes.begin());
    }
    const auto fillSpan = [&](int y, int left, int right) {
        std::uint8_t* row = bitmap.Row(y);
        // At 8 bits one byte is one pixel, so a memset covers the span.
        if (depth == 8) {
            std::memset(row + left, static_cast<int>(value),
                        static_cast<std::size_t>(right - left));
        } else if (IsIndexed(depth)) {
            for (int x = left; x < right; ++x) {
                gdi::WritePixelAny(depth, row, x, value);
            }
        } else {
            const int bytes = depth / 8;
            for (int x = left; x < right; ++x) {
                std::copy_n(pixelBytes.begin(), bytes, row + x * bytes);
            }
        }
    };
    const gdi::Rect whole{0, 0, bitmap.Width(), bitmap.Height()};
    if (handle.state && handle.state->region) {
        std::vector<gdi::Rect> rects;
        // Copying the rectangles can throw; any std::exception is reported as kErrorMemory before
        // any pixel is written.
        try {
            rects = handle.state->region->Rects();
        } catch (const std::exception&) {
            return kErrorMemory;
        }
        for (const gdi::Rect& rect : rects) {
            // Region rectangles may reach outside the bitmap; only the part inside it is filled.
            const gdi::Rect clipped = rect.Intersect(whole);
            for (int y = clipped.top; y < clipped.bottom; ++y) {
                fillSpan(y, clipped.left, clipped.right);
            }
        }
    } else {
        for (int y = 0; y < whole.bottom; ++y) {
            fillSpan(y, 0, whole.right);
        }
    }
    return kSuccess;
}

int CompleteLoadedBitmap(BitmapHandle& handle) {
    if ((handle.loadFixups & kFixupResolution) != 0) {
        handle.xResolution = kDefaultResolution;
        handle.yResolution = kDefaultResolution;
    }
    handle.loadFixups = 0;
    return kSuccess;
}

} // namespace imagelib
