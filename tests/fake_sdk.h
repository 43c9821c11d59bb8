// The in-process stand-in SDK, for ircapture's run and ircapture-check's checks: every answer is
// set by the test (the channels as in the answer table), every call is recorded, the caller's side
// of the contract is checked on each call, and it can misbehave in each way the check looks for.
#pragma once

#include "answer_table.h"
#include "sdk/sdk_api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FakeSdkSetup {
    int startResult = 1;
    ChannelSetup channels[kChannelCount];
    std::int32_t rgbStatus = 1;
    unsigned callsInStart = 0;  // the delegate's calls before Start returns (a slow Start)
    // The delegate's calls during each fakeWait: while running (after Start) and after Stop,
    // spread over `threads` threads (1: the waiting thread itself).
    unsigned callsWhileRunning = 0;
    unsigned callsAfterStop = 0;
    unsigned threads = 1;
    std::size_t overrun = 0;     // bytes a successful RGB24 call writes past the size it is given
    bool headerChanges = false;  // an RGB24 call rewrites the gray header to width+1 x height+1
    // The pictures: each gray pixel `flat` (0..255) instead of a pattern of every byte value; and a
    // picture that does not change while the SDK runs, where a live one moves on at each wait.
    int flat = -1;
    bool frozen = false;
    // A camera slow to start: no channel has a frame until the waits since Start add up to this.
    unsigned firstFrameAfterMs = 0;
    // ... whose delegate is not called either in a wait that begins before the waits since Start
    // add up to this.
    unsigned firstCallAfterMs = 0;
    void (*atStart)() = nullptr;  // called inside Start
    void (*atStop)() = nullptr;   // called inside Stop
};

// Makes the fake answer as `setup` says and forgets earlier calls. From then on the process's clock
// (processRanClock, platform/clock.h) passes only in fakeWaited and fakeTimePasses.
void fakeSdkReset(const FakeSdkSetup& setup);
// The entry points of the fake, as loadSdk would give them.
SdkApi fakeSdkApi();
// One line per call: "SetNewIRFrameDelegate onIR", "Start", "wait 3000", "gray 0",
// "rgb 0 size=57600 mode=1", "Stop"; and "BREACH ..." where the caller broke the contract.
const std::vector<std::string>& fakeSdkCalls();
// The calls recorded that start with "BREACH".
std::vector<std::string> fakeSdkBreaches();
// Records the pause instead of waiting, and calls the delegate as the setup says meanwhile, as the
// wait begins; a live picture then moves on (each pixel one higher).
void fakeWait(unsigned milliseconds);
// The same, as the check's probe waits: the process's clock then passes the milliseconds asked for,
// and they are given, as if waited.
unsigned fakeWaited(unsigned milliseconds);
// The process's clock passes `milliseconds`, as in a call that takes that long; no wait of the fake's.
void fakeTimePasses(unsigned milliseconds);
// What the delegate handed back to the fake, in no particular order.
std::vector<int> fakeDelegateResults();
// The gray pixels the fake hands out on `channel` (null where it has none).
const std::uint8_t* fakeGrayPixels(int channel);
// What the fake writes as RGB24 for a frame of `bytes` bytes.
std::vector<std::uint8_t> fakeRgbImage(std::size_t bytes);
// The fake's entry points, for the tests that show its contract checks fire.
std::int32_t fakeGetGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray);
std::int32_t fakeGetRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode);
