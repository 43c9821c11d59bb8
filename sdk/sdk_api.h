// The camera SDK as this tool binds and uses it: the two libraries, the five entry points and
// what the tool passes to each and relies on.
#pragma once

#include "sdk/contract.h"
#include "sdk/decision.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// The SDK's new-frame delegate. The SDK may pass arguments; the tool reads none of them.
using SdkFrameDelegate = int (*)(void* frame, void* context);

// "Start": starts the SDK's own work. Only the low 8 bits of the result are meaningful.
using SdkStartFn = int (*)();
// "Stop": stops it. The result is ignored.
using SdkStopFn = int (*)();
// "SetNewIRFrameDelegate": registers the function the SDK calls for each new frame.
using SdkSetDelegateFn = int (*)(SdkFrameDelegate delegate);
// "MAG_GetOutputBMPdata": the channel's current gray image. The caller sets *scratch to 0 and
// *gray to null before each call. Nonzero status and a non-null *gray mean a frame: *gray then
// points at the first of width x height one-byte pixels, with the width and height stored in a
// header in front of them (see readGrayWidth/readGrayHeight). The memory belongs to the SDK.
using SdkGetGrayFn = std::int32_t (*)(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray);
// "MAG_GetOutputBMPdataRGB24": renders the channel's current image into a caller-owned buffer
// of `size` = width x height x 3 bytes; `mode` is always kRgb24Mode. Nonzero status means success.
using SdkGetRgb24Fn = std::int32_t (*)(std::int32_t channel, std::uint8_t* buffer, std::int32_t size,
                                       std::int32_t mode);

// One per run, filled by loadSdk and only read afterwards. The libraries are never unloaded.
struct SdkApi {
    void* thermalLibrary = nullptr;
    void* coreLibrary = nullptr;
    SdkStartFn Start = nullptr;
    SdkStopFn Stop = nullptr;
    SdkSetDelegateFn SetNewIRFrameDelegate = nullptr;
    SdkGetGrayFn MAG_GetOutputBMPdata = nullptr;
    SdkGetRgb24Fn MAG_GetOutputBMPdataRGB24 = nullptr;
};

// The five entry points: each one's library, exported name and the SdkApi member it is bound to
// (and so its type). loadSdk binds them in this order; ircapture-check prints a line for each.
using SdkProc = void (*)();
struct SdkExport {
    const char* library;
    const char* name;
    void (*store)(SdkApi& api, SdkProc proc);  // stores the export found in its member
};

// Copies an export found by name into its member. Copied rather than cast: the export's real
// type is known only from the SDK's contract, that is from the member's type.
template <auto Member> void storeSdkExport(SdkApi& api, SdkProc proc)
{
    static_assert(sizeof(api.*Member) == sizeof proc, "function pointer sizes differ");
    std::memcpy(&(api.*Member), &proc, sizeof proc);
}

constexpr SdkExport kSdkExports[] = {
    {kThermalLibrary, "Start", storeSdkExport<&SdkApi::Start>},
    {kThermalLibrary, "Stop", storeSdkExport<&SdkApi::Stop>},
    {kThermalLibrary, "SetNewIRFrameDelegate", storeSdkExport<&SdkApi::SetNewIRFrameDelegate>},
    {kCoreLibrary, "MAG_GetOutputBMPdata", storeSdkExport<&SdkApi::MAG_GetOutputBMPdata>},
    {kCoreLibrary, "MAG_GetOutputBMPdataRGB24", storeSdkExport<&SdkApi::MAG_GetOutputBMPdataRGB24>},
};

// The handle in `api` of the library with this file name (kThermalLibrary or kCoreLibrary).
void* sdkLibraryHandle(const SdkApi& api, const char* library);

// The steps of loadSdk, for ircapture-check, which looks at each of them. Adds kSdkFolder to the
// library search path:
void prepareSdkSearch();
// Why a library could not be loaded: the system's error code (0 where it has none) and text.
struct SdkLoadError {
    unsigned long code = 0;
    char text[512] = {};
};
// Loads one library by bare file name, as loadSdk does. Null when it cannot, with the reason in
// `error` when that is given.
void* loadSdkLibrary(const char* fileName, SdkLoadError* error);

// Resolves the five entry points of kSdkExports in the two libraries already in `api`; prints
// the first missing one on `err` as loadSdk does.
bool bindSdk(SdkApi& api, std::FILE* err);

// Adds kSdkFolder to the library search path, loads both libraries and resolves the five entry
// points. Returns true with `api` filled. Returns false when a library cannot be loaded (silently:
// nothing is printed) or when an entry point is missing (one line on `err` names the library and
// the entry point). Call it once, before any other SDK call.
bool loadSdk(SdkApi& api, std::FILE* err);

// The width and height from the header in front of the first gray pixel: little-endian signed
// 32-bit integers at kGrayWidthOffset and kGrayHeightOffset.
std::int32_t readGrayWidth(const std::uint8_t* gray);
std::int32_t readGrayHeight(const std::uint8_t* gray);

// The gray query, as both programs ask it: `channel`'s MAG_GetOutputBMPdata with *scratch cleared
// and *gray null before the call. Gives the pointer the SDK left (null or not), with its status and
// whether there was a pointer in `answer`, its size 0x0.
const std::uint8_t* queryGray(const SdkApi& sdk, std::int32_t channel, GrayAnswer& answer);
// For an answer that is a frame (isGrayFrame), its width and height from the header in front of
// `gray`, into `answer`; gives whether it is one. Apart from queryGray, so that ircapture prints the
// answer before it reads a header that may not be there.
bool readGraySize(const std::uint8_t* gray, GrayAnswer& answer);

// The run's new-frame delegate. It counts its calls and hands back the new count, which is
// distinct for every call even when the SDK calls it from several threads at once.
int onIR(void* frame, void* context);
// The calls of onIR since the last resetFrameCount, and the threads they came from (each thread
// counted once after each reset). ircapture-check reads them; ircapture only registers onIR.
void resetFrameCount();
std::uint32_t frameCount();
unsigned frameThreads();

// The delegate's calls since the last takeDelegateWindow, for ircapture-check's watch: the threads
// they came from, and the longest interval between two calls that ended with a call in the window,
// in microseconds of the time the process ran (processRanClock, platform/clock.h), so that a stop
// of the process is no gap.
struct DelegateWindow {
    unsigned threads = 0;
    std::uint64_t longestUs = 0;     // 0: fewer than two calls
    std::uint64_t longestEndUs = 0;  // when the call that ended it came
    std::uint64_t lastCallUs = 0;    // when the last call of all came; 0 before the first
};
DelegateWindow takeDelegateWindow();
// When the delegate's first call since the last resetFrameCount came, on processRanClock; 0 before it.
std::uint64_t firstCallUs();

// Start's status: the low byte of its result.
inline unsigned startStatus(int startResult)
{
    return static_cast<unsigned>(startResult) & kStartStatusMask;
}
