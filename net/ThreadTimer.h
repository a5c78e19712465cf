#pragma once
// TThreadTimer: the session's time-out source, a repeating timer on the user-interface thread's
// event loop. It uses no thread of its own.

#include "core/Component.h"
#include "core/Events.h"

#include <cstdint>

class QTimer;

class TThreadTimer : public core::Component {
    Q_OBJECT

public:
    explicit TThreadTimer(QObject* owner = nullptr);
    ~TThreadTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t interval);
    const core::NotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(core::NotifyEvent handler);

protected:
    // Called on every tick; calls OnTimer with this timer as sender.
    virtual void Timer();
    // Restarts or stops the timer after a change of Enabled, Interval or OnTimer.
    void UpdateTimer();

private:
    void Tick();

    std::uint32_t interval_ = 1000;
    QTimer* timer_ = nullptr; // child of this component
    core::NotifyEvent onTimer_;
    bool enabled_ = true;
};
