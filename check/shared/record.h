// What ircapture-check learns of the SDK, as plain values: one record of answers, held on both
// sides. The probe (sdk_side/probe.h) fills it by calling the SDK, in a child process; the link
// (check_side/link.h) carries each answer to the check's own record as soon as the child has it and
// notes there what went wrong, where; the judgement (judge/judge.h) reads nothing else.
#pragma once

#include "sdk/contract.h"
#include "sdk/decision.h"
#include "sdk/sdk_api.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct CheckRecord;

// The probe's steps, in the one order it takes them: each SDK call, and its own waits (the pause
// after Start and the watch after Stop, in which only the SDK's threads run).
// Again is the wait before the frame taken is asked for again, and that query. With --watch, before
// Stop: Sample, a second of the watch in which only the SDK's threads run, and SampleGray, the frame
// taken asked for at its end; once each a second. Late, when no channel has a frame after the pause:
// a wait of kCheckLatePollMs and every channel asked again, until one has a frame; once each wait.
enum class ProbeStep { Load, SetDelegate, Start, Pause, Gray, Rgb24, Again, Late, Sample, SampleGray, Stop, Watch };
// A step's name: the SDK's export name for a call (from kSdkExports), else "load", "pause", "again",
// "late", "sample", "sample-gray", "watch".
const char* probeStepName(ProbeStep step);

// The answers, each filling its part of the record, in the order the probe gives them; a library's,
// an export's and a channel's with its index (of kLibraries, kSdkExports, or the channel number).
enum ProbeAnswer {
    kAnswerLoad,
    kAnswerExport,
    kAnswerBound,
    kAnswerStart,
    kAnswerDelegate,
    kAnswerGray,
    kAnswerRgb24,
    kAnswerAgain,
    kAnswerLate,    // the first frame looked for after the pause (lateWanted)
    kAnswerSample,  // one of the watch's samples (watch_sample.h), a second each
    kAnswerWatch,   // the watch's end
    kAnswerStop,
    kAnswerDone
};

constexpr int kLibraryCount = 2;  // kThermalLibrary, kCoreLibrary, in that order
constexpr const char* kLibraries[kLibraryCount] = {kThermalLibrary, kCoreLibrary};
constexpr int kExportCount = static_cast<int>(sizeof kSdkExports / sizeof kSdkExports[0]);

constexpr unsigned kCheckStopWatchMs = 500;     // how long the delegate is watched after Stop
constexpr unsigned kCheckAgainMs = 500;         // the wait before the frame taken is asked for again
constexpr std::size_t kCheckGuardBytes = 4096;  // after the RGB24 buffer, to catch writes past it
// With no frame on any channel after the pause, the channels are asked again every kCheckLatePollMs
// until one has a frame, up to kCheckLateMs after Start: a camera may need that long to start.
constexpr unsigned kCheckLateMs = 20000;
constexpr unsigned kCheckLatePollMs = 250;

struct LoadRecord {
    bool answered = false;
    bool loaded = false;
    std::string path;        // where it came from; empty when the system does not say
    unsigned long code = 0;  // why it did not load: the system's error code (0 where it has none) ...
    std::string text;        // ... and its text
};

struct ChannelRecord {
    bool grayAnswered = false;
    GrayAnswer gray;
    std::uint64_t pointer = 0;  // the gray pointer's value, as printed
    // For a frame in range: the lowest and highest of its pixels, as the query handed them out.
    std::uint8_t valueLow = 0;
    std::uint8_t valueHigh = 0;
    // For a frame in range, the RGB24 call into a buffer of width x height x 3 bytes with
    // kCheckGuardBytes after it: how far past the buffer the SDK wrote (0: not at all), and the gray
    // header read again after the call.
    bool rgb24Answered = false;
    bool rgb24NoMemory = false;  // no buffer could be had, so the call was not made
    std::int32_t rgb24Status = 0;
    std::uint32_t rgb24Past = 0;
    std::int32_t widthAfter = 0;
    std::int32_t heightAfter = 0;
};

// The pixels of the frame ircapture would take, when the check asks for them (for its page): the
// channel they came from (-1: none yet), its gray values, one byte a pixel, and its RGB24 image,
// three bytes a pixel, as the SDK handed them out. Each is whole once it holds the frame's width x
// height pixels; the link takes no more than that, and only for one frame.
struct FramePixels {
    std::int32_t channel = -1;
    std::string gray;
    std::string rgb24;
};
// Whether the frame's gray values, or its RGB24 image, have all come.
bool grayPixelsWhole(const CheckRecord& record);
bool rgb24PixelsWhole(const CheckRecord& record);

