#include "camera.h"

#include "call_log.h"
#include "faults.h"
#include "output.h"
#include "scene.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How long a broken SDK (SIMCAM_DELEGATE=after-stop) goes on calling the delegate after Stop.
constexpr std::chrono::seconds kCallsAfterStop{2};

// When SIMCAM_FAULT=delegate=... fires on the camera's thread, after Start.
constexpr std::chrono::milliseconds kDelegateFaultDelay{500};

// The camera's one lifecycle: Start once, then Stop once; nothing is asked before or after.
enum class Phase { Loaded, Started, Stopped };

// Never destroyed: threads that the caller never stopped, and the broken SDK's calls after Stop,
// may still be running while the process exits, and use all of this.
struct Camera {
    std::mutex settingsMutex;
    std::unique_ptr<Settings> settings;  // read at the first call, or by a reset

    std::mutex mutex;  // everything below but the atomics
    std::condition_variable wake;
    std::atomic<Phase> phase{Phase::Loaded};  // changed under the mutex; the load threads read it freely
    ChannelOutput outputs[kSimChannels];
    std::vector<std::thread> threads;  // the frame thread and the load threads, from Start to Stop
    bool callingAfterStop = false;     // the broken SDK's thread after Stop is running
    bool endCallsAfterStop = false;    // a reset asks it to end now
    std::atomic<std::uint32_t> frame{0};
    // Time spent inside the two image calls, which do the simulator's real work: logged at Stop, so
    // that a benchmark can tell the SDK's time from the caller's.
    std::atomic<long long> busyMicroseconds{0};
};

Camera& camera()
{
    static Camera* const state = new Camera;
    return *state;
}

const char* environmentLookup(const char* name)
{
    return std::getenv(name);
}

// Replaces the settings and logs those that could not be read. Called with settingsMutex held.
void loadSettings(Camera& state, SimLookup lookup, const char* logPath)
{
    state.settings = std::make_unique<Settings>(readSettings(lookup));
    if (logPath != nullptr) {
        state.settings->logPath = logPath;
    }
    logTo(state.settings->logPath);
    for (const std::string& problem : state.settings->problems) {
        logLine("SETTING %s", problem.c_str());
    }
}

const Settings& currentSettings()
{
    Camera& state = camera();
    const std::lock_guard<std::mutex> lock(state.settingsMutex);
    if (!state.settings) {
        loadSettings(state, environmentLookup, nullptr);
    }
    return *state.settings;
}

class BusyTimer {
  public:
    BusyTimer() = default;
    BusyTimer(const BusyTimer&) = delete;
    BusyTimer& operator=(const BusyTimer&) = delete;
    ~BusyTimer()
    {
        const auto spent = std::chrono::steady_clock::now() - started_;
        camera().busyMicroseconds.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
    }

  private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Fires the fault set for `point`, if any; true when the call must give up.
bool faultAt(FaultPoint point)
{
    return fireFault(point, currentSettings().faults[static_cast<int>(point)]);
}

bool started()
{
    return camera().phase.load() == Phase::Started;
}

// The camera's own thread: one frame every 1/fps seconds, the delegate called for each unless the
// camera delivers nothing.
void frameThread(int framesPerSecond, bool callsDelegate)
{
    Camera& state = camera();
    const auto period = std::chrono::microseconds(1000000 / framesPerSecond);
    auto next = std::chrono::steady_clock::now();
    if (currentSettings().faults[static_cast<int>(FaultPoint::Delegate)].kind != FaultKind::None) {
        // Well after Start has returned: the fault is the thread's own, in the caller's pause.
        std::this_thread::sleep_for(kDelegateFaultDelay);
        if (faultAt(FaultPoint::Delegate)) {
            return;
        }
    }
    const Timeline timeline = currentSettings().timeline;
    std::unique_lock<std::mutex> lock(state.mutex);
    while (started()) {
        lock.unlock();
        timelineStep(timeline, timelineMs());
        if (timelineDelivers(timeline, timelineMs())) {
            state.frame.fetch_add(1U);
            if (callsDelegate) {
                callDelegate();
            }
        }
        lock.lock();
        // Frames due while the process was stopped (Ctrl+Z) are gone, as a camera's are, not a burst.
        next = std::max(next + period, std::chrono::steady_clock::now());
        state.wake.wait_until(lock, next, [] { return !started(); });
    }
}

void loadThread()
{
    loadDelegate(started);
}

// A broken SDK: calls the delegate at the frame rate for a while after Stop has returned. Its
// results are only logged: the run's check was made at Stop. The thread is detached, so that a
// process may end while it runs; it uses nothing that the process's exit destroys.
void callAfterStop(SimDelegate delegate, int framesPerSecond)
{
    Camera& state = camera();
    const auto period = std::chrono::microseconds(1000000 / framesPerSecond);
    const auto end = std::chrono::steady_clock::now() + kCallsAfterStop;
    auto next = std::chrono::steady_clock::now();
    unsigned calls = 0;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        next += period;
        if (next > end || state.wake.wait_until(lock, next, [&state] { return state.endCallsAfterStop; })) {
            break;
        }
        lock.unlock();
        const int result = delegate(nullptr, nullptr);
        ++calls;
        logLine("delegate after Stop -> %d", result);
        lock.lock();
    }
    logLine("delegate after Stop ended calls=%u", calls);
    state.callingAfterStop = false;
    state.wake.notify_all();
}

