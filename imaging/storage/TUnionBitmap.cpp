// Geometry, tile records, the swap file, the tile cache, level refresh, line access and the
// tile-wise operations of the union bitmap.

#include "imaging/storage/TUnionBitmap.h"

#include "imaging/storage/HalveBitmap.h"
#include "imaging/storage/MemoryBudget.h"
#include "imaging/storage/SwapWriter.h"
#include "imaging/storage/UnionTile_p.h"

#include "core/Exception.h"
#include "core/LittleEndian.h"

#include "platform/imagelib/Display.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <system_error>

namespace {

// Tile slots in the swap file begin this many bytes in; the header that CreateSwapFile writes uses
// only its first 18 bytes.
constexpr int kHeaderSize = 100;
// The number of swap file names tried in all, counting the first one, before the constructor or
// CreateSwapFile stops looking for another.
constexpr int kNameAttempts = 100;
// The most tiles per level that Create accepts. It also serves as the multiplier that separates
// levels in a swap writer slot key, so every tile index stays below it and a key can be split back
// into tile and level.
constexpr std::int64_t kMaxTiles = std::int64_t{1} << 18;

// One counter for every union bitmap: a larger stamp is a later load.
std::uint64_t nextLoadStamp = 0;

// The most bytes of evicted tiles waiting for their write: a small share of the memory budget.
constexpr std::int64_t kMostQueuedBytes = std::int64_t{8} << 20;

// A tile's slot as the swap writer knows it.
std::uint32_t SlotKey(int tile, int level) {
    // A key is level times 2^18 plus tile: for example, tile 5 at level 2 gives 524293, and
    // TakeSwapFailures gets 2 and 5 back from it by division and remainder.
    return static_cast<std::uint32_t>(level * kMaxTiles + tile);
}

// Names the directory, not the file. An error of 0 stands for a write that returned fewer bytes
// than asked, because that case sets no system error.
std::string SwapWriteFailure(const std::string& swapFileName, int error) {
    return "The swap file in " + std::filesystem::path(swapFileName).parent_path().string() +
           " could not be written: " +
           (error != 0 ? std::system_category().message(error)
                       : std::string("the write stopped short"));
}

// "%05X" gives at least five upper-case hex digits and at most eight for a 32-bit value, so the
// longest name part ("TU", eight digits, ".tub" and the terminator) fits the 16-byte array.
std::string SwapName(unsigned value) {
    std::array<char, 16> digits{};
    std::snprintf(digits.data(), digits.size(), "TU%05X.tub", value);
    return core::PrivateFile::TemporaryDirectory() + "/" + digits.data();
}

} // namespace

// Fills a whole tile with the colour a blank tile stands for: a palette index for 1 and 8
// bits, RGB for 24 bits. Row padding stays zero. One row is made and then copied, which is
// many times faster than setting pixel by pixel for the thousands of tiles of a large picture.
void FillTile(TQuordaBitmap& tile, gdi::ColorRef color) {
    // Depth and width are read from the tile's own pixels, not from the picture.
    gdi::Bitmap& bitmap = tile.Handle.pixels;
    const int depth = bitmap.BitsPerPixel();
    const int width = bitmap.Width();
    // An empty bitmap has no row to fill or copy.
    if (bitmap.Empty()) {
        return;
    }
    std::uint8_t* first = bitmap.Row(0);
    // When the top byte of the colour is 1, its low 16 bits are taken as the index; otherwise only
    // its low byte is used. Only the 8-bit and 1-bit branches read this index.
    const std::uint32_t index = (color >> 24) == 0x01 ? (color & 0xFFFF) : (color & 0xFF);
    if (depth == 24) {
        const std::array<std::uint8_t, 3> bgr = {gdi::GetBValue(color), gdi::GetGValue(color),
                                                 gdi::GetRValue(color)};
        std::copy(bgr.begin(), bgr.end(), first);
        // Doubling the filled part: a handful of copies for the whole row.
        std::size_t filled = 3;
        // The filled prefix is copied onto itself and doubles each time. With width 5 the total is
        // 15 bytes: filled goes 3 → 6 → 12, and the last copy adds only the 3 bytes still missing.
        const auto total = static_cast<std::size_t>(width) * 3;
        while (filled < total) {
            const std::size_t part = std::min(filled, total - filled);
            std::memcpy(first + filled, first, part);
            filled += part;
        }
    } else if (depth == 8) {
        // At 8 bits each pixel is one byte, so the row is just the index repeated.
        std::memset(first, static_cast<int>(index & 0xFF), static_cast<std::size_t>(width));
    } else if (depth == 1) {
        // At 1 bit only the low bit of the index counts, and each pixel bit is either all set or
        // all clear.
        const int value = (index & 1) != 0 ? 0xFF : 0;
        std::memset(first, value, static_cast<std::size_t>(width / 8));
        if (width % 8 != 0) {
            // A partial last byte keeps only its high bits, the ones that hold pixels. With width
            // 13 there is one full byte, and 0xFF << 3 masked to a byte gives 0xF8, which covers
            // the five remaining pixels.
            first[width / 8] = static_cast<std::uint8_t>(value & (0xFF << (8 - width % 8)));
        }
    } else {
        // This branch returns early, so the row copy below applies only to the 1-, 8- and 24-bit
        // fills.
        imagelib::FillBitmap(tile.Handle, color); // depths a union bitmap never makes
        return;
    }
    // Copying a whole Stride of bytes carries row 0's padding, which stays zero, into every other
    // row.
    for (int y = 1; y < bitmap.Height(); ++y) {
        std::memcpy(bitmap.Row(y), first, static_cast<std::size_t>(bitmap.Stride()));
    }
}

// The width of a tile in column index of count columns at a level of levelExtent pixels with
// tiles of size pixels (the same rule gives the heights of the rows): the last column takes
// what remains, and never less than one pixel.
int TileExtent(int index, int count, int levelExtent, int size) {
    // Example: an extent of 1000 pixels with size 480 over 3 columns gives 480, 480 and 40. When
    // the halved extent of a level falls short of size × (count − 1), the last tile's value is
    // clamped to 1.
    return std::max(index == count - 1 ? levelExtent - size * (count - 1) : size, 1);
}

