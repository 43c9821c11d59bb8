// The lines the child sends the check (shared/lines.h), each ending in "\n".
#pragma once

#include "check/shared/lines.h"
#include "check/shared/record.h"
#include "check/shared/watch_sample.h"
#include "platform/child.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The token as the child takes it from its standard input: empty when what it was given is not one.
std::string takeLinkToken();

// A step, {"token":...,"step":"Start","index":0}, and an answer, {...,"answer":"gray","index":1,
// "value":...} with the part of the record it fills (shared/record_json.h).
std::string formatStepLine(const std::string& token, ProbeStep step, int index);
std::string formatAnswerLine(const std::string& token, const CheckRecord& record, int answer, int index);
// A sample of the watch, {...,"answer":"sample","index":0,"value":...} (shared/watch_sample.h).
std::string formatSampleLine(const std::string& token, const WatchSample& sample);

// The pixels of a frame, {...,"pixels":"gray","index":0,"hex":"..."} (or "rgb24"), in lines of at
// most kPixelPieceBytes bytes each, in order, after the answer they belong to.
std::string formatPixelLines(const std::string& token, std::int32_t channel, bool rgb24, const std::string& bytes);

// The line the child sends as it crashes, {...,"crash":"signal","code":11} (or "exception"), made
// without the heap or the C library so that a crash handler may call it. Gives its length, with its
// "\n"; `line` must hold kCrashLineSize bytes, `token` is kLinkTokenSize digits.
constexpr std::size_t kCrashLineSize = 128;
std::size_t formatCrashLine(const char* token, const PlatformChildEnd& how, char* line);
