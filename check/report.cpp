/*
 * Builds the check's report from a CheckRecord that may still be filling while the report is
 * written. A table of checks runs in order, each with the need it rests on. Each check waits
 * through `arrived` for the answer it reads, then makes one OK, WARN, FAIL or SKIP line, which is
 * counted and collected and, without --json, printed. The first answer that never came gets one
 * FAIL naming the SDK side's failure, and every later one gets a SKIP. `finish` then derives the
 * verdict from decideRun's outcome, the failure and the first FAIL, prints the total and verdict
 * or the JSON document, and returns the exit status.
 */
#include "report.h"

#include "check/explain.h"
#include "check/json.h"
#include "check/link.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/console.h"
#include "sdk/library_file.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What to try, for each failure a verdict can name besides the first FAIL.
const char* const kNoFrameHint = "is the camera connected, powered and set up in the vendor's tools?";
// Shared by the channel line of an out-of-range frame and by the verdict of the same case.
const char* const kSizeHint = "the SDK reports a size no camera has: check the camera's settings, or the SDK's version";
const char* const kRgb24Hint =
    "the camera may not support RGB24 output on this channel: check its settings in the vendor's tools";
const char* const kNoMemoryHint = "close other programs and run ircapture-check again";

// "0..4", "1..999": a range of the contract as the lines print it.
std::string rangeText(std::int32_t low, std::int32_t high)
{
    // Inclusive bounds as given: rangeText(1, 999) gives "1..999".
    return std::to_string(low) + ".." + std::to_string(high);
}

std::string sizeText(std::int32_t width, std::int32_t height)
{
    // sizeText(640, 480) gives "640x480".
    return std::to_string(width) + "x" + std::to_string(height);
}

// A limit in words: "10 s", "0.5 s".
std::string limitText(unsigned milliseconds)
{
    char text[32];
    // Whole seconds print without a decimal (10000 gives "10 s"), others with one (2500 gives "2.5
    // s"). 32 bytes hold any unsigned value.
    if (milliseconds % 1000U == 0) {
        std::snprintf(text, sizeof text, "%u s", milliseconds / 1000U);
    } else {
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
    }
    return text;
}

// ---- A picture's faults, in words ----

// "every pixel 0: the camera delivers no picture", for the channel's line.
std::string pictureText(const ChannelRecord& channel)
{
    // The three texts that are not live name valueLow as the value of every pixel. A live picture
    // falls through to the valueLow..valueHigh range.
    const std::string every = "every pixel " + std::to_string(channel.valueLow) + ": ";
    switch (pictureOf(channel)) {
    case Picture::Blank:
        return every + "the camera delivers no picture";
    case Picture::Saturated:
        return every + "the picture is saturated";
    case Picture::Flat:
        return every + "a flat picture, without sensor data";
    case Picture::Live:
        break;
    }
    return "values " + std::to_string(channel.valueLow) + ".." + std::to_string(channel.valueHigh);
}

std::string pictureHint(Picture picture)
{
    // Flat and Live share the fallback hint after the switch.
    switch (picture) {
    case Picture::Blank:
        return "is the lens cap on, the camera still starting, or its shutter closed?";
    case Picture::Saturated:
        return "check the camera's gain and range settings in the vendor's tools";
    case Picture::Flat:
    case Picture::Live:
        break;
    }
    return "the camera sends no sensor data: check it in the vendor's tools, or start it again";
}

const char* const kFrozenHint = "the SDK hands out an old frame: check the camera's connection, or report it to the "
                                "camera's vendor";

std::string frozenText(const CheckRecord& record)
{
    // Pluralised on framesBetween: 1 gives "1 new frame", 3 gives "3 new frames".
    return "the picture has not changed in " + std::to_string(kCheckAgainMs) + " ms although the SDK announced " +
           std::to_string(record.framesBetween) + " new frame" + (record.framesBetween == 1 ? "" : "s");
}

// ---- What went wrong on the SDK's side, in words ----

// "in Start", "while loading ThermalSDK.dll", "in the 3000 ms after Start".
std::string whereText(const CheckRecord& record)
{
    // For Load, a failedIndex of 0 names the first library and any other value names the second.
    // Pause and Watch name their fixed waits, Again names the channel, and the remaining steps
    // fall through to "in " plus the step's name.
    switch (record.failedStep) {
    case ProbeStep::Load:
        return std::string("while loading ") + kLibraries[record.failedIndex == 0 ? 0 : 1];
    case ProbeStep::Pause:
        return "in the " + std::to_string(kStartWaitMs) + " ms after Start";
    case ProbeStep::Watch:
        return "in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    case ProbeStep::Again:
        return "when channel " + std::to_string(record.failedIndex) + " was asked again";
    case ProbeStep::SetDelegate:
    case ProbeStep::Start:
    case ProbeStep::Gray:
    case ProbeStep::Rgb24:
    case ProbeStep::Stop:
        break;
    }
    return std::string("in ") + probeStepName(record.failedStep);
}

// The two steps where the check waits instead of calling the SDK, so a crash there gets the "on a
// thread of its own" wording in failureText.
bool inWait(ProbeStep step)
{
    return step == ProbeStep::Pause || step == ProbeStep::Watch;
}