// The existence check is retried at most kNameAttempts − 1 more times. A name that still exists
// after that is kept, and CreateSwapFile then replaces it.
TUnionBitmap::TUnionBitmap() {
    // The name is settled now; Create makes the file, exclusively, and picks a fresh name
    // should another file have taken it meanwhile.
    SwapFileName = SwapName(core::PrivateFile::RandomNameValue());
    for (int attempt = 1; attempt < kNameAttempts && core::PrivateFile::Exists(SwapFileName);
         ++attempt) {
        SwapFileName = SwapName(core::PrivateFile::RandomNameValue());
    }
}

// Delegates first so that the swap file name is chosen in the same way as for the default
// constructor.
TUnionBitmap::TUnionBitmap(LevelReduction reduction) : TUnionBitmap() {
    reduction_ = reduction;
}

TUnionBitmap::~TUnionBitmap() {
    Free();
}

void TUnionBitmap::Free() {
    // Queued writes end before the file goes; tiles dropped need none of them.
    swapWriter_.reset();
    // Clearing this lets the next picture made by Create try a writer thread again, even after
    // failed writes had made this one write directly.
    writeHere_ = false;
    // A picture that was never created, or was already freed, has empty tables and no file.
    if (LevelCount == 0) {
        return;
    }
    // The recorder refers to the tile tables: it goes first.
    UndoRecorder.reset();
    for (int level = 0; level < kUnionLevels; ++level) {
        Tiles[static_cast<std::size_t>(level)].clear();
        TileRects[static_cast<std::size_t>(level)].clear();
        TileRecords[static_cast<std::size_t>(level)].clear();
        LoadLists[static_cast<std::size_t>(level)].clear();
    }
    Mask.reset();
    Palette.reset();
    ActiveTiles.reset();
    LineBuffer.clear();
    LineBuffer.shrink_to_fit();
    LineAccessCount = 0;
    SwapFile.reset(); // removes the file
    LevelCount = 0;
    Cols = 0;
    Rows = 0;
    // Budgets depend on Stride, so they are worked out again at the first load of the next
    // picture.
    BudgetPending = true;
    CheckResources = false;
}

// Frees any previous picture first. It fails on a bad size or depth, on a stride or tile count
// that is too large, on a swap file that cannot be made, or on an exception during setup; each of
// these leaves the object freed.
bool TUnionBitmap::Create(int width, int height, int bitsPerPixel,
                          std::span<const gdi::RGBQuad> palette) {
    Free();
    if (width < 1 || height < 1 || (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)) {
        return false;
    }
    const std::int64_t stride = gdi::Bitmap::StrideFor(width, bitsPerPixel);
    // This keeps the stride times a tile's height within 32 bits for any tile height up to
    // TileSize.
    if (stride <= 0 || stride > std::numeric_limits<std::int32_t>::max() / TileSize) {
        return false;
    }
    // Every tile costs some 200 bytes of bookkeeping over its levels before it holds a pixel: an
    // absurd size is refused rather than allowed to exhaust memory.
    const std::int64_t tiles = ((std::int64_t{width} + TileSize - 1) / TileSize) *
                               ((std::int64_t{height} + TileSize - 1) / TileSize);
    // For example, 10000 × 10000 pixels with 480-pixel tiles needs 21 × 21 = 441 tiles per level.
    if (tiles > kMaxTiles) {
        return false;
    }
    Width = width;
    Height = height;
    BitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
    Stride = static_cast<std::int32_t>(stride);
    // A created picture always has kUnionLevels levels. LevelCount == 0 is what the other methods
    // test for "nothing created".
    LevelCount = kUnionLevels;
    Cols = (width + TileSize - 1) / TileSize;
    Rows = (height + TileSize - 1) / TileSize;

    try {
        // The selection mask is not made here but at its first use (EnsureMask).
        if (!palette.empty()) {
            Palette = std::make_unique<std::array<gdi::RGBQuad, 256>>();
            std::copy_n(palette.begin(), std::min<std::size_t>(palette.size(), 256),
                        Palette->begin());
        }
        // Slots are laid out level after level, each level in row-major tile order, starting after
        // the header. The final offset is the whole file size passed to CreateSwapFile.
        std::int64_t offset = kHeaderSize;
        for (int level = 0; level < LevelCount; ++level) {
            const auto l = static_cast<std::size_t>(level);
            // Each level halves the tile size and the picture extents while keeping the same Cols
            // × Rows grid, so a tile index covers the same part of the picture at every level.
            const int size = TileSize >> level;
            const int levelWidth = width >> level;
            const int levelHeight = height >> level;
            Tiles[l].resize(static_cast<std::size_t>(TileCount()));
            TileRects[l].resize(static_cast<std::size_t>(TileCount()));
            TileRecords[l].resize(static_cast<std::size_t>(TileCount()));
            for (int tile = 0; tile < TileCount(); ++tile) {
                const int column = tile % Cols;
                const int row = tile / Cols;
                const int tileWidth = TileExtent(column, Cols, levelWidth, size);
                const int tileHeight = TileExtent(row, Rows, levelHeight, size);
                const auto t = static_cast<std::size_t>(tile);
                TileRects[l][t] = gdi::Rect{column * size, row * size, column * size + tileWidth,
                                            row * size + tileHeight};
                TileRecord& record = TileRecords[l][t];
                record = TileRecord{};
                record.FileOffset = offset;
                // A slot holds exactly the tile's packed rows: for example, a 24-bit tile 480
                // pixels wide has a stride of 1440, and 480 rows give 691200 bytes.
                record.ByteSize = static_cast<std::uint32_t>(
                    gdi::Bitmap::StrideFor(tileWidth, bitsPerPixel) * tileHeight);
                offset += record.ByteSize;
            }
        }
        // Free clears the tables filled above, so a failed Create leaves nothing behind.
        if (!CreateSwapFile(offset)) {
            Free();
            return false;
        }
        ActiveTiles = std::make_unique<QVActiveList>(TileCount());
        // The recorder keeps references to these tables and to BackgroundColor, which is why Free
        // resets it before clearing them.
        UndoRecorder = std::make_unique<TUndoManager>(
            LevelCount, Cols, SwapFileName, TileRects, TileRecords, Tiles, Rows,
            [this](int tile, int level) { return MakePresent(tile, level); }, BackgroundColor);
        UndoRecorder->SetBitsPerPixel(BitsPerPixel);
        UndoRecorder->SetStride(Stride);
    } catch (const std::exception&) {
        Free();
        return false;
    }
    return true;
}

