// The check's probe of the SDK in-process, against the fake SDK misbehaving in each way the check
// looks for (the waits are injected, and the fake's frames arrive while the probe waits), and its
// report from records filled by hand: the same report as the real program's, without a child.
#include "check/judge/watch_checks.h"
#include "check/judge/wording.h"
#include "check/output/report.h"
#include "check/sdk_side/probe.h"
#include "fake_sdk.h"
#include "platform/clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct RunResult {
    int status;
    std::vector<std::string> lines;
};

// The report of a record, from the start line on (the lines before it are about this machine's
// files and libraries).
RunResult reportOf(CheckRecord& record, AwaitAnswer await = nullptr, void* source = nullptr)
{
    const std::filesystem::path path = makeScratchFolder("check-run") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    const int status = reportCheck(out, record, await, source);
    std::fclose(out);
    std::vector<std::string> lines = textLines(readText(path));
    const auto start =
        std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find(" start: ") == 4; });
    return {status, std::vector<std::string>(start, lines.end())};
}

// A record whose libraries loaded and bound, as the child would send it.
CheckRecord boundRecord()
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load.answered = true;
        load.loaded = true;
        load.path = "/sdk/library";
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = true;
        record.exportFound[i] = true;
    }
    record.boundAnswered = true;
    record.bound = true;
    return record;
}

// A channel's answers for a 4x3 frame with these values, whose RGB24 call went well.
ChannelRecord frameIn(std::uint64_t pointer, std::uint8_t low, std::uint8_t high)
{
    ChannelRecord frame;
    frame.grayAnswered = true;
    frame.gray = GrayAnswer{1, true, 4, 3};
    frame.pointer = pointer;
    frame.valueLow = low;
    frame.valueHigh = high;
    frame.rgb24Answered = true;
    frame.rgb24Status = 1;
    frame.widthAfter = 4;
    frame.heightAfter = 3;
    return frame;
}

RunResult runWith(const FakeSdkSetup& fake)
{
    fakeSdkReset(fake);
    CheckRecord record = boundRecord();
    probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
    return reportOf(record);
}

// A camera on `channel` whose delegate is called 75 times during the pause.
FakeSdkSetup camera(std::int32_t channel, std::int32_t width, std::int32_t height)
{
    FakeSdkSetup fake;
    fake.callsWhileRunning = 75;
    fake.channels[channel] = {1, true, width, height};
    return fake;
}

std::vector<std::string> waits()
{
    std::vector<std::string> found;
    for (const std::string& call : fakeSdkCalls()) {
        if (call.rfind("wait ", 0) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(CheckRun, EachMisbehaviourIsAFailThatNamesIt)
{
    struct Case {
        const char* name;
        FakeSdkSetup fake;
        int status;
        std::string line;     // the start of a line naming the cause
        std::string verdict;  // the start of the verdict
    };
    FakeSdkSetup healthy = camera(0, 160, 120);
    FakeSdkSetup silent = healthy;
    silent.callsWhileRunning = 0;
    FakeSdkSetup afterStop = healthy;
    afterStop.callsAfterStop = 12;
    FakeSdkSetup overrun = healthy;
    overrun.overrun = 7;
    FakeSdkSetup headerChanges = healthy;
    headerChanges.headerChanges = true;
    FakeSdkSetup rgbFails = healthy;
    rgbFails.rgbStatus = 0;
    FakeSdkSetup threads = camera(2, 4, 3);
    threads.threads = 4;
    threads.callsWhileRunning = 4000;
    FakeSdkSetup slowStart = healthy;
    slowStart.callsInStart = 250;
    FakeSdkSetup startZero = healthy;
    startZero.startResult = 0x100;
    FakeSdkSetup laterFrameOverruns = camera(0, 2, 2);
    laterFrameOverruns.channels[4] = {5, true, 8, 8};
    laterFrameOverruns.overrun = 1;
    FakeSdkSetup laterRgbFails = camera(1, 2, 2);
    laterRgbFails.channels[3] = {-1, true, 3, 3};
    const std::string saves = "verdict: ircapture would save a ";
    const std::vector<Case> cases = {
        {"healthy", healthy, 0, "OK   delegate: called 75 times in 3000 ms (25.0 frames a second) on 1 thread",
         saves + "160x120 frame from channel 0"},
        {"delegate never called", silent, 2, "FAIL delegate: never called in 3000 ms",
         saves + "160x120 frame from channel 0, but the SDK fails a check: delegate: never called in 3000 ms; try: is "
                 "the camera connected and powered"},
        {"delegate called after Stop", afterStop, 2,
         "FAIL stop: the delegate was called 12 times in the 500 ms after Stop",
         saves + "160x120 frame from channel 0, but the SDK fails a check: stop: "},
        {"RGB24 writes past the buffer", overrun, 2,
         "FAIL channel 0 RGB24: rc=1, but it wrote past the 57600 bytes it was given, up to 7 bytes further",
         saves + "160x120 frame from channel 0, but the SDK fails a check: channel 0 RGB24: "},
        {"RGB24 changes the header", headerChanges, 2,
         "FAIL channel 0 RGB24: rc=1, but the gray header changed from 160x120 to 161x121 during the call",
         saves + "160x120 frame from channel 0, but the SDK fails a check: channel 0 RGB24: "},
        {"RGB24 fails", rgbFails, 2, "FAIL channel 0 RGB24: rc=0: the SDK rendered no image, so ircapture would save",
         "verdict: ircapture would save nothing: the RGB24 call for channel 0 fails (rc=0); try: "},
        {"delegate on four threads", threads, 0,
         "OK   delegate: called 4000 times in 3000 ms (1333.3 frames a second) on 4 threads",
         saves + "4x3 frame from channel 2"},
        {"calls during a slow Start are not in the pause's rate", slowStart, 0,
         "OK   delegate: called 75 times in 3000 ms (25.0 frames a second) on 1 thread",
         saves + "160x120 frame from channel 0"},
        {"Start says 0", startZero, 0, "WARN start: Start=0: the SDK may not have started", saves + "160x120"},
        {"a frame ircapture would not reach overruns", laterFrameOverruns, 2,
         "FAIL channel 4 RGB24: rc=1, but it wrote past the 192 bytes it was given, up to 1 bytes further",
         saves + "2x2 frame from channel 0, but the SDK fails a check: channel 0 RGB24"},
        {"a frame ircapture would not reach has no RGB24", laterRgbFails, 0,
         "OK   channel 3: gray rc=-1 buf=", saves + "2x2 frame from channel 1"},
    };
    for (const Case& test : cases) {
        const RunResult result = runWith(test.fake);
        std::string report;
        for (const std::string& line : result.lines) {
            report += line + "\n";
        }
        SCOPED_TRACE(std::string(test.name) + "\n" + report);
        EXPECT_EQ(result.status, test.status);
        EXPECT_TRUE(hasLineStarting(result.lines, test.line)) << test.line;
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back().rfind(test.verdict, 0), 0U);
        if (test.fake.callsWhileRunning > 0) {
            // Each thread counted once in each run, though the same thread served earlier runs.
            const unsigned threadCount = std::max(test.fake.threads, 1U);
            EXPECT_TRUE(hasLineStarting(result.lines, "OK   delegate: called " +
                                                          std::to_string(test.fake.callsWhileRunning) + " times"));
            // (the first call as soon as Start returns: "0.0 s", or a tenth more on a slow build)
            EXPECT_NE(report.find(" on " + std::to_string(threadCount) +
                                  (threadCount == 1 ? " thread, the first 0." : " threads, the first 0.")),
                      std::string::npos);
        }
        // The same pause as ircapture, then the watch after Stop; nothing longer.
        EXPECT_EQ(waits(), (std::vector<std::string>{"wait " + std::to_string(kStartWaitMs),
                                                     "wait " + std::to_string(kCheckAgainMs),
                                                     "wait " + std::to_string(kCheckStopWatchMs)}));
        EXPECT_EQ(fakeSdkBreaches(), std::vector<std::string>{});
        // Each delegate call got its own count, 1 to N, from whichever thread it came.
        std::vector<int> results = fakeDelegateResults();
        std::sort(results.begin(), results.end());
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i], static_cast<int>(i + 1));
        }
    }
}

