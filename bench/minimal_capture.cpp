// The least a capture can do, for the benchmark to hold ircapture against: the same SDK calls, the
// same pause and the same two files, without any of ircapture's checks, reports or safe saving.
// Linux only; it is not a tool, only a yardstick.
#include "sdk/contract.h"

#include <ctime>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Raised once per delegate call; the count is only returned by onFrame and never printed.
int g_calls = 0;

// The frame delegate handed to SetNewIRFrameDelegate: it ignores the frame and its context and
// returns the running count.
int onFrame(void* /*frame*/, void* /*context*/)
{
    return ++g_calls;
}

// dlsym gives an object pointer, and its bits are copied into the function pointer type Fn with
// memcpy rather than cast; a name not found yields a null Fn.
template <typename Fn> Fn find(void* library, const char* name)
{
    void* address = dlsym(library, name);
    Fn entry = nullptr;
    std::memcpy(&entry, &address, sizeof entry);
    return entry;
}

}  // namespace

int main()
{
    // RTLD_NOW resolves every symbol at open, so a library missing a dependency fails here, and
    // the program exits with 1 if either library fails.
    void* thermal = dlopen(kThermalLibrary, RTLD_NOW);
    void* core = dlopen(kCoreLibrary, RTLD_NOW);
    if (thermal == nullptr || core == nullptr) {
        return 1;
    }
    auto start = find<int (*)()>(thermal, "Start");
    auto stop = find<int (*)()>(thermal, "Stop");
    auto setDelegate = find<int (*)(int (*)(void*, void*))>(thermal, "SetNewIRFrameDelegate");
    auto getGray = find<std::int32_t (*)(std::int32_t, std::int32_t*, std::uint8_t**)>(core, "MAG_GetOutputBMPdata");
    auto getRgb = find<std::int32_t (*)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t)>(
        core, "MAG_GetOutputBMPdataRGB24");
    // The delegate is set before Start, in the same order as the check's askStart.
    setDelegate(onFrame);
    // Start's return is masked with kStartStatusMask before it is printed.
    std::printf("Start=%u\n", static_cast<unsigned>(start()) & kStartStatusMask);
    std::fflush(stdout);
    // The pause is split into seconds and nanoseconds: a wait of 1500 ms would give {1,
    // 500000000}.
    const timespec pause{static_cast<time_t>(kStartWaitMs / 1000U), static_cast<long>(kStartWaitMs % 1000U) * 1000000L};
    nanosleep(&pause, nullptr);
    // The first channel whose gray call returns nonzero with a buffer ends the loop at the break,
    // whether or not anything is saved.
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        std::int32_t scratch = 0;
        std::uint8_t* gray = nullptr;
        if (getGray(channel, &scratch, &gray) == 0 || gray == nullptr) {
            continue;
        }
        std::int32_t width = 0;
        std::int32_t height = 0;
        // Width and height are read from the gray buffer's header; memcpy reads them whatever
        // their alignment.
        std::memcpy(&width, gray + kGrayWidthOffset, 4);
        std::memcpy(&height, gray + kGrayHeightOffset, 4);
        if (width >= kMinSide && width <= kMaxSide && height >= kMinSide && height <= kMaxSide) {
            // For example, 160x120 gives 19200 gray bytes and 57600 RGB bytes.
            const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            auto* rgb = static_cast<std::uint8_t*>(std::malloc(pixels * 3));
            // Both files are written only when the RGB24 call returns nonzero; the gray file takes
            // pixels bytes from the buffer's start.
            if (rgb != nullptr && getRgb(channel, rgb, static_cast<std::int32_t>(pixels * 3), kRgb24Mode) != 0) {
                std::FILE* file = std::fopen(kGrayFile, "wb");
                std::fwrite(gray, 1, pixels, file);
                std::fclose(file);
                file = std::fopen(kRgbFile, "wb");
                std::fwrite(rgb, 1, pixels * 3, file);
                std::fclose(file);
            }
            std::free(rgb);
        }
        break;
    }
    // Stop is called whether a frame was found or not.
    stop();
    std::printf("done\n");
    return 0;
}
