// Everything the project's programs ask of the operating system, behind free functions so that the
// rest of the code is the same on every platform: loading the SDK and the pause, what
// ircapture-check needs to see of the loader, saving files safely (temporary files, the folder
// lock, durable writes, interrupts) and reading them while a save may replace them.
// platform_win32.cpp calls the Windows API; platform_posix.cpp stands in for it on Linux with
// dlopen/dlsym, nanosleep and POSIX files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A generic function pointer: an export is found as this and cast to its real type by the caller.
using PlatformProc = void (*)();

// Adds one folder to the places searched by platformLoadLibrary. A failure is not reported:
// the libraries are still looked for by name. On Linux a folder that is not an absolute path
// is ignored, and the loader's own search (LD_LIBRARY_PATH and the system folders) decides.
void platformAddLibraryFolder(const char* folder);

// Loads a library by bare file name. Gives its handle, or null when it cannot be loaded.
// The current directory is not searched.
void* platformLoadLibrary(const char* fileName);

// Gives the address of the export with exactly this name, or null when there is none.
PlatformProc platformFindExport(void* library, const char* name);

// Blocks the calling thread for about this many milliseconds.
void platformSleep(unsigned milliseconds);

// Moves the file `from` over `to`, replacing an existing `to` in one step. Returns false on
// failure, with the system's reason in `reason`; `to` is then left as it was. On Windows a move
// refused because another program holds `to` open without letting it be replaced (a viewer, a
// virus scanner) is tried again for up to kReplaceRetryMs before it fails.
bool platformReplaceFile(const char* from, const char* to, char* reason, std::size_t reasonSize);
constexpr unsigned kReplaceRetryMs = 1000;
constexpr unsigned kReplaceRetryStepMs = 50;

// ---- What a check of the SDK's setup needs to see of the loader (ircapture-check). ----

// The executable formats a library file can have, and the machines it can be built for.
enum class PlatformFileFormat { Unknown, Pe, Elf };
constexpr unsigned kMachineX86 = 1;
constexpr unsigned kMachineX64 = 2;
constexpr unsigned kMachineArm = 3;
constexpr unsigned kMachineArm64 = 4;
constexpr unsigned kMachineOther = 5;

// The format and machine of the libraries this process can load: PE x64 for ircapture.exe.
PlatformFileFormat platformLibraryFormat();
unsigned platformLibraryMachine();

// Why the last platformLoadLibrary on this thread failed: the system's error code (0 where there
// is none, as with dlopen) and its text, on one line. Call it straight after the failed load.
void platformLastLoadError(unsigned long& code, char* text, std::size_t textSize);

// Whether a load failed with that error code (platformLastLoadError) because the library's own
// start-up code failed or crashed: Windows' ERROR_DLL_INIT_FAILED, and the access violation Wine
// reports for a crash there. Never on Linux, where the loader gives no code.
bool platformLoadErrorIsStartFailure(unsigned long code);

// The full path of the file a loaded library came from. False when the system cannot say.
bool platformLibraryPath(void* library, char* path, std::size_t pathSize);

// What a library file's version resource says of it (Properties > Details): the fixed part's file
// and product versions, and the product name (UTF-8; empty when it names none) from the string table
// in the language and code page its translation table names first. False when the file has no
// version resource that can be read, and always on Linux. On Windows it is built into
// ircapture-check alone (platform_version_win32.cpp), the only program that imports version.dll.
struct PlatformFileVersion {
    unsigned fileVersion[4] = {};
    unsigned productVersion[4] = {};
    std::string productName;
};
bool platformFileVersion(const char* path, PlatformFileVersion& version);

// The folders the system searches, in order, for a library loaded by bare file name after
// platformAddLibraryFolder(folder), each with a short note of why it is searched ("program
// folder", "PATH", ...). Folders that do not exist are listed too: they are still searched.
struct PlatformSearchFolder {
    std::string path;
    std::string why;
};
std::vector<PlatformSearchFolder> platformLibrarySearchFolders(const char* folder);

// Whether `path` names an existing folder.
bool platformFolderExists(const char* path);

// The path of `name` inside `folder`, with the system's separator.
std::string platformJoinPath(const std::string& folder, const char* name);

