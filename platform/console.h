// The process and its console: interrupts, ending at once, the signals a failed write would
// raise, closed standard streams, a console that shows UTF-8, and the system's version.
#pragma once

#include <cstddef>

// Calls `onInterrupt` with the status a shell shows for the interrupt when the user or the system
// interrupts the run: 128 + the signal's number natively (130 for SIGINT, 143 for SIGTERM, 129 for
// SIGHUP, the terminal closed), on Windows 130 for Ctrl+C and Ctrl+Break and 143 for the console
// closed, the user logging off or the system shutting down. A signal that was ignored when the
// program started (nohup) stays ignored.
// The callback runs in a signal handler or the system's handler thread: it may only use
// platformRemoveFile, platformEndChildren, platformRestoreConsole, platformEndInterrupted and
// lock-free atomics. When it
// returns, leaving the end to the program, a Windows event that ends the process anyway (the
// console closed, log-off, shut-down) is held for up to kEndingEventWaitMs, for the program to end
// itself first; the callback is then called once more with the same status, to end the process
// before the system does.
void platformOnInterrupt(void (*onInterrupt)(int status));
// The terminal closed (natively SIGHUP; Windows tells a closed console as 143): the shell and the
// kernel each send it, so it may come twice for one close.
constexpr int kHangUpStatus = 129;
constexpr unsigned kEndingEventWaitMs = 4000;  // well inside the 5 s Windows allows

// Ends the process as the interrupt with this status (as platformOnInterrupt gives it) would have
// ended it without a handler: natively by the signal itself, which the parent sees (a shell stops
// a loop or script), on Windows with the status. No buffers flushed, no library code run.
[[noreturn]] void platformEndInterrupted(int status);

// Ends the process at once with `status`: no buffers flushed, no library code run.
[[noreturn]] void platformExitNow(int status);

// A write to a pipe whose reader has gone then fails with an error instead of ending the process.
void platformIgnoreBrokenPipe();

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

// Where the program's narrow text is UTF-8 (a Windows program whose manifest makes UTF-8 its code
// page) and standard output is a console, makes the console show UTF-8 until the program exits, so
// that folder names outside the old code page are shown as they are. Nothing elsewhere.
void platformUtf8Console();
// Gives the console back the code page it had before platformUtf8Console, for an end that runs no
// exit code (an interrupt). Safe in the callback of platformOnInterrupt.
void platformRestoreConsole();

// The system and its version, e.g. "Windows 10.0.19045" (with "under Wine 8.0" where Wine runs it),
// and the machine it runs on, e.g. "x64" or "ARM64". False where the platform does not tell: the
// Linux stand-in, whose report SKIPs these.
bool platformSystemVersion(char* system, std::size_t systemSize, char* machine, std::size_t machineSize);