// The failure's FAIL line: "Start has not returned after 10 s", "the SDK crashed in Start (signal
// SIGSEGV)", "the SDK ended the process in Stop (exit status 0)".
std::string failureText(const CheckRecord& record)
{
    const std::string where = whereText(record);
    const std::string how = " (" + record.how + ")";
    // ProbeFailure::None falls out of the switch to the empty text at the end.
    switch (record.failure) {
    case ProbeFailure::None:
        break;
    case ProbeFailure::NoProcess:
        return "cannot start a process to run the SDK in" + how;
    case ProbeFailure::Hang:
        // A hang in Load names the library and the limit directly, instead of using whereText's
        // "while loading".
        if (record.failedStep == ProbeStep::Load) {
            return "loading " + std::string(kLibraries[record.failedIndex == 0 ? 0 : 1]) + " has not finished after " +
                   limitText(record.limitMs);
        }
        // The waits and the second channel request are worded as the check being held up, since no
        // single call was pending.
        if (inWait(record.failedStep) || record.failedStep == ProbeStep::Again) {
            return "the SDK held up the check " + where + " for more than " + limitText(record.limitMs);
        }
        // Any other step is a call that did not return, as in "Start has not returned after 10 s".
        return std::string(probeStepName(record.failedStep)) + " has not returned after " + limitText(record.limitMs);
    case ProbeFailure::Crash:
        return std::string("the SDK crashed ") + (inWait(record.failedStep) ? "on a thread of its own " : "") + where +
               how;
    case ProbeFailure::Exit:
        return "the SDK ended the process " + where + how;
    case ProbeFailure::Lost:
        return "the SDK closed the check's connection " + where;
    case ProbeFailure::Flood:
        // kMaxChildLine is in bytes and is shown in whole KiB by integer division: 65536 gives
        // "64".
        return "the SDK wrote more than " + std::to_string(kMaxChildLine / 1024U) +
               " KiB without a line end into the check's connection " + where;
    case ProbeFailure::Foreign:
        return "the SDK wrote into the check's connection " + where;
    }
    return "";
}

// Shorter, for the SKIP lines of the checks it leaves undone: "the SDK crashed in Start".
std::string failureReason(const CheckRecord& record)
{
    // Same cases as failureText, without the limit or the "how" detail. It is used for the SKIP
    // lines that follow the one FAIL.
    const std::string where = whereText(record);
    switch (record.failure) {
    case ProbeFailure::None:
        break;
    case ProbeFailure::NoProcess:
        return "no process could be started to run the SDK in";
    case ProbeFailure::Hang:
        return "the SDK hangs " + where;
    case ProbeFailure::Crash:
        return "the SDK crashed " + where;
    case ProbeFailure::Exit:
        return "the SDK ended the process " + where;
    case ProbeFailure::Lost:
        return "the SDK closed the check's connection " + where;
    case ProbeFailure::Flood:
        return "the SDK flooded the check's connection " + where;
    case ProbeFailure::Foreign:
        return "the SDK wrote into the check's connection " + where;
    }
    return "";
}

const char* failureHint(const CheckRecord& record)
{
    // Crash and None share the fallback hint after the switch.
    switch (record.failure) {
    case ProbeFailure::NoProcess:
        return "the system refused a new process: close other programs, or raise the limit on processes, and run "
               "ircapture-check again";
    case ProbeFailure::Hang:
        return "the SDK waits for something that does not come: is the camera connected and powered, and its driver "
               "installed?";
    case ProbeFailure::Exit:
        return "the SDK ends the program itself: report it to the camera's vendor";
    case ProbeFailure::Lost:
        return "the SDK closes files that are not its own, which may be ircapture's too: report it to the camera's "
               "vendor";
    case ProbeFailure::Flood:
    case ProbeFailure::Foreign:
        return "the SDK writes into files that are not its own, which may be ircapture's too: report it to the "
               "camera's vendor";
    case ProbeFailure::None:
    case ProbeFailure::Crash:
        break;
    }
    return "is the camera connected and its driver installed? If so, report the crash to the camera's vendor";
}

// The subject of the check the failure cut short: "load ThermalSDK.dll", "start", "channel 2 RGB24".
std::string failureSubject(const CheckRecord& record)
{
    // Maps the failed step to the subject of the table row it cuts short. SetDelegate and Start
    // give "start", Pause gives "delegate" (the wait after Start is what the delegate check
    // reports on), and Stop and Watch give "stop".
    switch (record.failedStep) {
    case ProbeStep::Load:
        return std::string("load ") + kLibraries[record.failedIndex == 0 ? 0 : 1];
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
    case ProbeStep::Stop:
    case ProbeStep::Watch:
        break;
    }
    return "stop";
}

// ---- The report's lines ----

