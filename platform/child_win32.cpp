// The child process on Windows: CreateProcessW of this program, in a job object that ends it with
// this process, a pipe for its output, its exit status for its end.
#include "platform/child_backend.h"
#include "platform/win32.h"

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

// The usual names of the exception codes a crashing library ends a process with.
const char* exceptionName(unsigned long code)
{
    struct Name {
        unsigned long code;
        const char* name;
    };
    static const Name names[] = {
        {0xC0000005UL, "access violation"},
        {0xC00000FDUL, "stack overflow"},
        {0xC0000409UL, "stack buffer overrun (fail fast)"},
        {0xC0000374UL, "heap corruption"},
        {0xC000001DUL, "illegal instruction"},
        {0xC0000096UL, "privileged instruction"},
        {0xC0000094UL, "integer division by zero"},
        {0xC0000095UL, "integer overflow"},
        {0xC000008EUL, "floating-point division by zero"},
        {0xC0000006UL, "in-page error"},
        {0xC0000025UL, "non-continuable exception"},
        {0xC0000026UL, "invalid disposition"},
        {0xC000008CUL, "array bounds exceeded"},
        {0xC0000135UL, "DLL not found"},
        {0xC0000142UL, "DLL initialization failed"},
        {0xC000013AUL, "Ctrl+C"},
        {0x80000003UL, "breakpoint"},
        {0xE06D7363UL, "unhandled C++ exception"},
    };
    for (const Name& entry : names) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

// Processes started by platformStartSelf, in a job that kills them when its last handle closes:
// this process's, also when this process ends without closing it. Its handle is also what
// platformEndChildren uses.
std::atomic<HANDLE> g_job{nullptr};

HANDLE childJob()
{
    HANDLE job = g_job.load();
    if (job != nullptr) {
        return job;
    }
    job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE none = nullptr;
    if (!g_job.compare_exchange_strong(none, job)) {
        CloseHandle(job);
        return none;
    }
    return job;
}

// One argument as the C runtime splits a command line: quoted, with backslashes before a quote
// doubled.
void appendArgument(std::wstring& line, const std::wstring& argument)
{
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::string platformChildEndText(const PlatformChildEnd& end)
{
    if (end.kind == PlatformEndKind::Exception) {
        char text[80];
        const char* name = exceptionName(end.code);
        std::snprintf(text, sizeof text, "exception 0x%08lX%s%s", end.code, name != nullptr ? ", " : "",
                      name != nullptr ? name : "");
        return text;
    }
    if (end.kind == PlatformEndKind::Signal) {
        return "signal " + std::to_string(end.code);
    }
    if (end.kind == PlatformEndKind::NotEnded) {
        return "not ended after being killed";
    }
    return "exit status " + std::to_string(end.code);
}

PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, const std::string& input, char* reason,
                                 std::size_t reasonSize)
{
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(sizeof self / sizeof self[0]));
    if (length == 0 || length >= sizeof self / sizeof self[0]) {
        win32ErrorText(GetLastError(), reason, reasonSize);
        return nullptr;
    }
    std::wstring commandLine;
    appendArgument(commandLine, self);
    for (const std::string& argument : arguments) {
        commandLine += L' ';
        appendArgument(commandLine, std::wstring(argument.begin(), argument.end()));
    }
    SECURITY_ATTRIBUTES inherited{};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, &inherited, 0) == 0) {
        win32ErrorText(GetLastError(), reason, reasonSize);
        return nullptr;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The input, whole in the pipe (far less than it holds) and its write end closed before the
    // child exists: the child reads it to its end.
    HANDLE given = nullptr;
    HANDLE giving = nullptr;
    DWORD written = 0;
    if (CreatePipe(&given, &giving, &inherited, 0) == 0 ||
        WriteFile(giving, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) == 0 ||
        written != input.size()) {
        win32ErrorText(GetLastError(), reason, reasonSize);
        for (HANDLE handle : {readEnd, writeEnd, given, giving}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
        return nullptr;
    }
    CloseHandle(giving);
    HANDLE errors = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errors, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        errors = nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = given;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errors;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job; in a process group of its own, so that Ctrl+C reaches
    // only this process, which then ends the child itself.
    const BOOL ok = CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError();
    CloseHandle(writeEnd);
    CloseHandle(given);
    if (errors != nullptr) {
        CloseHandle(errors);
    }
    if (ok == 0) {
        CloseHandle(readEnd);
        win32ErrorText(error, reason, reasonSize);
        return nullptr;
    }
    HANDLE job = childJob();
    if (job != nullptr) {
        AssignProcessToJobObject(job, started.hProcess);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    auto* child = new PlatformChild;
    child->process = started.hProcess;
    child->outputPipe = readEnd;
    return child;
}

ChildOutput childReadSome(PlatformChild& child, char* buffer, std::size_t size, std::size_t& got, unsigned waitMs)
{
    got = 0;
    DWORD available = 0;
    if (PeekNamedPipe(child.outputPipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
        return ChildOutput::Closed;  // every writer has closed it
    }
    if (available == 0) {
        // An anonymous pipe cannot be waited on: the process is, for at most 10 ms at a time.
        WaitForSingleObject(child.process, waitMs < 10 ? waitMs : 10);
        return ChildOutput::Nothing;
    }
    DWORD read = 0;
    const DWORD want = available < size ? available : static_cast<DWORD>(size);
    if (ReadFile(child.outputPipe, buffer, want, &read, nullptr) == 0) {
        return ChildOutput::Closed;
    }
    got = read;
    return ChildOutput::Some;
}

bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end)
{
    if (WaitForSingleObject(child.process, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD status = 0;
    GetExitCodeProcess(child.process, &status);
    // An error code as exit status is how Windows ends a process on an unhandled exception.
    end.kind = status >= 0xC0000000UL ? PlatformEndKind::Exception : PlatformEndKind::Exited;
    end.code = status;
    return true;
}

PlatformChildEnd platformEndChild(PlatformChild* child)
{
    PlatformChildEnd end;
    if (child == nullptr) {
        return end;
    }
    if (!platformWaitChild(*child, 0, end)) {
        TerminateProcess(child->process, 1);
        if (!platformWaitChild(*child, kEndChildLimitMs, end)) {
            end = PlatformChildEnd{PlatformEndKind::NotEnded, 0};
        }
    }
    CloseHandle(child->process);
    CloseHandle(child->outputPipe);
    delete child;
    return end;
}

void platformEndChildren()
{
    HANDLE job = g_job.load();
    if (job != nullptr) {
        TerminateJobObject(job, 1);
    }
}

std::string platformTakeStartInput(std::size_t size)
{
    std::string input;
    char buffer[256];
    for (int got = _read(0, buffer, sizeof buffer); got > 0; got = _read(0, buffer, sizeof buffer)) {
        input.append(buffer, std::min(static_cast<std::size_t>(got), size - std::min(size, input.size())));
    }
    // The pipe's handle is closed, and the null device takes its number and its standard handle.
    if (std::freopen("NUL", "r", stdin) == nullptr) {
        SetStdHandle(STD_INPUT_HANDLE, nullptr);
    }
    return input;
}

int platformInterruptStatusOf(const PlatformChildEnd& end)
{
    // STATUS_CONTROL_C_EXIT: the end a console's Ctrl+C or Ctrl+Break gives a process without a
    // handler of its own.
    return end.kind == PlatformEndKind::Exception && end.code == 0xC000013AUL ? 130 : 0;
}

PlatformFile platformTakeParentChannel()
{
    HANDLE channel = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &channel, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        return kNoPlatformFile;
    }
    // Whatever prints to standard output, through the system or the C runtime, reaches standard
    // error now (_dup2 also closes the runtime's own handle to the pipe).
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    std::fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
    return reinterpret_cast<PlatformFile>(channel);
}

namespace {

void (*g_onCrash)(const PlatformChildEnd& how) = nullptr;
DWORD g_crashThread = 0;  // the thread that set the filter

LONG WINAPI crashFilter(EXCEPTION_POINTERS* exception)
{
    PlatformChildEnd how;
    how.kind = PlatformEndKind::Exception;
    how.code = exception->ExceptionRecord->ExceptionCode;
    how.otherThread = GetCurrentThreadId() != g_crashThread;
    if (g_onCrash != nullptr) {
        g_onCrash(how);
    }
    // At once: no error reporting, no debugger, no crash dump, the exception code as exit status.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(how.code));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void platformOnCrash(void (*onCrash)(const PlatformChildEnd& how))
{
    g_onCrash = onCrash;
    g_crashThread = GetCurrentThreadId();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Room for the filter to run on this thread after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(crashFilter);
}
