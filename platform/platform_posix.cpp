#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The one extra folder, as Windows keeps it for SetDllDirectoryA.
std::string g_libraryFolder;

}  // namespace

void platformAddLibraryFolder(const char* folder)
{
    // A Windows folder such as "C:\..." is not an absolute path here; searching it relative to
    // the current directory would be wrong, so it is dropped and the loader's search decides.
    if (folder != nullptr && folder[0] == '/') {
        g_libraryFolder = folder;
    } else {
        g_libraryFolder.clear();
    }
}

void* platformLoadLibrary(const char* fileName)
{
    if (!g_libraryFolder.empty()) {
        const std::string path = g_libraryFolder + "/" + fileName;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
    }
    // A name without a slash makes dlopen search LD_LIBRARY_PATH and the system folders,
    // never the current directory.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

PlatformProc platformFindExport(void* library, const char* name)
{
    void* address = dlsym(library, name);
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    PlatformProc proc = nullptr;
    static_assert(sizeof proc == sizeof address, "function and data pointers differ in size");
    std::memcpy(&proc, &address, sizeof proc);
    return proc;
}

void platformSleep(unsigned milliseconds)
{
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000U);
    left.tv_nsec = static_cast<long>(milliseconds % 1000U) * 1000000L;
    // A signal may end the sleep early; sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize)
{
    if (std::rename(from, to) == 0) {
        return true;
    }
    std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
    return false;
}

// ---- What a check of the SDK's setup needs to see of the loader (ircapture-check). ----

PlatformFileFormat platformLibraryFormat()
{
    return PlatformFileFormat::Elf;
}

unsigned platformLibraryMachine()
{
#if defined(__x86_64__)
    return kMachineX64;
#elif defined(__aarch64__)
    return kMachineArm64;
#elif defined(__i386__)
    return kMachineX86;
#elif defined(__arm__)
    return kMachineArm;
#else
    return kMachineOther;
#endif
}

void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize)
{
    // dlopen keeps no error number, only its text, which names the file and the reason.
    code = 0;
    const char* reason = dlerror();
    std::snprintf(text, textSize, "%s", reason != nullptr ? reason : "no reason given");
}

bool platformLoadErrorIsStartFailure(unsigned long /*code*/)
{
    return false;
}

bool platformLibraryPath(void* library, char* path, std::size_t pathSize)
{
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return false;
    }
    // The loader keeps the name as it found it; the full path is what helps.
    char* full = realpath(map->l_name, nullptr);
    const int length = std::snprintf(path, pathSize, "%s", full != nullptr ? full : map->l_name);
    std::free(full);
    return length > 0 && static_cast<std::size_t>(length) < pathSize;
}

bool platformFileVersion(const char* /*path*/, PlatformFileVersion& /*version*/)
{
    return false;
}

std::vector<PlatformSearchFolder> platformLibrarySearchFolders(const char* folder)
{
    std::vector<PlatformSearchFolder> folders;
    if (folder != nullptr && folder[0] == '/') {
        folders.push_back({folder, "SDK folder"});
    }
    // The loader's own list for a bare name: LD_LIBRARY_PATH, the program's run path, the system folders.
    void* self = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof size) {
        return folders;
    }
    std::vector<unsigned char> memory(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(memory.data());
    std::memcpy(info, &size, sizeof size);
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(self, RTLD_DI_SERINFO, info) != 0) {
        return folders;
    }
    // The loader marks every folder alike, so those of LD_LIBRARY_PATH are told apart by name.
    std::vector<std::string> environmentPath;
    if (const char* variable = std::getenv("LD_LIBRARY_PATH")) {
        const std::string text = variable;
        std::size_t begin = 0;
        while (begin <= text.size()) {
            std::size_t end = text.find_first_of(":;", begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            environmentPath.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
    }
    bool cacheListed = false;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const Dl_serpath& entry = info->dls_serpath[i];
        std::string path = entry.dls_name;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        bool fromEnvironment = false;
        for (const std::string& item : environmentPath) {
            fromEnvironment = fromEnvironment || item == path || item == std::string(entry.dls_name);
        }
        if (fromEnvironment && !cacheListed) {
            folders.push_back({path, "LD_LIBRARY_PATH"});
            continue;
        }
        // The cache of ldconfig is read after LD_LIBRARY_PATH, before the system's folders.
        if (!cacheListed) {
            folders.push_back({"/etc/ld.so.cache", "the system's library cache"});
            cacheListed = true;
        }
        folders.push_back({path, "system folder"});
    }
    return folders;
}

