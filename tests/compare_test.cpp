// ircapture-check --compare: pairs of setups, each checked against the in-process stand-in SDK and
// made into the document --json prints, compared as the check compares this machine's findings with
// another's report. Each pair must name exactly the differences that matter, and nothing that only
// varies from run to run.
#include "check/check_side/compare.h"
#include "check/output/json.h"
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

ordered_json documentOf(const Machine& machine)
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
    const std::filesystem::path path = makeScratchFolder("check-compare") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    ReportSaid said;
    reportCheck(out, record, nullptr, nullptr, false, &said);
    std::fclose(out);
    WatchState watch;
    if (machine.watchedSeconds > 0) {
        watchSeconds(machine, record, watch);
    }
    return checkDocument(record, said.lines, said.verdict, machine.watchedSeconds > 0 ? &watch : nullptr, 0);
}

std::vector<std::string> differing(const Comparison& comparison)
{
    std::vector<std::string> subjects;
    for (const ComparedRow& row : comparison.rows) {
        if (row.differs) {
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
                                "channels 0..4, frame asked again, Stop, failure, verdict";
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
         {"delegate rate: there 3 frames a second, here 1 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, channels 0..4, frame asked again, Stop, "
         "failure, verdict"},
        {"25 and 30 frames a second",
         camera(0, 75),
         camera(0, 90),
         {"delegate rate: there 25 frames a second, here 30 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, channels 0..4, frame asked again, Stop, "
         "failure, verdict"},
        {"another library folder",
         camera(0),
         elsewhere,
         {"ThermalSDK.dll folder: there /opt/sdk, here /home/user/sdk",
          "CoreSDKLib.dll folder: there /opt/sdk, here /home/user/sdk"},
         "system, program, exports, Start, delegate, channels 0..4, frame asked again, Stop, failure, verdict"},
        {"another frame rate",
         camera(0, 75),
         camera(0, 27),
         {"delegate rate: there 25 frames a second, here 9 frames a second"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, channels 0..4, frame asked again, Stop, "
         "failure, verdict"},
        {"a frame on another channel",
         camera(0),
         camera(2),
         {"channel 0: there a 160x120 frame, here no frame (rc=0)",
          "channel 2: there no frame (rc=0), here a 160x120 frame",
          "verdict: there ircapture would save a 160x120 frame from channel 0, here ircapture would save a 160x120 "
          "frame from channel 2"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, channel 1, channels 3..4, "
         "frame asked again, Stop, failure"},
        {"a picture of one value",
         camera(0),
         flat,
         {"channel 0 values: there 0..255, here 100..100", "channel 0 picture: there live, here flat",
          "frame asked again: there a new frame, here the same frame",
          "verdict: there ircapture would save a 160x120 frame from channel 0, here ircapture would save a 160x120 "
          "frame from channel 0, but every pixel is 100"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, channels 1..4, Stop, failure"},
        {"the same watch twice",
         watched(0),
         watched(0),
         {},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, channels 0..4, "
         "frame asked again, Stop, failure, watch, verdict"},
        {"a watch with a drop-out",
         watched(0),
         watched(3),
         {"watch gap: there 0.04 s, here 3 s"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, Start, delegate, channels 0..4, "
         "frame asked again, Stop, failure, verdict"},
        // How the check was run: a watch on one side only is no difference.
        {"a watch on one side", camera(0), watched(3), {}, allSame},
        {"a crash in another step",
         crash(ProbeStep::Start),
         crash(ProbeStep::Pause),
         {"Start: there not called, here Start=1", "failure: there crash in Start, here crash in pause"},
         "system, program, ThermalSDK.dll, CoreSDKLib.dll, exports, delegate, channels 0..4, frame asked again, "
         "Stop, verdict"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const OtherReport there{"good.json", documentOf(test.there)};
        const Comparison comparison = compareReports(there, documentOf(test.here));
        EXPECT_EQ(differing(comparison), test.differences);
        EXPECT_EQ(sameGroups(comparison), test.same);
        EXPECT_EQ(comparison.file, "good.json");
        EXPECT_EQ(comparison.madeAt, "1970-01-01T00:00:00Z");
    }
}

// A camera slow to start: no channel has a frame after the pause, and the check looks on for the
// first one. When it came, or that none did, is what differs; the verdict (nothing saved) does not.
TEST(CheckCompare, NamesWhenALateFirstFrameCame)
{
    const ordered_json none = nullptr;
    const ordered_json in5s = {{"channel", 0}, {"milliseconds", 5001}, {"newFrames", 51}};
    const ordered_json in5s2 = {{"channel", 0}, {"milliseconds", 5300}, {"newFrames", 55}};
    const ordered_json in9s = {{"channel", 0}, {"milliseconds", 9089}, {"newFrames", 152}};
    const ordered_json onChannel2 = {{"channel", 2}, {"milliseconds", 5001}, {"newFrames", 51}};
    const ordered_json never = {{"channel", nullptr}, {"milliseconds", 20000}, {"newFrames", 0}};
    struct Case {
        const char* name;
        ordered_json there;
        ordered_json here;
        std::vector<std::string> differences;
    };
    const std::vector<Case> cases = {
        {"in time on both sides", none, none, {}},
        {"5 s on both sides", in5s, in5s2, {}},
        {"5 s and 9 s", in5s, in9s, {"late frame time: there 5 s after Start, here 9.1 s after Start"}},
        {"another channel", in5s, onChannel2, {"late frame: there on channel 0, here on channel 2"}},
        {"5 s and none", in5s, never, {"late frame: there on channel 0, here none"}},
        {"in time and 5 s", none, in5s, {"late frame: there not looked for, here on channel 0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        OtherReport there{"good.json", documentOf(Machine{})};
        ordered_json here = there.document;
        there.document["answers"]["late"] = test.there;
        here["answers"]["late"] = test.here;
        EXPECT_EQ(differing(compareReports(there, here)), test.differences);
    }
}

}  // namespace
