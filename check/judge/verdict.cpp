// The verdict: what ircapture would do on this machine, and the exit status, from the record of the
// SDK's answers and the checks made. What ircapture would do is decided by sdk/decision.h from the
// same answers, never here; the verdict names it, or the first FAIL where the SDK is not bound or
// the outcome is a save, and its "try:" is always the advice for the failure it names.
#include "check/judge/checks.h"
#include "sdk/decision.h"

namespace {

const char* const kNoMemoryHint = "close other programs and run ircapture-check again";

// What ircapture would do when the SDK crashes, hangs or ends the process in a call that ircapture
// makes too, and what it would have printed or saved by then; or that the running SDK could not be
// examined. False when ircapture would not make that call: the verdict is then the run's own.
bool failureVerdict(const CheckRecord& record, const RunDecision& decision, std::string& text)
{
    const FailureWords& words = failureWords(record.failure);
    if (words.would == nullptr) {
        text = "the running SDK could not be examined: " + failureText(record);
        return true;
    }
    const std::string would =
        std::string(words.would) + (record.failure == ProbeFailure::Exit ? " (" + record.how + ")" : "");
    if (!record.bound) {
        text = "ircapture could not be run at all: it would " + would + " while loading " + failedLibrary(record);
        return true;
    }
    const std::string started = "\"Start=" + std::to_string(record.startStatus) + "\"";
    const std::int32_t channel = record.failedIndex;
    switch (record.failedStep) {
    case ProbeStep::Load:
    case ProbeStep::Again:
    case ProbeStep::Late:
    case ProbeStep::Sample:
    case ProbeStep::SampleGray:
    case ProbeStep::Watch:
        return false;
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
        text = "ircapture would " + would + " in " + probeStepName(record.failedStep) + ", before its first line";
        return true;
    case ProbeStep::Pause:
        text = "ircapture would " + would + " in its pause after Start: after " + started + " nothing more";
        return true;
    case ProbeStep::Gray:
        if (decision.outcome != RunOutcome::AskGray || decision.channel != channel) {
            return false;
        }
        text = "ircapture would " + would + " in " + probeStepName(ProbeStep::Gray) + " on channel " +
               std::to_string(channel) + ": after " + started;
        if (channel > kFirstChannel) {
            text +=
                " and its lines for channel" + std::string(channel - 1 > kFirstChannel ? "s " : " ") +
                (channel - 1 > kFirstChannel ? rangeText(kFirstChannel, channel - 1) : std::to_string(kFirstChannel)) +
                ",";
        }
        text += " nothing more";
        return true;
    case ProbeStep::Rgb24:
        if (decision.outcome != RunOutcome::AskRgb24 || decision.channel != channel) {
            return false;
        }
        text = "ircapture would " + would + " in " + probeStepName(ProbeStep::Rgb24) + " on channel " +
               std::to_string(channel) + ", after the " + sizeText(decision.width, decision.height) +
               " frame's size line, having saved nothing";
        return true;
    case ProbeStep::Stop:
        text = "ircapture would " + would + " in " + probeStepName(ProbeStep::Stop) + ", after saving ";
        if (decision.outcome == RunOutcome::Saves) {
            text += "a " + sizeText(decision.width, decision.height) + " frame from channel " +
                    std::to_string(decision.channel);
        } else {
            text += "nothing";
        }
        return true;
    }
    return false;
}

// The reason and advice of a verdict that saves nothing. Left as they are (the first FAIL's) when
// the check ended before the SDK answered what ircapture would ask.
void noSaveReason(const CheckRecord& record, const RunDecision& decision, std::string& reason, std::string& hint)
{
    switch (decision.outcome) {
    case RunOutcome::NoFrame:
        reason = noFrameText(record);
        hint = noFrameHint(record);
        return;
    case RunOutcome::SizeOutOfRange:
        reason = "the first frame, on channel " + std::to_string(decision.channel) + ", is " +
                 sizeText(decision.width, decision.height) + ", outside " + rangeText(kMinSide, kMaxSide);
        hint = kSizeHint;
        return;
    case RunOutcome::Rgb24Failed:
        reason = "the RGB24 call for channel " + std::to_string(decision.channel) +
                 " fails (rc=" + std::to_string(record.channels[decision.channel - kFirstChannel].rgb24Status) + ")";
        hint = kRgb24Hint;
        return;
    case RunOutcome::AskRgb24:
        if (record.channels[decision.channel - kFirstChannel].rgb24NoMemory) {
            reason = "this check found no memory for the RGB24 image";
            hint = kNoMemoryHint;
            return;
        }
        break;
    case RunOutcome::AskGray:
    case RunOutcome::Saves:
        break;
    }
}

}  // namespace

void judgeVerdict(Judgement& judgement, const CheckRecord& record)
{
    Verdict& verdict = judgement.verdict;
    int& status = judgement.exitStatus;
    const Judged* const failed = firstFail(judgement.checks);
    const std::string firstFailure = failed != nullptr ? failed->subject + ": " + failed->text : "";
    const std::string firstHint = failed != nullptr ? failed->hint : "";
    const RunDecision decision = decideRun(runAnswersOf(record));
    // A frame that is taken (its size read), not a channel still to be asked.
    if (decision.channel >= kFirstChannel && decision.outcome != RunOutcome::AskGray) {
        verdict.channel = decision.channel;
        verdict.width = decision.width;
        verdict.height = decision.height;
    }
    const std::string saves = "ircapture would save a " + sizeText(decision.width, decision.height) +
                              " frame from channel " + std::to_string(decision.channel);
    if (record.failure != ProbeFailure::None && failureVerdict(record, decision, verdict.text)) {
        const FailureWords& words = failureWords(record.failure);
        verdict.outcome = words.outcome;
        verdict.hint = words.hint;
        // Cut off from the SDK's process, the check cannot tell whether the SDK would bind.
        status = record.bound || words.would == nullptr ? kCheckExitFailed : kCheckExitNoSdk;
        return;
    }
    if (!record.bound) {
        verdict.outcome = "stops";
        verdict.text =
            "ircapture would stop at once with exit status " + std::to_string(kCheckExitNoSdk) + ": " + firstFailure;
        verdict.hint = firstHint;
        status = kCheckExitNoSdk;
        return;
    }
    if (decision.outcome != RunOutcome::Saves) {
        verdict.outcome = "saves-nothing";
        std::string reason = firstFailure;
        verdict.hint = firstHint;
        noSaveReason(record, decision, reason, verdict.hint);
        verdict.text = "ircapture would save nothing: " + reason;
        status = kCheckExitFailed;
        return;
    }
    // The picture ircapture would save comes first: it is what the user runs ircapture for.
    const ChannelRecord& taken = record.channels[decision.channel - kFirstChannel];
    const Picture picture = pictureOf(taken);
    if (picture != Picture::Live) {
        verdict.text = saves + ", but every pixel is " + std::to_string(taken.valueLow);
        verdict.hint = pictureWords(picture).hint;
        status = kCheckExitFailed;
    } else if (failed != nullptr) {
        verdict.text = saves + ", but the SDK fails a check: " + firstFailure;
        verdict.hint = firstHint;
        status = kCheckExitFailed;
    } else if (pictureFrozen(record)) {
        verdict.text = saves + ", but " + frozenText(record);
        verdict.hint = kFrozenHint;
    } else {
        verdict.text = saves;
    }
}