bool platformFolderExists(const char* path)
{
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

std::string platformJoinPath(const std::string& folder, const char* name)
{
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// ---- Saving files safely: exclusive temporary files, the folder lock, durable writes, interrupts ----

namespace {

void describeError(int error, char* reason, std::size_t reasonSize)
{
    std::snprintf(reason, reasonSize, "%s", std::strerror(error));
}

void (*g_onInterrupt)(int status) = nullptr;

extern "C" void interruptHandler(int signalNumber)
{
    // SIGHUP (the terminal has gone) ends the run as SIGTERM does.
    const int status = signalNumber == SIGINT ? 130 : 143;
    if (g_onInterrupt == nullptr) {
        _exit(status);
    }
    // The callback ends the process, or leaves that to the main thread when it is in the middle
    // of something that must not be cut short.
    g_onInterrupt(status);
}

}  // namespace

void platformRandomBytes(void* bytes, std::size_t size)
{
    static std::atomic<unsigned long long> counter{0};
    auto* out = static_cast<unsigned char*>(bytes);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = getrandom(out + got, size - got, 0);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
        } else if (read < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got < size) {
        const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (source >= 0) {
            while (got < size) {
                const ssize_t read = ::read(source, out + got, size - got);
                if (read <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(read);
            }
            close(source);
        }
    }
    // Mixed in whatever the source gave, so that two calls never give the same bytes even without one.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = (static_cast<std::uint64_t>(getpid()) << 40U) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    for (std::size_t i = 0; i < size; ++i) {
        mix ^= mix >> 29U;
        mix *= 0xBF58476D1CE4E5B9ULL;
        out[i] = static_cast<unsigned char>(out[i] ^ (mix >> 56U));
    }
}

PlatformFile platformCreateNewFile(const char* path, bool& taken, char* reason, std::size_t reasonSize)
{
    taken = false;
    // O_EXCL fails on any existing name, links included, and O_NOFOLLOW makes doubly sure that a
    // link planted there is never followed.
    const int file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        taken = errno == EEXIST;
        describeError(errno, reason, reasonSize);
        return kNoPlatformFile;
    }
    return file;
}

bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize)
{
    const int descriptor = static_cast<int>(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    int error = 0;
    std::size_t done = 0;
    while (done < size && error == 0) {
        const ssize_t written = write(descriptor, bytes + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            error = written < 0 ? errno : EIO;
        }
    }
    // The bytes must be on the device before the move makes them the file's content.
    if (error == 0 && fsync(descriptor) != 0) {
        error = errno;
    }
    if (close(descriptor) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    if (error != 0) {
        describeError(error, reason, reasonSize);
        return false;
    }
    return true;
}

PlatformFile platformOpenForReading(const char* path, char* reason, std::size_t reasonSize)
{
    // O_NONBLOCK: a pipe under the name would otherwise hold the open until a writer came.
    const int file = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        describeError(errno, reason, reasonSize);
        return kNoPlatformFile;
    }
    return file;
}

bool platformFileInfo(PlatformFile file, bool& regular, std::uint64_t& size, char* reason, std::size_t reasonSize)
{
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0) {
        describeError(errno, reason, reasonSize);
        return false;
    }
    regular = S_ISREG(status.st_mode);
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool platformReadFile(PlatformFile file, void* data, std::size_t size, std::size_t& got, char* reason,
                      std::size_t reasonSize)
{
    auto* bytes = static_cast<unsigned char*>(data);
    got = 0;
    while (got < size) {
        const ssize_t read = ::read(static_cast<int>(file), bytes + got, size - got);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
        } else if (read == 0) {
            break;
        } else if (errno != EINTR) {
            describeError(errno, reason, reasonSize);
            return false;
        }
    }
    return true;
}

void platformCloseFile(PlatformFile file)
{
    close(static_cast<int>(file));
}

void platformRemoveFile(const char* path)
{
    unlink(path);
}

