// The layer file: round trips in both pixel forms, whole and rectangle, and hostile files
// refused without a crash and without allocating what the file cannot describe.

#include "imaging/layers/QvlFile.h"

#include "tests/imaging/layers/LayerOracle.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

namespace {

using namespace views_test;

// One round-trip case: depth is bits per pixel (24 or 8), version is handed to the reader, and the
// same version picks the written form, since versions below QVLayerStack::kTiledVersion are saved
// flat. The writer and reader must therefore agree on the form. rectangle saves only a strip
// instead of the whole picture.
struct FileCase {
    const char* name;
    int depth;
    int version;
    bool rectangle;
};

// Both depths appear in both forms, and each form also has a rectangle save, so every writer path
// is read back at least once.
const FileCase kFileCases[] = {
    {"tiled 24", 24, 300, false}, {"flat 24", 24, 299, false},   {"tiled 8", 8, 300, false},
    {"flat 8", 8, 250, false},    {"tiled rect", 24, 301, true}, {"flat rect 8", 8, 299, true},
};

// Names in three non-Latin scripts, so the round trip must carry multibyte characters and not only
// ASCII.
const std::array<const char*, 3> kNames = {"Фон", "图层 一", "طبقة ✓"};

// Cuts rect out of full-size rows at depth / 8 bytes per pixel. At 24 bits, x from 13 to 497 keeps
// bytes 39 to 1491 of each row. The rect must lie inside rows, and depth must be a whole number of
// bytes.
Rows SubRows(const Rows& rows, int depth, const gdi::Rect& rect) {
    Rows result;
    const int bytes = depth / 8;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const auto& row = rows[static_cast<std::size_t>(y)];
        result.emplace_back(row.begin() + rect.left * bytes, row.begin() + rect.right * bytes);
    }
    return result;
}

