#include "pending_file.h"

#include "platform/console.h"
#include "platform/files.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Who holds the remembered path: nobody, the program in a step, or an interrupt ending the run.
// Lock-free atomics are all a signal handler may touch besides the platform's safe calls.
constexpr int kFree = 0;
constexpr int kInStep = 1;
constexpr int kEnding = 2;
std::atomic<int> g_state{kFree};
std::atomic<int> g_deferredStatus{0};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the interrupt handler needs lock-free atomics");

// Written only in a step, read only while ending: never both at once.
char g_path[4096] = "";

// Steps nest (the save of a pair holds one around the two files' own); only a thread's outermost
// step counts. Each thread keeps its own depth, so that a step on another thread still waits for
// this one to end; the handler never touches it.
thread_local int g_stepDepth = 0;

[[noreturn]] void endNow(int status)
{
    if (g_path[0] != '\0') {
        platformRemoveFile(g_path);
    }
    platformEndInterrupted(status);
}

void onInterrupt(int status)
{
    for (;;) {
        int expected = kFree;
        if (g_state.compare_exchange_strong(expected, kEnding)) {
            endNow(status);
        }
        if (expected == kEnding) {
            return;  // already being ended
        }
        // The program is in a step: it ends the run itself when it leaves the step.
        g_deferredStatus.store(status);
        if (g_state.load() == kInStep) {
            return;
        }
        // It left the step meanwhile, perhaps before it could see the status: try again.
    }
}

}  // namespace

void installInterruptCleanup()
{
    platformOnInterrupt(onInterrupt);
}

void enterPendingStep()
{
    if (g_stepDepth++ > 0) {
        return;
    }
    for (;;) {
        int expected = kFree;
        if (g_state.compare_exchange_strong(expected, kInStep)) {
            return;
        }
        // An interrupt is ending the run on another thread; it will not come back.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

void leavePendingStep()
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
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

bool rememberPendingFile(const char* path)
{
    const std::size_t length = std::strlen(path);
    if (length >= sizeof g_path) {
        g_path[0] = '\0';
        return false;
    }
    std::memcpy(g_path, path, length + 1);
    return true;
}

void forgetPendingFile()
{
    g_path[0] = '\0';
}
