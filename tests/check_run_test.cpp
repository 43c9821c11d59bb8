// The check's run of the SDK in-process, against a stand-in SDK that can misbehave in each way the
// check looks for: the waits are injected, and the stand-in's frames arrive while the check waits.
#include "check/check.h"
#include "test_support.h"
#include "tool/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FakeChannel {
    std::int32_t status = 0;
    std::int32_t width = 0;  // with a frame when nonzero
    std::int32_t height = 0;
};

struct Fake {
    int startResult = 1;
    unsigned callsInStart = 0;        // delegate calls before Start returns (a slow Start)
    unsigned callsWhileRunning = 75;  // delegate calls during the pause after Start
    unsigned threads = 1;             // spread over this many threads; 1: the waiting thread itself
    unsigned callsAfterStop = 0;      // during the pause after Stop
    FakeChannel channels[5];
    std::int32_t rgbStatus = 1;
    std::size_t overrun = 0;  // bytes the RGB24 call writes past the size it is given
    bool headerChanges = false;
};

Fake g_fake;
SdkFrameDelegate g_delegate = nullptr;
bool g_stopped = false;
std::vector<unsigned> g_waits;
std::vector<std::string> g_breaches;
std::vector<int> g_results;  // what the delegate handed back
std::mutex g_resultsMutex;
std::vector<std::uint8_t> g_gray[5];

void callDelegate(unsigned times)
{
    std::vector<int> results;
    for (unsigned i = 0; i < times; ++i) {
        results.push_back(g_delegate(nullptr, nullptr));
    }
    const std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_results.insert(g_results.end(), results.begin(), results.end());
}

void fakeWait(unsigned milliseconds)
{
    g_waits.push_back(milliseconds);
    const unsigned calls = g_stopped ? g_fake.callsAfterStop : g_fake.callsWhileRunning;
    if (g_fake.threads <= 1 || calls == 0) {
        callDelegate(calls);
        return;
    }
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < g_fake.threads; ++t) {
        threads.emplace_back(callDelegate, calls / g_fake.threads + (t < calls % g_fake.threads ? 1U : 0U));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void writeHeader(std::vector<std::uint8_t>& memory, std::int32_t width, std::int32_t height)
{
    std::memcpy(&memory[12], &width, 4);
    std::memcpy(&memory[16], &height, 4);
}

int fakeStart()
{
    callDelegate(g_fake.callsInStart);
    return g_fake.startResult;
}

int fakeStop()
{
    g_stopped = true;
    return 1;
}

int fakeSetDelegate(SdkFrameDelegate delegate)
{
    g_delegate = delegate;
    return 1;
}

std::int32_t fakeGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray)
{
    if (*scratch != 0 || *gray != nullptr) {
        g_breaches.push_back("gray call without scratch 0 and a null pointer");
    }
    // The SDK may use the scratch value; the caller must clear it again before the next call.
    *scratch = 1;
    const FakeChannel& setting = g_fake.channels[channel];
    if (setting.width == 0) {
        return setting.status;
    }
    const bool small = setting.width > 0 && setting.width <= 999 && setting.height > 0 && setting.height <= 999;
    std::vector<std::uint8_t>& memory = g_gray[channel];
    memory.assign(
        32 + (small ? static_cast<std::size_t>(setting.width) * static_cast<std::size_t>(setting.height) : 0U), 0x40);
    writeHeader(memory, setting.width, setting.height);
    *gray = memory.data() + 32;
    return setting.status;
}

std::int32_t fakeRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode)
{
    const FakeChannel& setting = g_fake.channels[channel];
    if (mode != 1 || buffer == nullptr || size != setting.width * setting.height * 3) {
        g_breaches.push_back("RGB24 call with size " + std::to_string(size) + " and mode " + std::to_string(mode));
        return 0;
    }
    if (g_fake.rgbStatus != 0) {
        std::memset(buffer, 0x11, static_cast<std::size_t>(size) + g_fake.overrun);
    }
    if (g_fake.headerChanges) {
        writeHeader(g_gray[channel], setting.width + 1, setting.height + 1);
    }
    return g_fake.rgbStatus;
}

struct RunResult {
    int status;
    std::vector<std::string> lines;
};

