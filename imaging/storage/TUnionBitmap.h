#pragma once
// A picture of any size (1, 8 or 24 bits per pixel) cut into square tiles of 480 pixels and
// kept at four resolution levels (full, half, quarter and eighth size), so that zoomed-out
// views draw from small tiles. Tiles are loaded on demand and written back to a private swap
// file when too many tiles of a level are in memory; tiles never drawn on take no memory and
// no disk and stand for BackgroundColor. Every first change of a tile within an open undo
// step is handed to the undo recorder (see BeginUndoStep).
//
// Swap file (little-endian): "TUH\0", header size 100, Width, Height (4 bytes each),
// BitsPerPixel (2 bytes), unwritten up to byte 100; then one slot per tile per level, level 0
// in tile-index order first, each slot ByteSize bytes of raw rows. The file lives in the swap
// directory (core::PrivateFile::TemporaryDirectory: $QUORDA_SWAP_DIR, else $TMPDIR, else
// /var/tmp) as "TU%05X.tub" with a random number, is created exclusively with mode 0600 at its
// full size (SwapFileSizeFor) without writing the slots (blank tiles cost no disk), and is
// removed by Free and at destruction. It is the only file a bitmap keeps open for itself.
//
// Budgets: the first tile load computes, from m = 0.66 x the machine's physical memory (or
// QUORDA_MEMORY_BUDGET, bytes with an optional K, M or G suffix, when set) and the bytes s0 of
// one full-width row of tiles (Stride x 480), how many tiles each level keeps before a load
// evicts one: m x 0.5 / s0, m x 0.42 / (s0 / 2), m x 0.37 / (s0 / 4), m x 0.33 / (s0 / 8).
// While the memory available to the system is below a quarter of its total, every load evicts
// one tile of its level instead. Tiles whose device context or row access is out are never
// evicted. A tile whose write to the swap file fails stays in memory and listed, intact, and
// eviction moves on to the next tile (blank tiles need no write); LastStorageError gives the
// reason. Evicted tiles are written by a thread of the bitmap's own (SwapWriter), a few MB at
// most queued; a tile loaded again before its write ends takes the queued pixels. A refused
// queued write is taken at the next eviction, SwapOutAll or LastStorageError: its tile comes
// back into memory as above, and this bitmap writes at once from then on.
//
// Tiled stream form (little-endian): tile size 480, level count 4 (4 bytes each), one blank
// byte per tile (1 = blank), then for levels 0 to 3 one pixel block per tile that is not blank.
// The flat form is one pixel block of the whole picture.
//
// Level reduction: a picture's smaller levels are made from the next larger one, 2 x 2 pixels
// to one. Colour pictures average them (24 bits; 8 bits through the palette, the nearest entry).
// A mask (LevelReduction::Mask, 0 covers and all ones is transparent; 1 and 8 bits, or 24 bits
// of black and white) is reduced as
// a mask instead: every bit of a reduced pixel is set only when at least 3 of the 4 bits it
// stands for are set, so a reduced pixel covers when at least half of its pixels cover, and a
// mask keeps its meaning at every level whatever the palette holds. Whoever makes a mask says
// so (SetLevelReduction or the constructor); the setting survives Create, Free and loads, and
// loading a mask remakes its smaller levels from the full size rather than trusting stored ones.
//
// Every operation reports failure by its result (painting: -1 failed, 0 nothing drawn,
// 1 drawn); nothing raises.

#include "core/PrivateFile.h"
#include "imaging/storage/PelvarBitmap.h"
#include "imaging/storage/QVActiveList.h"
#include "imaging/storage/StorageProgress.h"
#include "imaging/storage/TQuordaBitmap.h"
#include "imaging/storage/TUndoManager.h"
#include "imaging/storage/TileSpan.h"
#include "imaging/storage/UnionTiles.h"

#include "core/Stream.h"

#include "platform/gdi/Raster.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SwapWriter;

// How the smaller levels of a picture are made (see Level reduction above).
enum class LevelReduction { Colour, Mask };

