// The child process on Linux: fork and exec of /proc/self/exe, a pipe for its output, waitpid for
// its end, signals for its crashes.
#include "platform/child_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// Process ids of the children platformStartSelf started and that are not yet ended: the ones
// platformEndChild leaves to their own ending.
constexpr int kMaxChildren = 8;
std::atomic<pid_t> g_children[kMaxChildren];

void rememberChild(pid_t pid)
{
    for (std::atomic<pid_t>& slot : g_children) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) {
            return;
        }
    }
}

void forgetChild(pid_t pid)
{
    for (std::atomic<pid_t>& slot : g_children) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

const char* signalName(unsigned long number)
{
    struct Name {
        int number;
        const char* name;
    };
    static const Name names[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
        {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},
        {SIGHUP, "SIGHUP"},   {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    };
    for (const Name& entry : names) {
        if (static_cast<unsigned long>(entry.number) == number) {
            return entry.name;
        }
    }
    return nullptr;
}

}  // namespace

std::string platformChildEndText(const PlatformChildEnd& end)
{
    if (end.kind == PlatformEndKind::Signal) {
        const char* name = signalName(end.code);
        return name != nullptr ? std::string("signal ") + name : "signal " + std::to_string(end.code);
    }
    if (end.kind == PlatformEndKind::Exception) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", end.code);
        return text;
    }
    if (end.kind == PlatformEndKind::NotEnded) {
        return "not ended after being killed";
    }
    return "exit status " + std::to_string(end.code);
}

PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, const std::string& input, char* reason,
                                 std::size_t reasonSize)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        return nullptr;
    }
    self[length] = '\0';
    // Everything the child needs is made before fork: in between, only async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(self);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // What the child starts and leaves behind comes to this process, to be ended with the child.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        return nullptr;
    }
    // The input, whole in the pipe (far less than it holds) and its write end closed before the
    // child exists: the child reads it to its end.
    int inputEnds[2] = {-1, -1};
    const bool given = pipe2(inputEnds, O_CLOEXEC) == 0 && platformWriteAll(inputEnds[1], input.data(), input.size());
    const int error = errno;
    close(inputEnds[1]);
    if (!given) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(error));
        close(inputEnds[0]);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return nullptr;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        close(inputEnds[0]);
        return nullptr;
    }
    if (pid == 0) {
        // Killed when the parent ends, however it ends. It stays in the parent's process group:
        // to a terminal it is the parent itself, not a background job that writing stops.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(inputEnds[0], 0);
        dup2(pipeEnds[1], 1);  // dup2 clears close-on-exec on the copy
        execve(self, argv.data(), environ);
        _exit(127);
    }
    close(pipeEnds[1]);
    close(inputEnds[0]);
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    auto* child = new PlatformChild;
    child->pid = static_cast<int>(pid);
    child->output = pipeEnds[0];
    rememberChild(pid);
    return child;
}

