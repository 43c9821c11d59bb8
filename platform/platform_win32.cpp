#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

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

unsigned long platformProcessId()
{
    return GetCurrentProcessId();
}

bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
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
