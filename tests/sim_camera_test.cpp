// The simulated camera's engine, in-process: the contract checks that every whole run of the tool
// leans on (each misuse gives its exact BREACH line, the tool's own order gives none), and the
// misbehaviours that the settings switch on.
#include "sim/camera.h"
#include "sim/scene.h"
#include "sim_lookup.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The test delegates count their calls here; each returns something of its own.
std::atomic<int> g_calls{0};

// Returns 1, 2, 3 and so on, one more than the last result since the last reset. That is the one
// sequence the camera's check takes as 1..N, each once, so a run with this delegate logs "delegate
// calls=N results=1..N".
int countingDelegate(void* /*frame*/, void* /*context*/)
{
    // The pre-increment on the atomic hands each call its own value even when two delegate threads
    // call at once. This is what lets ConcurrentCallsFromLoadThreadsAreCheckedToo expect a clean
    // 1..N.
    return ++g_calls;
}

// Returns 1 on every call. Over N calls the value 1 is met once and repeated N-1 times, which the
// breach line reports as "{N-1} repeated, 0 out of range".
int repeatingDelegate(void* /*frame*/, void* /*context*/)
{
    ++g_calls;
    return 1;
}

// Returns 2, 4, 6 and so on. The results never repeat, yet they are not 1..N, so the expected
// breach names no repeat and nothing out of range, only the wrong set.
int skippingDelegate(void* /*frame*/, void* /*context*/)
{
    return 2 * ++g_calls;
}

// Returns 0 on every call. The expected breach counts each of the N results as out of range and
// none as repeated.
int zeroDelegate(void* /*frame*/, void* /*context*/)
{
    ++g_calls;
    return 0;
}

// Returns INT_MAX on every call. Like the zero delegate, each of the N results is counted out of
// range and none repeated.
int hugeDelegate(void* /*frame*/, void* /*context*/)
{
    ++g_calls;
    return INT_MAX;
}

