/*
 * Windows side of the loader functions: SetDllDirectoryA sets the one extra folder, LoadLibraryA
 * loads by name, GetProcAddress finds exports, and GetLastError, read right after a failed load,
 * gives its code and text. platformLibrarySearchFolders rebuilds the loader's search order from
 * the program folder, the given folder, the system folders and PATH, without loading anything.
 */
#include "platform/library.h"
#include "platform/win32.h"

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

namespace {

// A folder the system gives through one of its "Get...DirectoryA" calls; empty when it fails.
std::string systemFolder(UINT(WINAPI* get)(LPSTR, UINT))
{
    char path[MAX_PATH + 1];
    // These calls give the length without the terminator on success, or the size they need when
    // the buffer is too small, so a length of sizeof path or more means the folder did not fit.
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
    // Every target that is neither ARM64 nor x64 reports x86.
    return kMachineX86;
#endif
}

void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize)
{
    // Read first, before any other call can overwrite this thread's last error.
    const DWORD error = GetLastError();
    code = error;
    win32ErrorText(error, text, textSize);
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
    // With a null module the executable's own path; cutting at the last separator leaves its
    // folder, so C:\App\x.exe gives C:\App.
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
        // Derived from the Windows folder: C:\Windows gives C:\Windows\System.
        folders.push_back({windows + "\\System", "16-bit system folder"});
        folders.push_back({windows, "Windows folder"});
    }
    // With no buffer the call gives the size needed, terminator included.
    const DWORD pathLength = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (pathLength > 0) {
        std::string path(pathLength, '\0');
        const DWORD got = GetEnvironmentVariableA("PATH", &path[0], pathLength);
        // A successful copy returns fewer characters than that size; if PATH grew between the two
        // calls, it returns more and the list is dropped as empty.
        path.resize(got < pathLength ? got : 0);
        std::size_t begin = 0;
        // Empty segments, as in "C:\a;;C:\b", are skipped by end > begin, so that string gives two
        // folders.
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
