#pragma once
// The subcommands of quorda on layer files (.qvl):
//   quorda pack OUT.qvl [--depth 8|24] [--flat] IMAGE...   a layer file of the pictures
//   quorda compose FILE.qvl OUT.png                        the composed picture as a PNG
//   quorda info FILE.qvl                                   version, depth and the layers
// Each returns an exit code of Commands.h and writes one line "quorda: FILE: reason" to err
// on failure.

#include <ostream>
#include <string>
#include <vector>

namespace quorda {

int Pack(const std::vector<std::string>& arguments, std::ostream& err);
int Compose(const std::vector<std::string>& arguments, std::ostream& err);
int LayerInfo(const std::string& fileName, std::ostream& out, std::ostream& err);
// Whether the file begins like a layer file.
bool IsLayerFile(const std::string& fileName);

} // namespace quorda
