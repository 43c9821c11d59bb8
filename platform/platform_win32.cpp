// rand_s is declared only when this is defined before the C runtime's headers, which platform.h
// already brings in.
#ifndef _CRT_RAND_S
#define _CRT_RAND_S
#endif
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void platformAddLibraryFolder(const char* folder)
{
    // SetDllDirectoryA also takes the current directory out of the search order.
    SetDllDirectoryA(folder);
}

void* platformLoadLibrary(const char* fileName)
{
    return LoadLibraryA(fileName);
}

PlatformProc platformFindExport(void* library, const char* name)
{
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    // FARPROC and PlatformProc are both plain function pointers; the copy avoids a cast
    // between unrelated function types.
    PlatformProc proc = nullptr;
    static_assert(sizeof proc == sizeof address, "function pointer sizes differ");
    std::memcpy(&proc, &address, sizeof proc);
    return proc;
}

void platformSleep(unsigned milliseconds)
{
    Sleep(milliseconds);
}

bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize)
{
    DWORD error = 0;
    for (unsigned waited = 0;; waited += kReplaceRetryStepMs) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        error = GetLastError();
        // A reader that holds `to` open without FILE_SHARE_DELETE makes the move fail with a sharing
        // violation (access denied, on some systems) until it lets go; viewers and virus scanners do
        // that for a moment to every file written. Other failures are final at once.
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || waited >= kReplaceRetryMs) {
            break;
        }
        Sleep(kReplaceRetryStepMs);
    }
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        reason, static_cast<DWORD>(reasonSize), nullptr);
    if (length == 0) {
        std::snprintf(reason, reasonSize, "system error %lu", static_cast<unsigned long>(error));
        return false;
    }
    // The system's text ends in ".\r\n"; the caller ends the line itself.
    for (DWORD end = length; end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n'); --end) {
        reason[end - 1] = '\0';
    }
    return false;
}

// ---- What a check of the SDK's setup needs to see of the loader (ircapture-check). ----

namespace {

// The system's text for an error code, on one line without its final line break.
void systemErrorText(DWORD error, char* text, std::size_t textSize)
{
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, static_cast<DWORD>(textSize), nullptr);
    if (length == 0) {
        std::snprintf(text, textSize, "no text for this error");
        return;
    }
    for (DWORD end = length; end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ');
         --end) {
        text[end - 1] = '\0';
    }
}

// A folder the system gives through one of its "Get...DirectoryA" calls; empty when it fails.
std::string systemFolder(UINT(WINAPI* get)(LPSTR, UINT))
{
    char path[MAX_PATH + 1];
    const UINT length = get(path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return std::string();
    }
    return std::string(path, length);
}

}  // namespace

PlatformFileFormat platformLibraryFormat()
{
    return PlatformFileFormat::Pe;
}

unsigned platformLibraryMachine()
{
#if defined(_M_ARM64) || defined(__aarch64__)
    return kMachineArm64;
#elif defined(_M_X64) || defined(__x86_64__)
    return kMachineX64;
#else
    return kMachineX86;
#endif
}

void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize)
{
    const DWORD error = GetLastError();
    code = error;
    systemErrorText(error, text, textSize);
}

bool platformLoadErrorIsStartFailure(unsigned long code)
{
    return code == ERROR_DLL_INIT_FAILED || code == ERROR_NOACCESS;
}

bool platformLibraryPath(void* library, char* path, std::size_t pathSize)
{
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, static_cast<DWORD>(pathSize));
    // A full buffer means the path was cut short.
    return length > 0 && length < pathSize;
}

std::vector<PlatformSearchFolder> platformLibrarySearchFolders(const char* folder)
{
    // The order LoadLibraryA follows for a bare name once SetDllDirectoryA has set a folder.
    std::vector<PlatformSearchFolder> folders;
    char program[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length > 0 && length < sizeof program) {
        std::string path(program, length);
        const std::size_t slash = path.find_last_of("\\/");
        if (slash != std::string::npos) {
            path.erase(slash);
        }
        folders.push_back({path, "program folder"});
    }
    if (folder != nullptr && folder[0] != '\0') {
        folders.push_back({folder, "SDK folder"});
    }
    const std::string system = systemFolder(GetSystemDirectoryA);
    const std::string windows = systemFolder(GetWindowsDirectoryA);
    if (!system.empty()) {
        folders.push_back({system, "system folder"});
    }
    if (!windows.empty()) {
        folders.push_back({windows + "\\System", "16-bit system folder"});
        folders.push_back({windows, "Windows folder"});
    }
    const DWORD pathLength = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (pathLength > 0) {
        std::string path(pathLength, '\0');
        const DWORD got = GetEnvironmentVariableA("PATH", &path[0], pathLength);
        path.resize(got < pathLength ? got : 0);
        std::size_t begin = 0;
        while (begin <= path.size()) {
            std::size_t end = path.find(';', begin);
            if (end == std::string::npos) {
                end = path.size();
            }
            if (end > begin) {
                folders.push_back({path.substr(begin, end - begin), "PATH"});
            }
            begin = end + 1;
        }
    }
    return folders;
}

