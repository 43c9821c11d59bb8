#include "timeline.h"

#include "call_log.h"
#include "faults.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kMegabyte = 1000000;

// The memory leaked, kept where a leak checker sees it still reachable; never freed.
struct Leak {
    std::mutex mutex;
    std::vector<void*> blocks;
    long long seconds = 0;
};

Leak& leak()
{
    static Leak* const state = new Leak;
    return *state;
}

std::atomic<long long> g_startedUs{0};

long long steadyUs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

}  // namespace

void timelineBegin()
{
    g_startedUs.store(steadyUs());
}

long long timelineMs()
{
    return (steadyUs() - g_startedUs.load()) / 1000;
}

bool timelineOffers(const Timeline& timeline, long long ms)
{
    return ms >= timeline.firstFrameAtMs;
}

bool timelineDelivers(const Timeline& timeline, long long ms)
{
    return timeline.dropoutAtMs < 0 || ms < timeline.dropoutAtMs || ms >= timeline.dropoutAtMs + timeline.dropoutForMs;
}

void timelineStep(const Timeline& timeline, long long ms)
{
    if (timeline.leakMbPerSecond > 0) {
        Leak& state = leak();
        const std::lock_guard<std::mutex> lock(state.mutex);
        for (; state.seconds < ms / 1000; ++state.seconds) {
            // Touched, so that it is resident and not only promised.
            const std::size_t size = static_cast<std::size_t>(timeline.leakMbPerSecond) * kMegabyte;
            void* block = std::malloc(size);
            if (block != nullptr) {
                std::memset(block, 0x5A, size);
                state.blocks.push_back(block);
            }
        }
    }
    if (timeline.crashAtMs >= 0 && ms >= timeline.crashAtMs) {
        logLine("crash %lld ms after Start", ms);
        crashHere();
    }
}

bool timelineFrozen(const Timeline& timeline, long long ms, int framesPerSecond, std::uint32_t& frame)
{
    if (timeline.freezeAtMs < 0 || ms < timeline.freezeAtMs) {
        return false;
    }
    frame = static_cast<std::uint32_t>(timeline.freezeAtMs * framesPerSecond / 1000 + 1);
    return true;
}
