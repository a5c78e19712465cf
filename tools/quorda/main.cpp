// quorda: the image library's command-line tool (see Commands.h).

#include "core/Terminal.h"
#include "tools/quorda/Commands.h"

#include <iostream>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return quorda::Run(arguments, std::cout, std::cerr, core::ErrorOutputIsTerminal());
}
