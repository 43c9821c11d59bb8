#include "sdk_api.h"

#include "platform/clock.h"
#include "platform/library.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Calls of onIR since the last reset, and the threads it was called on. A thread counts itself
// once after each reset: it keeps the reset's number, which changes with every reset. Unsigned,
// so that the count wraps instead of overflowing after 2^32 frames.
std::atomic<std::uint32_t> g_frames{0};
std::atomic<unsigned> g_threads{0};
std::atomic<unsigned> g_reset{1};
thread_local unsigned t_reset = 0;
// The window of the watch: the threads counted as above, by the window's number, and the intervals
// between calls. The longest and its end are two atomics: calls that race each other may pair one
// interval's length with the other's end, which only moves the time it is told by a moment.
std::atomic<unsigned> g_windowThreads{0};
std::atomic<unsigned> g_window{1};
thread_local unsigned t_window = 0;
std::atomic<std::uint64_t> g_lastCallUs{0};
std::atomic<std::uint64_t> g_longestUs{0};
std::atomic<std::uint64_t> g_longestEndUs{0};
std::atomic<std::uint64_t> g_firstCallUs{0};

std::int32_t readLittleEndian32(const std::uint8_t* bytes)
{
    // Byte by byte: the header may be misaligned, and the value is little-endian whatever the host.
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
                                (static_cast<std::uint32_t>(bytes[2]) << 16U) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24U);
    std::int32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

}  // namespace

void prepareSdkSearch()
{
    platformAddLibraryFolder(kSdkFolder);
}

void* loadSdkLibrary(const char* fileName, SdkLoadError* error)
{
    void* library = platformLoadLibrary(fileName);
    // The reason must be taken before any other call can replace it.
    if (library == nullptr && error != nullptr) {
        platformLastLoadError(error->code, error->text, sizeof error->text);
        // Windows' texts may hold a place for the file's name ("%1 is not a valid ..."): fill it in.
        const std::string text = error->text;
        const std::size_t at = text.find("%1");
        if (at != std::string::npos) {
            const std::string filled = text.substr(0, at) + fileName + text.substr(at + 2);
            std::snprintf(error->text, sizeof error->text, "%s", filled.c_str());
        }
    }
    return library;
}

bool loadSdk(SdkApi& api, std::FILE* err)
{
    prepareSdkSearch();
    // Both loads are tried before either result is looked at.
    api.thermalLibrary = loadSdkLibrary(kThermalLibrary, nullptr);
    api.coreLibrary = loadSdkLibrary(kCoreLibrary, nullptr);
    if (api.thermalLibrary == nullptr || api.coreLibrary == nullptr) {
        return false;
    }
    return bindSdk(api, err);
}

void* sdkLibraryHandle(const SdkApi& api, const char* library)
{
    return std::strcmp(library, kThermalLibrary) == 0 ? api.thermalLibrary : api.coreLibrary;
}

bool bindSdk(SdkApi& api, std::FILE* err)
{
    for (const SdkExport& entry : kSdkExports) {
        const PlatformProc proc = platformFindExport(sdkLibraryHandle(api, entry.library), entry.name);
        if (proc == nullptr) {
            std::fprintf(err, "ircapture: %s has no entry point %s\n", entry.library, entry.name);
            return false;
        }
        entry.store(api, proc);
    }
    return true;
}

std::int32_t readGrayWidth(const std::uint8_t* gray)
{
    return readLittleEndian32(gray + kGrayWidthOffset);
}

std::int32_t readGrayHeight(const std::uint8_t* gray)
{
    return readLittleEndian32(gray + kGrayHeightOffset);
}

const std::uint8_t* queryGray(const SdkApi& sdk, std::int32_t channel, GrayAnswer& answer)
{
    std::int32_t scratch = 0;
    std::uint8_t* gray = nullptr;
    answer = GrayAnswer{};
    answer.status = sdk.MAG_GetOutputBMPdata(channel, &scratch, &gray);
    answer.hasPointer = gray != nullptr;
    return gray;
}

bool readGraySize(const std::uint8_t* gray, GrayAnswer& answer)
{
    if (!isGrayFrame(answer)) {
        return false;
    }
    answer.width = readGrayWidth(gray);
    answer.height = readGrayHeight(gray);
    return true;
}

int onIR(void* /*frame*/, void* /*context*/)
{
    const std::uint32_t count = g_frames.fetch_add(1U, std::memory_order_relaxed) + 1U;
    const unsigned reset = g_reset.load(std::memory_order_relaxed);
    if (t_reset != reset) {
        t_reset = reset;
        g_threads.fetch_add(1U, std::memory_order_relaxed);
    }
    const unsigned window = g_window.load(std::memory_order_relaxed);
    if (t_window != window) {
        t_window = window;
        g_windowThreads.fetch_add(1U, std::memory_order_relaxed);
    }
    const std::uint64_t now = ranUs(processRanClock());
    const std::uint64_t last = g_lastCallUs.exchange(now, std::memory_order_relaxed);
    if (last == 0) {
        std::uint64_t none = 0;
        g_firstCallUs.compare_exchange_strong(none, now, std::memory_order_relaxed);
    }
    const std::uint64_t interval = last == 0 || now < last ? 0 : now - last;
    std::uint64_t longest = g_longestUs.load(std::memory_order_relaxed);
    while (interval > longest && !g_longestUs.compare_exchange_weak(longest, interval, std::memory_order_relaxed)) {
    }
    if (interval > longest) {
        g_longestEndUs.store(now, std::memory_order_relaxed);
    }
    int result = 0;
    std::memcpy(&result, &count, sizeof result);
    return result;
}

void resetFrameCount()
{
    g_frames.store(0U);
    g_threads.store(0U);
    g_reset.fetch_add(1U);
    g_lastCallUs.store(0U);
    g_firstCallUs.store(0U);
    takeDelegateWindow();
}

std::uint64_t firstCallUs()
{
    return g_firstCallUs.load();
}

std::uint32_t frameCount()
{
    return g_frames.load();
}

unsigned frameThreads()
{
    return g_threads.load();
}

DelegateWindow takeDelegateWindow()
{
    DelegateWindow window;
    window.threads = g_windowThreads.exchange(0U);
    g_window.fetch_add(1U);
    window.longestEndUs = g_longestEndUs.load();
    window.longestUs = g_longestUs.exchange(0U);
    window.lastCallUs = g_lastCallUs.load();
    return window;
}
