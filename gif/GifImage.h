#pragma once
// The GIF picture: reads GIF87a/GIF89a files into frames that keep their compressed data as
// read, decodes a frame into a bitmap on first use, and writes the frames back out.
// Every failure is a core::EInvalidGraphicOperation with a fixed message (core::EReadError
// "Stream read error" for data cut short).

#include "core/MemoryStream.h"
#include "core/StringList.h"
#include "gif/ColorReduce.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapGraphic.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/Color.h"
#include "platform/gdi/Graphic.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TGIFImage;

enum class TGIFVersion { gvUnknown, gv87a, gv89a };
enum class TDisposalMethod : std::uint8_t {
    dmUndefined,
    dmLeave,
    dmRestoreBackground,
    dmRestorePrevious,
    dmReserved4,
    dmReserved5,
    dmReserved6,
    dmReserved7
};

// When true damaged data is tolerated (the frame is marked corrupted and keeps what could be
// decoded); when false it raises the matching error.
extern bool GIFLoadCorrupted;

std::string GIFVersionName(TGIFVersion version);

// A colour table: the first Count of 256 RGB triples (red first) are used.
struct TGIFColorTable {
    std::uint32_t Count = 0;
    std::array<std::uint8_t, 768> Colors{};

    gdi::ColorRef Color(int index) const;
    // The first entry equal to color, or -1.
    int IndexOf(gdi::ColorRef color) const;
    // The smallest bit count (1..8) whose power of two holds Count.
    int Bits() const;
    void Clear() { *this = {}; }
};

// Shared data of an image.
struct TGIFData {
    core::StringList Comment;
    std::uint8_t AspectRatio = 0;
    std::uint8_t BitsPerPixel = 0;
    std::uint8_t ColorResolution = 0;
    TGIFColorTable ColorTable;
};

// Shared data of one frame.
struct TGIFItem {
    // The compressed raster data as in the file: code size byte, sub-blocks, terminator.
    std::optional<std::vector<std::uint8_t>> ImageData;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t PackedFields = 0;
    std::uint8_t BitsPerPixel = 0;
    TGIFColorTable ColorTable;
};

enum class TExtensionKind { ekGraphicControl, ekPlainText, ekApplication, ekComment };

// One extension block kept with a frame.
struct TExtension {
    TExtensionKind Kind = TExtensionKind::ekComment;
    // The block-size byte and the bytes it announces (at most 12), as read.
    std::vector<std::uint8_t> Fixed;
    // One line per data sub-block.
    core::StringList Data;

    std::uint8_t Label() const;
    // Graphic control fields; 0 when the fixed part is too short.
    std::uint8_t Packed() const { return Fixed.size() > 1 ? Fixed[1] : 0; }
    std::uint16_t Delay() const;
    std::uint8_t TransparentIndex() const { return Fixed.size() > 4 ? Fixed[4] : 0; }
};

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
    friend class GifReader;

    TGIFItem& MutableItem();
    // Records that the frame's bitmap holds pixels decoded from its data (0: none), keeping
    // the owner's running total of decoded pixels.
    void ChargePixels(std::int64_t pixels);
    void ApplyGraphicControl();
    bool WritesLocalTable() const;
    void Decode();

    TGIFImage* owner_;
    std::vector<gdi::RGBQuad> palette_;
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

// A picture of the framework: OnChange follows every change, OnProgress reports decoding and
// encoding; Transparent is set on creation.
class TGIFImage : public gdi::Graphic {
public:
    TGIFImage();
    ~TGIFImage() override;

    // The framework graphic's operations.
    void Draw(gdi::Canvas& canvas, const gdi::Rect& rect) const override;
    bool Empty() const override { return GetEmpty(); }
    int Width() const override;
    int Height() const override;
    // Always refused: "Cannot change the Size of a GIF image".
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    // Reads from the position to the end and decodes the first frame.
    void LoadFromStream(core::Stream& source) override;
    // Writes without the length prefix (frames without data are encoded first).
    void SaveToStream(core::Stream& target) const override;
    std::span<const gdi::RGBQuad> Palette() const override;

