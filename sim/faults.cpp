#include "faults.h"

#include "call_log.h"
#include "common/number.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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

#if !defined(_WIN32)
// How long a Grandchild fault's process lives on.
constexpr unsigned kGrandchildSeconds = 300;

// The descriptors above 2 open now. The simulator holds none of its own between calls (the call
// log is opened for each line), so every one of them is the caller's.
std::vector<int> callersDescriptors()
{
    std::vector<int> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        int descriptor = 0;
        if (parseNumber(entry->path().filename().string(), 3, std::numeric_limits<int>::max(), descriptor)) {
            found.push_back(descriptor);
        }
    }
    // One of them was the listing's own, closed by now.
    std::vector<int> open;
    for (const int descriptor : found) {
        if (fcntl(descriptor, F_GETFD) != -1) {
            open.push_back(descriptor);
        }
    }
    return open;
}

void closeCallersDescriptors()
{
    closefrom(3);
    logLine("closed every descriptor above 2");
}

void openOtherFolder()
{
    std::error_code error;
    const std::string folder = std::filesystem::temp_directory_path(error).string();
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        logLine("folder \"%s\" not opened: %s", folder.c_str(), std::strerror(errno));
    } else {
        logLine("opened folder %s as descriptor %d", folder.c_str(), descriptor);
    }
}

// The new process keeps every descriptor it inherits, as such a helper would: the caller's pipe
// among them.
void startGrandchild()
{
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the process that forked has other threads.
        setsid();
        unsigned left = kGrandchildSeconds;
        while (left > 0) {
            left = sleep(left);
        }
        _exit(0);
    }
    if (child < 0) {
        logLine("grandchild not started: %s", std::strerror(errno));
    } else {
        logLine("grandchild %ld", static_cast<long>(child));
    }
}

// Gives back only when no descriptor takes the bytes any longer.
void flood()
{
    std::vector<int> targets;
    std::string names;
    for (const int descriptor : callersDescriptors()) {
        const int flags = fcntl(descriptor, F_GETFL);
        struct stat info {};
        if (flags != -1 && (flags & O_ACCMODE) != O_RDONLY && fstat(descriptor, &info) == 0 && !S_ISREG(info.st_mode)) {
            targets.push_back(descriptor);
            names += " " + std::to_string(descriptor);
        }
    }
    logLine("flooding descriptors%s", names.c_str());
    const std::vector<char> bytes(65536, 'x');
    while (!targets.empty()) {
        for (auto target = targets.begin(); target != targets.end();) {
            if (write(*target, bytes.data(), bytes.size()) < 0 && errno != EAGAIN && errno != EINTR) {
                target = targets.erase(target);
            } else {
                ++target;
            }
        }
    }
    logLine("flood stopped: no descriptor takes more");
}

void leaveGroup()
{
    if (setpgid(0, 0) != 0) {
        logLine("process group not left: %s", std::strerror(errno));
    }
}
#endif

void print(const char* point)
{
    std::fprintf(stdout, "SimCamera debug: %s\n", point);
    std::fflush(stdout);
    std::fprintf(stderr, "SimCamera debug: %s\n", point);
    std::fflush(stderr);
}

}  // namespace

const char* const kFaultPointNames[kFaultPoints] = {"load",  "set-delegate", "start", "delegate", "gray0", "gray1",
                                                    "gray2", "gray3",        "gray4", "rgb24",    "stop"};

const char* const kFaultKindNames[kFaultKinds] = {"",
                                                  "crash",
                                                  "overflow",
                                                  "abort",
                                                  "exit",
                                                  "hang",
                                                  "leave-group-hang",
                                                  "close-fds",
                                                  "close-fds-open-folder",
                                                  "grandchild",
                                                  "flood",
                                                  "print"};

bool faultKindAvailable(FaultKind kind)
{
#if defined(_WIN32)
    return kind != FaultKind::LeaveGroupHang && kind != FaultKind::CloseFds && kind != FaultKind::CloseFdsOpenFolder &&
           kind != FaultKind::Grandchild && kind != FaultKind::Flood;
#else
    return kind != FaultKind::Count;
#endif
}

void crashHere()
{
    // A bad pointer, as a member read through a null one would be (and not null itself, which the
    // undefined-behaviour checker would stop at before the crash).
    const std::uintptr_t volatile address = 16;
    *reinterpret_cast<volatile int*>(address) = 1;  // NOLINT(performance-no-int-to-ptr): the crash itself
}

bool fireFault(FaultPoint point, const Fault& fault)
{
    const char* name = kFaultPointNames[static_cast<int>(point)];
    if (fault.kind == FaultKind::None) {
        return false;
    }
    if (fault.kind == FaultKind::Exit) {
        logLine("fault %s exit:%d", name, fault.status);
    } else {
        logLine("fault %s %s", name, kFaultKindNames[static_cast<int>(fault.kind)]);
    }
    switch (fault.kind) {
    case FaultKind::Crash:
        crashHere();
        break;
    case FaultKind::Overflow:
        return deepen(INT_MAX, &g_first) == 0;
    case FaultKind::Abort:
        std::abort();
    case FaultKind::Exit:
        std::exit(fault.status);
    case FaultKind::Hang:
        hang();
        return true;
    case FaultKind::Print:
        print(name);
        break;
#if !defined(_WIN32)
    case FaultKind::LeaveGroupHang:
        leaveGroup();
        hang();
        return true;
    case FaultKind::CloseFds:
        closeCallersDescriptors();
        break;
    case FaultKind::CloseFdsOpenFolder:
        closeCallersDescriptors();
        openOtherFolder();
        break;
    case FaultKind::Grandchild:
        startGrandchild();
        break;
    case FaultKind::Flood:
        flood();
        hang();
        return true;
#endif
    default:  // none, or not on this platform: the settings refuse those
        break;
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
