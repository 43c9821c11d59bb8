/*
 * Answers questions about a CheckRecord from its stored fields. These include the name a probe
 * step goes by, whether a gray frame is in range or was taken, what kind of picture a channel
 * shows, whether the picture froze, whether the saved pixels are whole, and whether the watch or
 * the late look is due. Several of them rebuild the run's decision by feeding the record's
 * answers, through runAnswersOf, to decideRun.
 */
#include "record.h"

namespace {

// The export bound to `store`'s member: its name as the SDK exports it.
// cppcheck-suppress constParameter ; a function pointer, compared only
const char* exportName(void (*store)(SdkApi&, SdkProc))
{
    // Each storeSdkExport instantiation is a distinct function, so its pointer names one member.
    // When no entry matches, the result is "?".
    for (const SdkExport& entry : kSdkExports) {
        if (entry.store == store) {
            return entry.name;
        }
    }
    return "?";
}

}  // namespace

const char* probeStepName(ProbeStep step)
{
    // Steps with no SDK call get fixed words. Watch breaks out of the switch to "watch", as would
    // a value outside the enum.
    switch (step) {
    case ProbeStep::Load:
        return "load";
    case ProbeStep::SetDelegate:
        return exportName(storeSdkExport<&SdkApi::SetNewIRFrameDelegate>);
    case ProbeStep::Start:
        return exportName(storeSdkExport<&SdkApi::Start>);
    case ProbeStep::Pause:
        return "pause";
    case ProbeStep::Gray:
        return exportName(storeSdkExport<&SdkApi::MAG_GetOutputBMPdata>);
    case ProbeStep::Rgb24:
        return exportName(storeSdkExport<&SdkApi::MAG_GetOutputBMPdataRGB24>);
    case ProbeStep::Again:
        return "again";
    case ProbeStep::Late:
        return "late";
    case ProbeStep::Sample:
        return "sample";
    case ProbeStep::SampleGray:
        return "sample-gray";
    case ProbeStep::Stop:
        return exportName(storeSdkExport<&SdkApi::Stop>);
    case ProbeStep::Watch:
        break;
    }
    return "watch";
}

bool frameInRange(const GrayAnswer& gray)
{
    return isGrayFrame(gray) && sideInRange(gray.width) && sideInRange(gray.height);
}

bool frameTaken(const RunDecision& decision)
{
    // Any other outcome, AskRgb24 included, counts as a frame taken.
    return decision.outcome != RunOutcome::AskGray && decision.outcome != RunOutcome::NoFrame &&
           decision.outcome != RunOutcome::SizeOutOfRange;
}

namespace {

// A frame of one pixel tells nothing of its picture: its one value may be the same on two looks at
// a live scene as it is in every pixel.
bool tooFewPixels(const ChannelRecord& channel)
{
    // The product is taken in 64 bits so wide sides cannot overflow int. Both 1x1 and any zero
    // side count as too few.
    return static_cast<std::int64_t>(channel.gray.width) * channel.gray.height < 2;
}

}  // namespace

Picture pictureOf(const ChannelRecord& channel)
{
    // Live is the default whenever the values vary or the frame cannot be judged. With one value:
    // 0/0 is Blank, 255/255 is Saturated and 40/40 is Flat.
    if (!channel.grayAnswered || !frameInRange(channel.gray) || tooFewPixels(channel) ||
        channel.valueLow != channel.valueHigh) {
        return Picture::Live;
    }
    if (channel.valueLow == 0) {
        return Picture::Blank;
    }
    return channel.valueLow == 255 ? Picture::Saturated : Picture::Flat;
}

bool pictureFrozen(const CheckRecord& record)
{
    // Frozen needs the second look asked, the same bytes, and at least one frame announced between
    // the two looks.
    if (!record.againAnswered || !record.againAsked || !record.againSame || record.framesBetween == 0) {
        return false;
    }
    // A picture of one value is that fault, and looks the same every time.
    const RunDecision decision = decideRun(runAnswersOf(record));
    if (!frameTaken(decision)) {
        return false;
    }
    const ChannelRecord& taken = record.channels[decision.channel - kFirstChannel];
    // pictureOf calls a one-pixel frame Live, so it is ruled out here again.
    return pictureOf(taken) == Picture::Live && !tooFewPixels(taken);
}

namespace {

std::size_t pixelCount(const CheckRecord& record)
{
    // With no channel recorded for the pixels the count is 0, and both whole checks fail.
    if (record.pixels.channel < kFirstChannel || record.pixels.channel > kLastChannel) {
        return 0;
    }
    const GrayAnswer& gray = record.channels[record.pixels.channel - kFirstChannel].gray;
    return static_cast<std::size_t>(gray.width) * static_cast<std::size_t>(gray.height);
}

}  // namespace

bool grayPixelsWhole(const CheckRecord& record)
{
    // For a 160x120 frame: 19200 gray bytes and, below, 57600 RGB24 bytes.
    return pixelCount(record) != 0 && record.pixels.gray.size() == pixelCount(record);
}

bool rgb24PixelsWhole(const CheckRecord& record)
{
    return grayPixelsWhole(record) && record.pixels.rgb24.size() == pixelCount(record) * 3U;
}

bool watchAsked(const CheckRecord& record)
{
    // Only after a frame was taken and looked at again.
    return record.watchSeconds > 0 && record.againAnswered && record.againAsked;
}

bool lateWanted(const CheckRecord& record)
{
    return record.againAnswered && decideRun(runAnswersOf(record)).outcome == RunOutcome::NoFrame;
}

RunAnswers runAnswersOf(const CheckRecord& record, std::int32_t lastChannel)
{
    RunAnswers answers;
    // Stops at the first channel with no gray answer. With channel - 1 as lastChannel, the probe
    // decides on the earlier channels only.
    for (std::int32_t channel = kFirstChannel; channel <= lastChannel; ++channel) {
        const ChannelRecord& answer = record.channels[channel - kFirstChannel];
        if (!answer.grayAnswered) {
            break;
        }
        addGrayAnswer(answers, answer.gray);
    }
    const RunDecision decision = decideRun(answers);
    // The RGB24 status is added only when the decision waits on it, it was answered, and the call
    // was not skipped for lack of memory.
    if (decision.outcome == RunOutcome::AskRgb24) {
        const ChannelRecord& taken = record.channels[decision.channel - kFirstChannel];
        if (taken.rgb24Answered && !taken.rgb24NoMemory) {
            addRgb24Answer(answers, taken.rgb24Status);
        }
    }
    return answers;
}