bool platformFolderExists(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string platformJoinPath(const std::string& folder, const char* name)
{
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        return folder + name;
    }
    return folder + "\\" + name;
}

// ---- Saving files safely: exclusive temporary files, the folder lock, durable writes, interrupts ----

namespace {

// The system's text for `error`, without its line end.
void describeError(DWORD error, char* reason, std::size_t reasonSize)
{
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        reason, static_cast<DWORD>(reasonSize), nullptr);
    if (length == 0) {
        std::snprintf(reason, reasonSize, "system error %lu", static_cast<unsigned long>(error));
        return;
    }
    // The system's text ends in ".\r\n"; the caller ends the line itself.
    for (DWORD end = length; end > 0 && (reason[end - 1] == '\r' || reason[end - 1] == '\n'); --end) {
        reason[end - 1] = '\0';
    }
}

void (*g_onInterrupt)(int status) = nullptr;

BOOL WINAPI consoleHandler(DWORD event)
{
    const int status = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? 130 : 143;
    if (g_onInterrupt == nullptr) {
        platformExitNow(status);
    }
    // The callback ends the process, or leaves that to the main thread when it is in the middle
    // of something that must not be cut short; either way the event is ours.
    g_onInterrupt(status);
    return TRUE;
}

HANDLE asHandle(PlatformFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

// The mutex's name, in the session's own namespace, from what identifies the folder itself: its
// volume's serial number and its file index, read from a handle to it. So every way of reaching one
// folder (another drive letter mapped or subst'ed onto it, an 8.3 short name, a junction, a
// network share of a local folder) gives one name. Where no handle can be had, the name comes from
// the folder's full path, with one separator and one case, hashed (FNV-1a).
bool folderMutexName(const char* folder, char (&name)[64])
{
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(folder, static_cast<DWORD>(sizeof full), full, nullptr);
    if (length == 0 || length >= sizeof full) {
        return false;
    }
    std::size_t end = length;
    while (end > 3 && (full[end - 1] == '\\' || full[end - 1] == '/')) {
        --end;
    }
    full[end] = '\0';
    // No access asked, only the attributes: any folder that can be reached at all can be named.
    HANDLE handle = CreateFileA(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information{};
        const BOOL known = GetFileInformationByHandle(handle, &information);
        CloseHandle(handle);
        if (known != 0) {
            std::snprintf(name, sizeof name, "Local\\ircapture-folder-%08lx-%08lx%08lx",
                          static_cast<unsigned long>(information.dwVolumeSerialNumber),
                          static_cast<unsigned long>(information.nFileIndexHigh),
                          static_cast<unsigned long>(information.nFileIndexLow));
            return true;
        }
    }
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < end; ++i) {
        char c = full[i] == '/' ? '\\' : full[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    std::snprintf(name, sizeof name, "Local\\ircapture-folder-%016llx", static_cast<unsigned long long>(hash));
    return true;
}

void* lockFolder(const char* folder, DWORD waitMs)
{
    char name[64];
    if (!folderMutexName(folder, name)) {
        return nullptr;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return nullptr;
    }
    // An abandoned mutex (its holder ended without releasing it) is ours now all the same.
    const DWORD result = WaitForSingleObject(mutex, waitMs);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

}  // namespace

void platformRandomBytes(void* bytes, std::size_t size)
{
    static std::atomic<unsigned long long> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    FILETIME wall{};
    GetSystemTimeAsFileTime(&wall);
    std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40U) ^
                        static_cast<std::uint64_t>(now.QuadPart) ^
                        (static_cast<std::uint64_t>(wall.dwHighDateTime) << 32U) ^ wall.dwLowDateTime ^
                        (++counter * 0x9E3779B97F4A7C15ULL);
    auto* out = static_cast<unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned int random = 0;
        if (rand_s(&random) != 0) {
            random = 0;
        }
        mix ^= random;
        mix ^= mix >> 29U;
        mix *= 0xBF58476D1CE4E5B9ULL;
        mix ^= mix >> 32U;
        out[i] = static_cast<unsigned char>(mix >> 56U);
    }
}