// Gives the same total as the offsets Create lays out, but with a fixed 480-pixel tile. Each
// tile's bytes are its column's stride times its row's height, so per level the sum of strides
// times the sum of heights equals the sum over all tiles.
std::int64_t TUnionBitmap::SwapFileSizeFor(int width, int height, int bitsPerPixel) {
    constexpr int tileSize = 480;
    if (width < 1 || height < 1 || (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)) {
        return 0;
    }
    const int cols = (width + tileSize - 1) / tileSize;
    const int rows = (height + tileSize - 1) / tileSize;
    // The slots of a level are the products of its column strides and row heights.
    std::int64_t total = kHeaderSize;
    for (int level = 0; level < kUnionLevels; ++level) {
        const int size = tileSize >> level;
        std::int64_t rowBytes = 0;
        for (int column = 0; column < cols; ++column) {
            rowBytes += gdi::Bitmap::StrideFor(TileExtent(column, cols, width >> level, size),
                                               bitsPerPixel);
        }
        std::int64_t lines = 0;
        for (int row = 0; row < rows; ++row) {
            lines += TileExtent(row, rows, height >> level, size);
        }
        total += rowBytes * lines;
    }
    return total;
}

TQuordaBitmap& TUnionBitmap::EnsureMask() {
    if (!Mask) {
        Mask = std::make_unique<TQuordaBitmap>();
    }
    // The region lives with the pixels: a picture too large for one mask in memory goes
    // without a selection.
    if (!Mask->Allocated() && LevelCount > 0) {
        // If Create fails, the mask stays unallocated and creation is tried again at the next
        // call.
        Mask->Create(Width, Height, 1, {});
    }
    return *Mask;
}

bool TUnionBitmap::CreateSwapFile(std::int64_t totalSize) {
    // The first attempt uses the name chosen by the constructor; each later attempt draws a new
    // random name.
    for (int attempt = 0; attempt < kNameAttempts && !SwapFile; ++attempt) {
        if (attempt > 0) {
            SwapFileName = SwapName(core::PrivateFile::RandomNameValue());
        }
        SwapFile = core::PrivateFile::CreateExclusive(SwapFileName);
    }
    if (!SwapFile) {
        return false;
    }
    // The header is a four-byte tag, then the header size at byte 4, the width at 8 and the height
    // at 12 (four bytes each), and the depth in two bytes at 16, all little-endian.
    std::array<std::uint8_t, 18> header{'T', 'U', 'H', 0};
    const std::span<std::uint8_t> fields(header);
    core::PutLittleEndian(fields.subspan(4, 4), kHeaderSize);
    core::PutLittleEndian(fields.subspan(8, 4), static_cast<std::uint32_t>(Width));
    core::PutLittleEndian(fields.subspan(12, 4), static_cast<std::uint32_t>(Height));
    core::PutLittleEndian(fields.subspan(16, 2), BitsPerPixel);
    try {
        // The length is set, nothing else: the slots of blank tiles take no disk.
        SwapFile->SetSize(totalSize);
        SwapFile->SetPosition(0);
        // A short header write counts as a failure just as an exception does, and in both cases
        // the file is dropped.
        if (SwapFile->Write(header.data(), header.size()) !=
            static_cast<std::int64_t>(header.size())) {
            SwapFile.reset();
            return false;
        }
    } catch (const core::Exception&) {
        SwapFile.reset();
        return false;
    }
    return true;
}

// ---- Tile cache ---------------------------------------------------------------------------

void TUnionBitmap::ComputeBudgets() {
    // The budgets are tile counts per level: a share of 66% of the memory base, divided by an
    // estimated tile size that halves with each level and never drops below 1024 bytes. For
    // example, a stride of 1440 gives s0 = 691200, and a base of 1 GiB gives 708669603 × 0.5 /
    // 691200, so level 0 gets 512 tiles.
    BudgetPending = false;
    CheckResources = true; // the available-memory rule applies on this system
    const double s0 = std::max<double>(static_cast<double>(Stride) * 480.0, 1024.0);
    const std::array<double, kUnionLevels> sizes = {s0, std::max(1024.0, std::trunc(s0 * 0.5)),
                                                    std::max(1024.0, std::trunc(s0 * 0.25)),
                                                    std::max(1024.0, std::trunc(s0 * 0.125))};
    const std::array<double, kUnionLevels> shares = {0.5, 0.42, 0.37, 0.33};
    const double memory = std::trunc(static_cast<double>(memory_budget::BudgetBase()) * 0.66);
    for (std::size_t level = 0; level < LoadBudget.size(); ++level) {
        LoadBudget[level] = static_cast<std::int64_t>(memory * shares[level] / sizes[level]);
    }
}

// Each load takes a stamp from a counter shared by every union bitmap. Eviction happens before the
// new entry is added, and only when the level already lists tiles.
void TUnionBitmap::RecordLoad(int tile, int level) {
    if (BudgetPending) {
        ComputeBudgets();
    }
    const TbmPoint point{tile % Cols, tile / Cols, tile, ++nextLoadStamp};
    auto& list = LoadLists[static_cast<std::size_t>(level)];
    if (!list.empty()) {
        // When system memory is low, each load evicts only one tile, whatever the budget.
        // Otherwise tiles are evicted until the list is below budget or nothing more can be
        // evicted.
        if (CheckResources && memory_budget::SystemMemoryLow()) {
            EvictOne(level);
        } else {
            while (static_cast<std::int64_t>(list.size()) >=
                       LoadBudget[static_cast<std::size_t>(level)] &&
                   EvictOne(level)) {
            }
        }
    }
    list.push_back(point);
}

