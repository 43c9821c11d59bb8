#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::uint64_t platformSteadyMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t ranMs(RanClock& clock)
{
    const std::uint64_t now = clock.now();
    if (clock.started && now > clock.last) {
        clock.ran += std::min<std::uint64_t>(now - clock.last, kRanStepMs);
    }
    clock.started = true;
    clock.last = std::max(clock.last, now);
    return clock.ran;
}

std::uint64_t waitRan(RanClock& clock, unsigned milliseconds, void (*sleep)(unsigned milliseconds))
{
    const std::uint64_t start = ranMs(clock);
    for (std::uint64_t ran = 0; ran < milliseconds; ran = ranMs(clock) - start) {
        const auto slice = static_cast<unsigned>(std::min<std::uint64_t>(milliseconds - ran, kRanWakeMs));
        if (sleep != nullptr) {
            sleep(slice);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
    return ranMs(clock) - start;
}
