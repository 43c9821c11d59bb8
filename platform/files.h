// Saving files safely and reading them while a save may replace them: exclusive temporary files,
// durable writes, the move into place, the current folder and the folder's lock between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open file, as the platform's own handle or descriptor; kNoPlatformFile when there is none.
using PlatformFile = std::intptr_t;
constexpr PlatformFile kNoPlatformFile = -1;

// Fills `bytes` with bytes no other process can predict: the system's random source, mixed with
// the process id, the time and a counter, so that even a failing source gives names that differ.
void platformRandomBytes(void* bytes, std::size_t size);

// What stands under a name that a save is to replace.
enum class PlatformTargetKind { Missing, Regular, Folder, Pipe, Device, Socket, BrokenLink, Other };

// Looks at what a save to `path` would replace, following a link (or a chain of them, a Windows
// reparse point included) as opening `path` would, under the system's own rules on links. `target`
// is the name to replace: `path` itself when it names no link, else the full name of the file the
// link leads to (a broken link keeps `path`). Nothing is opened for reading or writing: a pipe or a
// device is only looked at. False with the reason when the system cannot say (a file where a folder
// is named on the way, no permission, a loop of links).
bool platformSaveTarget(const char* path, std::string& target, PlatformTargetKind& kind, char* reason,
                        std::size_t reasonSize);

// Creates `path` for writing only if no file, folder or link of that name exists, and never
// follows a link. Gives the new file, or kNoPlatformFile with the reason; `taken` is set when
// the failure was only that the name exists (the caller may try another name).
PlatformFile platformCreateNewFile(const char* path, bool& taken, char* reason, std::size_t reasonSize);

// Writes all `size` bytes to `file`, going on after short writes. Safe in a crash handler.
bool platformWriteAll(PlatformFile file, const void* data, std::size_t size);

// Writes all `size` bytes as platformWriteAll does, flushes them to the device, and closes the file
// (also on failure). Returns false with the reason when any step failed.
bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize);

// Moves the file `from` over `to`, replacing an existing `to` in one step. Returns false on
// failure, with the system's reason in `reason`; `to` is then left as it was. On Windows a move
// refused because another program holds `to` open without letting it be replaced (a viewer, a
// virus scanner) is tried again for up to kReplaceRetryMs before it fails.
bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize);
constexpr unsigned kReplaceRetryMs = 1000;
constexpr unsigned kReplaceRetryStepMs = 50;

// Makes the last rename in `folder` durable (fsync of the folder on Linux; on Windows the move
// itself writes through). Returns false with the reason when the system reported a failure.
bool platformSyncFolder(const char* folder, char* reason, std::size_t reasonSize);

// Whether `path` and `otherPath` name one and the same file, told by the file itself (natively its
// device and inode, on Windows its volume's serial number and file index), so that a link, a hard
// link, a relative path or any other spelling is caught. Links are followed. False when either names
// nothing or cannot be looked at.
bool platformSameFile(const char* path, const char* otherPath);
// Whether `path` names the file, pipe or device that standard output goes to, told as above.
bool platformIsStandardOutput(const char* path);

// Removes a file; a failure is not reported. Safe to call from an interrupt handler.
void platformRemoveFile(const char* path);

// Opens an existing file for reading only, so that others may still replace or remove it while it
// is read (on Windows it is shared for reading, writing and deletion: a save moving a new file over
// it is not refused). Never waits for a writer, as opening a pipe would. Gives the file, or
// kNoPlatformFile with the reason (the C runtime's words for a missing file and a refused one).
PlatformFile platformOpenForReading(const char* path, char* reason, std::size_t reasonSize);

// Whether an open file is a regular file (not a folder, pipe or device), and its size in bytes.
// False with the reason when the system cannot say.
bool platformFileInfo(PlatformFile file, bool& regular, std::uint64_t& size, char* reason, std::size_t reasonSize);

// Reads up to `size` bytes, fewer only at the end of the file; `got` is how many. False with the
// reason when a read failed.
bool platformReadFile(PlatformFile file, void* data, std::size_t size, std::size_t& got, char* reason,
                      std::size_t reasonSize);

void platformCloseFile(PlatformFile file);

// The full path of the current folder, ending in the platform's separator, for file names to be
// joined to. False when it cannot be had or does not fit, and when it could not serve as the start
// of a full path: so long that a file name joined to it passes the system's limit on paths, or, on
// Windows, holding characters that the narrow (ANSI) file calls cannot name. The caller then uses
// names relative to the current folder, which still work there. On Linux the folder itself is held
// open and the path names it through that descriptor (/proc/self/fd/N/), so that files joined to
// it land in this folder even if it is renamed, or another made under its name, meanwhile; the
// spelled-out path is given only where /proc is not mounted.
bool platformCurrentFolder(char* folder, std::size_t size);
// `folder`, as platformCurrentFolder gave it last, made sure to still lead to the folder it led to
// then: on Linux a library that closes descriptors it does not own, and opens a folder of its own,
// can take the held folder's number. Gives `folder` when it still does; else the folder's path as
// spelled at the start, when that still leads to it; else null: the folder cannot be reached. Any
// other `folder` is given back as it is, and so is every folder on Windows, named by its path.
const char* platformCheckedFolder(const char* folder);
// What platformCurrentFolder leaves for a file name joined to the folder: the longest the project
// writes is a temporary file's, "ircapture-0123456789abcdef.tmp", or an output name.
constexpr std::size_t kRoomForAFileName = 64;

// An exclusive lock on a folder between processes (flock on the folder natively, a named mutex
// from the folder's identity on Windows). It adds no file to the folder. Returns null when the
// lock cannot be had; the caller then goes on without it.
void* platformLockFolder(const char* folder);
// A shared hold of the same lock, for readers: any number of them at once, while no exclusive
// holder has it. Windows' named mutex has no shared hold, so there it is the exclusive lock.
void* platformLockFolderShared(const char* folder);
void platformUnlockFolder(void* lock);
