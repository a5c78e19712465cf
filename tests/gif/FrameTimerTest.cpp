// The frame timer's thread priority, read back as the niceness its ticks run at.
#include "gif/FrameTimer.h"
#include "core/ThreadPriority.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(FrameTimer, ThreadPriorityBecomesTheNicenessOfTheTimerThread) {
    const int started = core::CurrentThreadNiceness();
    // Whether this process may raise a thread's priority, tried on a thread of its own.
    bool mayRaise = false;
    std::thread([&] {
        mayRaise = started > core::kHighestNiceness &&
                   core::SetCurrentThreadNiceness(core::CurrentThreadNiceness() - 1);
    }).join();

    std::atomic<int> seen{INT_MIN};
    TFrameTimer timer;
    timer.SetSyncEvent(false); // ticks run in the timer thread
    timer.SetInterval(5);
    timer.SetOnTimer([&](QObject*) { seen = core::CurrentThreadNiceness(); });
    // The niceness a tick reports once the priority has been taken up (or the last one seen).
    const auto settle = [&](int expected) {
        seen = INT_MIN;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen.load();
    };

    struct Step {
        const char* name;
        TThreadPriority priority;
        int niceness;
    };
    const int highest = mayRaise ? std::max(started - 10, core::kHighestNiceness) : started;
    const Step steps[] = {
        {"normal", TThreadPriority::tpNormal, started},
        {"lower", TThreadPriority::tpLower, std::min(started + 5, core::kLowestNiceness)},
        {"lowest", TThreadPriority::tpLowest, std::min(started + 10, core::kLowestNiceness)},
        {"idle", TThreadPriority::tpIdle, core::kLowestNiceness},
        // Back up: only with the right to raise a priority; otherwise it stays at the bottom.
        {"highest", TThreadPriority::tpHighest, mayRaise ? highest : core::kLowestNiceness},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        timer.SetThreadPriority(step.priority);
        EXPECT_EQ(timer.ThreadPriority(), step.priority);
        EXPECT_EQ(settle(step.niceness), step.niceness);
    }
    // The thread that owns the timer keeps its own.
    EXPECT_EQ(core::CurrentThreadNiceness(), started);
    timer.Shutdown();
}

} // namespace
