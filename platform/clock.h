// The time this process has run, which leaves out the time it was stopped (Ctrl+Z, SIGSTOP, a
// debugger) or the machine slept (on Windows the steady clock, QueryPerformanceCounter, goes on
// through sleep): no signal tells of a stop that cannot be caught, so the clock counts what it
// sees. Read at least every kRanWakeMs, it advances by the time since it was last read, but by at
// most kRanStepMs at a time: a stop shows as one long jump, of which only that much counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr unsigned kRanWakeMs = 100;
constexpr unsigned kRanStepMs = 250;

// The system's steady clock in microseconds.
std::uint64_t platformSteadyUs();

// Safe to read from any thread; each reading is under the clock's lock, so that readings are in
// order and a stop is left out once.
struct RanClock {
    explicit RanClock(std::uint64_t (*source)() = platformSteadyUs);
    std::atomic<std::uint64_t (*)()> now;  // where the time comes from, in microseconds; the tests give their own
    std::mutex lock;
    std::uint64_t firstUs = 0;  // now() when made
    std::uint64_t lastUs = 0;   // the latest now() read
    std::uint64_t stoppedUs = 0;
};

// The microseconds (milliseconds) `clock` has run since it was made, and the time it left out.
std::uint64_t ranUs(RanClock& clock);
std::uint64_t ranMs(RanClock& clock);
std::uint64_t stoppedUs(RanClock& clock);

// The process's own clock: the check's limits and waits, the delegate's intervals and the watch's
// samples all count by it. keepRanClockCurrent starts a thread that reads it every kRanWakeMs, so
// that a stretch when nothing else read it (an SDK call that takes long, a camera of one frame a
// second) is not taken for a stop.
RanClock& processRanClock();
void keepRanClockCurrent();

// Sleeps until `clock` has run `milliseconds` more, waking at least every kRanWakeMs, and gives how
// long it ran meanwhile (at least `milliseconds`). `sleep` sleeps as asked; null: this thread sleeps.
std::uint64_t waitRan(RanClock& clock, unsigned milliseconds, void (*sleep)(unsigned milliseconds) = nullptr);
