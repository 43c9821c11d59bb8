// A stand-in SDK of the tests' own that moves the current folder as it is loaded, before ircapture
// could call it, to show that the files still go where the run started. (The simulator moves it
// in Start, with SIMCAM_CHDIR; a library that acts while it is loaded is this stand-in's alone.)
// Built twice: with STANDIN_THERMAL as "ThermalSDK.dll", without it as "CoreSDKLib.dll".
// STANDIN_CHDIR names the folder to move to. Every channel offers a 4x3 frame: gray byte i is i,
// RGB24 byte j is j mod 256.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#include <unistd.h>
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(STANDIN_THERMAL)

namespace {

void moveFolder()
{
    const char* to = std::getenv("STANDIN_CHDIR");
    if (to == nullptr) {
        return;
    }
#if defined(_WIN32)
    const int moved = _chdir(to);
#else
    const int moved = chdir(to);
#endif
    if (moved != 0) {
        std::abort();  // the test would prove nothing
    }
}

struct MoveAtLoad {
    MoveAtLoad() { moveFolder(); }
};
const MoveAtLoad g_moveAtLoad;

}  // namespace

STANDIN_EXPORT int Start()
{
    return 1;
}

STANDIN_EXPORT int Stop()
{
    return 0;
}

STANDIN_EXPORT int SetNewIRFrameDelegate(void* /*delegate*/)
{
    return 1;
}

#else

namespace {

constexpr std::int32_t kWidth = 4;
constexpr std::int32_t kHeight = 3;
std::uint8_t g_gray[20 + kWidth * kHeight];

}  // namespace

STANDIN_EXPORT std::int32_t MAG_GetOutputBMPdata(std::int32_t /*channel*/, std::int32_t* /*scratch*/,
                                                 std::uint8_t** gray)
{
    const std::int32_t sides[2] = {kWidth, kHeight};
    std::memcpy(g_gray, sides, sizeof sides);
    for (std::int32_t i = 0; i < kWidth * kHeight; ++i) {
        g_gray[20 + i] = static_cast<std::uint8_t>(i);
    }
    *gray = g_gray + 20;
    return 1;
}

STANDIN_EXPORT std::int32_t MAG_GetOutputBMPdataRGB24(std::int32_t /*channel*/, std::uint8_t* buffer, std::int32_t size,
                                                      std::int32_t /*mode*/)
{
    for (std::int32_t i = 0; i < size; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i & 0xFF);
    }
    return 1;
}

#endif
