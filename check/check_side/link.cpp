#include "link.h"

#include "check/sdk_side/probe.h"
#include "common/ending.h"
#include "common/number.h"
#include "platform/clock.h"
#include "platform/console.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// How often the check looks for an interrupt held during the watch.
constexpr unsigned kHeldPollMs = 50;

// ---- Limits ----

bool environmentLimit(unsigned& milliseconds)
{
    const char* text = std::getenv(kLimitOverrideVariable);
    return text != nullptr && parseNumber(text, 1U, 3600000U, milliseconds);
}

}  // namespace

unsigned probeStepLimitMs(ProbeStep step)
{
    unsigned limit = 0;
    const bool overridden = environmentLimit(limit);
    switch (step) {
    case ProbeStep::Load:
        return overridden ? limit : kLimitLoadMs;
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
        return overridden ? limit : kLimitStartMs;
    case ProbeStep::Pause:
        return kStartWaitMs + (overridden ? limit : kLimitMarginMs);
    case ProbeStep::Gray:
    case ProbeStep::Rgb24:
        return overridden ? limit : kLimitQueryMs;
    case ProbeStep::Again:
        return kCheckAgainMs + (overridden ? limit : kLimitQueryMs);
    case ProbeStep::Late:
        return kCheckLatePollMs + (overridden ? limit : kLimitQueryMs);
    case ProbeStep::Sample:
        return kWatchSampleMs + (overridden ? limit : kLimitMarginMs);
    case ProbeStep::SampleGray:
        return overridden ? limit : kLimitQueryMs;
    case ProbeStep::Stop:
        return overridden ? limit : kLimitStopMs;
    case ProbeStep::Watch:
        break;
    }
    return kCheckStopWatchMs + (overridden ? limit : kLimitMarginMs);
}

unsigned childEndLimitMs()
{
    unsigned limit = kLimitEndMs;
    environmentLimit(limit);
    return limit;
}

// ---- The child ----

namespace {

PlatformFile g_parent = kNoPlatformFile;
// The token, for the crash handler, which may not use the heap.
char g_token[kLinkTokenSize + 1] = {};

// Once its connection is gone (the SDK closed it), the child waits to be ended: the check, which
// sees the connection close while the child runs, knows it was lost, whatever status an SDK might
// end the process with.
void sendLine(const std::string& line)
{
    if (!platformWriteAll(g_parent, line.data(), line.size())) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void sendCrash(const PlatformChildEnd& how)
{
    char line[kCrashLineSize];
    platformWriteAll(g_parent, line, formatCrashLine(g_token, how, line));
}

void sendStep(ProbeStep step, int index)
{
    sendLine(formatStepLine(g_token, step, index));
}

void sendAnswer(const CheckRecord& record, int answer, int index)
{
    sendLine(formatAnswerLine(g_token, record, answer, index));
}

void sendSample(const WatchSample& sample)
{
    sendLine(formatSampleLine(g_token, sample));
}

// How long after Start the child looks for a first frame that is late: with the override, that
// long after the pause.
unsigned lateUntilMs()
{
    unsigned limit = 0;
    return environmentLimit(limit) ? kStartWaitMs + limit : kCheckLateMs;
}

unsigned waitAsRan(unsigned milliseconds)
{
    return static_cast<unsigned>(waitRan(processRanClock(), milliseconds));
}

}  // namespace

namespace {

void sendPixels(std::int32_t channel, bool rgb24, const std::string& bytes)
{
    sendLine(formatPixelLines(g_token, channel, rgb24, bytes));
}

}  // namespace

int runSdkChild(bool pixels, unsigned watchSeconds)
{
    // Taken before the SDK is loaded, and the standard input closed: the SDK never sees the token
    // come.
    const std::string token = takeLinkToken();
    token.copy(g_token, kLinkTokenSize);
    g_parent = platformTakeParentChannel();
    platformOnCrash(sendCrash);
    keepRanClockCurrent();
    CheckRecord record;
    record.watchSeconds = watchSeconds;
    ProbeHooks hooks{waitAsRan};
    hooks.beforeStep = sendStep;
    hooks.afterAnswer = sendAnswer;
    if (pixels) {
        hooks.pixels = sendPixels;
    }
    hooks.afterSample = sendSample;
    hooks.lateUntilMs = lateUntilMs();
    probeAll(record, hooks);
    // At once: nothing of the SDK's runs again (its threads, its code at unload).
    platformExitNow(0);
}

// ---- The check's side ----

struct SdkLink {
    PlatformChild* process = nullptr;
    LinkReader reader;
    std::uint64_t since = 0;  // when the child said it is in its step
};

SdkLink* startSdkLink(CheckRecord& record, const std::vector<std::string>& arguments, bool pixels, WatchState* watch)
{
    char reason[256] = {};
    const std::string token = makeLinkToken();
    PlatformChild* process = platformStartSelf(arguments, token, reason, sizeof reason);
    if (process == nullptr) {
        record.ended = true;
        record.failure = ProbeFailure::NoProcess;
        record.how = reason;
        return nullptr;
    }
    keepRanClockCurrent();  // the time the check ran, which the limits count
    auto* link = new SdkLink;
    link->process = process;
    link->reader.token = token;
    link->reader.pixels = pixels;
    link->reader.watch = watch;
    // Its first step, which its own start counts towards.
    link->since = ranMs(processRanClock());
    return link;
}

namespace {

bool inWatch(const CheckRecord& record, const LinkReader& reader)
{
    return (reader.step == ProbeStep::Sample || reader.step == ProbeStep::SampleGray) && !record.watchAnswered;
}

// The watch ends with the record, as `end` says: its time is the time the check ran into its last
// second.
void endWatch(CheckRecord& record, const SdkLink& link, WatchEnd end)
{
    if (!inWatch(record, link.reader)) {
        return;
    }
    record.watchedMs += ranMs(processRanClock()) - link.since;
    if (link.reader.watch != nullptr) {
        link.reader.watch->ended = end;
        link.reader.watch->watchedMs = record.watchedMs;
    }
}

WatchEnd watchEndOf(ProbeFailure failure)
{
    switch (failure) {
    case ProbeFailure::Crash:
        return WatchEnd::Crash;
    case ProbeFailure::Hang:
        return WatchEnd::Hang;
    case ProbeFailure::Exit:
        return WatchEnd::Exit;
    default:
        break;
    }
    return WatchEnd::Lost;
}

// The user's interrupt, held from the watch's first second on: the record ends with what it has
// (during the watch, the watch interrupted), the child still running (the check's own ending ends
// it once the report is out).
void endInterrupted(CheckRecord& record, const SdkLink& link)
{
    endWatch(record, link, WatchEnd::Interrupted);
    record.ended = true;
    record.interrupted = true;
}

void endAsFailed(CheckRecord& record, SdkLink& link, ProbeFailure failure, const std::string& how)
{
    endWatch(record, link, watchEndOf(failure));
    // What goes wrong after Stop's answer, which is kept back until the child has ended, is
    // ircapture's in Stop: the answer is withdrawn.
    if (record.stopAnswered) {
        record.stopAnswered = false;
        link.reader.step = ProbeStep::Stop;
    }
    record.ended = true;
    record.failure = failure;
    record.failedStep = link.reader.step;
    record.failedIndex = link.reader.index;
    record.limitMs = probeStepLimitMs(link.reader.step);
    record.how = how;
    platformEndChild(link.process);
    link.process = nullptr;
}

// The child's connection closed, or it sent its last answer: how the child ended, within the limit.
// One still running has lost its connection (the SDK closed it); one that is done must have exited
// cleanly at once. Ended by the signal a terminal sends its whole job, it was interrupted with the
// check, whose own ending (common/ending.h) then ends the check too, judging nothing: it is given the
// time that takes. Once the watch has begun, the ending holds that interrupt for the check instead,
// which ends the record as interrupted, whenever the interrupt landed (the watch's answer read
// meanwhile or not). An interrupt signal that does not end the check was the SDK's own doing, and
// so a crash.
void childEnded(CheckRecord& record, SdkLink& link, bool done)
{
    PlatformChildEnd end;
    const bool ended = platformWaitChild(*link.process, childEndLimitMs(), end);
    if (ended && platformInterruptStatusOf(end) != 0) {
        for (unsigned waited = 0; waited < kEndChildLimitMs + kLimitEndMs; waited += kHeldPollMs) {
            if (heldInterrupt() != 0) {
                endInterrupted(record, link);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kHeldPollMs));
        }
    }
    if (!ended) {
        endAsFailed(record, link, done ? ProbeFailure::Hang : ProbeFailure::Lost, "");
        record.limitMs = childEndLimitMs();
    } else if (link.reader.crashTold || end.kind != PlatformEndKind::Exited) {
        endAsFailed(record, link, ProbeFailure::Crash,
                    platformChildEndText(link.reader.crashTold ? link.reader.crash : end));
    } else if (!done || end.code != 0) {
        endAsFailed(record, link, ProbeFailure::Exit, platformChildEndText(end));
    } else {
        record.ended = true;
    }
}

}  // namespace

