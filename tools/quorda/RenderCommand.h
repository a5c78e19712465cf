#pragma once
// quorda render FILE.qvl OUT.png --size WxH [--zoom IN:OUT] [--position X,Y]
//               [--grid GAP[,MARK]] [--repeat]
// What the layered view control of that size shows of the layer file, written as a 24-bit
// PNG without a display: the composed layers at the zoom, scrolled to the position (kept
// inside the picture as the view keeps it), the control's colour beside and below the
// picture, and the grid in black with every MARK-th line in red. --repeat: what the pattern
// repeat view shows of a file of one layer (the picture anchored at the bottom and tiled,
// Y counted from the bottom row). Returns an exit code of
// Cli.h; failures write one line "quorda: reason" to err.

#include <ostream>
#include <string>
#include <vector>

namespace quorda {

int Render(const std::vector<std::string>& arguments, std::ostream& err);

} // namespace quorda
