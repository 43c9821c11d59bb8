// The run's rules, in one place: from the SDK's answers so far, which question a run asks next, or
// what it saves and why it saves nothing. ircapture asks and saves by it; ircapture-check names
// ircapture's outcome by it. Plain values in and out, no SDK pointer: the answers may come from
// the SDK in this process or from a report of them.
#pragma once

#include "sdk/contract.h"

#include <cstdint>

// One channel's answer to the gray call. `width` and `height` are read from the frame's header and
// mean something only when the answer is a frame (see isGrayFrame).
struct GrayAnswer {
    std::int32_t status = 0;
    bool hasPointer = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What a run has been told so far. The channels answer in order from kFirstChannel: gray[i] is the
// answer of channel kFirstChannel + i, for the first `channelsAnswered` of them.
struct RunAnswers {
    int channelsAnswered = 0;
    GrayAnswer gray[kChannelCount];
    bool rgb24Answered = false;  // the RGB24 call for the frame taken
    std::int32_t rgb24Status = 0;
};

enum class RunOutcome {
    AskGray,         // undecided: ask `channel` for its gray frame next
    AskRgb24,        // undecided: ask for the RGB24 image of the frame taken, on `channel`
    Saves,           // the frame taken is in range and its RGB24 call succeeded: the pair is saved
    NoFrame,         // no channel kFirstChannel..kLastChannel answered a frame
    SizeOutOfRange,  // the first frame, which the run takes, has a side outside kMinSide..kMaxSide
    Rgb24Failed,     // the RGB24 call for the frame taken answered 0
};

// The run's decision: its outcome, and the channel and size it concerns (channel -1 and size 0x0
// for NoFrame).
struct RunDecision {
    RunOutcome outcome = RunOutcome::AskGray;
    std::int32_t channel = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The gray answer is a frame: a nonzero status and a pointer.
bool isGrayFrame(const GrayAnswer& answer);

// A side the run saves: kMinSide..kMaxSide.
bool sideInRange(std::int32_t side);

// The run's decision on what it has been told. The first frame decides, whatever the channels
// after it answered; the RGB24 answer counts only once a frame in range is taken.
RunDecision decideRun(const RunAnswers& answers);

// Adds the next channel's gray answer, or the RGB24 answer, to `answers`.
void addGrayAnswer(RunAnswers& answers, const GrayAnswer& answer);
void addRgb24Answer(RunAnswers& answers, std::int32_t status);

// An outcome is final: the run asks nothing more.
bool runDecided(RunOutcome outcome);
