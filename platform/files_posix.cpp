#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void describeError(int error, char* reason, std::size_t reasonSize)
{
    std::snprintf(reason, reasonSize, "%s", std::strerror(error));
}

PlatformTargetKind kindOf(mode_t mode)
{
    if (S_ISREG(mode)) {
        return PlatformTargetKind::Regular;
    }
    if (S_ISDIR(mode)) {
        return PlatformTargetKind::Folder;
    }
    if (S_ISFIFO(mode)) {
        return PlatformTargetKind::Pipe;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return PlatformTargetKind::Device;
    }
    return S_ISSOCK(mode) ? PlatformTargetKind::Socket : PlatformTargetKind::Other;
}

}  // namespace

bool platformSaveTarget(const char* path, std::string& target, PlatformTargetKind& kind, char* reason,
                        std::size_t reasonSize)
{
    target = path;
    struct stat own {};
    if (lstat(path, &own) != 0) {
        if (errno != ENOENT) {
            describeError(errno, reason, reasonSize);
            return false;
        }
        kind = PlatformTargetKind::Missing;
        return true;
    }
    kind = kindOf(own.st_mode);
    if (!S_ISLNK(own.st_mode)) {
        return true;
    }
    // O_PATH follows the link as any open would (the system's guard against links planted in a
    // shared folder applies), without opening a pipe or a device; the name it reached is the
    // descriptor's own.
    const int reached = open(path, O_PATH | O_CLOEXEC);
    if (reached < 0) {
        if (errno != ENOENT) {
            describeError(errno, reason, reasonSize);
            return false;
        }
        kind = PlatformTargetKind::BrokenLink;
        return true;
    }
    struct stat status {};
    char descriptorName[32];
    std::snprintf(descriptorName, sizeof descriptorName, "/proc/self/fd/%d", reached);
    char name[PATH_MAX];
    const ssize_t length = fstat(reached, &status) == 0 ? readlink(descriptorName, name, sizeof name) : -1;
    const int error = errno;
    close(reached);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof name) {
        describeError(length < 0 ? error : ENAMETOOLONG, reason, reasonSize);
        return false;
    }
    target.assign(name, static_cast<std::size_t>(length));
    kind = kindOf(status.st_mode);
    return true;
}

bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize)
{
    if (std::rename(from, to) == 0) {
        return true;
    }
    std::snprintf(reason, reasonSize, "%s", std::strerror(errno));
    return false;
}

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

namespace {

// Writes all `size` bytes, going on after short and interrupted writes: 0, or the error that
// stopped it.
int writeAll(int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(descriptor, bytes + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

bool platformWriteAll(PlatformFile file, const void* data, std::size_t size)
{
    return writeAll(static_cast<int>(file), data, size) == 0;
}

bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize)
{
    const int descriptor = static_cast<int>(file);
    int error = writeAll(descriptor, data, size);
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

namespace {

bool sameIdentity(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

bool platformSameFile(const char* path, const char* otherPath)
{
    struct stat one {};
    struct stat other {};
    return stat(path, &one) == 0 && stat(otherPath, &other) == 0 && sameIdentity(one, other);
}

bool platformIsStandardOutput(const char* path)
{
    struct stat named {};
    struct stat output {};
    return stat(path, &named) == 0 && fstat(STDOUT_FILENO, &output) == 0 && sameIdentity(named, output);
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

// The current folder: held, or else spelled out.
bool currentFolder(char* folder, std::size_t size)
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

// The folder platformCurrentFolder last gave, for platformCheckedFolder: the name it gave, the
// folder's identity, and its path as spelled then (empty when getcwd could not give it).
char g_givenFolder[PATH_MAX] = "";
char g_startPath[PATH_MAX] = "";
dev_t g_startDevice = 0;
ino_t g_startInode = 0;

void rememberFolder(const char* folder)
{
    struct stat identity {};
    if (stat(folder, &identity) != 0 || std::strlen(folder) >= sizeof g_givenFolder) {
        return;
    }
    if (getcwd(g_startPath, sizeof g_startPath - 1) == nullptr) {
        g_startPath[0] = '\0';
    } else if (g_startPath[std::strlen(g_startPath) - 1] != '/') {
        std::strcat(g_startPath, "/");
    }
    g_startDevice = identity.st_dev;
    g_startInode = identity.st_ino;
    std::strcpy(g_givenFolder, folder);
}

bool isStartFolder(const char* folder)
{
    struct stat identity {};
    return stat(folder, &identity) == 0 && identity.st_dev == g_startDevice && identity.st_ino == g_startInode;
}

}  // namespace

bool platformCurrentFolder(char* folder, std::size_t size)
{
    g_givenFolder[0] = '\0';
    if (!currentFolder(folder, size)) {
        return false;
    }
    rememberFolder(folder);
    return true;
}

const char* platformCheckedFolder(const char* folder)
{
    if (g_givenFolder[0] == '\0' || std::strcmp(folder, g_givenFolder) != 0 || isStartFolder(folder)) {
        return folder;
    }
    // The held descriptor was closed behind our back and its number given to another folder (or
    // the folder spelled out was renamed): only the path spelled at the start may still lead there.
    return isStartFolder(g_startPath) ? g_startPath : nullptr;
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

void platformUnlockFolder(void* lock)
{
    if (lock != nullptr) {
        // Closing the descriptor releases the lock.
        close(*static_cast<int*>(lock));
        std::free(lock);
    }
}