// Waits, a bounded while, until `done` holds.
template <typename Condition> bool eventually(Condition done)
{
    // Twenty seconds leaves room for a loaded machine. A condition that never holds turns into a
    // failed expectation instead of a test that hangs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        // Polls once a millisecond, so the wait ends soon after the condition starts to hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test starts on a camera reset with an empty settings table and its own log. TearDown resets
// it with no log, so the camera's threads end before the next test begins.
class SimCamera : public ::testing::Test {
  protected:
    void SetUp() override { reset({}); }
    void TearDown() override { cameraReset(tableLookup, nullptr); }

    // A fresh camera with these settings, logging to a new file.
    void reset(const SettingsTable& settings)
    {
        // The settings go in before cameraReset, which is handed tableLookup. The reset then meets
        // this case's table and not the previous one.
        currentTable() = settings;
        // A new scratch folder on each reset keeps one case's log lines out of the next case's.
        logPath_ = makeScratchFolder("sim") / "calls.log";
        // The shared delegate counter starts at zero with each fresh camera. The withCalls
        // expansions and the delegate-result checks rest on that.
        g_calls = 0;
        cameraReset(tableLookup, logPath_.string().c_str());
    }

    // Reads the whole file again on each call, so it shows every line logged up to that moment.
    std::vector<std::string> logLines() const { return textLines(readText(logPath_)); }

    // A line matches when rfind(prefix, 0) finds the prefix at position 0, that is, when the line
    // starts with it.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& line : logLines()) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Only a whole line equal to `line` counts; a prefix match is not enough.
    bool logged(const std::string& line) const
    {
        const std::vector<std::string> lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    fs::path logPath_;
};

// Passes the scratch value as 0 and the pointer as null, the state the camera checks for before
// each gray query. Anything else logs a BREACH line, as the scratch and pointer cases show. The
// frame pointer goes back to the caller only when asked for.
std::int32_t gray(std::int32_t channel, std::uint8_t** frame = nullptr)
{
    std::int32_t scratch = 0;
    std::uint8_t* pointer = nullptr;
    const std::int32_t status = cameraGetGray(channel, &scratch, &pointer);
    if (frame != nullptr) {
        *frame = pointer;
    }
    return status;
}

// The buffer holds at least one byte, so data() is not null even for a size of 0 or below.
// Otherwise a bad size would also raise the null-buffer breach, as in "RGB24 for a frame without
// pixels", where only the size line is expected.
std::int32_t rgb(std::int32_t channel, std::int32_t size, std::int32_t mode = 1)
{
    std::vector<std::uint8_t> buffer(size > 0 ? static_cast<std::size_t>(size) : 1U);
    return cameraGetRgb24(channel, buffer.data(), size, mode);
}

// The default frame is 160x120, and 160 * 120 * 3 = 57600, the size named in the breach lines
// below.
constexpr std::int32_t kDefaultRgbSize = 160 * 120 * 3;

// Starts with `delegate` and stops once it has been called `calls` times.
void runDelegate(SimDelegate delegate, int calls)
{
    // The delegate is set before Start, the order the tool uses.
    cameraSetDelegate(delegate);
    cameraStart();
    // g_calls may pass `calls` before Stop lands, so callers take the final count from g_calls and
    // not from `calls`.
    EXPECT_TRUE(eventually([calls] { return g_calls.load() >= calls; }));
    cameraStop();
}

// "{N}" and "{N-1}" in a line stand for the delegate's calls over the run.
std::string withCalls(std::string line, int calls)
{
    // Each placeholder stands for a count: with 3 calls, "over {N} calls ({N-1} repeated" becomes
    // "over 3 calls (2 repeated".
    const std::pair<std::string, int> marks[] = {{"{N-1}", calls - 1}, {"{N}", calls}};
    for (const auto& mark : marks) {
        // The search starts again from the front after each replacement. This is sound because the
        // digits put in never hold a placeholder.
        for (std::size_t at = line.find(mark.first); at != std::string::npos; at = line.find(mark.first)) {
            line.replace(at, mark.first.size(), std::to_string(mark.second));
        }
    }
    return line;
}

// Each case runs on a fresh camera and must log exactly its listed BREACH lines, in that order,
// and no others.
TEST_F(SimCamera, EachMisuseGivesItsExactBreachLine)
{
    const struct {
        const char* name;
        SettingsTable settings;
        void (*calls)();
        std::vector<std::string> breaches;
    } cases[] = {
        {"gray query before Start", {}, [] { gray(0); }, {"BREACH MAG_GetOutputBMPdata called before Start"}},
        {"RGB24 before Start",
         {},
         [] { rgb(0, kDefaultRgbSize); },
         {"BREACH MAG_GetOutputBMPdataRGB24 called before Start"}},
        {"second Start",
         {},
         [] {
             cameraStart();
             // A second Start while running is reported.
             cameraStart();
             cameraStop();
         },
         {"BREACH Start called a second time"}},
        {"Start after Stop",
         {},
         [] {
             cameraStart();
             cameraStop();
             // A Start after Stop is reported with the same line as a second Start.
             cameraStart();
         },
         {"BREACH Start called a second time"}},
        {"Stop before Start", {}, [] { cameraStop(); }, {"BREACH Stop called before Start"}},
        {"Stop twice",
         {},
         [] {
             cameraStart();
             cameraStop();
             cameraStop();
         },
         {"BREACH Stop called a second time"}},
        {"scratch value not 0",
         {},
         [] {
             cameraStart();
             // Any nonzero scratch value is enough to raise the breach; 5 is one such value.
             std::int32_t scratch = 5;
             std::uint8_t* pointer = nullptr;
             cameraGetGray(0, &scratch, &pointer);
         },
         {"BREACH MAG_GetOutputBMPdata scratch value was not 0 before the call"}},
        {"pointer not null",
         {},
         [] {
             cameraStart();
             std::int32_t scratch = 0;
             std::uint8_t byte = 0;
             // The pointer already aims at a byte, so it is not null before the call.
             std::uint8_t* pointer = &byte;
             cameraGetGray(0, &scratch, &pointer);
         },
         {"BREACH MAG_GetOutputBMPdata pointer was not null before the call"}},
        {"neither cleared, on a channel without a camera",
         {},
         [] {
             cameraStart();
             std::int32_t scratch = -1;
             std::uint8_t byte = 0;
             std::uint8_t* pointer = &byte;
             // Channel 3 has no camera, yet both lines are logged, scratch first and pointer
             // second.
             cameraGetGray(3, &scratch, &pointer);
         },
         {"BREACH MAG_GetOutputBMPdata scratch value was not 0 before the call",
          "BREACH MAG_GetOutputBMPdata pointer was not null before the call"}},
        {"null scratch",
         {},
         [] {
             cameraStart();
             std::uint8_t* pointer = nullptr;
             cameraGetGray(0, nullptr, &pointer);
         },
         {"BREACH MAG_GetOutputBMPdata called with a null scratch"}},
        {"null pointer",
         {},
         [] {
             cameraStart();
             std::int32_t scratch = 0;
             cameraGetGray(0, &scratch, nullptr);
         },
         {"BREACH MAG_GetOutputBMPdata called with a null pointer"}},
        {"channel 5",
         {},
         [] {
             cameraStart();
             // Channels run 0..4, so 5 is one past the top.
             gray(5);
         },
         {"BREACH MAG_GetOutputBMPdata asked for channel 5, outside 0..4"}},
        {"channel -1",
         {},
         [] {
             cameraStart();
             // Negative channels are reported with the same line as ones above the range.
             gray(-1);
         },
         {"BREACH MAG_GetOutputBMPdata asked for channel -1, outside 0..4"}},
        {"RGB24 one byte short",
         {},
         [] {
             cameraStart();
             gray(0);
             // One byte short: 57599 against 160 * 120 * 3 = 57600.
             rgb(0, kDefaultRgbSize - 1);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 size 57599 is not width x height x 3 = 57600"}},
        {"RGB24 size of the gray frame",
         {},
         [] {
             cameraStart();
             gray(0);
             // The gray frame's size, 160 * 120 = 19200, is a third of what RGB24 needs.
             rgb(0, 160 * 120);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 size 19200 is not width x height x 3 = 57600"}},
        {"RGB24 for a frame without pixels",
         {{"SIMCAM_CHANNELS", "0=0x0"}},
         [] {
             cameraStart();
             gray(0);
             // With a 0x0 channel the required size works out to 0, and a size of 0 is still
             // logged, as the expected line shows.
             rgb(0, 0);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 size 0 is not width x height x 3 = 0"}},
        {"RGB24 flag 0",
         {},
         [] {
             cameraStart();
             gray(0);
             // Mode must be exactly 1; 0 and 2 are reported alike.
             rgb(0, kDefaultRgbSize, 0);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 mode 0 is not 1"}},
        {"RGB24 flag 2",
         {},
         [] {
             cameraStart();
             gray(0);
             rgb(0, kDefaultRgbSize, 2);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 mode 2 is not 1"}},
        {"RGB24 null buffer",
         {},
         [] {
             cameraStart();
             gray(0);
             // This call skips the rgb helper so the buffer really is null.
             cameraGetRgb24(0, nullptr, kDefaultRgbSize, 1);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 buffer is null"}},
        {"RGB24 all wrong at once",
         {},
         [] {
             cameraStart();
             gray(0);
             // All three checks run on one call and log in this order: buffer, size, mode.
             cameraGetRgb24(0, nullptr, -3, 9);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 buffer is null",
          "BREACH MAG_GetOutputBMPdataRGB24 size -3 is not width x height x 3 = 57600",
          "BREACH MAG_GetOutputBMPdataRGB24 mode 9 is not 1"}},
        {"RGB24 for a channel not asked",
         {{"SIMCAM_CHANNELS", "0=2x2,1=2x2"}},
         [] {
             cameraStart();
             gray(0);
             // Channel 1 is 2x2, so 12 = 2 * 2 * 3 is the right size. The only breach left is that
             // channel 1 was never queried for gray.
             rgb(1, 12);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 asked for channel 1, which has handed out no frame"}},
        {"RGB24 for a channel that answered null",
         {},
         [] {
             cameraStart();
             // Channel 2 answers the gray query with no frame by default, so it counts as having
             // handed out none.
             gray(2);
             rgb(2, kDefaultRgbSize);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 asked for channel 2, which has handed out no frame"}},
        {"RGB24 for channel 5",
         {},
         [] {
             cameraStart();
             gray(0);
             // For RGB24, channel 5 is reported as having handed out no frame, not as outside 0..4
             // as in the gray query.
             rgb(5, kDefaultRgbSize);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 asked for channel 5, which has handed out no frame"}},
        {"gray query after Stop",
         {},
         [] {
             cameraStart();
             cameraStop();
             // Queries after Stop get their own "after Stop" line, not the "before Start" one.
             gray(0);
         },
         {"BREACH MAG_GetOutputBMPdata called after Stop"}},
        {"RGB24 after Stop",
         {},
         [] {
             cameraStart();
             gray(0);
             cameraStop();
             // RGB24 after Stop is reported even though channel 0 handed out a frame before Stop.
             rgb(0, kDefaultRgbSize);
         },
         {"BREACH MAG_GetOutputBMPdataRGB24 called after Stop"}},
        {"null delegate",
         {},
         [] { cameraSetDelegate(nullptr); },
         {"BREACH SetNewIRFrameDelegate called with a null delegate"}},
        {"delegate results repeat",
         {{"SIMCAM_FPS", "1000"}},
         [] { runDelegate(repeatingDelegate, 3); },
         {"BREACH delegate results over {N} calls are not 1..{N}, each once ({N-1} repeated, 0 out of range)"}},
        {"delegate results skip",
         {{"SIMCAM_FPS", "1000"}},
         [] { runDelegate(skippingDelegate, 3); },
         {"BREACH delegate results over {N} calls are not 1..{N}, each once (0 repeated, 0 out of range)"}},
        {"delegate results 0",
         {{"SIMCAM_FPS", "1000"}},
         [] { runDelegate(zeroDelegate, 2); },
         {"BREACH delegate results over {N} calls are not 1..{N}, each once (0 repeated, {N} out of range)"}},
        {"delegate results too large",
         {{"SIMCAM_FPS", "1000"}},
         [] { runDelegate(hugeDelegate, 2); },
         {"BREACH delegate results over {N} calls are not 1..{N}, each once (0 repeated, {N} out of range)"}},
    };
    // The cases run one after another on the same fixture, each reset with its own settings and
    // log.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        reset(test.settings);
        test.calls();
        cameraReset(tableLookup, nullptr);  // all threads ended: the delegate's count is final
        std::vector<std::string> expected;
        for (const std::string& line : test.breaches) {
            // Placeholders expand only here, after the reset above has ended every delegate
            // thread, so the count cannot move while the expected line is built.
            expected.push_back(withCalls(line, g_calls.load()));
        }
        // Comparing whole vectors checks the count, the order and the exact text at once.
        EXPECT_EQ(linesStartingWith("BREACH"), expected);
    }
}

// The tool's own order of calls breaks no rule, and the log shows each call as the whole runs read it.
TEST_F(SimCamera, TheToolsOwnOrderGivesNoBreach)
{
    // Channel 2 is set to 4x3, and the gray statuses of channels 0 and 1 are set to 0 and 6. Those
    // two answer without a frame, as the log below shows.
    reset({{"SIMCAM_FPS", "1000"}, {"SIMCAM_CHANNELS", "2=4x3"}, {"SIMCAM_GRAY_RC", "0=0,1=6"}});
    // SetNewIRFrameDelegate and Start both answer 1 on success.
    EXPECT_EQ(cameraSetDelegate(countingDelegate), 1);
    EXPECT_EQ(cameraStart(), 1);
    // Three calls wait until the delegate is running, so the closing results line has something to
    // report.
    EXPECT_TRUE(eventually([] { return g_calls.load() >= 3; }));
    EXPECT_EQ(gray(0), 0);
    EXPECT_EQ(gray(1), 6);
    std::uint8_t* frame = nullptr;
    // Channel 2 answers 1 with a frame, which the RGB24 call below needs.
    EXPECT_EQ(gray(2, &frame), 1);
    EXPECT_NE(frame, nullptr);
    // 36 = 4 * 3 * 3 for the 4x3 channel; anything else would be a breach.
    EXPECT_EQ(rgb(2, 36), 1);
    EXPECT_EQ(cameraStop(), 1);
    // Read after Stop. By default no call follows Stop, as NoCallAfterStopByDefault checks, so
    // this is the final count.
    const int calls = g_calls.load();

    std::vector<std::string> lines = logLines();
    // Eight lines: delegate, Start, three gray queries, RGB24, Stop, and the delegate results
    // line.
    ASSERT_EQ(lines.size(), 8U);
    // Only the word "Stop" is kept, because the frame count and busy time after it depend on
    // timing.
    lines[6] = lines[6].substr(0, lines[6].find(' '));  // "Stop frames=... busy_us=..." varies
    const std::vector<std::string> expected = {
        "SetNewIRFrameDelegate delegate=set",
        "Start -> 1",
        "MAG_GetOutputBMPdata channel=0 -> 0 null 0x0",
        "MAG_GetOutputBMPdata channel=1 -> 6 null 0x0",
        "MAG_GetOutputBMPdata channel=2 -> 1 frame 4x3",
        "MAG_GetOutputBMPdataRGB24 channel=2 size=36 mode=1 buffer=set",
        "Stop",
        withCalls("delegate calls={N} results=1..{N}", calls),
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(SimCamera, ConcurrentCallsFromLoadThreadsAreCheckedToo)
{
    // Two threads call the delegate on a 1x1 channel. The check must still see every result once
    // while calls overlap.
    reset({{"SIMCAM_DELEGATE_THREADS", "2"}, {"SIMCAM_CHANNELS", "0=1x1"}});
    // A thousand calls give the two threads room to overlap.
    runDelegate(countingDelegate, 1000);
    const int calls = g_calls.load();
    EXPECT_GE(calls, 1000);
    // The results stay 1..N because each call takes its value from one atomic increment.
    EXPECT_TRUE(logged(withCalls("delegate calls={N} results=1..{N}", calls)));
    EXPECT_TRUE(linesStartingWith("BREACH").empty());
}

TEST_F(SimCamera, UnreadableSettingsAreLoggedFirst)
{
    // Three unreadable settings. Channel 7 lies outside 0..4, so that item is rejected as well as
    // the unreadable rate and delegate mode.
    reset({{"SIMCAM_FPS", "abc"}, {"SIMCAM_DELEGATE", "sometimes"}, {"SIMCAM_CHANNELS", "7=1x1"}});
    // The load line goes in after the reset has read and reported the settings.
    cameraNoteLoad("ThermalSDK.dll");
    // The setting lines come in a fixed order, channels first, and not in the order the table gave
    // them. All of them come before any call's line.
    const std::vector<std::string> expected = {
        "SETTING SIMCAM_CHANNELS item \"7=1x1\" is not CHANNEL=WIDTHxHEIGHT",
        "SETTING SIMCAM_FPS \"abc\" is not a number in range",
        "SETTING SIMCAM_DELEGATE \"sometimes\" is not normal, never or after-stop",
        "load ThermalSDK.dll",
    };
    EXPECT_EQ(logLines(), expected);
}

// Each RGB24 buffer is followed by guard bytes: the overrun fills exactly as many as it is set to.
TEST_F(SimCamera, RgbOverrunWritesExactlyItsBytesPastTheBuffer)
{
    // Each row gives an overrun size, the RGB24 status and the bytes expected past the buffer. The
    // last row shows that with status 0 nothing is written past the buffer even with an overrun of
    // 7 set.
    const struct {
        const char* overrun;
        const char* status;
        std::size_t written;
    } cases[] = {{"0", "1", 0}, {"1", "1", 1}, {"7", "1", 7}, {"4096", "1", 4096}, {"7", "0", 0}};
    // A 6x2 frame needs 6 * 2 * 3 = 36 bytes.
    constexpr std::size_t kSize = std::size_t{6} * 2 * 3;  // a 6x2 frame
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string("overrun ") + test.overrun + ", status " + test.status);
        // Each row gets its own camera with a 6x2 channel 0 and the row's overrun and status.
        reset({{"SIMCAM_CHANNELS", "0=6x2"}, {"SIMCAM_RGB24_OVERRUN", test.overrun}, {"SIMCAM_RGB24_RC", test.status}});
        // 4096 guard bytes cover the largest overrun, and 64 more show that nothing is written
        // past it. Every byte starts as 0x11.
        std::vector<std::uint8_t> buffer(kSize + 4096 + 64, 0x11);
        cameraStart();
        gray(0);
        cameraGetRgb24(0, buffer.data(), static_cast<std::int32_t>(kSize), 1);
        cameraStop();
        std::size_t overrun = 0;
        // Counts the run of 0xEE bytes that starts right after the 36 requested bytes, the mark
        // the test takes for the overrun.
        while (kSize + overrun < buffer.size() && buffer[kSize + overrun] == 0xEE) {
            ++overrun;
        }
        EXPECT_EQ(overrun, test.written);
        // Every byte after the overrun must still hold its 0x11 fill.
        for (std::size_t i = kSize + overrun; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0x11) << "byte " << i;
        }
        // An overrun of N bytes logs one line naming N; no overrun logs nothing.
        const std::vector<std::string> noted = linesStartingWith("overrun");
        if (test.written > 0) {
            EXPECT_EQ(noted, std::vector<std::string>{"overrun " + std::to_string(test.written) +
                                                      " bytes written past the RGB24 buffer"});
        } else {
            EXPECT_TRUE(noted.empty());
        }
        // An overrun is a setting, not a misuse, so no BREACH line is logged.
        EXPECT_TRUE(linesStartingWith("BREACH").empty());
    }
}

// Reads four bytes at frame + offset, low byte first. For example, 07 00 00 00 gives 7.
std::uint32_t headerWord(const std::uint8_t* frame, int offset)
{
    std::uint32_t value = 0;
    // The bytes are taken from the highest down, each shifting what came before up by eight bits.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8U) | frame[offset + i];
    }
    return value;
}

TEST_F(SimCamera, HeaderChangesAfterASuccessfulRgbCallOnly)
{
    const struct {
        const char* changes;
        const char* status;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {{"0", "1", 7, 5}, {"1", "1", 8, 6}, {"1", "0", 7, 5}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string("changes ") + test.changes + ", status " + test.status);
        reset(
            {{"SIMCAM_CHANNELS", "0=7x5"}, {"SIMCAM_HEADER_CHANGES", test.changes}, {"SIMCAM_RGB24_RC", test.status}});
        cameraStart();
        std::uint8_t* frame = nullptr;
        gray(0, &frame);
        ASSERT_NE(frame, nullptr);
        // The words 20 and 16 bytes before the first pixel hold the width and height the test
        // reads.
        EXPECT_EQ(headerWord(frame, -20), 7U);
        EXPECT_EQ(headerWord(frame, -16), 5U);
        // 35 = 7 * 5 gray bytes, copied so they can be compared after the RGB24 call.
        const std::vector<std::uint8_t> pixels(frame, frame + 35);
        // 7 * 5 * 3 = 105, the right size, so any change comes from the setting and not from a
        // breach.
        rgb(0, 7 * 5 * 3);
        EXPECT_EQ(headerWord(frame, -20), test.width);
        EXPECT_EQ(headerWord(frame, -16), test.height);
        EXPECT_EQ(std::vector<std::uint8_t>(frame, frame + 35), pixels);  // only the size changes
        cameraStop();
        const std::vector<std::string> noted = linesStartingWith("header");
        // Only the row whose width changed expects the "header rewritten" line.
        if (test.width != 7U) {
            EXPECT_EQ(noted, std::vector<std::string>{"header channel=0 gray header rewritten to 8x6"});
        } else {
            EXPECT_TRUE(noted.empty());
        }
        EXPECT_TRUE(linesStartingWith("BREACH").empty());
    }
}

TEST_F(SimCamera, DelegateNeverCalledWhileFramesGoOn)
{
    // Frames go on at 1000 a second on two delegate threads, but the delegate is switched off.
    reset({{"SIMCAM_DELEGATE", "never"}, {"SIMCAM_FPS", "1000"}, {"SIMCAM_DELEGATE_THREADS", "2"}});
    cameraSetDelegate(countingDelegate);
    cameraStart();
    // Fifty milliseconds at 1000 frames a second is time for many frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cameraStop();
    // Not one call reached the delegate.
    EXPECT_EQ(g_calls.load(), 0);
    EXPECT_TRUE(logged("delegate never called"));
    // With zero calls the results line reads "1..0".
    EXPECT_TRUE(logged("delegate calls=0 results=1..0"));
    const std::vector<std::string> stop = linesStartingWith("Stop frames=");
    ASSERT_EQ(stop.size(), 1U);
    // The frame count after "Stop frames=" must not be 0.
    EXPECT_NE(stop[0].rfind("Stop frames=0 ", 0), 0U) << stop[0];  // the camera still made frames
}

// A camera slow to start: no channel offers a frame, whatever its status setting, until the time
// set after Start; the delegate is called meanwhile.
TEST_F(SimCamera, NoFrameBeforeTheFirstFrameTime)
{
    // Frames wait 500 after Start; the 550 ms sleep below shows that unit is milliseconds. Channel
    // 0's gray status is set to 7.
    reset({{"SIMCAM_FIRST_FRAME_AFTER", "500"}, {"SIMCAM_FPS", "1000"}, {"SIMCAM_GRAY_RC", "0=7"}});
    cameraSetDelegate(countingDelegate);
    cameraStart();
    std::uint8_t* frame = nullptr;
    // Before the first frame time the query answers 0 with no frame, not the 7 that was set.
    EXPECT_EQ(gray(0, &frame), 0);
    EXPECT_EQ(frame, nullptr);
    // The log still shows the channel's 160x120 size and marks it as starting.
    EXPECT_TRUE(logged("MAG_GetOutputBMPdata channel=0 -> 0 null 160x120 (starting)"));
    // 550 ms passes the 500 ms first-frame time, with 50 ms to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(550));
    EXPECT_GT(g_calls.load(), 0);
    // From then on the status set for channel 0 comes back, with a frame.
    EXPECT_EQ(gray(0, &frame), 7);
    EXPECT_NE(frame, nullptr);
    cameraStop();
    EXPECT_TRUE(linesStartingWith("BREACH").empty());
}

TEST_F(SimCamera, NoCallAfterStopByDefault)
{
    reset({{"SIMCAM_FPS", "1000"}});
    runDelegate(countingDelegate, 2);
    const int calls = g_calls.load();
    // Thirty milliseconds at 1000 frames a second would be about 30 calls if any followed Stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(g_calls.load(), calls);
    EXPECT_TRUE(linesStartingWith("delegate after Stop").empty());
}

TEST_F(SimCamera, DelegateCalledAfterStopUntilAReset)
{
    // "after-stop" keeps calling the delegate after Stop.
    reset({{"SIMCAM_DELEGATE", "after-stop"}, {"SIMCAM_FPS", "1000"}});
    runDelegate(countingDelegate, 2);
    const int atStop = g_calls.load();
    // At least three calls after Stop.
    EXPECT_TRUE(eventually([atStop] { return g_calls.load() >= atStop + 3; }));
    // Kept for reading after the reset, which is given no log.
    const fs::path log = logPath_;
    // The calls after Stop end here, well before two seconds have passed.
    cameraReset(tableLookup, nullptr);  // ends the calls after Stop
    const int atReset = g_calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // No call comes after the reset.
    EXPECT_EQ(g_calls.load(), atReset);
    // Ended by the reset, long before the two seconds' 2000 calls at this rate.
    EXPECT_LT(atReset - atStop, 1000);

    // Each call after Stop is logged with its result; the run's own check ended at Stop.
    const std::vector<std::string> lines = textLines(readText(log));
    std::vector<std::string> after;
    for (const std::string& line : lines) {
        if (line.rfind("delegate after Stop", 0) == 0) {
            after.push_back(line);
        }
    }
    // One line per call after Stop, plus the closing "ended" line.
    ASSERT_EQ(after.size(), static_cast<std::size_t>(atReset - atStop + 1));
    for (int i = 0; i < atReset - atStop; ++i) {
        // The calls after Stop go on numbering from the run's count, so the first returns atStop +
        // 1.
        EXPECT_EQ(after[static_cast<std::size_t>(i)], "delegate after Stop -> " + std::to_string(atStop + i + 1));
    }
    EXPECT_EQ(after.back(), "delegate after Stop ended calls=" + std::to_string(atReset - atStop));
    // The run's results line counts only the atStop calls made before Stop.
    EXPECT_NE(std::find(lines.begin(), lines.end(), withCalls("delegate calls={N} results=1..{N}", atStop)),
              lines.end());
    // Calls after Stop are logged, not counted as breaches.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("BREACH", 0), std::string::npos) << line;
    }
}

TEST_F(SimCamera, CallsAfterStopEndByThemselvesAfterTwoSeconds)
{
    // Fifty frames a second makes two seconds about a hundred calls.
    reset({{"SIMCAM_DELEGATE", "after-stop"}, {"SIMCAM_FPS", "50"}});
    runDelegate(countingDelegate, 1);
    const auto stopped = std::chrono::steady_clock::now();
    // Waits, up to the twenty-second bound, for the calls after Stop to end by themselves.
    ASSERT_TRUE(eventually([this] { return !linesStartingWith("delegate after Stop ended").empty(); }));
    const auto took = std::chrono::steady_clock::now() - stopped;
    // 1900 ms and not 2000 allows for the clocks of the test and the camera.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    const std::vector<std::string> ended = linesStartingWith("delegate after Stop ended calls=");
    ASSERT_EQ(ended.size(), 1U);
    // The number after "calls=" is parsed from the end of the line.
    const int calls = std::stoi(ended[0].substr(std::strlen("delegate after Stop ended calls=")));
    // At 50 frames a second for two seconds, give or take what a loaded machine loses.
    EXPECT_GE(calls, 50);
    EXPECT_LE(calls, 100);
}

TEST_F(SimCamera, StartMovesTheProcessToTheFolderSet)
{
    // The starting folder is kept so the test process can go back to it after each case.
    const fs::path before = fs::current_path();
    const fs::path target = makeScratchFolder("sim-chdir");
    const fs::path missing = target / "missing";
    const struct {
        fs::path folder;
        bool moves;
    } cases[] = {{{}, false}, {target, true}, {missing, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.folder.string());
        SettingsTable settings;
        if (!test.folder.empty()) {
            settings.emplace_back("SIMCAM_CHDIR", test.folder.string());
        }
        reset(settings);
        cameraStart();
        // Read between Start and Stop, while any move is in force.
        const fs::path now = fs::current_path();
        cameraStop();
        // Going back before any assertion keeps a failed case from leaving the process in another
        // folder.
        fs::current_path(before);
        // fs::equivalent compares the folders themselves, not how their paths are spelled.
        EXPECT_EQ(fs::equivalent(now, target), test.moves);
        EXPECT_EQ(linesStartingWith("chdir"),
                  test.moves ? std::vector<std::string>{"chdir " + target.string()} : std::vector<std::string>{});
        const std::vector<std::string> problems = linesStartingWith("SETTING");
        if (test.folder == missing) {
            ASSERT_EQ(problems.size(), 1U);
            // Only the start of the line is checked, since the rest is the system's error text.
            EXPECT_EQ(problems[0].rfind(
                          "SETTING SIMCAM_CHDIR \"" + missing.string() + "\" cannot be made the current folder: ", 0),
                      0U);
        } else {
            EXPECT_TRUE(problems.empty());
        }
    }
}

}  // namespace

// SIMCAM_FAULT: a hang at each point holds the tool's order of calls exactly there (the log names
// the fault and shows no later call) until a reset ends it. The delegate's thread hangs before
// its first call, so the delegate is never called and Stop, which waits for that thread, hangs.
TEST_F(SimCamera, EachFaultPointHangsInItsOwnCall)
{
    // Each point names where the hang is set. lastCall is the line expected just before the
    // fault's line: for "start" that is the delegate line, since the hung Start logs nothing of
    // its own.
    const struct {
        const char* point;
        const char* lastCall;  // the last line logged before the fault's; null: any (another thread's)
    } cases[] = {
        {"load", "load ThermalSDK.dll"},
        {"set-delegate", "SetNewIRFrameDelegate delegate=set"},
        {"start", "SetNewIRFrameDelegate delegate=set"},
        {"gray0", "Start -> 1"},
        {"gray2", "MAG_GetOutputBMPdata channel=1 -> 0 null 0x0"},
        {"gray4", "MAG_GetOutputBMPdata channel=3 -> 0 null 0x0"},
        {"rgb24", "MAG_GetOutputBMPdata channel=0 -> 1 frame 160x120"},
        {"stop", "MAG_GetOutputBMPdata channel=4 -> 0 null 0x0"},
        {"delegate", nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.point);
        // Each row hangs at its own point.
        reset({{"SIMCAM_FAULT", std::string(test.point) + "=hang"}});
        std::atomic<bool> released{false};
        std::atomic<bool> finished{false};
        // The tool's order of calls, given up at the first call after the hang has been ended.
        std::thread run([&released, &finished] {
            cameraNoteLoad("ThermalSDK.dll");
            const std::function<void()> calls[] = {
                [] { cameraSetDelegate(countingDelegate); },
                [] { cameraStart(); },
                [] { gray(0); },
                [] { rgb(0, kDefaultRgbSize); },
                [] { gray(1); },
                [] { gray(2); },
                [] { gray(3); },
                [] { gray(4); },
                [] { cameraStop(); },
            };
            for (const auto& call : calls) {
                // Once released, the calls still to come are skipped, so the thread ends soon
                // after the reset frees the hung call.
                if (!released.load()) {
                    call();
                }
            }
            finished.store(true);
        });
        const std::string fault = std::string("fault ") + test.point + " hang";
        // The hang is reached once its fault line is logged.
        EXPECT_TRUE(eventually([this, &fault] { return logged(fault); }));
        // A call that did not hang would have let the thread finish within these 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(finished.load());
        const std::vector<std::string> lines = logLines();
        const auto at = std::find(lines.begin(), lines.end(), fault);
        ASSERT_NE(at, lines.end());
        if (test.lastCall != nullptr) {
            ASSERT_NE(at, lines.begin());
            // The previous line is the last call that went through before the hung one.
            EXPECT_EQ(*(at - 1), test.lastCall);
            ASSERT_NE(at + 1, lines.end());
            // After the fault line comes only the "hanging pid=" line.
            EXPECT_EQ((at + 1)->rfind("hanging pid=", 0), 0U);
            EXPECT_EQ(at + 2, lines.end());
        } else {
            // The calls go on without frames, up to Stop, which waits for the hung thread.
            EXPECT_TRUE(eventually([this] { return logged("MAG_GetOutputBMPdata channel=4 -> 0 null 0x0"); }));
            EXPECT_EQ(g_calls.load(), 0);
            // Stop waits for the hung delegate thread, so it never logs.
            EXPECT_TRUE(linesStartingWith("Stop").empty());
        }
        // Set before the reset, so the freed call is the last one the thread makes.
        released.store(true);
        // The reset ends the hang.
        cameraReset(tableLookup, nullptr);
        run.join();
    }
}

// The faults that end the process, each once, in a child that runs the test again.
TEST_F(SimCamera, FaultsThatEndTheProcessEndIt)
{
    // Death tests run in a child that runs the test again. The threadsafe style is the gtest style
    // for processes that have started threads, as the camera does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each check starts a fresh camera whose Start fires the given fault.
    const auto startWith = [this](const char* fault) {
        reset({{"SIMCAM_FAULT", fault}});
        cameraStart();
    };
    // The exit code is the one the fault names: 7 here, 0 below.
    EXPECT_EXIT(startWith("start=exit:7"), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(startWith("start=exit:0"), testing::ExitedWithCode(0), "");
    EXPECT_DEATH(startWith("start=crash"), "");
    EXPECT_DEATH(startWith("start=abort"), "");
#if defined(_WIN32)
    // Under Wine a stack overflow without a handler may end the process with status 0: it ends, all the same.
    EXPECT_EXIT(
        startWith("start=overflow"), [](int) { return true; }, "");
#else
    // Off Windows, a stack overflow is expected to end the process by a signal, which EXPECT_DEATH
    // accepts.
    EXPECT_DEATH(startWith("start=overflow"), "");
#endif
    // Nothing fires where no fault is set.
    reset({{"SIMCAM_FAULT", "stop=crash"}});
    // A fault set at Stop leaves Start and the gray query answering as usual.
    EXPECT_EQ(cameraStart(), 1);
    EXPECT_EQ(gray(0), 1);
}

// SIMCAM_PICTURE: two queries of one channel, with frames between them unless the row says not,
// and what their gray and RGB24 pixels show.
TEST_F(SimCamera, PictureSettingDecidesWhatThePixelsShow)
{
    // Rows give the settings, whether frames pass between the two queries, whether the pixels
    // should differ, and a level that every gray pixel must equal, or -1 for the scene's own
    // pixels.
    const struct {
        const char* name;
        SettingsTable settings;
        bool framesBetween;
        bool changes;
        int level;  // every gray pixel's, or -1: the scene's
    } cases[] = {
        {"default", {}, true, true, -1},
        {"live", {{"SIMCAM_PICTURE", "live"}}, true, true, -1},
        {"live, both queries in one frame", {{"SIMCAM_PICTURE", "live"}, {"SIMCAM_FPS", "1"}}, false, true, -1},
        {"frozen", {{"SIMCAM_PICTURE", "frozen"}}, true, false, -1},
        {"the ramp stays the same", {{"SIMCAM_SCENE", "ramp"}}, true, false, -1},
        {"blank", {{"SIMCAM_PICTURE", "blank"}}, true, false, 0},
        {"saturated", {{"SIMCAM_PICTURE", "saturated"}}, true, false, 255},
        {"flat=77", {{"SIMCAM_PICTURE", "flat=77"}}, true, false, 77},
    };
    constexpr std::size_t kPixels = std::size_t{160} * 120;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SettingsTable settings = test.settings;
        settings.emplace_back("SIMCAM_FPS", "1000");  // a row's own rate comes first and wins
        reset(settings);
        cameraSetDelegate(countingDelegate);
        cameraStart();
        std::vector<std::uint8_t> grays[2];
        std::vector<std::uint8_t> rgbs[2];
        for (int query = 0; query < 2; ++query) {
            // Two more delegate calls make sure frames passed between the queries. The "one frame"
            // row skips this and runs at 1 frame a second.
            if (query == 1 && test.framesBetween) {
                const int calls = g_calls.load();
                // The delegate goes on being called, whatever the picture.
                EXPECT_TRUE(eventually([calls] { return g_calls.load() >= calls + 2; }));
            }
            std::uint8_t* frame = nullptr;
            ASSERT_EQ(gray(0, &frame), 1);
            // A copy of the frame is taken now, before the second query.
            grays[query].assign(frame, frame + kPixels);
            rgbs[query].resize(kPixels * 3);
            // Each query's RGB24 pixels go into their own vector for the comparison after Stop.
            ASSERT_EQ(cameraGetRgb24(0, rgbs[query].data(), kDefaultRgbSize, 1), 1);
        }
        cameraStop();
        // Both the gray and the RGB24 pixels must differ between queries exactly when the row says
        // they change.
        EXPECT_EQ(grays[0] != grays[1], test.changes);
        EXPECT_EQ(rgbs[0] != rgbs[1], test.changes);
        if (test.level >= 0) {
            std::uint8_t colour[3] = {};
            // paletteColour gives the RGB24 bytes expected for a gray level.
            paletteColour(static_cast<std::uint8_t>(test.level), colour);
            for (std::size_t i = 0; i < kPixels; ++i) {
                // Every pixel of the second query must be at the level, in gray and in all three
                // colour bytes.
                ASSERT_EQ(grays[1][i], test.level) << "pixel " << i;
                for (std::size_t k = 0; k < 3; ++k) {
                    ASSERT_EQ(rgbs[1][3 * i + k], colour[k]) << "pixel " << i;
                }
            }
        }
        EXPECT_TRUE(linesStartingWith("BREACH").empty());
    }
}

// SIMCAM_FAULT=POINT=print: a line on each standard stream, and the call goes on.
TEST_F(SimCamera, PrintFaultWritesToBothStreamsAndTheCallAnswers)
{
    // "print" writes one line to each standard stream, and Start still answers.
    reset({{"SIMCAM_FAULT", "start=print"}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Both streams are captured around Start alone.
    const int status = cameraStart();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "SimCamera debug: start\n");
    EXPECT_EQ(err, "SimCamera debug: start\n");
    // The fault line comes before Start's own line in the log.
    const std::vector<std::string> expected = {"fault start print", "Start -> 1"};
    EXPECT_EQ(logLines(), expected);
}

#if !defined(_WIN32)
// The faults that close the process's descriptors, change its group or never return run in a
// forked child, which ends with what `body` gives; the test process keeps its own.
int exitOfChild(const std::function<int()>& body)
{
    // _exit in the child skips the parent's atexit handlers and stdio flushing, so the child ends
    // with just body's result.
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // -1 stands for a child that did not exit normally, such as one killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isOpen(int descriptor)
{
    // F_GETFD fails with -1 on a descriptor that is not open.
    return fcntl(descriptor, F_GETFD) != -1;
}

TEST_F(SimCamera, CloseFdsFaultClosesTheCallersDescriptorsAndTheCallAnswers)
{
    // Each number the child gives names the first thing that went wrong.
    EXPECT_EQ(exitOfChild([this] {
                  int ends[2] = {-1, -1};
                  const int file = open("/dev/null", O_WRONLY);
                  // The file must sit above 2, among the descriptors the fault closes. Code 10
                  // means the setup failed.
                  if (pipe(ends) != 0 || file < 3 || !isOpen(file)) {
                      return 10;
                  }
                  reset({{"SIMCAM_FAULT", "start=close-fds"}});
                  if (cameraStart() != 1) {
                      return 11;
                  }
                  // The file and both pipe ends must be closed, while 0 and 2 stay open.
                  if (isOpen(file) || isOpen(ends[0]) || isOpen(ends[1]) || !isOpen(0) || !isOpen(2)) {
                      return 12;
                  }
                  const std::vector<std::string> expected = {"fault start close-fds", "closed every descriptor above 2",
                                                             "Start -> 1"};
                  // The log shows the fault, then the closing, then Start's own line.
                  return logLines() == expected ? 0 : 13;
              }),
              0);
}

// A caller that holds its folder by descriptor finds the temporary folder behind that number.
TEST_F(SimCamera, CloseFdsOpenFolderFaultPutsAnotherFolderBehindTheFreedNumber)
{
    const fs::path own = makeScratchFolder("sim-own");
    const fs::path other = makeScratchFolder("sim-tmp");
    EXPECT_EQ(exitOfChild([this, &own, &other] {
                  // After closefrom(3) the lowest free number is 3, so the next open takes it.
                  closefrom(3);  // whatever the test process was given: the folder is held as 3
                  const int held = open(own.c_str(), O_RDONLY | O_DIRECTORY);
                  // TMPDIR points at the second scratch folder, which the log names as the folder
                  // opened.
                  if (held != 3 || setenv("TMPDIR", other.c_str(), 1) != 0) {
                      return 10;
                  }
                  reset({{"SIMCAM_FAULT", "start=close-fds-open-folder"}});
                  if (cameraStart() != 1) {
                      return 11;
                  }
                  struct stat behind {};
                  struct stat expected {};
                  // The same inode on the same device means the same folder now sits behind
                  // descriptor 3.
                  if (fstat(held, &behind) != 0 || stat(other.c_str(), &expected) != 0 ||
                      behind.st_ino != expected.st_ino || behind.st_dev != expected.st_dev || isOpen(held + 1)) {
                      return 12;
                  }
                  const std::vector<std::string> lines = {
                      "fault start close-fds-open-folder", "closed every descriptor above 2",
                      "opened folder " + other.string() + " as descriptor 3", "Start -> 1"};
                  return logLines() == lines ? 0 : 13;
              }),
              0);
}

TEST_F(SimCamera, LeaveGroupHangFaultLeavesTheGroupAndHangsUntilAReset)
{
    EXPECT_EQ(exitOfChild([this] {
                  // A process that already leads its own group could not show that it left one.
                  if (getpgrp() == getpid()) {
                      return 10;  // already a group of its own: nothing to see
                  }
                  reset({{"SIMCAM_FAULT", "start=leave-group-hang"}});
                  std::atomic<bool> finished{false};
                  // Start runs on a thread of its own, since it hangs.
                  std::thread call([&finished] {
                      cameraStart();
                      finished = true;
                  });
                  // The hanging line carries this child's own pid.
                  const std::string hanging = "hanging pid=" + std::to_string(getpid());
                  const bool hung = eventually([this, &hanging] { return logged(hanging); }) && !finished.load();
                  // Read while the hang lasts: the process now leads its own group.
                  const bool left = getpgrp() == getpid();
                  // The reset ends the hang so the thread can be joined.
                  cameraReset(tableLookup, nullptr);
                  call.join();
                  if (!hung) {
                      return 11;
                  }
                  return left ? 0 : 12;
              }),
              0);
}

// The new process is in a session of its own and outlives the call; the test ends it.
TEST_F(SimCamera, GrandchildFaultStartsALastingProcessInItsOwnSession)
{
    reset({{"SIMCAM_FAULT", "start=grandchild"}});
    EXPECT_EQ(cameraStart(), 1);
    const std::vector<std::string> lines = linesStartingWith("grandchild ");
    ASSERT_EQ(lines.size(), 1U);
    // The pid follows "grandchild " on the one line logged for it.
    const pid_t grandchild = static_cast<pid_t>(std::stol(lines[0].substr(std::strlen("grandchild "))));
    ASSERT_GT(grandchild, 0);
    // A process whose session id equals its pid leads its own session.
    EXPECT_TRUE(eventually([grandchild] { return getsid(grandchild) == grandchild; }));
    // The test's own session is a different one.
    EXPECT_NE(getsid(0), grandchild);
    EXPECT_TRUE(logged("Start -> 1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // WNOHANG returning 0 means the process exists and has not ended.
    EXPECT_EQ(waitpid(grandchild, nullptr, WNOHANG), 0);  // still alive
    // The test ends the process and reaps it, so it does not outlive the test.
    kill(grandchild, SIGKILL);
    waitpid(grandchild, nullptr, 0);
}

// The flood never returns: a child floods a pipe, and the test reads a good deal of it.
TEST_F(SimCamera, FloodFaultWritesWithoutANewlineAndNeverReturns)
{
    reset({{"SIMCAM_FAULT", "start=flood"}});
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only the pipe above 2, as descriptor 3: nothing else of the test process's is flooded.
        dup2(ends[1], 3);
        closefrom(4);
        cameraStart();
        // Reached only if the flood returns.
        _exit(1);
    }
    // The parent closes its write end, so a read sees end of file if the child dies.
    close(ends[1]);
    std::size_t total = 0;
    bool newline = false;
    std::vector<char> buffer(65536);
    pollfd ready{ends[0], POLLIN, 0};
    // Reads until 4 MiB has come, or until no data arrives for 20 seconds.
    while (total < (std::size_t{4} << 20U) && poll(&ready, 1, 20000) == 1) {
        const ssize_t got = read(ends[0], buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        // Only the bytes just read are searched for a newline.
        newline = newline || std::find(buffer.begin(), buffer.begin() + got, '\n') != buffer.begin() + got;
        total += static_cast<std::size_t>(got);
    }
    // After 4 MiB the child is still running, so the flood has not returned.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);  // still writing
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ends[0]);
    // 4 << 20 is 4194304 bytes, 4 MiB.
    EXPECT_GE(total, std::size_t{4} << 20U);
    EXPECT_FALSE(newline);
    // The flood names descriptor 3, the only one open above 2 in the child.
    const std::vector<std::string> expected = {"fault start flood", "flooding descriptors 3"};
    EXPECT_EQ(logLines(), expected);
}
#endif
