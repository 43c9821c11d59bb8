#include "child_process.h"

#include "test_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Our environment, less the simulator's settings and the library path, plus the child's own.
std::vector<std::string> childEnvironment(const ChildRequest& request, const std::vector<std::string>& inherited)
{
#if defined(_WIN32)
    const std::string pathName = "PATH=";
#else
    const std::string pathName = "LD_LIBRARY_PATH=";
#endif
    std::vector<std::string> environment;
    std::string oldPath;
    for (const std::string& entry : inherited) {
        if (startsWithNoCase(entry, "SIMCAM_")) {
            continue;
        }
        if (startsWithNoCase(entry, pathName)) {
            oldPath = entry.substr(pathName.size());
            continue;
        }
        environment.push_back(entry);
    }
#if defined(_WIN32)
    // Windows itself is found through PATH too; the SDK folder goes first.
    environment.push_back(pathName + request.sdkFolder.string() + ";" + oldPath);
#else
    environment.push_back(pathName + request.sdkFolder.string());
#endif
    for (const auto& setting : request.environment) {
        environment.push_back(setting.first + "=" + setting.second);
    }
    return environment;
}

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back: quoted when it holds a space,
// a tab or a quote, with each quote escaped and the backslashes before a quote doubled.
std::string quoted(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}
#endif

ChildResult collect(const ChildRequest& request, int status)
{
    ChildResult result;
    result.status = status;
    result.out = readText(request.streamFolder / "stdout.txt");
    result.err = readText(request.streamFolder / "stderr.txt");
    return result;
}

}  // namespace

std::vector<ChildResult> runChildren(const std::vector<ChildRequest>& requests)
{
    std::vector<RunningChild> children;
    children.reserve(requests.size());
    for (const ChildRequest& request : requests) {
        children.push_back(startChild(request));
    }
#if !defined(_WIN32)
    // The signals, each at its time after the start, in the order of those times.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::size_t> signalled;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].signalNumber != 0 && children[i].process > 0) {
            signalled.push_back(i);
        }
    }
    std::sort(signalled.begin(), signalled.end(), [&requests](std::size_t a, std::size_t b) {
        return requests[a].signalAfterMs < requests[b].signalAfterMs;
    });
    for (const std::size_t i : signalled) {
        std::this_thread::sleep_until(started + std::chrono::milliseconds(requests[i].signalAfterMs));
        interruptChild(children[i]);
    }
#endif
    std::vector<ChildResult> results;
    results.reserve(children.size());
    for (RunningChild& child : children) {
        results.push_back(waitChild(child));
    }
    return results;
}

std::string childOutputSoFar(const RunningChild& child)
{
    return readText(child.request.streamFolder / "stdout.txt");
}

#if defined(_WIN32)

bool childFileSizeLimitSupported()
{
    return false;
}

namespace {

std::vector<std::string> inheritedEnvironment()
{
    std::vector<std::string> inherited;
    if (char* block = GetEnvironmentStringsA()) {
        for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
            if (entry[0] != '=') {  // the per-drive current folders are not ours to pass on
                inherited.emplace_back(entry);
            }
        }
        FreeEnvironmentStringsA(block);
    }
    return inherited;
}

HANDLE processHandle(const RunningChild& child)
{
    return reinterpret_cast<HANDLE>(child.process);  // NOLINT(performance-no-int-to-ptr)
}

// Notes the exit status of a child that has ended, and lets its handle go.
void finish(RunningChild& child)
{
    DWORD code = 0;
    GetExitCodeProcess(processHandle(child), &code);
    child.status = static_cast<int>(code);
    child.ended = true;
    CloseHandle(processHandle(child));
    child.process = 0;
}

}  // namespace

RunningChild startChild(const ChildRequest& request)
{
    RunningChild child{request, 0, false, -1};
    std::string block;
    for (const std::string& entry : childEnvironment(request, inheritedEnvironment())) {
        block += entry;
        block += '\0';
    }
    block += '\0';
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::string outPath = (request.streamFolder / "stdout.txt").string();
    const std::string errPath = (request.streamFolder / "stderr.txt").string();
    HANDLE out = INVALID_HANDLE_VALUE;
    if (request.stdoutToReaderlessPipe) {
        // The reader's end is closed before the child exists: no write of its can succeed.
        HANDLE reader = nullptr;
        if (CreatePipe(&reader, &out, &inherit, 0) != 0) {
            CloseHandle(reader);
        }
    } else {
        out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    // No handle at all: what a program gets when started with its standard output closed.
    startup.hStdOutput = request.stdoutClosed ? nullptr : out;
    startup.hStdError = err;
    std::string commandLine = "\"" + request.program.string() + "\"";
    for (const std::string& argument : request.args) {
        commandLine += " " + quoted(argument);
    }
    const std::string program = request.program.string();
    const std::string folder = request.workFolder.string();
    PROCESS_INFORMATION process{};
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(), folder.c_str(),
                       &startup, &process) != 0) {
        CloseHandle(process.hThread);
        child.process = reinterpret_cast<std::intptr_t>(process.hProcess);
    } else {
        child.ended = true;
    }
    CloseHandle(out);
    CloseHandle(err);
    return child;
}

bool childRunning(RunningChild& child)
{
    if (child.ended) {
        return false;
    }
    if (WaitForSingleObject(processHandle(child), 0) == WAIT_TIMEOUT) {
        return true;
    }
    finish(child);
    return false;
}

