#include "net/ThreadTimer.h"

#include "core/Application.h"
#include "core/Exception.h"

#include <QTimer>
#include <climits>

TThreadTimer::TThreadTimer(QObject* owner) : Component(owner), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
}

TThreadTimer::~TThreadTimer() {
    timer_->stop();
}

void TThreadTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    UpdateTimer();
}

void TThreadTimer::SetInterval(std::uint32_t interval) {
    if (interval == interval_) {
        return;
    }
    interval_ = interval;
    UpdateTimer();
}

void TThreadTimer::SetOnTimer(core::NotifyEvent handler) {
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TThreadTimer::UpdateTimer() {
    timer_->stop();
    if (interval_ != 0 && enabled_ && onTimer_) {
        const auto period =
            interval_ > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(interval_);
        timer_->start(period);
        // A thread without an event loop gets no timer: Qt then hands out no timer id, while
        // isActive() may still say true. A wait whose time-out cannot run must not begin.
        if (timer_->timerId() <= 0) {
            throw core::Exception("No Timer");
        }
    }
}

void TThreadTimer::Timer() {
    core::Fire(onTimer_, this);
}

void TThreadTimer::Tick() {
    // An exception must not unwind through the event loop: it goes to the standard report.
    try {
        Timer();
    } catch (const std::exception& error) {
        core::Application::ShowException(error);
    }
}