struct Checker {
    std::FILE* out;
    // A reference: while checks run, the link may still be adding answers to it.
    CheckRecord& record;
    // Null when the record is already final. reportCheck then marks it ended, so `arrived` never
    // waits.
    AwaitAnswer await;
    // Opaque pointer handed back to `await` on each call.
    void* source;
    bool json;                           // one JSON document at the end, in place of the lines
    std::vector<ReportLine> lines = {};  // every check's line, in order
    // Filled by reportCheck before the first check, and read by the folder, load and
    // current-folder checks.
    std::vector<PlatformSearchFolder> folders = {};
    // The four counts feed the "total:" line. `fail` also decides whether the first FAIL is kept,
    // and whether a save still fails in verdictOf.
    unsigned ok = 0;
    unsigned warn = 0;
    unsigned fail = 0;
    unsigned skip = 0;
    std::string firstFailure = {};  // "subject: reason" of the first FAIL
    std::string firstHint = {};     // what to try about it
    // Set by the first `lost`, after which every further lost check is a SKIP and every row
    // needing the SDK goes to `lost`.
    bool failureTold = false;       // the SDK side's failure has its FAIL line
};

// Written out at once, so that a file or pipe holds every line made when a signal ends the check.
// A control character from a path or the system's text (a line end, an escape) is written as \xNN,
// so that it can neither make a line of its own nor work on the terminal.
void writeReportLine(Checker& c, const std::string& text)
{
    // In JSON mode nothing is printed here; checkLine still collects each line for the document.
    if (c.json) {
        return;
    }
    std::string shown;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Only bytes below 0x20 and 0x7F are escaped, so bytes from 0x80 up pass unchanged. A line
        // end becomes "\x0A", and the 5-byte buffer holds those four characters and the
        // terminator.
        if (byte < 0x20U || byte == 0x7FU) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += ch;
        }
    }
    std::fprintf(c.out, "%s\n", shown.c_str());
    flushReportNoting(c.out);
}

// One check's line: "OK   subject: reason". The first FAIL is kept for the verdict, with its hint.
void checkLine(Checker& c, Level level, const std::string& subject, const std::string& text,
               const std::string& hint = "")
{
    // Padded to four characters so that the subjects line up under WARN, SKIP and FAIL.
    const char* word = "OK  ";
    switch (level) {
    case Level::Ok:
        ++c.ok;
        break;
    case Level::Warn:
        word = "WARN";
        ++c.warn;
        break;
    case Level::Skip:
        word = "SKIP";
        ++c.skip;
        break;
    case Level::Fail:
        word = "FAIL";
        // Only the first FAIL's "subject: text" and hint are kept; verdictOf and noSaveReason fall
        // back on them.
        if (c.fail == 0) {
            c.firstFailure = subject + ": " + text;
            c.firstHint = hint;
        }
        ++c.fail;
        break;
    }
    writeReportLine(c, std::string(word) + " " + subject + ": " + text);
    // A "try:" line is printed only for a FAIL that has a hint.
    if (level == Level::Fail && !hint.empty()) {
        writeReportLine(c, "     try: " + hint);
    }
    ReportLine made;
    made.subject = subject;
    made.finding.level = level;
    made.finding.text = text;
    // The collected line carries a hint only for a FAIL, which matches what is printed.
    made.finding.hint = level == Level::Fail ? hint : "";
    c.lines.push_back(made);
}

// Notes are printed indented after the line, then copied onto the line just pushed. This relies on
// checkLine always appending exactly one line.
void checkLine(Checker& c, const std::string& subject, const Finding& found)
{
    checkLine(c, found.level, subject, found.text, found.hint);
    for (const std::string& note : found.notes) {
        writeReportLine(c, "     " + note);
    }
    c.lines.back().finding.notes = found.notes;
}

// Whether the answer behind `answered` has come, waiting for it while the record may still grow.
bool arrived(Checker& c, const bool& answered)
{
    // Keeps calling `await` until the flag is set, the record has ended, there is no `await`, or
    // `await` returns false. It then returns the flag as it stands, so false means the answer will
    // not come.
    while (!answered && !c.record.ended && c.await != nullptr && c.await(c.record, c.source)) {
    }
    return answered;
}

// A check whose answer never came: the first gets the FAIL that names what went wrong, each one
// after it a SKIP with the reason.
void lost(Checker& c, const std::string& subject)
{
    // A record that ended without a failure and without this answer is not one the link makes.
    const bool unexplained = c.record.failure == ProbeFailure::None;
    // A known failure gives the shorter failureReason, for example "the SDK crashed in Start".
    const std::string reason = unexplained ? "no answer came from the SDK's process" : failureReason(c.record);
    // Only the first lost answer gets a FAIL. With a known failure, that FAIL carries the
    // failure's own subject, text and hint (for example "start"), not the subject of the check
    // that was waiting.
    if (!c.failureTold) {
        c.failureTold = true;
        if (unexplained) {
            checkLine(c, Level::Fail, subject, reason, "run ircapture-check again, and report it if this stays");
        } else {
            checkLine(c, Level::Fail, failureSubject(c.record), failureText(c.record), failureHint(c.record));
        }
        return;
    }
    // Every lost answer after the first is a SKIP under its own subject, with the same reason.
    checkLine(c, Level::Skip, subject, reason);
}

// ---- The table of checks ----

enum class Need {
    // Run without waiting on any SDK answer.
    Nothing,
    Library,  // the library `index` of kLibraries, loaded
    Bound,    // every entry point bound, as ircapture binds them
    Started,  // Start called
};

