// What ircapture-check's child, which runs the SDK, tells the check: one line for each event, sent
// as it happens, so that what was learnt before a crash or a hang is kept. And how long each step
// may take before the check ends the child.
#pragma once

#include "platform/child.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The internal argument that makes ircapture-check the child that runs the SDK.
constexpr const char* kCheckChildArgument = "--sdk-child";

// ---- Time limits ----

// The SDK's calls, and the child's own waits, in the order the check makes them; each has its own
// time limit. The pause after Start and the watch after Stop are waits of the check, in which only
// the SDK's own threads run.
enum class CheckCall { Load, SetDelegate, Start, Pause, Gray, Rgb24, Stop, Watch };
// Their names in the lines: the SDK's export names, and "load", "pause", "watch".
const char* checkCallName(CheckCall call);
// The call of that name; false for none.
bool checkCallNamed(const std::string& name, CheckCall& call);

// The time limits, generous since a real SDK may take seconds to find its camera:
constexpr unsigned kLimitLoadMs = 10000;   // loading both libraries (their start-up code runs) and binding
constexpr unsigned kLimitStartMs = 10000;  // Start, and SetNewIRFrameDelegate before it
constexpr unsigned kLimitQueryMs = 5000;   // each gray or RGB24 query
constexpr unsigned kLimitStopMs = 10000;   // Stop
// The pause after Start and the watch after Stop are the child's own waits: they get their length
// and this much more, in which only an SDK thread that holds up the process can keep it.
constexpr unsigned kLimitMarginMs = 2000;

// The environment variable that sets every limit to this many milliseconds instead, for the
// project's tests only (so that a hang costs them a fraction of a second).
constexpr const char* kLimitOverrideVariable = "IRCAPTURE_CHECK_LIMIT_MS";

// The limit of `call`, in milliseconds. `waitMs` is the length of the pause or the watch.
unsigned checkCallLimitMs(CheckCall call, unsigned waitMs = 0);

// How the child failed, when it did.
enum class SdkFailureKind { None, Crash, Hang, Exit };
struct SdkFailure {
    SdkFailureKind kind = SdkFailureKind::None;
    CheckCall call = CheckCall::Load;  // the call it was in
    std::int32_t channel = -1;         // for a query
    std::string library;               // while loading
    unsigned limitMs = 0;              // for a hang
    PlatformChildEnd how;              // for a crash or an end
};

// A limit in words: "10 s", "0.5 s".
std::string limitText(unsigned milliseconds);

// ---- The lines ----

// A line is a kind, then fields "key=value", each after one space: "gray channel=2 status=1".
// In a value, '%', spaces, '=' and control characters are written as %XX, so that any text (a
// path, the system's error text) fits in one line.
struct ChildMessage {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of `key`, or null when the line has none.
    const std::string* field(const char* key) const;
    // The value of `key` as a whole number (decimal, with an optional minus sign, or 0x
    // hexadecimal); false when it is missing or is not one that fits.
    bool number(const char* key, long long& value) const;
};

// The line, ending in "\n".
std::string formatChildMessage(const ChildMessage& message);

// Reads one line (without its end). False for anything that is not a well-formed line: no kind,
// a kind or key that is not lower-case letters, digits and '-', a field without '=', a bad %XX,
// a key given twice, an empty field, or spaces where they do not belong.
bool parseChildMessage(const std::string& line, ChildMessage& message);

// The line the child sends as it crashes, "crash how=signal code=11" (or how=exception
// code=0xC0000005), made without the heap or the C library so that a crash handler may call it.
// Gives its length, with its "\n"; `line` must hold kCrashLineSize bytes.
constexpr std::size_t kCrashLineSize = 64;
std::size_t formatCrashLine(const PlatformChildEnd& how, char* line);

// Reads a crash line back. False when `message` is no crash line.
bool crashOf(const ChildMessage& message, PlatformChildEnd& how);
