// The checks of the running SDK: Start, the delegate, each channel's frame and its RGB24 image, the
// frame asked again, a first frame that came late, and Stop.
#include "check/judge/checks.h"
#include "common/report.h"

#include <cinttypes>
#include <cstdio>

namespace {

// "12.5": a figure as the document's words give it, to `decimals` at most, without trailing zeros.
std::string figureText(double number, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    return text;
}

// The first frame, where it came: in time (at the pause), late (and when), or not by the end of the
// look.
std::vector<Figure> firstFrameFigures(const CheckRecord& record)
{
    if (!record.lateAnswered) {
        const RunDecision decision = decideRun(runAnswersOf(record));
        return {said("first frame", decision.outcome == RunOutcome::NoFrame ? "none" : "when ircapture asks")};
    }
    if (record.lateChannel < kFirstChannel) {
        return {said("first frame", "none by " + afterStartText(record.lateMs))};
    }
    return {said("first frame", "late, on channel " + std::to_string(record.lateChannel), true),
            measured("first frame time", afterStartText(record.lateMs), Likeness::Time,
                     static_cast<double>(record.lateMs) / 1000.0)};
}

Figure againFigure(const CheckRecord& record)
{
    if (!record.againAsked) {
        return said("frame asked again", "not asked");
    }
    return said("frame asked again", pictureFrozen(record) ? "the same picture, frozen"
                                     : record.againSame    ? "the same frame"
                                                           : "a new frame");
}

// "every pixel 0: the camera delivers no picture", "values 12..240", for the channel's line.
std::string pictureText(const ChannelRecord& channel)
{
    const Picture picture = pictureOf(channel);
    if (picture != Picture::Live) {
        return "every pixel " + std::to_string(channel.valueLow) + ": " + pictureWords(picture).text;
    }
    return "values " + rangeText(channel.valueLow, channel.valueHigh);
}

// The RGB24 answer of a frame in range.
void judgeRgb24(Judge& j, const ChannelRecord& answer, const std::string& subject, const std::string& channel,
                bool taken)
{
    const std::int32_t width = answer.gray.width;
    const std::int32_t height = answer.gray.height;
    const std::string bytes = std::to_string(rgb24Bytes(answer));
    Judged check;
    const std::string status = "rc=" + std::to_string(answer.rgb24Status);
    const bool changed = answer.widthAfter != width || answer.heightAfter != height;
    if (answer.rgb24NoMemory) {
        check = line(subject, Level::Skip, "no memory for " + bytes + " bytes");
    } else if (answer.rgb24Past > 0) {
        check = line(
            subject, Level::Fail,
            status + ", but it wrote past the " + bytes + " bytes it was given, up to " +
                std::to_string(answer.rgb24Past) + " bytes further",
            "the SDK overruns its caller's buffer: report it to the camera's vendor; ircapture's data may be damaged");
    } else if (changed) {
        check = line(subject, Level::Fail,
                     status + ", but the gray header changed from " + sizeText(width, height) + " to " +
                         sizeText(answer.widthAfter, answer.heightAfter) + " during the call",
                     "the SDK changes the frame while it is read: report it to the camera's vendor");
    } else if (answer.rgb24Status == 0) {
        check = line(subject, taken ? Level::Fail : Level::Warn,
                     status + ": the SDK rendered no image" + (taken ? ", so ircapture would save nothing" : ""),
                     kRgb24Hint);
    } else {
        check = line(subject, Level::Ok, status + ", " + bytes + " bytes, nothing written past them, header unchanged");
    }
    const std::string text = answer.rgb24NoMemory ? "not asked (no memory for it)"
                                                  : status + ", " + bytes + " bytes" +
                                                        (answer.rgb24Past > 0 ? ", written past them" : "") +
                                                        (changed ? ", header changed" : "");
    check.figures = {said(channel + " RGB24", text, false, true)};
    judged(j, check);
}

void judgeChannel(Judge& j, std::int32_t number)
{
    const ChannelRecord& answer = j.record.channels[number - kFirstChannel];
    const std::string subject = "channel " + std::to_string(number);
    if (!arrived(j, answer.grayAnswered)) {
        lost(j, subject);
        return;
    }
    char pointer[17];
    formatAddress(answer.pointer, pointer);
    const std::string answered = "gray rc=" + std::to_string(answer.gray.status) + " buf=" + pointer;
    if (!isGrayFrame(answer.gray)) {
        Judged check = line(subject, Level::Ok, answered + ", no frame");
        check.figures = {said(subject, "no frame (rc=" + std::to_string(answer.gray.status) + ")")};
        judged(j, check);
        return;
    }
    // The frame ircapture would take: the first, the one decideRun names.
    const RunDecision decision = decideRun(runAnswersOf(j.record, number));
    const bool taken = decision.outcome != RunOutcome::AskGray && decision.channel == number;
    const std::string size = sizeText(answer.gray.width, answer.gray.height);
    const Figure frame = said(subject, "a " + size + " frame", true);
    if (!frameInRange(answer.gray)) {
        Judged check =
            line(subject, taken ? Level::Fail : Level::Warn,
                 answered + ", a " + size + " frame, outside " + rangeText(kMinSide, kMaxSide) +
                     (taken ? ": ircapture would take it and save nothing" : ": ircapture would not reach it"),
                 kSizeHint);
        check.figures = {frame};
        judged(j, check);
        return;
    }
    const Picture picture = pictureOf(answer);
    const std::string text = answered + ", a " + size + " frame, " + pictureText(answer);
    Judged check =
        picture != Picture::Live
            ? line(subject, taken ? Level::Fail : Level::Warn,
                   text + (taken ? "" : ", in a frame ircapture would not reach"), pictureWords(picture).hint)
            : line(subject, Level::Ok,
                   text + (taken ? ", which ircapture would take" : ", which ircapture would not reach"));
    check.figures = {frame,
                     measured(subject + " values", rangeText(answer.valueLow, answer.valueHigh), Likeness::Value,
                              answer.valueLow, answer.valueHigh, 2),
                     said(subject + " picture", pictureWords(picture).name, false, true)};
    judged(j, check);
    if (!arrived(j, answer.rgb24Answered)) {
        lost(j, subject + " RGB24");
        return;
    }
    judgeRgb24(j, answer, subject + " RGB24", subject, taken);
}

}  // namespace

