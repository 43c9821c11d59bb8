// ircapture-check runs everything that runs the SDK's code in a child process: loading the
// libraries (their start-up code runs then), binding, Start, the pause, every query, Stop and the
// watch after it. The child sends each answer as a line as soon as it has it (child_protocol.h),
// and says before each call which call it is in; the check reads the answers with each call's time
// limit. A child that crashes, hangs past the limit (it is then killed) or is ended by the SDK
// leaves the check with what it learnt so far, and with what went wrong, in which call.
#pragma once

#include "check/check.h"
#include "check/child_protocol.h"
#include "platform/child.h"
#include "sdk/sdk_api.h"

#include <cstdint>
#include <string>

// The child's whole life: loads, binds and asks, sending every answer, then ends at once.
// ircapture-check's main runs it when started with kCheckChildArgument.
int runSdkChild();

// The check's side of the child.
struct SdkChild;
// Starts the child; null, with the reason, when it cannot be started.
SdkChild* startSdkChild(char* reason, std::size_t reasonSize);
// Ends the child (killing it if it still runs) and frees it.
void endSdkChild(SdkChild* child);
// What went wrong; kind None while all is well.
const SdkFailure& sdkChildFailure(const SdkChild& child);

// A library as the child loaded it.
struct LoadAnswer {
    bool loaded = false;
    std::string path;  // where it came from; empty when the system does not say
    SdkLoadError error;
};

// The child's next answers, in the order it gives them. Each gives false when the child failed
// before giving it (sdkChildFailure says how; every later one then gives false at once).
bool childLoad(SdkChild& child, const char* library, LoadAnswer& answer);
bool childExport(SdkChild& child, const char* name, bool& found);  // only for the libraries loaded
bool childBound(SdkChild& child, bool& bound);
bool childStart(SdkChild& child, StartAnswer& answer);
bool childDelegate(SdkChild& child, DelegateAnswer& answer);
// The gray half of a channel's answer; then, when it says rgb24Asked, childRgb24 adds the rest.
bool childGray(SdkChild& child, ChannelAnswer& answer);
bool childRgb24(SdkChild& child, ChannelAnswer& answer);
bool childStop(SdkChild& child, StopAnswer& answer);

// The failure in words, for its FAIL line: "Start has not returned after 10 s", "the SDK crashed in
// Start (signal SIGSEGV)", "the SDK ended the process in Stop (exit status 0)".
std::string sdkFailureText(const SdkFailure& failure);
// Shorter, for the SKIP lines of the checks it leaves undone: "the SDK crashed in Start".
std::string sdkFailureReason(const SdkFailure& failure);
// What to try about it.
const char* sdkFailureHint(const SdkFailure& failure);
// The subject of the check it was making: "load ThermalSDK.dll", "start", "channel 2 RGB24", ...
std::string sdkFailureSubject(const SdkFailure& failure);
