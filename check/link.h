// The link between ircapture-check and the child process that runs the SDK for it: this same
// program started again with kCheckChildArgument. The child runs the probe and sends each step
// before it takes it and each answer as soon as it has it, one line each; the check puts every
// answer into its own record and times every step. A child that crashes, hangs past its step's
// limit (it is then ended), ends the process, closes the connection or floods it leaves the record
// with what it had answered and with what went wrong, in which step.
#pragma once

#include "check/record.h"
#include "platform/child.h"

#include <string>

// The internal argument that makes ircapture-check the child that runs the SDK.
constexpr const char* kCheckChildArgument = "--sdk-child";

// ---- Time limits ----

// Generous, since a real SDK may take seconds to find its camera:
constexpr unsigned kLimitLoadMs = 10000;   // loading both libraries (their start-up code runs) and binding
constexpr unsigned kLimitStartMs = 10000;  // Start, and SetNewIRFrameDelegate before it
constexpr unsigned kLimitQueryMs = 5000;   // each gray or RGB24 query
constexpr unsigned kLimitStopMs = 10000;   // Stop
// The pause after Start and the watch after Stop are the child's own waits: they get their length
// and this much more, in which only an SDK thread that holds up the process can keep it.
constexpr unsigned kLimitMarginMs = 2000;
// The environment variable that sets every limit, or the margin of a wait, to this many
// milliseconds instead, for the project's tests only (so that a hang costs them a fraction of a
// second).
constexpr const char* kLimitOverrideVariable = "IRCAPTURE_CHECK_LIMIT_MS";

// The limit of a step, in milliseconds.
unsigned probeStepLimitMs(ProbeStep step);

// ---- The child ----

// The child's whole life: runs the probe, sending every step and answer, then ends at once.
int runSdkChild();

// ---- The check's side ----

struct SdkLink;
// Starts the child. Null when it cannot be started: the record has then ended with NoProcess and why.
SdkLink* startSdkLink(CheckRecord& record);
// Waits for the child's next answer and puts it into the record. False once the record has ended
// (the child has finished, or failed: then the child is ended and the record says how).
bool awaitAnswer(CheckRecord& record, SdkLink& link);
// Ends the child if it still runs, and frees the link.
void endSdkLink(SdkLink* link);

// ---- The lines ----

// A step, "step Start 0", and an answer (ProbeAnswer, with its index) as the record holds it, each
// ending in "\n": a word, then fixed fields, each after one space, and for an answer a last field "."
// that a line cut short lacks. Texts are "=" and the text with %XX for '%' and every byte up to the
// space and from DEL on, so that any text stays in one field.
std::string formatStepLine(ProbeStep step, int index);
std::string formatAnswerLine(const CheckRecord& record, int answer, int index);

// The line the child sends as it crashes, "crash signal 11" (or "crash exception 3221225477"),
// made without the heap or the C library so that a crash handler may call it. Gives its length,
// with its "\n"; `line` must hold kCrashLineSize bytes.
constexpr std::size_t kCrashLineSize = 64;
std::size_t formatCrashLine(const PlatformChildEnd& how, char* line);

// What one line (without its end) was. An answer that may come in the current step (`step` with its
// library or channel `index`) and has not come before is put into the record; a step is given back
// in `step` and `index`, a crash in `crash`. Any other line (one the SDK wrote into the connection,
// one cut short, one not well-formed to the letter, an answer out of its step) is Other and changes
// nothing.
enum class LinkLine { Other, Step, Answer, Done, Crash };
LinkLine readLinkLine(const std::string& line, CheckRecord& record, ProbeStep& step, int& index,
                      PlatformChildEnd& crash);
