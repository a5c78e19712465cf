/*
 * Tests standard error with isatty.
 */
#include "core/Terminal.h"

#include <unistd.h>

namespace core {

bool ErrorOutputIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace core
