#include "gif/FrameTimer.h"

#include "core/Application.h"
#include "core/Exception.h"
#include "core/ThreadPriority.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

// State the worker thread shares with the control's thread.
struct TFrameTimer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool running = false; // enabled, an interval and an event: the thread ticks
    bool ending = false;
    bool syncEvent = true;
    std::uint32_t interval = 1000;
    TThreadPriority priority = TThreadPriority::tpNormal;
    // Completion of a Synchronize call in flight.
    std::condition_variable synchronized;
    std::uint64_t syncRequested = 0;
    std::uint64_t syncDone = 0;
};

TFrameTimer::TFrameTimer(QObject* owner)
    : core::Component(owner), shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([this] { ThreadMain(); });
}

TFrameTimer::~TFrameTimer() {
    Shutdown();
}

void TFrameTimer::Shutdown() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->ending = true;
    }
    shared_->wake.notify_all();
    shared_->synchronized.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    windowTimer_.reset();
}

void TFrameTimer::SetEnabled(bool value) {
    if (value != enabled_) {
        enabled_ = value;
        UpdateTimer();
    }
}

void TFrameTimer::SetInterval(std::uint32_t milliseconds) {
    if (milliseconds != interval_) {
        interval_ = milliseconds;
        UpdateTimer();
    }
}

void TFrameTimer::SetOnTimer(core::NotifyEvent handler) {
    {
        // A tick in the timer thread may be reading it.
        const std::lock_guard lock(shared_->mutex);
        onTimer_ = std::move(handler);
    }
    UpdateTimer();
}

void TFrameTimer::SetThreaded(bool value) {
    if (value != threaded_) {
        threaded_ = value;
        UpdateTimer();
    }
}

void TFrameTimer::SetThreadPriority(TThreadPriority priority) {
    if (priority != priority_) {
        priority_ = priority;
        UpdateTimer();
    }
}

bool TFrameTimer::SyncEvent() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->syncEvent;
}

void TFrameTimer::SetSyncEvent(bool value) {
    const std::lock_guard lock(shared_->mutex);
    shared_->syncEvent = value;
}

void TFrameTimer::UpdateTimer() {
    bool active = false;
    {
        const std::lock_guard lock(shared_->mutex);
        active = interval_ != 0 && enabled_ && static_cast<bool>(onTimer_) && !shared_->ending;
        shared_->interval = interval_;
        shared_->priority = priority_;
        shared_->running = threaded_ && active;
    }
    shared_->wake.notify_all();

    if (threaded_ || !active) {
        windowTimer_.reset();
        return;
    }
    if (!windowTimer_) {
        windowTimer_ = std::make_unique<QTimer>();
        QObject::connect(windowTimer_.get(), &QTimer::timeout, this, [this] { Timer(); });
    }
    windowTimer_->start(static_cast<int>(std::min<std::uint32_t>(interval_, INT32_MAX)));
}

void TFrameTimer::Timer() {
    core::Fire(onTimer_, this);
}

namespace {

// The niceness of a priority, for a thread that started at the given niceness.
int NicenessOf(TThreadPriority priority, int started) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return core::kLowestNiceness;
    case TThreadPriority::tpLowest:
        return started + 10;
    case TThreadPriority::tpLower:
        return started + 5;
    case TThreadPriority::tpNormal:
        return started;
    case TThreadPriority::tpHigher:
        return started - 5;
    case TThreadPriority::tpHighest:
        return started - 10;
    case TThreadPriority::tpTimeCritical:
        return core::kHighestNiceness;
    }
    return started;
}

} // namespace

void TFrameTimer::ThreadMain() {
    const int started = core::CurrentThreadNiceness();
    TThreadPriority applied = TThreadPriority::tpNormal;
    std::unique_lock lock(shared_->mutex);
    for (;;) {
        shared_->wake.wait(lock, [&] { return shared_->ending || shared_->running; });
        if (shared_->ending) {
            return;
        }
        // A thread's niceness is set by the thread itself. A refused raise is not tried again
        // until the priority changes.
        if (shared_->priority != applied) {
            applied = shared_->priority;
            core::SetCurrentThreadNiceness(NicenessOf(applied, started));
        }
        // A new interval takes effect with the next sleep; a sleep already begun runs its
        // full length (only the end of the timer cuts it short).
        const auto interval = std::chrono::milliseconds(shared_->interval);
        shared_->wake.wait_for(lock, interval, [&] { return shared_->ending; });
        if (shared_->ending) {
            return;
        }
        if (!shared_->running) {
            continue;
        }
        const bool sync = shared_->syncEvent;
        lock.unlock();
        if (sync) {
            Synchronize([this] { RunTick(); });
        } else {
            RunTick();
        }
        lock.lock();
    }
}

// An error raised by a tick is shown by the program (on its thread); the silent abort is not.
void TFrameTimer::RunTick() {
    try {
        Timer();
    } catch (const core::EAbort&) {
    } catch (const std::exception& error) {
        QMetaObject::invokeMethod(
            this,
            [message = std::string(error.what())] { core::Application::ShowMessage(message); },
            Qt::QueuedConnection);
    }
}

void TFrameTimer::Synchronize(const std::function<void()>& method) {
    if (QThread::currentThread() == thread()) {
        method();
        return;
    }
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->ending) {
            return;
        }
        ticket = ++shared_->syncRequested;
    }
    // The call is queued to this object: when the timer is destroyed first, Qt drops it and
    // the destructor's notification releases the wait below.
    auto shared = shared_;
    QMetaObject::invokeMethod(
        this,
        [shared, ticket, method] {
            method();
            {
                const std::lock_guard lock(shared->mutex);
                shared->syncDone = std::max(shared->syncDone, ticket);
            }
            shared->synchronized.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared_->mutex);
    shared_->synchronized.wait(lock,
                               [&] { return shared_->ending || shared_->syncDone >= ticket; });
}
