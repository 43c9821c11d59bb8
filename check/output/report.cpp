#include "report.h"

#include "check/check_side/explain.h"
#include "check/check_side/verdict.h"
#include "check/output/json.h"
#include "check/output/watch_report.h"
#include "common/ending.h"
#include "common/report.h"
#include "sdk/library_file.h"

#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

using nlohmann::ordered_json;

namespace {

// "every pixel 0: the camera delivers no picture", "values 12..240", for the channel's line.
std::string pictureText(const ChannelRecord& channel)
{
    const Picture picture = pictureOf(channel);
    if (picture != Picture::Live) {
        return "every pixel " + std::to_string(channel.valueLow) + ": " + pictureWords(picture).text;
    }
    return "values " + rangeText(channel.valueLow, channel.valueHigh);
}

// ---- The report's lines ----

struct Checker {
    std::FILE* out;
    CheckRecord& record;
    AwaitAnswer await;
    void* source;
    bool json;                           // one JSON document at the end, in place of the lines
    std::vector<ReportLine> lines = {};  // every check's line, in order
    std::vector<PlatformSearchFolder> folders = {};
    bool failureTold = false;  // the SDK side's failure has its FAIL line
    WatchState* watch = nullptr;
    bool interrupted = false;            // the user ended the watch: nothing after it is learnt
    const OtherReport* other = nullptr;  // --compare: the report to compare with
};

// Written out at once, so that a file or pipe holds every line made when a signal ends the check.
void writeReportLine(Checker& c, const std::string& text)
{
    if (c.json) {
        return;
    }
    std::fprintf(c.out, "%s\n", shownText(text).c_str());
    flushReportNoting(c.out);
}

// One check's line: "OK   subject: reason", with what to try under a FAIL and the notes under it.
void checkLine(Checker& c, const std::string& subject, Finding found)
{
    if (found.level != Level::Fail) {
        found.hint.clear();
    }
    std::string word = levelName(found.level);
    word.resize(4, ' ');
    writeReportLine(c, word + " " + subject + ": " + found.text);
    if (!found.hint.empty()) {
        writeReportLine(c, "     try: " + found.hint);
    }
    for (const std::string& note : found.notes) {
        writeReportLine(c, "     " + note);
    }
    c.lines.push_back({subject, std::move(found)});
}

void checkLine(Checker& c, Level level, const std::string& subject, const std::string& text,
               const std::string& hint = "")
{
    checkLine(c, subject, Finding{level, text, hint, {}});
}

// Whether the answer behind `answered` has come, waiting for it while the record may still grow.
bool arrived(Checker& c, const bool& answered)
{
    while (!answered && !c.record.ended && c.await != nullptr && c.await(c.record, c.source)) {
    }
    return answered;
}

// A check whose answer never came: the first gets the FAIL that names what went wrong, each one
// after it a SKIP with the reason.
void lost(Checker& c, const std::string& subject)
{
    // Cut short by the user, not by the SDK.
    if (c.record.interrupted) {
        checkLine(c, Level::Skip, subject, "the check was interrupted");
        return;
    }
    // A record that ended without a failure and without this answer is not one the link makes.
    const bool unexplained = c.record.failure == ProbeFailure::None;
    const std::string reason = unexplained ? "no answer came from the SDK's process" : failureReason(c.record);
    if (!c.failureTold) {
        c.failureTold = true;
        if (unexplained) {
            checkLine(c, Level::Fail, subject, reason, "run ircapture-check again, and report it if this stays");
        } else {
            checkLine(c, Level::Fail, failureSubject(c.record), failureText(c.record),
                      failureWords(c.record.failure).hint);
        }
        return;
    }
    checkLine(c, Level::Skip, subject, reason);
}

// ---- The table of checks ----

enum class Need {
    Nothing,
    Library,  // the library `index` of kLibraries, loaded
    Bound,    // every entry point bound, as ircapture binds them
    Started,  // Start called
};

struct Check {
    std::string subject;  // as its lines, and its SKIP line, name it
    Need need;
    int library;  // the library it is about, where there is one (an index of kLibraries)
    int index;    // the export it is about, where there is one (an index of kSdkExports)
    void (*make)(Checker& c, const Check& check);
};

void checkVersion(Checker& c, const Check& check)
{
    const std::string system = systemText();
    if (!system.empty()) {
        checkLine(c, Level::Ok, check.subject, programText() + " on " + system);
    } else {
        checkLine(c, Level::Skip, check.subject, programText() + "; the system's version is told on Windows only");
    }
}

void checkFolder(Checker& c, const Check& check)
{
    checkLine(c, check.subject, findSdkFolder(c.folders));
}

void checkLoad(Checker& c, const Check& check)
{
    const LoadRecord& load = c.record.loads[check.library];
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
    if (findCopiesHere(c.folders, found)) {
        checkLine(c, check.subject, found);
    }
}

void checkExport(Checker& c, const Check& check)
{
    const SdkExport& entry = kSdkExports[check.index];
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
    if (calls == 0) {
        const std::string none = "not called in " + std::to_string(kStartWaitMs) + " ms";
        // A camera slow to start: with no frame on any channel either, the look for a late one tells
        // whether the delegate's calls began later, which is no fault of the delegate's.
        if (arrived(c, c.record.againAnswered) && lateWanted(c.record) && arrived(c, c.record.lateAnswered) &&
            c.record.firstCalled) {
            checkLine(c, Level::Warn, check.subject,
                      none + ", when ircapture asks; first called " + firstCallText(c.record) +
                          ": the camera is slow to start (see channels)");
            return;
        }
        checkLine(c, Level::Fail, check.subject, "never called in " + std::to_string(kStartWaitMs) + " ms",
                  "is the camera connected and powered, and its driver installed?");
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "called %" PRIu32 " times in %u ms (%.1f frames a second) on %u thread%s", calls,
                  c.record.delegateMs, framesPerSecond(c.record), threads, threads == 1 ? "" : "s");
    checkLine(c, Level::Ok, check.subject,
              text + (c.record.firstCalled ? ", the first " + firstCallText(c.record) : std::string()));
}

// The RGB24 answer of a frame in range.
void reportRgb24(Checker& c, const ChannelRecord& answer, const std::string& subject, bool taken)
{
    const std::int32_t width = answer.gray.width;
    const std::int32_t height = answer.gray.height;
    const std::string bytes = std::to_string(rgb24Bytes(answer));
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
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  status + ": the SDK rendered no image" + (taken ? ", so ircapture would save nothing" : ""),
                  kRgb24Hint);
    } else {
        checkLine(c, Level::Ok, subject, status + ", " + bytes + " bytes, nothing written past them, header unchanged");
    }
}

