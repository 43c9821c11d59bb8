/*
 * Decides a run step by step from the answers gathered so far: the caller adds each answer with
 * addGrayAnswer or addRgb24Answer, calls decideRun again and asks what it names, until runDecided
 * holds.
 */
#include "decision.h"

bool isGrayFrame(const GrayAnswer& answer)
{
    return answer.status != 0 && answer.hasPointer;
}

bool sideInRange(std::int32_t side)
{
    return side >= kMinSide && side <= kMaxSide;
}

RunDecision decideRun(const RunAnswers& answers)
{
    RunDecision decision;
    // The first channel whose answer is a frame ends the search, and its size and the RGB24 answer
    // settle the outcome: a 640x1000 frame on channel 2 gives SizeOutOfRange whatever RGB24 said.
    for (int i = 0; i < answers.channelsAnswered && i < kChannelCount; ++i) {
        const GrayAnswer& answer = answers.gray[i];
        if (!isGrayFrame(answer)) {
            continue;
        }
        decision.channel = kFirstChannel + i;
        decision.width = answer.width;
        decision.height = answer.height;
        if (!sideInRange(answer.width) || !sideInRange(answer.height)) {
            decision.outcome = RunOutcome::SizeOutOfRange;
        } else if (!answers.rgb24Answered) {
            decision.outcome = RunOutcome::AskRgb24;
        } else {
            decision.outcome = answers.rgb24Status != 0 ? RunOutcome::Saves : RunOutcome::Rgb24Failed;
        }
        return decision;
    }
    // No frame yet: with two channels answered, the next question is channel kFirstChannel + 2;
    // once all kChannelCount have answered, NoFrame.
    if (answers.channelsAnswered < kChannelCount) {
        decision.outcome = RunOutcome::AskGray;
        decision.channel = kFirstChannel + answers.channelsAnswered;
    } else {
        decision.outcome = RunOutcome::NoFrame;
    }
    return decision;
}

void addGrayAnswer(RunAnswers& answers, const GrayAnswer& answer)
{
    // Answers past kChannelCount are dropped.
    if (answers.channelsAnswered < kChannelCount) {
        answers.gray[answers.channelsAnswered] = answer;
        ++answers.channelsAnswered;
    }
}

void addRgb24Answer(RunAnswers& answers, std::int32_t status)
{
    answers.rgb24Answered = true;
    answers.rgb24Status = status;
}

bool runDecided(RunOutcome outcome)
{
    return outcome != RunOutcome::AskGray && outcome != RunOutcome::AskRgb24;
}
