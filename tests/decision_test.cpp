// The run's decisions on plain answers, as both ircapture and ircapture-check take them: what is
// asked next, what is saved and why nothing is.
#include "sdk/decision.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A gray answer with a pointer, status 1 unless given. The "status 0 with a pointer is no frame"
// case shows that a pointer alone is not a frame.
GrayAnswer frame(std::int32_t width, std::int32_t height, std::int32_t status = 1)
{
    return GrayAnswer{status, true, width, height};
}

// An answer without a pointer, with zero sides. The cases pass 1 and 7 to show that a nonzero
// status without a pointer is still no frame.
GrayAnswer nothing(std::int32_t status = 0)
{
    return GrayAnswer{status, false, 0, 0};
}

// Outcomes are compared by name so that a failing expectation prints a readable word instead of a
// number. "?" covers any value outside the listed enumerators.
const char* outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::AskGray:
        return "AskGray";
    case RunOutcome::AskRgb24:
        return "AskRgb24";
    case RunOutcome::Saves:
        return "Saves";
    case RunOutcome::NoFrame:
        return "NoFrame";
    case RunOutcome::SizeOutOfRange:
        return "SizeOutOfRange";
    case RunOutcome::Rgb24Failed:
        return "Rgb24Failed";
    }
    return "?";
}

// Reading the table: the first frame in range fixes channel, width and height, and later answers
// are ignored. In "a later frame does not count", the 2x2 frame on the first channel is saved and
// the 1000x1000 one is ignored. When no channel has a frame, the channel is -1 and the sides are
// 0.
TEST(Decision, TheFirstFrameDecidesAndTheRgb24AnswerCountsOnlyForAFrameInRange)
{
    struct Case {
        const char* name;
        std::vector<GrayAnswer> gray;  // the channels' answers, from kFirstChannel
        bool rgb24Answered;
        std::int32_t rgb24Status;
        RunOutcome outcome;
        std::int32_t channel;
        std::int32_t width;
        std::int32_t height;
    };
    const std::vector<Case> cases = {
        {"nothing asked yet", {}, false, 0, RunOutcome::AskGray, kFirstChannel, 0, 0},
        {"no frame yet: the next channel",
         {nothing(), nothing(7)},
         false,
         0,
         RunOutcome::AskGray,
         kFirstChannel + 2,
         0,
         0},
        {"no frame anywhere", std::vector<GrayAnswer>(kChannelCount, nothing(1)), false, 0, RunOutcome::NoFrame, -1, 0,
         0},
        {"status 0 with a pointer is no frame", std::vector<GrayAnswer>(kChannelCount, frame(4, 3, 0)), false, 0,
         RunOutcome::NoFrame, -1, 0, 0},
        {"a frame in range: RGB24 next", {nothing(), frame(160, 120)}, false, 0, RunOutcome::AskRgb24, 1, 160, 120},
        {"RGB24 succeeded", {frame(160, 120)}, true, 1, RunOutcome::Saves, 0, 160, 120},
        {"RGB24 negative is success", {frame(1, 1)}, true, -5, RunOutcome::Saves, 0, 1, 1},
        {"RGB24 failed", {frame(999, 999)}, true, 0, RunOutcome::Rgb24Failed, 0, 999, 999},
        {"width 1000", {frame(1000, 5), frame(8, 8)}, false, 0, RunOutcome::SizeOutOfRange, 0, 1000, 5},
        {"height 0", {nothing(), nothing(), frame(5, 0)}, false, 0, RunOutcome::SizeOutOfRange, 2, 5, 0},
        {"negative", {frame(-1, 4)}, true, 1, RunOutcome::SizeOutOfRange, 0, -1, 4},
        {"INT_MIN x INT_MAX", {frame(INT_MIN, INT_MAX)}, false, 0, RunOutcome::SizeOutOfRange, 0, INT_MIN, INT_MAX},
        {"a later frame does not count", {frame(2, 2), frame(1000, 1000)}, true, 1, RunOutcome::Saves, 0, 2, 2},
        {"the last channel",
         {nothing(), nothing(), nothing(), nothing(), frame(3, 4)},
         false,
         0,
         RunOutcome::AskRgb24,
         kLastChannel,
         3,
         4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RunAnswers answers;
        for (const GrayAnswer& answer : test.gray) {
            addGrayAnswer(answers, answer);
        }
        if (test.rgb24Answered) {
            addRgb24Answer(answers, test.rgb24Status);
        }
        const RunDecision decision = decideRun(answers);
        EXPECT_STREQ(outcomeName(decision.outcome), outcomeName(test.outcome));
        EXPECT_EQ(decision.channel, test.channel);
        EXPECT_EQ(decision.width, test.width);
        EXPECT_EQ(decision.height, test.height);
        // runDecided must be true for exactly the four final outcomes and false for the two that
        // ask again.
        EXPECT_EQ(runDecided(decision.outcome),
                  test.outcome != RunOutcome::AskGray && test.outcome != RunOutcome::AskRgb24);
    }
}

// Each bound is checked on both sides, and the int extremes are checked so that no overflow slips
// a side into range.
TEST(Decision, SidesInRangeAreTheContractsBounds)
{
    EXPECT_FALSE(sideInRange(kMinSide - 1));
    EXPECT_TRUE(sideInRange(kMinSide));
    EXPECT_TRUE(sideInRange(kMaxSide));
    EXPECT_FALSE(sideInRange(kMaxSide + 1));
    EXPECT_FALSE(sideInRange(INT_MIN));
    EXPECT_FALSE(sideInRange(INT_MAX));
}

// Answers past the last channel are not kept: the run never asks for them.
TEST(Decision, NoMoreThanTheContractsChannelsAreKept)
{
    // Three answers more than there are channels. channelsAnswered stays at kChannelCount and the
    // outcome is still NoFrame.
    RunAnswers answers;
    for (int i = 0; i < kChannelCount + 3; ++i) {
        addGrayAnswer(answers, nothing());
    }
    EXPECT_EQ(answers.channelsAnswered, kChannelCount);
    EXPECT_EQ(decideRun(answers).outcome, RunOutcome::NoFrame);
}

}  // namespace
