/*
 * Keeps the modified flag and forwards change and progress notifications to the callbacks when
 * they are set.
 */
#include "platform/gdi/Graphic.h"

namespace gdi {

void Graphic::SetTransparent(bool value) {
    // Setting the same value raises no change notification.
    if (value != transparent_) {
        transparent_ = value;
        Changed();
    }
}

void Graphic::Changed() {
    modified_ = true;
    if (OnChange) {
        OnChange(*this);
    }
}

void Graphic::Progress(ProgressStage stage, int percentDone, bool redrawNow, const Rect& area,
                       std::string_view message) {
    if (OnProgress) {
        OnProgress(*this, stage, percentDone, redrawNow, area, message);
    }
}

} // namespace gdi