RunResult runWith(const Fake& fake)
{
    g_fake = fake;
    g_delegate = nullptr;
    g_stopped = false;
    g_waits.clear();
    g_breaches.clear();
    g_results.clear();
    SdkApi sdk;
    sdk.Start = fakeStart;
    sdk.Stop = fakeStop;
    sdk.SetNewIRFrameDelegate = fakeSetDelegate;
    sdk.MAG_GetOutputBMPdata = fakeGray;
    sdk.MAG_GetOutputBMPdataRGB24 = fakeRgb24;
    const std::filesystem::path path = makeScratchFolder("check-run") / "report.txt";
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    const CheckContext context{out, fakeWait};
    CheckTally tally;
    checkSdkRun(sdk, context, tally);
    const int status = finishCheck(context, tally, true);
    std::fclose(out);
    return {status, textLines(readText(path))};
}

Fake camera(std::int32_t channel, std::int32_t width, std::int32_t height)
{
    Fake fake;
    fake.channels[channel] = {1, width, height};
    return fake;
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
        Fake fake;
        int status;
        std::string line;     // the start of a line naming the cause
        std::string verdict;  // the start of the verdict
    };
    Fake healthy = camera(0, 160, 120);
    Fake silent = healthy;
    silent.callsWhileRunning = 0;
    Fake afterStop = healthy;
    afterStop.callsAfterStop = 12;
    Fake overrun = healthy;
    overrun.overrun = 7;
    Fake headerChanges = healthy;
    headerChanges.headerChanges = true;
    Fake rgbFails = healthy;
    rgbFails.rgbStatus = 0;
    Fake threads = camera(2, 4, 3);
    threads.threads = 4;
    threads.callsWhileRunning = 4000;
    Fake slowStart = healthy;
    slowStart.callsInStart = 250;
    Fake startZero = healthy;
    startZero.startResult = 0x100;
    Fake laterFrameOverruns = camera(0, 2, 2);
    laterFrameOverruns.channels[4] = {5, 8, 8};
    laterFrameOverruns.overrun = 1;
    Fake laterRgbFails = camera(1, 2, 2);
    laterRgbFails.channels[3] = {-1, 3, 3};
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
            EXPECT_NE(
                report.find(" on " + std::to_string(threadCount) + (threadCount == 1 ? " thread\n" : " threads\n")),
                std::string::npos);
        }
        // The same pause as ircapture, then the watch after Stop; nothing longer.
        EXPECT_EQ(g_waits, (std::vector<unsigned>{kStartWaitMs, kCheckStopWatchMs}));
        EXPECT_TRUE(g_breaches.empty()) << g_breaches.front();
        // Each delegate call got its own count, 1 to N, from whichever thread it came.
        std::vector<int> results = g_results;
        std::sort(results.begin(), results.end());
        for (std::size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i], static_cast<int>(i + 1));
        }
    }
}

// The runs above lean on the stand-in's own checks of how it is called: they must fire.
TEST(CheckRun, TheStandInNoticesMisuse)
{
    g_fake = camera(0, 2, 2);
    g_breaches.clear();
    std::int32_t scratch = 5;
    std::uint8_t* gray = nullptr;
    fakeGray(0, &scratch, &gray);
    EXPECT_EQ(g_breaches.size(), 1U);
    std::uint8_t buffer[64];
    fakeRgb24(0, buffer, 13, 1);
    fakeRgb24(0, buffer, 12, 0);
    EXPECT_EQ(g_breaches.size(), 3U);
    fakeRgb24(0, buffer, 12, 1);
    EXPECT_EQ(g_breaches.size(), 3U);
}

TEST(CheckRun, EveryChannelIsAskedAndTheFirstFrameDecides)
{
    Fake fake;
    fake.channels[0] = {7, 0, 0};        // a status but no frame
    fake.channels[1] = {0, 5, 5};        // a frame but status 0: no frame, as ircapture reads it
    fake.channels[2] = {1, 1000, 1000};  // the first frame, out of range
    fake.channels[3] = {1, 9, 9};        // a good frame ircapture would not reach
    fake.channels[4] = {1, -1, 4};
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
    Fake none;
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
    EXPECT_EQ(finishCheck(CheckContext{out, fakeWait}, tally, false), kCheckExitNoSdk);
    std::fclose(out);
    EXPECT_EQ(textLines(readText(path)),
              (std::vector<std::string>{"total: 0 OK, 0 WARN, 1 FAIL, 0 SKIP",
                                        "verdict: ircapture would stop at once with exit status 1: load "
                                        "ThermalSDK.dll: not found; try: install it"}));
}

}  // namespace