bool awaitAnswer(CheckRecord& record, SdkLink& link)
{
    while (!record.ended) {
        // Held from the watch's first second on: whatever the SDK does after it, the report comes,
        // with every line the child sent before the interrupt (the watch's last samples, its answer).
        const bool held = heldInterrupt() != 0;
        const auto spent = static_cast<long long>(ranMs(processRanClock()) - link.since);
        const long long left = static_cast<long long>(probeStepLimitMs(link.reader.step)) - spent;
        std::string line;
        // What is already there is read even when the time is up: the check itself may have been
        // held up (stopped by Ctrl+Z, or a busy machine) while the child went on.
        const unsigned slice = left > 0 && !held ? static_cast<unsigned>(std::min<long long>(left, kHeldPollMs)) : 0U;
        const PlatformRead read = platformReadChildLine(*link.process, line, slice);
        if (held && read == PlatformRead::TimedOut) {
            endInterrupted(record, link);
            return false;
        }
        if (read == PlatformRead::TimedOut && left > static_cast<long long>(slice)) {
            continue;
        }
        if (read == PlatformRead::Ended) {
            childEnded(record, link, false);
            return false;
        }
        if (read == PlatformRead::TooLong) {
            endAsFailed(record, link, ProbeFailure::Flood, "");
            return false;
        }
        if (read == PlatformRead::TimedOut) {
            endAsFailed(record, link, ProbeFailure::Hang, "");
            return false;
        }
        switch (readLinkLine(line, link.reader, record)) {
        case LinkLine::Step:
            link.since = ranMs(processRanClock());
            if (inWatch(record, link.reader)) {
                holdFirstInterrupt();
            }
            break;
        case LinkLine::Crash:
        case LinkLine::Pixels:
            break;
        case LinkLine::Answer:
            // Stop's answer, a run's last, is given once the child has ended cleanly after it.
            if (link.reader.step != ProbeStep::Watch) {
                return true;
            }
            break;
        case LinkLine::Done:
            childEnded(record, link, true);
            return false;
        case LinkLine::Other:
            // The child sends nothing else: the SDK has written into the connection.
            endAsFailed(record, link, ProbeFailure::Foreign, "");
            return false;
        }
    }
    return false;
}

void endSdkLink(SdkLink* link)
{
    if (link != nullptr) {
        platformEndChild(link->process);
        delete link;
    }
}
