#pragma once
// Rectangles of true-colour TIFF files decoded strip by strip (or tile by tile), so that a
// rectangle of a huge file costs the strips it lies in, not the whole picture. Built with
// libtiff when it is found; without it every call answers kErrorFormat and the loads fall
// back to Qt's image reader.

#include "platform/imagelib/BitmapHandle.h"

#include <string>

namespace imagelib::detail {

// kSuccess with a 24-bit picture of width x height; kErrorFormat when the file is not an
// 8-bit RGB TIFF without extra samples (the caller then decodes it another way); another
// error when the file is damaged or the rectangle lies outside the picture.
int LoadTiffRect(const std::string& fileName, BitmapHandle& handle, int left, int top, int width,
                 int height);

// libtiff reports problems on stderr by default; our readers and writers report them by their
// results. Called before each use; once is enough.
void SilenceLibtiff();

} // namespace imagelib::detail
