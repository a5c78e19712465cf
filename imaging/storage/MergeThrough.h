#pragma once
// Draws a picture over another through a mask: target = (target AND mask) OR (source AND NOT
// mask) on the stored values, over the whole picture.
//
// The union bitmap's tile merge leaves out the tiles of the source that were never drawn on.
// Those still stand for the source's blank colour, and where the mask covers them that colour
// must show; such tiles are combined here row by row.

#include "imaging/storage/TUnionBitmap.h"

bool MergeThrough(TUnionBitmap& target, TUnionBitmap& source, TUnionBitmap& mask);
