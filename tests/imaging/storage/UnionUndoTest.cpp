// Undo steps of the union bitmap: every operation that changes level-0 pixels is undone byte
// for byte, blank tiles included, while a tiny memory budget keeps evicting tiles to the swap
// file; steps restore in turn; failures to record are reported and never half-restored.

#include "imaging/storage/TUnionBitmap.h"
#include "imaging/storage/UnionTables_p.h"

#include "tests/TestSupport.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include "platform/imagelib/Display.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

using namespace union_test;

namespace {

// 3 x 2 tiles: the last column is 40 pixels wide, the last row 220 high.
constexpr int kWidth = 1000;
constexpr int kHeight = 700;

using union_test::Greys;

gdi::ColorRef BackgroundFor(int depth) {
    return depth == 24 ? 0x00336699 : depth == 8 ? 17 : 0;
}

void SetPixel(std::uint8_t* row, int x, int depth, std::uint32_t value) {
    if (depth == 1) {
        const auto bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
        row[x / 8] =
            static_cast<std::uint8_t>((value & 1) != 0 ? row[x / 8] | bit : row[x / 8] & ~bit);
        return;
    }
    for (int i = 0; i < depth / 8; ++i) {
        row[static_cast<std::size_t>(x) * static_cast<std::size_t>(depth / 8) +
            static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Random pixels into the area through line access.
void Paint(TUnionBitmap& bitmap, const gdi::Rect& area, unsigned seed) {
    std::mt19937 random(seed);
    ASSERT_TRUE(bitmap.BeginLineAccess());
    for (int y = area.top; y < area.bottom; ++y) {
        std::uint8_t* line = bitmap.GetLineSpan(y, area.left, area.Width());
        for (int x = area.left; x < area.right; ++x) {
            SetPixel(line, x, bitmap.BitsPerPixel, random());
        }
        bitmap.PutLineSpan(y, area.left, area.Width());
    }
    bitmap.EndLineAccess();
}

// The picture of the table: random pixels in the upper tile row, the lower row blank.
void MakePicture(TUnionBitmap& bitmap, int depth) {
    const auto greys = Greys();
    std::span<const gdi::RGBQuad> palette;
    if (depth == 8) {
        palette = greys;
    }
    bitmap.SetBackgroundColor(BackgroundFor(depth));
    ASSERT_TRUE(bitmap.Create(kWidth, kHeight, depth, palette));
    Paint(bitmap, {0, 0, kWidth, 480}, 11);
}

// A second picture of the same geometry with random pixels in the area only.
std::unique_ptr<TUnionBitmap> Source(const TUnionBitmap& like, const gdi::Rect& area,
                                     unsigned seed) {
    auto source = std::make_unique<TUnionBitmap>();
    const auto greys = Greys();
    std::span<const gdi::RGBQuad> palette;
    if (like.BitsPerPixel == 8) {
        palette = greys;
    }
    source->SetBackgroundColor(like.BackgroundColor);
    EXPECT_TRUE(source->Create(like.Width, like.Height, like.BitsPerPixel, palette));
    Paint(*source, area, seed);
    return source;
}

std::unique_ptr<TQuordaBitmap> RandomBitmap(int width, int height, int depth, unsigned seed) {
    auto bitmap = std::make_unique<TQuordaBitmap>();
    const auto greys = Greys();
    std::span<const gdi::RGBQuad> palette;
    if (depth == 8) {
        palette = greys;
    }
    EXPECT_TRUE(bitmap->Create(width, height, depth, palette));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap->Handle.pixels.Row(y);
        for (int x = 0; x < width; ++x) {
            SetPixel(row, x, depth, random());
        }
    }
    return bitmap;
}

// Everything a restore must bring back: every pixel, which tiles are blank, the palette, and
// the tiled stream, whose smaller levels are remade from level 0.
struct Snapshot {
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> blank;
    std::array<gdi::RGBQuad, 256> palette{};
    std::vector<std::uint8_t> stream;
    bool operator==(const Snapshot&) const = default;
};

enum class Stream { Skip, Include };

Snapshot Take(TUnionBitmap& bitmap, Stream stream = Stream::Include) {
    Snapshot snapshot;
    snapshot.rows = ReadRows(bitmap);
    for (const TileRecord& record : UnionTables::Records(bitmap)[0]) {
        snapshot.blank.push_back(record.Blank);
    }
    if (bitmap.BitsPerPixel == 8) {
        bitmap.GetPalette(0, 256, snapshot.palette);
    }
    if (stream == Stream::Include) {
        core::MemoryStream bytes;
        EXPECT_TRUE(bitmap.SaveToStream(bytes, 0, nullptr, false));
        snapshot.stream.assign(bytes.Bytes().begin(), bytes.Bytes().end());
    }
    return snapshot;
}

// The level-0 tiles meeting the area, with the part of the area in each (tile coordinates).
std::vector<std::pair<int, gdi::Rect>> TilesIn(const TUnionBitmap& bitmap, const gdi::Rect& area) {
    std::vector<std::pair<int, gdi::Rect>> tiles;
    for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
        const gdi::Rect& rect = bitmap.TileRectAt(tile, 0);
        const gdi::Rect part = area.Intersect(rect);
        if (!part.IsEmpty()) {
            tiles.emplace_back(tile, part.Offset(-rect.left, -rect.top));
        }
    }
    return tiles;
}

using Operation = std::function<void(TUnionBitmap& picture, const gdi::Rect& area)>;

struct OperationCase {
    const char* name;
    Operation change;
    bool only8Bit = false;
};

const std::vector<OperationCase>& Operations() {
    static const std::vector<OperationCase> operations = {
        {"PutLineSpan", [](TUnionBitmap& p, const gdi::Rect& a) { Paint(p, a, 21); }},
        {"FillRect",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const gdi::ColorRef colour = p.BitsPerPixel == 24  ? 0x0000FF00
                                          : p.BitsPerPixel == 8 ? 200
                                                                : 1;
             p.FillRect(colour, a.left, a.top, a.right, a.bottom);
         }},
        {"CopyRectFrom, same origin",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 22);
             EXPECT_TRUE(p.CopyRectFrom(*source, a.left, a.top, a.left, a.top, a.Width(),
                                        a.Height(), gdi::SRCCOPY));
         }},
        {"CopyRectFrom, shifted",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 23);
             EXPECT_TRUE(p.CopyRectFrom(*source, a.left, a.top, a.left + 5, a.top + 3, a.Width(),
                                        a.Height(), gdi::SRCCOPY));
         }},
        {"CopyRectFrom itself, overlapping",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             EXPECT_TRUE(p.CopyRectFrom(p, a.left, a.top, a.left + 13, a.top + 9, a.Width(),
                                        a.Height(), gdi::SRCCOPY));
         }},
        {"StretchRectFrom",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 24);
             EXPECT_TRUE(p.StretchRectFrom(*source, a.left, a.top, a.Width(), a.Height(), a.left,
                                           a.top, a.Width() / 2 + 1, a.Height() / 2 + 1,
                                           gdi::SRCCOPY));
         }},
        {"DrawFromDC",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto bitmap = RandomBitmap(a.Width(), a.Height(), p.BitsPerPixel, 25);
             gdi::DeviceContext* dc = bitmap->GetDC();
             ASSERT_NE(dc, nullptr);
             EXPECT_TRUE(
                 p.DrawFromDC(*dc, a.left, a.top, a.Width(), a.Height(), 0, 0, gdi::SRCCOPY));
             bitmap->ReleaseDC(dc);
         }},
        {"CopyFromBitmapAt",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto bitmap = RandomBitmap(a.Width(), a.Height(), p.BitsPerPixel, 26);
             EXPECT_TRUE(
                 p.CopyFromBitmapAt(*bitmap, a.left, a.top, gdi::SRCCOPY, a.Width(), a.Height()));
         }},
        {"CopyFromBitmap",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             // From the origin to the area's far corner.
             const auto bitmap = RandomBitmap(a.right, a.bottom, p.BitsPerPixel, 27);
             EXPECT_TRUE(p.CopyFromBitmap(*bitmap, gdi::SRCCOPY));
         }},
        {"CopyTilesFrom",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 28);
             EXPECT_TRUE(p.CopyTilesFrom(*source));
         }},
        {"AndTilesWith",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto mask = Source(p, a, 29);
             p.AndTilesWith(*mask);
         }},
        {"MergeTilesThrough",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 30);
             const auto mask = Source(p, a, 31);
             EXPECT_TRUE(p.MergeTilesThrough(*source, *mask));
         }},
        {"CopyUnionFrom",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             const auto source = Source(p, a, 32);
             EXPECT_TRUE(p.CopyUnionFrom(*source, gdi::SRCCOPY));
         }},
        {"GetTileDC",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             for (const auto& [tile, part] : TilesIn(p, a)) {
                 gdi::DeviceContext* dc = p.GetTileDC(tile, 0);
                 ASSERT_NE(dc, nullptr);
                 gdi::PatBlt(*dc, part.left, part.top, part.Width(), part.Height(), gdi::DSTINVERT);
                 p.ReleaseTileDC(dc, tile, 0);
             }
         }},
        {"GetTileDCUnchecked",
         [](TUnionBitmap& p, const gdi::Rect& a) {
             for (const auto& [tile, part] : TilesIn(p, a)) {
                 gdi::DeviceContext* dc = p.GetTileDCUnchecked(tile, 0);
                 ASSERT_NE(dc, nullptr);
                 gdi::PatBlt(*dc, part.left, part.top, part.Width(), part.Height(), gdi::DSTINVERT);
                 imagelib::DeleteBitmapDC(
                     UnionTables::Tiles(p)[0][static_cast<std::size_t>(tile)]->Handle, dc);
             }
         }},
        {"GetDC",
         [](TUnionBitmap& p, const gdi::Rect&) {
             gdi::DeviceContext* dc = p.GetDC();
             ASSERT_NE(dc, nullptr);
             const gdi::Bitmap& drawn = *dc->SelectedBitmap();
             gdi::PatBlt(*dc, 0, 0, drawn.Width(), drawn.Height(), gdi::DSTINVERT);
             p.ReleaseDC(dc);
         }},
        {"ResizeCanvas to the same size, new background",
         [](TUnionBitmap& p, const gdi::Rect&) {
             const gdi::ColorRef background = p.BitsPerPixel == 24  ? 0x000000FF
                                              : p.BitsPerPixel == 8 ? 40
                                                                    : 1;
             EXPECT_TRUE(p.ResizeCanvas(p.Width, p.Height, background));
         }},
        {"SetPalette",
         [](TUnionBitmap& p, const gdi::Rect&) {
             std::array<gdi::RGBQuad, 256> reds{};
             for (std::size_t i = 0; i < reds.size(); ++i) {
                 reds[i] = {0, 0, static_cast<std::uint8_t>(i), 0};
             }
             p.SetPalette(0, 256, reds);
         },
         true},
    };
    return operations;
}