// The runs above lean on the fake's own checks of how it is called: they must fire.
TEST(CheckRun, TheFakeNoticesMisuse)
{
    fakeSdkReset(camera(0, 2, 2));
    std::int32_t scratch = 5;
    std::uint8_t* gray = nullptr;
    fakeGetGray(0, &scratch, &gray);
    EXPECT_EQ(fakeSdkBreaches().size(), 1U);
    std::uint8_t buffer[64];
    fakeGetRgb24(0, buffer, 13, 1);
    fakeGetRgb24(0, buffer, 12, 0);
    EXPECT_EQ(fakeSdkBreaches().size(), 3U);
    fakeGetRgb24(0, buffer, 12, 1);
    EXPECT_EQ(fakeSdkBreaches().size(), 3U);
    fakeGetGray(kLastChannel + 1, &(scratch = 0), &(gray = nullptr));
    EXPECT_EQ(fakeSdkBreaches().size(), 4U);
}

TEST(CheckRun, EveryChannelIsAskedAndTheFirstFrameDecides)
{
    FakeSdkSetup fake;
    fake.callsWhileRunning = 75;
    fake.channels[0] = {7, false, 0, 0};       // a status but no frame
    fake.channels[1] = {0, true, 5, 5};        // a frame but status 0: no frame, as ircapture reads it
    fake.channels[2] = {1, true, 1000, 1000};  // the first frame, out of range
    fake.channels[3] = {1, true, 9, 9};        // a good frame ircapture would not reach
    fake.channels[4] = {1, true, -1, 4};
    const RunResult result = runWith(fake);
    std::string report;
    for (const std::string& line : result.lines) {
        report += line + "\n";
    }
    EXPECT_EQ(result.status, 2) << report;
    const std::vector<std::string> starts = {
        "OK   channel 0: gray rc=7 buf=0000000000000000, no frame",
        "OK   channel 1: gray rc=0 buf=",
        "FAIL channel 2: gray rc=1 buf=",
        "OK   channel 3: gray rc=1 buf=",
        "OK   channel 3 RGB24: rc=1, 243 bytes, nothing written past them, header unchanged",
        "WARN channel 4: gray rc=1 buf=",
        "total: ",
        "verdict: ircapture would save nothing: the first frame, on channel 2, is 1000x1000, outside 1..999; try: ",
    };
    for (const std::string& start : starts) {
        EXPECT_TRUE(hasLineStarting(result.lines, start)) << start << "\n" << report;
    }
    EXPECT_NE(report.find("a 1000x1000 frame, outside 1..999: ircapture would take it and save nothing"),
              std::string::npos);
    const std::size_t later = report.find("a 9x9 frame, values ");
    ASSERT_NE(later, std::string::npos) << report;
    EXPECT_EQ(report.find(", which ircapture would not reach\n", later), report.find('\n', later) - 33);
    EXPECT_NE(report.find("a -1x4 frame, outside 1..999: ircapture would not reach it"), std::string::npos);
    // No RGB24 call for a frame out of range: its size would not fit what the SDK expects.
    EXPECT_EQ(report.find("channel 2 RGB24"), std::string::npos);
}

// With no frame anywhere after the pause, the probe asks every channel again every kCheckLatePollMs
// up to kCheckLateMs after Start: a camera slow to start is told with its times; one that never
// delivers costs the limit and is told as before, with no word of slowness; a healthy one waits no
// longer than ircapture does, and every report tells the delegate's first call.
TEST(CheckRun, ACameraSlowToStartIsToldAsSuch)
{
    struct Case {
        const char* name;
        FakeSdkSetup fake;
        std::int32_t lateChannel;  // -1: none
        std::uint64_t lateMs;      // 0: no look
        unsigned polls;
        std::string line;     // the channels' FAIL and its try:, or a line of the healthy report
        std::string verdict;  // the whole last line
    };
    FakeSdkSetup slow = camera(2, 160, 120);
    slow.firstFrameAfterMs = 4500;
    FakeSdkSetup never = camera(0, 4, 3);
    never.channels[0] = {};
    FakeSdkSetup healthy = camera(0, 160, 120);
    FakeSdkSetup justInTime = camera(0, 160, 120);
    justInTime.firstFrameAfterMs = kStartWaitMs;
    const std::string slowText =
        "no channel 0..4 has a frame at 3000 ms, when ircapture asks; channel 2 has one 4.5 s after Start";
    const std::string slowHint =
        "the camera needs 4.5 s after Start for its first frame, and ircapture waits 3000 ms: leave the camera powered "
        "and connected a while, then run ircapture again; if it stays this slow, ask the camera's vendor how to "
        "shorten its start (its calibration)";
    const std::string noFrameHint = "is the camera connected, powered and set up in the vendor's tools?";
    const std::vector<Case> cases = {
        {"first frame 4.5 s after Start", slow, 2, 4500, 6,
         "FAIL channels: " + slowText + ", the delegate's first call 0.0 s after Start\n     try: " + slowHint,
         "verdict: ircapture would save nothing: " + slowText + "; try: " + slowHint},
        {"never a frame", never, -1, kCheckLateMs, (kCheckLateMs - kStartWaitMs) / kCheckLatePollMs,
         "FAIL channels: no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start\n     try: " + noFrameHint,
         "verdict: ircapture would save nothing: no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start; "
         "try: " +
             noFrameHint},
        {"healthy", healthy, -1, 0, 0,
         "OK   delegate: called 75 times in 3000 ms (25.0 frames a second) on 1 thread, the first 0.0 s after Start",
         "verdict: ircapture would save a 160x120 frame from channel 0"},
        {"first frame just as ircapture asks", justInTime, -1, 0, 0, "OK   channel 0: gray rc=1",
         "verdict: ircapture would save a 160x120 frame from channel 0"},
    };
    for (const Case& test : cases) {
        fakeSdkReset(test.fake);
        CheckRecord record = boundRecord();
        probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
        const RunResult result = reportOf(record);
        std::string report;
        for (const std::string& line : result.lines) {
            report += line + "\n";
        }
        SCOPED_TRACE(std::string(test.name) + "\n" + report);
        EXPECT_NE(report.find(test.line), std::string::npos) << test.line;
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back(), test.verdict);
        EXPECT_EQ(record.lateAnswered, test.lateMs != 0);
        EXPECT_EQ(record.lateChannel, test.lateChannel);
        EXPECT_EQ(record.lateMs, test.lateMs);
        EXPECT_EQ(record.lateCalls, test.polls * test.fake.callsWhileRunning);
        EXPECT_TRUE(record.firstCalled);
        // The pause, a wait before each look at the channels, then the frame taken asked again or
        // the watch after Stop.
        std::vector<std::string> expected = {"wait " + std::to_string(kStartWaitMs)};
        expected.insert(expected.end(), test.polls, "wait " + std::to_string(kCheckLatePollMs));
        if (test.lateMs == 0) {
            expected.push_back("wait " + std::to_string(kCheckAgainMs));
        }
        expected.push_back("wait " + std::to_string(kCheckStopWatchMs));
        EXPECT_EQ(waits(), expected);
        EXPECT_EQ(fakeSdkBreaches(), std::vector<std::string>{});
    }
}

