#pragma once
// quorda fill IMAGE X Y RRGGBB OUT.png: the picture as the bottom layer of a layer stack, the
// 4-connected area of pixels of the seed's colour filled with RRGGBB, written as a 24-bit PNG.
// Returns an exit code of Cli.h; failures write one line "quorda: reason" to err.

#include <ostream>
#include <string>
#include <vector>

namespace quorda {

int Fill(const std::vector<std::string>& arguments, std::ostream& err);

} // namespace quorda