// Stops the frame and load threads; the caller has checked that the camera runs.
void joinThreads(std::unique_lock<std::mutex>& lock)
{
    Camera& state = camera();
    state.phase.store(Phase::Stopped);
    std::vector<std::thread> threads;
    threads.swap(state.threads);
    lock.unlock();
    state.wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Checks that the SDK is running for a query; logs a breach otherwise.
bool runningForQuery(const char* call)
{
    const Phase phase = camera().phase.load();
    if (phase == Phase::Loaded) {
        logLine("BREACH %s called before Start", call);
        return false;
    }
    if (phase == Phase::Stopped) {
        logLine("BREACH %s called after Stop", call);
        return false;
    }
    return true;
}

// Start's SIMCAM_CHDIR: an SDK that moves the process to another folder.
void changeFolder(const std::string& folder)
{
    std::error_code error;
    std::filesystem::current_path(folder, error);
    if (error) {
        logLine("SETTING SIMCAM_CHDIR \"%s\" cannot be made the current folder: %s", folder.c_str(),
                error.message().c_str());
    } else {
        logLine("chdir %s", folder.c_str());
    }
}

}  // namespace

void cameraNoteLoad(const char* library)
{
    currentSettings();
    logLine("load %s", library);
    faultAt(FaultPoint::Load);
}

int cameraSetDelegate(SimDelegate delegate)
{
    currentSettings();
    logLine("SetNewIRFrameDelegate delegate=%s", delegate != nullptr ? "set" : "null");
    if (delegate == nullptr) {
        logLine("BREACH SetNewIRFrameDelegate called with a null delegate");
    }
    if (faultAt(FaultPoint::SetDelegate)) {
        return 0;
    }
    setDelegate(delegate);
    return 1;
}

int cameraStart()
{
    const Settings& settings = currentSettings();
    if (faultAt(FaultPoint::Start)) {
        return 0;
    }
    Camera& state = camera();
    const std::lock_guard<std::mutex> lock(state.mutex);
    const int status = settings.startStatus;
    logLine("Start -> %d", status);
    if (state.phase.load() != Phase::Loaded) {
        logLine("BREACH Start called a second time");
        return status;
    }
    state.phase.store(Phase::Started);
    timelineBegin();
    if (!settings.startFolder.empty()) {
        changeFolder(settings.startFolder);
    }
    const bool delivers = settings.delegateMode != DelegateMode::Never;
    if (!delivers) {
        logLine("delegate never called");
    }
    const int loadThreads = delivers ? settings.loadThreads : 0;
    beginDelegateCheck(loadThreads);
    state.threads.emplace_back(frameThread, settings.framesPerSecond, delivers);
    for (int i = 0; i < loadThreads; ++i) {
        state.threads.emplace_back(loadThread);
    }
    return status;
}

int cameraStop()
{
    // Copied: a Stop that waits for a hung frame thread is released by a reset, which replaces the
    // settings under it.
    const Settings settings = currentSettings();  // NOLINT(performance-unnecessary-copy-initialization)
    if (faultAt(FaultPoint::Stop)) {
        return 0;
    }
    Camera& state = camera();
    std::unique_lock<std::mutex> lock(state.mutex);
    const Phase phase = state.phase.load();
    if (phase != Phase::Started) {
        logLine("Stop");
        logLine(phase == Phase::Stopped ? "BREACH Stop called a second time" : "BREACH Stop called before Start");
        return 0;
    }
    joinThreads(lock);
    logLine("Stop frames=%u busy_us=%lld", state.frame.load(), state.busyMicroseconds.load());
    logDelegateCheck();
    const SimDelegate delegate = currentDelegate();
    if (settings.delegateMode == DelegateMode::AfterStop && delegate != nullptr) {
        lock.lock();
        state.callingAfterStop = true;
        state.endCallsAfterStop = false;
        std::thread(callAfterStop, delegate, settings.framesPerSecond).detach();
    }
    return 1;
}

