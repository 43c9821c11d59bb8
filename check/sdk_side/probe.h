// The probe: the SDK's calls that ircapture-check makes, in their one order, each answer put into
// the record as soon as it is had. The check's child process runs it (child.h); the tests run the
// same code in this process against a stand-in SDK, with the waits injected.
#pragma once

#include "check/shared/record.h"
#include "check/shared/watch_sample.h"
#include "sdk/sdk_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// What the probe tells as it goes, and how it waits.
struct ProbeHooks {
    // The pause after Start, the wait before the frame is asked for again and the watch after Stop:
    // gives how long it really waited, as the process ran.
    unsigned (*wait)(unsigned milliseconds);
    // Before each step: the library (Load) or channel (Gray, Rgb24), else 0.
    void (*beforeStep)(ProbeStep step, int index) = nullptr;
    // After each answer (a ProbeAnswer, with its index), with the record as it now stands.
    void (*afterAnswer)(const CheckRecord& record, int answer, int index) = nullptr;
    // With it, the frame ircapture would take: after its gray answer its gray values (`rgb24`
    // false), and after its RGB24 answer the RGB24 image, as the SDK handed them out.
    void (*pixels)(std::int32_t channel, bool rgb24, const std::string& bytes) = nullptr;
    // Each of the watch's samples, as it is taken.
    void (*afterSample)(const WatchSample& sample) = nullptr;
    // Memory for the RGB24 call, as malloc; the tests make it fail.
    void* (*allocate)(std::size_t size) = std::malloc;
    // How long after Start a first frame is looked for when no channel has one after the pause.
    unsigned lateUntilMs = kCheckLateMs;
};

// Loads both libraries exactly as ircapture does (the SDK folder first, then each by bare name),
// looks for every export of a loaded library, and binds `sdk` when all are there.
void probeLibraries(CheckRecord& record, SdkApi& sdk, const ProbeHooks& hooks);

// With the SDK bound: registers the delegate, Start, the pause, every channel's gray image and, for
// a frame in range, its values and its RGB24 image; the frame ircapture would take once more after
// a short wait; with record.watchSeconds, the watch (a sample a second, check_side/watch.h); with no frame on
// any channel, the look for a late first frame (up to hooks.lateUntilMs after Start); Stop and the
// watch after it.
void probeRun(const SdkApi& sdk, CheckRecord& record, const ProbeHooks& hooks);

// Both, then kAnswerDone; the record is then ended.
void probeAll(CheckRecord& record, const ProbeHooks& hooks);