TEST(LayerFile, RoundTripsInBothFormsWholeAndRectangle) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        // An odd height and a width of 500, so the sides are not round numbers.
        constexpr int kW = 500;
        constexpr int kH = 483;
        QVLayerStack stack;
        StackModel model(kW, kH, c.depth);
        BuildStack(stack, model, 3, 77);
        // The middle layer becomes current and is hidden, which the loaded Index and
        // CurrentVisible must reproduce.
        Arrange(stack, model, 1, {true, false, true});
        for (int k = 0; k < 3; ++k) {
            stack.Layer(k).Name = kNames[static_cast<std::size_t>(k)];
        }
        // The rectangle is a 484 x 11 strip ending two rows above the bottom edge at 483, so a
        // rectangle save reloads as a smaller stack.
        const gdi::Rect rect = c.rectangle ? gdi::Rect{13, 470, 497, 481} : gdi::Rect{0, 0, kW, kH};
        const bool asPaged = c.version < QVLayerStack::kTiledVersion;
        core::MemoryStream file;
        ASSERT_TRUE(c.rectangle ? stack.SaveToLayerFile(file, rect, asPaged)
                                : stack.SaveToLayerFile(file, asPaged));
        // The reader starts where the stream stands, so it must be rewound after writing.
        file.SetPosition(0);

        QVLayerStack loaded;
        // The palette is passed for every case; the 8-bit cases need it to rebuild indexed layers.
        ASSERT_TRUE(loaded.LoadFromLayerFile(file, c.version, DistinctPalette()));
        // The reader must consume exactly the bytes written, stopping neither short nor past the
        // end.
        EXPECT_EQ(file.Position(), file.Size());
        ASSERT_EQ(loaded.LayerCount(), 3);
        EXPECT_EQ(loaded.Index, 1);
        // The current bitmap must point into the loaded stack's own layer 1, not merely match its
        // pixels.
        EXPECT_EQ(loaded.CurrentBitmap, loaded.Layer(1).Image.get());
        EXPECT_FALSE(loaded.CurrentVisible);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("layer " + std::to_string(k));
            QVLayer& layer = loaded.Layer(k);
            EXPECT_EQ(layer.Name, kNames[static_cast<std::size_t>(k)]);
            // Visibility is stored as a number: only layer 1 was hidden by Arrange.
            EXPECT_EQ(layer.Visible, k == 1 ? 0 : 1);
            // Kinds as Create and AddLayer set them: 0 for the bottom layer and 1 for the others.
            EXPECT_EQ(layer.Kind, k == 0 ? 0 : 1);
            // A rectangle save reloads at the rectangle's width.
            EXPECT_EQ(layer.Image->Width, rect.Width());
            EXPECT_EQ(layer.Image->BitsPerPixel, c.depth);
            EXPECT_TRUE(union_test::ReadRows(*layer.Image) ==
                        SubRows(model.layers[static_cast<std::size_t>(k)].image, c.depth, rect));
            // The preview samples the stored pixels (nearest pixel).
            ASSERT_TRUE(layer.Thumbnail->Allocated());
            const Rows stored =
                SubRows(model.layers[static_cast<std::size_t>(k)].image, c.depth, rect);
            // Preview points at the two corners and one near the top middle. The preview is read
            // at row and column 499, so it has at least 500 of each.
            for (const auto& [tx, ty] : {std::pair{0, 0}, std::pair{499, 499}, std::pair{250, 3}}) {
                const gdi::Bitmap& preview = layer.Thumbnail->Handle.pixels;
                const int bytes = c.depth / 8;
                // The preview position scales to the stored picture. For the strip, tx 499 gives
                // 499 * 484 / 500 = 483, its last column, and ty 499 gives 499 * 11 / 500 = 10,
                // its last row.
                const int sx = tx * rect.Width() / 500;
                const int sy = ty * rect.Height() / 500;
                // Compares the bytes of one pixel: 1 at 8 bits, 3 at 24.
                EXPECT_TRUE(std::equal(preview.Row(ty) + tx * bytes,
                                       preview.Row(ty) + (tx + 1) * bytes,
                                       stored[sy].begin() + sx * bytes));
            }
            // The bottom layer reloads without a mask, and every upper layer with one.
            if (k == 0) {
                EXPECT_EQ(layer.LayerMask, nullptr);
            } else {
                ASSERT_NE(layer.LayerMask, nullptr);
                const Rows maskRows = union_test::ReadRows(*layer.LayerMask);
                // The saved stack's mask depth (8 or 1 bits) decides how both masks are read, so
                // the loaded mask must come back at the same depth.
                const TUnionBitmap& original = *stack.Layer(k).LayerMask;
                const Rows originalRows = union_test::ReadRows(*stack.Layer(k).LayerMask);
                // Counts mismatching mask pixels over rect. The loaded mask starts at the
                // rectangle's origin, so its x is shifted by rect.left and its row by rect.top.
                int wrong = 0;
                for (int y = rect.top; y < rect.bottom; ++y) {
                    for (int x = rect.left; x < rect.right; ++x) {
                        const auto* o = originalRows[static_cast<std::size_t>(y)].data();
                        const auto* m = maskRows[static_cast<std::size_t>(y - rect.top)].data();
                        const bool wide = original.BitsPerPixel == 8;
                        // Pixels are read one at a time because a 1-bit row packs eight per byte.
                        wrong += (wide ? gdi::ReadPixel<8>(o, x) : gdi::ReadPixel<1>(o, x)) !=
                                         (wide ? gdi::ReadPixel<8>(m, x - rect.left)
                                               : gdi::ReadPixel<1>(m, x - rect.left))
                                     ? 1
                                     : 0;
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
        // The model composes full-size layers, and here rect covers the whole picture, so the
        // origin offset in CompareComposed is zero.
        if (!c.rectangle) {
            const auto composed = loaded.Composition();
            ASSERT_NE(composed, nullptr);
            // nullptr: only the number of mismatches is wanted, not a description of the first
            // one.
            EXPECT_EQ(CompareComposed(*composed, model, rect, nullptr), 0);
        }
    }
}

// The stored kind does not decide about the mask: the bottom layer never has one, every other
// layer always has one.
TEST(LayerFile, MasksFollowThePositionNotTheStoredKind) {
    QVLayerStack stack;
    StackModel model(20, 10, 24);
    BuildStack(stack, model, 2, 3);
    // Kinds swapped from what Create and AddLayer give, so the stored kind and the position
    // disagree.
    stack.Layer(0).Kind = 1;
    stack.Layer(1).Kind = 0;
    core::MemoryStream file;
    ASSERT_TRUE(stack.SaveToLayerFile(file, false));
    file.SetPosition(0);
    QVLayerStack loaded;
    ASSERT_TRUE(loaded.LoadFromLayerFile(file, 300, {}));
    // The kinds come back as stored, but the masks below follow the position.
    EXPECT_EQ(loaded.Layer(0).Kind, 1);
    EXPECT_EQ(loaded.Layer(0).LayerMask, nullptr);
    EXPECT_EQ(loaded.Layer(1).Kind, 0);
    EXPECT_NE(loaded.Layer(1).LayerMask, nullptr);
}

// A stack whose bottom layer kept a mask, and an upper layer without one (after deleting the
// bottom layer and inserting below the old one), still reads back as it composes.
TEST(LayerFile, MasksAreWrittenAsReadersExpectThem) {
    QVLayerStack stack;
    StackModel model(20, 10, 24);
    BuildStack(stack, model, 3, 4);
    // All three layers visible and the bottom one current, so the insertion goes below it.
    Arrange(stack, model, 0, {true, true, true});
    ASSERT_TRUE(stack.InsertLayer("new bottom", 20, 10, 24, 0, {}));
    ASSERT_TRUE(stack.SetIndex(1));
    // The preconditions this test exists for: an upper layer without a mask over a bottom layer
    // with one, which is the opposite of what the reader builds.
    ASSERT_EQ(stack.Layer(1).LayerMask, nullptr); // the former bottom layer, moved up
    ASSERT_NE(stack.Layer(0).LayerMask, nullptr);
    // The picture is taken before saving; only the composed result must survive, not the mask
    // layout.
    const auto before = stack.Composition();
    core::MemoryStream file;
    ASSERT_TRUE(stack.SaveToLayerFile(file, false));
    file.SetPosition(0);
    QVLayerStack loaded;
    ASSERT_TRUE(loaded.LoadFromLayerFile(file, 300, {}));
    ASSERT_EQ(loaded.LayerCount(), 4);
    EXPECT_EQ(file.Position(), file.Size());
    const auto after = loaded.Composition();
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(union_test::ReadRows(*before) == union_test::ReadRows(*after));
}

// Every stack the operations can build saves in both forms and reopens exactly: the same
// layers, names, visibility, current layer, pixels (never-drawn tiles included) and picture.
TEST(LayerFile, EveryStackTheOperationsBuildReopensExactly) {
    struct Shape {
        const char* name;
        int width;
        int height;
        int depth;
        std::function<void(QVLayerStack&)> build;
    };
    const auto palette = DistinctPalette();
    // Fills a rectangle with one byte value through line access: GetLine is used only between
    // BeginLineAccess and EndLineAccess, and PutLineSpan reports each changed span. At 24 bits all
    // three channels get the value.
    const auto draw = [](TUnionBitmap& bitmap, int left, int top, int right, int bottom,
                         std::uint8_t value) {
        ASSERT_TRUE(bitmap.BeginLineAccess());
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* line = bitmap.GetLine(y);
            const int bytes = bitmap.BitsPerPixel / 8;
            std::fill(line + left * bytes, line + right * bytes, value);
            bitmap.PutLineSpan(y, left, right - left);
        }
        bitmap.EndLineAccess();
    };
    const Shape shapes[] = {
        {"one pixel", 1, 1, 24, [](QVLayerStack&) {}},
        {"8 bits, layer fill other than the background, tiles never drawn", 961, 500, 8,
         [&](QVLayerStack& stack) {
             ASSERT_TRUE(stack.AddLayer("fill 5", 961, 500, 8, 5, palette));
             // A mask value of 0 covers (as in MaskRows), so the whole layer shows its fill of 5.
             draw(*stack.CurrentMask, 0, 0, 961, 500, 0); // covers: the fill shows
             // Only a 290 x 10 strip is drawn, so most tiles stay never drawn and must come back
             // as the fill.
             draw(*stack.Layer(0).Image, 10, 10, 300, 20, 77);
         }},
        {"24 bits resized with a red fill", 500, 490, 24,
         [&](QVLayerStack& stack) {
             ASSERT_TRUE(stack.AddLayer("top", 500, 490, 24, 0, {}));
             draw(*stack.CurrentBitmap, 0, 0, 20, 20, 40);
             // Grows the layer to 990 x 500 with fill 0x0000FF in the new area.
             ASSERT_TRUE(stack.ResizeLayer(990, 500, 0x0000FF));
         }},
        {"bottom deleted, inserted below, exchanged", 481, 300, 24,
         [&](QVLayerStack& stack) {
             ASSERT_TRUE(stack.AddLayer("a", 481, 300, 24, 0, {}));
             draw(*stack.CurrentBitmap, 0, 0, 481, 300, 90);
             draw(*stack.CurrentMask, 0, 0, 100, 300, 0);
             ASSERT_TRUE(stack.AddLayer("b", 481, 300, 24, 0, {}));
             // The bottom layer becomes current so that DeleteLayer removes it.
             ASSERT_TRUE(stack.SetIndex(0));
             ASSERT_TRUE(stack.DeleteLayer()); // "a" is the bottom layer, with its mask
             ASSERT_TRUE(stack.InsertLayer("c", 481, 300, 24, 0, {}));
             // Exchanges the bottom and top layers, which moves masks away from the positions the
             // reader gives them.
             ASSERT_TRUE(stack.ExchangeLayer(0, 2));
             // Hides layer 1 through both steps of the visibility change.
             stack.StartLayerVisibleChange(1, false);
             ASSERT_TRUE(stack.LayerVisibleChange(1, false));
         }},
        {"copied and merged, current at the bottom", 700, 100, 8,
         [&](QVLayerStack& stack) {
             ASSERT_TRUE(stack.AddLayer("x", 700, 100, 8, 3, palette));
             draw(*stack.CurrentBitmap, 5, 5, 600, 50, 200);
             draw(*stack.CurrentMask, 5, 5, 600, 50, 0);
             ASSERT_TRUE(stack.CopyLayer("copy of x"));
             ASSERT_TRUE(stack.AddLayer("y", 700, 100, 8, 3, palette));
             // Merging follows a copy and a second layer, so the merged stack has a history of
             // several operations.
             ASSERT_TRUE(stack.MergeVisibleLayer());
             // The current layer is moved to the bottom, so Index 0 must be restored.
             ASSERT_TRUE(stack.SetIndex(0));
         }},
    };
    for (const Shape& shape : shapes) {
        for (const bool asPaged : {false, true}) {
            SCOPED_TRACE(std::string(shape.name) + (asPaged ? ", flat" : ", tiled"));
            const bool indexed = shape.depth == 8;
            // A palette is given only for indexed stacks; a 24-bit stack is created with none.
            const std::span<const gdi::RGBQuad> given =
                indexed ? std::span<const gdi::RGBQuad>(palette) : std::span<const gdi::RGBQuad>{};
            QVLayerStack stack;
            ASSERT_TRUE(
                stack.Create(shape.width, shape.height, shape.depth, indexed ? 9 : 0, given));
            shape.build(stack);
            core::MemoryStream file;
            ASSERT_TRUE(stack.SaveToLayerFile(file, asPaged));
            file.SetPosition(0);
            QVLayerStack loaded;
            // The reader gets the writer's background and palette, so any difference comes only
            // from the file.
            loaded.BackgroundColor = stack.BackgroundColor;
            LayerFileReport report;
            // 299 reads the flat form and 300 the tiled one, matching the form just written.
            ASSERT_TRUE(loaded.LoadFromLayerFile(file, asPaged ? 299 : 300, stack.Palette, &report))
                << loaded.LastError();
            // Intact: the report lists no damaged or missing parts.
            EXPECT_TRUE(report.Intact());
            EXPECT_EQ(file.Position(), file.Size());
            ASSERT_EQ(loaded.LayerCount(), stack.LayerCount());
            EXPECT_EQ(loaded.Index, stack.Index);
            for (int k = 0; k < stack.LayerCount(); ++k) {
                SCOPED_TRACE("layer " + std::to_string(k));
                EXPECT_EQ(loaded.Layer(k).Name, stack.Layer(k).Name);
                EXPECT_EQ(loaded.Layer(k).Visible, stack.Layer(k).Visible);
                EXPECT_TRUE(union_test::ReadRows(*loaded.Layer(k).Image) ==
                            union_test::ReadRows(*stack.Layer(k).Image));
            }
            // Besides layer pixels, both stacks must compose the same picture, masks and
            // visibility included.
            const auto before = stack.Composition();
            const auto after = loaded.Composition();
            ASSERT_TRUE(before && after);
            EXPECT_TRUE(union_test::ReadRows(*before) == union_test::ReadRows(*after));
        }
    }
}

