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
// exit(status), or a wait that never ends.
enum class FaultKind { None, Crash, Overflow, Abort, Exit, Hang };
struct Fault {
    FaultKind kind = FaultKind::None;
    int status = 0;  // for Exit
};

// Fires `fault` at `point`: logs "fault POINT WHAT" first, then crashes, ends the process or hangs.
// Gives true when a hang has been ended by endHangs: the call then gives up.
bool fireFault(FaultPoint point, const Fault& fault);

// Ends every hang, now and before: for the simulator's own tests, whose reset hands a hung call back.
void endHangs();