namespace {

PlatformChildEnd endOf(int status)
{
    PlatformChildEnd end;
    if (WIFSIGNALED(status)) {
        end.kind = PlatformEndKind::Signal;
        end.code = static_cast<unsigned long>(WTERMSIG(status));
    } else {
        end.code = static_cast<unsigned long>(WEXITSTATUS(status));
    }
    return end;
}

// Reaps the child if it has ended, without waiting.
bool reap(PlatformChild& child)
{
    if (!child.reaped) {
        int status = 0;
        pid_t done = 0;
        do {
            done = waitpid(child.pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == child.pid) {
            child.reaped = true;
            child.end = endOf(status);
        }
    }
    return child.reaped;
}

}  // namespace

ChildOutput childReadSome(PlatformChild& child, char* buffer, std::size_t size, std::size_t& got, unsigned waitMs)
{
    got = 0;
    // Wakes for output and for the pipe's end, and at least every 50 ms for the caller to see
    // whether the child has ended.
    pollfd wait{};
    wait.fd = child.output;
    wait.events = POLLIN;
    poll(&wait, 1, static_cast<int>(waitMs < 50 ? waitMs : 50));
    for (;;) {
        const ssize_t read = ::read(child.output, buffer, size);
        if (read > 0) {
            got = static_cast<std::size_t>(read);
            return ChildOutput::Some;
        }
        if (read == 0) {
            return ChildOutput::Closed;
        }
        if (errno != EINTR) {
            return ChildOutput::Nothing;  // EAGAIN: nothing for now
        }
    }
}

bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end)
{
    for (unsigned waited = 0; !reap(child) && waited < timeoutMs; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end = child.end;
    return child.reaped;
}

namespace {

bool startedHere(pid_t pid)
{
    for (const std::atomic<pid_t>& slot : g_children) {
        if (slot.load() == pid) {
            return true;
        }
    }
    return false;
}

// Reads the process ids in one of /proc's children files, "12 345 ", into `ids`.
void readIds(const char* path, pid_t* ids, int most, int& count)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    char text[512];
    pid_t id = 0;
    ssize_t got = 0;
    while ((got = read(file, text, sizeof text)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (text[i] >= '0' && text[i] <= '9') {
                id = id * 10 + (text[i] - '0');
            } else if (id != 0) {
                if (count < most) {
                    ids[count++] = id;
                }
                id = 0;
            }
        }
    }
    close(file);
}

// The ids of this process's children that are not yet reaped (a reaped one's id may be anyone's),
// from each thread's list: a child is listed under the thread that started it, an orphan under the
// one it was handed to. Only open, read and getdents64, so safe in a signal handler.
int ownChildren(pid_t* ids, int most)
{
    int count = 0;
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) {
        return 0;
    }
    alignas(dirent64) char entries[2048];
    ssize_t got = 0;
    while ((got = getdents64(tasks, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            char path[64] = "/proc/self/task/";
            std::size_t length = std::strlen(path);
            for (const char* c = entry->d_name; *c != '\0' && length < sizeof path - 10; ++c) {
                path[length++] = *c;
            }
            std::memcpy(path + length, "/children", sizeof "/children");
            readIds(path, ids, most, count);
        }
    }
    close(tasks);
    return count;
}

long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Kills and reaps `child` (when given) and every other child of this process but the other
// children platformStartSelf started, again and again, since each one killed hands what it started
// to this process: until none is left, or kEndChildLimitMs has passed. With nothing to guess: this
// process starts no others. Safe in a signal handler.
void endOwnChildren(PlatformChild* child)
{
    if (child != nullptr && !reap(*child)) {
        // By its own id, not yet reaped and so still its own: it may have left any process group
        // it was put in.
        kill(child->pid, SIGKILL);
    }
    const long long deadline = monotonicMs() + kEndChildLimitMs;
    for (;;) {
        bool left = child != nullptr && !reap(*child);
        pid_t ids[256];
        const int count = ownChildren(ids, 256);
        for (int i = 0; i < count; ++i) {
            if (child != nullptr && (ids[i] == child->pid || startedHere(ids[i]))) {
                continue;
            }
            // Even one reaped at once means another round: as it ended, what it started came to this
            // process.
            left = true;
            kill(ids[i], SIGKILL);
            int status = 0;
            waitpid(ids[i], &status, WNOHANG);
        }
        if (!left || monotonicMs() > deadline) {
            return;
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

PlatformChildEnd platformEndChild(PlatformChild* child)
{
    PlatformChildEnd end;
    if (child == nullptr) {
        return end;
    }
    endOwnChildren(child);
    end = reap(*child) ? child->end : PlatformChildEnd{PlatformEndKind::NotEnded, 0};
    forgetChild(child->pid);
    close(child->output);
    delete child;
    return end;
}

void platformEndChildren()
{
    endOwnChildren(nullptr);
}

int platformInterruptStatusOf(const PlatformChildEnd& end)
{
    const bool interrupt =
        end.kind == PlatformEndKind::Signal && (end.code == SIGINT || end.code == SIGTERM || end.code == SIGHUP);
    return interrupt ? 128 + static_cast<int>(end.code) : 0;
}

std::string platformTakeStartInput(std::size_t size)
{
    std::string input;
    char buffer[256];
    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got > 0) {
            input.append(buffer, std::min(static_cast<std::size_t>(got), size - std::min(size, input.size())));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty >= 0 && empty != 0) {
        dup2(empty, 0);
        close(empty);
    }
    return input;
}

PlatformFile platformTakeParentChannel()
{
    const int channel = fcntl(1, F_DUPFD_CLOEXEC, 3);
    dup2(2, 1);
    return channel;
}

namespace {

void (*g_onCrash)(const PlatformChildEnd& how) = nullptr;
pthread_t g_crashThread{};  // the thread that set the handler

extern "C" void crashHandler(int signalNumber)
{
    PlatformChildEnd how;
    how.kind = PlatformEndKind::Signal;
    how.code = static_cast<unsigned long>(signalNumber);
    how.otherThread = pthread_equal(pthread_self(), g_crashThread) == 0;
    if (g_onCrash != nullptr) {
        g_onCrash(how);
    }
    // The handler was reset to the default and is not blocked: this ends the process with the
    // same signal, for the parent to see. Where a sanitizer keeps the signal for itself, the
    // default is set again first.
    raise(signalNumber);
    // cppcheck-suppress unreachableCode ; raise returns where a sanitizer kept the signal
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    // cppcheck-suppress unreachableCode ; as above
    _exit(128 + signalNumber);
}

}  // namespace

void platformOnCrash(void (*onCrash)(const PlatformChildEnd& how))
{
    g_onCrash = onCrash;
    g_crashThread = pthread_self();
    // The crash is told by the handler; a core file would land in the user's folder.
    rlimit noCore{};
    setrlimit(RLIMIT_CORE, &noCore);
    // A stack of its own, so that a stack overflow on this thread can still be told.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = crashHandler;
    action.sa_flags = static_cast<int>(static_cast<unsigned>(SA_ONSTACK) | static_cast<unsigned>(SA_RESETHAND) |
                                       static_cast<unsigned>(SA_NODEFER));
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
        sigaction(signalNumber, &action, nullptr);
    }
}