// A camera whose delegate, too, begins only after the pause: its silence at 3000 ms is the slow start
// the channels tell of, not a delegate that is never called; one silent to the end still is.
TEST(CheckRun, ADelegateThatBeginsLateIsNoDeadDelegate)
{
    FakeSdkSetup late = camera(0, 160, 120);
    late.firstFrameAfterMs = 4500;
    late.firstCallAfterMs = 4000;
    FakeSdkSetup silent = camera(0, 160, 120);
    silent.firstFrameAfterMs = 4500;
    silent.firstCallAfterMs = kCheckLateMs + 1;
    const std::vector<std::pair<FakeSdkSetup, std::string>> cases = {
        {late, "WARN delegate: not called in 3000 ms, when ircapture asks; first called "},
        {silent, "FAIL delegate: never called in 3000 ms\n     try: is the camera connected and powered, and its "
                 "driver installed?\n"},
    };
    for (const auto& [fake, line] : cases) {
        fakeSdkReset(fake);
        CheckRecord record = boundRecord();
        probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
        std::string report;
        for (const std::string& reported : reportOf(record).lines) {
            report += reported + "\n";
        }
        SCOPED_TRACE(report);
        EXPECT_NE(report.find(line), std::string::npos) << line;
        EXPECT_NE(report.find("FAIL channels: no channel 0..4 has a frame at 3000 ms, when ircapture asks; channel 0 "
                              "has one 4.5 s after Start"),
                  std::string::npos);
    }
}

// What the channels' line says to try for a camera slow to start: its first frame's time, and the
// delegate's first call where it came after the pause.
std::string slowStartHint(const std::string& frame, const std::string& call)
{
    return "the camera needs " + frame + " after Start for its first frame (the delegate's first call " + call +
           "), and ircapture waits 3000 ms: leave the camera powered and connected a while, then run ircapture "
           "again; if it stays this slow, ask the camera's vendor how to shorten its start (its calibration)";
}

std::string reportText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The delegate's first call and the first frame, both after the pause, are timed on one clock and
// judged once: a camera slow to start, in the delegate's line, the channels' and the verdict alike,
// whichever comes first; a delegate never called in the whole wait is still the dead delegate, and
// no frame in the whole wait no slow start.
TEST(CheckRun, ADelegateAndAFrameBothLateAreOneSlowStart)
{
    struct Case {
        const char* name;
        unsigned callAfterMs;  // the fake's first call, and first frame; past kCheckLateMs: never
        unsigned frameAfterMs;
        std::string delegate;  // the delegate's line, and its try: where it has one
        std::string frame;     // the channels' line and the verdict: when the first frame came ...
        std::string call;      // ... the channels' line: and the delegate's first call, where a frame came
        std::string hint;      // the channels' and the verdict's try:
    };
    const unsigned never = kCheckLateMs + 1;
    const std::string notCalled = "WARN delegate: not called in 3000 ms, when ircapture asks; first called ";
    const std::string slow = ": the camera is slow to start (see channels)";
    const std::string dead = "FAIL delegate: never called in 3000 ms\n     try: is the camera connected and powered, "
                             "and its driver installed?";
    const std::string at = "no channel 0..4 has a frame at 3000 ms, when ircapture asks; channel 0 has one ";
    const std::string none = "no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start";
    const std::string cabling = "is the camera connected, powered and set up in the vendor's tools?";
    const std::vector<Case> cases = {
        {"the call 0.5 s after the frame", 5500, 5000,
         notCalled + "5.5 s after Start, the first frame 5.0 s after Start" + slow, at + "5.0 s after Start",
         "5.5 s after Start", slowStartHint("5 s", "5.5 s")},
        {"the frame 0.5 s after the call", 4500, 5000,
         notCalled + "4.5 s after Start, the first frame 5.0 s after Start" + slow, at + "5.0 s after Start",
         "4.5 s after Start", slowStartHint("5 s", "4.5 s")},
        // Both at 5 s, the frame seen by a query before the call comes: the look once ended there.
        {"both at once, the frame seen first", 5000, 5000,
         notCalled + "5.0 s after Start, the first frame 5.0 s after Start" + slow, at + "5.0 s after Start",
         "5.0 s after Start", slowStartHint("5 s", "5 s")},
        {"only the frame late, the delegate never called", never, 4500, dead, at + "4.5 s after Start",
         "not by 20.0 s after Start", cabling},
        {"only the delegate late, no frame", 4500, never, notCalled + "4.5 s after Start (see channels)", none, "",
         cabling},
        {"neither", never, never, dead, none, "", cabling},
    };
    for (const Case& test : cases) {
        FakeSdkSetup fake = camera(0, 160, 120);
        fake.firstCallAfterMs = test.callAfterMs;
        fake.firstFrameAfterMs = test.frameAfterMs;
        fakeSdkReset(fake);
        CheckRecord record = boundRecord();
        probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
        const RunResult result = reportOf(record);
        const std::string report = reportText(result.lines);
        SCOPED_TRACE(std::string(test.name) + "\n" + report);
        const std::string channels = "FAIL channels: " + test.frame +
                                     (test.call.empty() ? "" : ", the delegate's first call " + test.call) +
                                     "\n     try: " + test.hint;
        EXPECT_NE(report.find("\n" + test.delegate + "\n"), std::string::npos) << test.delegate;
        EXPECT_NE(report.find("\n" + channels + "\n"), std::string::npos) << channels;
        EXPECT_EQ(result.lines.back(), "verdict: ircapture would save nothing: " + test.frame + "; try: " + test.hint);
        // Slowness in every line that tells of the start, or in none.
        EXPECT_EQ(report.find("slow") != std::string::npos, test.hint != cabling);
        EXPECT_EQ(result.status, 2);
    }
}

