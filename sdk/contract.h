// The camera SDK's contract and the run's fixed facts, in one place: ircapture, ircapture-check,
// ircapture-png and the simulated SDK all take them from here, and every message that names one
// formats it from these constants.
#pragma once

#include <cstdint>

// The channels a run asks, in order, for a gray frame.
constexpr std::int32_t kFirstChannel = 0;
constexpr std::int32_t kLastChannel = 4;
constexpr int kChannelCount = kLastChannel - kFirstChannel + 1;

// The frame sizes a run saves: each side kMinSide..kMaxSide.
constexpr std::int32_t kMinSide = 1;
constexpr std::int32_t kMaxSide = 999;

// The pause between Start and the first query, for the SDK to deliver its first frames.
constexpr unsigned kStartWaitMs = 3000;

// Only the low 8 bits of Start's result are a status.
constexpr unsigned kStartStatusMask = 0xFFU;

// The last argument of every RGB24 call.
constexpr std::int32_t kRgb24Mode = 1;

// The two files a run saves: the gray frame and its RGB24 image, exactly as the SDK delivers them.
constexpr const char* kGrayFile = "official_gray3.bin";
constexpr const char* kRgbFile = "official_rgb3.bin";

// Where the vendor installs the SDK. It is added to the library search path before the two
// libraries are loaded by bare file name.
constexpr const char* kSdkFolder = "C:\\Project\\MAG160C\\IR_Camera_SDK-1.0.1\\windows\\windows\\app";

// The SDK's two libraries. The names of their five exports, with the library and the type of
// each, are the table kSdkExports (sdk/sdk_api.h).
constexpr const char* kThermalLibrary = "ThermalSDK.dll";
constexpr const char* kCoreLibrary = "CoreSDKLib.dll";

// The width and height sit in a header in front of the first gray pixel, as little-endian signed
// 32-bit integers at these offsets from it.
constexpr int kGrayWidthOffset = -20;
constexpr int kGrayHeightOffset = -16;
