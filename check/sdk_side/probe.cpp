#include "probe.h"

#include "platform/clock.h"
#include "platform/library.h"
#include "platform/usage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tells a hook of the probe's what it is given, where the hook is set.
template <typename Hook, typename... Told> void tell(Hook hook, const Told&... told)
{
    if (hook != nullptr) {
        hook(told...);
    }
}

std::size_t grayPixelCount(const GrayAnswer& gray)
{
    return static_cast<std::size_t>(gray.width) * static_cast<std::size_t>(gray.height);
}

// `taken` gets a copy of the pixels of the frame ircapture would take, to be compared later.
void probeChannel(const SdkApi& sdk, CheckRecord& record, std::int32_t channel, const ProbeHooks& hooks,
                  std::vector<std::uint8_t>& taken)
{
    bool isTaken = false;
    const int index = channel - kFirstChannel;
    ChannelRecord& answer = record.channels[index];
    tell(hooks.beforeStep, ProbeStep::Gray, channel);
    const std::uint8_t* gray = queryGray(sdk, channel, answer.gray);
    answer.pointer = reinterpret_cast<std::uintptr_t>(gray);
    readGraySize(gray, answer.gray);
    // No look at the pixels, and no RGB24 call, for a frame out of range: its size cannot be right.
    const bool inRange = frameInRange(answer.gray);
    if (inRange) {
        const auto bounds = std::minmax_element(gray, gray + grayPixelCount(answer.gray));
        answer.valueLow = *bounds.first;
        answer.valueHigh = *bounds.second;
        if (decideRun(runAnswersOf(record, channel - 1)).outcome == RunOutcome::AskGray) {
            taken.assign(gray, gray + grayPixelCount(answer.gray));  // the first frame: the one ircapture takes
            isTaken = true;
        }
    }
    answer.grayAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerGray, channel);
    if (isTaken) {
        tell(hooks.pixels, channel, false, std::string(taken.begin(), taken.end()));
    }
    if (!inRange) {
        return;
    }
    // The step is this channel's RGB24 call even when no buffer can be had for it.
    tell(hooks.beforeStep, ProbeStep::Rgb24, channel);
    const std::size_t size = grayPixelCount(answer.gray) * 3U;
    auto* buffer = static_cast<std::uint8_t*>(hooks.allocate(size + kCheckGuardBytes));
    std::string image;
    if (buffer == nullptr) {
        answer.rgb24NoMemory = true;
    } else {
        const std::uint8_t guard = 0xA5U;
        std::memset(buffer, 0, size);
        std::memset(buffer + size, guard, kCheckGuardBytes);
        answer.rgb24Status =
            sdk.MAG_GetOutputBMPdataRGB24(channel, buffer, static_cast<std::int32_t>(size), kRgb24Mode);
        for (std::size_t i = 0; i < kCheckGuardBytes; ++i) {
            if (buffer[size + i] != guard) {
                answer.rgb24Past = static_cast<std::uint32_t>(i + 1);
            }
        }
        // An image only where the SDK rendered one: after a failed call the buffer holds our zeros.
        if (isTaken && hooks.pixels != nullptr && answer.rgb24Status != 0) {
            image.assign(reinterpret_cast<const char*>(buffer), size);
        }
        std::free(buffer);
        answer.widthAfter = readGrayWidth(gray);
        answer.heightAfter = readGrayHeight(gray);
    }
    answer.rgb24Answered = true;
    tell(hooks.afterAnswer, record, kAnswerRgb24, channel);
    if (!image.empty()) {
        tell(hooks.pixels, channel, true, image);
    }
}

// The frame ircapture takes, asked for again after a short wait: a live picture has changed, if the
// SDK announced new frames meanwhile.
void probeAgain(const SdkApi& sdk, CheckRecord& record, const ProbeHooks& hooks, const std::vector<std::uint8_t>& taken)
{
    const RunDecision decision = decideRun(runAnswersOf(record));
    record.againAsked = !taken.empty() && frameTaken(decision);
    if (record.againAsked) {
        const std::int32_t channel = decision.channel;
        tell(hooks.beforeStep, ProbeStep::Again, channel);
        const std::uint32_t before = frameCount();
        hooks.wait(kCheckAgainMs);
        record.framesBetween = frameCount() - before;
        GrayAnswer again;
        const std::uint8_t* gray = queryGray(sdk, channel, again);
        record.againSame = readGraySize(gray, again) && again.width == decision.width &&
                           again.height == decision.height && std::equal(taken.begin(), taken.end(), gray);
    }
    record.againAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerAgain, 0);
}

