// The picture registry and the clipboard transfer of GIF images.
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "gif/GifClipboard.h"
#include "gif/GifImage.h"
#include "gif/PictureRegistry.h"
#include "tests/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

namespace {

TEST(PictureRegistry, GifIsRegisteredAndLoadsByFileName) {
    // The lookup ignores case and a leading dot: ".GIF" finds the format that is later registered
    // as "gif".
    const std::optional<TPictureFormat> format = FindFileFormat(".GIF");
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->Description, "CompuServe GIF Image");
    EXPECT_NE(GraphicFilter().find("CompuServe GIF Image (*.gif)|*.gif"), std::string::npos);

    plix::test::TempDir dir;
    gdi::Bitmap picture(9, 4, 8);
    picture.Row(2)[3] = 200;
    TGIFImage image;
    image.AddFrame(picture);
    image.SaveToFile((dir / "p.gif").string());
    const auto loaded = LoadPictureFromFile((dir / "p.gif").string());
    auto* gif = dynamic_cast<TGIFImage*>(loaded.get());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->Width(), 9);
    EXPECT_EQ(gif->GetBitmap()->Row(2)[3], 200);

    // An extension with no registered format throws instead of returning null.
    EXPECT_THROW(LoadPictureFromFile((dir / "p.xyz").string()), core::EInvalidGraphicOperation);
    // The gif entry is removed and registered again with a plain factory, so later tests still
    // find it.
    UnregisterFileFormat("gif");
    EXPECT_FALSE(FindFileFormat("gif").has_value());
    RegisterFileFormat("gif", "CompuServe GIF Image", [] { return std::make_unique<TGIFImage>(); });
    EXPECT_TRUE(FindFileFormat("gif").has_value());
}

TEST(PictureRegistry, LookupIsACopyThatOutlivesRegistryChanges) {
    const std::optional<TPictureFormat> format = FindFileFormat("bmp");
    ASSERT_TRUE(format.has_value());
    // Enough registrations to move the registry's storage, then the format is removed.
    for (int i = 0; i < 64; ++i) {
        RegisterFileFormat("x" + std::to_string(i), "Test",
                           [] { return std::make_unique<TGIFImage>(); });
    }
    UnregisterFileFormat("bmp");
    EXPECT_EQ(format->Extension, "bmp");
    EXPECT_EQ(format->Description, "Bitmaps");
    // The copy's factory still creates pictures after the registry entry it came from is gone.
    EXPECT_NE(format->Create(), nullptr);
    EXPECT_FALSE(FindFileFormat("bmp").has_value());
    // Restores bmp from the copy and removes the 64 test formats, leaving the registry as the test
    // found it.
    RegisterFileFormat(format->Extension, format->Description, format->Create);
    for (int i = 0; i < 64; ++i) {
        UnregisterFileFormat("x" + std::to_string(i));
    }
    EXPECT_TRUE(FindFileFormat("bmp").has_value());
}

TEST(GifClipboard, CopyAndPasteKeepTheFramesAndThePicture) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    gdi::Bitmap picture(6, 5, 8);
    picture.Row(1)[1] = 9;
    TGIFImage image;
    image.AddFrame(picture);
    image.AddFrame(picture);
    core::MemoryStream written;
    image.SaveToStream(written); // encodes the frames
    CopyGifToClipboard(image, *clipboard);
    ASSERT_TRUE(ClipboardHasGif(*clipboard));
    const QByteArray data = clipboard->mimeData()->data(kGifClipboardFormat);
    ASSERT_GT(data.size(), 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    // The clipboard payload starts with a 4-byte header holding the length of the data after it,
    // stored little-endian. Only the low two bytes are checked, which is enough for this small
    // image.
    EXPECT_EQ(static_cast<qsizetype>(bytes[0] | (bytes[1] << 8)), data.size() - 4);
    // A plain image is offered beside the GIF data.
    EXPECT_TRUE(clipboard->mimeData()->hasImage());

    TGIFImage pasted;
    ASSERT_TRUE(PasteGifFromClipboard(pasted, *clipboard));
    EXPECT_EQ(pasted.GetCount(), 2);
    EXPECT_TRUE(pasted.GetFrame(0).HasBitmap()); // the plain picture, not decoded
    EXPECT_FALSE(pasted.GetFrame(1).HasBitmap());
    // Frame 1 has no bitmap until GetBitmap decodes one from the pasted data.
    EXPECT_EQ(pasted.GetFrame(1).GetBitmap()->Row(1)[1], 9);

    clipboard->clear();
    // With the clipboard cleared, pasting reports false.
    EXPECT_FALSE(PasteGifFromClipboard(pasted, *clipboard));
}

} // namespace
