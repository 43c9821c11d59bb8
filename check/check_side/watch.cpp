/*
 * Keeps the state of a watch as its per-second samples arrive. beginWatch sets the merge span, the
 * expected frame size and whether freezes can be judged; it must run first, because addWatchSample
 * relies on those values. Each addWatchSample either appends the sample to kept or merges it into
 * the last kept one, then folds it into running totals, gap and frozen stretches, gray failures
 * and the memory and thread trends. The summary functions (medianFps, gapWarnUs, the growth
 * checks) later read kept, so their detail depends on the span.
 */
#include "watch.h"

#include "common/number.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

constexpr double kMsPerHour = 3600.0 * 1000.0;

// Neighbouring samples as one: their time and frames summed, the worst of each of the rest, the
// last of the process's usage.
void mergeInto(WatchSample& into, const WatchSample& next, const WatchState& watch)
{
    // The merged sample runs from into's start to next's end, so any time between the two samples
    // is counted in it.
    into.ms = next.startMs + next.ms - into.startMs;
    into.stoppedMs += next.stoppedMs;
    into.frames += next.frames;
    into.threads = std::max(into.threads, next.threads);
    if (next.longestIntervalUs > into.longestIntervalUs) {
        into.longestIntervalUs = next.longestIntervalUs;
        into.longestIntervalAtMs = next.longestIntervalAtMs;
    }
    // If next breaks the gray check and into does not, next's status and size are taken so that
    // the merged sample still shows the failure.
    if (grayFine(watch, into) && !grayFine(watch, next)) {
        into.grayStatus = next.grayStatus;
        into.width = next.width;
        into.height = next.height;
    }
    // A merged sample counts as changed only when both parts changed, so sampleFrozen sees a
    // freeze that happened in either second.
    into.pictureChanged = into.pictureChanged && next.pictureChanged;
    into.memoryBytes = next.memoryBytes;
    into.threadCount = next.threadCount;
    into.hasHandles = next.hasHandles;
    into.handleCount = next.handleCount;
}

// A stretch measured so far: the one running (the latest, of the same start) lengthened, else a new
// one; when kWatchMostStretches are kept, it takes the shortest one's place only when longer.
void noteStretch(std::vector<WatchStretch>& stretches, const WatchStretch& stretch)
{
    // A frozen stretch is noted again on every sample with the same start, so it grows the entry
    // already at the back instead of adding one.
    if (!stretches.empty() && stretches.back().atMs == stretch.atMs) {
        stretches.back().us = std::max(stretches.back().us, stretch.us);
        return;
    }
    if (stretches.size() >= kWatchMostStretches) {
        const auto shortest =
            std::min_element(stretches.begin(), stretches.end(),
                             [](const WatchStretch& a, const WatchStretch& b) { return a.us < b.us; });
        // When the list is full, a stretch no longer than the shortest kept one is dropped.
        // Erasing the shortest keeps the others in time order.
        if (shortest->us >= stretch.us) {
            return;
        }
        stretches.erase(shortest);
    }
    stretches.push_back(stretch);
}

// The warm-up left out of a long watch: the first minute's samples.
bool warmingUp(const WatchState& watch, const WatchSample& sample)
{
    // For example, with a 300 s watch, a sample ending at 60000 ms is left out and one ending at
    // 61000 ms is counted; a 120 s watch leaves nothing out.
    return watch.requestedSeconds >= kWatchWarmUpLeftOutSeconds &&
           sample.startMs + sample.ms <= kWatchWarmUpSeconds * 1000ULL;
}

Growth growthOf(const WatchState& watch, double (*value)(const WatchSample&))
{
    Growth growth;
    // Points are placed at each sample's end time, and only samples past the warm-up are used,
    // matching the Trend fed in addWatchSample.
    std::vector<std::pair<std::uint64_t, double>> points;  // each kept sample's end and value
    for (const WatchSample& sample : watch.kept) {
        if (!warmingUp(watch, sample)) {
            points.emplace_back(sample.startMs + sample.ms, value(sample));
        }
    }
    if (points.empty()) {
        return growth;
    }
    growth.first = points.front().second;
    growth.last = points.back().second;
    growth.fromMs = points.front().first;
    growth.spanMs = points.back().first - growth.fromMs;
    double middle = growth.first;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // middle ends as the value of the last point that ends at or before the span's midpoint,
        // which splits the change into the two halves.
        if (points[i].first <= growth.fromMs + growth.spanMs / 2) {
            middle = points[i].second;
        }
        // step starts at 0, so only rises are recorded; stepAtMs is the end of the point before
        // the rise.
        if (points[i].second - points[i - 1].second > growth.step) {
            growth.step = points[i].second - points[i - 1].second;
            growth.stepAtMs = points[i - 1].first;
        }
    }
    growth.halves[0] = middle - growth.first;
    growth.halves[1] = growth.last - middle;
    return growth;
}

