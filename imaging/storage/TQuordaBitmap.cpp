/*
 * Keeps one bitmap whose pixels live in an imaging-layer handle, with the Width, Height and
 * BitsPerPixel fields brought in line with that handle after creating, converting, resizing,
 * loading or freeing. Most operations first check Handle.allocated and, with no storage, do
 * nothing or return false. CopyFrom and FillRect use the bitmap's region as a temporary mask: they
 * take it off, work, and put it back. File loads fill the handle and then go through FinishLoad,
 * which flips, brings depths above 8 to 24 bits and rebuilds 8-bit palettes without merging white
 * entries into near-white ones. LoadPixels and SavePixels move the whole pixel array to and from
 * streams through ReadBlock and WriteBlock.
 */
#include "imaging/storage/TQuordaBitmap.h"

#include "imaging/storage/BlockCodec.h"

#include "platform/imagelib/Kernel.h"

#include "platform/gdi/Raster.h"

#include <array>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using imagelib::kSuccess;

constexpr gdi::RGBQuad kWhite{255, 255, 255, 0};
// Stands in for white while an 8-bit picture is converted, so that white is not merged.
constexpr gdi::RGBQuad kWhiteStandIn{253, 252, 253, 0};

// The reserved byte is ignored, so a white entry counts whatever it holds there.
bool IsWhite(const gdi::RGBQuad& entry) {
    return entry.red == 255 && entry.green == 255 && entry.blue == 255;
}

} // namespace

TQuordaBitmap::~TQuordaBitmap() {
    Free();
}

void TQuordaBitmap::TakeSizeFromHandle() {
    Width = Handle.width;
    Height = Handle.height;
    BitsPerPixel = static_cast<std::uint16_t>(Handle.bitsPerPixel);
}

void TQuordaBitmap::SetFlipped(bool value) {
    // An unchanged value returns at once, so the pixels are never flipped twice for one state.
    if (value == Flipped) {
        return;
    }
    // With no storage only the flag changes; FinishLoad flips later loads to match it.
    if (Handle.allocated) {
        imagelib::FlipVertical(Handle);
    }
    Flipped = value;
    Changed();
}

void TQuordaBitmap::SetBitsPerPixel(std::uint16_t bitsPerPixel) {
    if (bitsPerPixel == BitsPerPixel) {
        return;
    }
    if (Handle.allocated) {
        // The pixels are converted in place: 8 bits or less to a palette, more to true colour.
        imagelib::ConvertDepth(Handle, bitsPerPixel,
                               bitsPerPixel <= 8 ? imagelib::kConvertToPalette
                                                 : imagelib::kConvertToTrueColor,
                               nullptr, 0);
    } else if (Width > 0 && Height > 0) {
        // With no storage but a known size, new storage is made at the requested depth.
        imagelib::CreateBitmap(Handle, imagelib::MemoryKind::Conventional, Width, Height,
                               bitsPerPixel);
    }
    // The fields follow the storage: a conversion that failed keeps the old depth.
    BitsPerPixel =
        Handle.allocated ? static_cast<std::uint16_t>(Handle.bitsPerPixel) : bitsPerPixel;
    Changed();
}

bool TQuordaBitmap::Create(int width, int height, int bitsPerPixel,
                           std::span<const gdi::RGBQuad> palette) {
    // Unlike CreateInMemory, this leaves the resolution as CreateBitmap set it.
    return CreateStorage(width, height, bitsPerPixel, imagelib::MemoryKind::Conventional, palette,
                         false);
}

bool TQuordaBitmap::CreateInMemory(int width, int height, int bitsPerPixel,
                                   imagelib::MemoryKind kind,
                                   std::span<const gdi::RGBQuad> palette) {
    return CreateStorage(width, height, bitsPerPixel, kind, palette, true);
}