// How the SDK's side ended before it had answered everything.
enum class ProbeFailure {
    None,
    NoProcess,  // no process could be started to run the SDK in
    Crash,      // it crashed (a signal, or an exception on Windows)
    Hang,       // a step took longer than its limit, and the child was ended
    Exit,       // the SDK ended the process itself
    Lost,       // the SDK closed the check's connection, and the process went on without it
    Flood,      // the SDK wrote a line longer than the check takes into its connection
    Foreign,    // the SDK wrote into the check's connection: a line the child never sends
};

struct CheckRecord {
    LoadRecord loads[kLibraryCount];
    bool exportAnswered[kExportCount] = {};
    bool exportFound[kExportCount] = {};
    bool boundAnswered = false;
    bool bound = false;  // every entry point found and bound, as ircapture binds them

    bool startAnswered = false;
    unsigned startStatus = 0;        // Start's low byte
    std::uint32_t callsInStart = 0;  // the delegate's calls before Start returned: not the pause's
    bool delegateAnswered = false;
    std::uint32_t delegateCalls = 0;     // in the pause after Start ...
    unsigned delegateMs = kStartWaitMs;  // ... which lasted this long, as the SDK's process ran
    unsigned delegateThreads = 0;
    // The delegate's first call, in milliseconds after Start was called; told with the pause's
    // answer, or with the late answer when it came only then.
    bool firstCalled = false;
    std::uint64_t firstCallMs = 0;
    ChannelRecord channels[kChannelCount];
    // The frame ircapture takes, in range, asked for again kCheckAgainMs later: whether it was (there
    // is such a frame), whether its pixels were byte for byte the same, and the delegate's calls in
    // between.
    bool againAnswered = false;
    bool againAsked = false;
    bool againSame = false;
    std::uint32_t framesBetween = 0;
    // The watch before Stop (--watch), for a frame taken: how long it was asked for (0: none), how
    // far it got (the end of its last sample, or of the watch) and whether it ended.
    unsigned watchSeconds = 0;
    std::uint64_t watchedMs = 0;
    bool watchAnswered = false;
    // No channel had a frame after the pause (lateWanted): the first that has one (-1: none), and
    // when it came, or when the look ended without one; when the look ended (after its frame, once
    // the delegate had been called too, or at its limit); in milliseconds after Start on the SDK's
    // process's clock, as the delegate's first call is; the delegate's calls in the look.
    bool lateAnswered = false;
    std::int32_t lateChannel = -1;
    std::uint64_t lateMs = 0;
    std::uint64_t lateEndMs = 0;
    std::uint32_t lateCalls = 0;
    bool stopAnswered = false;
    std::uint32_t callsAfterStop = 0;  // in the kCheckStopWatchMs after Stop
    FramePixels pixels;

    // Nothing more will come: the probe has finished, or failed as `failure` says, or the user's
    // interrupt, held once the watch had begun, ended it (`interrupted`: nothing is the SDK's fault).
    bool ended = false;
    bool interrupted = false;
    ProbeFailure failure = ProbeFailure::None;
    ProbeStep failedStep = ProbeStep::Load;  // the step it was in
    int failedIndex = 0;                     // the library (Load) or channel (Gray, Rgb24) of that step
    unsigned limitMs = 0;                    // for a hang
    std::string how;                         // "signal SIGSEGV", "exit status 3", or why no process started
    bool crashOnOtherThread = false;         // a crash on a thread of the SDK's, not in the call it was in
};

// A gray answer that is a frame of a size in range: its values and its RGB24 image are asked for.
bool frameInRange(const GrayAnswer& gray);
// Whether the run takes a frame, whose channel is then asked again.
bool frameTaken(const RunDecision& decision);

// What a frame's values say of its picture.
enum class Picture {
    Live,       // more than one value, or too few pixels to tell
    Blank,      // every pixel 0
    Saturated,  // every pixel 255
    Flat,       // every pixel one other value
};
Picture pictureOf(const ChannelRecord& channel);
// The picture of the frame taken, not of one value, did not change when asked for again, though the
// SDK announced new frames.
bool pictureFrozen(const CheckRecord& record);

// Whether the probe watches the SDK before Stop: a watch was asked for and a frame is taken.
bool watchAsked(const CheckRecord& record);
// Whether the probe looks for a late first frame before Stop: no channel had one after the pause.
bool lateWanted(const CheckRecord& record);

// The answers as a run would have them, in the order it asks, for decideRun: the gray answers of
// the channels up to and including `lastChannel`, and the RGB24 answer of the frame it takes.
RunAnswers runAnswersOf(const CheckRecord& record, std::int32_t lastChannel = kLastChannel);
