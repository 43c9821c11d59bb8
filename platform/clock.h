// The time this process has run, which leaves out the time it was stopped (Ctrl+Z, SIGSTOP): no
// signal tells of a stop that cannot be caught, so the clock counts what it sees. Read at least
// every kRanWakeMs, it advances by the time since it was last read, but by at most kRanStepMs at a
// time: a stop shows as one long gap, of which only that much counts.
#pragma once

#include <cstdint>

constexpr unsigned kRanWakeMs = 100;
constexpr unsigned kRanStepMs = 250;

// The system's steady clock in milliseconds.
std::uint64_t platformSteadyMs();

struct RanClock {
    std::uint64_t (*now)() = platformSteadyMs;  // where the time comes from; the tests give their own
    std::uint64_t last = 0;                     // now() when last read
    std::uint64_t ran = 0;
    bool started = false;
};

// The milliseconds `clock` has run since it was first read.
std::uint64_t ranMs(RanClock& clock);

// Sleeps until `clock` has run `milliseconds` more, waking at least every kRanWakeMs, and gives how
// long it ran meanwhile (at least `milliseconds`). `sleep` sleeps as asked; null: this thread sleeps.
std::uint64_t waitRan(RanClock& clock, unsigned milliseconds, void (*sleep)(unsigned milliseconds) = nullptr);
