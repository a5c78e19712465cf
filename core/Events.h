#pragma once
// Event properties: a callable stored in a member named "On…", called only when assigned,
// with the sender first. Events with a "Handled" flag take it as bool&.

#include <functional>

class QObject;

namespace core {

using NotifyEvent = std::function<void(QObject* sender)>;

// Calls an event when it is assigned; the common "if (OnX) OnX(this, …)" in one place.
template <typename Event, typename... Args> void Fire(const Event& event, Args&&... args) {
    if (event) {
        event(std::forward<Args>(args)...);
    }
}

} // namespace core
