/*
 * Turns a CheckRecord's facts into the phrases that the checks' lines, the verdict and the support
 * page print, and keeps no state of its own. Constant tables hold the words for each Picture and
 * each ProbeFailure, and each table is searched from its start, with its first row as the
 * fallback. The failure phrases are built from three parts: a row's reason, whereText's account of
 * where the failing step was, and, for rows that ask for it, record.how in parentheses.
 * cameraStart sorts the late look into one of four cases, so the delegate's text, the no-frame
 * text and the no-frame hint all agree. htmlText escapes a text for the page after shownText has
 * run.
 */
#include "wording.h"

#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"

#include <algorithm>
#include <cstdio>

namespace {

// The Live row has an empty text and an empty hint, and as the first row it is also what
// pictureWords returns for a value it does not find.
constexpr PictureWords kPictureWords[] = {
    {Picture::Live, "live", "", ""},
    {Picture::Blank, "blank", "the camera delivers no picture",
     "is the lens cap on, the camera still starting, or its shutter closed?"},
    {Picture::Saturated, "saturated", "the picture is saturated",
     "check the camera's gain and range settings in the vendor's tools"},
    {Picture::Flat, "flat", "a flat picture, without sensor data",
     "the camera sends no sensor data: check it in the vendor's tools, or start it again"},
};

// The Flood and Foreign rows share this hint, so both read the same.
constexpr const char* kWritesIntoItsFiles =
    "the SDK writes into files that are not its own, which may be ircapture's too: report it to the camera's vendor";

// Rows give their fields in FailureWords' order. The None row comes first because it is
// failureWords' fallback. Only the NoProcess, Crash and Exit rows set tellsHow.
constexpr FailureWords kFailureWords[] = {
    {ProbeFailure::None, "none", "saves", nullptr, "", false, ""},
    {ProbeFailure::NoProcess, "no-process", "not-examined", nullptr, "no process could be started to run the SDK in",
     true,
     "the system refused a new process: close other programs, or raise the limit on processes, and run "
     "ircapture-check again"},
    {ProbeFailure::Crash, "crash", "crashes", "crash", "the SDK crashed", true,
     "is the camera connected and its driver installed? If so, report the crash to the camera's vendor"},
    {ProbeFailure::Hang, "hang", "hangs", "hang", "the SDK hangs", false,
     "the SDK waits for something that does not come: is the camera connected and powered, and its driver "
     "installed?"},
    {ProbeFailure::Exit, "exit", "is-ended", "be ended by the SDK", "the SDK ended the process", true,
     "the SDK ends the program itself: report it to the camera's vendor"},
    {ProbeFailure::Lost, "connection-closed", "not-examined", nullptr, "the SDK closed the check's connection", false,
     "the SDK closes files that are not its own, which may be ircapture's too: report it to the camera's vendor"},
    {ProbeFailure::Flood, "connection-flooded", "not-examined", nullptr, "the SDK flooded the check's connection",
     false, kWritesIntoItsFiles},
    {ProbeFailure::Foreign, "connection-written", "not-examined", nullptr, "the SDK wrote into the check's connection",
     false, kWritesIntoItsFiles},
};

// A limit in words: "10 s", "0.5 s".
std::string limitText(unsigned milliseconds)
{
    char text[32];
    // A whole number of seconds is printed without a fraction: 10000 gives "10 s" and 1500 gives
    // "1.5 s".
    if (milliseconds % 1000U == 0) {
        std::snprintf(text, sizeof text, "%u s", milliseconds / 1000U);
    } else {
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    }
    return text;
}

// "in Start", "while loading ThermalSDK.dll", "in the 3000 ms after Start".
std::string whereText(const CheckRecord& record)
{
    // Steps that are a fixed wait are told by their constant wait, not by a time from the record.
    // A sample step is told by watchedMs cut to whole seconds, so 12500 ms gives "12 s into the
    // watch".
    switch (record.failedStep) {
    case ProbeStep::Load:
        return std::string("while loading ") + failedLibrary(record);
    case ProbeStep::Pause:
        return "in the " + std::to_string(kStartWaitMs) + " ms after Start";
    case ProbeStep::Watch:
        return "in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    case ProbeStep::Again:
        return "when channel " + std::to_string(record.failedIndex) + " was asked again";
    case ProbeStep::Late:
        return "when channel " + std::to_string(record.failedIndex) + " was asked again for a first frame";
    case ProbeStep::Sample:
        return durationText(record.watchedMs / 1000U) + " into the watch";
    case ProbeStep::SampleGray:
        return std::string("in ") + probeStepName(ProbeStep::Gray) + " " + durationText(record.watchedMs / 1000U) +
               " into the watch";
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
    case ProbeStep::Gray:
    case ProbeStep::Rgb24:
    case ProbeStep::Stop:
        // SetDelegate, Start, Gray, Rgb24 and Stop are calls, so they fall through to "in" and the
        // step's own name.
        break;
    }
    return std::string("in ") + probeStepName(record.failedStep);
}

// These are the steps whose place whereText tells as a stretch of time rather than a call.
// failureText words a hang or a crash in them without the call's name.
bool inWait(ProbeStep step)
{
    return step == ProbeStep::Pause || step == ProbeStep::Watch || step == ProbeStep::Sample;
}

}  // namespace