// Does nothing until a first load has worked out the budgets. It uses > rather than >= because no
// new load is about to join the list.
void TUnionBitmap::EvictOverBudget() {
    if (BudgetPending) {
        return;
    }
    for (int level = 0; level < LevelCount; ++level) {
        const auto& list = LoadLists[static_cast<std::size_t>(level)];
        while (static_cast<std::int64_t>(list.size()) >
                   LoadBudget[static_cast<std::size_t>(level)] &&
               EvictOne(level)) {
        }
    }
}

// A tile with a context handed out, with row access open, or with a handle the library holds
// cannot be evicted.
bool TUnionBitmap::Held(int tile, int level) const {
    const LazyTile& slot = Tiles[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
    return slot.Made() && (slot->DCHeld || imagelib::IsHeld(slot->Handle));
}

// A slot not yet made takes the picture's Tag, and at level 0 its Flipped, because SetTag and
// SetFlipped only reach slots already made.
TQuordaBitmap& TUnionBitmap::TileOf(int tile, int level) {
    const LazyTile& slot = Tiles[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
    if (!slot.Made()) {
        slot->Tag = Tag;
        if (level == 0) {
            slot->Flipped = Flipped;
        }
    }
    return *slot;
}

bool TUnionBitmap::EvictOne(int level) {
    // Failures are taken first, so tiles restored from refused writes are listed again before a
    // candidate is chosen.
    TakeSwapFailures();
    auto& list = LoadLists[static_cast<std::size_t>(level)];
    if (list.empty()) {
        return false;
    }
    // One bubble pass carries the oldest load to the end.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i].Stamp < list[i + 1].Stamp) {
            std::swap(list[i], list[i + 1]);
        }
    }
    // From the oldest load on, the first tile that is not held and that can be written goes.
    // A tile the disk refuses stays listed with its pixels, to be written by a later eviction
    // or SwapOutAll once there is room; passing over it lets blank tiles and tiles whose slots
    // the disk already holds go meanwhile, so memory does not grow with every load.
    for (std::size_t candidate = list.size(); candidate-- > 0;) {
        const TbmPoint point = list[candidate];
        if (Held(point.Tile, level)) {
            continue;
        }
        // A queued tile has already handed its pixels to the writer and been freed. Otherwise the
        // write happens here, and a blank tile counts as written without writing anything.
        if (QueueOut(point.Tile, level)) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(candidate));
            return true;
        }
        if (!WriteOut(point.Tile, level)) {
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(candidate));
        TileOf(point.Tile, level).Free();
        return true;
    }
    return false;
}

// Returns false, so the caller writes the tile itself, when writes are done here, when the tile is
// blank, or when it holds no pixels.
bool TUnionBitmap::QueueOut(int tile, int level) {
    const TileRecord& record = RecordOf(tile, level);
    TQuordaBitmap& bitmap = TileOf(tile, level);
    if (writeHere_ || record.Blank != 0 || !bitmap.Allocated()) {
        return false;
    }
    if (!swapWriter_) {
        // Made at the first eviction: pictures that never evict have no thread.
        try {
            // The queue bound is the smaller of 8 MiB and 1/32 of the memory base: with a 128 MiB
            // base, 4 MiB.
            const auto bound = std::min<std::int64_t>(
                kMostQueuedBytes, static_cast<std::int64_t>(memory_budget::BudgetBase() / 32));
            swapWriter_ = std::make_unique<SwapWriter>(*SwapFile, bound);
        } catch (const std::system_error&) {
            writeHere_ = true; // no thread: tiles are written here
            return false;
        }
    }
    // The bytes are counted as written as soon as they are queued; TakeSwapFailures subtracts them
    // again if the write is refused.
    gdi::Bitmap pixels = std::move(bitmap.Handle.pixels);
    bitmap.Free();
    SwapBytesWritten += static_cast<std::int64_t>(pixels.ByteSize());
    swapWriter_->Queue(SlotKey(tile, level), record.FileOffset, std::move(pixels));
    return true;
}

// A blank tile needs no write. Any other tile is written to its slot, through the writer if there
// is one and directly otherwise, and a failure sets the storage error.
bool TUnionBitmap::WriteOut(int tile, int level) {
    const TileRecord& record = RecordOf(tile, level);
    if (record.Blank != 0) {
        return true;
    }
    TQuordaBitmap& bitmap = TileOf(tile, level);
    int error = 0;
    bool written = false;
    if (swapWriter_) {
        // Through the writer, a tile without pixels counts as not written.
        written = bitmap.Allocated() &&
                  swapWriter_->WriteAt(record.FileOffset, bitmap.Handle.pixels.Bits(), &error);
    } else {
        try {
            SwapFile->SetPosition(record.FileOffset);
            written = bitmap.SavePixels(*SwapFile, 0);
        } catch (const core::Exception&) {
            written = false;
        }
        // On failure the error is the file's last error, which may be 0 and is then reported as a
        // short write.
        error = written ? 0 : SwapFile->LastError();
    }
    if (!written) {
        SetStorageError(SwapWriteFailure(SwapFileName, error));
        return false;
    }
    SwapBytesWritten += record.ByteSize;
    return true;
}

