// One way for every program of the project to end on an interrupt (Ctrl+C, SIGTERM, the terminal
// or console closed): each cleanup is registered once, and an interrupt runs them, the last
// registered first, and then ends the process as the interrupt would have without them: natively
// by the signal itself (SIGINT, SIGTERM, SIGHUP), on Windows with 130 (Ctrl+C, Ctrl+Break) or 143
// (the console closed, log-off, shut-down). A signal ignored when the program started stays
// ignored.
#pragma once

// Installs the ending. Call once, early in main.
void installEnding();

// Registers a cleanup. It runs in a signal handler or the system's handler thread, while the rest
// of the program may be stopped anywhere: it may only use what platformOnInterrupt allows.
void addEndingCleanup(void (*cleanup)());

// Ends the process as an interrupt with this status (as platformOnInterrupt gives it) does, from
// the program itself: for an interrupt it learnt of otherwise (the SDK's process ended by the
// signal that a terminal sends to a whole job).
[[noreturn]] void endAsInterrupted(int status);

// Brackets a step that an interrupt must not cut in two (creating the temporary file and
// remembering it; moving it and forgetting it; saving a pair of files): an interrupt that comes
// meanwhile takes effect when the outermost step is left. Steps nest within a thread; a step on
// another thread waits until this one has ended.
void enterUncutStep();
void leaveUncutStep();

// Brackets the writing of a report promised whole (ircapture-check's --json document), to a reader
// that may be slow or never read: as in an uncut step, the first interrupt that would end the
// process meanwhile waits for the write to end; but one more then ends the process at once, so that
// the program can always be ended.
void enterWholeWrite();
void leaveWholeWrite();

// From holdFirstInterrupt on, the first interrupt does not end the process: it is held for the
// program, which asks heldInterrupt and ends itself (ircapture-check, once its watch has begun,
// prints its report first, as ping does); a second one ends it at once, as does endAsInterrupted.
// Until releaseInterrupt, when an interrupt that comes ends the process again at once; one already
// held stays held for the program to act on. On Windows an event that ends the process anyway (the
// console closed) ends it with the cleanups once the program has not ended itself in the time
// allowed (kEndingEventWaitMs).
void holdFirstInterrupt();
void releaseInterrupt();
// The status of the interrupt held, 0 when none was.
int heldInterrupt();
