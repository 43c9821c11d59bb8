// The watch's summary in-process, fed samples at a fast clock: its length read from the command
// line, the merging of seconds beyond an hour (bounded memory for seven days), the median, the gap,
// the frozen stretch, the longest stretches kept for the page, the gray answers, and the growth of
// memory and threads with the warm-up left out of a long watch.
#include "check/check_side/watch.h"
#include "check/judge/watch_checks.h"
#include "check/options.h"
#include "check/output/document.h"
#include "check/shared/watch_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024ULL * 1024ULL;

// A watch of `seconds` on a 160x120 frame with a live picture.
WatchState watchOf(unsigned seconds)
{
    CheckRecord record;
    record.watchSeconds = seconds;
    record.channels[0].grayAnswered = true;
    record.channels[0].gray = {1, true, 160, 120};
    record.channels[0].valueLow = 10;
    record.channels[0].valueHigh = 200;
    record.channels[0].rgb24Answered = true;
    record.channels[0].rgb24Status = 1;
    for (int i = 1; i < kChannelCount; ++i) {
        record.channels[i].grayAnswered = true;
    }
    WatchState watch;
    beginWatch(watch, record);
    return watch;
}

// Second `second` of a healthy SDK: 25 frames, a 160x120 frame that moved on, steady usage.
WatchSample healthySecond(std::uint64_t second)
{
    WatchSample sample;
    sample.startMs = second * 1000U;
    sample.ms = 1000;
    sample.frames = 25;
    sample.threads = 1;
    sample.longestIntervalUs = 40000;
    sample.longestIntervalAtMs = static_cast<std::int64_t>(sample.startMs);
    sample.grayStatus = 1;
    sample.width = 160;
    sample.height = 120;
    sample.memoryBytes = 20 * kMiB;
    sample.threadCount = 5;
    return sample;
}

TEST(Watch, ItsLengthIsReadAsTimeoutReadsIt)
{
    const struct {
        const char* text;
        bool valid;
        unsigned seconds;
    } cases[] = {
        {"10", true, 10},         {"90s", true, 90},    {"10m", true, 600},
        {"2h", true, 7200},       {"1d", true, 86400},  {"7d", true, 604800},
        {"604800", true, 604800}, {"0", false, 0},      {"-5", false, 0},
        {"abc", false, 0},        {"1x", false, 0},     {"9", false, 0},
        {"9s", false, 0},         {"604801", false, 0}, {"8d", false, 0},
        {"", false, 0},           {"s", false, 0},      {"10 s", false, 0},
        {"1.5h", false, 0},       {"+10", false, 0},    {"99999999999999999999d", false, 0},
    };
    for (const auto& test : cases) {
        unsigned seconds = 0;
        EXPECT_EQ(parseWatchDuration(test.text, seconds), test.valid) << test.text;
        EXPECT_EQ(seconds, test.seconds) << test.text;
        const char* argv[] = {"ircapture-check", "--json", "--watch", test.text};
        const CheckOptions options = parseCheckOptions(4, argv);
        EXPECT_EQ(options.action, test.valid ? CheckAction::Run : CheckAction::Usage) << test.text;
        EXPECT_EQ(options.watchSeconds, test.seconds) << test.text;
    }
    // The child is told the length in seconds.
    const char* child[] = {"ircapture-check", "--sdk-child", "--watch-seconds", "600"};
    EXPECT_EQ(parseCheckOptions(4, child).watchSeconds, 600U);
}

TEST(Watch, TimesAreToldInTheirTwoLargestUnits)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 s"},          {9, "9 s"},    {60, "1 min"},      {2472, "41 min 12 s"}, {3600, "1 h"},
        {7503, "2 h 5 min"}, {3605, "1 h"}, {97200, "1 d 3 h"}, {604800, "7 d"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(durationText(seconds), text) << seconds;
    }
}

