// The judgement's words, each fact in one place: a table for each kind of fact (the pictures a frame
// shows, the ways the SDK's side ends), and the phrases that several checks and the verdict share.
#pragma once

#include "check/judge/judgement.h"
#include "check/shared/record.h"
#include "common/shown_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "ircapture-check 1.0.0", and "Windows 10.0.19045, x64" (empty where the system does not tell it,
// natively): the program and the system, as the version line and the page name them.
std::string programText();
std::string systemText();

// What a frame's picture is called in --json, what the channel's line says of it after "every pixel
// N: " (empty for a live one), and what to try about it.
struct PictureWords {
    Picture picture;
    const char* name;
    const char* text;
    const char* hint;
};
const PictureWords& pictureWords(Picture picture);

// How the SDK's side ended: its kind in --json, the verdict's outcome, what ircapture would do
// ("crash"; null where the running SDK could not be examined), the reason on the SKIP lines of the
// checks it left undone, whether its FAIL line tells how the process ended, and what to try.
struct FailureWords {
    ProbeFailure failure;
    const char* kind;
    const char* outcome;
    const char* would;
    const char* reason;
    bool tellsHow;
    const char* hint;
};
const FailureWords& failureWords(ProbeFailure failure);

// What to try about a failure that both a check's line and the verdict name.
extern const char* const kNoFrameHint;
extern const char* const kSizeHint;
extern const char* const kRgb24Hint;
extern const char* const kFrozenHint;

// "9 s", "41 min 12 s", "2 h 5 min", "1 d 3 h": a time in whole seconds, as the lines tell it.
std::string durationText(std::uint64_t seconds);

// "0..4", "1..999": a range of the contract as the lines print it.
std::string rangeText(std::int32_t low, std::int32_t high);
std::string sizeText(std::int32_t width, std::int32_t height);
// "4.5 s after Start": a time after Start, to a tenth of a second.
std::string afterStartText(std::uint64_t milliseconds);
// How the camera started, judged once from the look for a late first frame, for the delegate's
// line, the channels' line and the verdict alike.
enum class CameraStart {
    NotLooked,   // no look: a frame came in the pause, or the look's answer has not come
    Slow,        // a first frame in the look, and the delegate called by its end: a camera slow to start
    NoDelegate,  // the delegate not called, in the pause nor in the whole look
    NoFrame,     // the delegate called, but no frame in the whole look
};
CameraStart cameraStart(const CheckRecord& record);

// When the delegate was first called: "0.1 s after Start", or "not by 20.0 s after Start" (as far as
// the SDK was watched); empty before the pause's answer.
std::string firstCallText(const CheckRecord& record);
// The delegate's line when it was not called in the pause but later: "not called in 3000 ms, when
// ircapture asks; first called 5.5 s after Start", with the first frame's time and "the camera is
// slow to start" where cameraStart judges so.
std::string lateCallText(const CheckRecord& record);
// "no channel 0..4 has a frame", and with the late look's answer when one frame came: "... at 3000
// ms, when ircapture asks; channel 0 has one 4.5 s after Start", else "..., at 3000 ms nor by 20.0 s
// after Start"; and what to try about it: for a camera slow to start (cameraStart), its times.
std::string noFrameText(const CheckRecord& record);
std::string noFrameHint(const CheckRecord& record);
// The delegate's calls a second in the pause after Start.
double framesPerSecond(const CheckRecord& record);
// The bytes of a channel's frame in RGB24: width x height x 3.
std::uint64_t rgb24Bytes(const ChannelRecord& channel);
// "the picture has not changed in 500 ms although the SDK announced 12 new frames"
std::string frozenText(const CheckRecord& record);

// The library the record's failure happened in, where it is one of loading.
const char* failedLibrary(const CheckRecord& record);
// The failure's FAIL line: "Start has not returned after 10 s", "the SDK crashed in Start (signal
// SIGSEGV)", "the SDK ended the process in Stop (exit status 0)".
std::string failureText(const CheckRecord& record);
// Shorter, for the SKIP lines of the checks it leaves undone: "the SDK crashed in Start".
std::string failureReason(const CheckRecord& record);
// The subject of the check the failure cut short: "load ThermalSDK.dll", "start", "channel 2 RGB24".
std::string failureSubject(const CheckRecord& record);

// The text as the support page shows it (output/page.h): & < > " ' as entities, control bytes as \xNN (as
// shownText), bytes that are not UTF-8 as U+FFFD.
std::string htmlText(const std::string& text);
