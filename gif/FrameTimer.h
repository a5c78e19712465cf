#pragma once
// The animator's timer. In thread mode a worker thread sleeps the interval and hands each
// tick to the user-interface thread (or runs it itself when SyncEvent is off); in window
// mode a timer of the event loop ticks on the user-interface thread.

#include "core/Component.h"
#include "core/Events.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

enum class TThreadPriority {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

class TFrameTimer : public core::Component {
    Q_OBJECT

public:
    explicit TFrameTimer(QObject* owner = nullptr);
    ~TFrameTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t milliseconds);
    const core::NotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(core::NotifyEvent handler);
    bool Threaded() const { return threaded_; }
    void SetThreaded(bool value);
    TThreadPriority ThreadPriority() const { return priority_; }
    // The timer thread takes the priority as its niceness before its next sleep: tpIdle the
    // least favoured (19), tpTimeCritical the most (-20), the others five steps apart around
    // the niceness the thread started with (tpNormal). Raising it above that needs the right
    // to do so; without it the thread keeps the niceness it has. Window mode ticks on the
    // user-interface thread, whose priority is left alone.
    void SetThreadPriority(TThreadPriority priority);
    // In thread mode: run the event on the user-interface thread (true) or in the thread.
    bool SyncEvent() const;
    void SetSyncEvent(bool value);

    // Runs method on the user-interface thread and waits until it has run. Called on that
    // thread, it runs at once. Gives up without running when the timer is being destroyed.
    void Synchronize(const std::function<void()>& method);

    // Ends the timer thread (a tick under way finishes first); no tick runs afterwards.
    // The destructor does it too; an owner calls it first when a tick may still use the owner.
    void Shutdown();

protected:
    // Raises OnTimer.
    virtual void Timer();

private:
    struct Shared;
    void UpdateTimer();
    void ThreadMain();
    void RunTick();

    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    core::NotifyEvent onTimer_;
    bool threaded_ = true;
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    std::unique_ptr<QTimer> windowTimer_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