// The case that came out either way: the first frame and the delegate's first call come together,
// the frame seen by the channels' query just before the call. The look goes on after the frame,
// without asking the channels again, until the call has come, and the delegate's line is the slow start.
TEST(CheckRun, TheLookGoesOnAfterItsFrameUntilTheDelegateIsCalled)
{
    FakeSdkSetup fake = camera(3, 160, 120);
    fake.firstCallAfterMs = 5000;
    fake.firstFrameAfterMs = 5000;
    fakeSdkReset(fake);
    CheckRecord record = boundRecord();
    probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
    EXPECT_EQ(record.lateChannel, 3);
    EXPECT_EQ(record.lateMs, 5000U);
    EXPECT_TRUE(record.firstCalled);
    EXPECT_EQ(record.firstCallMs, 5000U);
    EXPECT_EQ(record.lateEndMs, 5250U);
    EXPECT_EQ(record.lateCalls, fake.callsWhileRunning);
    EXPECT_EQ(cameraStart(record), CameraStart::Slow);
    // The last round of queries finds the frame on channel 3; one more wait, and Stop.
    const std::vector<std::string>& calls = fakeSdkCalls();
    const auto stop = std::find(calls.begin(), calls.end(), "Stop");
    ASSERT_GE(stop - calls.begin(), 3);
    EXPECT_EQ(std::vector<std::string>(stop - 3, stop + 1),
              (std::vector<std::string>{"gray 2", "gray 3", "wait " + std::to_string(kCheckLatePollMs), "Stop"}));
    EXPECT_TRUE(hasLineStarting(reportOf(record).lines, "WARN delegate: not called in 3000 ms, when ircapture asks; "
                                                        "first called 5.0 s after Start, the first frame 5.0 s"));
}

void startTakingASecond()
{
    fakeTimePasses(1000);
}

// Both times are on the process's clock from the moment Start was called: a Start that takes a
// second is in the first frame's time as it is in the delegate's first call's.
TEST(CheckRun, TheFrameAndTheCallAreTimedOnOneClock)
{
    FakeSdkSetup fake = camera(0, 160, 120);
    fake.firstCallAfterMs = 4500;  // the waits since Start returned
    fake.firstFrameAfterMs = 4500;
    fake.atStart = startTakingASecond;
    fakeSdkReset(fake);
    CheckRecord record = boundRecord();
    probeRun(fakeSdkApi(), record, ProbeHooks{fakeWaited});
    EXPECT_EQ(record.delegateMs, kStartWaitMs);
    EXPECT_EQ(record.lateMs, 5500U);
    EXPECT_EQ(record.firstCallMs, 5500U);
    EXPECT_TRUE(hasLineStarting(reportOf(record).lines, "WARN delegate: not called in 3000 ms, when ircapture asks; "
                                                        "first called 5.5 s after Start, the first frame 5.5 s"));
}

// The look for a late frame ends at the time it is given, on a wait cut short to end there; a
// delegate never called is told as far as the SDK was watched.
TEST(CheckRun, TheLookForALateFrameEndsAtItsLimit)
{
    FakeSdkSetup silent;
    fakeSdkReset(silent);
    CheckRecord record = boundRecord();
    ProbeHooks hooks{fakeWaited};
    hooks.lateUntilMs = kStartWaitMs + kCheckLatePollMs + 100;
    probeRun(fakeSdkApi(), record, hooks);
    EXPECT_EQ(waits(), (std::vector<std::string>{"wait " + std::to_string(kStartWaitMs),
                                                 "wait " + std::to_string(kCheckLatePollMs), "wait 100",
                                                 "wait " + std::to_string(kCheckStopWatchMs)}));
    EXPECT_EQ(record.lateMs, hooks.lateUntilMs);
    EXPECT_FALSE(record.firstCalled);
    EXPECT_EQ(firstCallText(record), "not by 3.4 s after Start");
}

TEST(CheckRun, NoFrameAnywhereAndAnUnboundSdk)
{
    FakeSdkSetup none;
    none.callsWhileRunning = 75;
    const RunResult result = runWith(none);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(hasLineStarting(result.lines, "FAIL channels: no channel 0..4 has a frame"));
    EXPECT_EQ(result.lines.back(), "verdict: ircapture would save nothing: no channel 0..4 has a frame, at 3000 ms "
                                   "nor by 20.0 s after Start; try: is the camera connected, powered and set up in "
                                   "the vendor's tools?");

    // Nothing loaded: ircapture would stop at once, as the first FAIL says.
    CheckRecord unbound;
    unbound.loads[0] = {true, false, "", 0, "ThermalSDK.dll: cannot open shared object file"};
    unbound.loads[1] = {true, true, "/sdk/CoreSDKLib.dll", 0, ""};
    unbound.boundAnswered = true;
    const RunResult stopped = reportOf(unbound);
    EXPECT_EQ(stopped.status, kCheckExitNoSdk);
    ASSERT_FALSE(stopped.lines.empty());
    EXPECT_EQ(stopped.lines.back().rfind("verdict: ircapture would stop at once with exit status 1: load "
                                         "ThermalSDK.dll: not found in any folder searched (ThermalSDK.dll: cannot "
                                         "open shared object file); try: ",
                                         0),
              0U)
        << stopped.lines.back();
}

// The verdict names one failure, and its "try:" is that failure's advice, also when an earlier
// check failed for another reason: here the delegate is never called (the first FAIL), yet each
// verdict is about what ircapture would do with the frame.
TEST(CheckRun, TheVerdictsTryIsItsOwnFailures)
{
    struct Case {
        const char* name;
        FakeSdkSetup fake;
        std::string verdict;  // the whole last line
    };
    FakeSdkSetup wide = camera(1, 1000, 5);
    FakeSdkSetup rgbFails = camera(0, 4, 3);
    rgbFails.rgbStatus = 0;
    FakeSdkSetup none = camera(0, 4, 3);
    none.channels[0] = {};
    FakeSdkSetup saves = camera(0, 4, 3);
    FakeSdkSetup stopFailsToo = camera(2, 0, 7);
    stopFailsToo.callsAfterStop = 3;
    const std::vector<Case> cases = {
        {"a frame out of range", wide,
         "verdict: ircapture would save nothing: the first frame, on channel 1, is 1000x5, outside 1..999; try: the "
         "SDK reports a size no camera has: check the camera's settings, or the SDK's version"},
        {"RGB24 failing", rgbFails,
         "verdict: ircapture would save nothing: the RGB24 call for channel 0 fails (rc=0); try: the camera may not "
         "support RGB24 output on this channel: check its settings in the vendor's tools"},
        {"no frame", none,
         "verdict: ircapture would save nothing: no channel 0..4 has a frame, at 3000 ms nor by 20.0 s after Start; "
         "try: is the camera connected, powered and set up in the vendor's tools?"},
        {"a save, with the first FAIL named", saves,
         "verdict: ircapture would save a 4x3 frame from channel 0, but the SDK fails a check: delegate: never called "
         "in 3000 ms; try: is the camera connected and powered, and its driver installed?"},
        {"a frame out of range and a delegate called after Stop", stopFailsToo,
         "verdict: ircapture would save nothing: the first frame, on channel 2, is 0x7, outside 1..999; try: the SDK "
         "reports a size no camera has: check the camera's settings, or the SDK's version"},
    };
    for (Case test : cases) {
        SCOPED_TRACE(test.name);
        test.fake.callsWhileRunning = 0;  // the delegate is never called: always the first FAIL
        const RunResult result = runWith(test.fake);
        EXPECT_EQ(result.status, kCheckExitFailed);
        ASSERT_FALSE(result.lines.empty());
        EXPECT_TRUE(hasLineStarting(result.lines, "FAIL delegate: never called"));
        EXPECT_EQ(result.lines.back(), test.verdict);
    }
}

