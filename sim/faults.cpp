#include "faults.h"

#include "call_log.h"

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Never destroyed: a hung thread may still wait on it while the process exits.
struct Hangs {
    std::mutex mutex;
    std::condition_variable wake;
    unsigned ended = 0;  // how many times endHangs has been called
};

Hangs& hangs()
{
    static Hangs* const state = new Hangs;
    return *state;
}

unsigned long processId()
{
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Waits until endHangs is called, which only the simulator's own tests do.
void hang()
{
    // For a caller's test that the hanging process is ended.
    logLine("hanging pid=%lu", processId());
    Hangs& state = hangs();
    std::unique_lock<std::mutex> lock(state.mutex);
    const unsigned ended = state.ended;
    state.wake.wait(lock, [&state, ended] { return state.ended != ended; });
}

// Overflow: a recursion that runs out of stack (each level keeps a page).
volatile char g_first = 0;

int deepen(int depth, const volatile char* previous)
{
    volatile char page[4096];
    page[0] = previous[0];
    // The page is read after the call, so every level keeps its own: no compiler can make this a loop.
    const int below = depth <= 0 ? 0 : deepen(depth - 1, page);
    return below + page[0] + page[sizeof page - 1];
}

}  // namespace

const char* const kFaultPointNames[kFaultPoints] = {"load",  "set-delegate", "start", "delegate", "gray0", "gray1",
                                                    "gray2", "gray3",        "gray4", "rgb24",    "stop"};

bool fireFault(FaultPoint point, const Fault& fault)
{
    const char* name = kFaultPointNames[static_cast<int>(point)];
    switch (fault.kind) {
    case FaultKind::None:
        return false;
    case FaultKind::Crash: {
        logLine("fault %s crash", name);
        // A bad pointer, as a member read through a null one would be (and not null itself, which
        // the undefined-behaviour checker would stop at before the crash).
        const std::uintptr_t volatile address = 16;
        *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash itself
        break;
    }
    case FaultKind::Overflow:
        logLine("fault %s overflow", name);
        return deepen(INT_MAX, &g_first) == 0;
    case FaultKind::Abort:
        logLine("fault %s abort", name);
        std::abort();
    case FaultKind::Exit:
        logLine("fault %s exit:%d", name, fault.status);
        std::exit(fault.status);
    case FaultKind::Hang:
        logLine("fault %s hang", name);
        hang();
        return true;
    }
    return false;
}

void endHangs()
{
    Hangs& state = hangs();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        ++state.ended;
    }
    state.wake.notify_all();
}
