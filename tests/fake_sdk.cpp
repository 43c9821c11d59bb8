/*
 * Keeps the fake SDK's whole state at file scope: the setup, the call log, the delegate, the
 * per-channel gray memory and a microsecond counter. fakeSdkReset must come first, because it
 * copies the setup, fills the gray memory and points processRanClock's now at that counter. The
 * entry points from fakeSdkApi each record a line, and the gray and RGB24 getters add "BREACH ..."
 * lines when the caller breaks the contract; fakeSdkBreaches picks those lines out. fakeWait
 * advances the milliseconds since Start, which decide when frames appear and when the delegate
 * runs. fakeTimePasses moves the process clock, and fakeWaited does both.
 */
#include "fake_sdk.h"

#include "platform/clock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

FakeSdkSetup g_setup;
// Only the calling thread records. The delegate threads from fakeWait share nothing but g_results,
// under g_resultsMutex.
std::vector<std::string> g_calls;
SdkFrameDelegate g_delegate = nullptr;
// Set by Stop and cleared only by fakeSdkReset. In fakeWait it selects callsAfterStop and keeps
// the picture from moving.
bool g_stopped = false;
unsigned g_sinceStartMs = 0;  // the waits since Start
std::vector<int> g_results;
std::mutex g_resultsMutex;
// Per channel: one byte of padding, the 20 header bytes the tool may read, then the pixels, so
// that the header sits at an odd address and a misaligned read would show under the sanitizers.
std::vector<std::uint8_t> g_memory[kChannelCount];
// The pointer handed out as the gray frame is index 21 of the channel's memory.
constexpr std::size_t kPixelOffset = 1 + 20;
// The process's clock (platform/clock.h) as the fake lets it pass, in microseconds.
std::atomic<std::uint64_t> g_clockUs{0};

// The clock's now reads only what fakeSdkReset and fakeTimePasses stored, so no time passes by
// itself.
std::uint64_t fakeClockUs()
{
    return g_clockUs.load();
}

void record(const std::string& call)
{
    g_calls.push_back(call);
}

// memcpy takes the signed value's bits without a cast. Bytes go lowest first: 160 becomes A0 00 00
// 00 and -1 becomes FF FF FF FF.
void storeLittleEndian(std::uint8_t* bytes, std::int32_t value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bits >> (8U * i));
    }
}

void writeHeader(int index, std::int32_t width, std::int32_t height)
{
    std::uint8_t* pixels = g_memory[index].data() + kPixelOffset;
    storeLittleEndian(pixels + kGrayWidthOffset, width);
    storeLittleEndian(pixels + kGrayHeightOffset, height);
}

// Sides outside 1..4096 give zero pixels; 160x120 gives 19200, so a valid RGB24 size is 57600.
std::size_t pixelCount(const ChannelSetup& channel)
{
    if (channel.width < 1 || channel.height < 1 || channel.width > 4096 || channel.height > 4096) {
        return 0;
    }
    return static_cast<std::size_t>(channel.width) * static_cast<std::size_t>(channel.height);
}

bool knownChannel(std::int32_t channel)
{
    return channel >= kFirstChannel && channel <= kLastChannel;
}

// Results are gathered locally and appended under one lock, so threads wait on each other once per
// batch. Their order across threads is whatever the joins allow.
void callDelegate(unsigned times)
{
    std::vector<int> results;
    for (unsigned i = 0; i < times; ++i) {
        results.push_back(g_delegate(nullptr, nullptr));
    }
    const std::lock_guard<std::mutex> lock(g_resultsMutex);
    g_results.insert(g_results.end(), results.begin(), results.end());
}

// Only Start zeroes the wait count, before the atStart hook and the delegate calls that come
// before Start returns.
int fakeStart()
{
    record("Start");
    g_sinceStartMs = 0;
    if (g_setup.atStart != nullptr) {
        g_setup.atStart();
    }
    if (g_delegate != nullptr) {
        callDelegate(g_setup.callsInStart);
    }
    return g_setup.startResult;
}

