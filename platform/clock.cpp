/*
 * Counts the time this process has run by reading a microsecond source under the clock's lock,
 * counting each forward step and setting aside, as stopped time, whatever part of a step exceeds
 * kRanStepMs. ranMs and stoppedUs read through ranUs. processRanClock gives one shared clock that
 * one detached thread keeps current, and waitRan sleeps in slices until a clock has advanced
 * enough.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::uint64_t platformSteadyUs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

RanClock::RanClock(std::uint64_t (*source)()) : now(source), firstUs(source()), lastUs(firstUs) {}

std::uint64_t ranUs(RanClock& clock)
{
    const std::lock_guard<std::mutex> held(clock.lock);
    const std::uint64_t now = clock.now.load()();
    if (now > clock.lastUs) {
        const std::uint64_t step = now - clock.lastUs;
        // A step of 1,000,000 us adds 750,000 us to stoppedUs, so only 250 ms count; a reading not
        // past lastUs changes nothing.
        clock.stoppedUs += step - std::min<std::uint64_t>(step, kRanStepMs * 1000ULL);
        clock.lastUs = now;
    }
    return clock.lastUs - clock.firstUs - clock.stoppedUs;
}

std::uint64_t ranMs(RanClock& clock)
{
    return ranUs(clock) / 1000U;
}

std::uint64_t stoppedUs(RanClock& clock)
{
    // ranUs takes the lock itself, so it runs before the lock is taken here.
    ranUs(clock);
    const std::lock_guard<std::mutex> held(clock.lock);
    return clock.stoppedUs;
}

RanClock& processRanClock()
{
    // Never destroyed: the thread that keeps it current runs until the process ends.
    static RanClock* const clock = new RanClock;
    return *clock;
}

void keepRanClockCurrent()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                ranUs(processRanClock());
                std::this_thread::sleep_for(std::chrono::milliseconds(kRanWakeMs));
            }
        }).detach();
    });
}

std::uint64_t waitRan(RanClock& clock, unsigned milliseconds, void (*sleep)(unsigned milliseconds))
{
    // Counted in microseconds, so that the wait is never a rounding short of what was asked.
    const std::uint64_t start = ranUs(clock);
    const std::uint64_t wanted = milliseconds * 1000ULL;
    for (std::uint64_t ran = 0; ran < wanted; ran = ranUs(clock) - start) {
        // Rounded up to whole milliseconds: 1,500 us left sleeps 2 ms.
        const auto slice = static_cast<unsigned>(std::min<std::uint64_t>((wanted - ran + 999U) / 1000U, kRanWakeMs));
        if (sleep != nullptr) {
            sleep(slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
    return (ranUs(clock) - start) / 1000U;
}