// Seven days at a fast clock: the kept samples never pass 3,600, each covers an equal span, and the
// summary, summed as the samples came, is the whole watch's.
TEST(Watch, SevenDaysKeepAtMost3600SamplesAndTheWholeSummary)
{
    WatchState watch = watchOf(kWatchMaxSeconds);
    for (std::uint64_t second = 0; second < kWatchMaxSeconds; ++second) {
        WatchSample sample = healthySecond(second);
        sample.frames = second == 400000 ? 3 : 25;
        sample.memoryBytes = 20 * kMiB + second * 1024U;  // 3.5 MiB an hour
        addWatchSample(watch, sample);
        ASSERT_LE(watch.kept.capacity(), kWatchMaxSamples) << second;
    }
    EXPECT_EQ(watch.samples, kWatchMaxSeconds);
    ASSERT_EQ(watch.kept.size(), kWatchMaxSamples);
    EXPECT_EQ(watch.span, 168U);
    for (std::size_t i = 0; i < watch.kept.size(); ++i) {
        EXPECT_EQ(watch.kept[i].startMs, i * 168000U);
        EXPECT_EQ(watch.kept[i].ms, 168000U);
    }
    EXPECT_EQ(watch.frames, 25U * (kWatchMaxSeconds - 1U) + 3U);
    EXPECT_DOUBLE_EQ(watch.lowestFps, 3.0);
    EXPECT_DOUBLE_EQ(watch.highestFps, 25.0);
    EXPECT_DOUBLE_EQ(medianFps(watch), 25.0);
    EXPECT_NEAR(trendPerHour(watch.memory), 3600.0 * 1024.0, 1.0);
    EXPECT_FALSE(memoryGrows(watch));
    EXPECT_EQ(checkDocument(Judgement{}, &watch, nullptr)["watch"]["samples"].size(), kWatchMaxSamples);
    watch.ended = WatchEnd::Completed;
    EXPECT_EQ(watchEndLine(watch).text, "watched 7 d of 7 d, 604800 samples, kept as 3600 of 2 min 48 s each");
}

TEST(Watch, TheMedianIsTheMiddleSecond)
{
    const struct {
        std::vector<std::uint64_t> frames;
        double median;
    } cases[] = {{{25}, 25.0}, {{1, 30, 25}, 25.0}, {{0, 10, 30, 25}, 17.5}, {{5, 5, 5, 40, 40}, 5.0}};
    for (const auto& test : cases) {
        WatchState watch = watchOf(kWatchMinSeconds);
        for (std::size_t i = 0; i < test.frames.size(); ++i) {
            WatchSample sample = healthySecond(i);
            sample.frames = test.frames[i];
            addWatchSample(watch, sample);
        }
        EXPECT_DOUBLE_EQ(medianFps(watch), test.median) << test.frames.size();
    }
}

