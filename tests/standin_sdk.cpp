// A stand-in SDK of the tests' own for what the simulator does not do. It moves the current folder
// as it is loaded, before ircapture could call it, to show that the files still go where the run
// started. (The simulator moves it in Start, with SIMCAM_CHDIR; a library that acts while it is
// loaded is this stand-in's alone.) STANDIN_CHDIR names the folder to move to. STANDIN_OPEN_IN_START
// names a file that Start opens (as a vendor's SDK opens its log) and Stop writes one line to and
// closes: the file that takes a closed standard output's place. Built twice: with STANDIN_THERMAL as
// "ThermalSDK.dll", without it as "CoreSDKLib.dll". Every channel offers a 4x3 frame: gray byte i is
// i, RGB24 byte j is j mod 256. STANDIN_FORGE=start (natively) makes Start write the lines of a
// whole healthy check into the first write-only pipe among descriptors 3-255, as an SDK writing
// into what is not its own could, and then crash; STANDIN_FORGE=stop makes Stop write a healthy
// end there and then hang. STANDIN_TERMINATE_IN_START=1 makes Start end its process by SIGTERM, as
// an SDK that gives up may.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <direct.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#include <fcntl.h>
#include <sys/stat.h>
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

std::FILE* g_ownFile = nullptr;

// Writes `lines` into the first write-only pipe among descriptors 3-255 when STANDIN_FORGE is
// `when`; gives whether it did.
bool forge(const char* when, const char* lines)
{
    const char* forge = std::getenv("STANDIN_FORGE");
    if (forge == nullptr || std::strcmp(forge, when) != 0) {
        return false;
    }
#if !defined(_WIN32)
    for (int descriptor = 3; descriptor < 256; ++descriptor) {
        struct stat info {};
        const int flags = fcntl(descriptor, F_GETFL);
        if (fstat(descriptor, &info) == 0 && S_ISFIFO(info.st_mode) && flags >= 0 &&
            (static_cast<unsigned>(flags) & O_ACCMODE) == O_WRONLY) {
            return write(descriptor, lines, std::strlen(lines)) > 0;
        }
    }
#else
    static_cast<void>(lines);
#endif
    return false;
}

}  // namespace

STANDIN_EXPORT int Start()
{
    if (std::getenv("STANDIN_TERMINATE_IN_START") != nullptr) {
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
    }
    if (const char* path = std::getenv("STANDIN_OPEN_IN_START")) {
        g_ownFile = std::fopen(path, "w");
        if (g_ownFile == nullptr) {
            std::abort();  // the test would prove nothing
        }
    }
    if (forge("start", "start 0 1 0 .\nstep pause 0\ndelegate 0 75 1 .\nstep MAG_GetOutputBMPdata 0\n"
                       "gray 0 1 1 4096 4 3 0 11 .\nstep MAG_GetOutputBMPdataRGB24 0\nrgb24 0 0 1 0 4 3 .\n"
                       "step MAG_GetOutputBMPdata 1\ngray 1 0 0 0 0 0 0 0 .\nstep MAG_GetOutputBMPdata 2\n"
                       "gray 2 0 0 0 0 0 0 0 .\nstep MAG_GetOutputBMPdata 3\ngray 3 0 0 0 0 0 0 0 .\n"
                       "step MAG_GetOutputBMPdata 4\ngray 4 0 0 0 0 0 0 0 .\nstep again 0\nagain 0 1 0 75 .\n"
                       "step Stop 0\nstep watch 0\nstop 0 0 .\ndone 0 .\n")) {
        std::raise(SIGSEGV);
    }
    return 1;
}

STANDIN_EXPORT int Stop()
{
    if (forge("stop", "step watch 0\nstop 0 0 .\ndone 0 .\n")) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    if (g_ownFile != nullptr) {
        std::fputs("the SDK's own line\n", g_ownFile);
        std::fclose(g_ownFile);
        g_ownFile = nullptr;
    }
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
