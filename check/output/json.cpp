/*
 * Builds the --json document straight from a run's CheckRecord and its report lines. Besides
 * checks, totals and verdict, it writes an "answers" section with each probe step's raw results:
 * library loads and their files, exports, binding, Start, the delegate, each channel, the second
 * look, late frames, Stop and the failure. A step the run never answered is written as null (a
 * library as answered: false), so a reader can tell a step not reached from one that found
 * nothing. printJsonReport copies the document, fills "compared" when a comparison is given, and
 * writes it a line at a time.
 */
#include "json.h"

#include "check/output/watch_json.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/console.h"
#include "sdk/contract.h"
#include "sdk/library_file.h"

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

// The text of the check with this subject, where it was OK; null otherwise.
ordered_json okText(const std::vector<ReportLine>& lines, const std::string& subject)
{
    // The first line with this subject decides only if it is OK; a warning or failure with that
    // subject gives null, so a version is written only when its check passed.
    for (const ReportLine& line : lines) {
        if (line.subject == subject && line.finding.level == Level::Ok) {
            return line.finding.text;
        }
    }
    return nullptr;
}

// "2026-12-14T01:02:03Z"; null for a time the system cannot tell.
ordered_json utcText(std::time_t seconds)
{
    // gmtime's result is read at once by strftime; a time gmtime cannot convert, or text that does
    // not fit 32 bytes, gives null.
    const std::tm* utc = std::gmtime(&seconds);
    char text[32];
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        return nullptr;
    }
    return text;
}

// What a loaded library's file says of itself: its version resource (Windows), size, link time
// and the machine it was built for.
ordered_json fileOf(const std::string& path)
{
    const LibraryDetails details = readLibraryDetails(path.c_str());
    // A file that cannot be opened gives null for the whole entry; without a version resource,
    // fileVersion stays null.
    if (!details.opened) {
        return nullptr;
    }
    char text[128];
    ordered_json file = {{"fileVersion", nullptr}};
    if (details.versioned) {
        const unsigned* v = details.version.fileVersion;
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
        file["fileVersion"] = text;
    }
    file["bytes"] = details.size;
    // A link time of 0 counts as unknown and is written as null.
    file["linked"] =
        details.linkTime == 0 ? ordered_json(nullptr) : utcText(static_cast<std::time_t>(details.linkTime));
    // The same buffer is reused for the kind's description after the version text was copied into
    // the JSON.
    describeLibraryKind(readLibraryFileKind(path.c_str()), text, sizeof text);
    file["kind"] = text;
    return file;
}

ordered_json channelOf(const CheckRecord& record, int index)
{
    const ChannelRecord& channel = record.channels[index];
    // The entry shrinks at each point the frame stops being usable: no gray answer gives null, no
    // frame gives only status and pointer, and sides out of range give no values or picture.
    if (!channel.grayAnswered) {
        return nullptr;
    }
    char pointer[17];
    formatAddress(channel.pointer, pointer);
    // `index` counts from 0, while the written channel number counts from kFirstChannel.
    ordered_json made = {{"channel", kFirstChannel + index},
                         {"status", channel.gray.status},
                         {"pointer", pointer},
                         {"frame", isGrayFrame(channel.gray)}};
    if (!isGrayFrame(channel.gray)) {
        return made;
    }
    made["width"] = channel.gray.width;
    made["height"] = channel.gray.height;
    made["inRange"] = sideInRange(channel.gray.width) && sideInRange(channel.gray.height);
    if (!made["inRange"].get<bool>()) {
        return made;
    }
    made["values"] = {{"low", channel.valueLow}, {"high", channel.valueHigh}};
    made["picture"] = pictureWords(pictureOf(channel)).name;
    if (channel.rgb24Answered) {
        // "asked" is the inverse of rgb24NoMemory.
        made["rgb24"] = {{"asked", !channel.rgb24NoMemory},  {"status", channel.rgb24Status},
                         {"bytes", rgb24Bytes(channel)},     {"writtenPast", channel.rgb24Past},
                         {"widthAfter", channel.widthAfter}, {"heightAfter", channel.heightAfter}};
    }
    return made;
}