void checkStart(Judge& j, const std::string& subject)
{
    if (!arrived(j, j.record.startAnswered)) {
        lost(j, subject);
        return;
    }
    const std::string start = "Start=" + std::to_string(j.record.startStatus);
    Judged check = j.record.startStatus == 0
                       ? line(subject, Level::Warn, start + ": the SDK may not have started (ircapture goes on)")
                       : line(subject, Level::Ok, start);
    check.figures = {said("Start", start)};
    judged(j, check);
}

void checkDelegate(Judge& j, const std::string& subject)
{
    CheckRecord& record = j.record;
    if (!arrived(j, record.delegateAnswered)) {
        lost(j, subject);
        return;
    }
    const std::uint32_t calls = record.delegateCalls;
    const unsigned threads = record.delegateThreads;
    // The first frame and the frame asked again come after the channels' answers: they are the
    // delegate's figures too, where they came.
    const bool again = arrived(j, record.againAnswered);
    if (again && lateWanted(record)) {
        arrived(j, record.lateAnswered);
    }
    Judged check;
    if (calls == 0) {
        // With no frame on any channel either, the look for a late one tells whether the delegate's
        // calls began later, which is no fault of the delegate's: judged as the channels judge it.
        const CameraStart start = cameraStart(record);
        if (start == CameraStart::Slow || start == CameraStart::NoFrame) {
            check = line(subject, Level::Warn, lateCallText(record));
            check.figures = {said("delegate", "called late", true)};
        } else {
            check = line(subject, Level::Fail, "never called in " + std::to_string(kStartWaitMs) + " ms",
                         "is the camera connected and powered, and its driver installed?");
            check.figures = {said("delegate", "never called")};
        }
    } else {
        char text[160];
        std::snprintf(text, sizeof text, "called %" PRIu32 " times in %u ms (%.1f frames a second) on %u thread%s",
                      calls, record.delegateMs, framesPerSecond(record), threads, threads == 1 ? "" : "s");
        check = line(subject, Level::Ok, text + (record.firstCalled ? ", the first " + firstCallText(record) : ""));
        Figure rate = measured("delegate rate", figureText(framesPerSecond(record), 1) + " frames a second",
                               Likeness::Rate, framesPerSecond(record));
        rate.grain = record.delegateMs > 0 ? 1000.0 / record.delegateMs : 0;
        check.figures = {
            said("delegate", "called", true), rate,
            said("delegate threads", std::to_string(threads) + (threads == 1 ? " thread" : " threads"), false, true)};
    }
    check.figures.push_back(record.firstCalled ? measured("delegate first call", firstCallText(record), Likeness::Time,
                                                          static_cast<double>(record.firstCallMs) / 1000.0)
                                               : said("delegate first call", firstCallText(record), false, true));
    if (again) {
        for (const Figure& figure : firstFrameFigures(record)) {
            check.figures.push_back(figure);
        }
        check.figures.push_back(againFigure(record));
    }
    judged(j, check);
}

void checkChannels(Judge& j)
{
    const CheckRecord& record = j.record;
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        judgeChannel(j, channel);
    }
    const RunDecision decision = decideRun(runAnswersOf(record));
    // With no frame anywhere, the look for a late one tells how long the camera needs.
    if (decision.outcome == RunOutcome::NoFrame) {
        // Ended without the look and without a failure, the record tells what it has.
        if (!arrived(j, record.lateAnswered) && record.failure != ProbeFailure::None) {
            lost(j, "channels");
        } else {
            std::string text = noFrameText(record);
            if (record.lateChannel >= kFirstChannel) {
                text += ", the delegate's first call " + firstCallText(record);
            }
            judged(j, line("channels", Level::Fail, text, noFrameHint(record)));
        }
    }
    // A live picture gets no line of its own; when the channels' own answers were cut short, that
    // failure has its line already.
    const std::string picture = "channel " + std::to_string(decision.channel) + " picture";
    if (!arrived(j, record.againAnswered)) {
        if (!j.failureTold) {
            lost(j, picture);
        }
    } else if (pictureFrozen(record)) {
        judged(j, line(picture, Level::Warn, frozenText(record)));
    }
}

void checkStop(Judge& j, const std::string& subject)
{
    if (!arrived(j, j.record.stopAnswered)) {
        lost(j, subject);
        return;
    }
    const std::uint32_t after = j.record.callsAfterStop;
    const std::string watched = " in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    Judged check =
        after != 0 ? line(subject, Level::Fail, "the delegate was called " + std::to_string(after) + " times" + watched,
                          "the SDK goes on after Stop: report it to the camera's vendor")
                   : line(subject, Level::Ok, "the delegate was called 0 times" + watched);
    // How many calls came after Stop varies with the moment; whether any did is what matters.
    check.figures = {said("Stop", after == 0 ? "no call after Stop" : "called after Stop")};
    judged(j, check);
}