// A check whose need is missing is SKIPped by the table, with the reason: an SDK whose libraries
// did not load skips every export and every step of the running SDK, and makes no SDK call.
TEST(CheckRun, ChecksWhoseNeedIsMissingAreSkippedWithTheReason)
{
    // The probe against libraries that cannot be found: the SDK folder is not on this machine,
    // and the search path holds nothing of that name.
    fakeSdkReset(FakeSdkSetup{});
    CheckRecord record;
    SdkApi sdk;
    probeLibraries(record, sdk, ProbeHooks{fakeWaited});
    EXPECT_FALSE(record.bound);
    const std::filesystem::path path = makeScratchFolder("check-skips") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    const int status = reportCheck(out, record);
    std::fclose(out);
    const std::vector<std::string> lines = textLines(readText(path));
    EXPECT_EQ(status, kCheckExitNoSdk);
    for (const SdkExport& entry : kSdkExports) {
        EXPECT_TRUE(
            hasLineStarting(lines, std::string("SKIP export ") + entry.name + ": " + entry.library + " is not loaded"));
    }
    for (const char* subject : {"start", "delegate", "channels", "stop"}) {
        EXPECT_TRUE(hasLineStarting(lines, std::string("SKIP ") + subject + ": the SDK is not bound")) << subject;
    }
    EXPECT_EQ(fakeSdkCalls(), std::vector<std::string>{});
}

// The lines and the verdict come from plain answers alone, with no SDK in the process: the same
// answers as a run would give make the same report.
TEST(CheckRun, LinesAndVerdictFromPlainAnswersWithoutAnSdk)
{
    fakeSdkReset(FakeSdkSetup{});
    CheckRecord record = boundRecord();
    record.startAnswered = true;
    record.startStatus = 1;
    record.delegateAnswered = true;
    record.delegateCalls = 50;
    record.delegateMs = 3000;
    record.delegateThreads = 2;
    for (ChannelRecord& channel : record.channels) {
        channel.grayAnswered = true;
    }
    record.channels[1] = frameIn(0x1234, 12, 240);
    record.againAnswered = true;
    record.stopAnswered = true;
    RunResult result = reportOf(record);
    EXPECT_EQ(result.status, kCheckExitOk);
    // The total counts this machine's own lines too, which differ between systems.
    ASSERT_GE(result.lines.size(), 2U);
    EXPECT_NE(result.lines[result.lines.size() - 2].find(" 0 FAIL, "), std::string::npos);
    result.lines.erase(result.lines.end() - 2);
    EXPECT_EQ(result.lines,
              (std::vector<std::string>{
                  "OK   start: Start=1",
                  "OK   delegate: called 50 times in 3000 ms (16.7 frames a second) on 2 threads",
                  "OK   channel 0: gray rc=0 buf=0000000000000000, no frame",
                  std::string("OK   channel 1: gray rc=1 buf=0000000000001234, a 4x3 frame, values 12..240, ") +
                      "which ircapture would take",
                  "OK   channel 1 RGB24: rc=1, 36 bytes, nothing written past them, header unchanged",
                  "OK   channel 2: gray rc=0 buf=0000000000000000, no frame",
                  "OK   channel 3: gray rc=0 buf=0000000000000000, no frame",
                  "OK   channel 4: gray rc=0 buf=0000000000000000, no frame",
                  "OK   stop: the delegate was called 0 times in the 500 ms after Stop",
                  "verdict: ircapture would save a 4x3 frame from channel 1",
              }));
    EXPECT_EQ(fakeSdkCalls(), std::vector<std::string>{});
}