struct Area {
    const char* name;
    gdi::Rect rect;
};

constexpr std::array<Area, 3> kAreas = {{
    {"one tile", {100, 100, 300, 200}},
    {"across tile edges", {430, 430, 980, 530}}, // all six tiles, the lower ones blank
    {"whole picture", {0, 0, kWidth, kHeight}},
}};

} // namespace

// Every change operation, on a part of one tile, across tile edges and over the whole picture:
// after a step, restoring it gives back the picture as it was, blank tiles blank again.
class UnionUndoTable : public ::testing::TestWithParam<int> {};

TEST_P(UnionUndoTable, EveryChangeIsRestoredByteForByte) {
    const int depth = GetParam();
    const ScopedBudget budget("1K"); // every load evicts the tiles not in use
    Snapshot before;
    {
        TUnionBitmap picture;
        MakePicture(picture, depth);
        before = Take(picture, Stream::Include);
    }
    for (const OperationCase& operation : Operations()) {
        if (operation.only8Bit && depth != 8) {
            continue;
        }
        for (const Area& area : kAreas) {
            SCOPED_TRACE(std::string(operation.name) + ", " + area.name);
            TUnionBitmap picture;
            MakePicture(picture, depth);
            ASSERT_TRUE(picture.BeginUndoStep());
            operation.change(picture, area.rect);
            const Snapshot changed = Take(picture, Stream::Skip);
            ASSERT_TRUE(changed.rows != before.rows || changed.blank != before.blank ||
                        changed.palette != before.palette)
                << "the operation changed nothing";
            ASSERT_TRUE(picture.RestoreUndoStep());
            EXPECT_EQ(picture.UndoStepCount(), 0);
            EXPECT_TRUE(picture.LastStorageError().empty());
            const Snapshot after = Take(picture, Stream::Include);
            EXPECT_EQ(after.rows, before.rows);
            EXPECT_EQ(after.blank, before.blank);
            EXPECT_EQ(after.palette, before.palette);
            EXPECT_EQ(after.stream, before.stream);
            EXPECT_GT(picture.SwapBytesRead, 0); // tiles did go out and come back
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, UnionUndoTable, ::testing::Values(24, 8, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Bits" + std::to_string(info.param);
                         });

// Steps one after another restore in turn; a change made while no step is open (after a
// restore) is not recorded into the step before; a dropped step's successor records again.
TEST(TUnionBitmapUndo, StepsRestoreInTurnAndRecordOnlyWhileOpen) {
    const ScopedBudget budget("1K");
    TUnionBitmap picture;
    MakePicture(picture, 24);
    const Snapshot original = Take(picture);

    ASSERT_TRUE(picture.BeginUndoStep());
    picture.FillRect(0x000000FF, 400, 300, 600, 600); // tiles 0, 1, 3, 4; 3 and 4 blank
    const Snapshot first = Take(picture);
    ASSERT_TRUE(picture.BeginUndoStep());
    const auto source = Source(picture, {0, 0, kWidth, kHeight}, 40);
    ASSERT_TRUE(picture.CopyRectFrom(*source, 450, 350, 450, 350, 550, 300, gdi::SRCCOPY));
    ASSERT_EQ(picture.UndoStepCount(), 2);

    ASSERT_TRUE(picture.RestoreUndoStep());
    EXPECT_EQ(Take(picture), first);

    // No step is open now: this change of tile 2, which the first step never saw, stays.
    picture.FillRect(0x00FF0000, 960, 0, 1000, 100); // blue
    ASSERT_TRUE(picture.RestoreUndoStep());
    EXPECT_EQ(picture.UndoStepCount(), 0);
    const Snapshot restored = Take(picture);
    EXPECT_EQ(restored.blank, original.blank);
    for (int y = 0; y < kHeight; ++y) {
        const auto& row = restored.rows[static_cast<std::size_t>(y)];
        const auto& was = original.rows[static_cast<std::size_t>(y)];
        const std::size_t keptFrom = y < 100 ? 960 * 3 : row.size();
        ASSERT_TRUE(std::equal(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(keptFrom),
                               was.begin()))
            << y;
        if (y < 100) {
            EXPECT_EQ(row[keptFrom], 0xFF) << y; // the blue stays
        }
    }
    // Once every step is gone the undo file gives its space back.
    EXPECT_EQ(picture.UndoRecorder->UndoFiles[0]->Size(), 0);

    // A step dropped, then a new one: the new one records the same tiles again.
    ASSERT_TRUE(picture.BeginUndoStep());
    picture.FillRect(0x0000FF00, 0, 0, 500, 500);
    picture.DropUndoStep();
    const Snapshot kept = Take(picture);
    EXPECT_NE(kept, restored);
    ASSERT_TRUE(picture.BeginUndoStep());
    picture.FillRect(0x00FFFFFF, 0, 0, 500, 500);
    ASSERT_TRUE(picture.RestoreUndoStep());
    EXPECT_EQ(Take(picture), kept);
}

// A picture that never opens a step costs no undo file and no descriptor; the first step
// makes the one file, which goes with the picture.
TEST(TUnionBitmapUndo, UndoFileOnlyOnceAStepBegins) {
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    std::string undoName;
    {
        TUnionBitmap picture;
        MakePicture(picture, 8);
        picture.FillRect(3, 0, 0, kWidth, kHeight);
        undoName = picture.SwapFileName + "0_0.undo";
        EXPECT_EQ(descriptors(), before + 1); // the swap file
        EXPECT_FALSE(core::PrivateFile::Exists(undoName));
        EXPECT_EQ(picture.UndoStepCount(), 0);
        EXPECT_FALSE(picture.RestoreUndoStep());

        ASSERT_TRUE(picture.BeginUndoStep());
        EXPECT_EQ(descriptors(), before + 2);
        struct stat status {};
        ASSERT_EQ(::stat(undoName.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(core::PrivateFile::Exists(undoName));
    EXPECT_EQ(descriptors(), before);
}

// A directory that takes no file: BeginUndoStep says so at once, with the reason; editing goes
// on without undo.
TEST(TUnionBitmapUndo, BeginFailsWhenTheUndoFileCannotBeMade) {
    plix::test::TempDir folder;
    const std::filesystem::path directory = folder / "swap";
    std::filesystem::create_directory(directory);
    const plix::test::ScopedEnv environment({"QUORDA_SWAP_DIR", "TMPDIR"}, directory.c_str());
    TUnionBitmap picture;
    MakePicture(picture, 24);
    ASSERT_EQ(picture.SwapFileName.rfind(directory.string(), 0), 0u) << picture.SwapFileName;
    // Gone while the picture lives: even a privileged user cannot make a file in it.
    std::filesystem::remove_all(directory);

    EXPECT_FALSE(picture.BeginUndoStep());
    EXPECT_EQ(picture.UndoStepCount(), 0);
    EXPECT_NE(picture.LastStorageError().find("undo file in " + directory.string()),
              std::string::npos)
        << picture.LastStorageError();
    picture.FillRect(0x000000FF, 0, 0, 10, 10);
    EXPECT_EQ(ReadRows(picture)[0][2], 0xFF);
    EXPECT_FALSE(picture.RestoreUndoStep());
}

// An undo copy that cannot be written (the file size limit stands in for a full disk): the
// change is still made, the reason is kept, and restoring the step restores nothing and ends
// the steps before it too, which could only lead to a mixed picture. Undo works again after.
TEST(TUnionBitmapUndo, FailedUndoWriteKeepsTheEditAndEndsTheSteps) {
    TUnionBitmap picture;
    MakePicture(picture, 24);
    ASSERT_TRUE(picture.BeginUndoStep());
    picture.FillRect(0x000000FF, 0, 0, 100, 100); // tile 0: its copy is written
    ASSERT_TRUE(picture.BeginUndoStep());

    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64; // below the second step's first copy
    ::setrlimit(RLIMIT_FSIZE, &small);
    picture.FillRect(0x0000FF00, 400, 400, 600, 600); // tiles 0, 1, 3, 4
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    const Snapshot edited = Take(picture);
    EXPECT_EQ(edited.rows[500][500 * 3 + 1], 0xFF); // the fill is there
    EXPECT_NE(picture.LastStorageError().find("could not be written"), std::string::npos)
        << picture.LastStorageError();
    EXPECT_FALSE(picture.RestoreUndoStep());
    EXPECT_EQ(picture.UndoStepCount(), 0);
    EXPECT_EQ(Take(picture), edited);

    ASSERT_TRUE(picture.BeginUndoStep());
    picture.FillRect(0x00FF0000, 0, 0, kWidth, kHeight);
    ASSERT_TRUE(picture.RestoreUndoStep());
    EXPECT_EQ(Take(picture), edited);
}

// What makes the picture anew ends every step: restoring then says false instead of
// pretending, and the undo file is gone.
TEST(TUnionBitmapUndo, PictureMadeAnewEndsTheSteps) {
    struct Case {
        const char* name;
        std::function<void(TUnionBitmap&)> renew;
    };
    const Case cases[] = {
        {"Create", [](TUnionBitmap& p) { ASSERT_TRUE(p.Create(kWidth, kHeight, 24, {})); }},
        {"ResizeCanvas", [](TUnionBitmap& p) { ASSERT_TRUE(p.ResizeCanvas(1200, 600, 0)); }},
        {"Stretch", [](TUnionBitmap& p) { ASSERT_TRUE(p.Stretch(500, 350, false)); }},
        {"Stretch smooth", [](TUnionBitmap& p) { ASSERT_TRUE(p.Stretch(500, 350, true)); }},
        {"AssignResized",
         [](TUnionBitmap& p) {
             TUnionBitmap other;
             ASSERT_TRUE(other.Create(300, 200, 24, {}));
             ASSERT_TRUE(p.AssignResized(other, 300, 200, 0xFFFFFF));
         }},
        {"Free", [](TUnionBitmap& p) { p.Free(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUnionBitmap picture;
        MakePicture(picture, 24);
        ASSERT_TRUE(picture.BeginUndoStep());
        picture.FillRect(0, 0, 0, 10, 10);
        const std::string undoName = picture.UndoRecorder->UndoFiles[0]->FileName();
        c.renew(picture);
        EXPECT_EQ(picture.UndoStepCount(), 0);
        EXPECT_FALSE(picture.RestoreUndoStep());
        EXPECT_FALSE(core::PrivateFile::Exists(undoName));
    }
}
