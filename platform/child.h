// A child process for what may crash or hang (ircapture-check runs the SDK in one): this same
// program started again, the lines it sends, how it ended, and, in the child, the channel to the
// parent and what it says when it crashes.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <string>
#include <vector>

// How a child process ended: it exited with a status, a signal ended it (Linux), or an exception
// did (Windows: a process whose exit status is an error code, 0xC0000000 and up, such as an
// access violation, ended by one).
// NotEnded: platformEndChild killed it, but it had not ended within kEndChildLimitMs.
enum class PlatformEndKind { Exited, Signal, Exception, NotEnded };
struct PlatformChildEnd {
    PlatformEndKind kind = PlatformEndKind::Exited;
    unsigned long code = 0;    // the exit status, the signal's number or the exception's code
    bool otherThread = false;  // a crash on a thread other than the one that called platformOnCrash
};
constexpr unsigned kEndChildLimitMs = 2000;

// How it ended in words: "exit status 3", "signal SIGSEGV", "exception 0xC0000005, access
// violation" (an exception's usual name where it has one), "not ended after being killed".
std::string platformChildEndText(const PlatformChildEnd& end);

// A started child: this same program run again with other arguments. Its standard output is a
// pipe to this process; its standard error is ours; its standard input holds `input` and then ends
// (platformTakeStartInput), so that what it is told is seen by no other process. Natively it stays
// in this process's process group, so that a terminal treats it as this process (and Ctrl+C
// reaches it too); on Windows it is in a console process group of its own, which Ctrl+C does not
// reach. It never outlives this process: it is ended on every path out of platformEndChild,
// killed with it (natively a parent-death signal, on Windows a job object that kills it when this
// process's handle to the job closes) and ended by platformEndChildren. A process that starts
// children through this starts no other processes: natively every child of its own that this did
// not start is taken for what a child started and left to it (this process is a child subreaper).
struct PlatformChild;
PlatformChild* platformStartSelf(const std::vector<std::string>& arguments, const std::string& input, char* reason,
                                 std::size_t reasonSize);

// The longest line a child may send, without its end: past it the child is misbehaving, and no
// more of its output is held.
constexpr std::size_t kMaxChildLine = std::size_t{64} * 1024;

enum class PlatformRead {
    Line,      // `line` holds the next whole line, without its end
    Ended,     // the child has ended (or closed its output) and every whole line has been read;
               // `line` holds what it wrote after its last line end, usually nothing
    TimedOut,  // no whole line came within the time given
    TooLong,   // the next line is longer than kMaxChildLine: end the child
};
PlatformRead platformReadChildLine(PlatformChild& child, std::string& line, unsigned timeoutMs);

// Whether the child has ended, waiting at most `timeoutMs` for it; `end` then says how. A child
// that closed its output (Ended) may still run: this tells the two apart.
bool platformWaitChild(PlatformChild& child, unsigned timeoutMs, PlatformChildEnd& end);

// Ends the child, and whatever it started, if it still runs; waits for it, at most
// kEndChildLimitMs, says how it ended and frees `child`. A child that is still running is killed, so
// call platformReadChildLine until it gives Ended to let it end by itself. Natively what it started
// ends once it is this process's own child (orphaned, whatever session it is in): every child of
// this process but the other children platformStartSelf started is killed and reaped, until none
// is left.
PlatformChildEnd platformEndChild(PlatformChild* child);

// Ends every child of this process and all they started: natively each child is killed and
// reaped, and so each orphan that comes to this process meanwhile, until none is left, for at most
// kEndChildLimitMs; on Windows the job object is ended. Safe in the callback of platformOnInterrupt.
void platformEndChildren();

// When `end` is how an interrupt ends a process (natively SIGINT, SIGTERM or SIGHUP, which a
// terminal sends to a whole job; on Windows the status of a console's Ctrl+C or Ctrl+Break), the
// status a shell shows for it, as platformOnInterrupt gives it; else 0.
int platformInterruptStatusOf(const PlatformChildEnd& end);

// ---- In the child ----

// What the parent gave the child to read (`input`, at most `size` bytes of it are kept), read to its
// end; the standard input is then the null device, so that no library reads it.
std::string platformTakeStartInput(std::size_t size);

// The channel to the parent: the standard output the child was started with. From here on the
// process's own standard output (what a library prints) goes to standard error instead, so that
// nothing else is mixed into what the parent reads.
PlatformFile platformTakeParentChannel();

// From here on a crash of the process (natively SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS
// and SIGTRAP, on any thread, also of a stack overflow on the main thread; on Windows an
// unhandled exception) first calls `onCrash` with how the process is ending, then ends it at once
// with the same signal or exception code. `onCrash` may only format into its own memory and call
// platformWriteAll (files.h). No crash dialog is shown and no core file is written.
void platformOnCrash(void (*onCrash)(const PlatformChildEnd& how));