ordered_json answersOf(const CheckRecord& record, const std::vector<ReportLine>& lines)
{
    ordered_json libraries = ordered_json::array();
    for (int i = 0; i < kLibraryCount; ++i) {
        const LoadRecord& load = record.loads[i];
        // Every kLibraries name gets an entry, even when unanswered, so the array's positions
        // match the library table.
        ordered_json library = {{"name", kLibraries[i]}, {"answered", load.answered}};
        if (load.answered) {
            library["loaded"] = load.loaded;
            library["path"] = load.path.empty() ? ordered_json(nullptr) : ordered_json(load.path);
            if (!load.loaded) {
                library["error"] = {{"code", load.code}, {"text", load.text}};
            }
            // The version is the text of the OK check whose subject is "version " followed by the
            // library name.
            library["version"] = okText(lines, std::string("version ") + kLibraries[i]);
            library["file"] = load.loaded && !load.path.empty() ? fileOf(load.path) : ordered_json(nullptr);
        }
        libraries.push_back(library);
    }
    ordered_json exports = ordered_json::array();
    for (int i = 0; i < kExportCount; ++i) {
        exports.push_back({{"name", kSdkExports[i].name},
                           {"library", kSdkExports[i].library},
                           {"found", record.exportAnswered[i] ? ordered_json(record.exportFound[i]) : nullptr}});
    }
    ordered_json answers = {{"libraries", libraries},
                            {"exports", exports},
                            {"bound", record.boundAnswered ? ordered_json(record.bound) : nullptr}};
    answers["start"] = record.startAnswered ? ordered_json{{"status", record.startStatus}} : ordered_json(nullptr);
    answers["delegate"] = nullptr;
    if (record.delegateAnswered) {
        answers["delegate"] = {
            {"calls", record.delegateCalls},
            {"milliseconds", record.delegateMs},
            {"framesPerSecond", framesPerSecond(record)},
            {"threads", record.delegateThreads},
            {"firstCallMilliseconds", record.firstCalled ? ordered_json(record.firstCallMs) : ordered_json(nullptr)}};
    }
    ordered_json channels = ordered_json::array();
    for (int i = 0; i < kChannelCount; ++i) {
        channels.push_back(channelOf(record, i));
    }
    answers["channels"] = channels;
    answers["again"] = nullptr;
    // Written only when the second look was both answered and asked; its channel is the one
    // decideRun picks from the record.
    if (record.againAnswered && record.againAsked) {
        answers["again"] = {{"channel", decideRun(runAnswersOf(record)).channel},
                            {"milliseconds", kCheckAgainMs},
                            {"newFrames", record.framesBetween},
                            {"unchanged", record.againSame},
                            {"frozen", pictureFrozen(record)}};
    }
    answers["late"] = nullptr;
    if (record.lateAnswered) {
        answers["late"] = {
            {"channel", record.lateChannel >= kFirstChannel ? ordered_json(record.lateChannel) : ordered_json(nullptr)},
            {"milliseconds", record.lateMs},
            {"newFrames", record.lateCalls}};
    }
    answers["stop"] =
        record.stopAnswered ? ordered_json{{"callsAfterStop", record.callsAfterStop}} : ordered_json(nullptr);
    answers["failure"] = nullptr;
    if (record.failure != ProbeFailure::None) {
        answers["failure"] = {{"kind", failureWords(record.failure).kind},
                              {"step", probeStepName(record.failedStep)},
                              {"index", record.failedIndex},
                              {"how", record.how},
                              {"limitMilliseconds", record.limitMs}};
    }
    return answers;
}

}  // namespace

ordered_json checkDocument(const CheckRecord& record, const std::vector<ReportLine>& lines, const Verdict& verdict,
                           const WatchState* watch, std::time_t madeAt)
{
    ordered_json document;
    document["schema"] = kJsonSchemaVersion;
    document["program"] = {{"name", kCheckProgram}, {"version", ircaptureVersion()}};
    document["madeAt"] = utcText(madeAt);
    char system[256];
    char machine[64];
    document["system"] = nullptr;
    // "system" is an object of name and machine, or null when the platform cannot tell.
    if (platformSystemVersion(system, sizeof system, machine, sizeof machine)) {
        document["system"] = {{"name", system}, {"machine", machine}};
    }
    ordered_json checks = ordered_json::array();
    for (const ReportLine& line : lines) {
        ordered_json check = {
            {"subject", line.subject}, {"status", levelName(line.finding.level)}, {"text", line.finding.text}};
        check["try"] = line.finding.hint.empty() ? ordered_json(nullptr) : ordered_json(line.finding.hint);
        if (!line.finding.notes.empty()) {
            check["notes"] = line.finding.notes;
        }
        checks.push_back(check);
    }
    document["checks"] = checks;
    document["answers"] = answersOf(record, lines);
    document["watch"] = watchToJson(watch);
    ordered_json totals = ordered_json::object();
    for (const LevelWords& words : kLevelWords) {
        totals[words.name] = countLevel(lines, words.level);
    }
    document["totals"] = totals;
    ordered_json frame = nullptr;
    // A frame is written only for a channel at or above kFirstChannel; anything below means no
    // frame.
    if (verdict.channel >= kFirstChannel) {
        frame = {{"channel", verdict.channel}, {"width", verdict.width}, {"height", verdict.height}};
    }
    document["verdict"] = {{"outcome", verdict.outcome},
                           {"frame", frame},
                           {"text", verdict.text},
                           {"try", verdict.hint.empty() ? ordered_json(nullptr) : ordered_json(verdict.hint)}};
    document["exitStatus"] = verdict.status;
    // Left null here; printJsonReport fills it when a comparison is given.
    document["compared"] = nullptr;
    return document;
}

void printJsonReport(std::FILE* out, const ordered_json& document, const Comparison* compared)
{
    // Works on a copy, so the caller's document keeps "compared" as null.
    ordered_json printed = document;
    if (compared != nullptr) {
        ordered_json differences = ordered_json::array();
        for (const ComparedRow& row : compared->rows) {
            if (row.differs) {
                differences.push_back({{"subject", row.subject}, {"there", row.there}, {"here", row.here}});
            }
        }
        printed["compared"] = {{"file", compared->file},     {"program", compared->program},
                               {"system", compared->system}, {"madeAt", compared->madeAt},
                               {"differences", differences}, {"same", sameGroups(*compared)}};
    }
    // Bytes that are not UTF-8 (a path in another code page) become U+FFFD rather than an error.
    // Written a line at a time, as the text is, so that the reason of a failed write is kept.
    const std::string text = printed.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    // The appended "\n" guarantees each find succeeds, so every line, the last included, is
    // written and flushed separately.
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin) + 1;
        std::fwrite(text.data() + begin, 1, end - begin, out);
        flushReportNoting(out);
        begin = end;
    }
}
