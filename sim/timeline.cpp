/*
 * Keeps the clock that the simulated camera's timeline runs on, and acts out the timeline's
 * events. timelineBegin records a steady-clock start that timelineMs measures from, so it must run
 * first. The predicates only compare a millisecond count with a Timeline's fields. timelineStep
 * changes process state: it takes memory into one never-freed Leak record under that record's
 * mutex, starts idle threads, and crashes.
 */
#include "timeline.h"

#include "call_log.h"
#include "faults.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMegabyte = 1000000;

// The memory leaked or taken at the warm-up, kept where a leak checker sees it still reachable;
// never freed.
struct Leak {
    std::mutex mutex;
    std::vector<void*> blocks;
    long long seconds = 0;
    bool warmedUp = false;
};

Leak& leak()
{
    // Allocated and never deleted, so the record and its block list stay reachable until the
    // process ends.
    static Leak* const state = new Leak;
    return *state;
}

std::atomic<long long> g_startedUs{0};

// Touched, so that it is resident and not only promised.
void take(Leak& state, std::size_t size)
{
    void* block = std::malloc(size);
    if (block != nullptr) {
        // Writing every byte makes the pages resident. A failed malloc is skipped without a retry.
        std::memset(block, 0x5A, size);
        state.blocks.push_back(block);
    }
}

long long steadyUs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

}  // namespace

void timelineBegin()
{
    g_startedUs.store(steadyUs());
    const std::lock_guard<std::mutex> lock(leak().mutex);
    leak().warmedUp = false;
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
    // The drop-out window is half-open. With dropoutAtMs 2000 and dropoutForMs 3000, frames are
    // made at 1999 and 5000 but not at 2000 or 4999.
    return timeline.dropoutAtMs < 0 || ms < timeline.dropoutAtMs || ms >= timeline.dropoutAtMs + timeline.dropoutForMs;
}

void timelineStep(const Timeline& timeline, long long ms)
{
    Leak& state = leak();
    if (timeline.leakMbPerSecond > 0) {
        const std::lock_guard<std::mutex> lock(state.mutex);
        // Catches up one block for each whole second not yet charged. With seconds at 1 and ms
        // 3500, blocks are taken for seconds 1 and 2. timelineBegin never resets this count.
        for (; state.seconds < ms / 1000; ++state.seconds) {
            take(state, static_cast<std::size_t>(timeline.leakMbPerSecond) * kMegabyte);
        }
    }
    if (timeline.warmUpAtMs >= 0 && ms >= timeline.warmUpAtMs) {
        const std::lock_guard<std::mutex> lock(state.mutex);
        // Happens once after each timelineBegin, which clears warmedUp.
        if (!state.warmedUp) {
            state.warmedUp = true;
            take(state, static_cast<std::size_t>(timeline.warmUpMb) * kMegabyte);
            // Idle for as long as the process runs, as an SDK's worker threads wait for work.
            for (int i = 0; i < timeline.warmUpThreads; ++i) {
                std::thread([] {
                    for (;;) {
                        std::this_thread::sleep_for(std::chrono::hours(1));
                    }
                }).detach();
            }
            logLine("warm-up %d MB, %d threads, %lld ms after Start", timeline.warmUpMb, timeline.warmUpThreads, ms);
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
    // The frame the clock had reached at the freeze, plus one. For example, freezeAtMs 2000 at 25
    // frames a second gives 51.
    frame = static_cast<std::uint32_t>(timeline.freezeAtMs * framesPerSecond / 1000 + 1);
    return true;
}