void reportChannel(Checker& c, std::int32_t channel)
{
    const ChannelRecord& answer = c.record.channels[channel - kFirstChannel];
    const std::string subject = "channel " + std::to_string(channel);
    if (!arrived(c, answer.grayAnswered)) {
        lost(c, subject);
        return;
    }
    char pointer[17];
    formatAddress(answer.pointer, pointer);
    const std::string said = "gray rc=" + std::to_string(answer.gray.status) + " buf=" + pointer;
    if (!isGrayFrame(answer.gray)) {
        checkLine(c, Level::Ok, subject, said + ", no frame");
        return;
    }
    // The frame ircapture would take: the first, the one decideRun names.
    const RunDecision decision = decideRun(runAnswersOf(c.record, channel));
    const bool taken = decision.outcome != RunOutcome::AskGray && decision.channel == channel;
    const std::string size = sizeText(answer.gray.width, answer.gray.height);
    if (!sideInRange(answer.gray.width) || !sideInRange(answer.gray.height)) {
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  said + ", a " + size + " frame, outside " + rangeText(kMinSide, kMaxSide) +
                      (taken ? ": ircapture would take it and save nothing" : ": ircapture would not reach it"),
                  kSizeHint);
        return;
    }
    const Picture picture = pictureOf(answer);
    const std::string frame = said + ", a " + size + " frame, " + pictureText(answer);
    if (picture != Picture::Live) {
        checkLine(c, taken ? Level::Fail : Level::Warn, subject,
                  frame + (taken ? "" : ", in a frame ircapture would not reach"), pictureWords(picture).hint);
    } else {
        checkLine(c, Level::Ok, subject,
                  frame + (taken ? ", which ircapture would take" : ", which ircapture would not reach"));
    }
    if (!arrived(c, answer.rgb24Answered)) {
        lost(c, subject + " RGB24");
        return;
    }
    reportRgb24(c, answer, subject + " RGB24", taken);
}