// ---- Saving files safely: exclusive temporary files, the folder lock, durable writes, interrupts ----

// An open file, as the platform's own handle or descriptor; kNoPlatformFile when there is none.
using PlatformFile = std::intptr_t;
constexpr PlatformFile kNoPlatformFile = -1;

// Fills `bytes` with bytes no other process can predict: the system's random source, mixed with
// the process id, the time and a counter, so that even a failing source gives names that differ.
void platformRandomBytes(void* bytes, std::size_t size);

// Creates `path` for writing only if no file, folder or link of that name exists, and never
// follows a link. Gives the new file, or kNoPlatformFile with the reason; `taken` is set when
// the failure was only that the name exists (the caller may try another name).
PlatformFile platformCreateNewFile(const char* path, bool& taken, char* reason, std::size_t reasonSize);

// Writes all `size` bytes, flushes them to the device, and closes the file (also on failure).
// Returns false with the reason when any step failed.
bool platformWriteFlushClose(PlatformFile file, const void* data, std::size_t size, char* reason,
                             std::size_t reasonSize);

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

// Removes a file; a failure is not reported. Safe to call from an interrupt handler.
void platformRemoveFile(const char* path);

// Makes the last rename in `folder` durable (fsync of the folder on Linux; on Windows the move
// itself writes through). Returns false with the reason when the system reported a failure.
bool platformSyncFolder(const char* folder, char* reason, std::size_t reasonSize);

// The full path of the current folder, ending in the platform's separator, for file names to be
// joined to. False when it cannot be had or does not fit, and when it could not serve as the start
// of a full path: so long that a file name joined to it passes the system's limit on paths, or, on
// Windows, holding characters that the narrow (ANSI) file calls cannot name. The caller then uses
// names relative to the current folder, which still work there. On Linux the folder itself is held
// open and the path names it through that descriptor (/proc/self/fd/N/), so that files joined to
// it land in this folder even if it is renamed, or another made under its name, meanwhile; the
// spelled-out path is given only where /proc is not mounted.
bool platformCurrentFolder(char* folder, std::size_t size);
// What platformCurrentFolder leaves for a file name joined to the folder: the longest the project
// writes is an output name with a temporary suffix, "official_gray3.png.0123456789abcdef.tmp".
constexpr std::size_t kRoomForAFileName = 64;

// An exclusive lock on a folder between processes (flock on the folder natively, a named mutex
// from the folder's normalised full path on Windows). It adds no file to the folder. Returns null
// when the lock cannot be had; the caller then goes on without it.
void* platformLockFolder(const char* folder);
// A shared hold of the same lock, for readers: any number of them at once, while no exclusive
// holder has it. Windows' named mutex has no shared hold, so there it is the exclusive lock.
void* platformLockFolderShared(const char* folder);
// Tries once, without waiting: gives null when another holder has it (or it cannot be had). Only
// the tests call it, to see that a lock is held.
void* platformTryLockFolder(const char* folder);
void platformUnlockFolder(void* lock);

// Calls `onInterrupt` with the exit status to end with (130 for SIGINT / Ctrl+C and Ctrl+Break,
// 143 for SIGTERM, SIGHUP (the terminal closed) or the console being closed) when the user or the
// system interrupts the run.
// The callback runs in a signal handler or the system's handler thread: it may only use
// platformRemoveFile, platformExitNow and lock-free atomics.
void platformOnInterrupt(void (*onInterrupt)(int status));

// Ends the process at once with `status`: no buffers flushed, no library code run.
[[noreturn]] void platformExitNow(int status);

// A write to a pipe whose reader has gone then fails with an error instead of ending the process.
void platformIgnoreBrokenPipe();

// ---- What a report says about this machine (ircapture-check's first line) ----

// The system and its version, e.g. "Windows 10.0.19045" (with "under Wine 8.0" where Wine runs it),
// and the machine it runs on, e.g. "x64" or "ARM64". False where the platform does not tell: the
// Linux stand-in, whose report SKIPs these.
bool platformSystemVersion(char* system, std::size_t systemSize, char* machine, std::size_t machineSize);