    void ReadStream(std::int64_t size, core::Stream& source, bool decodeFirst);
    void WriteStream(core::Stream& target, bool writeLength);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    // The stored form: a 32-bit little-endian byte count, then a complete GIF file.
    void WriteData(core::Stream& target) { WriteStream(target, true); }
    void ReadData(core::Stream& source);

    int GetCount() const { return static_cast<int>(frames_.size()); }
    TGIFFrame& GetFrame(int index) const;
    int AddFrame(const gdi::Bitmap& bitmap, gdi::ColorRef transparentColor = gdi::clNone);
    int AddFrame(const TGIFFrame& frame);
    void DeleteFrame(int index);
    void MoveFrame(int from, int to);
    int FrameIndex() const { return frameIndex_; }
    void SetFrameIndex(int index);
    const gdi::Bitmap* GetBitmap();
    void DecodeAllFrames();
    void EncodeAllFrames();
    void Clear();

    TGIFVersion Version() const { return version_; }
    const TGIFData& Data() const { return *data_; }
    gdi::ColorRef GetBackgroundColor() const { return backgroundColor_; }
    // The background index of the screen descriptor as read (0 for a new image).
    int BackgroundIndex() const { return backgroundIndex_; }
    void SetBackgroundColor(gdi::ColorRef color);
    bool Looping() const { return looping_; }
    void SetLooping(bool looping);
    std::uint16_t RepeatCount() const { return repeatCount_; }
    void SetRepeatCount(int count);
    core::StringList GetComment() const { return data_->Comment; }
    void SetComment(const core::StringList& comment);
    bool GetCorrupted() const;
    gdi::ColorRef GetTransparentColor() const;
    std::uint16_t GetScreenWidth() const { return frames_.empty() ? 0 : screenWidth_; }
    std::uint16_t GetScreenHeight() const { return frames_.empty() ? 0 : screenHeight_; }
    int GetGlobalColorCount() const { return static_cast<int>(data_->ColorTable.Count); }
    TPixelFormat GetPixelFormat();
    void Grayscale(bool forceEncoding);
    void UpdateScreenSize();

    bool GetEmpty() const;
    int GetWidth() const { return Width(); }
    int GetHeight() const { return Height(); }
    bool GetTransparent() const;

    void Assign(const TGIFImage* source);
    void Assign(const TGIFFrame& frame);
    void Assign(const gdi::Bitmap& bitmap);
    // Another GIF image, a GIF frame's owner, a bitmap picture (one frame) or nullptr (empty).
    // Animated cursors have no picture class here and are not taken.
    void Assign(const gdi::Graphic* source);
    void Assign(std::nullptr_t) { Clear(); }
    void AssignTo(gdi::Bitmap& target);
    void AssignTo(gdi::BitmapGraphic& target);

    void DoProgress(gdi::ProgressStage stage, int percent, const std::string& message);
    void Changed() override;

private:
    friend class TGIFFrame;
    friend class GifReader;

    TGIFData& MutableData();
    void Reset();

    // Pixels held by the frames' decoded bitmaps together (declared before frames_, whose
    // destruction counts them out again).
    std::int64_t decodedPixels_ = 0;
    std::shared_ptr<TGIFData> data_;
    TGIFVersion version_ = TGIFVersion::gvUnknown;
    std::vector<std::unique_ptr<TGIFFrame>> frames_;
    int frameIndex_ = -1;
    std::uint16_t screenWidth_ = 0;
    std::uint16_t screenHeight_ = 0;
    gdi::ColorRef backgroundColor_ = gdi::clNone;
    std::uint8_t backgroundIndex_ = 0;
    bool looping_ = false;
    bool corrupted_ = false;
    std::uint16_t repeatCount_ = 1;
};
