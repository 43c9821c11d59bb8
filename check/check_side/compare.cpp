/*
 * Reads another machine's JSON report of the check and compares it, row by row, with this run's
 * document, then sums the comparison up in short texts. readOtherReport reads a file within a size
 * limit and hands its text to readOtherReportText. That function refuses deep nesting, non-JSON,
 * other programs' documents and other schemas before it keeps the parsed document. compareReports
 * walks a fixed list of rows: a reader turns each document into a Side, and head and detail
 * compare the two Sides, with details compared only after a head that matched and says they apply.
 * sameGroups, sameText and comparedMadeText turn the rows and the heading facts into summary
 * lines.
 */
#include "check/check_side/compare.h"

#include "check/shared/record.h"
#include "sdk/contract.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using nlohmann::ordered_json;

namespace {

using Json = ordered_json;

// The member `key` of `object`, or null where `object` is no object or has no such member.
const Json* at(const Json* object, const char* key)
{
    // A null pointer and a non-object both give null, so readers can chain at(at(...)) through
    // members that are absent or of the wrong kind without checking each step.
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// The element `index` of `array`, or null where it is no array or the index is past its end.
const Json* at(const Json* array, std::size_t index)
{
    return array != nullptr && array->is_array() && index < array->size() ? &(*array)[index] : nullptr;
}

bool isNull(const Json* value)
{
    // True only for a member that is present and JSON null. An absent member (a null pointer) is
    // not null here, which lets readers tell "the report says none" from "the report has no such
    // member".
    return value != nullptr && value->is_null();
}

bool textOf(const Json* value, std::string& text)
{
    if (value == nullptr || !value->is_string()) {
        return false;
    }
    text = value->get_ref<const std::string&>();
    return true;
}

bool numberOf(const Json* value, double& number)
{
    if (value == nullptr || !value->is_number()) {
        return false;
    }
    // Integers and floating numbers alike read as double, and a non-finite result counts as no
    // number.
    number = value->get<double>();
    return std::isfinite(number);
}

bool flagOf(const Json* value, bool& flag)
{
    // Only a JSON boolean counts; 0 or 1 does not.
    if (value == nullptr || !value->is_boolean()) {
        return false;
    }
    flag = value->get<bool>();
    return true;
}

// A figure as the report prints it: whole numbers without a point, others to at most `decimals`.
std::string figure(double number, int decimals = 3)
{
    char text[64];
    // Past 10^15 a fraction means nothing and the digits outgrow the text: such a figure (only a
    // report's nonsense has one) is shown in powers of ten.
    if (std::fabs(number) >= 1e15) {
        // For example, 1234567890123456 prints as 1.23457e+15.
        std::snprintf(text, sizeof text, "%.6g", number);
        return text;
    }
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    std::string shown = text;
    // A worked case: 2.5 prints "2.500" and loses its zeros to become "2.5", and 3 goes "3.000",
    // "3." and then "3". The loop stops once the point is gone, so 1500 keeps its zeros.
    while (shown.find('.') != std::string::npos && (shown.back() == '0' || shown.back() == '.')) {
        shown.pop_back();
    }
    // -0.0001 prints "-0.000" and is left as "-0", which is shown as "0".
    return shown == "-0" ? "0" : shown;
}

// What one side says of one thing: the text shown, and for measured figures their values, compared
// within a tolerance rather than as text. `details` says whether the group's further rows apply.
// `step` is what one call more or less in the time counted makes of a rate: a count's own grain.
struct Side {
    // The default marks a reader that found its member missing or of the wrong kind. Two such
    // sides compare as the same text.
    std::string text = kNotInThatReport;
    // A count of 0 means the text alone is compared; 1 or 2 says how many entries of `value`
    // count.
    int figures = 0;
    double value[2] = {};
    double step = 0;
    bool details = false;
};

Side said(const std::string& text, bool details = false)
{
    // A Side with text only and no figures, so it is compared as exact text.
    Side side;
    side.text = text;
    side.details = details;
    return side;
}

Side measured(const std::string& text, double value, double second = 0, int figures = 1)
{
    // The shown text of a measured Side is not compared unless the two sides carry different
    // counts of figures.
    Side side = said(text);
    side.figures = figures;
    side.value[0] = value;
    side.value[1] = second;
    return side;
}

// Two figures are the same when they differ by no more than `absolute`, or `relative` of the larger,
// and a step of either side's count.
struct Tolerance {
    double absolute = 0;
    double relative = 0;
};

// Frames a second vary by a few percent from run to run; times by the scheduling of a busy machine.
constexpr Tolerance kRateTolerance{0, 0.05};
constexpr Tolerance kTimeTolerance{0.5, 0.2};
// Any two raw pixel values within 32 of each other count as the same, whatever their size.
constexpr Tolerance kValueTolerance{32, 0};

bool sameSides(const Side& there, const Side& here, Tolerance tolerance)
{
    // Where there has no figures (a missing member, "not called") or the counts differ, the texts
    // decide.
    if (there.figures == 0 || there.figures != here.figures) {
        return there.text == here.text;
    }
    // A worked case: rates of 30 and 29 with kRateTolerance allow 0.05 × 30 = 1.5, plus any step,
    // so they are the same. First calls at 1.2 s and 2.0 s with kTimeTolerance allow max(0.5, 0.4)
    // = 0.5, so they differ.
    for (int i = 0; i < there.figures; ++i) {
        const double larger = std::max(std::fabs(there.value[i]), std::fabs(here.value[i]));
        const double allowed =
            std::max(tolerance.absolute, tolerance.relative * larger) + std::max(there.step, here.step);
        if (std::fabs(there.value[i] - here.value[i]) > allowed) {
            return false;
        }
    }
    return true;
}

using Read = Side (*)(const Json& document, int index);

struct Comparer {
    // The Comparer holds references to both documents and to the comparison being filled, so it
    // must not outlive them. detailsApply carries state from each head to the details after it, so
    // calls must come head first.
    const Json& there;
    const Json& here;
    Comparison& comparison;
    bool detailsApply = false;  // the group's first row was the same on both sides and has details
};

// The first row of a group; the rows after it (detail) are compared only where it is the same on
// both sides and says they apply (a library loaded, a channel with a frame): otherwise the first
// row says all there is.
void head(Comparer& c, const std::string& group, const std::string& subject, Read read, int index = 0,
          Tolerance tolerance = {})
{
    // Both sides go through the same reader and index, so a row always compares like with like.
    const Side there = read(c.there, index);
    const Side here = read(c.here, index);
    const bool same = sameSides(there, here, tolerance);
    c.comparison.rows.push_back({group, subject, there.text, here.text, !same});
    // For a library loaded on both sides, the details that follow are compared. For one loaded on
    // one side only, this row differs and its details are skipped.
    c.detailsApply = same && there.details && here.details;
}

void detail(Comparer& c, const std::string& group, const std::string& subject, Read read, int index = 0,
            Tolerance tolerance = {})
{
    // detailsApply starts false, so a detail before any head adds no row.
    if (!c.detailsApply) {
        return;
    }
    const Side there = read(c.there, index);
    const Side here = read(c.here, index);
    // This leaves detailsApply as the head set it, so several details can follow one head.
    c.comparison.rows.push_back({group, subject, there.text, here.text, !sameSides(there, here, tolerance)});
}

const Json* answers(const Json& document, const char* key)
{
    // Null where the document has no "answers" object or no such member in it.
    return at(at(&document, "answers"), key);
}

// --- The readers, one a row, each of either document.

Side systemOf(const Json& document, int)
{
    const Json* system = at(&document, "system");
    std::string name;
    std::string machine;
    // A null system gives kSystemNotTold, which comparedMadeText leaves out. A system lacking its
    // name or machine gives the default Side.
    if (isNull(system)) {
        return said(kSystemNotTold);
    }
    if (!textOf(at(system, "name"), name) || !textOf(at(system, "machine"), machine)) {
        return Side{};
    }
    return said(name + ", " + machine);
}

Side programOf(const Json& document, int)
{
    std::string name;
    std::string version;
    const Json* program = at(&document, "program");
    // Both name and version must be texts. The row reads, for example, "name 2.1".
    if (!textOf(at(program, "name"), name) || !textOf(at(program, "version"), version)) {
        return Side{};
    }
    return said(name + " " + version);
}

const Json* libraryOf(const Json& document, int index)
{
    // `index` picks the name from kLibraries and must be below kLibraryCount. The first entry of
    // that name wins, and no entry gives null, so the readers below fall back to the default Side.
    const Json* libraries = answers(document, "libraries");
    if (libraries == nullptr || !libraries->is_array()) {
        return nullptr;
    }
    for (const Json& library : *libraries) {
        std::string name;
        if (textOf(at(&library, "name"), name) && name == kLibraries[index]) {
            return &library;
        }
    }
    return nullptr;
}

Side libraryLoaded(const Json& document, int index)
{
    const Json* library = libraryOf(document, index);
    bool answered = false;
    bool loaded = false;
    if (!flagOf(at(library, "answered"), answered)) {
        return Side{};
    }
    // Only a library that was looked for and loaded opens the details, so folder, version and the
    // rest are compared only where both sides loaded it.
    if (!answered) {
        return said("not looked for");
    }
    if (!flagOf(at(library, "loaded"), loaded)) {
        return Side{};
    }
    if (loaded) {
        return said("loaded", true);
    }
    std::string error;
    // The error's text is added where the report has one.
    return textOf(at(at(library, "error"), "text"), error) ? said("not loaded: " + error) : said("not loaded");
}

Side libraryFolder(const Json& document, int index)
{
    const Json* path = at(libraryOf(document, index), "path");
    std::string text;
    // A null path means the system did not say where the library is, while an absent one gives the
    // default Side.
    if (isNull(path)) {
        return said("not told by the system");
    }
    if (!textOf(path, text)) {
        return Side{};
    }
    // Everything before the last slash or backslash is kept, so "/opt/x/lib.so" gives "/opt/x". A
    // path with neither is shown whole.
    const std::size_t slash = text.find_last_of("/\\");
    return said(slash == std::string::npos ? text : text.substr(0, slash));
}

// The library's file as the check read it; null where it could not (no path told, no file opened).
const Json* libraryFileOf(const Json& document, int index)
{
    return at(libraryOf(document, index), "file");
}

// A fact of the library's file (its version, link time, kind) as a text; null: "not told".
Side libraryFile(const Json& document, int index, const char* key)
{
    const Json* file = libraryFileOf(document, index);
    const Json* value = at(file, key);
    std::string text;
    // A null file or null fact reads "not told". An absent file or fact, or one that is no text,
    // gives the default Side.
    if (isNull(file) || isNull(value)) {
        return said("not told");
    }
    return textOf(value, text) ? said(text) : Side{};
}

Side libraryVersion(const Json& document, int index)
{
    return libraryFile(document, index, "fileVersion");
}

Side librarySize(const Json& document, int index)
{
    const Json* file = libraryFileOf(document, index);
    double bytes = 0;
    if (isNull(file)) {
        return said("not told");
    }
    // The size is compared as exact text, not within a tolerance.
    return numberOf(at(file, "bytes"), bytes) ? said(figure(bytes) + " bytes") : Side{};
}

Side libraryLinked(const Json& document, int index)
{
    return libraryFile(document, index, "linked");
}

Side libraryKind(const Json& document, int index)
{
    return libraryFile(document, index, "kind");
}

Side exportsOf(const Json& document, int)
{
    const Json* exports = answers(document, "exports");
    // An absent or non-array list gives the default Side. An empty list reads "all found".
    if (exports == nullptr || !exports->is_array()) {
        return Side{};
    }
    std::string missing;
    for (const Json& entry : *exports) {
        std::string name;
        bool found = false;
        // One unnamed entry spoils the whole row, and one null "found" makes the row "not looked
        // for", whatever the other entries say.
        if (!textOf(at(&entry, "name"), name)) {
            return Side{};
        }
        if (isNull(at(&entry, "found"))) {
            return said("not looked for");
        }
        if (!flagOf(at(&entry, "found"), found)) {
            return Side{};
        }
        if (!found) {
            // Missing names are joined in the document's order, as in "missing A, B".
            missing += (missing.empty() ? "" : ", ") + name;
        }
    }
    return said(missing.empty() ? "all found" : "missing " + missing);
}

Side startOf(const Json& document, int)
{
    const Json* start = answers(document, "start");
    double status = 0;
    if (isNull(start)) {
        return said("not called");
    }
    // The status is shown as a whole number such as "Start=0" and compared as text.
    return numberOf(at(start, "status"), status) ? said("Start=" + figure(status)) : Side{};
}

const Json* delegateOf(const Json& document)
{
    return answers(document, "delegate");
}

Side delegateCalled(const Json& document, int)
{
    double calls = 0;
    if (isNull(delegateOf(document))) {
        return said("not waited for");
    }
    if (!numberOf(at(delegateOf(document), "calls"), calls)) {
        return Side{};
    }
    // Only a delegate that was called at least once opens its rate, threads and first-call
    // details.
    return calls > 0 ? said("called", true) : said("never called");
}

Side delegateRate(const Json& document, int)
{
    double rate = 0;
    double ms = 0;
    if (!numberOf(at(delegateOf(document), "framesPerSecond"), rate)) {
        return Side{};
    }
    Side side = measured(figure(rate, 1) + " frames a second", rate);
    // One call more or less over `ms` milliseconds moves the rate by 1000 / ms, so 2000 ms gives
    // 0.5. That step widens kRateTolerance, and with no or zero milliseconds there is no step.
    side.step = numberOf(at(delegateOf(document), "milliseconds"), ms) && ms > 0 ? 1000 / ms : 0;
    return side;
}

Side delegateThreads(const Json& document, int)
{
    double threads = 0;
    // The count is compared as exact text, as in "1 thread" or "3 threads".
    return numberOf(at(delegateOf(document), "threads"), threads)
               ? said(figure(threads) + (threads == 1 ? " thread" : " threads"))
               : Side{};
}

Side delegateFirstCall(const Json& document, int)
{
    const Json* first = at(delegateOf(document), "firstCallMilliseconds");
    double ms = 0;
    if (isNull(first)) {
        return said("not called");
    }
    // 1234 ms reads "1.2 s after Start" but carries 1.234, which is compared within
    // kTimeTolerance.
    return numberOf(first, ms) ? measured(figure(ms / 1000, 1) + " s after Start", ms / 1000) : Side{};
}

const Json* channelOf(const Json& document, int index)
{
    // `index` counts from 0 in the "channels" array, while group names count from kFirstChannel.
    return at(answers(document, "channels"), static_cast<std::size_t>(index));
}

Side channelFrame(const Json& document, int index)
{
    const Json* channel = channelOf(document, index);
    bool frame = false;
    double status = 0;
    double width = 0;
    double height = 0;
    if (isNull(channel)) {
        return said("not asked");
    }
    if (!flagOf(at(channel, "frame"), frame) || !numberOf(at(channel, "status"), status)) {
        return Side{};
    }
    // Without a frame the row shows the status, as in "no frame (rc=…)", and opens no details.
    if (!frame) {
        return said("no frame (rc=" + figure(status) + ")");
    }
    if (!numberOf(at(channel, "width"), width) || !numberOf(at(channel, "height"), height)) {
        return Side{};
    }
    return said("a " + figure(width) + "x" + figure(height) + " frame", true);
}

Side channelValues(const Json& document, int index)
{
    const Json* values = at(channelOf(document, index), "values");
    double low = 0;
    double high = 0;
    // An absent "values" member, rather than a null one, reads "not read".
    if (values == nullptr) {
        return said("not read (a size no camera has)");
    }
    if (!numberOf(at(values, "low"), low) || !numberOf(at(values, "high"), high)) {
        return Side{};
    }
    // Two figures, low and high, are each held to kValueTolerance. So 10..200 and 40..210 differ
    // by 30 and 10, both within 32, and count as the same.
    return measured(figure(low) + ".." + figure(high), low, high, 2);
}

Side channelPicture(const Json& document, int index)
{
    std::string picture;
    const Json* value = at(channelOf(document, index), "picture");
    // The picture reads "not read" only where values are absent too. Values present without a
    // picture give the default Side.
    if (value == nullptr && at(channelOf(document, index), "values") == nullptr) {
        return said("not read (a size no camera has)");
    }
    return textOf(value, picture) ? said(picture) : Side{};
}

Side channelRgb24(const Json& document, int index)
{
    const Json* rgb24 = at(channelOf(document, index), "rgb24");
    bool asked = false;
    double past = 0;  // bytes written past the buffer
    double status = 0;
    double bytes = 0;
    double width = 0;
    double height = 0;
    double widthAfter = 0;
    double heightAfter = 0;
    if (rgb24 == nullptr) {
        return said("not asked");
    }
    // All of these members, and the channel's own width and height, must be present before "asked"
    // decides anything.
    if (!flagOf(at(rgb24, "asked"), asked) || !numberOf(at(rgb24, "status"), status) ||
        !numberOf(at(rgb24, "bytes"), bytes) || !numberOf(at(rgb24, "writtenPast"), past) ||
        !numberOf(at(rgb24, "widthAfter"), widthAfter) || !numberOf(at(rgb24, "heightAfter"), heightAfter) ||
        !numberOf(at(channelOf(document, index), "width"), width) ||
        !numberOf(at(channelOf(document, index), "height"), height)) {
        return Side{};
    }
    if (!asked) {
        return said("not asked (no memory for it)");
    }
    std::string text = "rc=" + figure(status) + ", " + figure(bytes) + " bytes";
    text += past > 0 ? ", written past them" : "";
    // The header counts as changed when the size read after the call differs from the channel's
    // size. The whole row is compared as text.
    text += widthAfter != width || heightAfter != height ? ", header changed" : "";
    return said(text);
}

// The look for a first frame that came after the pause (no channel had one then): null where a
// channel had one in time or the check did not get that far.
const Json* lateOf(const Json& document)
{
    return answers(document, "late");
}

Side lateFrame(const Json& document, int)
{
    const Json* late = lateOf(document);
    const Json* channel = at(late, "channel");
    double number = 0;
    // A null late means no look was made, and a null channel means none came. Only a channel
    // number opens the late-frame time.
    if (isNull(late)) {
        return said("not looked for");
    }
    if (isNull(channel)) {
        return said("none");
    }
    return numberOf(channel, number) ? said("on channel " + figure(number), true) : Side{};
}

Side lateFrameTime(const Json& document, int)
{
    double ms = 0;
    return numberOf(at(lateOf(document), "milliseconds"), ms)
               ? measured(figure(ms / 1000, 1) + " s after Start", ms / 1000)
               : Side{};
}

Side againOf(const Json& document, int)
{
    const Json* again = answers(document, "again");
    bool unchanged = false;
    bool frozen = false;
    if (isNull(again)) {
        return said("not asked");
    }
    if (!flagOf(at(again, "unchanged"), unchanged) || !flagOf(at(again, "frozen"), frozen)) {
        return Side{};
    }
    // Frozen takes precedence over unchanged.
    return said(frozen ? "the same picture, frozen" : unchanged ? "the same frame" : "a new frame");
}

Side stopOf(const Json& document, int)
{
    const Json* stop = answers(document, "stop");
    double calls = 0;
    if (isNull(stop)) {
        return said("not called");
    }
    if (!numberOf(at(stop, "callsAfterStop"), calls)) {
        return Side{};
    }
    // How many calls came after Stop varies with the moment; whether any did is what matters.
    return calls == 0 ? said("no call after Stop") : said("called after Stop");
}

Side failureOf(const Json& document, int)
{
    const Json* failure = answers(document, "failure");
    std::string kind;
    std::string step;
    if (isNull(failure)) {
        return said("none");
    }
    if (!textOf(at(failure, "kind"), kind) || !textOf(at(failure, "step"), step)) {
        return Side{};
    }
    // This reads, for example, "kind in step", with both parts required as texts.
    return said(kind + " in " + step);
}

const Json* watchOf(const Json& document)
{
    return at(&document, "watch");
}

Side watchEnded(const Json& document, int)
{
    std::string ended;
    // Any ended text opens the watch's details.
    return textOf(at(watchOf(document), "ended"), ended) ? said(ended, true) : Side{};
}

Side watchRate(const Json& document, int)
{
    const Json* rates = at(watchOf(document), "framesPerSecond");
    double median = 0;
    if (isNull(rates)) {
        return said("no sample");
    }
    // The median is shown to at most 3 decimals and held to kRateTolerance.
    return numberOf(at(rates, "median"), median) ? measured(figure(median) + " frames a second, the median", median)
                                                 : Side{};
}

// Seconds of the watch (a gap, a frozen stretch); null: none.
Side watchSeconds(const Json& document, const char* key, const char* none)
{
    const Json* value = at(watchOf(document), key);
    double seconds = 0;
    // A null value shows the caller's `none` text: "no sample" for a gap, "never" for a frozen
    // stretch.
    if (isNull(value)) {
        return said(none);
    }
    return numberOf(value, seconds) ? measured(figure(seconds) + " s", seconds) : Side{};
}

Side watchGap(const Json& document, int)
{
    return watchSeconds(document, "longestGapSeconds", "no sample");
}

Side watchFrozen(const Json& document, int)
{
    return watchSeconds(document, "longestFrozenSeconds", "never");
}

Side watchGrows(const Json& document, const char* key, const char* grows, const char* not_)
{
    bool flag = false;
    // The flag is compared only as one of the two texts.
    return flagOf(at(watchOf(document), key), flag) ? said(flag ? grows : not_) : Side{};
}

Side watchMemory(const Json& document, int)
{
    return watchGrows(document, "memoryGrows", "keeps growing", "does not keep growing");
}

Side watchThreads(const Json& document, int)
{
    return watchGrows(document, "threadsGrow", "keep growing", "do not keep growing");
}

Side verdictOf(const Json& document, int)
{
    std::string text;
    return textOf(at(at(&document, "verdict"), "text"), text) ? said(text) : Side{};
}

// Verdicts are the same when ircapture would do the same (the outcome, the frame and the exit
// status): their reasons' words may name each machine's own paths.
bool sameVerdict(const Json& there, const Json& here)
{
    // The members are compared as JSON values. A member missing on either side counts as
    // differing, even where both lack it.
    for (const char* key : {"outcome", "frame"}) {
        const Json* a = at(at(&there, "verdict"), key);
        const Json* b = at(at(&here, "verdict"), key);
        if (a == nullptr || b == nullptr || *a != *b) {
            return false;
        }
    }
    const Json* a = at(&there, "exitStatus");
    const Json* b = at(&here, "exitStatus");
    return a != nullptr && b != nullptr && *a == *b;
}

std::string thereText(const Json& document, const char* key, const char* member = nullptr)
{
    // With `member` the text is read one level down; anything absent or non-text gives
    // kNotInThatReport.
    const Json* value = at(&document, key);
    std::string text;
    if (member != nullptr) {
        value = at(value, member);
    }
    return textOf(value, text) ? text : kNotInThatReport;
}

// Whether arrays and objects nest deeper than `limit` in the text, counted outside its strings. A
// text that is no JSON may count anything: the parser refuses it anyway.
bool nestedBeyond(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // A quote right after a backslash stays inside the string. A second backslash clears
            // `escaped`, so in a "\\" pair the quote after it ends the string.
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

constexpr const char* kChannelGroup = "channel ";

std::string channelGroup(int channel)
{
    // Names such as "channel 3"; sameGroups reads the number back from after kChannelGroup.
    return kChannelGroup + std::to_string(channel);
}

}  // namespace

bool readOtherReport(const std::string& path, OtherReport& report, std::string& reason)
{
    // Read as what it is: a file, a link to one, or a pipe (a shell's <(...)), to its end or just
    // past the limit.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    // Reading runs in 64 KiB chunks until a short read, meaning the end or an error. It also stops
    // once the text passes the limit, so at most a chunk beyond it is read, and a file of exactly
    // the limit is accepted.
    while (text.size() <= kOtherReportMaxBytes) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, got);
        if (got < sizeof chunk) {
            break;
        }
    }
    // A short read may have been an error rather than the end, and ferror tells them apart.
    if (std::ferror(file.get()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (text.size() > kOtherReportMaxBytes) {
        // The limit is shown in whole MiB, by integer division.
        reason = "over " + std::to_string(kOtherReportMaxBytes / 1024U / 1024U) + " MiB, no report of ircapture-check";
        return false;
    }
    if (!readOtherReportText(text, report, reason)) {
        return false;
    }
    // The path is set only after the text has been accepted.
    report.path = path;
    return true;
}

bool readOtherReportText(const std::string& text, OtherReport& report, std::string& reason)
{
    // Nesting is checked before parsing, so an over-deep text is refused without being parsed.
    if (nestedBeyond(text, kOtherReportMaxDepth)) {
        reason = "nested deeper than " + std::to_string(kOtherReportMaxDepth) + " levels, no report of ircapture-check";
        return false;
    }
    // With exceptions turned off, a text that is not JSON yields a discarded value instead of
    // throwing.
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        reason = "not JSON";
        return false;
    }
    std::string name;
    const Json* schema = at(&document, "schema");
    // Both the program's name and an integer schema are required. A floating schema such as 1.0 is
    // refused here as no report of the check.
    if (!textOf(at(at(&document, "program"), "name"), name) || name != kCheckProgram || schema == nullptr ||
        !schema->is_number_integer()) {
        reason = "not a document of ircapture-check --json";
        return false;
    }
    // The other report's schema number is shown as it stands, next to the one this build reads.
    if (*schema != kJsonSchemaVersion) {
        reason = "schema " + schema->dump() + ", where this ircapture-check reads schema " +
                 std::to_string(kJsonSchemaVersion);
        return false;
    }
    // The document is moved in only here, so the report is left untouched by any refusal.
    report.document = std::move(document);
    return true;
}

Comparison compareReports(const OtherReport& other, const Json& here)
{
    const Json& there = other.document;
    Comparison comparison;
    comparison.file = other.path;
    const Side program = programOf(there, 0);
    // The heading facts describe the other side only.
    comparison.program = program.text;
    comparison.system = systemOf(there, 0).text;
    comparison.madeAt = thereText(there, "madeAt");
    Comparer c{there, here, comparison};
    // The rows are added in this order, and sameGroups relies on each group's rows being adjacent.
    head(c, "system", "system", systemOf);
    head(c, "program", "program", programOf);
    for (int i = 0; i < kLibraryCount; ++i) {
        const std::string name = kLibraries[i];
        // Each library forms a group: its loaded row and then five details that count only where
        // both sides loaded it.
        head(c, name, name, libraryLoaded, i);
        detail(c, name, name + " folder", libraryFolder, i);
        detail(c, name, name + " version", libraryVersion, i);
        detail(c, name, name + " size", librarySize, i);
        detail(c, name, name + " linked", libraryLinked, i);
        detail(c, name, name + " machine", libraryKind, i);
    }
    head(c, "exports", "exports", exportsOf);
    head(c, "Start", "Start", startOf);
    head(c, "delegate", "delegate", delegateCalled);
    detail(c, "delegate", "delegate rate", delegateRate, 0, kRateTolerance);
    detail(c, "delegate", "delegate threads", delegateThreads);
    detail(c, "delegate", "delegate first call", delegateFirstCall, 0, kTimeTolerance);
    for (int i = 0; i < kChannelCount; ++i) {
        const std::string group = channelGroup(kFirstChannel + i);
        // Each channel forms a group named from kFirstChannel + i, with its frame row first.
        head(c, group, group, channelFrame, i);
        detail(c, group, group + " values", channelValues, i, kValueTolerance);
        detail(c, group, group + " picture", channelPicture, i);
        detail(c, group, group + " RGB24", channelRgb24, i);
    }
    // A frame late on either side (a camera slow to start): when, or that none came.
    const auto lookedLate = [](const Json& document) {
        // A late look counts only where "late" is present and not null.
        return lateOf(document) != nullptr && !isNull(lateOf(document));
    };
    if (lookedLate(there) || lookedLate(here)) {
        head(c, "late frame", "late frame", lateFrame);
        detail(c, "late frame", "late frame time", lateFrameTime, 0, kTimeTolerance);
    }
    head(c, "frame asked again", "frame asked again", againOf);
    head(c, "Stop", "Stop", stopOf);
    head(c, "failure", "failure", failureOf);
    // The watch's figures where both watched; a watch on one side only is how the check was run.
    if (!isNull(watchOf(there)) && watchOf(there) != nullptr && !isNull(watchOf(here)) && watchOf(here) != nullptr) {
        head(c, "watch", "watch", watchEnded);
        detail(c, "watch", "watch frames", watchRate, 0, kRateTolerance);
        detail(c, "watch", "watch gap", watchGap, 0, kTimeTolerance);
        detail(c, "watch", "watch frozen", watchFrozen, 0, kTimeTolerance);
        detail(c, "watch", "watch memory", watchMemory);
        detail(c, "watch", "watch threads", watchThreads);
    }
    const Side thereVerdict = verdictOf(there, 0);
    const Side hereVerdict = verdictOf(here, 0);
    // The verdict row skips head: it shows both verdicts' texts, but whether it differs comes from
    // sameVerdict, and detailsApply is left as it was.
    comparison.rows.push_back({"verdict", "verdict", thereVerdict.text, hereVerdict.text, !sameVerdict(there, here)});
    return comparison;
}

std::string sameGroups(const Comparison& comparison)
{
    // Each group once, in order, and whether anything in it differs.
    std::vector<std::pair<std::string, bool>> groups;
    for (const ComparedRow& row : comparison.rows) {
        // A new entry starts whenever the group changes from the previous row, and any differing
        // row marks its group.
        if (groups.empty() || groups.back().first != row.group) {
            groups.emplace_back(row.group, false);
        }
        groups.back().second = groups.back().second || row.differs;
    }
    std::string same;
    const auto name = [&same](const std::string& group) { same += (same.empty() ? "" : ", ") + group; };
    // The run's state is first and last. After a differing channel, last still holds the previous
    // number, so the next channel cannot join the old run.
    int first = -1;  // a run of neighbouring channels in which nothing differs, named as one
    int last = -1;
    const auto endRun = [&] {
        if (first >= 0) {
            name(first == last ? channelGroup(first)
                               : "channels " + std::to_string(first) + ".." + std::to_string(last));
        }
        first = -1;
    };
    for (const auto& [group, differs] : groups) {
        // A group is a channel when its name starts with kChannelGroup, and its number is parsed
        // from the rest.
        const bool channel = group.rfind(kChannelGroup, 0) == 0;
        const int number =
            channel ? static_cast<int>(std::strtol(group.c_str() + std::strlen(kChannelGroup), nullptr, 10)) : -1;
        // A worked case: channels 1, 2 and 3 the same, 4 differing and 5 the same give "channels
        // 1..3, channel 5". Any non-channel group ends a run and is named in its place.
        if (differs || !channel || number != last + 1) {
            endRun();
        }
        if (differs) {
            continue;
        }
        if (!channel) {
            name(group);
        } else {
            first = first < 0 ? number : first;
            last = number;
        }
    }
    // This names the final run. No rows at all give an empty text.
    endRun();
    return same;
}

std::string comparedMadeText(const Comparison& comparison)
{
    // What the other report does not say is left out (Linux does not name its system).
    const auto known = [](const std::string& text) { return text != kNotInThatReport && text != kSystemNotTold; };
    std::string text = known(comparison.madeAt) ? "made " + comparison.madeAt : "made at a time it does not say";
    text += known(comparison.program) ? " by " + comparison.program : "";
    return text + (known(comparison.system) ? " on " + comparison.system : "");
}

std::string sameText(const Comparison& comparison)
{
    const std::string same = sameGroups(comparison);
    // An empty list of same groups reads "same: nothing".
    return "same: " + (same.empty() ? std::string("nothing") : same);
}