std::int32_t cameraGetGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray)
{
    const Settings& settings = currentSettings();
    if (channel >= 0 && channel < kSimChannels &&
        faultAt(static_cast<FaultPoint>(static_cast<int>(FaultPoint::Gray0) + channel))) {
        return 0;
    }
    const BusyTimer timer;
    Camera& state = camera();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (scratch == nullptr || gray == nullptr) {
        logLine("MAG_GetOutputBMPdata channel=%d -> 0", channel);
        logLine("BREACH MAG_GetOutputBMPdata called with a null %s", scratch == nullptr ? "scratch" : "pointer");
        return 0;
    }
    const bool scratchClear = *scratch == 0;
    const bool pointerClear = *gray == nullptr;
    if (!runningForQuery("MAG_GetOutputBMPdata")) {
        *gray = nullptr;
        return 0;
    }
    if (channel < kFirstChannel || channel > kLastChannel) {
        logLine("MAG_GetOutputBMPdata channel=%d -> 0", channel);
        logLine("BREACH MAG_GetOutputBMPdata asked for channel %d, outside %d..%d", channel,
                static_cast<int>(kFirstChannel), static_cast<int>(kLastChannel));
        *gray = nullptr;
        return 0;
    }
    const ChannelSetting& setting = settings.channels[channel];
    // A camera that is still starting offers no frame on any channel, whatever its status would be.
    const bool offers = timelineOffers(settings.timeline, timelineMs());
    std::int32_t status = setting.camera && offers ? 1 : 0;
    if (setting.camera && offers) {
        ChannelOutput& output = state.outputs[channel];
        fillOutput(output, setting, settings, state.frame.load());
        *gray = output.memory.data() + kHeaderBytes;
        // Whatever the SDK stores here, the tool must not rely on it; make it visible.
        *scratch = pixelsOf(setting.width, setting.height);
    } else {
        *gray = nullptr;
    }
    if (setting.statusSet && offers) {
        status = setting.status;
    }
    logLine("MAG_GetOutputBMPdata channel=%d -> %d %s %dx%d%s", channel, status, *gray != nullptr ? "frame" : "null",
            setting.width, setting.height, offers ? "" : " (starting)");
    if (!scratchClear) {
        logLine("BREACH MAG_GetOutputBMPdata scratch value was not 0 before the call");
    }
    if (!pointerClear) {
        logLine("BREACH MAG_GetOutputBMPdata pointer was not null before the call");
    }
    return status;
}

std::int32_t cameraGetRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode)
{
    const Settings& settings = currentSettings();
    if (faultAt(FaultPoint::Rgb24)) {
        return 0;
    }
    const BusyTimer timer;
    Camera& state = camera();
    const std::lock_guard<std::mutex> lock(state.mutex);
    logLine("MAG_GetOutputBMPdataRGB24 channel=%d size=%d mode=%d buffer=%s", channel, size, mode,
            buffer != nullptr ? "set" : "null");
    if (!runningForQuery("MAG_GetOutputBMPdataRGB24")) {
        return 0;
    }
    if (channel < kFirstChannel || channel > kLastChannel || !state.outputs[channel].valid) {
        logLine("BREACH MAG_GetOutputBMPdataRGB24 asked for channel %d, which has handed out no frame", channel);
        return 0;
    }
    ChannelOutput& output = state.outputs[channel];
    const std::int64_t expected = static_cast<std::int64_t>(pixelsOf(output.width, output.height)) * 3;
    bool fine = true;
    if (buffer == nullptr) {
        logLine("BREACH MAG_GetOutputBMPdataRGB24 buffer is null");
        fine = false;
    }
    if (expected == 0 || size != expected) {
        logLine("BREACH MAG_GetOutputBMPdataRGB24 size %d is not width x height x 3 = %lld", size,
                static_cast<long long>(expected));
        fine = false;
    }
    if (mode != 1) {
        logLine("BREACH MAG_GetOutputBMPdataRGB24 mode %d is not 1", mode);
        fine = false;
    }
    if (!fine) {
        return 0;
    }
    const std::int32_t status = settings.rgbStatus;
    if (status == 0) {
        return status;
    }
    // The same frame as the channel's gray output, so that the two files agree.
    renderRgb24(settings.scene, output.memory.data() + kHeaderBytes, static_cast<std::size_t>(size / 3), buffer);
    if (settings.rgbOverrun > 0) {
        std::memset(buffer + size, 0xEE, static_cast<std::size_t>(settings.rgbOverrun));
        logLine("overrun %d bytes written past the RGB24 buffer", settings.rgbOverrun);
    }
    if (settings.headerChanges) {
        // The caller may still hold the gray frame: change its size under it.
        const std::uint32_t width = static_cast<std::uint32_t>(output.width) + 1U;
        const std::uint32_t height = static_cast<std::uint32_t>(output.height) + 1U;
        storeLittleEndian32(output.memory.data() + 12, width);
        storeLittleEndian32(output.memory.data() + 16, height);
        logLine("header channel=%d gray header rewritten to %ux%u", channel, width, height);
    }
    return status;
}

void cameraReset(SimLookup lookup, const char* logPath)
{
    endHangs();
    Camera& state = camera();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.phase.load() == Phase::Started) {
        joinThreads(lock);
        lock.lock();
    }
    state.endCallsAfterStop = true;
    state.wake.notify_all();
    state.wake.wait(lock, [&state] { return !state.callingAfterStop; });
    state.endCallsAfterStop = false;
    state.phase.store(Phase::Loaded);
    for (ChannelOutput& output : state.outputs) {
        output = ChannelOutput{};
    }
    state.frame.store(0U);
    state.busyMicroseconds.store(0);
    setDelegate(nullptr);
    lock.unlock();

    const std::lock_guard<std::mutex> settingsLock(state.settingsMutex);
    loadSettings(state, lookup, logPath);
}