// One second of the watch: the delegate's calls in it, the frame taken asked for at its end and
// compared with the last, and the process's usage. Times from `startUs`, the watch's start, in the
// time the process ran; `stopped` is the time left out so far.
WatchSample takeSample(const SdkApi& sdk, const RunDecision& decision, std::uint64_t startUs, std::uint64_t& fromUs,
                       std::uint64_t& stopped, std::uint32_t& calls, std::vector<std::uint8_t>& last,
                       const ProbeHooks& hooks)
{
    WatchSample sample;
    const std::uint64_t now = ranUs(processRanClock());
    const std::uint64_t stoppedNow = stoppedUs(processRanClock());
    const DelegateWindow window = takeDelegateWindow();
    const std::uint32_t count = frameCount();
    sample.startMs = (fromUs - startUs) / 1000U;
    sample.ms = (now - startUs) / 1000U - sample.startMs;
    sample.stoppedMs = (stoppedNow - stopped) / 1000U;
    sample.frames = count - calls;
    sample.threads = window.threads;
    std::uint64_t intervalEnd = window.longestEndUs;
    sample.longestIntervalUs = window.longestUs;
    // A gap still open at the sample's end counts as far as it has gone, from the last call even
    // when that came before the watch.
    const std::uint64_t lastCall = window.lastCallUs == 0 ? startUs : window.lastCallUs;
    if (now > lastCall && now - lastCall > sample.longestIntervalUs) {
        sample.longestIntervalUs = now - lastCall;
        intervalEnd = now;
    }
    const std::uint64_t begin = intervalEnd - sample.longestIntervalUs;
    sample.longestIntervalAtMs = (static_cast<std::int64_t>(begin) - static_cast<std::int64_t>(startUs)) / 1000;
    calls = count;
    fromUs = now;
    stopped = stoppedNow;

    tell(hooks.beforeStep, ProbeStep::SampleGray, decision.channel);
    GrayAnswer answer;
    const std::uint8_t* gray = queryGray(sdk, decision.channel, answer);
    readGraySize(gray, answer);
    sample.grayStatus = answer.status;
    sample.width = answer.width;
    sample.height = answer.height;
    if (sample.width == decision.width && sample.height == decision.height) {
        sample.pictureChanged = !std::equal(last.begin(), last.end(), gray);
        last.assign(gray, gray + last.size());
    }
    PlatformUsage usage;
    if (platformProcessUsage(usage)) {
        sample.memoryBytes = usage.memoryBytes;
        sample.threadCount = usage.threads;
        sample.hasHandles = usage.hasHandles;
        sample.handleCount = usage.handles;
    }
    return sample;
}

// The watch: the SDK left running with the frame taken, a sample a second, for record.watchSeconds.
void probeWatch(const SdkApi& sdk, CheckRecord& record, const ProbeHooks& hooks, std::vector<std::uint8_t>& last)
{
    const RunDecision decision = decideRun(runAnswersOf(record));
    const std::uint64_t startUs = ranUs(processRanClock());
    std::uint64_t fromUs = startUs;
    std::uint64_t stopped = stoppedUs(processRanClock());
    takeDelegateWindow();
    std::uint32_t calls = frameCount();
    for (unsigned second = 0; second < record.watchSeconds; ++second) {
        tell(hooks.beforeStep, ProbeStep::Sample, 0);
        // Samples fall on a grid of seconds from the start, so that what a sample costs (the SDK's
        // answer, the process's usage, a busy machine) is not added to each next one.
        const std::uint64_t dueMs = (second + 1ULL) * kWatchSampleMs;
        const std::uint64_t atMs = (ranUs(processRanClock()) - startUs) / 1000U;
        if (atMs < dueMs) {
            hooks.wait(static_cast<unsigned>(dueMs - atMs));
        }
        const WatchSample sample = takeSample(sdk, decision, startUs, fromUs, stopped, calls, last, hooks);
        record.watchedMs = sample.startMs + sample.ms;
        tell(hooks.afterSample, sample);
    }
    record.watchAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerWatch, 0);
}

// The delegate's first call since Start was called (at `startUs`), once it has come.
void noteFirstCall(CheckRecord& record, std::uint64_t startUs)
{
    const std::uint64_t first = firstCallUs();
    if (!record.firstCalled && first != 0) {
        record.firstCalled = true;
        record.firstCallMs = first > startUs ? (first - startUs) / 1000U : 0U;
    }
}

// Milliseconds since Start was called (at `startUs`) on the process's clock, the one the delegate's
// first call is timed by.
std::uint64_t sinceStartMs(std::uint64_t startUs)
{
    return (ranUs(processRanClock()) - startUs) / 1000U;
}

