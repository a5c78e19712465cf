#pragma once
// What changed in the viewer's document, as the window announces it to its panels with the
// document's view (ViewerWindow::documentChanged).

namespace viewer {

enum class DocumentChange {
    Closed, // the document is about to go: drop every pointer into it
    Opened, // a new document is shown
    Layers, // layers added, removed, reordered, shown, hidden or selected
    Pixels, // the current layer's pixels changed
    Undone, // a layer's pixels were taken back, and that layer became the current one
};

} // namespace viewer