void checkChannels(Checker& c, const Check& /*check*/)
{
    for (std::int32_t channel = kFirstChannel; channel <= kLastChannel; ++channel) {
        reportChannel(c, channel);
    }
    const RunDecision decision = decideRun(runAnswersOf(c.record));
    // With no frame anywhere, the look for a late one tells how long the camera needs.
    if (decision.outcome == RunOutcome::NoFrame) {
        // Ended without the look and without a failure, the record tells what it has.
        if (!arrived(c, c.record.lateAnswered) && c.record.failure != ProbeFailure::None) {
            lost(c, "channels");
        } else {
            std::string text = noFrameText(c.record);
            if (c.record.lateChannel >= kFirstChannel) {
                text += ", the delegate's first call " + firstCallText(c.record);
            }
            checkLine(c, Level::Fail, "channels", text, noFrameHint(c.record));
        }
    }
    // A live picture gets no line of its own; when the channels' own answers were cut short, that
    // failure has its line already.
    const std::string picture = "channel " + std::to_string(decision.channel) + " picture";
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
    if (c.record.callsAfterStop != 0) {
        checkLine(c, Level::Fail, check.subject,
                  "the delegate was called " + std::to_string(c.record.callsAfterStop) + " times" + watched,
                  "the SDK goes on after Stop: report it to the camera's vendor");
    } else {
        checkLine(c, Level::Ok, check.subject, "the delegate was called 0 times" + watched);
    }
}

// The watch (check_side/watch.h): its end, then its summary for the time watched, after a failure's FAIL.
void checkWatch(Checker& c, const Check& check)
{
    if (!arrived(c, c.record.againAnswered) || !c.record.againAsked) {
        checkLine(c, Level::Skip, check.subject, "no frame is taken to watch");
        return;
    }
    arrived(c, c.record.watchAnswered);
    WatchState& watch = *c.watch;
    endWatchProgress(watch);
    if (c.record.watchAnswered) {
        watch.ended = WatchEnd::Completed;
    }
    if (watch.ended == WatchEnd::Completed || watch.ended == WatchEnd::Interrupted) {
        c.interrupted = watch.ended == WatchEnd::Interrupted;
        const ReportLine end = watchEndLine(watch);
        checkLine(c, end.subject, end.finding);
    } else {
        lost(c, check.subject);
    }
    for (const ReportLine& line : watchSummaryLines(watch)) {
        checkLine(c, line.subject, line.finding);
    }
}

// Every check, in the order of its lines.
std::vector<Check> checkTable(bool watch)
{
    std::vector<Check> table;
    table.push_back({"version", Need::Nothing, 0, 0, checkVersion});
    table.push_back({"sdk folder", Need::Nothing, 0, 0, checkFolder});
    for (int i = 0; i < kLibraryCount; ++i) {
        table.push_back({std::string("load ") + kLibraries[i], Need::Nothing, i, 0, checkLoad});
        table.push_back({std::string("version ") + kLibraries[i], Need::Library, i, 0, checkLibraryVersion});
    }
    table.push_back({"current folder", Need::Nothing, 0, 0, checkHere});
    for (int i = 0; i < kExportCount; ++i) {
        const int library = std::strcmp(kSdkExports[i].library, kThermalLibrary) == 0 ? 0 : 1;
        table.push_back({std::string("export ") + kSdkExports[i].name, Need::Library, library, i, checkExport});
    }
    table.push_back({"start", Need::Bound, 0, 0, checkStart});
    table.push_back({"delegate", Need::Started, 0, 0, checkDelegate});
    table.push_back({"channels", Need::Started, 0, 0, checkChannels});
    if (watch) {
        table.push_back({"watch", Need::Started, 0, 0, checkWatch});
    }
    table.push_back({"stop", Need::Started, 0, 0, checkStop});
    return table;
}

