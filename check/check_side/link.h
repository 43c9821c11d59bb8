// The check's side of its link with the child process that runs the SDK for it (sdk_side/child.h):
// the child started, each of its lines read into the check's own record (link_reader.h), every step
// timed by the time the check ran (platform/clock.h). A child that crashes, hangs past its step's
// limit (it is then ended), ends the process, closes the connection or floods it leaves the record
// with what it had answered and with what went wrong, in which step; so does one that does not end
// at once and cleanly after its last answer.
#pragma once

#include "check/check_side/watch.h"
#include "check/shared/lines.h"
#include "check/shared/record.h"

#include <string>
#include <vector>

// ---- Time limits ----

// Generous, since a real SDK may take seconds to find its camera:
constexpr unsigned kLimitLoadMs = 10000;   // loading both libraries (their start-up code runs) and binding
constexpr unsigned kLimitStartMs = 10000;  // Start, and SetNewIRFrameDelegate before it
constexpr unsigned kLimitQueryMs = 5000;   // each gray or RGB24 query
constexpr unsigned kLimitStopMs = 10000;   // Stop
// The pause after Start and the watch after Stop are the child's own waits: they get their length
// and this much more, in which only an SDK thread that holds up the process can keep it.
constexpr unsigned kLimitMarginMs = 2000;
// The child's end after its last answer, and after its connection closed.
constexpr unsigned kLimitEndMs = 1000;
// Each of them, or each margin, is kLimitOverrideVariable's milliseconds instead where it is set.

// The limit of a step, in milliseconds.
unsigned probeStepLimitMs(ProbeStep step);
// The limit of the child's end (kLimitEndMs, or the override).
unsigned childEndLimitMs();

// ---- The child's run ----

struct SdkLink;
// Starts the child (this program with `arguments`), handing it a new token. Null when it cannot be
// started: the record has then ended with NoProcess and why. With `pixels`, the frame's pixels are
// taken into the record (the child must be asked for them, kCheckPixelsArgument).
SdkLink* startSdkLink(CheckRecord& record, const std::vector<std::string>& arguments = {kCheckChildArgument},
                      bool pixels = false, WatchState* watch = nullptr);
// Waits for the child's next answer and puts it into the record. False once the record has ended
// (the child has finished, or failed: then the child is ended and the record says how). Each of the
// watch's samples goes into `watch`, given to startSdkLink; from the watch's first second on, the
// first interrupt is held for the check's report (common/ending.h), and ends the record as
// interrupted (the watch interrupted, when it came during it), the child left running.
bool awaitAnswer(CheckRecord& record, SdkLink& link);
// Ends the child if it still runs, and frees the link.
void endSdkLink(SdkLink* link);