// One row of the report. `library` and `index` are set only for rows that use them and are 0
// otherwise.
struct Check {
    std::string subject;  // as its lines, and its SKIP line, name it
    Need need;
    int library;  // the library it is about, where there is one (an index of kLibraries)
    int index;    // the export it is about, where there is one (an index of kSdkExports)
    // Called only when needKnown finds the need known and met, and no failure has been told for a
    // row that needs the SDK.
    void (*make)(Checker& c, const Check& check);
};

void checkVersion(Checker& c, const Check& check)
{
    const std::string own = std::string("ircapture-check ") + ircaptureVersion();
    char system[256];
    char machine[64];
    // When platformSystemVersion gives nothing, the row is a SKIP that still names the check's own
    // version.
    if (platformSystemVersion(system, sizeof system, machine, sizeof machine)) {
        checkLine(c, Level::Ok, check.subject, own + " on " + system + ", " + machine);
    } else {
        checkLine(c, Level::Skip, check.subject, own + "; the system's version is told on Windows only");
    }
}

void checkFolder(Checker& c, const Check& check)
{
    checkLine(c, check.subject, findSdkFolder(c.folders));
}

void checkLoad(Checker& c, const Check& check)
{
    // Indexed by the row's library, which comes from kLibraries' order in checkTable.
    const LoadRecord& load = c.record.loads[check.library];
    // Order matters: the answer is awaited first, then a failed load is explained by
    // findLoadFailure, and only then does the path decide between the two OK wordings.
    if (!arrived(c, load.answered)) {
        lost(c, check.subject);
    } else if (!load.loaded) {
        checkLine(c, check.subject, findLoadFailure(kLibraries[check.library], load, c.folders));
    } else if (!load.path.empty()) {
        checkLine(c, Level::Ok, check.subject, "loaded from " + load.path);
    } else {
        checkLine(c, Level::Ok, check.subject, "loaded (the system does not say from where)");
    }
}

// What a loaded library's file says of itself: its version resource, size and link time.
void checkLibraryVersion(Checker& c, const Check& check)
{
    const std::string& path = c.record.loads[check.library].path;
    // The file format is tested before the path, so a library that is not in PE format is a SKIP
    // even when its path is known.
    if (platformLibraryFormat() != PlatformFileFormat::Pe) {
        checkLine(c, Level::Skip, check.subject, "a library's version resource is told on Windows only");
    } else if (path.empty()) {
        checkLine(c, Level::Skip, check.subject, "the system does not say which file was loaded");
    } else {
        checkLine(c, Level::Ok, check.subject, describeLibraryDetails(readLibraryDetails(path.c_str())));
    }
}

void checkHere(Checker& c, const Check& check)
{
    Finding found;
    // When findCopiesHere returns false, this row makes no line at all.
    if (findCopiesHere(c.folders, found)) {
        checkLine(c, check.subject, found);
    }
}

void checkExport(Checker& c, const Check& check)
{
    const SdkExport& entry = kSdkExports[check.index];
    // exportAnswered and exportFound are indexed by the row's position in kSdkExports.
    if (!arrived(c, c.record.exportAnswered[check.index])) {
        lost(c, check.subject);
    } else if (!c.record.exportFound[check.index]) {
        checkLine(c, Level::Fail, check.subject, std::string("missing from ") + entry.library,
                  "this is not the SDK version ircapture is made for, or a damaged copy: install the SDK again");
    } else {
        checkLine(c, Level::Ok, check.subject, std::string("in ") + entry.library);
    }
}

void checkStart(Checker& c, const Check& check)
{
    if (!arrived(c, c.record.startAnswered)) {
        lost(c, check.subject);
        return;
    }
    const std::string start = "Start=" + std::to_string(c.record.startStatus);
    // Only a status of 0 is a WARN; any other value, negative ones included, is OK. The text reads
    // "Start=0: ...".
    if (c.record.startStatus == 0) {
        checkLine(c, Level::Warn, check.subject, start + ": the SDK may not have started (ircapture goes on)");
    } else {
        checkLine(c, Level::Ok, check.subject, start);
    }
}

void checkDelegate(Checker& c, const Check& check)
{
    if (!arrived(c, c.record.delegateAnswered)) {
        lost(c, check.subject);
        return;
    }
    const std::uint32_t calls = c.record.delegateCalls;
    const unsigned threads = c.record.delegateThreads;
    // No call during the wait after Start is a FAIL, and the rate line is skipped.
    if (calls == 0) {
        checkLine(c, Level::Fail, check.subject, "never called in " + std::to_string(kStartWaitMs) + " ms",
                  "is the camera connected and powered, and its driver installed?");
        return;
    }
    char text[160];
    // The rate is calls × 1000 / kStartWaitMs: 90 calls in 3000 ms give 30.0 frames a second.
    // snprintf truncates at 160 bytes.
    std::snprintf(text, sizeof text, "called %" PRIu32 " times in %u ms (%.1f frames a second) on %u thread%s", calls,
                  kStartWaitMs, static_cast<double>(calls) * 1000.0 / kStartWaitMs, threads, threads == 1 ? "" : "s");
    checkLine(c, Level::Ok, check.subject, text);
}

