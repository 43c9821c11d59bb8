#include "ending.h"

#include "platform/console.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Registered once each: the pending temporary file, the SDK's processes, the console's code page.
constexpr int kMaxCleanups = 4;
void (*g_cleanups[kMaxCleanups])() = {};
std::atomic<int> g_cleanupCount{0};

// Whether the program is in an uncut step, or an interrupt is ending the run. Lock-free atomics
// are all a signal handler may touch besides the platform's safe calls.
constexpr int kFree = 0;
constexpr int kInStep = 1;
constexpr int kEnding = 2;
std::atomic<int> g_state{kFree};
std::atomic<int> g_deferredStatus{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the interrupt handler needs lock-free atomics");

// Whether the step in progress is a whole write, which a second interrupt cuts short.
std::atomic<bool> g_wholeWrite{false};

// Whether the first interrupt is held for the program, and its status once it came.
std::atomic<bool> g_holding{false};
std::atomic<int> g_held{0};

// Only a thread's outermost step counts. Each thread keeps its own depth, so that a step on
// another thread still waits for this one to end; the handler never touches it.
thread_local int g_stepDepth = 0;

[[noreturn]] void endNow(int status)
{
    for (int i = g_cleanupCount.load(); i-- > 0;) {
        g_cleanups[i]();
    }
    platformEndInterrupted(status);
}

[[noreturn]] void waitForTheEnd()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void onInterrupt(int status)
{
    int none = 0;
    if (g_holding.load() && g_held.compare_exchange_strong(none, status)) {
        return;
    }
    for (;;) {
        int expected = kFree;
        if (g_state.compare_exchange_strong(expected, kEnding)) {
            endNow(status);
        }
        if (expected == kEnding) {
            return;  // already being ended
        }
        // A whole write already waited for by an interrupt: this one ends the run now.
        if (g_wholeWrite.load() && g_deferredStatus.load() != 0) {
            expected = kInStep;
            if (g_state.compare_exchange_strong(expected, kEnding)) {
                endNow(status);
            }
            continue;
        }
        // The program is in a step: it ends the run itself when it leaves the step.
        g_deferredStatus.store(status);
        if (g_state.load() == kInStep) {
            return;
        }
        // It left the step meanwhile, perhaps before it could see the status: try again.
    }
}

// An interrupt from outside: a hang-up told again is the same closed terminal, not a user who insists.
void onSignal(int status)
{
    if (status == kHangUpStatus && (g_held.load() == status || g_deferredStatus.load() == status)) {
        return;
    }
    onInterrupt(status);
}

}  // namespace

void installEnding()
{
    platformOnInterrupt(onSignal);
}

void addEndingCleanup(void (*cleanup)())
{
    const int count = g_cleanupCount.load();
    if (count < kMaxCleanups) {
        g_cleanups[count] = cleanup;
        g_cleanupCount.store(count + 1);
    }
}

void endAsInterrupted(int status)
{
    onInterrupt(status);
    // A step on another thread, or an interrupt already ending the run, ends it.
    waitForTheEnd();
}

void enterUncutStep()
{
    if (g_stepDepth++ > 0) {
        return;
    }
    for (;;) {
        int expected = kFree;
        if (g_state.compare_exchange_strong(expected, kInStep)) {
            return;
        }
        if (expected == kEnding) {
            waitForTheEnd();  // an interrupt is ending the run on another thread
        }
        // Another thread is in a step of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void leaveUncutStep()
{
    if (--g_stepDepth > 0) {
        return;
    }
    g_state.store(kFree);
    const int status = g_deferredStatus.load();
    if (status != 0) {
        int expected = kFree;
        if (g_state.compare_exchange_strong(expected, kEnding)) {
            endNow(status);
        }
        waitForTheEnd();
    }
}

void enterWholeWrite()
{
    enterUncutStep();
    g_wholeWrite.store(true);
}

void leaveWholeWrite()
{
    g_wholeWrite.store(false);
    leaveUncutStep();
}

void holdFirstInterrupt()
{
    g_holding.store(true);
}

void releaseInterrupt()
{
    g_holding.store(false);
}

int heldInterrupt()
{
    return g_held.load();
}
