#pragma once
// Whether the process's error output is a terminal (progress lines are drawn only there).

namespace core {

bool ErrorOutputIsTerminal();

} // namespace core
