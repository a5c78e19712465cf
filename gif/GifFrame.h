#pragma once
// TGIFFrame: one frame of a GIF picture. It keeps its compressed data as read, decodes it into
// a bitmap on first use, and encodes a bitmap given to it when the picture is written.

#include "core/MemoryStream.h"
#include "core/StringList.h"
#include "gif/GifData.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapGraphic.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/Color.h"
#include "platform/gdi/Graphic.h"

#include <cstdint>
#include <memory>
#include <vector>

class TGIFImage;

namespace gif {
// The reader's working state, private to the reader's source file.
struct ReadContext;
} // namespace gif

class TGIFFrame {
public:
    explicit TGIFFrame(TGIFImage* owner);
    ~TGIFFrame();
    TGIFFrame(const TGIFFrame&) = delete;
    TGIFFrame& operator=(const TGIFFrame&) = delete;

    TGIFImage* Owner() const { return owner_; }
    const TGIFItem& Item() const { return *item_; }
    const std::vector<TExtension>* Extensions() const { return extensions_.get(); }

    // The decoded picture, made on first use (nullptr when there is nothing to decode). The
    // decoded frames of one image hold at most 2^28 pixels together; a frame beyond that
    // raises "GIF image is too large" until other frames free their bitmaps.
    const gdi::Bitmap* GetBitmap();
    bool HasBitmap() const { return bitmap_ != nullptr; }
    // The decoded picture as a bitmap file image.
    std::unique_ptr<core::MemoryStream> SaveToBitmapStream();
    // Draws the picture stretched into rect, with the transparent colour left out when asked.
    void Draw(gdi::Canvas& canvas, const gdi::Rect& rect, bool transparent);

    // Rows decoded completely, in the order the data delivers them (interlace passes); -1
    // before decoding.
    int DecodedRows() const { return decodedRows_; }
    // Throws away the bitmap so that the next GetBitmap decodes again.
    void FreeBitmap();

    int GetWidth() const;
    int GetHeight() const;
    int GetColorCount() const { return static_cast<int>(item_->ColorTable.Count); }
    int Left() const { return left_; }
    int Top() const { return top_; }
    bool Interlaced() const { return interlaced_; }
    bool Corrupted() const { return corrupted_; }
    bool IsGrayscale() const { return grayscale_; }
    bool LocalColors() const { return localColors_; }
    gdi::ColorRef TransparentColor() const { return transparentColor_; }
    // The transparent index as the graphic control extensions give it, or -1.
    int TransparentIndex() const;
    std::uint16_t AnimateInterval() const { return animateInterval_; }
    TDisposalMethod DisposalMethod() const { return disposalMethod_; }

    void SetAnimateInterval(std::uint16_t milliseconds);
    void SetDisposalMethod(TDisposalMethod method);
    void SetTopLeft(int left, int top);
    void SetTransparentColor(gdi::ColorRef color);
    core::StringList GetComment() const;
    void SetComment(const core::StringList& comment);
    void GrayscaleImage(bool forceEncoding);

    // Sets the frame's picture (the compressed data is made again when written).
    void SetBitmap(const gdi::Bitmap& bitmap, gdi::ColorRef transparentColor = gdi::clNone);
    // Gives the frame a ready picture beside its compressed data, which is then not decoded.
    void SetPicture(const gdi::Bitmap& bitmap);
    // Encodes the bitmap into image data and a colour table.
    void EncodeRasterData();
    void EncodeBitmapStream(const gdi::Bitmap& bitmap);
    void UpdateExtensions();
    void WriteImageDescriptor(core::Stream& stream) const;
    void WriteLocalColorMap(core::Stream& stream) const;
    void WriteRasterData(core::Stream& stream) const;

    // Takes another frame (sharing its data), the current frame of an image, or a bitmap.
    void Assign(const TGIFFrame& source);
    void Assign(const TGIFImage& source);
    void Assign(const gdi::Bitmap& bitmap, gdi::ColorRef transparentColor = gdi::clNone);
    // Any other picture: a bitmap picture is taken as it is; anything else is drawn onto a
    // magenta true-colour bitmap of its size. A transparent picture gives the frame a
    // transparent colour (the bitmap's own, or the fill colour).
    void Assign(const gdi::Graphic& graphic);
    // Hands the frame's picture to a bitmap; transparentColor receives the frame's.
    void AssignTo(gdi::Bitmap& target, gdi::ColorRef* transparentColor = nullptr);
    // A bitmap picture gets the frame's picture and, when it has one, its transparent colour.
    void AssignTo(gdi::BitmapGraphic& target);

private:
    friend class TGIFImage;
    friend struct gif::ReadContext;

    TGIFItem& MutableItem();
    // Records that the frame's bitmap holds pixels decoded from its data (0: none), keeping
    // the owner's running total of decoded pixels.
    void ChargePixels(std::int64_t pixels);
    void ApplyGraphicControl();
    bool WritesLocalTable() const;
    void Decode();

    TGIFImage* owner_;
    std::unique_ptr<gdi::Bitmap> bitmap_;
    std::shared_ptr<TGIFItem> item_;
    std::unique_ptr<std::vector<TExtension>> extensions_;
    int left_ = 0;
    int top_ = 0;
    bool interlaced_ = false;
    bool corrupted_ = false;
    bool grayscale_ = false;
    gdi::ColorRef transparentColor_ = gdi::clNone;
    std::uint16_t animateInterval_ = 0;
    TDisposalMethod disposalMethod_ = TDisposalMethod::dmUndefined;
    bool localColors_ = false;
    int decodedRows_ = -1;
    std::int64_t chargedPixels_ = 0;
};
