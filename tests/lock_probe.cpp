/*
 * Tries once, without waiting, to take a folder's lock and lets it go again: a named mutex on
 * Windows, an exclusive flock on the opened folder elsewhere. Any failure to name, create or open
 * reports the lock as held.
 */
#include "lock_probe.h"

#if defined(_WIN32)
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

bool folderLockIsFree(const char* folder)
{
#if defined(_WIN32)
    char name[64];
    if (!folderMutexName(folder, name)) {
        return false;
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        return false;
    }
    const DWORD result = WaitForSingleObject(mutex, 0);
    // An abandoned mutex is now owned by this thread too, so it counts as free and must be
    // released.
    const bool free = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    if (free) {
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
    return free;
#else
    const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool free = flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    close(descriptor);
    return free;
#endif
}
