// The simulated SDK's faults (SIMCAM_FAULT): where one can be set to fire, and what it does there.
// Each is the simulator's own misbehaviour, logged as a plain line, never as a BREACH.
#pragma once

// Where: loading a library (its start-up code), each call, each gray query by channel, and the
// camera's own thread that calls the delegate.
enum class FaultPoint { Load, SetDelegate, Start, Delegate, Gray0, Gray1, Gray2, Gray3, Gray4, Rgb24, Stop, Count };
constexpr int kFaultPoints = static_cast<int>(FaultPoint::Count);
// The names SIMCAM_FAULT gives them, in FaultPoint's order.
extern const char* const kFaultPointNames[kFaultPoints];

// What: an access violation (a write through a null pointer), a stack overflow, abort(),
// exit(status), a wait that never ends, or, for a caller that runs the SDK in a child process:
// - LeaveGroupHang: leaves the process group (a group of its own), then waits as Hang does;
// - CloseFds: closes every descriptor above 2, then the call answers normally;
// - CloseFdsOpenFolder: the same, then opens the temporary folder (TMPDIR's), which takes the lowest
//   descriptor freed, and keeps it open: a caller that held a folder by descriptor finds another;
// - Grandchild: starts a process in a session of its own that lives on for 300 s, logged as
//   "grandchild PID", then the call answers normally;
// - Flood: writes bytes without a newline, as fast as it can and for ever, to every descriptor
//   above 2 open for writing (pipes, sockets and devices; never a file, which it would fill);
// - Print: writes a line to standard output and one to standard error, as SDKs with debug output
//   do, then the call answers normally.
enum class FaultKind {
    None,
    Crash,
    Overflow,
    Abort,
    Exit,
    Hang,
    LeaveGroupHang,
    CloseFds,
    CloseFdsOpenFolder,
    Grandchild,
    Flood,
    Print,
    Count
};
constexpr int kFaultKinds = static_cast<int>(FaultKind::Count);
// The names SIMCAM_FAULT gives them, in FaultKind's order; Exit is written "exit:STATUS".
extern const char* const kFaultKindNames[kFaultKinds];
// Whether this platform has the kind: Windows lacks those made of POSIX descriptors and sessions.
bool faultKindAvailable(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::None;
    int status = 0;  // for Exit
};

// Fires `fault` at `point`: logs "fault POINT WHAT" first, then does it. Gives true when a hang has
// been ended by endHangs: the call then gives up. Kinds that go on give false.
bool fireFault(FaultPoint point, const Fault& fault);

// An access violation, here and now (the Crash fault).
void crashHere();

// Ends every hang, now and before: for the simulator's own tests, whose reset hands a hung call back.
void endHangs();