// The RGB24 answer of a frame in range.
void reportRgb24(Checker& c, const ChannelRecord& answer, const std::string& subject, bool taken)
{
    const std::int32_t width = answer.gray.width;
    const std::int32_t height = answer.gray.height;
    // Computed in size_t so that width × height × 3 cannot overflow int32: 640x480 gives 921600
    // bytes.
    const std::string bytes = std::to_string(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3U);
    // The first case that holds decides the line: no memory (SKIP), writing past the buffer, a
    // changed header, rc 0, then OK.
    if (answer.rgb24NoMemory) {
        checkLine(c, Level::Skip, subject, "no memory for " + bytes + " bytes");
        return;
    }
    const std::string status = "rc=" + std::to_string(answer.rgb24Status);
    if (answer.rgb24Past > 0) {
        checkLine(
            c, Level::Fail, subject,
            status + ", but it wrote past the " + bytes + " bytes it was given, up to " +
                std::to_string(answer.rgb24Past) + " bytes further",
            "the SDK overruns its caller's buffer: report it to the camera's vendor; ircapture's data may be damaged");
    } else if (answer.widthAfter != width || answer.heightAfter != height) {
        checkLine(c, Level::Fail, subject,
                  status + ", but the gray header changed from " + sizeText(width, height) + " to " +
                      sizeText(answer.widthAfter, answer.heightAfter) + " during the call",
                  "the SDK changes the frame while it is read: report it to the camera's vendor");
    } else if (answer.rgb24Status == 0) {
        // rc 0 is a FAIL only on the channel ircapture would take, and a WARN elsewhere.
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  status + ": the SDK rendered no image" + (taken ? ", so ircapture would save nothing" : ""),
                  kRgb24Hint);
    } else {
        checkLine(c, Level::Ok, subject, status + ", " + bytes + " bytes, nothing written past them, header unchanged");
    }
}

void reportChannel(Checker& c, std::int32_t channel)
{
    // Channels are stored from kFirstChannel, so channel kFirstChannel is entry 0.
    const ChannelRecord& answer = c.record.channels[channel - kFirstChannel];
    const std::string subject = "channel " + std::to_string(channel);
    if (!arrived(c, answer.grayAnswered)) {
        lost(c, subject);
        return;
    }
    char pointer[17];
    formatAddress(answer.pointer, pointer);
    const std::string said = "gray rc=" + std::to_string(answer.gray.status) + " buf=" + pointer;
    // A channel without a gray frame is OK, and its RGB24 answer is not reported.
    if (!isGrayFrame(answer.gray)) {
        checkLine(c, Level::Ok, subject, said + ", no frame");
        return;
    }
    // The frame ircapture would take: the first, the one decideRun names.
    const RunDecision decision = decideRun(runAnswersOf(c.record, channel));
    // A channel counts as taken only when the decision names it with an outcome other than
    // AskGray. AskGray on this channel counts as not taken.
    const bool taken = decision.outcome != RunOutcome::AskGray && decision.channel == channel;
    const std::string size = sizeText(answer.gray.width, answer.gray.height);
    // Either side out of range ends the channel's report here, before the picture and the RGB24
    // lines.
    if (!sideInRange(answer.gray.width) || !sideInRange(answer.gray.height)) {
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  said + ", a " + size + " frame, outside " + rangeText(kMinSide, kMaxSide) +
                      (taken ? ": ircapture would take it and save nothing" : ": ircapture would not reach it"),
                  kSizeHint);
        return;
    }
    const Picture picture = pictureOf(answer);
    const std::string frame = said + ", a " + size + " frame, " + pictureText(answer);
    // A picture that is not live is a FAIL on the taken channel and a WARN on any other, with the
    // hint for its kind.
    if (picture != Picture::Live) {
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  frame + (taken ? "" : ", in a frame ircapture would not reach"), pictureHint(picture));
    } else {
        checkLine(c, Level::Ok, subject,
                  frame + (taken ? ", which ircapture would take" : ", which ircapture would not reach"));
    }
    // The RGB24 answer is awaited only for frames whose size is in range.
    if (!arrived(c, answer.rgb24Answered)) {
        lost(c, subject + " RGB24");
        return;
    }
    reportRgb24(c, answer, subject + " RGB24", taken);
}

void checkChannels(Checker& c, const Check& /*check*/)
{
    // Both bounds inclusive, so every channel from kFirstChannel to kLastChannel gets its line or
    // lines.
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        reportChannel(c, channel);
    }
    // decideRun over the whole record, not just one channel, decides the no-frame FAIL and which
    // channel's second picture is named.
    const RunDecision decision = decideRun(runAnswersOf(c.record));
    if (decision.outcome == RunOutcome::NoFrame) {
        checkLine(c, Level::Fail, "channels", "no channel " + rangeText(kFirstChannel, kLastChannel) + " has a frame",
                  kNoFrameHint);
    }
    // A live picture gets no line of its own; when the channels' own answers were cut short, that
    // failure has its line already.
    const std::string picture = "channel " + std::to_string(decision.channel) + " picture";
    // Once a failure has its FAIL line, a missing second answer adds nothing; otherwise it becomes
    // the lost check.
    if (!arrived(c, c.record.againAnswered)) {
        if (!c.failureTold) {
            lost(c, picture);
        }
    } else if (pictureFrozen(c.record)) {
        checkLine(c, Level::Warn, picture, frozenText(c.record));
    }
}