// Our files read into a new stack whatever background the writing stack had: never-drawn
// 8-bit tiles of another colour than index 0 are stored drawn.
TEST(LayerFile, OurFilesKeepNeverDrawnTilesOfAnyBackground) {
    const auto palette = DistinctPalette();
    QVLayerStack stack;
    // The background is palette index 9, not 0, which is the case under test.
    ASSERT_TRUE(stack.Create(600, 100, 8, 9, palette));
    ASSERT_TRUE(stack.AddLayer("fill 5", 600, 100, 8, 5, palette));
    // A mask filled with 0 covers everywhere, so the layer's own fill of 5 is what shows.
    stack.CurrentMask->FillRect(0, 0, 0, 600, 100); // covers: the layer's fill shows
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "tiled");
        core::MemoryStream file;
        // Writes through qvl directly with the flat flag, rather than through the stack's save
        // methods.
        ASSERT_TRUE(qvl::Write(file, stack, flat));
        file.SetPosition(0);
        // A fresh stack with its default background, unlike the writer's index 9.
        QVLayerStack loaded;
        qvl::Header header;
        std::string reason;
        // The reader fills header and, on failure, reason.
        ASSERT_TRUE(qvl::Read(file, loaded, header, reason)) << reason;
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(union_test::ReadRows(*loaded.Layer(k).Image) ==
                        union_test::ReadRows(*stack.Layer(k).Image))
                << "layer " << k;
        }
        // Nothing was drawn at pixel (500, 50) of the upper layer, so it must keep its fill of 5
        // rather than index 0 or the background.
        EXPECT_EQ(union_test::ReadRows(*loaded.Layer(1).Image)[50][500], 5);
    }
}