bool platformSyncFolder(const char* folder, char* reason, std::size_t reasonSize)
{
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        // A folder we may write but not read cannot be flushed by us; the move itself stands.
        return true;
    }
    int error = 0;
    // Some file systems cannot flush a folder at all (EINVAL); that is no failure of the save.
    if (fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
    }
    close(descriptor);
    if (error != 0) {
        describeError(error, reason, reasonSize);
        return false;
    }
    return true;
}

namespace {

// The current folder held open, named through the descriptor: /proc/self/fd/N/. Every path made
// from that name leads into the folder itself, whatever is renamed or made meanwhile, as the *at
// calls on the descriptor would. False where /proc is not there to do it.
bool heldCurrentFolder(char* folder, std::size_t size)
{
    const int held = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) {
        return false;
    }
    const int length = std::snprintf(folder, size, "/proc/self/fd/%d/", held);
    struct stat opened {};
    struct stat named {};
    if (length > 0 && static_cast<std::size_t>(length) < size && fstat(held, &opened) == 0 &&
        stat(folder, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
        return true;  // kept open for the rest of the run
    }
    close(held);
    return false;
}

}  // namespace

bool platformCurrentFolder(char* folder, std::size_t size)
{
    if (size < 2) {
        return false;
    }
    if (heldCurrentFolder(folder, size)) {
        return true;
    }
    if (getcwd(folder, size - 1) == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(folder);
    // getcwd gives folders deeper than PATH_MAX, which open() then refuses as a full path.
    if (length + kRoomForAFileName >= static_cast<std::size_t>(PATH_MAX)) {
        return false;
    }
    if (length == 0 || folder[length - 1] != '/') {
        folder[length] = '/';
        folder[length + 1] = '\0';
    }
    return true;
}

namespace {

void* lockFolder(const char* folder, int operation)
{
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    int result = 0;
    do {
        result = flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(descriptor);
        return nullptr;
    }
    // The lock is the open descriptor; it is handed out in memory of its own.
    auto* lock = static_cast<int*>(std::malloc(sizeof(int)));
    if (lock == nullptr) {
        close(descriptor);
        return nullptr;
    }
    *lock = descriptor;
    return lock;
}

}  // namespace

void* platformLockFolder(const char* folder)
{
    return lockFolder(folder, LOCK_EX);
}

void* platformLockFolderShared(const char* folder)
{
    return lockFolder(folder, LOCK_SH);
}

void* platformTryLockFolder(const char* folder)
{
    return lockFolder(folder, LOCK_EX | LOCK_NB);
}

void platformUnlockFolder(void* lock)
{
    if (lock != nullptr) {
        // Closing the descriptor releases the lock.
        close(*static_cast<int*>(lock));
        std::free(lock);
    }
}

void platformOnInterrupt(void (*onInterrupt)(int status))
{
    g_onInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = interruptHandler;
    // When the handler returns (the program is in a step it must finish), calls cut short by it
    // go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void platformExitNow(int status)
{
    _exit(status);
}

void platformIgnoreBrokenPipe()
{
    signal(SIGPIPE, SIG_IGN);
}

bool platformSystemVersion(char* system, std::size_t systemSize, char* machine, std::size_t machineSize)
{
    if (systemSize > 0) {
        system[0] = '\0';
    }
    if (machineSize > 0) {
        machine[0] = '\0';
    }
    return false;
}

void platformUtf8Console() {}

void platformIgnoreFileSizeSignal()
{
    signal(SIGXFSZ, SIG_IGN);
}

unsigned platformOpenClosedStandardStreams()
{
    unsigned closed = 0;
    // In this order, each open takes the lowest free number: the descriptor just found closed.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        closed |= 1U << static_cast<unsigned>(descriptor);
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
    return closed;
}

// ---- A child process for what may crash or hang ----

namespace {

// Process ids of the children not yet ended, for platformKillChildren. Each child leads a process
// group of its own, so killing the group also ends what it started.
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

long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1000000L;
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

// Only one of the two platform files is ever built, so the two definitions never meet.
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct PlatformChild {
    pid_t pid = 0;
    int output = -1;      // the read end of the child's standard output, non-blocking
    std::string pending;  // read, but not yet given out as a line
    bool exited = false;  // reaped: `end` says how
    PlatformChildEnd end;
};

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
    return "exit status " + std::to_string(end.code);
}

PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, char* reason, std::size_t reasonSize)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        describeError(errno, reason, reasonSize);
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
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        describeError(errno, reason, reasonSize);
        return nullptr;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        describeError(errno, reason, reasonSize);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Killed when the parent ends, however it ends; in a process group of its own, so that
        // the parent can end everything it starts with one kill.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        setpgid(0, 0);
        const int empty = open("/dev/null", O_RDONLY);
        if (empty >= 0) {
            dup2(empty, 0);
        }
        dup2(pipeEnds[1], 1);  // dup2 clears close-on-exec on the copy
        execv(self, argv.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists before the parent may kill it
    close(pipeEnds[1]);
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    auto* child = new PlatformChild;
    child->pid = pid;
    child->output = pipeEnds[0];
    rememberChild(pid);
    return child;
}

unsigned long platformChildId(const PlatformChild& child)
{
    return static_cast<unsigned long>(child.pid);
}

namespace {

// Moves what the pipe holds now into `pending`. False at the end of the pipe.
bool readAvailable(PlatformChild& child)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(child.output, buffer, sizeof buffer);
        if (got > 0) {
            child.pending.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else {
            return true;  // EAGAIN: nothing more for now
        }
    }
}

bool takeLine(PlatformChild& child, std::string& line)
{
    const std::size_t end = child.pending.find('\n');
    if (end == std::string::npos) {
        return false;
    }
    line = child.pending.substr(0, end);
    child.pending.erase(0, end + 1);
    return true;
}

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
bool childExited(PlatformChild& child)
{
    if (!child.exited) {
        int status = 0;
        pid_t done = 0;
        do {
            done = waitpid(child.pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == child.pid) {
            child.exited = true;
            child.end = endOf(status);
        }
    }
    return child.exited;
}

}  // namespace

PlatformRead platformReadChildLine(PlatformChild& child, std::string& line, unsigned timeoutMs)
{
    line.clear();
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (takeLine(child, line)) {
            return PlatformRead::Line;
        }
        // Something the child started may hold the pipe open after the child itself has ended:
        // the child's end is the end.
        const bool exited = childExited(child);
        if (!readAvailable(child) || exited) {
            if (takeLine(child, line)) {
                return PlatformRead::Line;
            }
            line = child.pending;
            child.pending.clear();
            return PlatformRead::Ended;
        }
        if (takeLine(child, line)) {
            return PlatformRead::Line;
        }
        const long long left = deadline - nowMs();
        if (left <= 0) {
            return PlatformRead::TimedOut;
        }
        // Wakes for output, for the pipe's end, and at least every 50 ms to see whether the child
        // has ended.
        pollfd wait{};
        wait.fd = child.output;
        wait.events = POLLIN;
        poll(&wait, 1, static_cast<int>(left < 50 ? left : 50));
    }
}

bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end)
{
    const long long deadline = nowMs() + timeoutMs;
    while (!childExited(child) && nowMs() < deadline) {
        poll(nullptr, 0, 10);
    }
    end = child.end;
    return child.exited;
}

PlatformChildEnd platformEndChild(PlatformChild* child)
{
    PlatformChildEnd end;
    if (child == nullptr) {
        return end;
    }
    // The whole group: the child, and whatever it started, which must not outlive the check either.
    kill(-child->pid, SIGKILL);
    if (!child->exited) {
        int status = 0;
        pid_t done = 0;
        do {
            done = waitpid(child->pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        child->end = endOf(status);
    }
    forgetChild(child->pid);
    close(child->output);
    end = child->end;
    delete child;
    return end;
}

void platformKillChildren()
{
    for (std::atomic<pid_t>& slot : g_children) {
        const pid_t pid = slot.load();
        if (pid > 0) {
            kill(-pid, SIGKILL);
        }
    }
}

PlatformFile platformTakeParentChannel()
{
    const int channel = fcntl(1, F_DUPFD_CLOEXEC, 3);
    dup2(2, 1);
    return channel;
}

bool platformWriteAll(PlatformFile file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(static_cast<int>(file), bytes + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

void (*g_onCrash)(const PlatformChildEnd& how) = nullptr;

extern "C" void crashHandler(int signalNumber)
{
    PlatformChildEnd how;
    how.kind = PlatformEndKind::Signal;
    how.code = static_cast<unsigned long>(signalNumber);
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