// What went wrong on the SDK's side, as the link leaves it in the record: the first check whose
// answer never came is the FAIL that names it, each later one a SKIP with the reason, and the
// verdict says what ircapture would do, or that the running SDK could not be examined.
TEST(CheckRun, EachFailureOfTheSdksSideIsNamedOnce)
{
    struct Case {
        const char* name;
        ProbeFailure failure;
        ProbeStep step;
        int index;
        bool bound;  // the libraries were bound before it
        const char* how;
        int status;
        std::vector<std::string> lines;  // in this order, each the start of a line
    };
    const std::vector<Case> cases = {
        {"no process",
         ProbeFailure::NoProcess,
         ProbeStep::Load,
         0,
         false,
         "Resource temporarily unavailable",
         kCheckExitFailed,
         {"FAIL load ThermalSDK.dll: cannot start a process to run the SDK in (Resource temporarily unavailable)",
          "     try: the system refused a new process",
          "SKIP version ThermalSDK.dll: no process could be started to run the SDK in",
          "SKIP load CoreSDKLib.dll: no process could be started to run the SDK in",
          "SKIP export Start: no process could be started to run the SDK in",
          "SKIP stop: no process could be started to run the SDK in", "total: ",
          std::string("verdict: the running SDK could not be examined: cannot start a process to run the SDK in ") +
              "(Resource temporarily unavailable); try: the system refused a new process"}},
        {"a hang while loading",
         ProbeFailure::Hang,
         ProbeStep::Load,
         1,
         false,
         "",
         kCheckExitNoSdk,
         {"FAIL load CoreSDKLib.dll: loading CoreSDKLib.dll has not finished after 10 s",
          "SKIP export Start: the SDK hangs while loading CoreSDKLib.dll",
          "verdict: ircapture could not be run at all: it would hang while loading CoreSDKLib.dll; try: "}},
        // Cut off from the SDK's process while a library loads: not examined, as after binding.
        {"a flood while loading",
         ProbeFailure::Flood,
         ProbeStep::Load,
         0,
         false,
         "",
         kCheckExitFailed,
         {"FAIL load ThermalSDK.dll: the SDK wrote more than 64 KiB without a line end into the check's connection "
          "while loading ThermalSDK.dll",
          "SKIP export Start: the SDK flooded the check's connection while loading ThermalSDK.dll",
          "verdict: the running SDK could not be examined: the SDK wrote more than 64 KiB without a line end into "
          "the check's connection while loading ThermalSDK.dll; try: the SDK writes into files"}},
        {"the connection closed while loading",
         ProbeFailure::Lost,
         ProbeStep::Load,
         1,
         false,
         "",
         kCheckExitFailed,
         {"FAIL load CoreSDKLib.dll: the SDK closed the check's connection while loading CoreSDKLib.dll",
          "verdict: the running SDK could not be examined: the SDK closed the check's connection while loading "
          "CoreSDKLib.dll; try: the SDK closes files"}},
        {"a line written into the connection while loading",
         ProbeFailure::Foreign,
         ProbeStep::Load,
         0,
         false,
         "",
         kCheckExitFailed,
         {"FAIL load ThermalSDK.dll: the SDK wrote into the check's connection while loading ThermalSDK.dll",
          "verdict: the running SDK could not be examined: the SDK wrote into the check's connection while loading "
          "ThermalSDK.dll; try: the SDK writes into files"}},
        {"the connection closed in Start",
         ProbeFailure::Lost,
         ProbeStep::Start,
         0,
         true,
         "",
         kCheckExitFailed,
         {"FAIL start: the SDK closed the check's connection in Start",
          "     try: the SDK closes files that are not its own", "SKIP delegate: the SDK closed the check's connection",
          "verdict: the running SDK could not be examined: the SDK closed the check's connection in Start; try: "}},
        {"a flood in the pause",
         ProbeFailure::Flood,
         ProbeStep::Pause,
         0,
         true,
         "",
         kCheckExitFailed,
         {"FAIL delegate: the SDK wrote more than 64 KiB without a line end into the check's connection in the "
          "3000 ms after Start",
          "SKIP channels: the SDK flooded the check's connection in the 3000 ms after Start"}},
        {"a crash in the RGB24 call",
         ProbeFailure::Crash,
         ProbeStep::Rgb24,
         0,
         true,
         "signal SIGSEGV",
         kCheckExitFailed,
         {"OK   channel 0: gray rc=1 buf=0000000000001000, a 4x3 frame, values 3..200, which ircapture would take",
          "FAIL channel 0 RGB24: the SDK crashed in MAG_GetOutputBMPdataRGB24 (signal SIGSEGV)",
          "SKIP channel 1: the SDK crashed in MAG_GetOutputBMPdataRGB24",
          "verdict: ircapture would crash in MAG_GetOutputBMPdataRGB24 on channel 0, after the 4x3 frame's size "
          "line, having saved nothing; try: "}},
        {"a crash when the frame's channel is asked again",
         ProbeFailure::Crash,
         ProbeStep::Again,
         0,
         true,
         "signal SIGSEGV",
         kCheckExitFailed,
         {"FAIL channel 0 picture: the SDK crashed when channel 0 was asked again (signal SIGSEGV)",
          "SKIP stop: the SDK crashed when channel 0 was asked again",
          "verdict: ircapture would save a 4x3 frame from channel 0, but the SDK fails a check: channel 0 picture: "}},
        {"the process ended in Stop",
         ProbeFailure::Exit,
         ProbeStep::Stop,
         0,
         true,
         "exit status 0",
         kCheckExitFailed,
         {"FAIL stop: the SDK ended the process in Stop (exit status 0)",
          "verdict: ircapture would be ended by the SDK (exit status 0) in Stop, after saving nothing; try: "}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CheckRecord record = test.bound ? boundRecord() : CheckRecord{};
        if (test.step > ProbeStep::Start) {
            record.startAnswered = true;
            record.startStatus = 1;
        }
        if (test.step > ProbeStep::Pause) {
            record.delegateAnswered = true;
            record.delegateCalls = 75;
            record.delegateMs = 3000;
            record.delegateThreads = 1;
        }
        if (test.step == ProbeStep::Rgb24) {
            record.channels[0].grayAnswered = true;
            record.channels[0].gray = GrayAnswer{1, true, 4, 3};
            record.channels[0].pointer = 0x1000;
            record.channels[0].valueLow = 3;
            record.channels[0].valueHigh = 200;
        }
        if (test.step == ProbeStep::Stop) {
            for (ChannelRecord& channel : record.channels) {
                channel.grayAnswered = true;
            }
            record.againAnswered = true;
            record.lateAnswered = true;
            record.lateMs = kCheckLateMs;
            record.lateEndMs = kCheckLateMs;
        }
        if (test.step == ProbeStep::Again) {
            for (ChannelRecord& channel : record.channels) {
                channel.grayAnswered = true;
            }
            record.channels[0] = frameIn(0, 3, 200);
        }
        record.ended = true;
        record.failure = test.failure;
        record.failedStep = test.step;
        record.failedIndex = test.index;
        record.limitMs = 10000;
        record.how = test.how;
        const std::filesystem::path path = makeScratchFolder("check-failure") / "report.txt";
        std::FILE* out = std::fopen(path.string().c_str(), "w");
        const int status = reportCheck(out, record);
        std::fclose(out);
        const std::vector<std::string> lines = textLines(readText(path));
        std::string report;
        for (const std::string& line : lines) {
            report += line + "\n";
        }
        SCOPED_TRACE(report);
        EXPECT_EQ(status, test.status);
        auto at = lines.begin();
        for (const std::string& start : test.lines) {
            at = std::find_if(at, lines.end(), [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
            ASSERT_NE(at, lines.end()) << start;
        }
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("FAIL ", 0) == 0; }),
                  test.step == ProbeStep::Stop ? 2 : 1);  // before Stop, no frame was found either
    }
}

// The report asks for an answer only when a check needs it, and every line before that is already
// written out: a file or a pipe holds what a terminal shows at any moment.
struct Feeder {
    CheckRecord full;                // the answers, in the order the child sends them
    std::filesystem::path report;    // where the report goes
    std::vector<std::string> steps;  // at each wait: the report's last line, then
    int next = 0;
};

bool feed(CheckRecord& record, void* source)
{
    auto& feeder = *static_cast<Feeder*>(source);
    const std::vector<std::string> lines = textLines(readText(feeder.report));
    feeder.steps.push_back(lines.empty() ? "" : lines.back());
    switch (feeder.next++) {
    case 0:
        for (int i = 0; i < kLibraryCount; ++i) {
            record.loads[i] = feeder.full.loads[i];
        }
        return true;
    case 1:
        for (int i = 0; i < kExportCount; ++i) {
            record.exportAnswered[i] = true;
            record.exportFound[i] = true;
        }
        record.boundAnswered = record.bound = true;
        return true;
    case 2:
        record.startAnswered = true;
        record.startStatus = 1;
        return true;
    default:
        // The child died after Start: nothing more comes.
        record.ended = true;
        record.failure = ProbeFailure::Crash;
        record.failedStep = ProbeStep::Pause;
        record.how = "signal SIGSEGV";
        return false;
    }
}