PlatformFile platformCreateNewFile(const char* path, bool& taken, char* reason, std::size_t reasonSize)
{
    taken = false;
    // CREATE_NEW fails on any existing name, links included. FILE_SHARE_DELETE lets an interrupt
    // remove the file while it is still being written.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        describeError(error, reason, reasonSize);
        return kNoPlatformFile;
    }
    return reinterpret_cast<PlatformFile>(file);
}

bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize)
{
    HANDLE handle = asHandle(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    DWORD error = 0;
    std::size_t done = 0;
    while (done < size && error == 0) {
        const std::size_t left = size - done;
        const DWORD chunk = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
        DWORD written = 0;
        if (WriteFile(handle, bytes + done, chunk, &written, nullptr) == 0) {
            error = GetLastError();
        } else if (written == 0) {
            error = ERROR_WRITE_FAULT;
        }
        done += written;
    }
    // The bytes must be on the device before the move makes them the file's content.
    if (error == 0 && FlushFileBuffers(handle) == 0) {
        error = GetLastError();
    }
    if (CloseHandle(handle) == 0 && error == 0) {
        error = GetLastError();
    }
    if (error != 0) {
        describeError(error, reason, reasonSize);
        return false;
    }
    return true;
}

PlatformFile platformOpenForReading(const char* path, char* reason, std::size_t reasonSize)
{
    // Shared for deletion too: a save may move a new file over this one while it is read, and this
    // handle goes on reading the old one.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The C runtime's words for the usual two, as the programs have always given them.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            std::snprintf(reason, reasonSize, "%s", std::strerror(ENOENT));
        } else if (error == ERROR_ACCESS_DENIED) {
            std::snprintf(reason, reasonSize, "%s", std::strerror(EACCES));
        } else {
            describeError(error, reason, reasonSize);
        }
        return kNoPlatformFile;
    }
    return reinterpret_cast<PlatformFile>(file);
}

bool platformFileInfo(PlatformFile file, bool& regular, std::uint64_t& size, char* reason, std::size_t reasonSize)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(asHandle(file)) != FILE_TYPE_DISK) {
        regular = false;
        size = 0;
        return true;
    }
    if (GetFileInformationByHandle(asHandle(file), &information) == 0) {
        describeError(GetLastError(), reason, reasonSize);
        return false;
    }
    regular = (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32U) | information.nFileSizeLow;
    return true;
}

