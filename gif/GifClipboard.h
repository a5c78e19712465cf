#pragma once
// GIF images on the clipboard: the MIME type "image/gif" carries the stored form (32-bit
// length, then the GIF file), and the first frame goes along as an ordinary image so that
// other programs can paste it.

class TGIFImage;
class QClipboard;

inline constexpr char kGifClipboardFormat[] = "image/gif";

// Puts the first frame's picture and, when every frame has its compressed data, the GIF data
// on the clipboard. Nothing for an empty image.
void CopyGifToClipboard(TGIFImage& image, QClipboard& clipboard);
// Reads the GIF data without decoding; a plain image also on the clipboard becomes the first
// frame's picture. False when the clipboard holds no GIF data.
bool PasteGifFromClipboard(TGIFImage& image, const QClipboard& clipboard);
bool ClipboardHasGif(const QClipboard& clipboard);