TEST(CheckRun, EachLineIsWrittenOutBeforeTheNextAnswerIsAwaited)
{
    Feeder feeder;
    feeder.full = boundRecord();
    feeder.report = makeScratchFolder("check-feed") / "report.txt";
    std::FILE* out = std::fopen(feeder.report.string().c_str(), "w");
    CheckRecord record;
    const int status = reportCheck(out, record, feed, &feeder);
    std::fclose(out);
    EXPECT_EQ(status, kCheckExitFailed);
    ASSERT_EQ(feeder.steps.size(), 4U);
    EXPECT_EQ(feeder.steps[0].rfind("SKIP sdk folder: ", 0) == 0 || feeder.steps[0].rfind("WARN sdk folder: ", 0) == 0,
              true)
        << feeder.steps[0];
    EXPECT_EQ(feeder.steps[1].find(" version CoreSDKLib.dll: "), 4U) << feeder.steps[1];
    EXPECT_EQ(feeder.steps[2].rfind("OK   export MAG_GetOutputBMPdataRGB24: ", 0), 0U) << feeder.steps[2];
    EXPECT_EQ(feeder.steps[3], "OK   start: Start=1");
    const std::vector<std::string> lines = textLines(readText(feeder.report));
    EXPECT_TRUE(hasLineStarting(lines, "FAIL delegate: the SDK crashed on a thread of its own in the 3000 ms after "
                                       "Start (signal SIGSEGV)"));
}

// A frame ircapture would take that shows nothing is a FAIL naming its one value, with its own advice
// and verdict; one that never changes although the SDK announces new frames is a WARN; a live one
// gets no line of its own.
TEST(CheckRun, APictureOfOneValueOrOneThatNeverChangesIsNamed)
{
    struct Case {
        const char* name;
        int flat;
        bool frozen;
        int status;
        std::string line;  // the start of the line that names it; empty: no such line
        std::string verdict;
    };
    const std::string frame = "channel 0: gray rc=1 buf=";
    const std::string saves = "verdict: ircapture would save a 160x120 frame from channel 0";
    const std::vector<Case> cases = {
        {"live", -1, false, kCheckExitOk, "", saves},
        {"blank", 0, false, kCheckExitFailed, "FAIL " + frame,
         saves + ", but every pixel is 0; try: is the lens cap on, the camera still starting, or its shutter closed?"},
        {"saturated", 255, false, kCheckExitFailed, "FAIL " + frame,
         saves + ", but every pixel is 255; try: check the camera's gain and range settings"},
        {"flat", 77, false, kCheckExitFailed, "FAIL " + frame, saves + ", but every pixel is 77; try: the camera "},
        {"frozen", -1, true, kCheckExitOk,
         "WARN channel 0 picture: the picture has not changed in 500 ms although the SDK announced 75 new frames",
         saves + ", but the picture has not changed in 500 ms although the SDK announced 75 new frames; try: the SDK "
                 "hands out an old frame"},
    };
    const char* const meanings[] = {"every pixel 0: the camera delivers no picture",
                                    "every pixel 255: the picture is saturated",
                                    "every pixel 77: a flat picture, without sensor data"};
    for (const Case& test : cases) {
        FakeSdkSetup fake = camera(0, 160, 120);
        fake.flat = test.flat;
        fake.frozen = test.frozen;
        const RunResult result = runWith(fake);
        std::string report;
        for (const std::string& line : result.lines) {
            report += line + "\n";
        }
        SCOPED_TRACE(std::string(test.name) + "\n" + report);
        EXPECT_EQ(result.status, test.status);
        ASSERT_FALSE(result.lines.empty());
        EXPECT_EQ(result.lines.back().rfind(test.verdict, 0), 0U);
        const bool named =
            report.find("every pixel") != std::string::npos || report.find("picture:") != std::string::npos;
        EXPECT_EQ(named, !test.line.empty());
        if (!test.line.empty()) {
            EXPECT_TRUE(hasLineStarting(result.lines, test.line));
        }
        if (test.flat >= 0) {
            const char* meaning = meanings[test.flat == 0 ? 0 : (test.flat == 255 ? 1 : 2)];
            EXPECT_NE(report.find("a 160x120 frame, " + std::string(meaning) + "\n"), std::string::npos) << meaning;
        } else {
            EXPECT_TRUE(hasLineStarting(result.lines, "OK   " + frame)) << "a live picture is OK";
            EXPECT_NE(report.find("a 160x120 frame, values 0..255, which ircapture would take"), std::string::npos);
        }
    }

    // A later frame of one value, which ircapture would not reach, is a WARN; and a 1x1 frame has one
    // value by its nature.
    CheckRecord record = boundRecord();
    record.startAnswered = record.delegateAnswered = record.againAnswered = record.stopAnswered = true;
    record.startStatus = 1;
    record.delegateCalls = 75;
    record.delegateThreads = 1;
    for (ChannelRecord& channel : record.channels) {
        channel.grayAnswered = true;
    }
    record.channels[0].gray = GrayAnswer{1, true, 1, 1};
    record.channels[0].rgb24Answered = true;
    record.channels[0].rgb24Status = 1;
    record.channels[0].widthAfter = record.channels[0].heightAfter = 1;
    record.channels[2].gray = GrayAnswer{1, true, 8, 8};
    record.channels[2].valueLow = record.channels[2].valueHigh = 255;
    record.channels[2].rgb24Answered = true;
    record.channels[2].rgb24Status = 1;
    record.channels[2].widthAfter = record.channels[2].heightAfter = 8;
    const RunResult result = reportOf(record);
    EXPECT_EQ(result.status, kCheckExitOk);
    EXPECT_TRUE(hasLineStarting(result.lines, "OK   channel 0: gray rc=1 buf=0000000000000000, a 1x1 frame, values "
                                              "0..0, which ircapture would take"));
    EXPECT_TRUE(hasLineStarting(result.lines, "WARN channel 2: gray rc=1 buf=0000000000000000, a 8x8 frame, every "
                                              "pixel 255: the picture is saturated, in a frame ircapture would not "
                                              "reach"));
    EXPECT_EQ(result.lines.back(), "verdict: ircapture would save a 1x1 frame from channel 0");
}