// Any refused write switches writes to this thread and sets the storage error. The refused pixels
// are put back into the tile when they are still the newest for it.
void TUnionBitmap::TakeSwapFailures() {
    if (!swapWriter_) {
        return;
    }
    // A second pass once writes are made here: they must not be overtaken by older ones still
    // queued, so the queue is waited for and what failed meanwhile taken too.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (!writeHere_) {
                break;
            }
            swapWriter_->Drain();
        }
        for (const SwapWriter::Failure& failure : swapWriter_->TakeFailures()) {
            writeHere_ = true;
            SetStorageError(SwapWriteFailure(SwapFileName, failure.error));
            SwapBytesWritten -= static_cast<std::int64_t>(failure.pixels->ByteSize());
            // This splits the slot key back up as SlotKey built it.
            const int level = static_cast<int>(failure.slot / kMaxTiles);
            const int tile = static_cast<int>(failure.slot % kMaxTiles);
            TQuordaBitmap& bitmap = TileOf(tile, level);
            // Pixels newer than the refused ones (in memory, queued, or the tile blank since)
            // win.
            if (!failure.newest || bitmap.Allocated() || RecordOf(tile, level).Blank != 0) {
                continue;
            }
            const gdi::Rect& rect = RectOf(tile, level);
            std::span<const gdi::RGBQuad> palette;
            if (BitsPerPixel == 8 && Palette) {
                palette = *Palette;
            }
            const std::span<const std::uint8_t> refused = failure.pixels->Bits();
            // A size that does not match the refused pixels means they cannot be copied, so the
            // tile is freed and the error is extended.
            if (!bitmap.Create(rect.Width(), rect.Height(), BitsPerPixel, palette) ||
                bitmap.Handle.pixels.Bits().size() != refused.size()) {
                bitmap.Free();
                SetStorageError(StorageError + "; a tile could not be kept in memory either");
                continue;
            }
            bitmap.Tag = Tag;
            std::copy(refused.begin(), refused.end(), bitmap.Handle.pixels.Bits().begin());
            // The restored tile is listed again as the newest load, so a later eviction or
            // SwapOutAll can retry its write.
            LoadLists[static_cast<std::size_t>(level)].push_back(
                TbmPoint{tile % Cols, tile / Cols, tile, ++nextLoadStamp});
        }
    }
}

// Drain waits for every queued write to finish, so the failures taken afterwards are complete.
void TUnionBitmap::SettleSwapWrites() {
    if (swapWriter_) {
        swapWriter_->Drain();
        TakeSwapFailures();
    }
}

std::string TUnionBitmap::LastStorageError() {
    SettleSwapWrites();
    return StorageError;
}

// Cannot take failures, being const; it reports one the writer holds without clearing it.
std::string TUnionBitmap::LastStorageError() const {
    if (swapWriter_) {
        if (const std::optional<int> error = swapWriter_->UntakenFailure()) {
            return SwapWriteFailure(SwapFileName, *error);
        }
    }
    return StorageError;
}

// Returns false only when a tile not in use failed to write. Tiles that are in use, or that
// failed, stay listed in their original order.
bool TUnionBitmap::SwapOutAll() {
    SettleSwapWrites();
    bool allWritten = true;
    for (int level = 0; level < LevelCount; ++level) {
        auto& list = LoadLists[static_cast<std::size_t>(level)];
        std::vector<TbmPoint> kept;
        while (!list.empty()) {
            const TbmPoint point = list.back();
            list.pop_back();
            TQuordaBitmap& bitmap = TileOf(point.Tile, level);
            // The flag is cleared first, so that afterwards only line access sets it again.
            // Contexts held elsewhere are found through IsHeld.
            bitmap.DCHeld = false;
            // A tile in line access or with a context out is still being drawn on: freeing it
            // would lose the drawing or leave the context dangling.
            const bool inLineAccess =
                level == 0 && ActiveTiles && ActiveTiles->Contains(point.Tile);
            const bool inUse = inLineAccess || imagelib::IsHeld(bitmap.Handle);
            if (inUse || !WriteOut(point.Tile, level)) {
                if (inLineAccess) {
                    bitmap.DCHeld = true;
                }
                // A failed write of a free tile makes the result false; a skipped tile in use
                // leaves it unchanged.
                allWritten = allWritten && inUse;
                kept.push_back(point);
                continue;
            }
            bitmap.Free();
        }
        // Tiles were taken from the back, so kept is reversed: [a, b, c] with c and a kept gives
        // kept [c, a], and assigning it in reverse restores [a, c].
        list.assign(kept.rbegin(), kept.rend());
    }
    return allWritten;
}

// A tile already in memory returns at once and keeps its old load stamp.
bool TUnionBitmap::LoadTile(int tile, int level) {
    TQuordaBitmap& bitmap = TileOf(tile, level);
    if (bitmap.Allocated()) {
        return true;
    }
    // The load is recorded before allocating, so eviction frees room first; dropRecord removes the
    // entry again if the load fails.
    RecordLoad(tile, level);
    const auto dropRecord = [&] {
        auto& list = LoadLists[static_cast<std::size_t>(level)];
        std::erase_if(list, [tile](const TbmPoint& point) { return point.Tile == tile; });
    };
    const gdi::Rect& rect = RectOf(tile, level);
    std::span<const gdi::RGBQuad> palette;
    if (BitsPerPixel == 8 && Palette) {
        palette = *Palette;
    }
    if (!bitmap.Create(rect.Width(), rect.Height(), BitsPerPixel, palette)) {
        dropRecord();
        return false;
    }
    bitmap.Tag = Tag;
    const TileRecord& record = RecordOf(tile, level);
    // A blank tile is filled with the background colour, and its slot is never read.
    if (record.Blank != 0) {
        FillTile(bitmap, BackgroundColor);
        return true;
    }
    bool ok = false;
    if (swapWriter_) {
        // Pixels whose write is queued or was refused are newer than the slot.
        if (const SwapWriter::Pixels pending = swapWriter_->Pending(SlotKey(tile, level))) {
            const std::span<const std::uint8_t> from = pending->Bits();
            const std::span<std::uint8_t> to = bitmap.Handle.pixels.Bits();
            if (from.size() == to.size()) {
                std::copy(from.begin(), from.end(), to.begin());
                return true;
            }
        }
        // With a writer and no pending pixels, the slot is read through the writer; otherwise it
        // is read directly from the file.
        ok = swapWriter_->ReadAt(record.FileOffset, bitmap.Handle.pixels.Bits());
    } else {
        try {
            SwapFile->SetPosition(record.FileOffset);
            ok = bitmap.LoadPixels(*SwapFile, 0);
        } catch (const core::Exception&) {
            ok = false;
        }
    }
    if (!ok) {
        bitmap.Free();
        dropRecord();
        return false;
    }
    // Only successful reads of real slots are counted; blank and pending tiles are not.
    SwapBytesRead += record.ByteSize;
    return true;
}

