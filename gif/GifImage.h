#pragma once
// The GIF picture: reads GIF87a/GIF89a files into frames that keep their compressed data as
// read, decodes a frame into a bitmap on first use, and writes the frames back out.
// Every failure is a core::EInvalidGraphicOperation with a fixed message (core::EReadError
// "Stream read error" for data cut short).

#include "core/Stream.h"
#include "core/StringList.h"
#include "gif/ColorReduce.h"
#include "gif/GifData.h"
#include "gif/GifFrame.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/BitmapGraphic.h"
#include "platform/gdi/Canvas.h"
#include "platform/gdi/Color.h"
#include "platform/gdi/Graphic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    friend struct gif::ReadContext;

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