// A path or an error text reaches the terminal with its controls shown as \xNN, the C1 ones too
// (0x9B is a CSI on a terminal that honours 8-bit controls): a C1 code point by its two UTF-8 bytes,
// and a byte 0x80-0x9F that is no part of well-formed UTF-8. Well-formed UTF-8, whose continuation
// bytes are 0x80-0xBF, stays as it is.
TEST(CheckRun, ControlCharactersOfAPathAreShownEscaped)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"C0 and DEL", "a\x1b[2J\x7f", "a\\x1B[2J\\x7F"},
        {"a C1 code point",
         "a\xc2\x9b"
         "2J\xc2\x80\xc2\x9f",
         "a\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F"},
        {"a stray C1 byte",
         "a\x9b"
         "2J\x80",
         "a\\x9B2J\\x80"},
        {"UTF-8 with continuation bytes 0x80-0x9F", "caf\xc3\xa9 \xc4\x9b \xe2\x80\x9c \xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xc4\x9b \xe2\x80\x9c \xf0\x9f\x98\x80 \xc2\xa0"},
        {"a sequence cut short",
         "\xe2\x80"
         "x\xf0\x9f\x98",
         "\xe2\\x80x\xf0\\x9F\\x98"},
        {"overlong, surrogate and past U+10FFFF", "\xc1\x9b \xe0\x80\x9b \xed\xa0\x80 \xf4\x90\x80\x80",
         "\xc1\\x9B \xe0\\x80\\x9B \xed\xa0\\x80 \xf4\\x90\\x80\\x80"},
        {"stray bytes that are no controls", "\xa0\xff\xc3", "\xa0\xff\xc3"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CheckRecord record = boundRecord();
        record.loads[0].path = "/sdk/" + test.bytes + "/ThermalSDK.dll";
        record.loads[1].loaded = false;
        record.loads[1].path.clear();
        record.loads[1].text = test.bytes;
        record.bound = false;
        record.ended = true;
        const std::filesystem::path path = makeScratchFolder("check-escapes") / "report.txt";
        std::FILE* out = std::fopen(path.string().c_str(), "w");
        reportCheck(out, record);
        std::fclose(out);
        const std::string report = readText(path);
        const std::vector<std::string> lines = textLines(report);
        const auto has = [&lines](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(has("OK   load ThermalSDK.dll: loaded from /sdk/" + test.shown + "/ThermalSDK.dll")) << report;
        EXPECT_TRUE(has("FAIL load CoreSDKLib.dll: not found in any folder searched (" + test.shown + ")")) << report;
    }
}

// A crash on a thread of the SDK's own is told so, and not blamed on the call the check was in when
// it came (a camera's thread that crashes while the watch asks for the frame).
TEST(CheckRun, ACrashOnAThreadOfTheSdksOwnIsNotBlamedOnTheCall)
{
    const struct {
        ProbeStep step;
        bool otherThread;
        const char* text;
    } cases[] = {
        {ProbeStep::SampleGray, false, "the SDK crashed in MAG_GetOutputBMPdata 2 s into the watch (signal SIGSEGV)"},
        {ProbeStep::SampleGray, true, "the SDK crashed 2 s into the watch, on a thread of its own (signal SIGSEGV)"},
        {ProbeStep::Sample, false, "the SDK crashed 2 s into the watch, on a thread of its own (signal SIGSEGV)"},
        {ProbeStep::Gray, false, "the SDK crashed in MAG_GetOutputBMPdata (signal SIGSEGV)"},
        {ProbeStep::Gray, true, "the SDK crashed on a thread of its own, in MAG_GetOutputBMPdata (signal SIGSEGV)"},
    };
    for (const auto& test : cases) {
        CheckRecord record = boundRecord();
        record.failure = ProbeFailure::Crash;
        record.failedStep = test.step;
        record.crashOnOtherThread = test.otherThread;
        record.how = "signal SIGSEGV";
        record.watchedMs = 2400;
        EXPECT_EQ(failureText(record), test.text);
    }
}

// The process's clock during a watch, its time injected: each slice of a wait passes at once, with
// the fake's frames of that slice, and one slice in the watch's fourth second holds a stop of 8 s
// (Ctrl+Z, a debugger, a machine asleep).
// Only the injected time passes, so that a slow machine (a loaded one, Wine) changes no figure.
std::uint64_t g_passedUs = 0;
int g_slice = 0;

std::uint64_t passedOnly()
{
    return g_passedUs;
}

void passSlice(unsigned milliseconds)
{
    fakeWait(milliseconds);
    constexpr int kStopAt = (kStartWaitMs + kCheckAgainMs + 3500) / kRanWakeMs;
    g_passedUs += milliseconds * 1000ULL + (++g_slice == kStopAt ? 8000000ULL : 0ULL);
}

unsigned waitPassing(unsigned milliseconds)
{
    return static_cast<unsigned>(waitRan(processRanClock(), milliseconds, passSlice));
}

WatchState* g_watched = nullptr;
const CheckRecord* g_watchedRecord = nullptr;

void sampleTaken(const WatchSample& sample)
{
    if (!watchBegan(*g_watched)) {
        beginWatch(*g_watched, *g_watchedRecord);
    }
    addWatchSample(*g_watched, sample);
}

TEST(CheckRun, AStopOfTheProcessChangesNoFigureOfTheWatch)
{
    FakeSdkSetup fake = camera(0, 4, 3);
    fake.callsWhileRunning = 3;  // in each slice of 100 ms: 30 frames a second
    fakeSdkReset(fake);
    CheckRecord record = boundRecord();
    record.watchSeconds = 10;
    WatchState watch;
    g_watched = &watch;
    g_watchedRecord = &record;
    {
        // From where the process's clock was last read: the fake's time may have run ahead of the system's.
        const std::lock_guard<std::mutex> held(processRanClock().lock);
        g_passedUs = processRanClock().lastUs;
    }
    processRanClock().now = passedOnly;
    ProbeHooks hooks{waitPassing};
    hooks.afterSample = sampleTaken;
    probeRun(fakeSdkApi(), record, hooks);
    ASSERT_TRUE(record.watchAnswered);
    watch.ended = WatchEnd::Completed;
    ASSERT_GE(g_slice, (kStartWaitMs + kCheckAgainMs + 3500) / kRanWakeMs);  // the stop came in the watch
    // The samples on a grid of seconds of the time that ran: the stop's slice counted as kRanStepMs at
    // most, and the sample after it as much shorter.
    ASSERT_EQ(watch.samples, 10U);
    for (std::size_t i = 0; i < watch.kept.size(); ++i) {
        const WatchSample& sample = watch.kept[i];
        EXPECT_GE(sample.startMs, i * 1000U) << i;
        EXPECT_LE(sample.startMs, i * 1000U + kRanStepMs) << i;
        EXPECT_GE(sample.ms + kRanStepMs, 1000U) << i;
        EXPECT_LE(sample.ms, 1000U + kRanStepMs) << i;
        EXPECT_LE(sample.longestIntervalUs, kRanStepMs * 1000U) << i;
    }
    EXPECT_LE(watch.watchedMs, 10000U + kRanStepMs);
    EXPECT_GE(watch.lowestFps, 24.0);
    EXPECT_EQ(watch.longestGapUs < gapWarnUs(watch), true) << watch.longestGapUs;
    EXPECT_GE(watch.stoppedMs, 7500U);
    const std::string end = watchEndLine(watch).text;
    EXPECT_EQ(end, "watched 10 s of 10 s, 10 samples; stopped for 7 s, not counted");
    for (const Judged& line : watchSummaryLines(watch)) {
        EXPECT_EQ(line.level, Level::Ok) << line.subject << ": " << line.text;
    }
}

}  // namespace
