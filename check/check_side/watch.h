// ircapture-check --watch: the SDK kept running before Stop, sampled once a second. The child takes
// each sample (sdk_side/probe.h) and sends it as a line (shared/watch_sample.h); the check adds it to
// its watch state here, which keeps at most kWatchMaxSamples of them (neighbouring seconds merged
// beyond an hour) and sums up the rest as the samples come, so that a watch of days holds as little
// memory as one of an hour. The watch's lines and progress are in judge/watch_checks.h.
#pragma once

#include "check/shared/record.h"
#include "check/shared/watch_sample.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr unsigned kWatchMinSeconds = 10;
constexpr unsigned kWatchMaxSeconds = 7U * 24U * 3600U;
constexpr std::size_t kWatchMaxSamples = 3600;
// Memory and threads grow as an SDK warms up: the first minute is left out of their growth when
// the watch lasts at least kWatchWarmUpLeftOutSeconds.
constexpr unsigned kWatchWarmUpSeconds = 60;
constexpr unsigned kWatchWarmUpLeftOutSeconds = 180;

// The thresholds of a WARN (docs/ircapture-check.md names them).
constexpr std::uint64_t kWatchGapWarnMs = 1000;  // no delegate call for this long,
// and for more than this many of the camera's intervals between frames: two frames missed in a row
// (three intervals), never one missed (two) nor a frame late by half an interval.
constexpr double kWatchGapFrames = 2.5;
constexpr std::uint64_t kWatchFrozenWarnMs = 2000;  // the picture unchanged while frames are announced
constexpr double kWatchMemoryWarnPerHour = 64.0 * 1024 * 1024;
constexpr std::uint64_t kWatchMemoryWarnBytes = 4ULL * 1024ULL * 1024ULL;
constexpr double kWatchThreadsWarnPerHour = 30.0;
constexpr unsigned kWatchThreadsWarnCount = 2;
// Growth is told as a rate an hour from a span of at least this long, else as the change itself.
constexpr unsigned kWatchRateMinSeconds = 600;
// The stretches kept of each kind for the page's marks (WatchState::gaps, ::frozen).
constexpr std::size_t kWatchMostStretches = 64;

// "90s", "10m", "2h", "1d" or a bare number of seconds, within kWatchMinSeconds..kWatchMaxSeconds.
bool parseWatchDuration(const char* text, unsigned& seconds);

// How the watch ended.
enum class WatchEnd { Running, Completed, Interrupted, Crash, Hang, Exit, Lost };
const char* watchEndName(WatchEnd end);  // "completed", ... as --json gives it

// Online least squares of a value over time (Welford's), numerically stable over days.
struct Trend {
    std::uint64_t count = 0;
    double meanT = 0;
    double meanV = 0;
    double sumTT = 0;
    double sumTV = 0;
    double first = 0;
    double last = 0;
};
void addToTrend(Trend& trend, double t, double value);
// The slope per hour for `t` in milliseconds; 0 for fewer than two points.
double trendPerHour(const Trend& trend);

// A gap in the delegate's calls or a stretch of a frozen picture, as the summary measured it: its
// start from the watch's start (a gap may begin before it) and its length.
struct WatchStretch {
    std::int64_t atMs = 0;
    std::uint64_t us = 0;
};

struct WatchState {
    unsigned requestedSeconds = 0;
    unsigned span = 1;              // samples merged into each kept one
    std::vector<WatchSample> kept;  // at most kWatchMaxSamples
    std::uint64_t samples = 0;      // as they came
    std::uint64_t watchedMs = 0;    // the end of the last sample
    std::uint64_t stoppedMs = 0;    // the time the SDK's process was stopped, left out of the watch
    WatchEnd ended = WatchEnd::Running;
    // The frame taken, for the gray answers, and whether its picture can tell a freeze (not one value).
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool judgesPicture = true;
    // The summary, summed as the samples come.
    std::uint64_t frames = 0;
    std::uint64_t sampledMs = 0;  // the time the samples cover
    double lowestFps = 0;
    double highestFps = 0;
    WatchSample first;  // the first sample, for memory and threads at the start
    WatchSample last;
    std::uint64_t longestGapUs = 0;
    std::int64_t longestGapAtMs = 0;
    std::uint64_t frozenMs = 0;  // the stretch running now
    std::uint64_t frozenAtMs = 0;
    std::uint64_t longestFrozenMs = 0;
    std::uint64_t longestFrozenAtMs = 0;
    // Each stretch the page marks, recorded as it is measured, in time order: the gaps of
    // kWatchGapWarnMs or more (the page draws those of gapWarnUs or more) and every frozen stretch.
    // Of each kind the kWatchMostStretches longest are kept, so that the longest, the one the
    // lines report, is always among them and a week's watch keeps as little as a minute's.
    std::vector<WatchStretch> gaps;
    std::vector<WatchStretch> frozen;
    std::uint64_t grayBad = 0;  // answers that failed or changed size
    WatchSample firstBad;
    Trend memory;  // after the warm-up where it is left out, for the rate an hour
    Trend threads;
    // Progress on standard error: on a terminal rewritten each sample, else a line a minute.
    std::FILE* progress = nullptr;
    bool terminal = false;
    std::uint64_t progressShownMs = 0;
    bool progressLineOpen = false;
};

// A watch of `requestedSeconds` on the frame taken of `record`.
void beginWatch(WatchState& watch, const CheckRecord& record);
void addWatchSample(WatchState& watch, const WatchSample& sample);
// The median of the frames a second of the kept samples (of each second up to an hour).
double medianFps(const WatchState& watch);
bool grayFine(const WatchState& watch, const WatchSample& sample);
// The delegate's calls a second in a sample.
double sampleFps(const WatchSample& sample);
// The shortest gap between two calls of the delegate that is warned of: kWatchGapWarnMs, or
// kWatchGapFrames of the camera's own intervals (at its median rate) where that is longer.
std::uint64_t gapWarnUs(const WatchState& watch);
// The picture did not change in this sample while the SDK announced frames.
bool sampleFrozen(const WatchState& watch, const WatchSample& sample);
// The watch began (a frame was taken to watch): the report and page show it only then.
bool watchBegan(const WatchState& watch);

// How memory or threads went over the span judged (the watch, after the warm-up where it is left
// out), from the kept samples: they keep growing only when each half of it grows by the threshold
// in all and at the rate an hour; a step (a warm-up, one allocation) grows one half only.
struct Growth {
    double first = 0;  // at the end of the span's first sample, and of its last
    double last = 0;
    std::uint64_t fromMs = 0;
    std::uint64_t spanMs = 0;
    double halves[2] = {0, 0};  // the change in each half
    double step = 0;            // the largest rise from one sample to the next, after the first one's end
    std::uint64_t stepAtMs = 0;
};
Growth memoryGrowth(const WatchState& watch);
Growth threadGrowth(const WatchState& watch);
bool memoryGrows(const WatchState& watch);
bool threadsGrow(const WatchState& watch);
// Whether the span is long enough to tell the growth as a rate an hour.
bool growthHasRate(const Growth& growth);