int fakeStop()
{
    record("Stop");
    g_stopped = true;
    if (g_setup.atStop != nullptr) {
        g_setup.atStop();
    }
    return 1;
}

int fakeSetDelegate(SdkFrameDelegate delegate)
{
    record(delegate == onIR ? "SetNewIRFrameDelegate onIR" : "SetNewIRFrameDelegate other");
    g_delegate = delegate;
    return 1;
}

}  // namespace

// A breach of the cleared-arguments rule is recorded but still answered. An unknown channel
// returns 0 with the outputs untouched. 12345 is left in scratch so that a caller who does not
// clear it shows a breach on the next call. Before firstFrameAfterMs, every channel answers null
// and 0. After that, the status comes from the setup even when it gives no frame.
std::int32_t fakeGetGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray)
{
    record("gray " + std::to_string(channel));
    if (*scratch != 0 || *gray != nullptr) {
        record("BREACH gray arguments not cleared");
    }
    if (!knownChannel(channel)) {
        record("BREACH channel out of range");
        return 0;
    }
    const int index = channel - kFirstChannel;
    const ChannelSetup& setup = g_setup.channels[index];
    *scratch = 12345;  // never to be read by the caller, who must clear it before the next call
    if (g_sinceStartMs < g_setup.firstFrameAfterMs) {
        *gray = nullptr;
        return 0;
    }
    *gray = setup.frame ? g_memory[index].data() + kPixelOffset : nullptr;
    return setup.status;
}

std::int32_t fakeGetRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode)
{
    record("rgb " + std::to_string(channel) + " size=" + std::to_string(size) + " mode=" + std::to_string(mode));
    if (!knownChannel(channel)) {
        record("BREACH channel out of range");
        return 0;
    }
    const ChannelSetup& setup = g_setup.channels[channel - kFirstChannel];
    // The size must be exactly pixels times 3, and mode must be kRgb24Mode, otherwise it is a
    // breach and 0. With rgbStatus 0 the buffer stays untouched.
    if (buffer == nullptr || size <= 0 || mode != kRgb24Mode ||
        static_cast<std::size_t>(size) != pixelCount(setup) * 3U) {
        record("BREACH rgb call with size " + std::to_string(size) + " and mode " + std::to_string(mode));
        return 0;
    }
    if (g_setup.rgbStatus != 0) {
        const std::vector<std::uint8_t> image = fakeRgbImage(static_cast<std::size_t>(size));
        std::memcpy(buffer, image.data(), image.size());
        std::memset(buffer + size, 0xEE, g_setup.overrun);
    }
    if (g_setup.headerChanges) {
        writeHeader(channel - kFirstChannel, setup.width + 1, setup.height + 1);
    }
    return g_setup.rgbStatus;
}

// ranUs runs once more on the real clock before the swap, so the fake starts one microsecond past
// the last time taken. Memory is filled with 0xEE, then the header, then the pixels.
void fakeSdkReset(const FakeSdkSetup& setup)
{
    g_setup = setup;
    g_calls.clear();
    g_delegate = nullptr;
    g_stopped = false;
    g_results.clear();
    // The clock goes on from where it was, and then only as fakeWaited lets it; a microsecond on, so
    // that no call of the delegate's is timed at a clock just made (0 is "none yet" to its times).
    RanClock& clock = processRanClock();
    ranUs(clock);
    {
        const std::lock_guard<std::mutex> held(clock.lock);
        g_clockUs.store(clock.lastUs + 1U);
    }
    clock.now = fakeClockUs;
    for (int index = 0; index < kChannelCount; ++index) {
        const ChannelSetup& fake = setup.channels[index];
        const std::size_t pixels = pixelCount(fake);
        std::vector<std::uint8_t>& memory = g_memory[index];
        memory.assign(kPixelOffset + pixels, 0xEE);
        writeHeader(index, fake.width, fake.height);
        // Every byte value, the line ends and Ctrl-Z among them, so that a text-mode write shows.
        for (std::size_t i = 0; i < pixels; ++i) {
            // For channel index 1, pixel 2 is 15. Because 7 is odd, any 256 consecutive pixels
            // hold every byte value.
            memory[kPixelOffset + i] =
                setup.flat >= 0 ? static_cast<std::uint8_t>(setup.flat)
                                : static_cast<std::uint8_t>((i * 7U + static_cast<std::size_t>(index)) & 0xFFU);
        }
    }
}

