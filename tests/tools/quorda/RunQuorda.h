#pragma once
// Runs the quorda tool in the test's process, as the command line would, without a terminal.

#include "tools/quorda/Commands.h"

#include <sstream>
#include <string>
#include <vector>

namespace quorda_test {

struct Result {
    int code;
    std::string out;
    std::string err;
};

inline Result Quorda(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = quorda::Run(arguments, out, err, false);
    return {code, out.str(), err.str()};
}

} // namespace quorda_test