// Where the program's narrow text is UTF-8 (a Windows program whose manifest makes UTF-8 its code
// page) and standard output is a console, makes the console show UTF-8 until the program ends, so
// that folder names outside the old code page are shown as they are. Nothing elsewhere.
void platformUtf8Console();

// A write past the file-size limit (ulimit -f) then fails with an error (EFBIG) instead of the
// signal SIGXFSZ ending the process half-way through a save. Nothing on Windows, which has no such
// signal.
void platformIgnoreFileSizeSignal();

// Bits for the standard streams, as platformOpenClosedStandardStreams gives them.
constexpr unsigned kStandardInput = 1U;
constexpr unsigned kStandardOutput = 2U;
constexpr unsigned kStandardError = 4U;

// Opens the null device onto each of the descriptors 0, 1 and 2 that is closed, so that no file
// opened later (by the program or a library it loads) takes that number and receives what is
// written to the stream; gives a bit for each, for the program to count a closed standard output
// as a lost report, since writes to the null device succeed. On Windows the C runtime keeps those
// numbers for itself and fails every write to a stream the process got no handle for, which the
// program sees as it writes: there this does nothing and gives 0.
unsigned platformOpenClosedStandardStreams();

// ---- A child process for what may crash or hang (ircapture-check runs the SDK in one) ----

// How a child process ended: it exited with a status, a signal ended it (Linux), or an exception
// did (Windows: a process whose exit status is an error code, 0xC0000000 and up, such as an
// access violation, ended by one).
enum class PlatformEndKind { Exited, Signal, Exception };
struct PlatformChildEnd {
    PlatformEndKind kind = PlatformEndKind::Exited;
    unsigned long code = 0;  // the exit status, the signal's number or the exception's code
};

// How it ended in words: "exit status 3", "signal SIGSEGV", "exception 0xC0000005, access
// violation" (an exception's usual name where it has one).
std::string platformChildEndText(const PlatformChildEnd& end);

// A started child: this same program run again with other arguments. Its standard output is a
// pipe to this process; its standard error is ours; its standard input is empty. It never
// outlives this process: it is ended on every path out of platformEndChild, killed with it
// (natively a parent-death signal and a process group of its own, on Windows a job object that
// kills it when this process's handle to the job closes) and ended by platformKillChildren.
struct PlatformChild;
PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, char* reason, std::size_t reasonSize);

// The child's process id.
unsigned long platformChildId(const PlatformChild& child);

enum class PlatformRead {
    Line,      // `line` holds the next whole line, without its end
    Ended,     // the child has ended (or closed its output) and every whole line has been read;
               // `line` holds what it wrote after its last line end, usually nothing
    TimedOut,  // no whole line came within the time given
};
// The longest line a child may write; a longer one ends it as misbehaving.
constexpr std::size_t kMaxChildLine = 64 * 1024;
PlatformRead platformReadChildLine(PlatformChild& child, std::string& line, unsigned timeoutMs);

// Waits at most `timeoutMs` for the child to end. True, with how it ended, when it has; false when it
// still runs (its output may be closed all the same).
bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end);

// Ends the child, and whatever it started, if it still runs; waits for it, says how it ended and
// frees `child`. A child that is still running is killed, so call platformReadChildLine until it
// gives Ended to let it end by itself.
PlatformChildEnd platformEndChild(PlatformChild* child);

// Kills every child started by platformStartSelf that has not been ended yet. Safe to call from
// an interrupt handler (the callback of platformOnInterrupt).
void platformKillChildren();

// ---- In the child ----

// The channel to the parent: the standard output the child was started with. From here on the
// process's own standard output (what a library prints) goes to standard error instead, so that
// nothing else is mixed into what the parent reads.
PlatformFile platformTakeParentChannel();

// Writes all `size` bytes to `file`, going on after short writes. Safe in a crash handler.
bool platformWriteAll(PlatformFile file, const void* data, std::size_t size);

// From here on a crash of the process (natively SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS
// and SIGTRAP, on any thread, also of a stack overflow on the main thread; on Windows an
// unhandled exception) first calls `onCrash` with how the process is ending, then ends it at once
// with the same signal or exception code. `onCrash` may only format into its own memory and call
// platformWriteAll. No crash dialog is shown and no core file is written.
void platformOnCrash(void (*onCrash)(const PlatformChildEnd& how));