// Returns false for a tile or level out of range. Higher levels are brought up to date before
// their tile is loaded.
bool TUnionBitmap::MakePresent(int tile, int level) {
    if (tile < 0 || tile >= TileCount() || level < 0 || level >= LevelCount) {
        return false;
    }
    if (level > 0) {
        RefreshLevels(tile, level);
    }
    return LoadTile(tile, level);
}

// Changes move up one level per pass. For a change at level 0 and a request for level 2, pass 1
// halves level 0 into level 1 and marks level 1 changed, then pass 2 halves level 1 into level 2.
void TUnionBitmap::RefreshLevels(int tile, int level) {
    for (int j = 1; j <= level && j < LevelCount; ++j) {
        TileRecord& lower = RecordOf(tile, j - 1);
        TileRecord& upper = RecordOf(tile, j);
        // An unchanged lower tile leaves the upper one as it is.
        if (lower.Changed == 0) {
            continue;
        }
        if (lower.Blank == 0) {
            if (!LoadTile(tile, j - 1)) {
                continue;
            }
            TQuordaBitmap& source = TileOf(tile, j - 1);
            const TilePin holdSource(source);
            // Everything of the upper tile is redrawn: an absent one is not read back first.
            upper.Blank = 1;
            if (!LoadTile(tile, j)) {
                // After a failure here, both Changed flags are left as they are, so the same
                // refresh is tried again at the next MakePresent.
                upper.Blank = 0;
                continue;
            }
            TQuordaBitmap& target = TileOf(tile, j);
            // In Mask mode only HalveMask is used; otherwise HalveIndexed is tried when
            // HalveBitmap fails. If neither succeeds, a HALFTONE StretchBlt between the tiles'
            // contexts scales the tile.
            const bool halved = reduction_ == LevelReduction::Mask
                                    ? HalveMask(source.Handle.pixels, target.Handle.pixels)
                                    : HalveBitmap(source.Handle.pixels, target.Handle.pixels) ||
                                          HalveIndexed(source.Handle.pixels, target.Handle.pixels);
            if (!halved) {
                const TileDC from(source);
                const TileDC to(target);
                if (!from || !to) {
                    upper.Blank = 0;
                    continue;
                }
                to->SetStretchBltMode(gdi::HALFTONE);
                gdi::StretchBlt(*to, 0, 0, target.Width, target.Height, from.get(), 0, 0,
                                source.Width, source.Height, gdi::SRCCOPY);
            }
            upper.Blank = 0;
        } else {
            // A blank lower tile makes the upper tile blank as well, without reading any pixels.
            upper.Blank = 1;
            // A tile in memory shows what it stands for from now on.
            TQuordaBitmap& target = TileOf(tile, j);
            if (target.Allocated()) {
                imagelib::FillBitmap(target.Handle, BackgroundColor);
            }
        }
        // Marks the upper level changed for the next pass and clears the lower level's change.
        upper.Changed = 1;
        lower.Changed = 0;
    }
}

void TUnionBitmap::SetLevelReduction(LevelReduction reduction) {
    if (reduction == reduction_) {
        return;
    }
    reduction_ = reduction;
    RemakeLevels();
}

// Nothing is rebuilt here: marking every level-0 tile changed makes RefreshLevels redo the higher
// levels as each one is next made present.
void TUnionBitmap::RemakeLevels() {
    if (LevelCount < 2) {
        return;
    }
    for (int tile = 0; tile < TileCount(); ++tile) {
        RecordOf(tile, 0).Changed = 1;
    }
}

// Only blank tiles in memory are refilled with the current BackgroundColor; absent blank tiles get
// it when LoadTile fills them.
void TUnionBitmap::RefillBlankTiles() {
    for (int level = 0; level < LevelCount; ++level) {
        for (int tile = 0; tile < TileCount(); ++tile) {
            if (RecordOf(tile, level).Blank != 0 && TileOf(tile, level).Allocated()) {
                FillTile(TileOf(tile, level), BackgroundColor);
            }
        }
    }
}

// A negative tile stands for the first entry of the level's load list, or tile 0 when nothing is
// loaded.
int TUnionBitmap::ResolveTile(int tile, int level) const {
    if (tile >= 0) {
        return tile;
    }
    const auto& list = LoadLists[static_cast<std::size_t>(level)];
    return list.empty() ? 0 : list.front().Tile;
}

// Coordinates outside the picture are clamped to the edge tiles: x = −5 gives column 0, and x ≥
// Width gives the last column.
int TUnionBitmap::TileAt(int x, int y) const {
    if (Cols == 0 || Rows == 0) {
        return 0;
    }
    const int column = x <= 0 ? 0 : x >= Width ? Cols - 1 : std::min(x / TileSize, Cols - 1);
    const int row = y <= 0 ? 0 : y >= Height ? Rows - 1 : std::min(y / TileSize, Rows - 1);
    return row * Cols + column;
}

TileSpan TUnionBitmap::TilesOf(const gdi::Rect& area) const {
    if (Cols == 0 || Rows == 0 || area.IsEmpty()) {
        return {};
    }
    const int first = TileAt(area.left, area.top);
    const int last = TileAt(area.right - 1, area.bottom - 1);
    // The tile range is half-open. With Cols = 10, a first tile of 12 and a last of 35 give
    // columns 2 to 6 and rows 1 to 4.
    return {first % Cols, last % Cols + 1, first / Cols, last / Cols + 1, Cols};
}

// ---- The bitmap operations of the base ------------------------------------------------------

void TUnionBitmap::SetFlipped(bool value) {
    Flipped = value;
    for (auto& tile : Tiles[0]) {
        if (tile.Made()) {
            tile->SetFlipped(value);
        }
    }
}