ChildResult waitChild(RunningChild& child)
{
    if (!child.ended) {
        WaitForSingleObject(processHandle(child), INFINITE);
        finish(child);
    }
    return collect(child.request, child.status);
}

#else

bool childFileSizeLimitSupported()
{
    return true;
}

namespace {

int exitStatus(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Notes how a child that has been waited for ended.
void noteEnd(RunningChild& child, bool waited, int raw)
{
    child.status = waited ? exitStatus(raw) : -1;
    child.signal = waited && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    child.ended = true;
}

}  // namespace

RunningChild startChild(const ChildRequest& request)
{
    RunningChild child{request, 0, false, -1};
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        inherited.emplace_back(*entry);
    }
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> environment = childEnvironment(request, inherited);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = request.program.string();
    std::vector<std::string> arguments = request.args;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string folder = request.workFolder.string();
    const std::string outPath =
        request.stdoutPath.empty() ? (request.streamFolder / "stdout.txt").string() : request.stdoutPath.string();
    const std::string errPath = (request.streamFolder / "stderr.txt").string();
    // The reader's end is closed before the child exists, so that no write of the child's can
    // ever reach a reader.
    int pipeEnds[2] = {-1, -1};
    if (request.stdoutToReaderlessPipe) {
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            child.ended = true;
            return child;
        }
        close(pipeEnds[0]);
    }
    char terminalName[128] = "/dev/null";
    if (request.terminal) {
        child.terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (child.terminal < 0 || grantpt(child.terminal) != 0 || unlockpt(child.terminal) != 0 ||
            ptsname_r(child.terminal, terminalName, sizeof terminalName) != 0) {
            child.ended = true;
            return child;
        }
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // In a terminal: a session of its own, whose controlling terminal the first one opened
        // becomes, with the child's group in its foreground.
        if (request.terminal && setsid() < 0) {
            _exit(126);
        }
        const int out = pipeEnds[1] >= 0 ? pipeEnds[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open(terminalName, request.terminal ? O_RDWR : O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        // Only the three standard streams, as a shell in a terminal passes them: a descriptor left
        // open here (ours, or one the test runner left to us) would take a number that the
        // program's own files get under such a shell.
        close_range(3, ~0U, 0);
        if (request.stdoutClosed) {
            close(1);  // as `program >&-` starts it
        }
        if (request.ownProcessGroup) {
            setpgid(0, 0);
        }
        // Every signal at its default and none blocked, as a shell starts a program, whatever
        // this test process ignores or blocks: the program must see to SIGPIPE, SIGXFSZ and the
        // rest itself.
        sigset_t unblocked;
        sigemptyset(&unblocked);
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        for (int number = 1; number < NSIG; ++number) {
            signal(number, SIG_DFL);
        }
        if (request.memoryLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(request.memoryLimit), static_cast<rlim_t>(request.memoryLimit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
        }
        if (request.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(request.fileSizeLimit), static_cast<rlim_t>(request.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(126);
            }
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pipeEnds[1] >= 0) {
        close(pipeEnds[1]);
    }
    if (pid > 0 && request.ownProcessGroup && !request.terminal) {
        setpgid(pid, pid);  // made here too, so that it is there before any signal is sent to it
    }
    if (pid > 0) {
        child.process = pid;
        if (request.terminal) {
            // Until the child has its terminal, a Ctrl+C typed would reach no one.
            for (int i = 0; i < 1000 && tcgetsid(child.terminal) != pid; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    } else {
        child.ended = true;
    }
    return child;
}

void interruptChild(const RunningChild& child)
{
    const auto pid = static_cast<pid_t>(child.process);
    if (pid <= 0) {
        return;
    }
    if (child.request.terminal && child.request.signalNumber == SIGINT) {
        const char controlC = 0x03;
        static_cast<void>(write(child.terminal, &controlC, 1));
    } else {
        kill(child.request.ownProcessGroup || child.request.terminal ? -pid : pid, child.request.signalNumber);
    }
}

bool childRunning(RunningChild& child)
{
    if (child.ended) {
        return false;
    }
    int raw = 0;
    const pid_t pid = static_cast<pid_t>(child.process);
    const pid_t waited = waitpid(pid, &raw, WNOHANG);
    if (waited == 0) {
        return true;
    }
    noteEnd(child, waited == pid, raw);
    return false;
}

ChildResult waitChild(RunningChild& child)
{
    if (!child.ended) {
        int raw = 0;
        const pid_t pid = static_cast<pid_t>(child.process);
        const bool waited = waitpid(pid, &raw, 0) == pid;
        noteEnd(child, waited, raw);
    }
    if (child.terminal >= 0) {
        close(child.terminal);
        child.terminal = -1;
    }
    ChildResult result = collect(child.request, child.status);
    result.signal = child.signal;
    return result;
}

#endif

bool processRunning(unsigned long id)
{
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return false;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // A file of /proc has no size to read by: read its one line.
    std::ifstream file("/proc/" + std::to_string(id) + "/stat");
    std::string status;
    std::getline(file, status);
    const std::size_t close = status.rfind(')');
    return close != std::string::npos && close + 2 < status.size() && status[close + 2] != 'Z';
#endif
}

bool processEndsWithin(unsigned long id, unsigned milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (processRunning(id)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
