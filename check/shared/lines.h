// What both ends of the link between ircapture-check and its child agree on: the child is this same
// program started again with kCheckChildArgument to run the SDK (sdk_side/child.h), the check starts
// it and reads its lines (check_side/link.h). Every line is a JSON object that carries the run's
// token: random, handed to the child on its standard input (not in its environment or arguments,
// which the SDK's other processes may see), so that nothing the SDK writes into the connection is
// taken for a line of the child's by chance.
#pragma once

#include <cstddef>

// The internal argument that makes ircapture-check the child that runs the SDK.
constexpr const char* kCheckChildArgument = "--sdk-child";
// The child's option that has it send the pixels of the frame ircapture would take.
constexpr const char* kCheckPixelsArgument = "--pixels";
// After it, the watch's length in seconds for the child (--watch).
constexpr const char* kChildWatchArgument = "--watch-seconds";

constexpr std::size_t kLinkTokenSize = 32;  // hexadecimal digits

// The answers' words in their lines, by ProbeAnswer (shared/record.h).
constexpr const char* kAnswerWords[] = {"load",  "export", "bound",  "start", "delegate", "gray", "rgb24",
                                        "again", "late",   "sample", "watch", "stop",     "done"};
constexpr int kAnswerWordCount = static_cast<int>(sizeof kAnswerWords / sizeof kAnswerWords[0]);

// The pixels of a frame go in lines of at most kPixelPieceBytes bytes each, named by this word.
constexpr std::size_t kPixelPieceBytes = 8192;  // 16 KiB in hexadecimal
inline const char* pixelsWord(bool rgb24)
{
    return rgb24 ? "rgb24" : "gray";
}

// The environment variable that sets every limit of the check's (check_side/link.h), or the margin
// of a wait, to this many milliseconds instead, and the child's look for a late first frame to end
// that long after the pause, for the project's tests only (so that a hang or a camera with no frame
// costs them a fraction of a second).
constexpr const char* kLimitOverrideVariable = "IRCAPTURE_CHECK_LIMIT_MS";
// The override's milliseconds, when it is set to a number of 1 to 3600000.
bool limitOverride(unsigned& milliseconds);
