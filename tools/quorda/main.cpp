// quorda: the image library's command-line tool (see Commands.h).

#include "core/Terminal.h"
#include "tools/quorda/Commands.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // Under a file-size limit a write then fails with its reason, so that the partial output is
    // removed and one line says why, instead of the signal ending the program mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return quorda::Run(arguments, std::cout, std::cerr, core::ErrorOutputIsTerminal());
}