void checkStop(Checker& c, const Check& check)
{
    if (!arrived(c, c.record.stopAnswered)) {
        lost(c, check.subject);
        return;
    }
    const std::string watched = " in the " + std::to_string(kCheckStopWatchMs) + " ms after Stop";
    // Any delegate call in the watch after Stop is a FAIL, with the count in the text.
    if (c.record.callsAfterStop != 0) {
        checkLine(c, Level::Fail, check.subject,
                  "the delegate was called " + std::to_string(c.record.callsAfterStop) + " times" + watched,
                  "the SDK goes on after Stop: report it to the camera's vendor");
    } else {
        checkLine(c, Level::Ok, check.subject, "the delegate was called 0 times" + watched);
    }
}

// Every check, in the order of its lines.
std::vector<Check> checkTable()
{
    // Rows are made in report order. Each library gets a load row and a version row, and the
    // export rows come after the current-folder row.
    std::vector<Check> table;
    table.push_back({"version", Need::Nothing, 0, 0, checkVersion});
    table.push_back({"sdk folder", Need::Nothing, 0, 0, checkFolder});
    for (int i = 0; i < kLibraryCount; ++i) {
        table.push_back({std::string("load ") + kLibraries[i], Need::Nothing, i, 0, checkLoad});
        table.push_back({std::string("version ") + kLibraries[i], Need::Library, i, 0, checkLibraryVersion});
    }
    table.push_back({"current folder", Need::Nothing, 0, 0, checkHere});
    for (int i = 0; i < kExportCount; ++i) {
        // An export whose library equals kThermalLibrary belongs to library 0, and any other to
        // library 1.
        const int library = std::strcmp(kSdkExports[i].library, kThermalLibrary) == 0 ? 0 : 1;
        table.push_back({std::string("export ") + kSdkExports[i].name, Need::Library, library, i, checkExport});
    }
    table.push_back({"start", Need::Bound, 0, 0, checkStart});
    table.push_back({"delegate", Need::Started, 0, 0, checkDelegate});
    table.push_back({"channels", Need::Started, 0, 0, checkChannels});
    table.push_back({"stop", Need::Started, 0, 0, checkStop});
    return table;
}

// Whether a check's need is known: false when the answer it rests on never came. `missing` is then
// empty when the need is met, else why not.
bool needKnown(Checker& c, const Check& check, std::string& missing)
{
    // False means the answer the need rests on never came, and the caller then treats the row as
    // lost. True with a non-empty `missing` means the need is known and unmet, which gives a SKIP
    // with that text.
    const CheckRecord& record = c.record;
    switch (check.need) {
    case Need::Nothing:
        return true;
    case Need::Library:
        if (!arrived(c, record.loads[check.library].answered)) {
            return false;
        }
        if (!record.loads[check.library].loaded) {
            missing = std::string(kLibraries[check.library]) + " is not loaded";
        }
        return true;
    case Need::Bound:
    case Need::Started:
        if (!arrived(c, record.boundAnswered)) {
            return false;
        }
        // An unbound SDK answers both Bound and Started without waiting for Start.
        if (!record.bound) {
            missing = "the SDK is not bound";
            return true;
        }
        // Started also waits for Start's answer, but does not look at startStatus.
        return check.need == Need::Bound || arrived(c, record.startAnswered);
    }
    return true;
}

