// The check's run of the SDK in-process, against the fake SDK misbehaving in each way the check
// looks for: the waits are injected, and the fake's frames arrive while the check waits.
#include "check/check.h"
#include "fake_sdk.h"
#include "test_support.h"
#include "tool/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct RunResult {
    int status;
    std::vector<std::string> lines;
};

RunResult runWith(const FakeSdkSetup& fake)
{
    fakeSdkReset(fake);
    const std::filesystem::path path = makeScratchFolder("check-run") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    const CheckContext context{out, fakeWait};
    CheckTally tally;
    checkSdkRun(fakeSdkApi(), context, tally);
    const int status = finishCheck(context, tally);
    std::fclose(out);
    return {status, textLines(readText(path))};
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
            EXPECT_NE(
                report.find(" on " + std::to_string(threadCount) + (threadCount == 1 ? " thread\n" : " threads\n")),
                std::string::npos);
        }
        // The same pause as ircapture, then the watch after Stop; nothing longer.
        EXPECT_EQ(waits(), (std::vector<std::string>{"wait " + std::to_string(kStartWaitMs),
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
    EXPECT_NE(report.find("a 9x9 frame, which ircapture would not reach"), std::string::npos);
    EXPECT_NE(report.find("a -1x4 frame, outside 1..999: ircapture would not reach it"), std::string::npos);
    // No RGB24 call for a frame out of range: its size would not fit what the SDK expects.
    EXPECT_EQ(report.find("channel 2 RGB24"), std::string::npos);
}

TEST(CheckRun, NoFrameAnywhereAndAnUnboundSdk)
{
    FakeSdkSetup none;
    none.callsWhileRunning = 75;
    const RunResult result = runWith(none);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(hasLineStarting(result.lines, "FAIL channels: no channel 0..4 has a frame"));
    EXPECT_EQ(result.lines.back(), "verdict: ircapture would save nothing: no channel 0..4 has a frame; try: is the "
                                   "camera connected, powered and set up in the vendor's tools?");

    const std::filesystem::path path = makeScratchFolder("check-unbound") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    CheckTally tally;
    tally.fail = 1;
    std::snprintf(tally.firstFailure, sizeof tally.firstFailure, "load ThermalSDK.dll: not found");
    std::snprintf(tally.firstHint, sizeof tally.firstHint, "install it");
    EXPECT_EQ(finishCheck(CheckContext{out, fakeWait}, tally), kCheckExitNoSdk);
    std::fclose(out);
    EXPECT_EQ(textLines(readText(path)),
              (std::vector<std::string>{"total: 0 OK, 0 WARN, 1 FAIL, 0 SKIP",
                                        "verdict: ircapture would stop at once with exit status 1: load "
                                        "ThermalSDK.dll: not found; try: install it"}));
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
         "verdict: ircapture would save nothing: no channel 0..4 has a frame; try: is the camera connected, powered "
         "and set up in the vendor's tools?"},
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
    // runCheck against libraries that cannot be found: the SDK folder is not on this machine,
    // and the search path is emptied of anything that could hold them.
    const std::filesystem::path path = makeScratchFolder("check-skips") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    fakeSdkReset(FakeSdkSetup{});
    const int status = runCheck(CheckContext{out, fakeWait});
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
    const std::filesystem::path path = makeScratchFolder("check-answers") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    const CheckContext context{out, fakeWait};
    CheckTally tally;
    tally.bound = true;
    fakeSdkReset(FakeSdkSetup{});
    reportStart(context, tally, StartAnswer{1});
    reportDelegate(context, tally, DelegateAnswer{50, 2});
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        ChannelAnswer answer;
        answer.channel = channel;
        if (channel == 1) {
            answer.gray = GrayAnswer{1, true, 4, 3};
            answer.pointer = 0x1234;
            answer.rgb24Asked = true;
            answer.rgb24Bytes = 36;
            answer.rgb24Status = 1;
            answer.widthAfter = 4;
            answer.heightAfter = 3;
        }
        reportChannel(context, tally, answer);
    }
    reportChannelsEnd(context, tally);
    reportStop(context, tally, StopAnswer{0});
    EXPECT_EQ(finishCheck(context, tally), kCheckExitOk);
    std::fclose(out);
    EXPECT_EQ(textLines(readText(path)),
              (std::vector<std::string>{
                  "OK   start: Start=1",
                  "OK   delegate: called 50 times in 3000 ms (16.7 frames a second) on 2 threads",
                  "OK   channel 0: gray rc=0 buf=0000000000000000, no frame",
                  "OK   channel 1: gray rc=1 buf=0000000000001234, a 4x3 frame, which ircapture would take",
                  "OK   channel 1 RGB24: rc=1, 36 bytes, nothing written past them, header unchanged",
                  "OK   channel 2: gray rc=0 buf=0000000000000000, no frame",
                  "OK   channel 3: gray rc=0 buf=0000000000000000, no frame",
                  "OK   channel 4: gray rc=0 buf=0000000000000000, no frame",
                  "OK   stop: the delegate was called 0 times in the 500 ms after Stop",
                  "total: 9 OK, 0 WARN, 0 FAIL, 0 SKIP",
                  "verdict: ircapture would save a 4x3 frame from channel 1",
              }));
    EXPECT_EQ(fakeSdkCalls(), std::vector<std::string>{});
}

}  // namespace
