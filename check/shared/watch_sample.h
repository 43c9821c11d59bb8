// One sample of ircapture-check's --watch (check_side/watch.h), as the child takes it each second
// (sdk_side/probe.h) and sends it to the check in a line (shared/lines.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

constexpr unsigned kWatchSampleMs = 1000;

// One sample, or several neighbouring ones merged: times in milliseconds from the watch's start.
struct WatchSample {
    std::uint64_t startMs = 0;
    std::uint64_t ms = 0;         // the time it covers, of the time the process ran
    std::uint64_t stoppedMs = 0;  // the time the process was stopped meanwhile, left out
    std::uint64_t frames = 0;     // the delegate's calls in it
    unsigned threads = 0;         // the threads they came from (the most of any second merged)
    // The longest interval between two calls that ended in it, or that was still open at its end,
    // and when it began (before the watch's start: less than 0).
    std::uint64_t longestIntervalUs = 0;
    std::int64_t longestIntervalAtMs = 0;
    // The frame taken, asked for at its end: the status, and the size of a frame (0x0 for none);
    // merged, the first answer that failed or changed size.
    std::int32_t grayStatus = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool pictureChanged = true;     // since the sample before; merged, in every second
    std::uint64_t memoryBytes = 0;  // the SDK's process at its end (platform/usage.h)
    unsigned threadCount = 0;
    bool hasHandles = false;
    unsigned handleCount = 0;
};

// A sample as the child sends it, and as the check reads it: false, leaving `sample` as it was, for
// anything but what sampleToLink makes.
nlohmann::json sampleToLink(const WatchSample& sample);
bool sampleFromLink(const nlohmann::json& value, WatchSample& sample);
