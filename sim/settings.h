// The simulated camera's settings: what each SIMCAM_* variable asks for, read through a lookup
// function (getenv in the real library, a table in the tests).
#pragma once

#include "faults.h"
#include "scene.h"
#include "sdk/contract.h"
#include "timeline.h"

#include <cstdint>
#include <string>
#include <vector>

// Gives the text of a setting by name, or null when it is not set.
using SimLookup = const char* (*)(const char* name);

// The channels the camera answers for, the contract's: a channel's number is its index here.
constexpr int kSimChannels = kChannelCount;
static_assert(kFirstChannel == 0, "the simulator indexes its channels by number");

struct ChannelSetting {
    bool camera = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool statusSet = false;
    std::int32_t status = 0;
};

// How the camera calls the new-frame delegate: as it should, never at all, or also for a while
// after Stop has returned (a broken SDK).
enum class DelegateMode { Normal, Never, AfterStop };

// What every channel's gray pixels show: the scene, a new frame of it at each query (a real
// camera's noise); the scene's first frame for ever, while the delegate goes on being called; or
// every pixel at one level (blank 0, saturated 255, flat=N).
enum class Picture { Live, Frozen, Flat };

struct Settings {
    ChannelSetting channels[kSimChannels];
    std::int32_t startStatus = 1;
    std::int32_t rgbStatus = 1;
    int framesPerSecond = 25;
    int loadThreads = 0;
    SimScene scene = SimScene::Thermal;
    Picture picture = Picture::Live;
    std::uint8_t pictureLevel = 0;  // every pixel's, for Flat
    std::string logPath;
    int rgbOverrun = 0;  // bytes written past the RGB24 buffer by a successful call
    DelegateMode delegateMode = DelegateMode::Normal;
    bool headerChanges = false;         // the RGB24 call rewrites the size in the channel's gray header
    std::string startFolder;            // Start makes this the current folder, when set
    Fault faults[kFaultPoints];         // by FaultPoint
    Timeline timeline;                  // what happens at a time after Start
    std::vector<std::string> problems;  // settings that could not be read, each kept at its default
};

// Reads a whole number: decimal, or hexadecimal after "0x", with an optional minus sign. A leading
// zero is just a zero ("010" is ten); anything else in the text, or a value outside low..high, fails.
bool parseSettingNumber(const std::string& text, long long low, long long high, long long& value);

Settings readSettings(SimLookup lookup);