// No channel has a frame after the pause: every channel asked again after each kCheckLatePollMs
// until one has a frame, and the look goes on after it until the delegate has been called too, up
// to hooks.lateUntilMs after Start. The frame and the look's end are timed as the first call is.
void probeLate(const SdkApi& sdk, CheckRecord& record, const ProbeHooks& hooks, std::uint64_t startUs)
{
    const std::uint32_t before = frameCount();
    std::uint64_t at = sinceStartMs(startUs);
    while (at < hooks.lateUntilMs && (record.lateChannel < kFirstChannel || firstCallUs() == 0)) {
        // The wait is in the step of the first channel's query, or in one of its own after the frame.
        tell(hooks.beforeStep, ProbeStep::Late, kFirstChannel);
        hooks.wait(static_cast<unsigned>(std::min<std::uint64_t>(kCheckLatePollMs, hooks.lateUntilMs - at)));
        at = std::max(sinceStartMs(startUs), at + 1);  // the look ends, whatever the wait did to the clock
        for (std::int32_t channel = kFirstChannel; channel <= kLastChannel && record.lateChannel < kFirstChannel;
             ++channel) {
            if (channel != kFirstChannel) {
                tell(hooks.beforeStep, ProbeStep::Late, channel);
            }
            GrayAnswer answer;
            queryGray(sdk, channel, answer);
            if (isGrayFrame(answer)) {
                record.lateChannel = channel;
                record.lateMs = at;
            }
        }
    }
    // At its limit the look ended there, though the last wait ran a little longer; never before the
    // pause or its frame. Without a frame, that is its time too.
    record.lateEndMs = std::max<std::uint64_t>(std::max<std::uint64_t>(record.delegateMs, record.lateMs),
                                               std::min<std::uint64_t>(at, hooks.lateUntilMs));
    if (record.lateChannel < kFirstChannel) {
        record.lateMs = record.lateEndMs;
    }
    record.lateCalls = frameCount() - before;
    noteFirstCall(record, startUs);
    record.lateAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerLate, 0);
}

}  // namespace

void probeLibraries(CheckRecord& record, SdkApi& sdk, const ProbeHooks& hooks)
{
    prepareSdkSearch();
    for (int i = 0; i < kLibraryCount; ++i) {
        tell(hooks.beforeStep, ProbeStep::Load, i);
        SdkLoadError error;
        void* handle = loadSdkLibrary(kLibraries[i], &error);
        (i == 0 ? sdk.thermalLibrary : sdk.coreLibrary) = handle;
        LoadRecord& load = record.loads[i];
        load.loaded = handle != nullptr;
        if (handle == nullptr) {
            load.code = error.code;
            load.text = error.text;
        } else {
            char path[1024];
            if (platformLibraryPath(handle, path, sizeof path)) {
                load.path = path;
            }
        }
        load.answered = true;
        tell(hooks.afterAnswer, record, kAnswerLoad, i);
    }
    bool all = sdk.thermalLibrary != nullptr && sdk.coreLibrary != nullptr;
    for (int i = 0; i < kExportCount; ++i) {
        void* library = sdkLibraryHandle(sdk, kSdkExports[i].library);
        if (library != nullptr) {
            record.exportFound[i] = platformFindExport(library, kSdkExports[i].name) != nullptr;
            record.exportAnswered[i] = true;
            all = all && record.exportFound[i];
            tell(hooks.afterAnswer, record, kAnswerExport, i);
        }
    }
    // Every entry point is there, so this binds without a word.
    record.bound = all && bindSdk(sdk, stderr);
    record.boundAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerBound, 0);
}

void probeRun(const SdkApi& sdk, CheckRecord& record, const ProbeHooks& hooks)
{
    resetFrameCount();
    tell(hooks.beforeStep, ProbeStep::SetDelegate, 0);
    sdk.SetNewIRFrameDelegate(onIR);
    tell(hooks.beforeStep, ProbeStep::Start, 0);
    const std::uint64_t startUs = ranUs(processRanClock());
    record.startStatus = startStatus(sdk.Start());
    // The rate counts only the pause: calls made while a slow Start ran came in more time than that.
    record.callsInStart = frameCount();
    record.startAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerStart, 0);

    tell(hooks.beforeStep, ProbeStep::Pause, 0);
    record.delegateMs = hooks.wait(kStartWaitMs);
    record.delegateCalls = frameCount() - record.callsInStart;
    record.delegateThreads = frameThreads();
    noteFirstCall(record, startUs);
    record.delegateAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerDelegate, 0);

    std::vector<std::uint8_t> taken;
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        probeChannel(sdk, record, channel, hooks, taken);
    }
    probeAgain(sdk, record, hooks, taken);
    if (watchAsked(record)) {
        probeWatch(sdk, record, hooks, taken);
    }
    if (lateWanted(record)) {
        probeLate(sdk, record, hooks, startUs);
    }

    tell(hooks.beforeStep, ProbeStep::Stop, 0);
    sdk.Stop();
    const std::uint32_t atStop = frameCount();
    tell(hooks.beforeStep, ProbeStep::Watch, 0);
    hooks.wait(kCheckStopWatchMs);
    record.callsAfterStop = frameCount() - atStop;
    record.stopAnswered = true;
    tell(hooks.afterAnswer, record, kAnswerStop, 0);
}

void probeAll(CheckRecord& record, const ProbeHooks& hooks)
{
    SdkApi sdk;
    probeLibraries(record, sdk, hooks);
    if (record.bound) {
        probeRun(sdk, record, hooks);
    }
    record.ended = true;
    tell(hooks.afterAnswer, record, kAnswerDone, 0);
}
