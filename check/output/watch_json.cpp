/*
 * Turns a watch's state into the "watch" object of the JSON document: one entry for each kept
 * sample, then the watch's totals. Millisecond and microsecond counts become seconds as doubles.
 * Every statistic is null when no sample was taken, so a reader can tell "nothing measured" from a
 * zero. Growth figures come from memoryGrowth and threadGrowth, and their hourly rate is null
 * unless growthHasRate accepts the span.
 */
#include "watch_json.h"

using nlohmann::ordered_json;

namespace {

// Signed overload, so a time before the watch's start stays negative: -2500 gives -2.5.
double secondsOf(std::int64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// Unsigned overload for unsigned counts: 1500 gives 1.5.
double secondsOf(std::uint64_t ms)
{
    return static_cast<double>(ms) / 1000.0;
}

// The growth an hour only from a span long enough to carry it.
ordered_json perHour(const Growth& growth, const Trend& trend)
{
    // Null rather than 0, so a span too short to carry a rate is not read as "no growth".
    return growthHasRate(growth) ? ordered_json(trendPerHour(trend)) : ordered_json(nullptr);
}

}  // namespace

ordered_json watchToJson(const WatchState* watch)
{
    // A null pointer gives JSON null, which is the document's "watch" when there is none.
    if (watch == nullptr) {
        return nullptr;
    }
    const WatchState& w = *watch;
    ordered_json samples = ordered_json::array();
    // The listed entries come from `kept`, while the null tests below use the separate `samples`
    // count.
    for (const WatchSample& s : w.kept) {
        // longestIntervalUs is in microseconds, so it is divided by 1e6: 250000 gives 0.25.
        // handleCount is null for a sample without handle data.
        samples.push_back({{"t", secondsOf(s.startMs)},
                           {"seconds", secondsOf(s.ms)},
                           {"frames", s.frames},
                           {"threads", s.threads},
                           {"longestIntervalSeconds", static_cast<double>(s.longestIntervalUs) / 1e6},
                           {"grayStatus", s.grayStatus},
                           {"pictureChanged", s.pictureChanged},
                           {"memoryBytes", s.memoryBytes},
                           {"threadCount", s.threadCount},
                           {"handleCount", s.hasHandles ? ordered_json(s.handleCount) : ordered_json(nullptr)}});
    }
    const bool any = w.samples > 0;
    const auto orNull = [any](double value) { return any ? ordered_json(value) : ordered_json(nullptr); };
    ordered_json made = {{"requestedSeconds", w.requestedSeconds},
                         {"watchedSeconds", secondsOf(w.watchedMs)},
                         {"stoppedSeconds", secondsOf(w.stoppedMs)},
                         {"ended", watchEndName(w.ended)},
                         {"samples", samples}};
    made["framesPerSecond"] =
        any ? ordered_json{{"lowest", w.lowestFps}, {"median", medianFps(w)}, {"highest", w.highestFps}}
            : ordered_json(nullptr);
    made["longestGapSeconds"] = orNull(static_cast<double>(w.longestGapUs) / 1e6);
    made["longestGapAt"] = orNull(secondsOf(w.longestGapAtMs));
    made["longestFrozenSeconds"] = orNull(secondsOf(w.longestFrozenMs));
    // Keyed on longestFrozenMs rather than on `any`: a watch that never froze has a null position
    // even when it has samples.
    made["longestFrozenAt"] =
        w.longestFrozenMs > 0 ? ordered_json(secondsOf(w.longestFrozenAtMs)) : ordered_json(nullptr);
    const Growth memory = memoryGrowth(w);
    const Growth threads = threadGrowth(w);
    // The change is last minus first of the Growth, passed to orNull as a double.
    made["memoryChangeBytes"] = orNull(memory.last - memory.first);
    made["memoryGrowthBytesPerHour"] = perHour(memory, w.memory);
    made["memoryGrows"] = memoryGrows(w);
    made["threadChange"] = orNull(threads.last - threads.first);
    made["threadGrowthPerHour"] = perHour(threads, w.threads);
    made["threadsGrow"] = threadsGrow(w);
    return made;
}
