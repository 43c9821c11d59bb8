#include "save_file.h"

#include "common/ending.h"
#include "common/pending_file.h"
#include "platform/files.h"

#include <cstdio>

namespace {

// The folder part of `path`, with its separator; empty for a bare name.
std::string folderPartOf(const std::string& path)
{
#if defined(_WIN32)
    const std::size_t end = path.find_last_of("\\/");
#else
    const std::size_t end = path.find_last_of('/');
#endif
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// Why a save refuses to replace what stands under the name; null when it may.
const char* refusalOf(PlatformTargetKind kind)
{
    switch (kind) {
    case PlatformTargetKind::Missing:
    case PlatformTargetKind::Regular:
        return nullptr;
    case PlatformTargetKind::Folder:
        return "it is a folder";
    case PlatformTargetKind::Pipe:
        return "it is a pipe (FIFO), not a regular file";
    case PlatformTargetKind::Device:
        return "it is a device, not a regular file";
    case PlatformTargetKind::Socket:
        return "it is a socket, not a regular file";
    case PlatformTargetKind::BrokenLink:
        return "it is a link to a file that does not exist";
    case PlatformTargetKind::Other:
        break;
    }
    return "it is not a regular file";
}

// Creates a new temporary file beside `path` and remembers it for an interrupt. Gives the file,
// or kNoPlatformFile with the reason.
PlatformFile createTemporary(const char* path, const SaveHooks& hooks, std::string& temporary, char* reason,
                             std::size_t reasonSize)
{
    void (*randomBytes)(void*, std::size_t) = hooks.randomBytes != nullptr ? hooks.randomBytes : platformRandomBytes;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        unsigned char random[kTemporaryRandomBytes];
        randomBytes(random, sizeof random);
        temporary = temporaryPathFor(path, random);
        bool taken = false;
        // Created and remembered in one step, so that an interrupt either finds it or finds none.
        enterUncutStep();
        const PlatformFile file = platformCreateNewFile(temporary.c_str(), taken, reason, reasonSize);
        if (file != kNoPlatformFile) {
            rememberPendingFile(temporary.c_str());
        }
        leaveUncutStep();
        if (file != kNoPlatformFile || !taken) {
            return file;
        }
        // Someone else's file or link holds the name: never touch it, take another.
    }
    return kNoPlatformFile;
}

// Removes our own temporary file after a failure and forgets it.
void discardTemporary(const std::string& temporary)
{
    enterUncutStep();
    platformRemoveFile(temporary.c_str());
    forgetPendingFile();
    leaveUncutStep();
}

}  // namespace

std::string temporaryPathFor(const char* path, const unsigned char (&random)[kTemporaryRandomBytes])
{
    static const char digits[] = "0123456789abcdef";
    std::string name = folderPartOf(path) + "ircapture-";
    for (const unsigned char byte : random) {
        name += digits[byte >> 4U];
        name += digits[byte & 0xFU];
    }
    return name + ".tmp";
}

namespace {

// What a save to `path` replaces: `target`, or false with the reason when the name is not one to save
// to. The user's name is replaced only by a file: what else stands there stays, and a link stays a
// link to the file it leads to, which is the one replaced.
bool saveTargetOf(const char* path, std::string& target, char* reason, std::size_t reasonSize)
{
    PlatformTargetKind kind = PlatformTargetKind::Missing;
    if (!platformSaveTarget(path, target, kind, reason, reasonSize)) {
        return false;
    }
    const char* refusal = refusalOf(kind);
    if (refusal != nullptr) {
        std::snprintf(reason, reasonSize, "%s", refusal);
        return false;
    }
    return true;
}

}  // namespace

bool canSaveTo(const char* path, char* reason, std::size_t reasonSize)
{
    std::string target;
    if (!saveTargetOf(path, target, reason, reasonSize)) {
        return false;
    }
    // The folder the file goes into must take a new file, as the save finds it: a temporary file is
    // made there as the save makes it, and removed (a missing folder, a file on the way, no
    // permission, a read-only device each give the system's reason).
    std::string temporary;
    const PlatformFile file = createTemporary(target.c_str(), SaveHooks{}, temporary, reason, reasonSize);
    if (file == kNoPlatformFile) {
        return false;
    }
    platformCloseFile(file);
    discardTemporary(temporary);
    return true;
}

bool saveFileWith(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize,
                  const SaveHooks& hooks)
{
    std::string target;
    if (!saveTargetOf(path, target, reason, reasonSize)) {
        return false;
    }
    // A name of our own in the same folder, so that the final move stays on one file system.
    std::string temporary;
    const PlatformFile file = createTemporary(target.c_str(), hooks, temporary, reason, reasonSize);
    if (file == kNoPlatformFile) {
        return false;
    }
    if (hooks.afterCreate != nullptr) {
        hooks.afterCreate(temporary.c_str());
    }
    if (!platformWriteFlushClose(file, data, size, reason, reasonSize)) {
        discardTemporary(temporary);
        return false;
    }
    enterUncutStep();
    const bool moved = platformReplaceFile(temporary.c_str(), target.c_str(), reason, reasonSize);
    if (!moved) {
        platformRemoveFile(temporary.c_str());
    }
    forgetPendingFile();
    leaveUncutStep();
    if (!moved) {
        return false;
    }
    // The new name must survive a power cut too, not only the bytes behind it.
    const std::string folder = folderPartOf(target);
    return platformSyncFolder(folder.empty() ? "." : folder.c_str(), reason, reasonSize);
}

bool saveFile(const char* path, const void* data, std::size_t size, char* reason, std::size_t reasonSize)
{
    return saveFileWith(path, data, size, reason, reasonSize, SaveHooks{});
}