// Whether a check's need is known: false when the answer it rests on never came. `missing` is then
// empty when the need is met, else why not.
bool needKnown(Checker& c, const Check& check, std::string& missing)
{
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
        if (!record.bound) {
            missing = "the SDK is not bound";
            return true;
        }
        return check.need == Need::Bound || arrived(c, record.startAnswered);
    }
    return true;
}

// The total and verdict lines, or the JSON document; gives the exit status.
int finish(Checker& c, ReportSaid* said)
{
    Verdict verdict = verdictOf(c.record, c.lines);
    // An interrupt held for the report (once the watch has begun) ends the check once it is out:
    // the document and the page give that status.
    if (heldInterrupt() != 0) {
        verdict.status = heldInterrupt();
    }
    // A watch that never began (no frame taken, or the SDK failed before) is none.
    const WatchState* watched = c.watch != nullptr && watchBegan(*c.watch) ? c.watch : nullptr;
    const std::time_t madeAt = std::time(nullptr);
    ordered_json document;
    Comparison comparison;
    if (c.json || c.other != nullptr) {
        document = checkDocument(c.record, c.lines, verdict, watched, madeAt);
    }
    if (c.other != nullptr) {
        comparison = compareReports(*c.other, document);
    }
    if (said != nullptr) {
        said->lines = c.lines;
        said->verdict = verdict;
        said->madeAt = madeAt;
        said->compared = c.other != nullptr;
        said->comparison = comparison;
    }
    if (c.json) {
        // Whole or not at all: an interrupt that comes while it is written waits for it, and only
        // one more cuts it.
        enterWholeWrite();
        printJsonReport(c.out, document, c.other != nullptr ? &comparison : nullptr);
        leaveWholeWrite();
        return verdict.status;
    }
    if (c.other != nullptr) {
        writeReportLine(c, "compare: with " + comparison.file + ", " + comparedMadeText(comparison));
        for (const ComparedRow& row : comparison.rows) {
            if (row.differs) {
                writeReportLine(c, "differs: " + row.subject + ": there " + row.there + ", here " + row.here);
            }
        }
        writeReportLine(c, sameText(comparison));
    }
    writeReportLine(c, totalText(c.lines));
    writeReportLine(c, "verdict: " + verdict.text + (verdict.hint.empty() ? "" : "; try: " + verdict.hint));
    return verdict.status;
}

}  // namespace

int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await, void* source, bool json, ReportSaid* said,
                WatchState* watch, const OtherReport* other)
{
    Checker c{out, record, await, source, json};
    c.watch = record.watchSeconds > 0 ? watch : nullptr;
    c.other = other;
    c.folders = platformLibrarySearchFolders(kSdkFolder);
    if (await == nullptr) {
        record.ended = true;
    }
    for (const Check& check : checkTable(c.watch != nullptr)) {
        std::string missing;
        if (c.interrupted) {
            checkLine(c, Level::Skip, check.subject, "the watch was interrupted");
            continue;
        }
        // Nothing after the failure can be learnt: each check that needs the SDK says why.
        if ((check.need != Need::Nothing && c.failureTold) || !needKnown(c, check, missing)) {
            lost(c, check.subject);
        } else if (!missing.empty()) {
            checkLine(c, Level::Skip, check.subject, missing);
        } else {
            check.make(c, check);
        }
    }
    return finish(c, said);
}
