// ircapture-check: looks at everything ircapture depends on (the SDK folder, the two libraries,
// the five entry points, the running SDK and each channel) and says in plain words what is wrong
// and what to try. One line per check: OK, WARN, SKIP or FAIL with the reason, then a total and a
// verdict. Kept apart from main so that the SDK's run can be checked in-process, without the pause.
#pragma once

#include "sdk/sdk_api.h"

#include <cstdio>

constexpr int kCheckExitOk = 0;          // ircapture would save a frame, and no check failed
constexpr int kCheckExitNoSdk = 1;       // the SDK cannot be bound: ircapture would stop at once
constexpr int kCheckExitFailed = 2;      // the SDK runs, but a check failed or no frame would be saved
constexpr int kCheckExitReportLost = 3;  // as for 0, but the report could not be written

constexpr unsigned kCheckStopWatchMs = 500;  // how long the delegate is watched after Stop
// The pause after Start is ircapture's own, kStartWaitMs (tool/capture.h).
constexpr std::size_t kCheckGuardBytes = 4096;  // after the RGB24 buffer, to catch writes past it

struct CheckContext {
    std::FILE* out;                       // the report
    void (*wait)(unsigned milliseconds);  // the pauses after Start and after Stop
};

// Counts of each outcome, and what the verdict needs.
struct CheckTally {
    unsigned ok = 0;
    unsigned warn = 0;
    unsigned fail = 0;
    unsigned skip = 0;
    char firstFailure[512] = {};  // "subject: reason" of the first FAIL
    char firstHint[512] = {};     // what to try about it
    bool frameTaken = false;      // ircapture would take a frame of this size ...
    bool wouldSave = false;       // ... and save it
    std::int32_t channel = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    char noSaveReason[256] = {};  // why nothing would be saved, when the SDK runs
};

// The whole check, from the SDK folder to the verdict. Gives the exit status.
int runCheck(const CheckContext& context);

// Checks 4 to 6 with an already bound SDK: the delegate while it runs, every channel, and Stop.
// Adds to `tally`; prints no total and no verdict.
void checkSdkRun(const SdkApi& sdk, const CheckContext& context, CheckTally& tally);

// The total and verdict lines, and the exit status, for a check that got as far as `bound` says.
int finishCheck(const CheckContext& context, const CheckTally& tally, bool bound);

// The short usage that --help prints.
void printCheckUsage(std::FILE* out);
