// The check's reader of its child's lines (shared/lines.h, sdk_side/child_lines.h): each answer put
// into the check's own record in its place, and nothing else taken.
#pragma once

#include "check/shared/lines.h"
#include "check/shared/record.h"
#include "platform/child.h"

#include <string>

struct WatchState;

// A new token for a run: kLinkTokenSize random hexadecimal digits.
std::string makeLinkToken();

// What the check knows of the child between its lines: the token, the step it said it is in, with
// its library or channel, and the crash it told of.
struct LinkReader {
    std::string token;
    ProbeStep step = ProbeStep::Load;
    int index = 0;
    bool crashTold = false;
    PlatformChildEnd crash;
    bool pixels = false;          // the frame's pixels were asked for
    WatchState* watch = nullptr;  // where the watch's samples go; none is taken without it
};

// What one line (without its end) was. An answer is put into the record when it comes in its own
// step, for the first time, and only after what it follows (an RGB24 answer after its channel's gray
// frame in range, the frame asked again after the frame taken, Stop's after all of those); a step
// or a crash goes into `reader`. Pixels were asked for, and are taken for one frame only, each
// after its answer in range, in its step, up to the frame's size and no further. Any other line (one without the token,
// cut short, not well-formed to the letter, an answer out of its place) is Other and changes nothing.
enum class LinkLine { Other, Step, Answer, Done, Crash, Pixels };
LinkLine readLinkLine(const std::string& text, LinkReader& reader, CheckRecord& record);
