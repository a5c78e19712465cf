// Our 8-bit layer files keep each layer's blank colour (the palette index its never-drawn tiles
// stand for) in an extension after the last layer: a round trip gives every layer its colour
// back, tiles a file stores as never drawn take their layer's colour, a file without the
// extension reads as before, and a damaged or short extension is ignored.

#include "imaging/layers/QvlFile.h"

#include "tests/imaging/layers/LayerOracle.h"
#include "tests/imaging/storage/UnionTestSupport.h"

#include "core/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;
using views_test::DistinctPalette;

constexpr int kWidth = 500; // 2 x 2 tiles
constexpr int kHeight = 490;
// Each layer's blank colour: one other than the file's index 0 below and above a layer of 0.
constexpr std::array<std::uint8_t, 3> kBlanks = {7, 0, 200};
constexpr std::size_t kExtensionSize = 8 + kBlanks.size();

std::uint8_t IndexOf(gdi::ColorRef colour) {
    return static_cast<std::uint8_t>((colour >> 24) == 0x01 ? (colour & 0xFFFF) : (colour & 0xFF));
}

// Three 8-bit layers with their blank colours, each drawn on one tile only (the others never
// drawn), the top one current.
void Build(QVLayerStack& stack) {
    const auto palette = DistinctPalette();
    ASSERT_TRUE(stack.Create(kWidth, kHeight, 8, kBlanks[0], palette));
    ASSERT_TRUE(stack.AddLayer("middle", kWidth, kHeight, 8, kBlanks[1], palette));
    ASSERT_TRUE(stack.AddLayer("top", kWidth, kHeight, 8, kBlanks[2], palette));
    for (int k = 0; k < 3; ++k) {
        TUnionBitmap* mask = nullptr;
        TUnionBitmap* image = stack.GetLayerBitmap(k, &mask);
        image->FillRect(0x01000000 | static_cast<gdi::ColorRef>(40 + k), 10, 10, 100, 100);
        if (mask != nullptr) {
            mask->FillRect(0x01000000, 10, 10, 50, 50);
        }
    }
}

Bytes Written(QVLayerStack& stack, bool flat) {
    core::MemoryStream file;
    EXPECT_TRUE(qvl::Write(file, stack, flat));
    return {file.Memory(), file.Memory() + file.Size()};
}

struct Loaded {
    bool read = false;
    LayerFileReport report;
    std::int64_t position = 0; // where reading stopped
};

Loaded Read(QVLayerStack& stack, const Bytes& bytes) {
    core::MemoryStream file(bytes);
    qvl::Header header;
    std::string reason;
    Loaded loaded;
    loaded.read = qvl::Read(file, stack, header, reason, &loaded.report);
    EXPECT_TRUE(loaded.read) << reason;
    loaded.position = file.Position();
    return loaded;
}

// Every layer's pixels and mask as the original's, and its blank colour the given one.
void ExpectLayers(QVLayerStack& stack, QVLayerStack& original,
                  const std::array<std::uint8_t, 3>& blanks) {
    ASSERT_EQ(stack.LayerCount(), original.LayerCount());
    for (int k = 0; k < stack.LayerCount(); ++k) {
        SCOPED_TRACE("layer " + std::to_string(k));
        EXPECT_EQ(IndexOf(stack.Layer(k).Image->BackgroundColor),
                  blanks[static_cast<std::size_t>(k)]);
        EXPECT_TRUE(union_test::ReadRows(*stack.Layer(k).Image) ==
                    union_test::ReadRows(*original.Layer(k).Image));
        if (k > 0) {
            EXPECT_TRUE(union_test::ReadRows(*stack.Layer(k).LayerMask) ==
                        union_test::ReadRows(*original.Layer(k).LayerMask));
        }
    }
}

TEST(LayerBlankColour, RoundTripGivesEveryLayerItsBlankColourBack) {
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "tiled");
        QVLayerStack original;
        Build(original);
        const Bytes bytes = Written(original, flat);
        QVLayerStack stack;
        const Loaded loaded = Read(stack, bytes);
        EXPECT_TRUE(loaded.report.Intact());
        EXPECT_EQ(loaded.position, static_cast<std::int64_t>(bytes.size()));
        ExpectLayers(stack, original, kBlanks);
        // Saved again, the file is the same; a copy of a layer starts from its colour.
        EXPECT_TRUE(Written(stack, flat) == bytes);
        ASSERT_TRUE(stack.SetIndex(2));
        ASSERT_TRUE(stack.CopyLayer("copy"));
        EXPECT_EQ(IndexOf(stack.CurrentBitmap->BackgroundColor), kBlanks[2]);
    }
}