// What ircapture would do when the SDK crashes, hangs or ends the process in a call that ircapture
// makes too, and what it would have printed or saved by then; or that the running SDK could not be
// examined. False when ircapture would not make that call: the verdict is then the run's own.
bool failureVerdict(const CheckRecord& record, const RunDecision& decision, std::string& text)
{
    // These four failures break the check's own link to the SDK's process, so the verdict is "not
    // examined" whatever the failed step.
    if (record.failure == ProbeFailure::NoProcess || record.failure == ProbeFailure::Lost ||
        record.failure == ProbeFailure::Flood || record.failure == ProbeFailure::Foreign) {
        text = "the running SDK could not be examined: " + failureText(record);
        return true;
    }
    std::string would = "crash";
    if (record.failure == ProbeFailure::Hang) {
        would = "hang";
    } else if (record.failure == ProbeFailure::Exit) {
        would = "be ended by the SDK (" + record.how + ")";
    }
    // Without binding, the failure happened while loading. failedIndex picks the library as in
    // whereText: 0 gives the first, any other value the second.
    if (!record.bound) {
        text = "ircapture could not be run at all: it would " + would + " while loading " +
               kLibraries[record.failedIndex == 0 ? 0 : 1];
        return true;
    }
    // Quoted as the line ircapture prints after Start, for example "Start=1".
    const std::string started = "\"Start=" + std::to_string(record.startStatus) + "\"";
    const std::int32_t channel = record.failedIndex;
    // Load, Again and Watch give false, which leaves the verdict to the run's outcome.
    switch (record.failedStep) {
    case ProbeStep::Load:
    case ProbeStep::Again:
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
        // A gray failure counts only when decideRun says ircapture would be asking that same
        // channel.
        if (decision.outcome != RunOutcome::AskGray || decision.channel != channel) {
            return false;
        }
        text = "ircapture would " + would + " in " + probeStepName(ProbeStep::Gray) + " on channel " +
               std::to_string(channel) + ": after " + started;
        // Names the channels before the failing one, writing F for kFirstChannel: failing on F
        // adds nothing, on F+1 adds "channel F", and on F+3 adds "channels F..F+2".
        if (channel > kFirstChannel) {
            text +=
                " and its lines for channel" + std::string(channel - 1 > kFirstChannel ? "s " : " ") +
                (channel - 1 > kFirstChannel ? rangeText(kFirstChannel, channel - 1) : std::to_string(kFirstChannel)) +
                ",";
        }
        text += " nothing more";
        return true;
    case ProbeStep::Rgb24:
        // Likewise, an RGB24 failure counts only when the decision asks RGB24 of that channel.
        if (decision.outcome != RunOutcome::AskRgb24 || decision.channel != channel) {
            return false;
        }
        text = "ircapture would " + would + " in " + probeStepName(ProbeStep::Rgb24) + " on channel " +
               std::to_string(channel) + ", after the " + sizeText(decision.width, decision.height) +
               " frame's size line, having saved nothing";
        return true;
    case ProbeStep::Stop:
        // The save is named only when the decision is Saves; any other outcome reads "after saving
        // nothing".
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

// The reason and advice of a verdict that saves nothing.
void noSaveReason(const Checker& c, const RunDecision& decision, std::string& reason, std::string& hint)
{
    // Each case sets both the reason and the hint. Cases that break out of the switch fall back on
    // the first FAIL.
    switch (decision.outcome) {
    case RunOutcome::NoFrame:
        reason = "no channel " + rangeText(kFirstChannel, kLastChannel) + " has a frame";
        hint = kNoFrameHint;
        return;
    case RunOutcome::SizeOutOfRange:
        reason = "the first frame, on channel " + std::to_string(decision.channel) + ", is " +
                 sizeText(decision.width, decision.height) + ", outside " + rangeText(kMinSide, kMaxSide);
        hint = kSizeHint;
        return;
    case RunOutcome::Rgb24Failed:
        reason = "the RGB24 call for channel " + std::to_string(decision.channel) +
                 " fails (rc=" + std::to_string(c.record.channels[decision.channel - kFirstChannel].rgb24Status) + ")";
        hint = kRgb24Hint;
        return;
    case RunOutcome::AskRgb24:
        // AskRgb24 has its own reason only when this check ran out of memory for the image;
        // otherwise it takes the first FAIL.
        if (c.record.channels[decision.channel - kFirstChannel].rgb24NoMemory) {
            reason = "this check found no memory for the RGB24 image";
            hint = kNoMemoryHint;
            return;
        }
        break;
    case RunOutcome::AskGray:
    case RunOutcome::Saves:
        break;
    }
    // The check ended before the SDK answered what ircapture would ask: its first FAIL says why.
    reason = c.firstFailure;
    hint = c.firstHint;
}

// The verdict and the exit status. The verdict names ircapture's outcome as decideRun gives it from
// the record, or the first FAIL where the SDK is not bound or the outcome is a save; its "try:" is
// always the advice for the failure it names.
Verdict verdictOf(const Checker& c)
{
    // Tried in order: a failure in a call ircapture makes, an unbound SDK, an outcome that saves
    // nothing, then a save qualified by its picture, any FAIL or a frozen picture.
    const CheckRecord& record = c.record;
    const RunDecision decision = decideRun(runAnswersOf(record));
    Verdict verdict;
    // A channel below kFirstChannel means the decision names none, and the verdict's channel and
    // size keep their defaults.
    if (decision.channel >= kFirstChannel) {
        verdict.channel = decision.channel;
        verdict.width = decision.width;
        verdict.height = decision.height;
    }
    // Built up front but used only in the save branches below.
    const std::string saves = "ircapture would save a " + sizeText(decision.width, decision.height) +
                              " frame from channel " + std::to_string(decision.channel);
    if (record.failure != ProbeFailure::None && failureVerdict(record, decision, verdict.text)) {
        // Crash gives "crashes", Hang "hangs", Exit "is-ended", and each other failure
        // "not-examined".
        verdict.outcome = record.failure == ProbeFailure::Crash  ? "crashes"
                          : record.failure == ProbeFailure::Hang ? "hangs"
                          : record.failure == ProbeFailure::Exit ? "is-ended"
                                                                 : "not-examined";
        verdict.hint = failureHint(record);
        // The no-SDK status applies only when the SDK is not bound and a process could be started;
        // otherwise the status is the failed one.
        verdict.status = record.bound || record.failure == ProbeFailure::NoProcess ? kCheckExitFailed : kCheckExitNoSdk;
        return verdict;
    }
    if (!record.bound) {
        verdict.outcome = "stops";
        verdict.text =
            "ircapture would stop at once with exit status " + std::to_string(kCheckExitNoSdk) + ": " + c.firstFailure;
        verdict.hint = c.firstHint;
        verdict.status = kCheckExitNoSdk;
        return verdict;
    }
    if (decision.outcome != RunOutcome::Saves) {
        verdict.outcome = "saves-nothing";
        std::string reason;
        noSaveReason(c, decision, reason, verdict.hint);
        verdict.text = "ircapture would save nothing: " + reason;
        verdict.status = kCheckExitFailed;
        return verdict;
    }
    // The picture ircapture would save comes first: it is what the user runs ircapture for.
    const ChannelRecord& taken = record.channels[decision.channel - kFirstChannel];
    const Picture picture = pictureOf(taken);
    // A picture that is not live fails the verdict even though a frame would be saved.
    if (picture != Picture::Live) {
        verdict.text = saves + ", but every pixel is " + std::to_string(taken.valueLow);
        verdict.hint = pictureHint(picture);
        verdict.status = kCheckExitFailed;
    } else if (c.fail > 0) {
        verdict.text = saves + ", but the SDK fails a check: " + c.firstFailure;
        verdict.hint = c.firstHint;
        verdict.status = kCheckExitFailed;
    } else if (pictureFrozen(record)) {
        verdict.text = saves + ", but " + frozenText(record);
        verdict.hint = kFrozenHint;
    } else {
        verdict.text = saves;
    }
    return verdict;
}

// The total and verdict lines, or the JSON document; gives the exit status.
int finish(Checker& c)
{
    // The verdict is worked out the same way in both modes, so the exit status does not depend on
    // --json.
    const Verdict verdict = verdictOf(c);
    if (c.json) {
        printJsonReport(c.out, c.record, c.lines, verdict);
        return verdict.status;
    }
    writeReportLine(c, "total: " + std::to_string(c.ok) + " OK, " + std::to_string(c.warn) + " WARN, " +
                           std::to_string(c.fail) + " FAIL, " + std::to_string(c.skip) + " SKIP");
    writeReportLine(c, "verdict: " + verdict.text + (verdict.hint.empty() ? "" : "; try: " + verdict.hint));
    return verdict.status;
}

bool awaitFromLink(CheckRecord& record, void* link)
{
    // Adapts awaitAnswer to the AwaitAnswer shape: `link` must be the SdkLink given to
    // reportCheck.
    return awaitAnswer(record, *static_cast<SdkLink*>(link));
}

}  // namespace

int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await, void* source, bool json)
{
    Checker c{out, record, await, source, json};
    c.folders = platformLibrarySearchFolders(kSdkFolder);
    // Without `await`, the record holds all it will hold; marking it ended keeps `arrived` from
    // waiting.
    if (await == nullptr) {
        record.ended = true;
    }
    for (const Check& check : checkTable()) {
        std::string missing;
        // Nothing after the failure can be learnt: each check that needs the SDK says why.
        if ((check.need != Need::Nothing && c.failureTold) || !needKnown(c, check, missing)) {
            lost(c, check.subject);
        } else if (!missing.empty()) {
            checkLine(c, Level::Skip, check.subject, missing);
        } else {
            check.make(c, check);
        }
    }
    return finish(c);
}