bool TQuordaBitmap::CreateStorage(int width, int height, int bitsPerPixel,
                                  imagelib::MemoryKind kind, std::span<const gdi::RGBQuad> palette,
                                  bool defaultResolution) {
    // Any old storage is freed first, so a failed create leaves no pixels behind rather than the
    // old ones.
    Free();
    if (imagelib::CreateBitmap(Handle, kind, width, height, bitsPerPixel) != kSuccess) {
        return false;
    }
    if (defaultResolution) {
        Handle.xResolution = DefaultResolution;
        Handle.yResolution = DefaultResolution;
    }
    // A palette is applied only at 8 bits; entries past 256 are ignored, and a shorter palette
    // sets only its own entries from index 0.
    if (bitsPerPixel == 8 && !palette.empty()) {
        const auto entries = palette.first(std::min<std::size_t>(palette.size(), 256));
        if (imagelib::SetPaletteEntries(Handle, 0, entries) != kSuccess) {
            return false;
        }
    }
    TakeSizeFromHandle();
    Changed();
    return true;
}

void TQuordaBitmap::GetPalette(int start, int count, std::span<gdi::RGBQuad> entries) {
    // start and count both index into entries itself, so entries must cover start + count; e.g.
    // start 10 and count 5 need 15 entries and fill entries[10] to entries[14].
    if (!Handle.allocated || start < 0 || count < 0 ||
        static_cast<std::size_t>(start) + static_cast<std::size_t>(count) > entries.size()) {
        return;
    }
    imagelib::GetPaletteEntries(
        Handle, start,
        entries.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

void TQuordaBitmap::SetPalette(int start, int count, std::span<const gdi::RGBQuad> entries) {
    // Unlike GetPalette, the entries are taken from the front of the span and written from palette
    // index start.
    if (!Handle.allocated || count < 0 || static_cast<std::size_t>(count) > entries.size()) {
        return;
    }
    imagelib::SetPaletteEntries(Handle, start, entries.first(static_cast<std::size_t>(count)));
}

bool TQuordaBitmap::LoadFromFile(const std::string& fileName) {
    return LoadFromFileEx(fileName, false);
}

gdi::DeviceContext* TQuordaBitmap::GetDC() {
    // One DC is handed out at a time; a second call before ReleaseDC gets null.
    if (DCHeld) {
        return nullptr;
    }
    gdi::DeviceContext* dc = imagelib::CreateBitmapDC(Handle);
    if (dc != nullptr) {
        DCHeld = true;
    }
    return dc;
}

void TQuordaBitmap::ReleaseDC(gdi::DeviceContext* dc) {
    if (dc != nullptr) {
        imagelib::DeleteBitmapDC(Handle, dc);
        DCHeld = false;
    }
}

imagelib::BitmapHandle* TQuordaBitmap::GetHandle() {
    return Handle.allocated ? &Handle : nullptr;
}

void TQuordaBitmap::Free() {
    if (!Handle.allocated) {
        return;
    }
    // Width, Height and BitsPerPixel are cleared only when storage existed; Flipped and Tag are
    // left as they are.
    imagelib::RemoveRegion(Handle);
    imagelib::FreeBitmap(Handle);
    Width = 0;
    Height = 0;
    BitsPerPixel = 0;
}

bool TQuordaBitmap::Resize(int width, int height, bool resample) {
    if (width < 1 || height < 1) {
        return false;
    }
    bool ok = true;
    if (Handle.allocated) {
        // The same size does nothing and counts as success; ResizeBitmap succeeds with a result of
        // 1 or more, while CreateBitmap below is compared with kSuccess.
        if (width != Handle.width || height != Handle.height) {
            ok = imagelib::ResizeBitmap(Handle, width, height,
                                        resample ? imagelib::ResizeMode::Resample
                                                 : imagelib::ResizeMode::Nearest) >= 1;
        }
    } else {
        // With no storage the bitmap is made at the new size and the current BitsPerPixel.
        ok = imagelib::CreateBitmap(Handle, imagelib::MemoryKind::Conventional, width, height,
                                    BitsPerPixel) == kSuccess;
    }
    // The size is taken from the handle even after a failure, so the fields report what the
    // storage holds.
    Width = Handle.width;
    Height = Handle.height;
    if (ok) {
        Changed();
    }
    return ok;
}

bool TQuordaBitmap::CopyFrom(TQuordaBitmap* source, std::uint32_t rop) {
    if (source == nullptr || !source->Handle.allocated) {
        return false;
    }
    std::optional<gdi::Region> saved;
    if (Handle.allocated) {
        // An existing region is taken off so the blit reaches the whole target, and restoreRegion
        // puts it back on every way out below.
        saved = GetRegion(true);
    } else {
        // With no target storage, one is made at the source's size and depth, with the source
        // palette when it is 8-bit.
        std::array<gdi::RGBQuad, 256> palette{};
        std::span<const gdi::RGBQuad> given;
        if (source->BitsPerPixel == 8) {
            source->GetPalette(0, 256, palette);
            given = palette;
        }
        if (!Create(source->Width, source->Height, source->BitsPerPixel, given)) {
            return false;
        }
    }
    const auto restoreRegion = [&] {
        if (saved) {
            SetRegion(*saved, static_cast<int>(imagelib::RegionMode::Replace));
        }
    };
    gdi::DeviceContext* sourceDC = source->GetDC();
    if (sourceDC == nullptr) {
        restoreRegion();
        return false;
    }
    // The target DC is made directly rather than through GetDC, so DCHeld is not touched and a DC
    // already held on this bitmap does not block the copy.
    gdi::DeviceContext* targetDC = imagelib::CreateBitmapDC(Handle);
    if (targetDC == nullptr) {
        source->ReleaseDC(sourceDC);
        restoreRegion();
        return false;
    }
    bool ok = false;
    try {
        // The copy spans the target's Width and Height from the source's top-left corner.
        ok = gdi::BitBlt(*targetDC, 0, 0, Width, Height, sourceDC, 0, 0, rop);
    } catch (const std::exception&) {
        ok = false; // storage reports failures by its result only
    }
    imagelib::DeleteBitmapDC(Handle, targetDC);
    source->ReleaseDC(sourceDC);
    restoreRegion();
    if (ok) {
        // Tag follows the source only after a successful copy.
        Tag = source->Tag;
    }
    return ok;
}

void TQuordaBitmap::FillRect(gdi::ColorRef color, int left, int top, int right, int bottom) {
    if (!Handle.allocated) {
        return;
    }
    // The current region is lifted and replaced by the rectangle so that FillBitmap fills only the
    // rectangle.
    const std::optional<gdi::Region> saved = GetRegion(true);
    imagelib::CombineRectRegion(Handle, imagelib::kIdentityTransform,
                                gdi::Rect{left, top, right, bottom}, imagelib::RegionMode::Replace);
    // An empty rectangle makes no region; filling then would cover the whole bitmap.
    if (imagelib::HasRegion(Handle)) {
        imagelib::FillBitmap(Handle, color);
    }
    if (saved) {
        SetRegion(*saved, static_cast<int>(imagelib::RegionMode::Replace));
    } else {
        // With no earlier region the temporary rectangle must be removed, or it would keep masking
        // later work.
        imagelib::RemoveRegion(Handle);
    }
}

std::optional<gdi::Region> TQuordaBitmap::GetRegion(bool remove) {
    if (!imagelib::HasRegion(Handle)) {
        return std::nullopt;
    }
    // The region is read before it is removed, so remove = true hands back what the bitmap had.
    std::optional<gdi::Region> region = imagelib::GetRegion(Handle, imagelib::kIdentityTransform);
    if (remove) {
        imagelib::RemoveRegion(Handle);
    }
    return region;
}

void TQuordaBitmap::SetRegion(const gdi::Region& region, int combineMode) {
    // combineMode is cast straight to imagelib::RegionMode, so callers pass that enum's numbers.
    imagelib::CombineRegion(Handle, imagelib::kIdentityTransform, region,
                            static_cast<imagelib::RegionMode>(combineMode));
}

// Source row i goes to bitmap row i, or to row Height - 1 - i with bottomUp; e.g. at Height 4 the
// first source row lands in row 3. data must hold Height rows of bytesPerRow bytes.
void TQuordaBitmap::PutRows(const void* data, int bytesPerRow, bool bottomUp) {
    if (data == nullptr || bytesPerRow < 0) {
        return;
    }
    imagelib::OpenRowAccess(Handle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < Height; ++i) {
        const int row = bottomUp ? Height - 1 - i : i;
        imagelib::PutRow(Handle, bytes + static_cast<std::int64_t>(i) * bytesPerRow, row,
                         bytesPerRow);
    }
    imagelib::CloseRowAccess(Handle);
}

// Reads rows in the same order PutRows writes them, so a GetRows and PutRows pair with the same
// arguments round-trips the pixels.
void TQuordaBitmap::GetRows(void* data, int bytesPerRow, bool bottomUp) {
    if (data == nullptr || bytesPerRow < 0) {
        return;
    }
    imagelib::OpenRowAccess(Handle);
    auto* bytes = static_cast<std::uint8_t*>(data);
    for (int i = 0; i < Height; ++i) {
        const int row = bottomUp ? Height - 1 - i : i;
        imagelib::GetRow(Handle, bytes + static_cast<std::int64_t>(i) * bytesPerRow, row,
                         bytesPerRow);
    }
    imagelib::CloseRowAccess(Handle);
}

bool TQuordaBitmap::LoadPixels(core::Stream& file, int mode) {
    if (!Handle.allocated) {
        return false;
    }
    const std::span<std::uint8_t> pixels = Handle.pixels.Bits();
    // ReadBlock and WriteBlock take an unsigned length, so larger arrays are refused rather than
    // cut short.
    if (pixels.size() > std::numeric_limits<unsigned>::max()) {
        return false;
    }
    // Read into a scratch buffer so that a damaged block leaves the pixels as they were. The
    // buffer is wholly overwritten by a block that reads, so it is not cleared first; a buffer
    // of tile size is kept per thread, as tiles are loaded from the swap file one after another.
    constexpr std::size_t kKeptBytes = std::size_t{4} << 20;
    // The kept buffer only grows. It is reset and keptSize zeroed before the new allocation, so
    // the old and new buffers never exist together and a failed allocation leaves an empty,
    // consistent pair.
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::size_t keptSize = 0;
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* buffer = nullptr;
    try {
        // Example: a 256 x 256 24-bit tile of 196,608 bytes uses the kept buffer, while a 16 MB
        // picture gets a buffer of its own, freed on return.
        if (pixels.size() <= kKeptBytes) {
            if (keptSize < pixels.size()) {
                kept.reset();
                keptSize = 0;
                kept = std::make_unique_for_overwrite<std::uint8_t[]>(pixels.size());
                keptSize = pixels.size();
            }
            buffer = kept.get();
        } else {
            large = std::make_unique_for_overwrite<std::uint8_t[]>(pixels.size());
            buffer = large.get();
        }
    } catch (const std::bad_alloc&) {
        // Out of memory reports false with the pixels untouched.
        return false;
    }
    // A read that fails returns here, before the copy, so the pixels keep their old contents.
    if (!ReadBlock(file, buffer, static_cast<unsigned>(pixels.size()),
                   static_cast<std::uint8_t>(mode))) {
        return false;
    }
    std::copy_n(buffer, pixels.size(), pixels.begin());
    return true;
}

bool TQuordaBitmap::SavePixels(core::Stream& file, int mode) {
    if (!Handle.allocated) {
        return false;
    }
    const std::span<const std::uint8_t> pixels = Handle.pixels.Bits();
    if (pixels.size() > std::numeric_limits<unsigned>::max()) {
        return false;
    }
    // The pixels are written straight from the handle; they are not changed, so no scratch buffer
    // is needed.
    return WriteBlock(file, pixels.data(), static_cast<unsigned>(pixels.size()),
                      static_cast<std::uint8_t>(mode));
}

bool TQuordaBitmap::LoadFromFileEx(const std::string& fileName, bool keepHandle) {
    // Without keepHandle the old storage is freed and the handle prepared from the file's own size
    // and depth; a failed query returns false with the bitmap already emptied.
    if (!keepHandle) {
        Free();
        imagelib::FileInfo info;
        if (imagelib::QueryFileInfo(fileName, info) != kSuccess) {
            return false;
        }
        imagelib::InitBitmap(Handle, info.width, info.height, info.bitsPerPixel);
    }
    if (imagelib::LoadFile(fileName, Handle) != kSuccess) {
        return false;
    }
    // Whole-file loads lock the palette during the 8-bit conversion and keep the local copy of it.
    return FinishLoad(true, PaletteRefresh::Keep);
}

bool TQuordaBitmap::LoadTileFromFile(const std::string& fileName, int left, int top, int width,
                                     int height, const imagelib::FileInfo& info) {
    Free();
    // The handle is sized to the rectangle at the file's depth.
    imagelib::InitBitmap(Handle, width, height, info.bitsPerPixel);
    // LoadFileRect counts as success with a result of 1 or more.
    if (imagelib::LoadFileRect(fileName, Handle, left, top, width, height) < 1) {
        return false;
    }
    // Tiles convert without locking, so no palette is passed, and the palette is read back
    // afterwards because the local copy may no longer match the handle's.
    return FinishLoad(false, PaletteRefresh::Reread);
}

// Steps shared by the file loads once the pixels are in the handle.
bool TQuordaBitmap::FinishLoad(bool lockPalette, PaletteRefresh refresh) {
    // Completion runs before flipping or converting, so those steps see finished pixels.
    if (Handle.loadFixups != 0) {
        imagelib::CompleteLoadedBitmap(Handle);
    }
    // Loaded pixels are flipped to match Flipped, as SetFlipped would have done to storage already
    // held.
    if (Flipped) {
        imagelib::FlipVertical(Handle);
    }
    // Depths above 8 other than 24 go to 24 bits; a failed conversion frees the storage and
    // reports false.
    if (Handle.bitsPerPixel > 8 && Handle.bitsPerPixel != 24) {
        if (imagelib::ConvertDepth(Handle, 24, imagelib::kConvertToTrueColor, nullptr, 0) !=
            kSuccess) {
            Free();
            return false;
        }
    } else if (Handle.bitsPerPixel == 8) {
        // White entries stand in as a near-white while the palette is reduced, and only the
        // entries that were white are made white again afterwards: a near-white that was in
        // the file keeps its colour.
        std::array<gdi::RGBQuad, 256> palette{};
        imagelib::GetPaletteEntries(Handle, 0, palette);
        std::array<bool, 256> wasWhite{};
        bool anyWhite = false;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            if (IsWhite(palette[i])) {
                palette[i] = kWhiteStandIn;
                wasWhite[i] = true;
                anyWhite = true;
            }
        }
        if (anyWhite) {
            imagelib::SetPaletteEntries(Handle, 0, palette);
        }
        int converted = kSuccess;
        // Locking marks every entry with kPaletteEntryLocked and passes the whole palette with the
        // count 250 to the conversion.
        if (lockPalette) {
            for (gdi::RGBQuad& entry : palette) {
                entry.reserved = imagelib::kPaletteEntryLocked;
            }
            converted =
                imagelib::ConvertDepth(Handle, 8, imagelib::kConvertToPalette, palette.data(), 250);
        } else {
            converted = imagelib::ConvertDepth(Handle, 8, imagelib::kConvertToPalette, nullptr, 0);
        }
        if (converted != kSuccess) {
            Free();
            return false;
        }
        // With no white entry the palette needs no repair, so nothing is written back.
        if (anyWhite) {
            if (refresh == PaletteRefresh::Reread) {
                imagelib::GetPaletteEntries(Handle, 0, palette);
            }
            for (std::size_t i = 0; i < palette.size(); ++i) {
                // reserved is cleared so that the palette written back carries none of the lock
                // marks.
                palette[i].reserved = 0;
                if (wasWhite[i] && palette[i] == kWhiteStandIn) {
                    palette[i] = kWhite;
                }
            }
            // Only colorCount entries are written back, clamped to 0 to 256.
            const int count = std::clamp(Handle.colorCount, 0, 256);
            imagelib::SetPaletteEntries(Handle, 0,
                                        std::span(palette).first(static_cast<std::size_t>(count)));
        }
    }
    // The size fields are taken from the handle only after every step succeeded.
    TakeSizeFromHandle();
    return true;
}