class TUnionBitmap : public PelvarBitmap {
public:
    TUnionBitmap();
    explicit TUnionBitmap(LevelReduction reduction);
    ~TUnionBitmap() override;

    void SetFlipped(bool value) override;
    void SetBitsPerPixel(std::uint16_t bitsPerPixel) override;
    // False for a size below 1 or beyond 2^18 tiles (about 245 000 x 245 000 pixels), a depth
    // other than 1, 8 or 24, or a swap file that cannot be made.
    bool Create(int width, int height, int bitsPerPixel,
                std::span<const gdi::RGBQuad> palette) override;
    void GetPalette(int start, int count, std::span<gdi::RGBQuad> entries) override;
    void SetPalette(int start, int count, std::span<const gdi::RGBQuad> entries) override;
    bool LoadFromFile(const std::string& fileName) override;
    // The same, reporting each tile or piece loaded.
    bool LoadFromFile(const std::string& fileName, StorageProgress* progress);
    gdi::DeviceContext* GetDC() override;
    void ReleaseDC(gdi::DeviceContext* dc) override;
    imagelib::BitmapHandle* GetHandle() override;

    // Drops every tile without writing it, the swap and undo files included. Width, Height and
    // BitsPerPixel keep their values.
    void Free();
    // Writes every loaded tile out of memory. False when a tile could not be written: it stays
    // in memory (LastStorageError says why). Tiles in use (row access or a context out) stay
    // too.
    bool SwapOutAll();
    // The length Create gives the swap file of a picture of that size and depth: the most disk
    // the picture can take there. 0 for a size or depth Create refuses.
    static std::int64_t SwapFileSizeFor(int width, int height, int bitsPerPixel);

    // Undo steps (TUnionBitmapUndo.cpp). BeginUndoStep opens a step after the others, whose
    // copies stay restorable, making the undo file the first time; false, with the reason in
    // LastStorageError, when the file cannot be made. While a step is open, the first change of
    // each level-0 tile copies the tile as it was into the step: line spans, FillRect, every
    // copy, merge, stretch and draw into this picture, and a level-0 context handed out by
    // GetDC, GetTileDC or GetTileDCUnchecked (at hand-out: a context taken before the step
    // began is not covered). SetPalette and ResizeCanvas to the same size keep the palette and
    // the background colour in the step as well; SetBackgroundColor and LoadFromStream are not
    // recorded.
    // RestoreUndoStep writes the newest step's copies back and removes the step; false when
    // there is none or a copy could not be read back. A step is incomplete when one of its
    // copies could not be written (LastStorageError says why; the change itself was made):
    // restoring it returns false, restores nothing and ends every step, since neither it nor
    // the steps before it lead back to a picture that existed. DropUndoStep removes the newest
    // step without restoring it. After a restore or drop no step is open: changes are recorded
    // again from the next BeginUndoStep on.
    // What makes the picture anew ends every step, so that RestoreUndoStep returns false
    // afterwards: Create, Free, LoadFromFile, AssignResized, and ResizeCanvas and Stretch to
    // another size.
    bool BeginUndoStep();
    bool RestoreUndoStep();
    void DropUndoStep();
    int UndoStepCount();
    // The reason of the last failed swap or undo write; empty when none failed. Tiles are
    // written to the swap file on a thread of their own: both forms wait for the writes under
    // way first, so that a failed one is reported; this one also takes the tiles of failed
    // writes back into memory (as a later eviction would).
    std::string LastStorageError();
    std::string LastStorageError() const;
    void SetBackgroundColor(gdi::ColorRef color) { BackgroundColor = color; }
    // Blank tiles in memory show BackgroundColor again (after it was set anew).
    void RefillBlankTiles();

    LevelReduction Reduction() const { return reduction_; }
    // Sets how smaller levels are made; a change remakes them from the full size when next used.
    void SetLevelReduction(LevelReduction reduction);
    // Every smaller level is remade from the full size when next used.
    void RemakeLevels();
    void SetTag(std::uint8_t value);