int runCheck(std::FILE* out, bool json)
{
    CheckRecord record;
    // The link fills `record` while reportCheck reads it. It is ended only after the report,
    // including the verdict, is done.
    SdkLink* link = startSdkLink(record);
    const int status = reportCheck(out, record, awaitFromLink, link, json);
    endSdkLink(link);
    return status;
}

void printCheckUsage(std::FILE* out)
{
    // The wait shown is the sum of the three fixed waits: after Start, before the second channel
    // request, and after Stop.
    std::fprintf(out,
                 "usage: ircapture-check [--json | --version]\n"
                 "Checks what ircapture needs on this machine: the SDK folder, the two SDK libraries, their\n"
                 "entry points, the running SDK (it waits %.1f seconds) and channels %d to %d. Prints one line per\n"
                 "check (OK, WARN, FAIL or SKIP), a total and a verdict; with --json, one JSON document of the\n"
                 "same instead. Writes no files. The SDK runs in a process of its own: a crash or a hang in it\n"
                 "is a FAIL that names the call.\n"
                 "Exit status: %d when ircapture would save a frame and no check failed; %d when the SDK\n"
                 "cannot be bound, or crashes or hangs while it is loaded; %d when a check failed or no frame\n"
                 "would be saved; %d when all was as for %d but this report could not be written; %d for an\n"
                 "argument it does not take (nothing is checked). Ctrl+C ends it at once, with no verdict.\n",
                 static_cast<double>(kStartWaitMs + kCheckAgainMs + kCheckStopWatchMs) / 1000.0,
                 static_cast<int>(kFirstChannel), static_cast<int>(kLastChannel), kCheckExitOk, kCheckExitNoSdk,
                 kCheckExitFailed, kCheckExitReportLost, kCheckExitOk, kCheckExitUsage);
}