bool grows(const Growth& growth, double perHour, double inAll)
{
    // Example: a two-hour span gives halfHours of 1, so a memory half of 70 MB passes both tests
    // but a half of 3 MB fails the 4 MB total. The spanMs check comes first, so the lambda never
    // divides by a zero halfHours.
    const double halfHours = static_cast<double>(growth.spanMs) / 2.0 / kMsPerHour;
    return growth.spanMs > 0 && std::all_of(std::begin(growth.halves), std::end(growth.halves),
                                            [&](double half) { return half >= inAll && half / halfHours >= perHour; });
}

double memoryOf(const WatchSample& sample)
{
    return static_cast<double>(sample.memoryBytes);
}

double threadsOf(const WatchSample& sample)
{
    return static_cast<double>(sample.threadCount);
}

}  // namespace

bool parseWatchDuration(const char* text, unsigned& seconds)
{
    // The last character selects the unit only when it is one of s, m, h or d; otherwise the whole
    // text must be digits, in seconds.
    std::string_view digits = text;
    unsigned long long unit = 1;
    if (!digits.empty()) {
        const char* const suffixes = "smhd";
        const unsigned long long units[] = {1, 60, 3600, 86400};
        const char* found = std::strchr(suffixes, digits.back());
        if (found != nullptr && *found != '\0') {
            unit = units[found - suffixes];
            digits.remove_suffix(1);
        }
    }
    unsigned long long count = 0;
    // count is capped at kWatchMaxSeconds before it is multiplied, and at most 604800 × 86400 fits
    // easily in an unsigned long long. So "2h" gives 7200, while "5" (below the minimum) and "8d"
    // are rejected.
    if (!parseNumber(digits, 0ULL, static_cast<unsigned long long>(kWatchMaxSeconds), count) ||
        count * unit < kWatchMinSeconds || count * unit > kWatchMaxSeconds) {
        return false;
    }
    seconds = static_cast<unsigned>(count * unit);
    return true;
}

const char* watchEndName(WatchEnd end)
{
    // These names are listed in the same order as the WatchEnd enumerators, which the index
    // depends on.
    const char* const names[] = {"running", "completed", "interrupted", "crash", "hang", "exit", "lost"};
    return names[static_cast<int>(end)];
}

void addToTrend(Trend& trend, double t, double value)
{
    // Only the first point sets first. dt is taken against the old mean, and each later line uses
    // the mean after it has been updated.
    trend.first = trend.count == 0 ? value : trend.first;
    trend.last = value;
    ++trend.count;
    const double n = static_cast<double>(trend.count);
    const double dt = t - trend.meanT;
    trend.meanT += dt / n;
    trend.meanV += (value - trend.meanV) / n;
    // Welford's co-moment: the new point's distance from the old mean of t, from the new mean of v.
    trend.sumTT += dt * (t - trend.meanT);
    trend.sumTV += dt * (value - trend.meanV);
}

double trendPerHour(const Trend& trend)
{
    // sumTV / sumTT is the slope per millisecond, and multiplying by 3.6e6 gives the slope per
    // hour. A sumTT of zero, when every point has the same time, yields 0.
    return trend.count < 2 || trend.sumTT <= 0 ? 0.0 : trend.sumTV / trend.sumTT * kMsPerHour;
}

void beginWatch(WatchState& watch, const CheckRecord& record)
{
    watch.requestedSeconds = record.watchSeconds;
    // span is the requested seconds divided by kWatchMaxSamples, rounded up. So 3600 s gives 1,
    // 3601 s or 7200 s gives 2, and 0 s is raised to 1.
    watch.span = std::max(1U, static_cast<unsigned>((record.watchSeconds + kWatchMaxSamples - 1) / kWatchMaxSamples));
    watch.kept.reserve(std::min<std::size_t>(kWatchMaxSamples, record.watchSeconds));
    watch.gaps.reserve(kWatchMostStretches);
    watch.frozen.reserve(kWatchMostStretches);
    const RunDecision decision = decideRun(runAnswersOf(record));
    watch.width = decision.width;
    watch.height = decision.height;
    if (decision.channel >= kFirstChannel) {
        const ChannelRecord& taken = record.channels[decision.channel - kFirstChannel];
        // Freezes are judged only for a live picture of at least two pixels; judgesPicture
        // otherwise keeps its default.
        watch.judgesPicture =
            pictureOf(taken) == Picture::Live && static_cast<std::int64_t>(taken.gray.width) * taken.gray.height >= 2;
    }
}

