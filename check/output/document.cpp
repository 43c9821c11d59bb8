/*
 * Turns a Judgement, with an optional watch and comparison, into the ordered --json document, and
 * reads such a document back into a Judgement for --compare. Writing runs checkDocument then
 * printJsonReport. Reading runs readOtherReport, then readOtherReportText, which refuses deep
 * nesting before parsing, then judgementOfDocument, which checks program and schema and fills the
 * judgement through readCheck and readFigure. The lookup helpers (at, textAt, numberAt, wholeAt,
 * flagAt) accept a null parent, so a missing or mistyped object anywhere on a path falls back to a
 * default instead of throwing. Both directions share kLikenessNames by index.
 */
#include "check/output/document.h"

#include "check/output/compare.h"
#include "common/report.h"
#include "common/shown_text.h"
#include "common/version.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

using nlohmann::ordered_json;

namespace {

// The writer indexes this by the Likeness value cast to int, and readFigure turns a matching index
// back into a Likeness, so the names must stay in the enumerators' order.
const char* const kLikenessNames[] = {"exact", "rate", "time", "value", "ending"};

ordered_json textOrNull(const std::string& text)
{
    // Empty text becomes JSON null; the reader's textAt with an "" default turns that null back
    // into empty, so a missing hint round-trips.
    return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

ordered_json figureOf(const Figure& figure)
{
    // Optional keys are written only when they carry something. readFigure reads each absent key
    // as the same default (no values, grain 0, exact, not opens, not detail), so leaving them out
    // loses nothing.
    ordered_json made = {{"name", figure.name}, {"text", figure.text}};
    if (!figure.group.empty()) {
        made["group"] = figure.group;
    }
    if (figure.count > 0) {
        made["values"] = ordered_json::array();
        // Writes `count` entries of the value array; readFigure keeps at most the first two when
        // reading back.
        for (int i = 0; i < figure.count; ++i) {
            made["values"].push_back(figure.value[i]);
        }
    }
    if (figure.grain > 0) {
        made["grain"] = figure.grain;
    }
    if (figure.likeness != Likeness::Exact) {
        made["likeness"] = kLikenessNames[static_cast<int>(figure.likeness)];
    }
    if (figure.opens) {
        made["opens"] = true;
    }
    if (figure.detail) {
        made["detail"] = true;
    }
    return made;
}

double secondsOf(std::uint64_t ms)
{
    // Milliseconds to seconds as a double: 1500 gives 1.5.
    return static_cast<double>(ms) / 1000.0;
}

ordered_json watchOf(const WatchState* watch)
{
    // A null watch is written as JSON null; judgementOfDocument sets `watched` from whether
    // "watch" is an object, so this null reads back as no watch.
    if (watch == nullptr) {
        return nullptr;
    }
    ordered_json samples = ordered_json::array();
    for (const WatchSample& s : watch->kept) {
        samples.push_back({{"t", secondsOf(s.startMs)},
                           {"seconds", secondsOf(s.ms)},
                           {"frames", s.frames},
                           {"threads", s.threads},
                           {"longestIntervalSeconds", static_cast<double>(s.longestIntervalUs) / 1e6},
                           {"grayStatus", s.grayStatus},
                           {"pictureChanged", s.pictureChanged},
                           {"memoryBytes", s.memoryBytes},
                           {"threadCount", s.threadCount},
                           {"handleCount", s.hasHandles ? ordered_json(s.handleCount) : ordered_json(nullptr)}});
    }
    const WatchState& w = *watch;
    ordered_json made = {{"requestedSeconds", w.requestedSeconds},
                         {"watchedSeconds", secondsOf(w.watchedMs)},
                         {"stoppedSeconds", secondsOf(w.stoppedMs)},
                         {"ended", watchEndName(w.ended)},
                         {"samples", samples}};
    // What the watch measured, as its checks judged it.
    const bool any = w.samples > 0;
    // With no samples, every measured figure is written as null rather than as zeros that would
    // look measured.
    const auto orNull = [any](double value) { return any ? ordered_json(value) : ordered_json(nullptr); };
    made["framesPerSecond"] =
        any ? ordered_json{{"lowest", w.lowestFps}, {"median", medianFps(w)}, {"highest", w.highestFps}}
            : ordered_json(nullptr);
    made["longestGapSeconds"] = orNull(static_cast<double>(w.longestGapUs) / 1e6);
    made["longestGapAt"] = orNull(static_cast<double>(w.longestGapAtMs) / 1000.0);
    made["longestFrozenSeconds"] = orNull(secondsOf(w.longestFrozenMs));
    // A frozen length of 0 means no freeze, so its start time is null even when samples exist.
    made["longestFrozenAt"] = w.longestFrozenMs > 0 ? ordered_json(secondsOf(w.longestFrozenAtMs)) : nullptr;
    const Growth memory = memoryGrowth(w);
    const Growth threads = threadGrowth(w);
    made["memoryChangeBytes"] = orNull(memory.last - memory.first);
    // The hourly rates appear only where growthHasRate accepts the growth; the plain change above
    // needs only samples.
    made["memoryGrowthBytesPerHour"] = growthHasRate(memory) ? ordered_json(trendPerHour(w.memory)) : nullptr;
    made["threadChange"] = orNull(threads.last - threads.first);
    made["threadGrowthPerHour"] = growthHasRate(threads) ? ordered_json(trendPerHour(w.threads)) : nullptr;
    return made;
}

ordered_json rowsOf(const Comparison& compared, RowIs is)
{
    // Keeps the rows of one kind in check order; groups are not written here, since sameGroups
    // carries them.
    ordered_json rows = ordered_json::array();
    for (const ComparedRow& row : compared.rows) {
        if (row.is == is) {
            rows.push_back({{"subject", row.subject}, {"there", row.there}, {"here", row.here}});
        }
    }
    return rows;
}

// --- Reading a document: every field guarded, every string cut to a line.

const ordered_json* at(const ordered_json* object, const char* key)
{
    // A null or non-object parent gives null, so chained lookups on a document of another shape
    // end in null instead of throwing.
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

std::string textAt(const ordered_json* object, const char* key, const char* lacking = kNotInThatReport)
{
    const ordered_json* value = at(object, key);
    // Anything but a string (number, null, object) reads as `lacking`; strings are cut to
    // kOutsideTextMost so one outside field cannot stretch a report line.
    return value != nullptr && value->is_string() ? cutText(value->get_ref<const std::string&>(), kOutsideTextMost)
                                                  : lacking;
}

double numberAt(const ordered_json* object, const char* key, double otherwise = 0)
{
    const ordered_json* value = at(object, key);
    // A lacking key, a non-number or a non-finite number all read as `otherwise`.
    return value != nullptr && value->is_number() && std::isfinite(value->get<double>()) ? value->get<double>()
                                                                                         : otherwise;
}

// A whole number within 32 bits; `otherwise` for any other value.
std::int32_t wholeAt(const ordered_json* object, const char* key, std::int32_t otherwise)
{
    const double value = numberAt(object, key, otherwise);
    // The range test comes before the cast because converting an out-of-range double to int32 is
    // undefined; in range, a fraction is truncated toward zero: 3.7 reads as 3, 3e10 as
    // `otherwise`.
    return value >= -2147483648.0 && value <= 2147483647.0 ? static_cast<std::int32_t>(value) : otherwise;
}

bool flagAt(const ordered_json* object, const char* key)
{
    const ordered_json* value = at(object, key);
    // Only JSON true counts; the string "true" or the number 1 reads as false.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool readFigure(const ordered_json& made, Figure& figure)
{
    figure.name = textAt(&made, "name", "");
    // A figure without a name string is refused, and readCheck then leaves it out.
    if (figure.name.empty()) {
        return false;
    }
    figure.text = textAt(&made, "text");
    figure.group = textAt(&made, "group", "");
    const ordered_json* values = at(&made, "values");
    // Takes at most two numbers; one non-number or non-finite entry discards all of them. For
    // example, [1, "x"] sets count 1 and then 0, while [1, 2, 3] gives count 2.
    for (std::size_t i = 0; values != nullptr && values->is_array() && i < values->size() && i < 2; ++i) {
        const ordered_json& value = (*values)[i];
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            figure.count = 0;
            break;
        }
        figure.value[i] = value.get<double>();
        figure.count = static_cast<int>(i) + 1;
    }
    // A negative grain reads as its size: -0.5 gives 0.5.
    figure.grain = std::fabs(numberAt(&made, "grain"));
    const std::string likeness = textAt(&made, "likeness", "exact");
    // Every name is compared, so an unknown word leaves the likeness as it was, and "exact" at
    // index 0 sets Exact.
    for (int i = 0; i < static_cast<int>(sizeof kLikenessNames / sizeof kLikenessNames[0]); ++i) {
        figure.likeness = likeness == kLikenessNames[i] ? static_cast<Likeness>(i) : figure.likeness;
    }
    figure.opens = flagAt(&made, "opens");
    figure.detail = flagAt(&made, "detail");
    return true;
}

void readCheck(const ordered_json& made, Judgement& judgement)
{
    Judged check;
    check.subject = textAt(&made, "subject", "");
    // A check without a subject string is dropped whole.
    if (check.subject.empty()) {
        return;
    }
    const std::string status = textAt(&made, "status");
    // A status word that matches no kLevelWords name reads as Skip.
    check.level = Level::Skip;
    for (const LevelWords& words : kLevelWords) {
        check.level = status == words.name ? words.level : check.level;
    }
    check.text = textAt(&made, "text");
    check.hint = textAt(&made, "try", "");
    const ordered_json* figures = at(&made, "figures");
    // A "figures" that is missing or not an array leaves the check with no figures.
    for (std::size_t i = 0; figures != nullptr && figures->is_array() && i < figures->size(); ++i) {
        Figure figure;
        if (readFigure((*figures)[i], figure)) {
            check.figures.push_back(figure);
        }
    }
    judgement.checks.push_back(check);
}

// Whether arrays and objects nest deeper than `limit` in the text, counted outside its strings. A
// text that is no JSON may count anything: the parser refuses it anyway.
bool nestedBeyond(const std::string& text, std::size_t limit)
{
    // Brackets inside strings are not counted, so "a[b" adds nothing to depth.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // `escaped` is set by a backslash and cleared by the next character, so in "a\"b" the
            // escaped quote keeps the string open; "\\" clears the flag, and the following quote
            // closes it.
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            inString = true;
        } else if ((c == '[' || c == '{') && ++depth > limit) {
            return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

ordered_json checkDocument(const Judgement& judgement, const WatchState* watch, const Comparison* compared)
{
    ordered_json document;
    // judgementOfDocument refuses any document whose schema differs from kJsonSchemaVersion.
    document["schema"] = kJsonSchemaVersion;
    document["program"] = {{"name", kCheckProgram}, {"version", ircaptureVersion()}};
    document["madeAt"] = textOrNull(judgement.madeAt);
    document["system"] = textOrNull(judgement.system);
    document["interrupted"] = judgement.interrupted;
    ordered_json checks = ordered_json::array();
    for (const Judged& check : judgement.checks) {
        ordered_json made = {{"subject", check.subject}, {"status", levelName(check.level)}, {"text", check.text}};
        made["try"] = textOrNull(check.hint);
        if (!check.notes.empty()) {
            made["notes"] = check.notes;
        }
        made["figures"] = ordered_json::array();
        for (const Figure& figure : check.figures) {
            made["figures"].push_back(figureOf(figure));
        }
        checks.push_back(made);
    }
    document["checks"] = checks;
    const JudgedFailure& failure = judgement.failure;
    document["failure"] = nullptr;
    // A failure of kind "none" is written as null, and the reader then leaves the failure at its
    // defaults.
    if (failure.kind != "none") {
        document["failure"] = {{"kind", failure.kind},
                               {"step", failure.step},
                               {"index", failure.index},
                               {"how", failure.how},
                               {"limitMilliseconds", failure.limitMs},
                               {"text", failure.text},
                               {"reason", failure.reason},
                               {"arrived", failure.arrived}};
    }
    document["watch"] = watchOf(watch);
    ordered_json totals = ordered_json::object();
    for (const LevelWords& words : kLevelWords) {
        // One total for each kLevelWords level, keyed by its name, so the totals follow that
        // table's order.
        totals[words.name] = countLevel(judgement.checks, words.level);
    }
    document["totals"] = totals;
    const Verdict& verdict = judgement.verdict;
    ordered_json frame = nullptr;
    // A negative channel means no frame, written as null; the reader maps that null back to -1.
    if (verdict.channel >= 0) {
        frame = {{"channel", verdict.channel}, {"width", verdict.width}, {"height", verdict.height}};
    }
    document["verdict"] = {
        {"outcome", verdict.outcome}, {"frame", frame}, {"text", verdict.text}, {"try", textOrNull(verdict.hint)}};
    document["exitStatus"] = judgement.exitStatus;
    document["compared"] = nullptr;
    if (compared != nullptr) {
        // Same rows appear only as group names through sameGroups; the differing and ended rows
        // are listed separately.
        document["compared"] = {{"file", compared->file},
                                {"program", compared->there.program},
                                {"system", compared->there.system},
                                {"madeAt", compared->there.madeAt},
                                {"differences", rowsOf(*compared, RowIs::Differs)},
                                {"asEnded", rowsOf(*compared, RowIs::Ended)},
                                {"same", sameGroups(*compared)}};
    }
    return document;
}

void printJsonReport(std::FILE* out, const ordered_json& document)
{
    // Bytes that are not UTF-8 (a path in another code page) become U+FFFD rather than an error.
    // Written a line at a time, as the text is, so that the reason of a failed write is kept.
    const std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
    // Because "\n" is appended, find always succeeds before the end, so `end` stays within the
    // text. Each line is flushed through flushReportNoting before the next is written.
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin) + 1;
        std::fwrite(text.data() + begin, 1, end - begin, out);
        flushReportNoting(out);
        begin = end;
    }
}

bool judgementOfDocument(const ordered_json& document, Judgement& judgement, std::string& reason)
{
    const ordered_json* program = at(&document, "program");
    const ordered_json* schema = at(&document, "schema");
    // The program name is checked before the schema's value, so another program's document is
    // refused as foreign rather than as the wrong schema.
    if (textAt(program, "name") != kCheckProgram || schema == nullptr || !schema->is_number_integer()) {
        reason = "not a document of ircapture-check --json";
        return false;
    }
    // For a schema of 1, the reason reads "schema 1, where this ircapture-check reads schema 2".
    if (*schema != kJsonSchemaVersion) {
        reason = "schema " + schema->dump() + ", where this ircapture-check reads schema " +
                 std::to_string(kJsonSchemaVersion);
        return false;
    }
    // Reset first, so nothing from an earlier judgement survives into fields this document leaves
    // alone.
    judgement = Judgement{};
    const std::string version = textAt(program, "version", "");
    judgement.program = version.empty() ? kNotInThatReport : std::string(kCheckProgram) + " " + version;
    judgement.madeAt = textAt(&document, "madeAt", "");
    const ordered_json* system = at(&document, "system");
    // A null system, the writer's form for one it could not tell, reads as empty like an unknown
    // system here; a missing or non-string one reads as kNotInThatReport.
    judgement.system = system != nullptr && system->is_null() ? "" : textAt(&document, "system");
    judgement.interrupted = flagAt(&document, "interrupted");
    const ordered_json* watch = at(&document, "watch");
    judgement.watched = watch != nullptr && watch->is_object();
    const ordered_json* checks = at(&document, "checks");
    for (std::size_t i = 0; checks != nullptr && checks->is_array() && i < checks->size(); ++i) {
        readCheck((*checks)[i], judgement);
    }
    const ordered_json* failure = at(&document, "failure");
    // A null failure leaves the defaults. A missing failure is read through a null parent, so its
    // kind, step and reason become kNotInThatReport.
    if (failure == nullptr || !failure->is_null()) {
        judgement.failure.kind = textAt(failure, "kind");
        judgement.failure.step = textAt(failure, "step");
        judgement.failure.reason = textAt(failure, "reason");
    }
    const ordered_json* verdict = at(&document, "verdict");
    judgement.verdict.outcome = textAt(verdict, "outcome");
    judgement.verdict.text = textAt(verdict, "text");
    judgement.verdict.hint = textAt(verdict, "try", "");
    const ordered_json* frame = at(verdict, "frame");
    // A frame the report does not tell (-2) is like none of this run's.
    const bool noFrame = frame != nullptr && frame->is_null();
    // Tracing it: "frame": null gives -1, a missing or non-object frame gives -2 through wholeAt's
    // default, and {"channel": 3} gives 3.
    judgement.verdict.channel = noFrame ? -1 : wholeAt(frame, "channel", -2);
    judgement.verdict.width = wholeAt(frame, "width", 0);
    judgement.verdict.height = wholeAt(frame, "height", 0);
    // A missing or out-of-range exit status reads as -1.
    judgement.exitStatus = wholeAt(&document, "exitStatus", -1);
    return true;
}

bool readOtherReport(const std::string& path, OtherReport& report, std::string& reason)
{
    // Read as what it is: a file, a link to one, or a pipe (a shell's <(...)), to its end or just
    // past the limit.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    // errno is read right after fopen fails, before any other call can change it.
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    // Reads 64 KiB chunks until a short read. The loop test stops at most one chunk past the
    // limit, which is enough to tell an oversized file or an endless pipe without reading it all.
    while (text.size() <= kOtherReportMaxBytes) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, got);
        if (got < sizeof chunk) {
            break;
        }
    }
    // A short read means end of file or an error; ferror tells the two apart.
    if (std::ferror(file.get()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (text.size() > kOtherReportMaxBytes) {
        // With the 16 MiB limit, the message reads "over 16 MiB, ...".
        reason = "over " + std::to_string(kOtherReportMaxBytes / 1024U / 1024U) + " MiB, no report of ircapture-check";
        return false;
    }
    if (!readOtherReportText(text, report, reason)) {
        return false;
    }
    // The path is set only after the text was accepted.
    report.path = path;
    return true;
}

bool readOtherReportText(const std::string& text, OtherReport& report, std::string& reason)
{
    // The depth check runs before parsing, so the parser never meets the deep nesting.
    if (nestedBeyond(text, kOtherReportMaxDepth)) {
        reason = "nested deeper than " + std::to_string(kOtherReportMaxDepth) + " levels, no report of ircapture-check";
        return false;
    }
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        reason = "not JSON";
        return false;
    }
    return judgementOfDocument(document, report.judgement, reason);
}
