// ircapture-check --compare: pairs of setups, each checked against the in-process stand-in SDK and
// made into the document --json prints, compared as the check compares this machine's findings with
// another's report. Each pair must name exactly the differences that matter, and nothing that only
// varies from run to run.
#include "check/judge/wording.h"
#include "check/output/compare.h"
#include "check/output/document.h"
#include "check/output/report.h"
#include "check/sdk_side/probe.h"
#include "fake_sdk.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using nlohmann::ordered_json;

// What the record of a check holds before the SDK is started: both libraries loaded from `folder`,
// every entry point found.
CheckRecord loadedFrom(const std::string& folder)
{
    CheckRecord record;
    for (int i = 0; i < kLibraryCount; ++i) {
        LoadRecord& load = record.loads[i];
        load.answered = true;
        load.loaded = true;
        load.path = folder + "/" + kLibraries[i];
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = true;
        record.exportFound[i] = true;
    }
    record.boundAnswered = true;
    record.bound = true;
    return record;
}

// A machine: the stand-in SDK set up as a camera would be, its libraries in a folder; or a record
// of a crash in `crashIn` (the stand-in runs in this process and cannot crash).
struct Machine {
    FakeSdkSetup sdk;
    std::string folder = "/opt/sdk";
    bool crashes = false;
    ProbeStep crashIn = ProbeStep::Start;
    // With watchedSeconds, a watch of that many seconds of 25 frames each, but for a drop-out of
    // gapSeconds from its fourth second.
    unsigned watchedSeconds = 0;
    unsigned gapSeconds = 0;
};

// A camera on `channel` of 160x120 at 25 frames a second (75 calls of the delegate in the pause).
Machine camera(int channel, unsigned callsInPause = 75)
{
    Machine machine;
    machine.sdk.callsWhileRunning = callsInPause;
    machine.sdk.channels[channel] = {1, true, 160, 120};
    return machine;
}

Machine watched(unsigned gapSeconds)
{
    Machine machine = camera(0);
    machine.watchedSeconds = 10;
    machine.gapSeconds = gapSeconds;
    return machine;
}

void watchSeconds(const Machine& machine, const CheckRecord& record, WatchState& watch)
{
    CheckRecord asked = record;
    asked.watchSeconds = machine.watchedSeconds;
    beginWatch(watch, asked);
    constexpr std::uint64_t kGapFrom = 3;
    for (std::uint64_t second = 0; second < machine.watchedSeconds; ++second) {
        WatchSample sample;
        sample.startMs = second * 1000U;
        sample.ms = 1000;
        const bool silent = second >= kGapFrom && second < kGapFrom + machine.gapSeconds;
        sample.frames = silent ? 0 : 25;
        sample.threads = silent ? 0 : 1;
        sample.longestIntervalUs = silent ? (second - kGapFrom + 1) * 1000000ULL : 40000;
        sample.longestIntervalAtMs = static_cast<std::int64_t>(silent ? kGapFrom * 1000U : sample.startMs);
        sample.grayStatus = 1;
        sample.width = 160;
        sample.height = 120;
        sample.memoryBytes = 20ULL << 20U;
        sample.threadCount = 5;
        addWatchSample(watch, sample);
    }
    watch.ended = WatchEnd::Completed;
}

Machine crash(ProbeStep step)
{
    Machine machine;
    machine.crashes = true;
    machine.crashIn = step;
    return machine;
}

// The machine's check as its --json document tells it, read back as --compare reads a report.
Judgement judgementOf(const Machine& machine)
{
    CheckRecord record = loadedFrom(machine.folder);
    if (machine.crashes) {
        // Start answered before a crash after it; nothing after the step that crashed.
        record.startAnswered = machine.crashIn != ProbeStep::Start;
        record.startStatus = 1;
        record.failure = ProbeFailure::Crash;
        record.failedStep = machine.crashIn;
        record.how = "signal SIGSEGV";
        record.ended = true;
    } else {
        fakeSdkReset(machine.sdk);
        probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
    }
    WatchState watch;
    if (machine.watchedSeconds > 0) {
        record.watchSeconds = machine.watchedSeconds;
        record.watchAnswered = true;
        watchSeconds(machine, record, watch);
    }
    const std::filesystem::path path = makeScratchFolder("check-compare") / "report.json";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    ReportAsked asked;
    asked.json = true;
    asked.watch = &watch;
    reportCheck(out, record, nullptr, nullptr, asked);
    std::fclose(out);
    OtherReport read;
    std::string reason;
    EXPECT_TRUE(readOtherReport(path.string(), read, reason)) << reason;
    return read.judgement;
}

std::vector<std::string> differing(const Comparison& comparison, RowIs is = RowIs::Differs)
{
    std::vector<std::string> subjects;
    for (const ComparedRow& row : comparison.rows) {
        if (row.is == is) {
            subjects.push_back(row.subject + ": there " + row.there + ", here " + row.here);
        }
    }
    return subjects;
}

