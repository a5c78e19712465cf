/*
 * Moves GIF images between a TGIFImage and the system clipboard in two forms at once: a plain
 * image of the first frame that any program can paste, and the stored byte form under
 * kGifClipboardFormat. Copying builds the MIME data completely before handing it to the clipboard.
 * Pasting first checks the format through ClipboardHasGif, then reads the 32-bit length that opens
 * the stored form and lets the image read the GIF data after it. Last, a plain image found beside
 * the data is laid over the first frame as its ready picture.
 */
#include "gif/GifClipboard.h"

#include "core/MemoryStream.h"
#include "gif/GifImage.h"
#include "platform/gdi/QtImage.h"

#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <memory>

void CopyGifToClipboard(TGIFImage& image, QClipboard& clipboard) {
    if (image.GetCount() == 0) {
        return;
    }
    auto mime = std::make_unique<QMimeData>();
    const gdi::Bitmap* first = image.GetFrame(0).GetBitmap();
    if (first != nullptr && !first->Empty()) {
        mime->setImageData(gdi::ToQImage(*first));
    }
    // The stored form is written only when every frame still has its compressed data; if any frame
    // holds just a bitmap, the clipboard gets the picture alone.
    bool allData = true;
    for (int i = 0; i < image.GetCount(); ++i) {
        allData = allData && image.GetFrame(i).Item().ImageData.has_value();
    }
    if (allData) {
        core::MemoryStream stored;
        image.WriteData(stored);
        const auto bytes = stored.Bytes();
        mime->setData(kGifClipboardFormat, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size())));
    }
    // release hands the MIME object to the clipboard, which owns it from then on; the unique_ptr
    // only guards the steps before.
    clipboard.setMimeData(mime.release());
}

bool ClipboardHasGif(const QClipboard& clipboard) {
    const QMimeData* mime = clipboard.mimeData();
    return mime != nullptr && mime->hasFormat(kGifClipboardFormat);
}

bool PasteGifFromClipboard(TGIFImage& image, const QClipboard& clipboard) {
    if (!ClipboardHasGif(clipboard)) {
        return false;
    }
    const QMimeData* mime = clipboard.mimeData();
    const QByteArray data = mime->data(kGifClipboardFormat);
    core::MemoryStream stream(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                      static_cast<std::size_t>(data.size())));
    std::uint8_t length[4] = {};
    stream.ReadBuffer(length, 4);
    // Little-endian: the bytes 10 00 00 00 give a size of 16. The top byte is cast before its
    // shift by 24 so that the result stays unsigned.
    const std::uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) |
                               (static_cast<std::uint32_t>(length[3]) << 24);
    image.ReadStream(size, stream, false);
    // The plain image replaces only frame 0's bitmap through SetPicture, so that frame is not
    // decoded while its compressed data stays for writing.
    if (mime->hasImage() && image.GetCount() > 0) {
        const QImage picture = qvariant_cast<QImage>(mime->imageData());
        if (!picture.isNull()) {
            TGIFFrame& frame = image.GetFrame(0);
            frame.SetPicture(gdi::FromQImage(picture));
        }
    }
    return true;
}