// The healthy SDK is warned of nothing; each fault is measured where it happened.
TEST(Watch, EachFaultIsMeasuredAndWarnedOf)
{
    WatchState healthy = watchOf(20);
    WatchState gap = watchOf(20);
    WatchState frozen = watchOf(20);
    WatchState oneValue = watchOf(20);
    oneValue.judgesPicture = false;
    WatchState gray = watchOf(20);
    for (std::uint64_t second = 0; second < 20; ++second) {
        const WatchSample sample = healthySecond(second);
        addWatchSample(healthy, sample);
        WatchSample dropped = sample;
        if (second >= 5 && second < 8) {
            dropped.frames = 0;
            dropped.longestIntervalUs = (second - 4) * 1000000U;
            dropped.longestIntervalAtMs = 4900;
        }
        addWatchSample(gap, dropped);
        WatchSample still = sample;
        still.pictureChanged = second < 6 || second >= 10;  // unchanged at seconds 6..9
        addWatchSample(frozen, still);
        addWatchSample(oneValue, still);
        WatchSample answer = sample;
        if (second == 12 || second == 14) {
            answer.grayStatus = second == 12 ? 0 : 1;
            answer.width = second == 12 ? 0 : 161;
            answer.height = second == 12 ? 0 : 120;
        }
        addWatchSample(gray, answer);
    }
    const auto levels = [](const WatchState& watch) {
        std::string found;
        for (const Judged& line : watchSummaryLines(watch)) {
            found += std::string(levelName(line.level)) + " " + line.subject + "; ";
        }
        return found;
    };
    const std::string fine = "OK watch frames; OK watch gap; OK watch picture; OK watch gray; OK watch memory; "
                             "OK watch threads; ";
    EXPECT_EQ(levels(healthy), fine);
    EXPECT_EQ(levels(gap), "OK watch frames; WARN watch gap; OK watch picture; OK watch gray; OK watch memory; "
                           "OK watch threads; ");
    EXPECT_EQ(gap.longestGapUs, 3000000U);
    EXPECT_EQ(gap.longestGapAtMs, 4900U);
    EXPECT_EQ(levels(frozen), "OK watch frames; OK watch gap; WARN watch picture; OK watch gray; OK watch memory; "
                              "OK watch threads; ");
    EXPECT_EQ(frozen.longestFrozenMs, 4000U);
    EXPECT_EQ(frozen.longestFrozenAtMs, 6000U);
    EXPECT_EQ(levels(oneValue), "OK watch frames; OK watch gap; SKIP watch picture; OK watch gray; OK watch memory; "
                                "OK watch threads; ");
    EXPECT_EQ(levels(gray), "OK watch frames; OK watch gap; OK watch picture; WARN watch gray; OK watch memory; "
                            "OK watch threads; ");
    EXPECT_EQ(gray.grayBad, 2U);
    EXPECT_EQ(watchSummaryLines(gray)[3].text,
              "2 of 20 answers failed or changed size, the first 13 s into the watch: rc=0, no frame");
}

// A watch of many gaps and frozen stretches keeps the kWatchMostStretches longest of each kind, as
// they were measured and in time order, the longest (the one its line reports) among them.
TEST(Watch, ItKeepsTheLongestStretchesOfEachKind)
{
    constexpr std::uint64_t kSeconds = 7200;
    WatchState watch = watchOf(kSeconds);
    std::vector<std::uint64_t> frozenUs;
    std::vector<std::uint64_t> gapUs;
    // Blocks of 10 s: the picture frozen from the block's start, a gap in the calls at its end.
    for (std::uint64_t second = 0; second < kSeconds; ++second) {
        const std::uint64_t block = second / 10;
        const std::uint64_t frozenSeconds = block == 333 ? 9 : 1 + block % 5;
        const std::uint64_t gapMs = block == 444 ? 1987 : 1000 + block % 13 * 50;
        const std::uint64_t gapFromMs = (block + 1) * 10000U - gapMs;
        WatchSample sample = healthySecond(second);
        sample.pictureChanged = second % 10 >= frozenSeconds;
        if (second % 10 >= 8 && gapFromMs < sample.startMs + sample.ms) {
            sample.longestIntervalUs = (sample.startMs + sample.ms - gapFromMs) * 1000U;
            sample.longestIntervalAtMs = static_cast<std::int64_t>(gapFromMs);
        }
        if (second % 10 == 9) {
            frozenUs.push_back(frozenSeconds * 1000000U);
            gapUs.push_back(gapMs * 1000U);
        }
        addWatchSample(watch, sample);
    }
    EXPECT_EQ(watch.longestFrozenMs, 9000U);
    EXPECT_EQ(watch.longestFrozenAtMs, 3330000U);
    EXPECT_EQ(watch.longestGapUs, 1987000U);
    EXPECT_EQ(watch.longestGapAtMs, 4448013);
    const struct {
        const char* kind;
        const std::vector<WatchStretch>& kept;
        std::vector<std::uint64_t> measured;
        WatchStretch longest;
    } kinds[] = {{"frozen", watch.frozen, frozenUs, {3330000, 9000000}},
                 {"gaps", watch.gaps, gapUs, {4448013, 1987000}}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        ASSERT_EQ(kind.measured.size(), 720U);
        ASSERT_EQ(kind.kept.size(), kWatchMostStretches);
        EXPECT_LE(kind.kept.capacity(), kWatchMostStretches);
        EXPECT_NE(
            std::find_if(kind.kept.begin(), kind.kept.end(),
                         [&](const WatchStretch& s) { return s.atMs == kind.longest.atMs && s.us == kind.longest.us; }),
            kind.kept.end());
        EXPECT_EQ(std::adjacent_find(kind.kept.begin(), kind.kept.end(),
                                     [](const WatchStretch& a, const WatchStretch& b) { return a.atMs >= b.atMs; }),
                  kind.kept.end());
        // The lengths kept are the longest measured.
        std::vector<std::uint64_t> kept;
        for (const WatchStretch& stretch : kind.kept) {
            kept.push_back(stretch.us);
        }
        std::vector<std::uint64_t> longest = kind.measured;
        std::sort(kept.rbegin(), kept.rend());
        std::sort(longest.rbegin(), longest.rend());
        longest.resize(kWatchMostStretches);
        EXPECT_EQ(kept, longest);
    }
}