TEST(CheckCompare, EachPairOfSetupsNamesWhatDiffersAndSumsUpTheRest)
{
    Machine elsewhere = camera(0);
    elsewhere.folder = "/home/user/sdk";
    Machine flat = camera(0);
    flat.sdk.flat = 100;
    struct Case {
        const char* name;
        Machine there;
        Machine here;
        std::vector<std::string> differences;
        std::string same;
    };
    const std::string allSame = "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, "
                                "first frame, frame asked again, channels 0..4, Stop, failure, verdict";
    const std::vector<Case> cases = {
        {"the same setup twice", camera(0), camera(0), {}, allSame},
        // A rate that varies by a frame in 3 s is the same rate.
        {"25 and 24.7 frames a second", camera(0, 75), camera(0, 74), {}, allSame},
        // A slow camera's call more or less in 3 s is a large share of its rate, but no other rate;
        // nor is a busy machine's few calls fewer at 25 frames a second.
        {"1.3 and 1 frames a second", camera(0, 4), camera(0, 3), {}, allSame},
        {"2.3 and 2 frames a second", camera(0, 7), camera(0, 6), {}, allSame},
        {"25.3 and 24 frames a second", camera(0, 76), camera(0, 72), {}, allSame},
        {"a slow camera's other frame rate",
         camera(0, 9),
         camera(0, 3),
         {"delegate rate: there 3.0 frames a second, here 1.0 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, first frame, frame asked again, channels "
         "0..4, "
         "Stop, failure, verdict"},
        {"25 and 30 frames a second",
         camera(0, 75),
         camera(0, 90),
         {"delegate rate: there 25.0 frames a second, here 30.0 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, first frame, frame asked again, channels "
         "0..4, "
         "Stop, failure, verdict"},
        {"another library folder",
         camera(0),
         elsewhere,
         {"ThermalSDK.dll folder: there /opt/sdk, here /home/user/sdk",
          "CoreSDKLib.dll folder: there /opt/sdk, here /home/user/sdk"},
         "system, program, exports, Start, delegate, first frame, frame asked again, channels 0..4, Stop, failure, "
         "verdict"},
        {"another frame rate",
         camera(0, 75),
         camera(0, 27),
         {"delegate rate: there 25.0 frames a second, here 9.0 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, first frame, frame asked again, channels "
         "0..4, "
         "Stop, failure, verdict"},
        {"a frame on another channel",
         camera(0),
         camera(2),
         {"channel 0: there a 160x120 frame, here no frame (rc=0)",
          "channel 2: there no frame (rc=0), here a 160x120 frame",
          "verdict: there ircapture would save a 160x120 frame from channel 0, here ircapture would save a 160x120 "
          "frame from channel 2"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, first frame, frame asked again, "
         "channel 1, channels 3..4, Stop, failure"},
        {"a picture of one value",
         camera(0),
         flat,
         {"frame asked again: there a new frame, here the same frame", "channel 0 values: there 0..255, here 100..100",
          "channel 0 picture: there live, here flat",
          "verdict: there ircapture would save a 160x120 frame from channel 0, here ircapture would save a 160x120 "
          "frame from channel 0, but every pixel is 100"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, first frame, channels 1..4, Stop, "
         "failure"},
        {"the same watch twice",
         watched(0),
         watched(0),
         {},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, first frame, "
         "frame asked again, channels 0..4, watch, Stop, failure, verdict"},
        {"a watch with a drop-out",
         watched(0),
         watched(3),
         {"watch gap: there 0.04 s, here 3.00 s"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, first frame, "
         "frame asked again, channels 0..4, Stop, failure, verdict"},
        // How the check was run: a watch on one side only is no difference.
        {"a watch on one side", camera(0), watched(3), {}, allSame},
        {"a crash in another step",
         crash(ProbeStep::Start),
         crash(ProbeStep::Pause),
         // Where a report read nothing, its own words stand: here the FAIL of the crash.
         {"Start: there FAIL: the SDK crashed in Start (signal SIGSEGV), here Start=1",
          "failure: there crash in Start, here crash in pause"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, verdict"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const OtherReport there{"good.json", judgementOf(test.there)};
        const Comparison comparison = compareReports(there, judgementOf(test.here));
        EXPECT_EQ(differing(comparison), test.differences);
        EXPECT_EQ(sameGroups(comparison), test.same);
        EXPECT_EQ(comparison.file, "good.json");
        EXPECT_EQ(comparison.there.program, programText());
    }
}

// A camera slow to start: no channel has a frame after the pause, and the check looks on for the
// first one. When it came, or that none did, is what differs; the verdict (nothing saved) does not.
TEST(CheckCompare, NamesWhenALateFirstFrameCame)
{
    const auto late = [](unsigned ms, int channel = 0) {
        Machine machine = camera(channel);
        machine.sdk.firstFrameAfterMs = ms;
        return machine;
    };
    Machine never = camera(0);
    never.sdk.channels[0] = {};
    struct Case {
        const char* name;
        Machine there;
        Machine here;
        std::vector<std::string> differences;
    };
    const std::vector<Case> cases = {
        {"5 s on both sides", late(5000), late(5250), {}},
        {"5 s and 9 s", late(5000), late(9000), {"first frame time: there 5.0 s after Start, here 9.0 s after Start"}},
        {"another channel",
         late(5000),
         late(5000, 2),
         {"first frame: there late, on channel 0, here late, on channel 2"}},
        {"5 s and none", late(5000), never, {"first frame: there late, on channel 0, here none by 20.0 s after Start"}},
        {"in time and 5 s", camera(0), late(5000), {"first frame: there when ircapture asks, here late, on channel 0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const OtherReport there{"good.json", judgementOf(test.there)};
        const std::vector<std::string> found = differing(compareReports(there, judgementOf(test.here)));
        std::vector<std::string> firstFrame;
        for (const std::string& row : found) {
            if (row.rfind("first frame", 0) == 0) {
                firstFrame.push_back(row);
            }
        }
        EXPECT_EQ(firstFrame, test.differences);
    }
}

}  // namespace