bool platformReadFile(PlatformFile file, void* data, std::size_t size, std::size_t& got, char* reason,
                      std::size_t reasonSize)
{
    auto* bytes = static_cast<unsigned char*>(data);
    got = 0;
    while (got < size) {
        const std::size_t left = size - got;
        const DWORD chunk = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
        DWORD read = 0;
        if (ReadFile(asHandle(file), bytes + got, chunk, &read, nullptr) == 0) {
            describeError(GetLastError(), reason, reasonSize);
            return false;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return true;
}

void platformCloseFile(PlatformFile file)
{
    CloseHandle(asHandle(file));
}

void platformRemoveFile(const char* path)
{
    DeleteFileA(path);
}

bool platformSyncFolder(const char* /*folder*/, char* /*reason*/, std::size_t /*reasonSize*/)
{
    // MoveFileExA with MOVEFILE_WRITE_THROUGH returns only once the move is on the device.
    return true;
}

bool platformCurrentFolder(char* folder, std::size_t size)
{
    if (size < 2 || size > 0x7FFFFFFFU) {
        return false;
    }
    // Read in full (wide) form: the narrow form silently puts '?' for characters outside the ANSI
    // code page, and a full path made of it names no folder.
    wchar_t wide[MAX_PATH];
    const DWORD wideLength = GetCurrentDirectoryW(MAX_PATH, wide);
    if (wideLength == 0 || wideLength >= MAX_PATH) {
        return false;
    }
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(wideLength), folder,
                                           static_cast<int>(size - 2), nullptr, &lossy);
    // The narrow file calls take at most MAX_PATH characters, file name included.
    if (length <= 0 || lossy != FALSE || static_cast<std::size_t>(length) + kRoomForAFileName >= MAX_PATH) {
        return false;
    }
    const auto end = static_cast<std::size_t>(length);
    folder[end] = '\0';
    if (folder[end - 1] != '\\' && folder[end - 1] != '/') {
        folder[end] = '\\';
        folder[end + 1] = '\0';
    }
    return true;
}

void* platformLockFolder(const char* folder)
{
    return lockFolder(folder, INFINITE);
}

void* platformLockFolderShared(const char* folder)
{
    // A mutex has no shared hold: readers take it whole. They hold it only while they read a few
    // megabytes at most, so a saver waits no longer than that.
    return lockFolder(folder, INFINITE);
}

void* platformTryLockFolder(const char* folder)
{
    return lockFolder(folder, 0);
}

void platformUnlockFolder(void* lock)
{
    if (lock != nullptr) {
        ReleaseMutex(static_cast<HANDLE>(lock));
        CloseHandle(static_cast<HANDLE>(lock));
    }
}

void platformOnInterrupt(void (*onInterrupt)(int status))
{
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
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

UINT g_consoleCodePage = 0;  // the console's output code page before platformUtf8Console

void restoreConsoleCodePage()
{
    SetConsoleOutputCP(g_consoleCodePage);
}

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
    g_consoleCodePage = GetConsoleOutputCP();
    if (g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        std::atexit(restoreConsoleCodePage);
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

// ---- A child process for what may crash or hang ----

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
// platformKillChildren uses.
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

// Only one of the two platform files is ever built, so the two definitions never meet.
// cppcheck-suppress ctuOneDefinitionRuleViolation
struct PlatformChild {
    HANDLE process = nullptr;
    HANDLE output = nullptr;  // the read end of the child's standard output
    std::string pending;      // read, but not yet given out as a line
};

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
    return "exit status " + std::to_string(end.code);
}

PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, char* reason, std::size_t reasonSize)
{
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(sizeof self / sizeof self[0]));
    if (length == 0 || length >= sizeof self / sizeof self[0]) {
        describeError(GetLastError(), reason, reasonSize);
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
        describeError(GetLastError(), reason, reasonSize);
        return nullptr;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE empty =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE errors = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errors, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        errors = nullptr;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = empty != INVALID_HANDLE_VALUE ? empty : nullptr;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errors;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job; in a process group of its own, so that Ctrl+C reaches
    // only this process, which then ends the child itself.
    const BOOL ok = CreateProcessW(self, &commandLine[0], nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError();
    CloseHandle(writeEnd);
    if (empty != INVALID_HANDLE_VALUE) {
        CloseHandle(empty);
    }
    if (errors != nullptr) {
        CloseHandle(errors);
    }
    if (ok == 0) {
        CloseHandle(readEnd);
        describeError(error, reason, reasonSize);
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
    child->output = readEnd;
    return child;
}

unsigned long platformChildId(const PlatformChild& child)
{
    return GetProcessId(child.process);
}

namespace {

// Moves what the pipe holds now into `pending`. False at the end of the pipe.
bool readAvailable(PlatformChild& child)
{
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(child.output, nullptr, 0, nullptr, &available, nullptr) == 0) {
            return false;  // every writer has closed it
        }
        if (available == 0) {
            return true;
        }
        char buffer[4096];
        DWORD got = 0;
        const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (ReadFile(child.output, buffer, want, &got, nullptr) == 0) {
            return false;
        }
        child.pending.append(buffer, got);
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

}  // namespace

PlatformRead platformReadChildLine(PlatformChild& child, std::string& line, unsigned timeoutMs)
{
    line.clear();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (takeLine(child, line)) {
            return PlatformRead::Line;
        }
        // An anonymous pipe cannot be waited on: the process is, for at most 10 ms at a time.
        // Something the child started may hold the pipe open after the child has ended: the
        // child's end is the end.
        const bool exited = WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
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
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return PlatformRead::TimedOut;
        }
        const ULONGLONG left = deadline - now;
        WaitForSingleObject(child.process, static_cast<DWORD>(left < 10 ? left : 10));
    }
}

bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end)
{
    if (WaitForSingleObject(child.process, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD status = 0;
    GetExitCodeProcess(child.process, &status);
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
    if (WaitForSingleObject(child->process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(child->process, 1);
        WaitForSingleObject(child->process, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(child->process, &status);
    // An error code as exit status is how Windows ends a process on an unhandled exception.
    end.kind = status >= 0xC0000000UL ? PlatformEndKind::Exception : PlatformEndKind::Exited;
    end.code = status;
    CloseHandle(child->process);
    CloseHandle(child->output);
    delete child;
    return end;
}

void platformKillChildren()
{
    HANDLE job = g_job.load();
    if (job != nullptr) {
        TerminateJobObject(job, 1);
    }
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

bool platformWriteAll(PlatformFile file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t chunk = size - done < 65536U ? size - done : 65536U;
        DWORD written = 0;
        if (WriteFile(asHandle(file), bytes + done, static_cast<DWORD>(chunk), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

namespace {

void (*g_onCrash)(const PlatformChildEnd& how) = nullptr;

LONG WINAPI crashFilter(EXCEPTION_POINTERS* exception)
{
    PlatformChildEnd how;
    how.kind = PlatformEndKind::Exception;
    how.code = exception->ExceptionRecord->ExceptionCode;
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
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Room for the filter to run on this thread after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(crashFilter);
}