// Another writer may store never-drawn tiles of a layer whose colour is not the file's as never
// drawn: they read as that colour, in memory (the current layer) and swapped out alike.
TEST(LayerBlankColour, TilesStoredNeverDrawnTakeTheirLayersColour) {
    QVLayerStack original;
    Build(original);
    core::MemoryStream file;
    ASSERT_TRUE(qvl::Write(file, original, false));
    // The same stack with never-drawn tiles stored as such for index 200 (the top layer's).
    const Bytes ours(file.Memory(), file.Memory() + file.Size());
    core::MemoryStream other;
    constexpr std::size_t kHeader = 12 + 1024;
    other.Write(ours.data(), kHeader);
    LayerFileOptions options;
    options.blankIndex = kBlanks[2];
    options.blankColours = true;
    ASSERT_TRUE(original.SaveToLayerFile(other, false, options));
    const Bytes bytes(other.Memory(), other.Memory() + other.Size());
    EXPECT_LT(bytes.size(), ours.size()) << "the top layer's blank tiles are not stored";
    QVLayerStack stack;
    const Loaded loaded = Read(stack, bytes);
    EXPECT_TRUE(loaded.report.Intact());
    ExpectLayers(stack, original, kBlanks);
}

// The header and the layers alone, as written before blank colours were kept.
Bytes WrittenWithout(QVLayerStack& stack) {
    const Bytes ours = Written(stack, false);
    core::MemoryStream file;
    constexpr std::int64_t kHeader = 12 + 1024;
    file.Write(ours.data(), kHeader);
    LayerFileOptions options;
    options.blankIndex = qvl::kBlankIndex;
    EXPECT_TRUE(stack.SaveToLayerFile(file, false, options));
    return {file.Memory(), file.Memory() + file.Size()};
}

TEST(LayerBlankColour, FilesWithoutTheExtensionReadAsBefore) {
    QVLayerStack original;
    Build(original);
    const Bytes bytes = Written(original, false);
    const Bytes without = WrittenWithout(original);
    ASSERT_EQ(without.size() + kExtensionSize, bytes.size());
    EXPECT_TRUE(std::equal(without.begin(), without.end(), bytes.begin()))
        << "the layers' bytes are those of a file without the extension";
    QVLayerStack stack;
    const Loaded loaded = Read(stack, without);
    EXPECT_TRUE(loaded.report.Intact());
    ExpectLayers(stack, original, {0, 0, 0});

    // A stack whose layers all have the file's blank colour is written without it.
    QVLayerStack plain;
    ASSERT_TRUE(plain.Create(kWidth, kHeight, 8, 0, DistinctPalette()));
    ASSERT_TRUE(plain.AddLayer("top", kWidth, kHeight, 8, 0, DistinctPalette()));
    EXPECT_TRUE(Written(plain, false) == WrittenWithout(plain));
}

TEST(LayerBlankColour, DamagedOrShortExtensionIsIgnored) {
    QVLayerStack original;
    Build(original);
    const Bytes bytes = Written(original, false);
    const std::size_t start = bytes.size() - kExtensionSize;
    ASSERT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                          bytes.begin() + static_cast<std::ptrdiff_t>(start) + 4),
              "QVLB");
    struct Case {
        std::string name;
        Bytes bytes;
    };
    std::vector<Case> cases;
    for (std::size_t cut = 1; cut < kExtensionSize; ++cut) {
        cases.push_back({"cut to " + std::to_string(kExtensionSize - cut) + " bytes",
                         Bytes(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut))});
    }
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes damaged = bytes;
        damaged[start + at] = value;
        return damaged;
    };
    cases.push_back({"another magic", changed(3, 'X')});
    cases.push_back({"one layer fewer", changed(4, 2)});
    cases.push_back({"one layer more", changed(4, 4)});
    cases.push_back({"a count beyond the file", changed(7, 0x7F)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVLayerStack stack;
        const Loaded loaded = Read(stack, c.bytes);
        ASSERT_TRUE(loaded.read);
        EXPECT_TRUE(loaded.report.Intact());
        EXPECT_EQ(loaded.position, static_cast<std::int64_t>(start)) << "left unread";
        ExpectLayers(stack, original, {0, 0, 0});
    }
}

} // namespace
