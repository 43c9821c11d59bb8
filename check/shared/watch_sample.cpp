/*
 * Converts one WatchSample to the 14-member JSON object a link line carries, and back. The reader
 * fills a fresh sample and replaces the caller's only when every member is present and in range
 * and there is nothing else. handleCount travels as null when hasHandles is false.
 */
#include "watch_sample.h"

#include "check/shared/record_json.h"

using nlohmann::json;

json sampleToLink(const WatchSample& s)
{
    return {{"startMs", s.startMs},
            {"ms", s.ms},
            {"stoppedMs", s.stoppedMs},
            {"frames", s.frames},
            {"threads", s.threads},
            {"intervalUs", s.longestIntervalUs},
            {"intervalAtMs", s.longestIntervalAtMs},
            {"grayStatus", s.grayStatus},
            {"width", s.width},
            {"height", s.height},
            {"changed", s.pictureChanged},
            {"memory", s.memoryBytes},
            {"threadCount", s.threadCount},
            {"handles", s.hasHandles ? json(s.handleCount) : json(nullptr)}};
}

bool sampleFromLink(const json& value, WatchSample& sample)
{
    WatchSample s;
    // The handles entry is looked up on its own, so that both its presence and its being null can
    // be tested: readNumber would refuse null.
    const auto handles = value.is_object() ? value.find("handles") : value.end();
    const bool read = value.is_object() && value.size() == 14 && readNumber(value, "startMs", s.startMs) &&
                      readNumber(value, "ms", s.ms) && readNumber(value, "stoppedMs", s.stoppedMs) &&
                      readNumber(value, "frames", s.frames) && readNumber(value, "threads", s.threads) &&
                      readNumber(value, "intervalUs", s.longestIntervalUs) &&
                      readNumber(value, "intervalAtMs", s.longestIntervalAtMs) &&
                      readNumber(value, "grayStatus", s.grayStatus) && readNumber(value, "width", s.width) &&
                      readNumber(value, "height", s.height) && readFlag(value, "changed", s.pictureChanged) &&
                      readNumber(value, "memory", s.memoryBytes) && readNumber(value, "threadCount", s.threadCount) &&
                      handles != value.end() && (handles->is_null() || readNumber(value, "handles", s.handleCount));
    if (!read) {
        return false;
    }
    // The handles entry is known to be present here, because `read` required it; its being null
    // sets hasHandles.
    s.hasHandles = !handles->is_null();
    sample = s;
    return true;
}
