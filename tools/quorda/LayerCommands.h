#pragma once
// The subcommands of quorda on layer files (.qvl):
//   quorda pack OUT.qvl [--depth 8|24] [--flat] IMAGE...   a layer file of the pictures
//   quorda compose FILE.qvl OUT                            the composed picture, band by band,
//                                                          as TIFF, PNG or BMP (see Commands.h)
//   quorda info FILE.qvl                                   version, depth and the layers
// Each returns an exit code of Cli.h and writes one line "quorda: FILE: reason" to err
// on failure. A damaged file is read as far as it goes: the output is written, each damaged
// layer is one line "quorda: FILE: layer 2 "Flowers": 3 damaged tiles, shown blank" on err,
// and the exit code is kExitDamaged.

#include "imaging/layers/QvlFile.h"

#include <ostream>
#include <string>
#include <vector>

namespace quorda {

int Pack(const std::vector<std::string>& arguments, std::ostream& err);
int Compose(const std::vector<std::string>& arguments, std::ostream& err, bool progressToTerminal);
int LayerInfo(const std::string& fileName, std::ostream& out, std::ostream& err);
// Whether the file begins like a layer file.
bool IsLayerFile(const std::string& fileName);

// Reads a layer file for a command; false after one line on err when it cannot be read.
bool ReadLayerFile(const std::string& fileName, QVLayerStack& stack, qvl::Header& header,
                   LayerFileReport& report, std::ostream& err);
// The exit code once the output is written: kExitOk, or kExitDamaged after one line per
// damaged layer on err.
int Finished(const std::string& fileName, const LayerFileReport& report, std::ostream& err);

} // namespace quorda