void TUnionBitmap::SetBitsPerPixel(std::uint16_t bitsPerPixel) {
    // The tiles' slots in the swap file are sized for the depth the picture was created at;
    // tiles of another depth would overrun them. A created picture keeps its depth.
    if (LevelCount == 0) {
        BitsPerPixel = bitsPerPixel;
    }
}

// Entries are indexed from start here, so the span must reach start + count. Without a palette of
// its own, the picture reads one from a level-0 tile made present.
void TUnionBitmap::GetPalette(int start, int count, std::span<gdi::RGBQuad> entries) {
    if (start < 0 || count < 0 || start + count > 256 ||
        static_cast<std::size_t>(start + count) > entries.size()) {
        return;
    }
    if (Palette) {
        std::copy_n(Palette->begin() + start, count, entries.begin() + start);
        return;
    }
    const int tile = ResolveTile(-1, 0);
    if (LevelCount > 0 && MakePresent(tile, 0)) {
        TileOf(tile, 0).GetPalette(start, count, entries);
    }
}

// Entries are read from index 0 and written from start. Only tiles in memory are updated; tiles
// created later get the palette from Palette.
void TUnionBitmap::SetPalette(int start, int count, std::span<const gdi::RGBQuad> entries) {
    if (start < 0 || count < 0 || start + count > 256 ||
        static_cast<std::size_t>(count) > entries.size()) {
        return;
    }
    // The old palette is copied before anything changes, so the open undo step keeps what it
    // found.
    if (UndoRecorder && UndoRecorder->StepOpen()) {
        UndoRecorder->SavePalette(PaletteCopy());
    }
    for (auto& level : Tiles) {
        for (auto& tile : level) {
            if (tile.Made() && tile->Allocated()) {
                tile->SetPalette(start, count, entries);
            }
        }
    }
    if (!Palette) {
        Palette = std::make_unique<std::array<gdi::RGBQuad, 256>>();
    }
    std::copy_n(entries.begin(), count, Palette->begin() + start);
}

// Hands out the context of the tile ResolveTile gives and remembers it for ReleaseDC. The tile is
// saved for undo and marked drawn, since anything may be drawn through the context.
gdi::DeviceContext* TUnionBitmap::GetDC() {
    if (LevelCount == 0) {
        return nullptr;
    }
    dcTile_ = ResolveTile(-1, 0);
    if (!MakePresent(dcTile_, 0)) {
        return nullptr;
    }
    HandOutTile(dcTile_);
    return TileOf(dcTile_, 0).GetDC();
}

void TUnionBitmap::ReleaseDC(gdi::DeviceContext* dc) {
    // dcTile_ is checked against the current tile count, so a release after the picture was freed
    // or re-created with fewer tiles does nothing.
    if (LevelCount > 0 && dcTile_ < TileCount()) {
        TileOf(dcTile_, 0).ReleaseDC(dc);
    }
}

imagelib::BitmapHandle* TUnionBitmap::GetHandle() {
    if (LevelCount == 0) {
        return nullptr;
    }
    const int tile = ResolveTile(-1, 0);
    return MakePresent(tile, 0) ? TileOf(tile, 0).GetHandle() : nullptr;
}

void TUnionBitmap::SetTag(std::uint8_t value) {
    Tag = value;
    for (auto& level : Tiles) {
        for (auto& tile : level) {
            if (tile.Made()) {
                tile->Tag = value;
            }
        }
    }
}

// A negative tile is resolved as for GetDC. Only level-0 tiles are saved for undo and marked
// drawn; higher levels are handed out unmarked.
gdi::DeviceContext* TUnionBitmap::GetTileDC(int tile, int level) {
    if (LevelCount == 0) {
        return nullptr;
    }
    tile = ResolveTile(tile, level);
    if (!MakePresent(tile, level)) {
        return nullptr;
    }
    if (level == 0) {
        HandOutTile(tile);
    }
    return TileOf(tile, level).GetDC();
}

void TUnionBitmap::ReleaseTileDC(gdi::DeviceContext* dc, int tile, int level) {
    if (LevelCount == 0 || level < 0 || level >= LevelCount) {
        return;
    }
    tile = ResolveTile(tile, level);
    if (tile < TileCount()) {
        TileOf(tile, level).ReleaseDC(dc);
    }
}

// Like GetTileDC, but returns a context that imagelib::CreateBitmapDC makes on the tile's handle
// rather than one from the tile's own GetDC.
gdi::DeviceContext* TUnionBitmap::GetTileDCUnchecked(int tile, int level) {
    if (LevelCount == 0) {
        return nullptr;
    }
    tile = ResolveTile(tile, level);
    if (!MakePresent(tile, level)) {
        return nullptr;
    }
    if (level == 0) {
        HandOutTile(tile);
    }
    return imagelib::CreateBitmapDC(TileOf(tile, level).Handle);
}

// The tile stops being blank, so its pixels are written on eviction, and it is marked changed so
// the higher levels are rebuilt from it.
void TUnionBitmap::MarkDrawn(int tile) {
    TileRecord& record = RecordOf(tile, 0);
    record.Blank = 0;
    record.Changed = 1;
}

// Saves a tile at most once per step, as UndoSaved tells. A failed copy leaves the step
// incomplete, and its reason becomes the storage error.
void TUnionBitmap::BeginTileChange(int tile) {
    if (UndoRecorder && UndoRecorder->StepOpen() && RecordOf(tile, 0).UndoSaved == 0 &&
        !UndoRecorder->SaveTile(tile)) {
        SetStorageError(UndoRecorder->Steps.back().Failure);
    }
}

// The tile is saved before it is marked drawn, so the undo copy holds its state before the change.
void TUnionBitmap::HandOutTile(int tile) {
    BeginTileChange(tile);
    MarkDrawn(tile);
}