const char* const kNoFrameHint = "is the camera connected, powered and set up in the vendor's tools?";
const char* const kSizeHint = "the SDK reports a size no camera has: check the camera's settings, or the SDK's version";
const char* const kRgb24Hint =
    "the camera may not support RGB24 output on this channel: check its settings in the vendor's tools";
const char* const kFrozenHint = "the SDK hands out an old frame: check the camera's connection, or report it to the "
                                "camera's vendor";

std::string programText()
{
    return std::string("ircapture-check ") + ircaptureVersion();
}

std::string systemText()
{
    char system[256];
    char machine[64];
    // The buffers cap the text at 256 and 64 bytes. When the platform does not tell the system,
    // the result is an empty string.
    if (!platformSystemVersion(system, sizeof system, machine, sizeof machine)) {
        return "";
    }
    return std::string(system) + ", " + machine;
}

const PictureWords& pictureWords(Picture picture)
{
    for (const PictureWords& words : kPictureWords) {
        if (words.picture == picture) {
            return words;
        }
    }
    return kPictureWords[0];
}

const FailureWords& failureWords(ProbeFailure failure)
{
    for (const FailureWords& words : kFailureWords) {
        if (words.failure == failure) {
            return words;
        }
    }
    return kFailureWords[0];
}

std::string durationText(std::uint64_t seconds)
{
    // The parts are days, then hours, minutes and seconds within the next larger unit. For
    // example, 2472 s gives {0, 0, 41, 12}, which reads "41 min 12 s".
    const std::uint64_t parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    const char* const names[] = {"d", "h", "min", "s"};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The two largest parts from the first that is not 0, and the seconds when there is nothing else.
        if ((parts[i] != 0 || (i == 3 && text.empty())) && std::count(text.begin(), text.end(), ' ') < 2) {
            text += (text.empty() ? "" : " ") + std::to_string(parts[i]) + " " + names[i];
        } else if (!text.empty()) {
            // A part of 0 after the first printed part ends the text, so 7205 s gives "2 h" and
            // not "2 h 5 s". An input of 0 gives "0 s".
            break;
        }
    }
    return text;
}

std::string rangeText(std::int32_t low, std::int32_t high)
{
    return std::to_string(low) + ".." + std::to_string(high);
}