SdkApi fakeSdkApi()
{
    SdkApi api;
    api.Start = fakeStart;
    api.Stop = fakeStop;
    api.SetNewIRFrameDelegate = fakeSetDelegate;
    api.MAG_GetOutputBMPdata = fakeGetGray;
    api.MAG_GetOutputBMPdataRGB24 = fakeGetRgb24;
    return api;
}

const std::vector<std::string>& fakeSdkCalls()
{
    return g_calls;
}

std::vector<std::string> fakeSdkBreaches()
{
    std::vector<std::string> breaches;
    for (const std::string& call : g_calls) {
        // rfind from position 0 tests only the prefix.
        if (call.rfind("BREACH", 0) == 0) {
            breaches.push_back(call);
        }
    }
    return breaches;
}

void fakeWait(unsigned milliseconds)
{
    record("wait " + std::to_string(milliseconds));
    // The gate uses the count before this wait. With firstCallAfterMs 3000, a 3000 ms wait from 0
    // calls nothing, and the next wait, from 3000, does.
    const unsigned from = g_sinceStartMs;
    g_sinceStartMs += milliseconds;
    const unsigned calls = g_stopped ? g_setup.callsAfterStop : g_setup.callsWhileRunning;
    if (g_delegate == nullptr || calls == 0 || from < g_setup.firstCallAfterMs) {
        return;
    }
    if (!g_stopped && !g_setup.frozen && g_setup.flat < 0) {
        for (int index = 0; index < kChannelCount; ++index) {
            std::vector<std::uint8_t>& memory = g_memory[index];
            // Bytes wrap from 255 to 0. The padding and header are left as they are.
            for (std::size_t i = kPixelOffset; i < memory.size(); ++i) {
                ++memory[i];
            }
        }
    }
    if (g_setup.threads <= 1) {
        callDelegate(calls);
        return;
    }
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < g_setup.threads; ++t) {
        // The calls are split as evenly as possible, the remainder going to the first threads: 10
        // calls over 3 threads gives 4, 3 and 3.
        threads.emplace_back(callDelegate, calls / g_setup.threads + (t < calls % g_setup.threads ? 1U : 0U));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void fakeTimePasses(unsigned milliseconds)
{
    // In steps the clock takes whole, none of them a stop of the process.
    RanClock& clock = processRanClock();
    for (unsigned left = milliseconds; left > 0;) {
        // Steps never exceed kRanWakeMs. If it were 1000, 2500 ms would pass as 1000, 1000 and
        // 500, with ranUs after each.
        const unsigned step = left < kRanWakeMs ? left : kRanWakeMs;
        g_clockUs += step * 1000ULL;
        ranUs(clock);
        left -= step;
    }
}

unsigned fakeWaited(unsigned milliseconds)
{
    // fakeWait runs first, so its delegate calls see the clock as it was when the wait began.
    fakeWait(milliseconds);
    fakeTimePasses(milliseconds);
    return milliseconds;
}

std::vector<int> fakeDelegateResults()
{
    return g_results;
}

const std::uint8_t* fakeGrayPixels(int channel)
{
    const int index = channel - kFirstChannel;
    // This follows only the setup's frame flag, not firstFrameAfterMs.
    return g_setup.channels[index].frame ? g_memory[index].data() + kPixelOffset : nullptr;
}

std::vector<std::uint8_t> fakeRgbImage(std::size_t bytes)
{
    std::vector<std::uint8_t> image(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Bytes run 1, 6, 11, and so on, wrapping at 256.
        image[i] = static_cast<std::uint8_t>((i * 5U + 1U) & 0xFFU);
    }
    return image;
}
