// The layer file: round trips in both pixel forms, whole and rectangle, and hostile files
// refused without a crash and without allocating what the file cannot describe.

#include "tests/imaging/views/LayerOracle.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using namespace views_test;

// Each case is saved and read back in the form its version selects: the version is passed to the
// loader, and any version below QVLayerStack::kTiledVersion also makes the save paged, so writer
// and reader always agree on the form.
struct FileCase {
    const char* name;
    int depth;
    int version;
    bool rectangle;
};

const FileCase kFileCases[] = {
    {"tiled 24", 24, 300, false}, {"flat 24", 24, 299, false},   {"tiled 8", 8, 300, false},
    {"flat 8", 8, 250, false},    {"tiled rect", 24, 301, true}, {"flat rect 8", 8, 299, true},
};

// Names outside plain ASCII, so the round trip checks that multi-byte name text comes back byte
// for byte.
const std::array<const char*, 3> kNames = {"Фон", "图层 一", "طبقة ✓"};

// Cuts rect out of model rows at depth / 8 bytes per pixel, so it suits only 8- and 24-bit rows.
// Example: {13, 470, 497, 481} at 24 bits takes bytes 39 up to 1491 of rows 470 to 480, which is
// 11 rows of 1452 bytes.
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
        constexpr int kW = 500;
        constexpr int kH = 483;
        QVLayerStack stack;
        StackModel model(kW, kH, c.depth);
        // The model mirrors what the stack holds, so every expected pixel below is read from model
        // rather than from the saved stack.
        BuildStack(stack, model, 3, 77);
        // Makes layer 1 current and hidden; the checks on Index, CurrentVisible and Visible below
        // expect the loader to restore exactly this.
        Arrange(stack, model, 1, {true, false, true});
        for (int k = 0; k < 3; ++k) {
            stack.Layer(k).Name = kNames[static_cast<std::size_t>(k)];
        }
        // Rect fields are left, top, right, bottom: the rectangle case is 484 x 11 pixels, near
        // the bottom edge of the 500 x 483 picture.
        const gdi::Rect rect = c.rectangle ? gdi::Rect{13, 470, 497, 481} : gdi::Rect{0, 0, kW, kH};
        const bool asPaged = c.version < QVLayerStack::kTiledVersion;
        core::MemoryStream file;
        ASSERT_TRUE(c.rectangle ? stack.SaveToLayerFile(file, rect, asPaged)
                                : stack.SaveToLayerFile(file, asPaged));
        // The save leaves the position at the end, so the stream is rewound before reading.
        file.SetPosition(0);

        QVLayerStack loaded;
        ASSERT_TRUE(loaded.LoadFromLayerFile(file, c.version, DistinctPalette()));
        // The reader must consume the whole file, neither stopping early nor reading past what was
        // written.
        EXPECT_EQ(file.Position(), file.Size());
        ASSERT_EQ(loaded.LayerCount(), 3);
        EXPECT_EQ(loaded.Index, 1);
        EXPECT_EQ(loaded.CurrentBitmap, loaded.Layer(1).Image.get());
        EXPECT_FALSE(loaded.CurrentVisible);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("layer " + std::to_string(k));
            QVLayer& layer = loaded.Layer(k);
            EXPECT_EQ(layer.Name, kNames[static_cast<std::size_t>(k)]);
            EXPECT_EQ(layer.Visible, k == 1 ? 0 : 1);
            EXPECT_EQ(layer.Kind, k == 0 ? 0 : 1);
            // A rectangle save makes smaller layers: the width read back is the rectangle's, not
            // 500.
            EXPECT_EQ(layer.Image->Width, rect.Width());
            EXPECT_EQ(layer.Image->BitsPerPixel, c.depth);
            EXPECT_TRUE(union_test::ReadRows(*layer.Image) ==
                        SubRows(model.layers[static_cast<std::size_t>(k)].image, c.depth, rect));
            // The preview samples the stored pixels (nearest pixel).
            ASSERT_TRUE(layer.Thumbnail->Allocated());
            const Rows stored =
                SubRows(model.layers[static_cast<std::size_t>(k)].image, c.depth, rect);
            // The preview is indexed up to 499, so it must be at least 500 pixels on each side.
            // Each preview pixel must equal the stored pixel at tx * width / 500, ty * height /
            // 500. Example: in the rectangle case (484 x 11), point 499, 499 samples column 241516
            // / 500 = 483 and row 5489 / 500 = 10, the last of each.
            for (const auto& [tx, ty] : {std::pair{0, 0}, std::pair{499, 499}, std::pair{250, 3}}) {
                const gdi::Bitmap& preview = layer.Thumbnail->Handle.pixels;
                const int bytes = c.depth / 8;
                const int sx = tx * rect.Width() / 500;
                const int sy = ty * rect.Height() / 500;
                EXPECT_TRUE(std::equal(preview.Row(ty) + tx * bytes,
                                       preview.Row(ty) + (tx + 1) * bytes,
                                       stored[sy].begin() + sx * bytes));
            }
            if (k == 0) {
                EXPECT_EQ(layer.LayerMask, nullptr);
            } else {
                ASSERT_NE(layer.LayerMask, nullptr);
                const Rows maskRows = union_test::ReadRows(*layer.LayerMask);
                const TUnionBitmap& original = *stack.Layer(k).LayerMask;
                // Counts mask pixels inside rect that differ from the saved stack's mask. Both
                // masks are read at the original's depth (1 or 8 bits), and the loaded mask's row
                // and column are shifted by rect's corner because it starts there.
                const Rows originalRows = union_test::ReadRows(*stack.Layer(k).LayerMask);
                int wrong = 0;
                for (int y = rect.top; y < rect.bottom; ++y) {
                    for (int x = rect.left; x < rect.right; ++x) {
                        const auto* o = originalRows[static_cast<std::size_t>(y)].data();
                        const auto* m = maskRows[static_cast<std::size_t>(y - rect.top)].data();
                        const bool wide = original.BitsPerPixel == 8;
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
        // The composition is compared only for whole saves, where the loaded stack covers the
        // model's full picture.
        if (!c.rectangle) {
            const auto composed = loaded.Composition();
            ASSERT_NE(composed, nullptr);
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
    // Stores swapped kinds: bottom 1, top 0. The loader must keep these values but give a mask
    // only to layer 1.
    stack.Layer(0).Kind = 1;
    stack.Layer(1).Kind = 0;
    core::MemoryStream file;
    ASSERT_TRUE(stack.SaveToLayerFile(file, false));
    file.SetPosition(0);
    QVLayerStack loaded;
    ASSERT_TRUE(loaded.LoadFromLayerFile(file, 300, {}));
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
    Arrange(stack, model, 0, {true, true, true});
    // Inserting at 0 moves the old bottom layer, which has no mask, up to 1, while the new bottom
    // one has a mask. This is the opposite of what a fresh stack holds.
    ASSERT_TRUE(stack.InsertLayer("new bottom", 20, 10, 24, 0, {}));
    ASSERT_TRUE(stack.SetIndex(1));
    ASSERT_EQ(stack.Layer(1).LayerMask, nullptr); // the former bottom layer, moved up
    ASSERT_NE(stack.Layer(0).LayerMask, nullptr);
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
    // The reader rebuilds masks by position, so equal compositions show the writer stored masks in
    // the form the reader expects.
    EXPECT_TRUE(union_test::ReadRows(*before) == union_test::ReadRows(*after));
}

// Little-endian helpers for hand-made files.
void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Header: layer count, then the current index, each four bytes.
std::vector<std::uint8_t> Header(std::uint32_t count, std::uint32_t index) {
    std::vector<std::uint8_t> bytes;
    PutU32(bytes, count);
    PutU32(bytes, index);
    return bytes;
}

// A layer record up to its pixels.
void PutRecord(std::vector<std::uint8_t>& bytes, std::uint32_t nameLength, std::uint32_t width,
               std::uint32_t height, std::uint8_t depth) {
    PutU32(bytes, nameLength);
    // At most four name bytes follow whatever length is claimed, so a large nameLength points far
    // past the end of the file.
    bytes.insert(bytes.end(), std::min<std::uint32_t>(nameLength, 4), 'n');
    bytes.push_back(1); // Visible
    bytes.push_back(0); // Kind
    PutU32(bytes, width);
    PutU32(bytes, height);
    // Depth is a single byte, while width and height are four bytes each.
    bytes.push_back(depth);
}

// After a failed load the stack must be a single empty layer named Background (LevelCount 0) with
// index 0, even though each stack here was first created 4 x 4. A failed load therefore replaces
// the earlier picture instead of keeping it.
void ExpectEmptyBottomLayer(QVLayerStack& stack) {
    ASSERT_EQ(stack.LayerCount(), 1);
    EXPECT_EQ(stack.Index, 0);
    EXPECT_EQ(stack.CurrentBitmap, stack.Layer(0).Image.get());
    EXPECT_EQ(stack.Layer(0).Image->LevelCount, 0);
    EXPECT_EQ(stack.Layer(0).Name, "Background");
    EXPECT_EQ(stack.bmBefore, nullptr);
}

TEST(LayerFile, HostileFilesAreRefusedBeforeAllocation) {
    struct Hostile {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Hostile> cases;
    cases.push_back({"empty", {}});
    // Claims 4294967295 layers with no layer bytes at all; the load must fail without reserving
    // room for that many.
    cases.push_back({"count without layers", Header(0xFFFFFFFF, 0)});
    cases.push_back({"no layers", Header(0, 0)});
    cases.push_back({"index beyond the count", Header(1, 1)});
    // 0xFFFFFFFF is -1 when read as a signed index.
    cases.push_back({"negative index", Header(1, 0xFFFFFFFF)});
    {
        auto bytes = Header(1, 0);
        PutRecord(bytes, 0x7FFFFFFF, 1, 1, 24);
        cases.push_back({"name longer than the file", bytes});
    }
    {
        auto bytes = Header(1, 0);
        // One pixel wider than 65536. The 100000 padding bytes make sure the refusal comes from
        // the width check, not from running out of data.
        PutRecord(bytes, 2, 65537, 1, 24);
        bytes.resize(bytes.size() + 100000);
        cases.push_back({"wider than the limit", bytes});
    }
    {
        auto bytes = Header(1, 0);
        // 65536 x 65536 at 3 bytes is 12884901888 bytes of pixels, with only 64 bytes behind the
        // record.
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
        // Only 8- and 24-bit layers appear in the round trips; 16 bits must be refused.
        PutRecord(bytes, 2, 5, 5, 16);
        bytes.resize(bytes.size() + 64);
        cases.push_back({"16 bits", bytes});
    }
    {
        auto bytes = Header(1, 0);
        PutRecord(bytes, 2, 5, 5, 24);
        PutU32(bytes, 240); // another tiling
        PutU32(bytes, 4);
        bytes.push_back(1);
        cases.push_back({"foreign tiling", bytes});
    }
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        core::MemoryStream file(c.bytes);
        QVLayerStack stack;
        // The stack is created first, so ExpectEmptyBottomLayer shows that a failed load resets
        // it, not merely that it was never filled.
        ASSERT_TRUE(stack.Create(4, 4, 24, 0, {}));
        EXPECT_FALSE(stack.LoadFromLayerFile(file, 300, {}));
        ExpectEmptyBottomLayer(stack);
    }

    // The flat form: a compressed block cannot describe 12 GB in a few bytes.
    auto bytes = Header(1, 0);
    PutRecord(bytes, 2, 65536, 65536, 24);
    bytes.resize(bytes.size() + 4096);
    core::MemoryStream file(bytes);
    QVLayerStack stack;
    // The same oversized record read as the flat form (version 299), with 4096 bytes following.
    EXPECT_FALSE(stack.LoadFromLayerFile(file, 299, {}));
    ExpectEmptyBottomLayer(stack);
}

TEST(LayerFile, EveryTruncationFailsCleanly) {
    QVLayerStack stack;
    StackModel model(21, 9, 8);
    BuildStack(stack, model, 2, 8);
    for (const bool asPaged : {false, true}) {
        core::MemoryStream file;
        ASSERT_TRUE(stack.SaveToLayerFile(file, asPaged));
        const std::vector<std::uint8_t> whole(file.Memory(), file.Memory() + file.Size());
        // Every cut inside the header and the first record, then every seventh.
        for (std::size_t size = 0; size < whole.size(); size += size < 64 ? 1 : 7) {
            SCOPED_TRACE(std::to_string(size) + " bytes");
            // Each stream holds only the first size bytes of a good file, from 0 bytes upward.
            core::MemoryStream part(std::span<const std::uint8_t>(whole.data(), size));
            QVLayerStack loaded;
            // The version matches the form saved, so each failure comes from the truncation alone.
            ASSERT_FALSE(loaded.LoadFromLayerFile(part, asPaged ? 299 : 300, DistinctPalette()));
            ExpectEmptyBottomLayer(loaded);
        }
    }
}

// Reading one form as the other fails without damage.
TEST(LayerFile, TheWrongVersionIsRefused) {
    QVLayerStack stack;
    StackModel model(30, 30, 24);
    BuildStack(stack, model, 2, 12);
    core::MemoryStream file;
    ASSERT_TRUE(stack.SaveToLayerFile(file, false));
    file.SetPosition(0);
    QVLayerStack loaded;
    // Saved with asPaged false, the tiled form, but read as 299, the flat form.
    EXPECT_FALSE(loaded.LoadFromLayerFile(file, 299, {}));
    ExpectEmptyBottomLayer(loaded);
}

} // namespace
