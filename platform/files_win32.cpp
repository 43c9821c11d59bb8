// rand_s is declared only when this is defined before the C runtime's headers.
#ifndef _CRT_RAND_S
#define _CRT_RAND_S
#endif
#include "platform/files.h"
#include "platform/win32.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HANDLE asHandle(PlatformFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

// What an open handle is, from its type and, on a disk, its attributes.
PlatformTargetKind kindOf(HANDLE handle)
{
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR) {
        return PlatformTargetKind::Device;
    }
    if (type == FILE_TYPE_PIPE) {
        return PlatformTargetKind::Pipe;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (type != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0) {
        return PlatformTargetKind::Other;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PlatformTargetKind::Folder;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PlatformTargetKind::Device
                                                                       : PlatformTargetKind::Regular;
}

}  // namespace

bool platformSaveTarget(const char* path, std::string& target, PlatformTargetKind& kind, char* reason,
                        std::size_t reasonSize)
{
    target = path;
    // Only the attributes are asked for: that neither reads nor writes a device, and no holder's
    // sharing mode refuses it (a viewer holding the file is waited for by the move, as before).
    // Links and junctions are followed as any open follows them.
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD own = GetFileAttributesA(path);  // the name's own, a link's not followed
    const bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            win32ErrorText(error, reason, reasonSize);
            return false;
        }
        kind = link ? PlatformTargetKind::BrokenLink : PlatformTargetKind::Missing;
        return true;
    }
    kind = kindOf(handle);
    if (!link) {
        CloseHandle(handle);
        return true;
    }
    char name[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, name, static_cast<DWORD>(sizeof name),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (length == 0 || length >= sizeof name) {
        win32ErrorText(length == 0 ? error : ERROR_FILENAME_EXCED_RANGE, reason, reasonSize);
        return false;
    }
    // As \\?\C:\... (or \\?\UNC\...), which the file calls take at any length.
    target.assign(name, length);
    return true;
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

namespace {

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
        win32ErrorText(error, reason, reasonSize);
        return kNoPlatformFile;
    }
    return reinterpret_cast<PlatformFile>(file);
}

namespace {

// Writes all `size` bytes, going on after short writes: 0, or the error that stopped it.
DWORD writeAll(HANDLE handle, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD chunk = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
        DWORD written = 0;
        if (WriteFile(handle, bytes + done, chunk, &written, nullptr) == 0) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        done += written;
    }
    return 0;
}

}  // namespace

bool platformWriteAll(PlatformFile file, const void* data, std::size_t size)
{
    return writeAll(asHandle(file), data, size) == 0;
}

bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize)
{
    HANDLE handle = asHandle(file);
    DWORD error = writeAll(handle, data, size);
    // The bytes must be on the device before the move makes them the file's content.
    if (error == 0 && FlushFileBuffers(handle) == 0) {
        error = GetLastError();
    }
    if (CloseHandle(handle) == 0 && error == 0) {
        error = GetLastError();
    }
    if (error != 0) {
        win32ErrorText(error, reason, reasonSize);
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
        // The C runtime's words for the usual two, the same on every system.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            std::snprintf(reason, reasonSize, "%s", std::strerror(ENOENT));
        } else if (error == ERROR_ACCESS_DENIED) {
            std::snprintf(reason, reasonSize, "%s", std::strerror(EACCES));
        } else {
            win32ErrorText(error, reason, reasonSize);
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
        win32ErrorText(GetLastError(), reason, reasonSize);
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
            win32ErrorText(GetLastError(), reason, reasonSize);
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

namespace {

// What identifies the file `handle` is open on: its volume's serial number and its file index. False
// where the system has none (a console, a pipe) or gives an index of 0, which names no one file.
bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information)
{
    return GetFileInformationByHandle(handle, &information) != 0 &&
           (information.nFileIndexHigh | information.nFileIndexLow) != 0;
}

// The identity of the file `path` names, a link followed. The path is in the program's code page
// (UTF-8 under its manifest), as the narrow calls that save the file take it.
bool identityOfPath(const char* path, BY_HANDLE_FILE_INFORMATION& information)
{
    const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 1) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], units) != units) {
        return false;
    }
    // Only the attributes: that neither reads nor writes, and no holder's sharing mode refuses it.
    HANDLE handle =
        CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = identityOf(handle, information);
    CloseHandle(handle);
    return known;
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& one, const BY_HANDLE_FILE_INFORMATION& other)
{
    return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

bool platformSameFile(const char* path, const char* otherPath)
{
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    return identityOfPath(path, one) && identityOfPath(otherPath, other) && sameIdentity(one, other);
}

bool platformIsStandardOutput(const char* path)
{
    BY_HANDLE_FILE_INFORMATION named{};
    BY_HANDLE_FILE_INFORMATION output{};
    const HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    // The path is opened only when standard output is a file with an identity (not a console).
    return standardOutput != nullptr && standardOutput != INVALID_HANDLE_VALUE && identityOf(standardOutput, output) &&
           identityOfPath(path, named) && sameIdentity(named, output);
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

const char* platformCheckedFolder(const char* folder)
{
    // The folder is named by its path, which no library can take from the program.
    return folder;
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

void platformUnlockFolder(void* lock)
{
    if (lock != nullptr) {
        ReleaseMutex(static_cast<HANDLE>(lock));
        CloseHandle(static_cast<HANDLE>(lock));
    }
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
    win32ErrorText(error, reason, reasonSize);
    return false;
}
