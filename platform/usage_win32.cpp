#include "platform/usage.h"
#include "platform/win32.h"

#include <psapi.h>
#include <tlhelp32.h>

bool platformProcessUsage(PlatformUsage& usage)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // K32GetProcessMemoryInfo is kernel32's own: no psapi.dll to import. The commit charge,
    // PagefileUsage, is the private bytes (the extended counters' PrivateUsage is the same value,
    // which Wine leaves 0).
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return false;
    }
    usage.memoryBytes = counters.PagefileUsage;
    DWORD handles = 0;
    usage.hasHandles = GetProcessHandleCount(GetCurrentProcess(), &handles) != 0;
    usage.handles = handles;
    // The system lists every thread on the machine; this process's are counted.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    unsigned threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more != 0; more = Thread32Next(snapshot, &entry)) {
        threads += entry.th32OwnerProcessID == self ? 1U : 0U;
    }
    CloseHandle(snapshot);
    usage.threads = threads;
    return threads > 0;
}

bool platformErrorIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
