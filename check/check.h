// ircapture-check: looks at everything ircapture depends on (the SDK folder, the two libraries,
// the five entry points, the running SDK and each channel) and says in plain words what is wrong
// and what to try. One line per check: OK, WARN, SKIP or FAIL with the reason, then a total and a
// verdict. Kept apart from main so that the SDK's run can be checked in-process, without the pause.
//
// The checks are a table (check.cpp, checkTable): each names what it needs (nothing, a loaded
// library, a bound SDK, a started SDK) and is SKIPped with the reason when that is missing. The
// checks of the running SDK are in two halves: the SDK's calls, which give plain answers
// (StartAnswer, DelegateAnswer, ChannelAnswer, StopAnswer), and the lines made from those answers
// (report...), so that the answers may also come from somewhere else than this process's calls.
// What ircapture would do is decided by tool/decision.h from the same answers, never here.
#pragma once

#include "check/child_protocol.h"
#include "sdk/sdk_api.h"
#include "tool/decision.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int kCheckExitOk = 0;          // ircapture would save a frame, and no check failed
constexpr int kCheckExitNoSdk = 1;       // the SDK cannot be bound: ircapture would stop at once
constexpr int kCheckExitFailed = 2;      // the SDK runs, but a check failed or no frame would be saved
constexpr int kCheckExitReportLost = 3;  // as for 0, but the report could not be written

constexpr unsigned kCheckStopWatchMs = 500;  // how long the delegate is watched after Stop
// The pause after Start is ircapture's own, kStartWaitMs (sdk/contract.h).
constexpr std::size_t kCheckGuardBytes = 4096;  // after the RGB24 buffer, to catch writes past it

struct CheckContext {
    std::FILE* out;                       // the report
    void (*wait)(unsigned milliseconds);  // the pauses after Start and after Stop
    // runCheck runs the SDK in a child process (this program again, with kCheckChildArgument),
    // which may crash or hang without taking the check with it; the tests run it in this process.
    bool sdkInChild = false;
    // Called before each SDK call and each wait of the ask... functions, when set: the child tells
    // the check through it which call it is in.
    void (*beforeCall)(CheckCall call, std::int32_t channel) = nullptr;
};

// Counts of each outcome, and what the verdict needs.
struct CheckTally {
    unsigned ok = 0;
    unsigned warn = 0;
    unsigned fail = 0;
    unsigned skip = 0;
    char firstFailure[512] = {};  // "subject: reason" of the first FAIL
    char firstHint[512] = {};     // what to try about it
    bool bound = false;           // ircapture could bind the SDK
    RunAnswers answers;           // the SDK's answers as ircapture would have them, for decideRun
    bool rgb24NoMemory = false;   // this check could not ask for the RGB24 image of the frame taken
    int startStatus = -1;         // Start's status, once it has answered
    SdkFailure failure;           // the SDK crashed, hung or ended the process in its child
};

// ---- The answers of the running SDK, as plain values ----

// Start's status (its low byte).
struct StartAnswer {
    unsigned status = 0;
    std::uint32_t callsInStart = 0;  // the delegate's calls before Start returned: not the pause's
};

// The delegate's calls during the pause after Start, and the threads they came from.
struct DelegateAnswer {
    std::uint32_t calls = 0;
    unsigned threads = 0;
};

// One channel's gray answer and, for a frame in range, its RGB24 call into a buffer with
// kCheckGuardBytes after it.
struct ChannelAnswer {
    std::int32_t channel = 0;
    GrayAnswer gray;
    std::uint64_t pointer = 0;   // the gray pointer's value, as printed
    bool rgb24Asked = false;     // a frame in range: the RGB24 call was made, or tried
    bool rgb24NoMemory = false;  // ... but no buffer could be had for it, so it was not made
    std::size_t rgb24Bytes = 0;  // width x height x 3
    std::int32_t rgb24Status = 0;
    std::size_t rgb24Past = 0;    // how far past rgb24Bytes the SDK wrote (0: not at all)
    std::int32_t widthAfter = 0;  // the gray header after the RGB24 call
    std::int32_t heightAfter = 0;
    bool rgb24Lost = false;  // the RGB24 call never answered: the SDK crashed or hung in it
};

// The delegate's calls in the kCheckStopWatchMs after Stop.
struct StopAnswer {
    std::uint32_t callsAfterStop = 0;
};

// The SDK's calls for each answer, with an already bound SDK.
StartAnswer askStart(const SdkApi& sdk, const CheckContext& context);  // registers onIR and calls Start
// Waits kStartWaitMs and counts the delegate's calls since the `callsBefore` that Start's answer gave.
DelegateAnswer askDelegate(const CheckContext& context, std::uint32_t callsBefore);
ChannelAnswer askChannel(const SdkApi& sdk, std::int32_t channel, const CheckContext& context);
// askChannel's two calls: the gray one, which gives the frame's pixels in `gray`, and then, when
// the answer says rgb24Asked, the RGB24 one.
ChannelAnswer askGray(const SdkApi& sdk, std::int32_t channel, const CheckContext& context, const std::uint8_t*& gray);
void askRgb24(const SdkApi& sdk, ChannelAnswer& answer, const std::uint8_t* gray, const CheckContext& context);
StopAnswer askStop(const SdkApi& sdk, const CheckContext& context);  // calls Stop and watches

// The lines for each answer. reportChannel also adds the answer to tally.answers, and
// reportChannelsEnd, after the last channel, names a run that found no frame.
void reportStart(const CheckContext& context, CheckTally& tally, const StartAnswer& answer);
void reportDelegate(const CheckContext& context, CheckTally& tally, const DelegateAnswer& answer);
void reportChannel(const CheckContext& context, CheckTally& tally, const ChannelAnswer& answer);
void reportChannelsEnd(const CheckContext& context, CheckTally& tally);
void reportStop(const CheckContext& context, CheckTally& tally, const StopAnswer& answer);

// ---- The whole check ----

// The whole check, from the SDK folder to the verdict. Gives the exit status.
int runCheck(const CheckContext& context);

// The checks of the running SDK (start, delegate, channels, stop) with an already bound SDK. Adds
// to `tally` and sets tally.bound; prints no total and no verdict.
void checkSdkRun(const SdkApi& sdk, const CheckContext& context, CheckTally& tally);

// The total and verdict lines, and the exit status. The verdict names ircapture's outcome as
// decideRun gives it from tally.answers, or the first FAIL where the SDK is not bound or the
// outcome is a save; its "try:" is always the advice for the failure it names.
int finishCheck(const CheckContext& context, const CheckTally& tally);

// The short usage that --help prints.
void printCheckUsage(std::FILE* out);
