#include "link.h"

#include "check/check_side/link_reader.h"
#include "common/ending.h"
#include "platform/child.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// How often the check looks for an interrupt held during the watch.
constexpr unsigned kHeldPollMs = 50;

}  // namespace

// ---- Limits ----

unsigned probeStepLimitMs(ProbeStep step)
{
    unsigned limit = 0;
    const bool overridden = limitOverride(limit);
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
    limitOverride(limit);
    return limit;
}

// ---- The child's run ----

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
        record.crashOnOtherThread = link.reader.crashTold && link.reader.crash.otherThread;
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
