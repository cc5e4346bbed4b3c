/*
 * Serves the installed clock, or the system one when none is set, through an atomic pointer that
 * threads may read during a swap.
 */
#include "Clock.h"

#include <atomic>
#include <thread>

namespace {
SystemClock s_systemClock;
std::atomic<Clock*> s_clock {nullptr};
} // namespace

Clock& Clock::instance()
{
    Clock* c = s_clock.load();
    return c ? *c : s_systemClock;
}

void Clock::setInstance(Clock* clock)
{
    // Only the pointer is kept, so the caller's clock must outlive its use.
    s_clock.store(clock);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

void SystemClock::sleepFor(std::chrono::milliseconds d)
{
    std::this_thread::sleep_for(d);
}
