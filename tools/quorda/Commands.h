#pragma once
// The commands of quorda, the image library's command-line tool, as one table: each row's
// name, synopsis and help make its lines of `quorda --help`, and Run dispatches to its run
// function. The commands themselves:
//   info FILE, thumbnail, export                  here
//   pack, compose, info on layer files            LayerCommands.h
//   fill                                          FillCommand.h
//   render                                        RenderCommand.h
// Every failure prints one line "quorda: <reason>" to err and gives a non-zero exit code (Cli.h).
// A layer file with damaged parts is still read and the output written, with one line per
// damaged layer on err and exit code 3.

#include "tools/quorda/Cli.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorda {

// Where a command writes, and whether err is a terminal that may show progress.
struct Io {
    std::ostream& out;
    std::ostream& err;
    bool progressToTerminal;
};

struct Command {
    std::string_view name;
    // The command line after "quorda "; a new line continues it below.
    std::string_view synopsis;
    // What it does, in lines of at most 52 columns.
    std::string_view help;
    // The arguments after the command's name; returns an exit code of Cli.h.
    int (*run)(const std::vector<std::string>& arguments, const Io& io);
};

// The table, in the order --help lists it.
std::span<const Command> Commands();

// The text of --help: the commands of the table, the environment and the exit codes.
std::string Usage();

// Runs the command line without the program name. progressToTerminal: show the progress of
// long loads on err (the tool passes whether err is a terminal).
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        bool progressToTerminal);

} // namespace quorda
