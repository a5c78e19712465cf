// Temporary: entry points whose implementation is on its way.
#include "core/Exception.h"
#include "platform/gdi/BmpFile.h"
#include "platform/gdi/Convert.h"
#include "platform/gdi/Draw.h"
#include "platform/gdi/Raster.h"
#include "platform/gdi/Region.h"
#include "platform/gdi/Text.h"

namespace gdi {
namespace {
// Each entry point below ignores its arguments and calls this function. Every call therefore
// throws core::EInvalidGraphicOperation and none returns normally, so callers must be ready to
// handle the exception.
[[noreturn]] void NotYet() {
    throw core::EInvalidGraphicOperation("Not implemented yet");
}
} // namespace
// Building a Region from a rectangle throws, and so do FromRects and Combine. No Region can be
// obtained through these paths.
Region::Region(const Rect&) {
    NotYet();
}
Region Region::FromRects(std::span<const Rect>) {
    NotYet();
}
Region Region::Combine(const Region&, const Region&, RegionCombine) {
    NotYet();
}
RegionKind Region::Kind() const {
    NotYet();
}
Rect Region::Bounds() const {
    NotYet();
}
std::vector<Rect> Region::Rects() const {
    NotYet();
}
bool Region::Contains(int, int) const {
    NotYet();
}
bool Region::Intersects(const Rect&) const {
    NotYet();
}
void Region::Offset(int, int) {
    NotYet();
}
Region Region::Scaled(int, int, int, int) const {
    NotYet();
}
// The fill, frame, shape and line calls from here through Polyline throw before touching the
// context, so its bitmap stays unchanged.
void FillRect(DeviceContext&, const Rect&, const Brush&) {
    NotYet();
}
void InvertRect(DeviceContext&, const Rect&) {
    NotYet();
}
void FrameRect(DeviceContext&, const Rect&, const Brush&) {
    NotYet();
}
void Rectangle(DeviceContext&, int, int, int, int) {
    NotYet();
}
void Ellipse(DeviceContext&, int, int, int, int) {
    NotYet();
}
void LineTo(DeviceContext&, int, int) {
    NotYet();
}
void Polyline(DeviceContext&, std::span<const Point>) {
    NotYet();
}
// GetPixel and SetPixel throw as well, so no colour is read, written or returned.
ColorRef GetPixel(const DeviceContext&, int, int) {
    NotYet();
}
ColorRef SetPixel(DeviceContext&, int, int, ColorRef) {
    NotYet();
}
void FillRgn(DeviceContext&, const Region&, const Brush&) {
    NotYet();
}
void PaintRgn(DeviceContext&, const Region&) {
    NotYet();
}
void InvertRgn(DeviceContext&, const Region&) {
    NotYet();
}
void FrameRgn(DeviceContext&, const Region&, const Brush&, int, int) {
    NotYet();
}
// Text output and measuring throw, through both the context overload and the font overload.
void TextOut(DeviceContext&, int, int, std::string_view) {
    NotYet();
}
Size GetTextExtent(const DeviceContext&, std::string_view) {
    NotYet();
}
Size GetTextExtent(const Font&, std::string_view) {
    NotYet();
}
// BMP reading and encoding throw whether given a stream or bytes, and the stream is neither read
// nor written.
Bitmap ReadBmp(core::Stream&) {
    NotYet();
}
Bitmap ReadBmp(std::span<const std::uint8_t>) {
    NotYet();
}
void WriteBmp(core::Stream&, const Bitmap&, BmpRowOrder) {
    NotYet();
}
std::vector<std::uint8_t> EncodeBmp(const Bitmap&, BmpRowOrder) {
    NotYet();
}
} // namespace gdi