    // The tile's context, the tile present and its level refreshed; tile -1 is the tile
    // listed first in the level's load list (0 when empty). Null when it cannot be had. What is
    // drawn through a context is not seen: a level-0 context counts as a change of its tile (it
    // is recorded and marked drawn at hand-out), as does the one of GetDC.
    gdi::DeviceContext* GetTileDC(int tile, int level);
    void ReleaseTileDC(gdi::DeviceContext* dc, int tile, int level);
    // The same without the one-context rule of GetDC.
    gdi::DeviceContext* GetTileDCUnchecked(int tile, int level);
    // The level-0 tile containing the point; coordinates outside clamp to the edge tiles.
    int TileAt(int x, int y) const;
    // A tile's bookkeeping and place at a level, and its bitmap as it is (not made present).
    const TileRecord& TileRecordAt(int tile, int level) const {
        return TileRecords[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
    }
    const gdi::Rect& TileRectAt(int tile, int level) const { return RectOf(tile, level); }
    TQuordaBitmap& TileBitmapAt(int tile, int level) { return TileOf(tile, level); }
    // The tiles a rectangle of full-size pixels touches, the same at every level; coordinates
    // outside clamp to the edge tiles as in TileAt. The rectangle's ends are exclusive; an empty
    // rectangle touches no tile.
    TileSpan TilesOf(const gdi::Rect& area) const;

    void FillRect(gdi::ColorRef color, int left, int top, int right, int bottom);

    // Row transfer through LineBuffer (pixel x at byte x for 8 bits, 3x for 24 bits, bit
    // 7 - x mod 8 of byte x / 8 for 1 bit). Nested; false when the buffer cannot be had.
    bool BeginLineAccess();
    void EndLineAccess();
    // Rows outside the picture give null, and so does a row of a tile that cannot be made
    // present (its swap slot unreadable); a span is clipped to the picture.
    std::uint8_t* GetLine(int y);
    std::uint8_t* GetLineSpan(int y, int x, int count);
    void PutLineSpan(int y, int x, int count);

    bool CopyTilesFrom(TUnionBitmap& source);
    void AndTilesWith(TUnionBitmap& mask);
    bool MergeTilesThrough(TUnionBitmap& source, TUnionBitmap& mask);
    bool CopyRectFrom(TUnionBitmap& source, int dstX, int dstY, int srcX, int srcY, int width,
                      int height, gdi::RasterOp rop, StorageProgress* progress = nullptr);
    bool StretchRectFrom(TUnionBitmap& source, int dstX, int dstY, int dstWidth, int dstHeight,
                         int srcX, int srcY, int srcWidth, int srcHeight, gdi::RasterOp rop);
    bool DrawFromDC(gdi::DeviceContext& dc, int x, int y, int width, int height, int srcX, int srcY,
                    gdi::RasterOp rop);
    bool DrawToDC(gdi::DeviceContext& dc, int x, int y, int width, int height, int srcX, int srcY,
                  gdi::RasterOp rop);
    bool CopyFromBitmap(TQuordaBitmap& source, gdi::RasterOp rop);
    bool CopyUnionFrom(TUnionBitmap& source, gdi::RasterOp rop);
    bool CopyFromBitmapAt(TQuordaBitmap& source, int x, int y, gdi::RasterOp rop, int width,
                          int height);
    bool ResizeCanvas(int width, int height, gdi::ColorRef background);
    bool AssignResized(TUnionBitmap& source, int width, int height, gdi::ColorRef background);
    bool Stretch(int width, int height, bool smooth);
    void MarkAllChanged();

    bool SaveToStream(core::Stream& file, int mode, StorageProgress* progress, bool flat);
    // A block of a stream that could not be read.
    struct DamagedTile {
        int level = 0;
        int tile = 0;
        bool operator==(const DamagedTile&) const = default;
    };
    // Expects this bitmap created at the stored picture's size. A header of another tile size
    // or level count loads nothing and returns true. A block that fails its check (mode 2: a
    // zlib stream that does not inflate to the tile's size) is skipped by its stored length and
    // costs only its tile: a level-0 tile becomes blank at every level, a smaller level is
    // remade from the larger ones. False when the picture's end cannot be found (the header or
    // blank map cut short, a stored length above the tile's size or beyond the stream's end, a
    // short read): the tiles not read become blank. Every block not taken is listed in
    // *damaged when given.
    bool LoadFromStream(core::Stream& file, int mode, StorageProgress* progress,
                        std::vector<DamagedTile>* damaged = nullptr);
    bool SaveRectToStream(core::Stream& file, int mode, bool flat, int left, int top, int right,
                          int bottom);

    int PaintOverview(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, bool all,
                      int dstHeight);
    int PaintOverviewRow(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, int tileRow,
                         int dstHeight);
    int PaintMaskedOverview(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, bool all,
                            TUnionBitmap& mask, TUnionBitmap& image, int dstHeight);
    int PaintRect(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, bool all,
                  int srcHeight, int srcWidth, int srcY, int srcX, int dstHeight);
    int PaintRectRow(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, int tileRow,
                     int srcHeight, int srcWidth, int srcY, int srcX, int dstHeight);
    int PaintMaskedRect(gdi::DeviceContext& dc, int dstWidth, TUnionBitmap* reference, bool all,
                        int srcHeight, int srcWidth, int srcY, int srcX, TUnionBitmap& mask,
                        TUnionBitmap& image, int dstHeight);
    bool StretchToDC(gdi::DeviceContext& dc, int dstX, gdi::RasterOp rop, int srcHeight,
                     int srcWidth, int srcY, int srcX, int dstHeight, int dstWidth, int dstY);
    void ClearOverviewChanges(int x, int y, int height, int width);

    // Makes the tile of the level present (storage loaded, blank tiles filled with the
    // background) and, for levels above 0, refreshed from the larger levels.
    bool MakePresent(int tile, int level);
    // Regenerates levels 1..level of the tile from the larger levels where they changed.
    void RefreshLevels(int tile, int level);
    // Level of a painting scale: 0 above 0.5, 1 above 0.25, 2 above 0.125, else 3.
    int LevelForScale(double scale) const;
    bool Held(int tile, int level) const;

    std::unique_ptr<core::PrivateFile> SwapFile;
    // The views' selection mask (1 bit per pixel, Width x Height; the selection is its region),
    // null until EnsureMask first makes it: most pictures never have a selection, and the
    // mask of a 20 000 x 20 000 picture alone takes 48 MB. Code that only reads the selection
    // tests Mask first and goes without when it is null.
    std::unique_ptr<TQuordaBitmap> Mask;
    // The selection mask, made at the picture's size when it does not exist yet. A picture too
    // large for the mask in memory gets one without pixels, which takes no region.
    TQuordaBitmap& EnsureMask();
    std::int32_t Stride = 0;
    std::int32_t Cols = 0;
    std::int32_t Rows = 0;
    std::int32_t LevelCount = 0;
    std::int32_t TileSize = 480;
    std::uint8_t Tag = 0;
    gdi::ColorRef BackgroundColor = 0xFFFFFF;
    std::string SwapFileName;
    PerLevel<TbmPoint> LoadLists;
    std::array<std::int64_t, kUnionLevels> LoadBudget{};
    std::unique_ptr<std::array<gdi::RGBQuad, 256>> Palette;
    bool BudgetPending = true;
    bool CheckResources = false;
    std::int32_t LineAccessCount = 0;
    std::unique_ptr<QVActiveList> ActiveTiles;
    std::vector<std::uint8_t> LineBuffer;
    std::unique_ptr<TUndoManager> UndoRecorder;

    // Swap-file traffic of this bitmap, for tests and benchmarks.
    std::int64_t SwapBytesWritten = 0;
    std::int64_t SwapBytesRead = 0;

private:
    friend class TiledStream;  // the tiled stream form's codec
    friend struct UnionTables; // the tests' access (UnionTables_p.h)

    TileArrays Tiles;
    TileRectArrays TileRects;
    TileRecordArrays TileRecords;

    // The reason of the last failed swap or undo write; empty when none failed.
    std::string StorageError;
    void SetStorageError(std::string reason);
    struct Geometry;
    bool LoadTile(int tile, int level);
    int ResolveTile(int tile, int level) const;
    int TileCount() const { return Cols * Rows; }
    // The tile's bitmap, made with this picture's tag (and, on level 0, orientation) when it is
    // first used.
    TQuordaBitmap& TileOf(int tile, int level);
    TileRecord& RecordOf(int tile, int level) {
        return TileRecords[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
    }
    const gdi::Rect& RectOf(int tile, int level) const {
        return TileRects[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)];
    }
    bool CreateSwapFile(std::int64_t totalSize);
    void ComputeBudgets();
    void RecordLoad(int tile, int level);
    // Evicts tiles of every level until each holds no more than its budget.
    void EvictOverBudget();
    bool EvictOne(int level);
    // Writes the tile to its slot now; true for a blank tile. Only while no write is queued.
    bool WriteOut(int tile, int level);
    // Hands the tile's pixels to the swap writer, the tile freed; false for a blank or absent
    // tile and while tiles are written here (see swapWriter_).
    bool QueueOut(int tile, int level);
    // Takes the failures of queued writes: the reason is kept, tiles whose newest pixels were
    // refused come back into memory and their level's list, and writes are made here from
    // then on (SettleSwapWrites first). Then, when writes are made here, waits for the queue.
    void TakeSwapFailures();
    // Waits for every queued write and takes the failures.
    void SettleSwapWrites();
    bool OpenTileForLines(int tile);
    void CloseLineTile(int tile);
    void MarkDrawn(int tile);
    // Hands the level-0 tile to the undo recorder before its first change in the open step.
    void BeginTileChange(int tile);
    // A level-0 context going out: drawing through it is a change of the tile.
    void HandOutTile(int tile);
    // The level-0 tile stands for the background again.
    void MakeBlank(int tile);
    bool RestoreTile(const TUndoManager::SavedTile& saved);
    gdi::ColorRef BlankPaintColor(const gdi::DeviceContext& dc) const;
    std::array<gdi::RGBQuad, 256> PaletteCopy();
    bool CopyTileByTile(TUnionBitmap& source, const gdi::Rect& area, gdi::RasterOp rop,
                        StorageProgress* progress);
    void CombineRow(std::uint8_t* dst, const std::uint8_t* src, int dstX, int srcX, int count,
                    int sourceDepth, std::span<const gdi::RGBQuad> sourcePalette,
                    gdi::RasterOp rop) const;
    void FillNewArea(int oldWidth, int oldHeight, bool everyTile);
    int PaintTiles(gdi::DeviceContext& dc, const Geometry& geometry, TUnionBitmap* reference,
                   bool all, int onlyRow, bool fillBlank);
    int PaintMaskedTiles(gdi::DeviceContext& dc, const Geometry& geometry, TUnionBitmap* reference,
                         bool all, TUnionBitmap& mask, TUnionBitmap& image);
    bool LoadInPieces(const std::string& fileName, const imagelib::FileInfo& info,
                      StorageProgress* progress);
    bool LoadInStripes(const std::string& fileName, const imagelib::FileInfo& info,
                       int tileRowsPerStripe, StorageProgress* progress);

    int dcTile_ = 0; // the tile GetDC handed a context out on
    // Writes evicted tiles in the background; made at the first eviction, gone before the swap
    // file. While null, or once writeHere_ is set (a queued write failed, or no thread could be
    // had), tiles are written here, until the picture is made anew.
    std::unique_ptr<SwapWriter> swapWriter_;
    bool writeHere_ = false;
    LevelReduction reduction_ = LevelReduction::Colour;
};