// A gap is judged against the camera's own interval between frames as well as against a second: a
// steady camera of one frame a second is healthy, a drop-out is seen at any rate, and a gap that
// began before the watch says so.
TEST(Watch, AGapIsAGapForThisCamera)
{
    const struct {
        const char* name;
        std::uint64_t framesPerSecond;
        std::uint64_t gapUs;  // in the watch's sixth second, or its first where gapAtMs is below 0
        std::int64_t gapAtMs;
        bool warned;
        const char* text;
    } cases[] = {
        {"1 frame a second", 1, 1020000, 5000, false, "at most 1.02 s between two calls of the delegate"},
        {"1 frame a second, one frame missed", 1, 2000000, 5000, false,
         "at most 2.00 s between two calls of the delegate"},
        {"1 frame a second, two frames missed, a little early", 1, 2990000, 5000, true,
         "the delegate was not called for 2.99 s, from 5 s into the watch"},
        {"1 frame a second, a drop-out of 4 s", 1, 4000000, 5000, true,
         "the delegate was not called for 4.00 s, from 5 s into the watch"},
        {"9 frames a second, 1 s", 9, 1000000, 5000, true,
         "the delegate was not called for 1.00 s, from 5 s into the watch"},
        {"25 frames a second, 0.5 s", 25, 500000, 5000, false, "at most 0.50 s between two calls of the delegate"},
        {"a drop-out from before the watch", 25, 6040000, -1500, true,
         "the delegate was not called for 6.04 s, from 1 s before the watch"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WatchState watch = watchOf(20);
        for (std::uint64_t second = 0; second < 20; ++second) {
            WatchSample sample = healthySecond(second);
            sample.frames = test.framesPerSecond;
            sample.longestIntervalUs = 1000000U / test.framesPerSecond;
            if (second == (test.gapAtMs < 0 ? 0U : 5U)) {
                sample.longestIntervalUs = test.gapUs;
                sample.longestIntervalAtMs = test.gapAtMs;
            }
            addWatchSample(watch, sample);
        }
        const Judged gap = watchSummaryLines(watch)[1];
        EXPECT_EQ(gap.level, test.warned ? Level::Warn : Level::Ok);
        EXPECT_EQ(gap.text, test.text);
        EXPECT_EQ(checkDocument(Judgement{}, &watch, nullptr)["watch"]["longestGapAt"],
                  static_cast<double>(test.gapAtMs) / 1000.0);
    }
}

// Memory and threads: warned of only when they keep growing, in each half of the watch, steeply
// and by a fair amount; a step (a warm-up, one allocation later) is named on the OK line; the first
// minute's warm-up left out of a long watch only; no rate an hour from a short span.
TEST(Watch, GrowthIsWarnedOfOnlyWhenItKeepsGoing)
{
    const struct {
        const char* name;
        unsigned seconds;
        std::uint64_t stepBytes;  // taken evenly from stepFrom to stepTo (at once where they are equal)
        unsigned stepThreads;
        unsigned stepFrom;
        unsigned stepTo;
        std::uint64_t memoryPerSecond;  // from leakFrom on
        unsigned leakFrom;
        unsigned threadsEvery;  // a thread more every this many seconds (0: none)
        bool memoryWarned;
        bool threadsWarned;
        const char* memoryText;  // the memory line's text, where given
    } cases[] = {
        {"steady", 600, 0, 0, 0, 0, 0, 0, 0, false, false,
         "20.0 MiB at the start, 20.0 MiB at the end, +0.0 MiB in 8 min 59 s (the first minute left out)"},
        {"warm-up over the first minute, long watch", 600, 100 * kMiB, 0, 0, 60, 0, 0, 0, false, false, nullptr},
        {"warm-up over the first half of a short watch", 120, 100 * kMiB, 0, 0, 60, 0, 0, 0, false, false, nullptr},
        {"a leak of 2 MB a second", 600, 0, 0, 0, 0, 2000000, 60, 0, true, false, nullptr},
        {"a slow leak, small in all", 600, 0, 0, 0, 0, 1000, 60, 0, false, false, nullptr},
        {"a thread every 10 s", 600, 0, 0, 0, 0, 0, 0, 10, false, true, nullptr},
        {"one thread more in all", 120, 0, 0, 0, 0, 0, 0, 100, false, false, nullptr},
        {"a warm-up of 5 MiB and 2 threads, 2 s into 10 s", 10, 5 * kMiB, 2, 2, 2, 0, 0, 0, false, false,
         "20.0 MiB at the start, 25.0 MiB at the end, +5.0 MiB in 9 s; +5.0 MiB at once, 2 s into the watch"},
        {"the same warm-up in 20 s", 20, 5 * kMiB, 2, 2, 2, 0, 0, 0, false, false, nullptr},
        {"the same warm-up in 30 s", 30, 5 * kMiB, 2, 2, 2, 0, 0, 0, false, false, nullptr},
        {"one allocation of 40 MiB, 7 s into 10 s", 10, 40 * kMiB, 0, 7, 7, 0, 0, 0, false, false, nullptr},
        {"a leak of 2 MB a second for 20 s", 20, 0, 0, 0, 0, 2000000, 0, 0, true, false,
         "21.9 MiB at the start, 58.1 MiB at the end, +36.2 MiB in 19 s: the SDK's memory keeps growing"},
        {"a warm-up, then a leak of 2 MB a second", 20, 40 * kMiB, 2, 2, 2, 2000000, 0, 0, true, false, nullptr},
        {"a thread every 2 s for 20 s", 20, 0, 0, 0, 0, 0, 0, 2, false, true, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WatchState watch = watchOf(test.seconds);
        for (std::uint64_t second = 0; second < test.seconds; ++second) {
            WatchSample sample = healthySecond(second);
            const std::uint64_t end = second + 1;  // the sample's usage is read at its end
            const std::uint64_t stepped = end <= test.stepFrom ? 0
                                          : end >= test.stepTo
                                              ? test.stepBytes
                                              : test.stepBytes * (end - test.stepFrom) / (test.stepTo - test.stepFrom);
            sample.memoryBytes += stepped + (end > test.leakFrom ? (end - test.leakFrom) * test.memoryPerSecond : 0);
            sample.threadCount += (end > test.stepFrom ? test.stepThreads : 0U) +
                                  (test.threadsEvery == 0 ? 0U : static_cast<unsigned>(second / test.threadsEvery));
            addWatchSample(watch, sample);
        }
        EXPECT_EQ(memoryGrows(watch), test.memoryWarned);
        EXPECT_EQ(threadsGrow(watch), test.threadsWarned);
        const std::vector<Judged> lines = watchSummaryLines(watch);
        EXPECT_EQ(lines[4].level, test.memoryWarned ? Level::Warn : Level::Ok);
        EXPECT_EQ(lines[5].level, test.threadsWarned ? Level::Warn : Level::Ok);
        if (test.memoryText != nullptr) {
            EXPECT_EQ(lines[4].text, test.memoryText);
        }
        // A rate an hour only from a span of 10 minutes or more.
        EXPECT_EQ(lines[4].text.find(" an hour") != std::string::npos,
                  test.seconds >= kWatchWarmUpSeconds + kWatchRateMinSeconds + 1)
            << lines[4].text;
        if (test.memoryPerSecond > 0 && test.stepBytes == 0) {
            EXPECT_NEAR(trendPerHour(watch.memory), 3600.0 * static_cast<double>(test.memoryPerSecond), 1000.0);
        }
    }
}

// The progress on standard error: on a terminal one line rewritten at every sample and cleared at
// the end; elsewhere a line a minute.
TEST(Watch, ProgressIsALineRewrittenOnATerminalAndALineAMinuteElsewhere)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        std::FILE* progress = std::tmpfile();
        ASSERT_NE(progress, nullptr);
        WatchState watch = watchOf(150);
        watch.progress = progress;
        watch.terminal = terminal;
        for (std::uint64_t second = 0; second < 150; ++second) {
            addWatchSample(watch, healthySecond(second));
            showWatchProgress(watch);
        }
        endWatchProgress(watch);
        std::rewind(progress);
        std::string text;
        for (int c = std::fgetc(progress); c != EOF; c = std::fgetc(progress)) {
            text += static_cast<char>(c);
        }
        std::fclose(progress);
        if (terminal) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 152);  // a line each second, and the clearing
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);
            EXPECT_NE(text.find("\rwatch 2 min 30 s of 2 min 30 s, 25.0 frames a second, 20.0 MiB "),
                      std::string::npos);
            EXPECT_EQ(text.substr(text.size() - 1), "\r");  // cleared for the report's lines
        } else {
            EXPECT_EQ(text, "ircapture-check: watch 1 min of 2 min 30 s, 25.0 frames a second, 20.0 MiB\n"
                            "ircapture-check: watch 2 min of 2 min 30 s, 25.0 frames a second, 20.0 MiB\n");
        }
    }
}

// A sample crosses the link as it was taken; anything else is refused.
TEST(Watch, ASampleReadsBackAsItWasMade)
{
    WatchSample sample = healthySecond(41);
    sample.hasHandles = true;
    sample.handleCount = 312;
    sample.grayStatus = -7;
    sample.pictureChanged = false;
    WatchSample read;
    ASSERT_TRUE(sampleFromLink(sampleToLink(sample), read));
    EXPECT_EQ(sampleToLink(read), sampleToLink(sample));
    nlohmann::json extra = sampleToLink(sample);
    extra["more"] = 1;
    nlohmann::json missing = sampleToLink(sample);
    missing.erase("frames");
    nlohmann::json negative = sampleToLink(sample);
    negative["ms"] = -1;
    nlohmann::json text = sampleToLink(sample);
    text["changed"] = "no";
    for (const nlohmann::json& bad : {extra, missing, negative, text, nlohmann::json(nullptr)}) {
        WatchSample untouched = healthySecond(1);
        EXPECT_FALSE(sampleFromLink(bad, untouched)) << bad.dump();
        EXPECT_EQ(sampleToLink(untouched), sampleToLink(healthySecond(1)));
    }
}

}  // namespace
