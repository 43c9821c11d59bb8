#include "platform/console.h"
#include "platform/win32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void (*g_onInterrupt)(int status) = nullptr;

}  // namespace

BOOL WINAPI consoleEventHandler(DWORD event)
{
    const int status = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? 130 : 143;
    // The callback ends the process, or leaves that to the main thread when it is in the middle
    // of something that must not be cut short; either way the event is ours.
    g_onInterrupt(status);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process as soon as this returns, without the program's cleanups: the
        // step in progress (the pair's save), or the program that holds the interrupt (the
        // check's report), is given the time to end the process itself, well before the system's
        // limit; then the event counts once more, as a second interrupt, which ends the process
        // here with the cleanups (the page's temporary file removed). A step that has still not
        // ended is left to the system.
        Sleep(kEndingEventWaitMs);
        g_onInterrupt(status);
    }
    return TRUE;
}

void platformOnInterrupt(void (*onInterrupt)(int status))
{
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(consoleEventHandler, TRUE);
}

void platformEndInterrupted(int status)
{
    // Windows has no signals to end by: the status tells the interrupt.
    platformExitNow(status);
}

void platformExitNow(int status)
{
    // Like _exit: the SDK's code does not run again, and what the system holds for us is closed,
    // which also removes a file already marked for deletion.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

void platformIgnoreBrokenPipe()
{
    // Windows ends no process for writing to a closed pipe: the write just fails.
}

namespace {

const char* machineOfImageCode(unsigned code)
{
    switch (code) {
    case IMAGE_FILE_MACHINE_AMD64:
        return "x64";
    case 0xAA64U:  // IMAGE_FILE_MACHINE_ARM64
        return "ARM64";
    case IMAGE_FILE_MACHINE_I386:
        return "x86";
    default:
        return "an unknown machine";
    }
}

// An export of a system library, or null; through void (*)() so that no cast between unrelated
// function types is needed.
template <typename Call> Call systemExport(const char* library, const char* name)
{
    HMODULE module = GetModuleHandleA(library);
    return module != nullptr ? reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                             : nullptr;
}

// The console's output code page before platformUtf8Console changed it; 0 when it did not.
std::atomic<UINT> g_consoleCodePage{0};

}  // namespace

bool platformSystemVersion(char* system, std::size_t systemSize, char* machine, std::size_t machineSize)
{
    // Asked of ntdll, found at run time (no import): RtlGetVersion tells the true version whatever
    // the manifest says, wine_get_version exists only under Wine, IsWow64Process2 only on Windows
    // 10 1709 and later.
    using GetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
    using WineVersionCall = const char*(CDECL*)();
    using Wow64Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const auto getVersion = systemExport<GetVersionCall>("ntdll.dll", "RtlGetVersion");
    if (getVersion == nullptr || getVersion(&version) != 0) {
        return false;
    }
    const auto wineVersion = systemExport<WineVersionCall>("ntdll.dll", "wine_get_version");
    if (wineVersion != nullptr) {
        std::snprintf(system, systemSize, "Windows %lu.%lu.%lu under Wine %s", version.dwMajorVersion,
                      version.dwMinorVersion, version.dwBuildNumber, wineVersion());
    } else {
        std::snprintf(system, systemSize, "Windows %lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                      version.dwBuildNumber);
    }
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    const auto wow64 = systemExport<Wow64Call>("kernel32.dll", "IsWow64Process2");
    if (wow64 != nullptr && wow64(GetCurrentProcess(), &processMachine, &nativeMachine) != 0) {
        std::snprintf(machine, machineSize, "%s", machineOfImageCode(nativeMachine));
    } else {
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        unsigned code = 0;
        switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            code = IMAGE_FILE_MACHINE_AMD64;
            break;
        case 12U:  // PROCESSOR_ARCHITECTURE_ARM64
            code = 0xAA64U;
            break;
        case PROCESSOR_ARCHITECTURE_INTEL:
            code = IMAGE_FILE_MACHINE_I386;
            break;
        default:
            break;
        }
        std::snprintf(machine, machineSize, "%s", machineOfImageCode(code));
    }
    return true;
}

void platformUtf8Console()
{
    DWORD mode = 0;
    if (GetACP() != CP_UTF8 || GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
        return;
    }
    const UINT before = GetConsoleOutputCP();
    if (before == CP_UTF8) {
        return;
    }
    // Known before the change, so that an interrupt that comes in between gives it back.
    g_consoleCodePage.store(before);
    if (SetConsoleOutputCP(CP_UTF8) != 0) {
        std::atexit(platformRestoreConsole);
    } else {
        g_consoleCodePage.store(0);
    }
}

void platformRestoreConsole()
{
    const UINT before = g_consoleCodePage.load();
    if (before != 0) {
        SetConsoleOutputCP(before);
    }
}

void platformIgnoreFileSizeSignal()
{
    // Windows has no file-size limit that ends a process: a write past a disk quota just fails.
}

unsigned platformOpenClosedStandardStreams()
{
    // The C runtime keeps its descriptors 0, 1 and 2 for itself even when the process got no handle
    // for them, so a file opened later never takes their numbers; and it fails every write to such
    // a stream, which the program sees and reports as it writes. (Its stream cannot be reopened
    // onto the null device either: freopen refuses a stream without a handle.) Nothing to do.
    return 0;
}