void addWatchSample(WatchState& watch, const WatchSample& sample)
{
    // Example: with a span of 2, samples 0 and 1 both map to slot 0, so the second is merged into
    // the first. Capping the slot at the last index means samples past the requested length all
    // merge into the final kept one.
    const std::size_t slot = std::min<std::size_t>(watch.samples / watch.span, kWatchMaxSamples - 1);
    if (slot < watch.kept.size()) {
        mergeInto(watch.kept.back(), sample, watch);
    } else {
        watch.kept.push_back(sample);
    }
    const double fps = sampleFps(sample);
    // The first sample sets the lowest and highest rates and first itself; later samples only
    // narrow the range or replace last.
    watch.lowestFps = watch.samples == 0 ? fps : std::min(watch.lowestFps, fps);
    watch.highestFps = watch.samples == 0 ? fps : std::max(watch.highestFps, fps);
    watch.first = watch.samples == 0 ? sample : watch.first;
    watch.last = sample;
    ++watch.samples;
    watch.frames += sample.frames;
    watch.sampledMs += sample.ms;
    watch.stoppedMs += sample.stoppedMs;
    watch.watchedMs = sample.startMs + sample.ms;
    if (sample.longestIntervalUs > watch.longestGapUs) {
        watch.longestGapUs = sample.longestIntervalUs;
        watch.longestGapAtMs = sample.longestIntervalAtMs;
    }
    // Gaps of kWatchGapWarnMs or more are recorded, converted to microseconds; gapWarnUs later
    // decides which of them to draw.
    if (sample.longestIntervalUs >= kWatchGapWarnMs * 1000U) {
        noteStretch(watch.gaps, {sample.longestIntervalAtMs, sample.longestIntervalUs});
    }
    // Frozen: the picture did not change while the SDK announced frames.
    if (sampleFrozen(watch, sample)) {
        // frozenAtMs is fixed by the first sample of a run, and frozenMs grows until a sample that
        // is not frozen resets it to 0. Each re-note with the same start then lengthens one entry
        // in frozen.
        watch.frozenAtMs = watch.frozenMs == 0 ? sample.startMs : watch.frozenAtMs;
        watch.frozenMs += sample.ms;
        if (watch.frozenMs > watch.longestFrozenMs) {
            watch.longestFrozenMs = watch.frozenMs;
            watch.longestFrozenAtMs = watch.frozenAtMs;
        }
        noteStretch(watch.frozen, {static_cast<std::int64_t>(watch.frozenAtMs), watch.frozenMs * 1000U});
    } else {
        watch.frozenMs = 0;
    }
    if (!grayFine(watch, sample)) {
        watch.firstBad = watch.grayBad == 0 ? sample : watch.firstBad;
        ++watch.grayBad;
    }
    if (!warmingUp(watch, sample)) {
        const auto t = static_cast<double>(sample.startMs + sample.ms);
        addToTrend(watch.memory, t, static_cast<double>(sample.memoryBytes));
        addToTrend(watch.threads, t, static_cast<double>(sample.threadCount));
    }
}

double medianFps(const WatchState& watch)
{
    std::vector<double> rates;
    rates.reserve(watch.kept.size());
    for (const WatchSample& sample : watch.kept) {
        rates.push_back(sampleFps(sample));
    }
    if (rates.empty()) {
        return 0.0;
    }
    // nth_element puts the upper middle value at middle and only smaller or equal values before
    // it. For an even count, the median is the average of that value and the largest before it:
    // {1,2,3,4} gives (2+3)/2 = 2.5.
    const std::size_t middle = rates.size() / 2;
    std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(middle), rates.end());
    if (rates.size() % 2 == 1) {
        return rates[middle];
    }
    const double upper = rates[middle];
    return (*std::max_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(middle)) + upper) / 2.0;
}

bool grayFine(const WatchState& watch, const WatchSample& sample)
{
    return sample.grayStatus != 0 && sample.width == watch.width && sample.height == watch.height;
}

double sampleFps(const WatchSample& sample)
{
    // Example: 30 frames over 1000 ms gives 30 fps; a zero-length sample gives 0 instead of
    // dividing by zero.
    return sample.ms == 0 ? 0.0 : static_cast<double>(sample.frames) * 1000.0 / static_cast<double>(sample.ms);
}

std::uint64_t gapWarnUs(const WatchState& watch)
{
    const double fps = medianFps(watch);
    // Example: at 10 fps, 2.5 intervals is 250000 µs, so the 1 s floor wins; at 2 fps the result
    // is 1250000 µs. A median of 0 leaves only the floor.
    const double cameraUs = fps > 0 ? kWatchGapFrames * 1e6 / fps : 0.0;
    return std::max(kWatchGapWarnMs * 1000U, static_cast<std::uint64_t>(cameraUs));
}

bool sampleFrozen(const WatchState& watch, const WatchSample& sample)
{
    return watch.judgesPicture && !sample.pictureChanged && sample.frames > 0;
}

bool watchBegan(const WatchState& watch)
{
    return watch.requestedSeconds > 0;
}

Growth memoryGrowth(const WatchState& watch)
{
    return growthOf(watch, memoryOf);
}

Growth threadGrowth(const WatchState& watch)
{
    return growthOf(watch, threadsOf);
}

bool memoryGrows(const WatchState& watch)
{
    return grows(memoryGrowth(watch), kWatchMemoryWarnPerHour, static_cast<double>(kWatchMemoryWarnBytes));
}

bool threadsGrow(const WatchState& watch)
{
    return grows(threadGrowth(watch), kWatchThreadsWarnPerHour, kWatchThreadsWarnCount);
}

bool growthHasRate(const Growth& growth)
{
    return growth.spanMs >= kWatchRateMinSeconds * 1000ULL;
}