// What could not be saved and reopened is refused when it is made, with a reason, and the
// stack stays as it was.
TEST(LayerFile, ShapesNoFileHoldsAreRefused) {
    const auto palette = DistinctPalette();
    struct Case {
        const char* name;
        int depth; // of the stack
        std::function<bool(QVLayerStack&)> act;
    };
    // Each act must fail with a reason and leave the two-layer 40 x 30 stack untouched.
    const Case cases[] = {
        {"added layer of another width", 24,
         [](QVLayerStack& s) { return s.AddLayer("x", 41, 30, 24, 0, {}); }},
        {"inserted layer of another height", 24,
         [](QVLayerStack& s) { return s.InsertLayer("x", 40, 31, 24, 0, {}); }},
        {"8 bits without a palette on an 8-bit stack", 8,
         [](QVLayerStack& s) { return s.AddLayer("x", 40, 30, 8, 0, {}); }},
        {"24 bits on an 8-bit stack", 8,
         [](QVLayerStack& s) { return s.AddLayer("x", 40, 30, 24, 0, {}); }},
        {"8 bits on a 24-bit stack", 24,
         [&](QVLayerStack& s) { return s.AddLayer("x", 40, 30, 8, 0, palette); }},
        {"resized beyond the largest side", 24,
         [](QVLayerStack& s) {
             // One past the largest side allowed.
             return s.ResizeLayer(static_cast<int>(QVLayerStack::kMaxLayerSide) + 1, 30, 0);
         }},
        {"stretched to no width", 24, [](QVLayerStack& s) { return s.ResizeStretchLayer(0, 5); }},
        {"created beyond the largest side", 24,
         [](QVLayerStack& s) {
             // Create on a stack that already has layers, here with a side over the limit.
             return s.Create(static_cast<int>(QVLayerStack::kMaxLayerSide) + 1, 2, 24, 0, {});
         }},
        {"created in another size than the layer below", 24,
         [](QVLayerStack& s) { return s.Create(10, 10, 24, 0, {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool indexed = c.depth == 8;
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(40, 30, c.depth, 0,
                                 indexed ? std::span<const gdi::RGBQuad>(palette)
                                         : std::span<const gdi::RGBQuad>{}));
        ASSERT_TRUE(stack.AddLayer("top", 40, 30, c.depth, 0,
                                   indexed ? std::span<const gdi::RGBQuad>(palette)
                                           : std::span<const gdi::RGBQuad>{}));
        // The current bitmap is remembered so that a refused act can be shown not to have replaced
        // it.
        TUnionBitmap* const current = stack.CurrentBitmap;
        EXPECT_FALSE(c.act(stack));
        EXPECT_FALSE(stack.LastError().empty());
        EXPECT_EQ(stack.LayerCount(), 2);
        EXPECT_EQ(stack.CurrentBitmap, current);
        EXPECT_EQ(stack.CurrentWidth(), 40);
        EXPECT_EQ(stack.CurrentDepth(), c.depth);
    }
    // A default-constructed stack already reports one layer, and AddLayer on it still fails.
    QVLayerStack empty;
    EXPECT_FALSE(empty.AddLayer("on nothing", 4, 4, 24, 0, {}));
    EXPECT_EQ(empty.LayerCount(), 1);
}

// Little-endian helpers for hand-made files.
void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    // Lowest byte first, so 0x01020304 is pushed as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A file header: the layer count, then the current index, 4 bytes each.
std::vector<std::uint8_t> Header(std::uint32_t count, std::uint32_t index) {
    std::vector<std::uint8_t> bytes;
    PutU32(bytes, count);
    PutU32(bytes, index);
    return bytes;
}

// A layer record up to its pixels.
void PutRecord(std::vector<std::uint8_t>& bytes, std::uint32_t nameLength, std::uint32_t width,
               std::uint32_t height, std::uint8_t depth) {
    // Record layout: name length, name bytes, visible byte, kind byte, width, height, depth byte.
    PutU32(bytes, nameLength);
    // At most 4 name bytes are written whatever length is declared, so a huge declared length
    // leaves the file short instead of huge.
    bytes.insert(bytes.end(), std::min<std::uint32_t>(nameLength, 4), 'n');
    bytes.push_back(1); // Visible
    bytes.push_back(0); // Kind
    PutU32(bytes, width);
    PutU32(bytes, height);
    bytes.push_back(depth);
}

// A failed load leaves the stack as it was (a created 4 x 4 bottom layer) and says why.
void ExpectUnchanged(QVLayerStack& stack, const TUnionBitmap* current) {
    // The failed load must leave a reason, and the created 4 x 4 layer must stay current.
    EXPECT_FALSE(stack.LastError().empty());
    ASSERT_EQ(stack.LayerCount(), 1);
    EXPECT_EQ(stack.Index, 0);
    EXPECT_EQ(stack.CurrentBitmap, current);
    EXPECT_EQ(stack.CurrentWidth(), 4);
    EXPECT_EQ(stack.Layer(0).Name, "Background");
}

TEST(LayerFile, HostileFilesAreRefusedBeforeAllocation) {
    struct Hostile {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Hostile> cases;
    cases.push_back({"empty", {}});
    // A count of 0xFFFFFFFF with no layer bytes after it: a reader that reserved space by the
    // count alone would allocate for four billion layers.
    cases.push_back({"count without layers", Header(0xFFFFFFFF, 0)});
    cases.push_back({"no layers", Header(0, 0)});
    cases.push_back({"index beyond the count", Header(1, 1)});
    // 0xFFFFFFFF, which read as a signed index is -1.
    cases.push_back({"negative index", Header(1, 0xFFFFFFFF)});
    {
        auto bytes = Header(1, 0);
        // A declared name length of 0x7FFFFFFF, with only 4 name bytes present.
        PutRecord(bytes, 0x7FFFFFFF, 1, 1, 24);
        cases.push_back({"name longer than the file", bytes});
    }
    {
        auto bytes = Header(1, 0);
        // 100000 padding bytes keep the file long enough, so the width limit itself must refuse
        // 65537.
        PutRecord(bytes, 2, 65537, 1, 24);
        bytes.resize(bytes.size() + 100000);
        cases.push_back({"wider than the limit", bytes});
    }
    {
        auto bytes = Header(1, 0);
        // 65536 x 65536 at 3 bytes per pixel is 12884901888 bytes of pixels, followed by only 64
        // bytes.
        PutRecord(bytes, 2, 65536, 65536, 24);
        bytes.resize(bytes.size() + 64);
        cases.push_back({"largest size, pixels cannot fit", bytes});
    }
    {
        auto bytes = Header(1, 0);
        PutRecord(bytes, 2, 0, 5, 24);
        bytes.resize(bytes.size() + 64);
        cases.push_back({"zero width", bytes});
    }
    {
        auto bytes = Header(1, 0);
        PutRecord(bytes, 2, 5, 5, 16);
        bytes.resize(bytes.size() + 64);
        cases.push_back({"16 bits", bytes});
    }
    {
        auto bytes = Header(1, 0);
        // 2001 x 2000 = 4002000 pixels, just over the 4000000 limit set below; 2000 x 2000 would
        // sit exactly at it.
        PutRecord(bytes, 2, 2001, 2000, 24);
        bytes.resize(bytes.size() + 64);
        cases.push_back({"more pixels than the limit", bytes});
    }
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        core::MemoryStream file(c.bytes);
        QVLayerStack stack;
        ASSERT_TRUE(stack.Create(4, 4, 24, 0, {}));
        LayerFileOptions limits;
        // A pixel limit per layer that the reader must enforce before allocating.
        limits.maxLayerPixels = 4'000'000;
        EXPECT_FALSE(stack.LoadFromLayerFile(file, 300, {}, nullptr, limits));
        // Each case starts a fresh 4 x 4 stack, so every refusal is checked against the same
        // state.
        ExpectUnchanged(stack, stack.Layer(0).Image.get());
    }

    // The flat form: a compressed block cannot describe 12 GB in a few bytes.
    auto bytes = Header(1, 0);
    // The largest size again, now read in the flat form from 4096 bytes.
    PutRecord(bytes, 2, 65536, 65536, 24);
    bytes.resize(bytes.size() + 4096);
    core::MemoryStream file(bytes);
    QVLayerStack stack;
    ASSERT_TRUE(stack.Create(4, 4, 24, 0, {}));
    EXPECT_FALSE(stack.LoadFromLayerFile(file, 299, {}));
    ExpectUnchanged(stack, stack.Layer(0).Image.get());
}

// Pixels of another tiling cannot be placed: the layer is kept with every tile listed.
TEST(LayerFile, AnotherTilingIsListedAsDamaged) {
    // A 5 x 5 24-bit layer whose pixel section does not match the reader's tiling.
    auto bytes = Header(1, 0);
    PutRecord(bytes, 2, 5, 5, 24);
    PutU32(bytes, 240);
    PutU32(bytes, 4);
    bytes.push_back(0);
    bytes.resize(bytes.size() + 16);
    core::MemoryStream file(bytes);
    QVLayerStack stack;
    LayerFileReport report;
    // This load succeeds: the layer is kept and the damage is reported rather than refused.
    ASSERT_TRUE(stack.LoadFromLayerFile(file, 300, {}, &report)) << stack.LastError();
    // Four entries, one per level, as the comment beside it says.
    EXPECT_EQ(report.damaged.size(), 4U);                               // tile 0 at every level
    // Row 2, byte 6 is the first channel of pixel 2 at 24 bits; it is 0xFF because the blank layer
    // is white.
    EXPECT_EQ(union_test::ReadRows(*stack.Layer(0).Image)[2][6], 0xFF); // blank: white
}

// Reading one form as the other never passes its bytes off as pixels: the bottom layer's
// picture is listed as damaged and what follows cannot be followed.
TEST(LayerFile, TheWrongVersionIsListedAsDamaged) {
    QVLayerStack stack;
    StackModel model(30, 30, 24);
    BuildStack(stack, model, 2, 12);
    core::MemoryStream file;
    // Saved in the tiled form, then read as the flat form with version 299.
    ASSERT_TRUE(stack.SaveToLayerFile(file, false));
    file.SetPosition(0);
    QVLayerStack loaded;
    LayerFileReport report;
    ASSERT_TRUE(loaded.LoadFromLayerFile(file, 299, {}, &report)) << loaded.LastError();
    // Only the bottom layer survives; the second is counted as missing.
    EXPECT_EQ(loaded.LayerCount(), 1);
    EXPECT_EQ(report.missingLayers, 1);
    ASSERT_FALSE(report.damaged.empty());
    EXPECT_EQ(report.damaged.front(), (LayerFileDamage{0, false, 0, -1}));
    // One line per problem: first the damaged layer, then the missing one.
    const auto lines = DamageLines(report);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "layer 0 \"Background\": its pixels are damaged, shown blank");
    EXPECT_TRUE(lines[1].starts_with("layer 1 is missing (layer 1: ")) << lines[1];
}

// A file whose disk fills after a number of bytes; it counts the writes tried after the first
// short one.
class FillingFile : public core::MemoryStream {
public:
    // room is the number of bytes accepted before the disk counts as full.
    explicit FillingFile(std::int64_t room) : room_(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (full_) {
            ++writesAfterFull_;
            return 0;
        }
        // A write larger than the room left is cut short. With room 3 and count 4, 3 bytes are
        // written and the disk becomes full. A write that exactly uses up the room does not mark
        // it full; the next non-empty write does.
        const std::int64_t taken = std::min(count, room_);
        room_ -= taken;
        full_ = taken < count;
        // Returns the shortened count, which is how the writer must notice the failure.
        return core::MemoryStream::Write(buffer, taken);
    }
    int WritesAfterFull() const { return writesAfterFull_; }

private:
    std::int64_t room_;
    bool full_ = false;
    int writesAfterFull_ = 0;
};

// Every form stops and answers false at the first write the disk refuses, wherever it falls:
// in the count, inside a layer's record or pixels, or in the last layer.
TEST(LayerFile, SavingStopsAtTheFirstFailedWrite) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        QVLayerStack stack;
        StackModel model(500, 483, c.depth);
        BuildStack(stack, model, 3, 31);
        const gdi::Rect rect =
            c.rectangle ? gdi::Rect{13, 400, 497, 481} : gdi::Rect{0, 0, 500, 483};
        const bool asPaged = c.version < QVLayerStack::kTiledVersion;
        // Saves with the same choice of overload and form as the unlimited save below.
        const auto save = [&](core::Stream& file) {
            return c.rectangle ? stack.SaveToLayerFile(file, rect, asPaged)
                               : stack.SaveToLayerFile(file, asPaged);
        };
        // A first save without limit gives the full file size, from which the failing rooms are
        // chosen.
        core::MemoryStream whole;
        ASSERT_TRUE(save(whole));
        const std::int64_t size = whole.Size();
        // The rooms fall at the very first byte, inside the 4-byte count, a third and half way
        // through, and one byte short of the end.
        for (const std::int64_t room :
             {std::int64_t{0}, std::int64_t{3}, size / 3, size / 2, size - 1}) {
            SCOPED_TRACE("room " + std::to_string(room));
            FillingFile file(room);
            EXPECT_FALSE(save(file));
            // Zero: the writer made no further write after the first short one.
            EXPECT_EQ(file.WritesAfterFull(), 0);
        }
    }
}

} // namespace