// The area is clipped to the picture. Each tile gets its part in tile coordinates: for an area
// starting at x = 100 and a tile starting at 480, the part starts at 0 of the tile.
void TUnionBitmap::FillRect(gdi::ColorRef color, int left, int top, int right, int bottom) {
    const gdi::Rect area = gdi::Rect{left, top, right, bottom}.Intersect({0, 0, Width, Height});
    if (area.IsEmpty() || LevelCount == 0) {
        return;
    }
    for (const TilePlace place : TilesOf(area)) {
        const int tile = place.Tile;
        const gdi::Rect& rect = RectOf(tile, 0);
        const gdi::Rect part = area.Intersect(rect).Offset(-rect.left, -rect.top);
        if (part.IsEmpty() || !MakePresent(tile, 0)) {
            continue;
        }
        BeginTileChange(tile);
        TileOf(tile, 0).FillRect(color, part.left, part.top, part.right, part.bottom);
        MarkDrawn(tile);
    }
}

void TUnionBitmap::MarkAllChanged() {
    for (TileRecord& record : TileRecords[0]) {
        record.Changed = 1;
    }
}

// The parameters come in the order x, y, height, width. Only the top level's Changed flags are
// cleared.
void TUnionBitmap::ClearOverviewChanges(int x, int y, int height, int width) {
    if (LevelCount == 0) {
        return;
    }
    // Both corners count: the tile of (x + width, y + height) is cleared too.
    for (const TilePlace place : TilesOf({x, y, x + width + 1, y + height + 1})) {
        RecordOf(place.Tile, LevelCount - 1).Changed = 0;
    }
}

// ---- Line access ------------------------------------------------------------------------------

bool TUnionBitmap::BeginLineAccess() {
    if (LevelCount == 0) {
        return false;
    }
    ++LineAccessCount;
    if (LineBuffer.empty()) {
        try {
            LineBuffer.assign(static_cast<std::size_t>(Stride), 0);
        } catch (const std::bad_alloc&) {
            // An allocation failure undoes the count just taken.
            EndLineAccess();
            return false;
        }
    }
    return true;
}

// Only the outermost end closes the tiles and frees the buffer; nested ends only count down.
void TUnionBitmap::EndLineAccess() {
    if (LineAccessCount == 0) {
        return;
    }
    if (--LineAccessCount > 0) {
        return;
    }
    if (ActiveTiles) {
        for (int tile = ActiveTiles->PopLeastRecent(); tile >= 0;
             tile = ActiveTiles->PopLeastRecent()) {
            CloseLineTile(tile);
        }
    }
    LineBuffer.clear();
    LineBuffer.shrink_to_fit();
    // Tiles open for rows could not be evicted and may have carried a level past its budget;
    // with many pictures open that excess would stay with each until its next load.
    EvictOverBudget();
}

// Ending row access also clears DCHeld, so the tile can be evicted again.
void TUnionBitmap::CloseLineTile(int tile) {
    TQuordaBitmap& bitmap = TileOf(tile, 0);
    imagelib::CloseRowAccess(bitmap.Handle);
    bitmap.DCHeld = false;
}

// At most Cols × 4 + 4 tiles stay open before the least recently used are closed: with Cols = 10,
// 44 tiles, so up to 45 can be open once the new one is touched.
bool TUnionBitmap::OpenTileForLines(int tile) {
    while (ActiveTiles->Count() > Cols * 4 + 4) {
        CloseLineTile(ActiveTiles->PopLeastRecent());
    }
    // A tile already open is only touched, which makes it the most recent.
    if (ActiveTiles->Contains(tile)) {
        ActiveTiles->Touch(tile);
        return true;
    }
    if (!MakePresent(tile, 0)) {
        return false;
    }
    TQuordaBitmap& bitmap = TileOf(tile, 0);
    imagelib::OpenRowAccess(bitmap.Handle);
    // DCHeld keeps the tile out of eviction while its rows are in use.
    bitmap.DCHeld = true;
    ActiveTiles->Touch(tile);
    return true;
}

std::uint8_t* TUnionBitmap::GetLine(int y) {
    return GetLineSpan(y, 0, Width);
}

// Needs a BeginLineAccess first. Each tile the span crosses copies its row into the buffer at the
// tile's byte offset, and the pointer returned is the start of the buffer, not the position of x.
std::uint8_t* TUnionBitmap::GetLineSpan(int y, int x, int count) {
    if (LineBuffer.empty() || y < 0 || y >= Height) {
        return nullptr;
    }
    const int left = std::max(x, 0);
    const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + count, Width));
    if (left < right) {
        const int first = TileAt(left, y);
        const int last = TileAt(right - 1, y);
        for (int tile = first; tile <= last; ++tile) {
            // The buffer still holds another row there: handing it out would pass it off as
            // this one.
            if (!OpenTileForLines(tile)) {
                return nullptr;
            }
            const gdi::Rect& rect = RectOf(tile, 0);
            TQuordaBitmap& bitmap = TileOf(tile, 0);
            // The tile's whole row is copied, so the buffer also gets pixels of that tile outside
            // the span.
            imagelib::GetRow(bitmap.Handle,
                             LineBuffer.data() +
                                 static_cast<std::size_t>(rect.left) * BitsPerPixel / 8,
                             y - rect.top, bitmap.Handle.bytesPerLine);
        }
    }
    return LineBuffer.data();
}

// Writes the buffer's row back into each tile the span crosses. Tiles that cannot be opened are
// skipped; the others are saved for undo first and then marked drawn.
void TUnionBitmap::PutLineSpan(int y, int x, int count) {
    if (LineBuffer.empty() || y < 0 || y >= Height) {
        return;
    }
    const int left = std::max(x, 0);
    const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + count, Width));
    if (left >= right) {
        return;
    }
    const int first = TileAt(left, y);
    const int last = TileAt(right - 1, y);
    for (int tile = first; tile <= last; ++tile) {
        if (!OpenTileForLines(tile)) {
            continue;
        }
        BeginTileChange(tile);
        const gdi::Rect& rect = RectOf(tile, 0);
        TQuordaBitmap& bitmap = TileOf(tile, 0);
        imagelib::PutRow(bitmap.Handle,
                         LineBuffer.data() + static_cast<std::size_t>(rect.left) * BitsPerPixel / 8,
                         y - rect.top, bitmap.Handle.bytesPerLine);
        MarkDrawn(tile);
    }
}
