// The link between ircapture-check and the child process that runs the SDK for it: this same
// program started again with kCheckChildArgument. The child runs the probe and sends each step
// before it takes it and each answer as soon as it has it, one line each; the check puts every
// answer into its own record and times every step by the time it ran (platform/clock.h). A child
// that crashes, hangs past its step's limit (it is then ended), ends the process, closes the
// connection or floods it leaves the record with what it had answered and with what went wrong, in
// which step; so does one that does not end at once and cleanly after its last answer.
#pragma once

#include "check/check_side/watch.h"
#include "check/shared/record.h"
#include "platform/child.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The internal argument that makes ircapture-check the child that runs the SDK.
constexpr const char* kCheckChildArgument = "--sdk-child";
// The child's option that has it send the pixels of the frame ircapture would take.
constexpr const char* kCheckPixelsArgument = "--pixels";
// After it, the watch's length in seconds for the child (--watch).
constexpr const char* kChildWatchArgument = "--watch-seconds";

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
// The environment variable that sets every limit, or the margin of a wait, to this many
// milliseconds instead, and the look for a late first frame to end that long after the pause, for
// the project's tests only (so that a hang or a camera with no frame costs them a fraction of a
// second).
constexpr const char* kLimitOverrideVariable = "IRCAPTURE_CHECK_LIMIT_MS";

// The limit of a step, in milliseconds.
unsigned probeStepLimitMs(ProbeStep step);
// The limit of the child's end (kLimitEndMs, or the override).
unsigned childEndLimitMs();

// ---- The child ----

// The child's whole life: runs the probe (with a watch of `watchSeconds`), sending every step and
// answer (and with `pixels` the frame's pixels), then ends at once.
int runSdkChild(bool pixels = false, unsigned watchSeconds = 0);

// ---- The check's side ----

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

// ---- The lines ----

// Every line is a JSON object that carries the run's token: random, handed to the child on its
// standard input (not in its environment or arguments, which the SDK's other processes may see),
// so that nothing the SDK writes into the connection is taken for a line of the child's by chance.
constexpr std::size_t kLinkTokenSize = 32;  // hexadecimal digits
std::string makeLinkToken();
// The token as the child takes it from its standard input: empty when what it was given is not one.
std::string takeLinkToken();

// A step, {"token":...,"step":"Start","index":0}, and an answer, {...,"answer":"gray","index":1,
// "value":...} with the part of the record it fills (record_json.h), each ending in "\n".
std::string formatStepLine(const std::string& token, ProbeStep step, int index);
std::string formatAnswerLine(const std::string& token, const CheckRecord& record, int answer, int index);
// A sample of the watch, {...,"answer":"sample","index":0,"value":...} (watch_json.h).
std::string formatSampleLine(const std::string& token, const WatchSample& sample);

// The pixels of a frame, {...,"pixels":"gray","index":0,"hex":"..."} (or "rgb24"), in lines of at
// most kPixelPieceBytes bytes each, in order, after the answer they belong to.
constexpr std::size_t kPixelPieceBytes = 8192;  // 16 KiB in hexadecimal
std::string formatPixelLines(const std::string& token, std::int32_t channel, bool rgb24, const std::string& bytes);

// The line the child sends as it crashes, {...,"crash":"signal","code":11} (or "exception"), made
// without the heap or the C library so that a crash handler may call it. Gives its length, with its
// "\n"; `line` must hold kCrashLineSize bytes, `token` is kLinkTokenSize digits.
constexpr std::size_t kCrashLineSize = 128;
std::size_t formatCrashLine(const char* token, const PlatformChildEnd& how, char* line);

// What the check knows of the child between its lines: the token, the step it said it is in, with
// its library or channel, and the crash it told of.
struct LinkReader {
    std::string token;
    ProbeStep step = ProbeStep::Load;
    int index = 0;
    bool crashTold = false;
    PlatformChildEnd crash;
    bool pixels = false;          // the frame's pixels were asked for
    WatchState* watch = nullptr;  // where the watch's samples go; none is taken without it
};

// What one line (without its end) was. An answer is put into the record when it comes in its own
// step, for the first time, and only after what it follows (an RGB24 answer after its channel's gray
// frame in range, the frame asked again after the frame taken, Stop's after all of those); a step
// or a crash goes into `reader`. Pixels were asked for, and are taken for one frame only, each
// after its answer in range, in its step, up to the frame's size and no further. Any other line (one without the token,
// cut short, not well-formed to the letter, an answer out of its place) is Other and changes nothing.
enum class LinkLine { Other, Step, Answer, Done, Crash, Pixels };
LinkLine readLinkLine(const std::string& text, LinkReader& reader, CheckRecord& record);