std::string sizeText(std::int32_t width, std::int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string afterStartText(std::uint64_t milliseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f s after Start", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

CameraStart cameraStart(const CheckRecord& record)
{
    // The checks run in order: no look, then no delegate call, then whether a frame came. A
    // lateChannel below kFirstChannel stands for a look that found no frame.
    if (!lateWanted(record) || !record.lateAnswered) {
        return CameraStart::NotLooked;
    }
    if (!record.firstCalled) {
        return CameraStart::NoDelegate;
    }
    return record.lateChannel >= kFirstChannel ? CameraStart::Slow : CameraStart::NoFrame;
}

std::string firstCallText(const CheckRecord& record)
{
    if (record.firstCalled) {
        return afterStartText(record.firstCallMs);
    }
    // The text stays empty until the pause's answer has come. After that, "not by" takes the end
    // of the late look when the look answered, and the pause's measured delegateMs otherwise.
    if (!record.delegateAnswered) {
        return "";
    }
    return "not by " + afterStartText(record.lateAnswered ? record.lateEndMs : record.delegateMs);
}

std::string lateCallText(const CheckRecord& record)
{
    std::string text = "not called in " + std::to_string(kStartWaitMs) + " ms, when ircapture asks; first called " +
                       firstCallText(record);
    // The slow-camera remark is added only when cameraStart returns Slow. NoDelegate and NoFrame
    // keep only the call's time.
    if (cameraStart(record) == CameraStart::Slow) {
        text += ", the first frame " + afterStartText(record.lateMs) + ": the camera is slow to start";
    }
    return text + " (see channels)";
}

std::string noFrameText(const CheckRecord& record)
{
    std::string none = "no channel " + rangeText(kFirstChannel, kLastChannel) + " has a frame";
    // There are three forms: no late look, a look that found nothing, and a look in which one
    // channel had a frame.
    if (!record.lateAnswered) {
        return none;
    }
    const std::string asked = " at " + std::to_string(kStartWaitMs) + " ms";
    if (record.lateChannel < kFirstChannel) {
        return none + "," + asked + " nor by " + afterStartText(record.lateMs);
    }
    return none + asked + ", when ircapture asks; channel " + std::to_string(record.lateChannel) + " has one " +
           afterStartText(record.lateMs);
}

std::string noFrameHint(const CheckRecord& record)
{
    // Only a camera judged slow gets a hint that gives its times. Every other case gets the
    // general kNoFrameHint.
    if (cameraStart(record) != CameraStart::Slow) {
        return kNoFrameHint;
    }
    // The delegate's first call too, where it came only after the pause.
    const std::string call = record.delegateCalls == 0 ? " (the delegate's first call " +
                                                             limitText(static_cast<unsigned>(record.firstCallMs)) + ")"
                                                       : "";
    // For example, a lateMs of 4500 gives "the camera needs 4.5 s after Start for its first
    // frame".
    return "the camera needs " + limitText(static_cast<unsigned>(record.lateMs)) + " after Start for its first frame" +
           call + ", and ircapture waits " + std::to_string(kStartWaitMs) +
           " ms: leave the camera powered and connected a while, then run ircapture again; if it stays this slow, "
           "ask the camera's vendor how to shorten its start (its calibration)";
}

double framesPerSecond(const CheckRecord& record)
{
    // A delegateMs of 0 gives 0.0 rather than a division by zero. For example, 30 calls in 3000 ms
    // give 10.0.
    return record.delegateMs == 0 ? 0.0 : static_cast<double>(record.delegateCalls) * 1000.0 / record.delegateMs;
}

std::uint64_t rgb24Bytes(const ChannelRecord& channel)
{
    // The product is formed in 64 bits, so 640x480 gives 921600 and a large size cannot overflow a
    // 32-bit int.
    return static_cast<std::uint64_t>(channel.gray.width) * static_cast<std::uint64_t>(channel.gray.height) * 3U;
}

std::string frozenText(const CheckRecord& record)
{
    // The word "frame" takes an "s" for every count except 1, including 0.
    return "the picture has not changed in " + std::to_string(kCheckAgainMs) + " ms although the SDK announced " +
           std::to_string(record.framesBetween) + " new frame" + (record.framesBetween == 1 ? "" : "s");
}

const char* failedLibrary(const CheckRecord& record)
{
    // A failedIndex of 0 names the first library, and any other index names the second.
    return kLibraries[record.failedIndex == 0 ? 0 : 1];
}

std::string failureText(const CheckRecord& record)
{
    const FailureWords& words = failureWords(record.failure);
    // The "how" text goes in parentheses only for rows with tellsHow, so it stays empty for Hang,
    // Lost, Flood and Foreign.
    const std::string how = words.tellsHow ? " (" + record.how + ")" : "";
    switch (record.failure) {
    case ProbeFailure::None:
        return "";
    case ProbeFailure::NoProcess:
        return "cannot start a process to run the SDK in" + how;
    case ProbeFailure::Hang:
        // A hang while loading names the library and the limit, not a step.
        if (record.failedStep == ProbeStep::Load) {
            return "loading " + std::string(failedLibrary(record)) + " has not finished after " +
                   limitText(record.limitMs);
        }
        // Waits and the repeated queries are told by where they happened, such as "in the 3000 ms
        // after Start", followed by the step's limit.
        if (inWait(record.failedStep) || record.failedStep == ProbeStep::Again ||
            record.failedStep == ProbeStep::Late) {
            return "the SDK held up the check " + whereText(record) + " for more than " + limitText(record.limitMs);
        }
        if (record.failedStep == ProbeStep::SampleGray) {
            return probeStepName(ProbeStep::Gray) + std::string(" has not returned after ") +
                   limitText(record.limitMs) + ", " + durationText(record.watchedMs / 1000U) + " into the watch";
        }
        return std::string(probeStepName(record.failedStep)) + " has not returned after " + limitText(record.limitMs);
    case ProbeFailure::Crash:
        // In the watch its time is the sample's, whatever call the check was in meanwhile.
        if (record.failedStep == ProbeStep::Sample ||
            (record.crashOnOtherThread && record.failedStep == ProbeStep::SampleGray)) {
            return std::string(words.reason) + " " + durationText(record.watchedMs / 1000U) +
                   " into the watch, on a thread of its own" + how;
        }
        // A crash during a wait must have come from an SDK thread, since no call of the check was
        // running.
        if (inWait(record.failedStep)) {
            return std::string(words.reason) + " on a thread of its own " + whereText(record) + how;
        }
        // When the crash came on another thread during a call, a comma separates the thread from
        // the call's place.
        if (record.crashOnOtherThread) {
            return std::string(words.reason) + " on a thread of its own, " + whereText(record) + how;
        }
        // A crash on the calling thread during a call falls to the general form, for example "the
        // SDK crashed in Start (signal SIGSEGV)".
        break;
    case ProbeFailure::Flood:
        // The limit is given in KiB, kMaxChildLine divided by 1024, and no "how" text is added.
        return "the SDK wrote more than " + std::to_string(kMaxChildLine / 1024U) +
               " KiB without a line end into the check's connection " + whereText(record);
    case ProbeFailure::Exit:
    case ProbeFailure::Lost:
    case ProbeFailure::Foreign:
        break;
    }
    return std::string(words.reason) + " " + whereText(record) + how;
}

std::string failureReason(const CheckRecord& record)
{
    const FailureWords& words = failureWords(record.failure);
    // None and NoProcess have no failing step to name, so their reason stands alone.
    if (record.failure == ProbeFailure::None || record.failure == ProbeFailure::NoProcess) {
        return words.reason;
    }
    return std::string(words.reason) + " " + whereText(record);
}

std::string failureSubject(const CheckRecord& record)
{
    // SetDelegate and Start share the "start" subject. Stop, Watch and any value not listed fall
    // to "stop".
    switch (record.failedStep) {
    case ProbeStep::Load:
        return std::string("load ") + failedLibrary(record);
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
        return "start";
    case ProbeStep::Pause:
        return "delegate";
    case ProbeStep::Gray:
        return "channel " + std::to_string(record.failedIndex);
    case ProbeStep::Rgb24:
        return "channel " + std::to_string(record.failedIndex) + " RGB24";
    case ProbeStep::Again:
        return "channel " + std::to_string(record.failedIndex) + " picture";
    case ProbeStep::Late:
        return "channels";
    case ProbeStep::Sample:
    case ProbeStep::SampleGray:
        return "watch";
    case ProbeStep::Stop:
    case ProbeStep::Watch:
        break;
    }
    return "stop";
}

std::string htmlText(const std::string& text)
{
    const std::string shown = shownText(text);
    std::string html;
    html.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t length = utf8Length(shown, at);
        // A length of 1 is a single ASCII byte, which may need an entity. Longer sequences are
        // copied whole.
        if (length != 1) {
            // The control bytes are shown as \xNN already: what is left is well-formed or U+FFFD.
            html += length == 0 ? std::string("\xEF\xBF\xBD") : shown.substr(at, length);
            // A bad byte moves the walk on by one byte only, so each stray byte becomes one U+FFFD
            // and the next byte is read afresh.
            at += length == 0 ? 1 : length;
            continue;
        }
        const char c = shown[at++];
        // The five characters & < > " ' become entities, so the text cannot open a tag or end an
        // attribute on the page.
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
            break;
        }
    }
    return html;
}
