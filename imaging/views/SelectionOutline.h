#pragma once
// The crawling selection outline shared by the views: when a bitmap counts as busy (its
// outline is then left alone), the next frame phase, and the framing of a bitmap's region on a
// device context with one of the eight frame patterns.

#include "imaging/storage/TQuordaBitmap.h"
#include "imaging/storage/TUnionBitmap.h"
#include "imaging/views/FrameRegions.h"

#include "platform/imagelib/Display.h"

#include "platform/gdi/Bitmap.h"
#include "platform/gdi/DeviceContext.h"

namespace views {

// A bitmap is busy while a context of it is out or its row access is open.
bool SelectionBusy(const TQuordaBitmap& bitmap);
// A union bitmap is busy while its row access is open or its selection Mask is busy.
bool SelectionBusy(const TUnionBitmap& bitmap);

// The phase after phase, in 0 .. 7 (any int is taken modulo 8).
int NextFramePhase(int phase);

// Frames the region of handle, mapped by transform, one pixel wide on dc with frame pattern
// phase: through the imaging layer (useRegionFrame), or here with a pattern brush of pattern
// (the same picture). False when there is no region or no pattern, or the drawing failed.
bool FrameSelection(gdi::DeviceContext& dc, const imagelib::BitmapHandle& handle,
                    const imagelib::RegionTransform& transform, int phase, bool useRegionFrame,
                    const gdi::Bitmap* pattern);

} // namespace views
