#pragma once
// The parts of a bitmap handle that only the imaging calls see.

#include "platform/imagelib/BitmapHandle.h"

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Region.h"

#include <memory>
#include <optional>
#include <vector>

namespace imagelib {

struct BitmapHandle::Private {
    std::optional<gdi::Region> region; // in bitmap pixels
    // Contexts handed out on the bitmap; they draw into handle.pixels.
    std::vector<std::unique_ptr<gdi::DeviceContext>> contexts;
};

namespace detail {
inline BitmapHandle::Private& State(BitmapHandle& handle) {
    if (!handle.state) {
        handle.state = std::make_unique<BitmapHandle::Private>();
    }
    return *handle.state;
}
} // namespace detail

} // namespace imagelib
