#pragma once
// The picture of the window for the README: a document (the given file, or a woven demo
// pattern made on the spot, with two layers and an outlined fill), the window grabbed into a
// PNG.

#include <QString>

namespace viewer {

class ViewerWindow;

// Returns the program's exit code: 0 when out was written.
int TakeScreenshot(ViewerWindow& window, const QString& file, const QString& out);

} // namespace viewer
