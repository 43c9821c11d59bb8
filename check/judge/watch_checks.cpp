/*
 * Turns the state gathered while the SDK was watched into judged lines, each with a level, text
 * and figures, and prints the watch's progress while it runs. checkWatch is the entry point: it
 * waits for the watch's answer, clears any open progress line, judges how the watch ended, and
 * then adds six summary lines built from the same WatchState. showWatchProgress and
 * endWatchProgress share the progress fields of WatchState. On a terminal one line is rewritten in
 * place, and endWatchProgress must blank it before other output is written.
 */
#include "check/judge/watch_checks.h"
#include "check/judge/checks.h"

#include <cstdio>

namespace {

// Off a terminal, a progress line every this many milliseconds of the watch.
constexpr std::uint64_t kProgressLineMs = 60000;
// Padding width for the terminal progress line, so shorter text fully covers longer text;
// endWatchProgress blanks the same width.
constexpr int kProgressWidth = 72;

std::string mebibytes(double bytes, bool sign = false)
{
    return watchNumberText(inMebibytes(bytes), sign) + " MiB";
}

std::string atText(std::uint64_t ms)
{
    return watchAtText(static_cast<std::int64_t>(ms));
}

// Only a sample whose width and height are both 0 counts as "no frame"; any other size is named as
// a frame.
std::string grayText(const WatchSample& sample)
{
    return "rc=" + std::to_string(sample.grayStatus) +
           (sample.width == 0 && sample.height == 0 ? ", no frame"
                                                    : ", a " + sizeText(sample.width, sample.height) + " frame");
}

// A watch figure of seconds, compared as a time.
Figure secondsFigure(const char* name, double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return measured(name, text, Likeness::Time, seconds);
}

Judged gapLine(const WatchState& w)
{
    // longestGapUs is in microseconds, and the figure shows it in seconds, e.g. 2500000 µs gives
    // 2.5.
    Judged check = w.longestGapUs >= gapWarnUs(w)
                       ? line("watch gap", Level::Warn,
                              "the delegate was not called " + watchGapText(w.longestGapUs, w.longestGapAtMs))
                       : line("watch gap", Level::Ok,
                              "at most " + watchSecondsText(w.longestGapUs) + " between two calls of the delegate");
    check.figures = {secondsFigure("watch gap", static_cast<double>(w.longestGapUs) / 1e6)};
    return check;
}

Judged pictureJudged(const WatchState& w)
{
    // An unjudged picture gets Skip, and pictureLine then attaches no figure to it.
    if (!w.judgesPicture) {
        return line("watch picture", Level::Skip, "a picture of one value cannot show a freeze");
    }
    if (w.longestFrozenMs >= kWatchFrozenWarnMs) {
        return line("watch picture", Level::Warn,
                    watchFrozenText(w.longestFrozenMs, static_cast<std::int64_t>(w.longestFrozenAtMs)));
    }
    return line("watch picture", Level::Ok,
                w.longestFrozenMs == 0 ? "changed at every sample while the SDK announced frames"
                                       : "unchanged for at most " + durationText(w.longestFrozenMs / 1000U) +
                                             " while the SDK announced frames");
}

Judged pictureLine(const WatchState& w)
{
    Judged check = pictureJudged(w);
    if (w.judgesPicture) {
        // A watch that was never frozen gets a said "never" rather than a measured 0 s; 1500 ms is
        // measured as 1.5 s.
        check.figures = {w.longestFrozenMs == 0
                             ? said("watch frozen", "never", false, true)
                             : secondsFigure("watch frozen", static_cast<double>(w.longestFrozenMs) / 1000.0)};
    }
    return check;
}

Judged grayLine(const WatchState& w)
{
    // The time given for the first bad answer is that sample's startMs plus its ms, rendered by
    // watchAtText.
    if (w.grayBad > 0) {
        return line("watch gray", Level::Warn,
                    std::to_string(w.grayBad) + " of " + std::to_string(w.samples) +
                        " answers failed or changed size, the first " + atText(w.firstBad.startMs + w.firstBad.ms) +
                        ": " + grayText(w.firstBad));
    }
    return line("watch gray", Level::Ok, "every answer a " + sizeText(w.width, w.height) + " frame");
}

// The change over the span judged: a rate an hour from a span long enough to carry one, else the
// change itself; a step that is no growth named where it is large enough to be one.
std::string growthText(const WatchState& w, const Growth& g, double perHour, std::string (*amount)(double), bool warns,
                       double inAll)
{
    // Starts with the whole change over the span, e.g. memory going from 100 to 112 MiB gives
    // "+12.0 MiB in" the span's duration. A span that carries a rate replaces this with the hourly
    // figure.
    std::string text = ", " + amount(g.last - g.first) + " in " + durationText(g.spanMs / 1000U);
    if (growthHasRate(g)) {
        text = ", " + amount(perHour) + " an hour";
    }
    // The note depends only on the requested length, not on how long the watch actually ran.
    if (w.requestedSeconds >= kWatchWarmUpLeftOutSeconds) {
        text += " (the first minute left out)";
    }
    // A single jump at least as large as the warning limit is named with its time, but only when
    // the line does not already warn of growth.
    if (!warns && g.step >= inAll) {
        text += "; " + amount(g.step) + " at once, " + atText(g.stepAtMs);
    }
    return text;
}

std::string mebibytesChange(double bytes)
{
    return mebibytes(bytes, true);
}

std::string countChange(double count)
{
    return watchNumberText(count, true);
}

Judged memoryLine(const WatchState& w)
{
    // The warning limit passed on here is kWatchMemoryWarnBytes; memoryGrows alone decides the
    // level.
    const bool warns = memoryGrows(w);
    const std::string text = mebibytes(static_cast<double>(w.first.memoryBytes)) + " at the start, " +
                             mebibytes(static_cast<double>(w.last.memoryBytes)) + " at the end" +
                             growthText(w, memoryGrowth(w), trendPerHour(w.memory), mebibytesChange, warns,
                                        static_cast<double>(kWatchMemoryWarnBytes));
    Judged check = warns ? line("watch memory", Level::Warn, text + ": the SDK's memory keeps growing")
                         : line("watch memory", Level::Ok, text);
    check.figures = {said("watch memory", warns ? "keeps growing" : "does not keep growing", false, true)};
    return check;
}

Judged threadsLine(const WatchState& w)
{
    const bool warns = threadsGrow(w);
    std::string text =
        std::to_string(w.first.threadCount) + " at the start, " + std::to_string(w.last.threadCount) + " at the end" +
        growthText(w, threadGrowth(w), trendPerHour(w.threads), countChange, warns, kWatchThreadsWarnCount);
    // Handle counts are added only when the last sample carries them.
    if (w.last.hasHandles) {
        text += "; handles " + std::to_string(w.first.handleCount) + " at the start, " +
                std::to_string(w.last.handleCount) + " at the end";
    }
    Judged check = warns ? line("watch threads", Level::Warn, text + ": the SDK keeps starting threads")
                         : line("watch threads", Level::Ok, text);
    check.figures = {said("watch threads", warns ? "keep growing" : "do not keep growing", false, true)};
    return check;
}

// A stop of the SDK's process (Ctrl+Z, a debugger, a machine asleep) is left out of the watch.
std::string stoppedText(const WatchState& w)
{
    // Stops shorter than one second are not mentioned.
    return w.stoppedMs < 1000 ? "" : "; stopped for " + durationText(w.stoppedMs / 1000U) + ", not counted";
}

std::string progressText(const WatchState& w)
{
    return "watch " + durationText(w.watchedMs / 1000U) + " of " + durationText(w.requestedSeconds) + ", " +
           watchNumberText(sampleFps(w.last)) + " frames a second, " +
           mebibytes(static_cast<double>(w.last.memoryBytes));
}

}  // namespace

std::string watchAtText(std::int64_t ms)
{
    // A negative time is negated before the unsigned cast; seconds are truncated, so -2500 ms
    // reads as 2 s before the watch.
    return ms < 0 ? durationText(static_cast<std::uint64_t>(-ms) / 1000U) + " before the watch"
                  : durationText(static_cast<std::uint64_t>(ms) / 1000U) + " into the watch";
}

std::string watchNumberText(double value, bool sign)
{
    char text[64];
    // With sign, positive changes print a leading plus sign, e.g. "+12.0" rather than "12.0".
    std::snprintf(text, sizeof text, sign ? "%+.1f" : "%.1f", value);
    return text;
}

double inMebibytes(double bytes)
{
    // 1048576 bytes gives 1.0.
    return bytes / (1024.0 * 1024.0);
}

std::string watchSecondsText(std::uint64_t us)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(us) / 1e6);
    return text;
}

std::string watchGapText(std::uint64_t us, std::int64_t atMs)
{
    return "for " + watchSecondsText(us) + ", from " + watchAtText(atMs);
}

std::string watchFrozenText(std::uint64_t ms, std::int64_t atMs)
{
    return "the picture did not change for " + durationText(ms / 1000U) + ", from " + watchAtText(atMs) +
           ", although the SDK announced frames";
}

std::vector<Judged> watchSummaryLines(const WatchState& w)
{
    const char* const subjects[] = {"watch frames", "watch gap",    "watch picture",
                                    "watch gray",   "watch memory", "watch threads"};
    std::vector<Judged> lines;
    // With no sample, all six subjects still get a line, each a Skip in the same order as a full
    // summary.
    if (w.samples == 0) {
        for (const char* subject : subjects) {
            lines.push_back(line(subject, Level::Skip, "no sample came"));
        }
        return lines;
    }
    // Frames over sampled time: 1500 frames in 60000 ms gives 25.0 a second. A sampledMs of 0
    // gives 0 rather than a division by zero.
    const double average =
        w.sampledMs == 0 ? 0.0 : static_cast<double>(w.frames) * 1000.0 / static_cast<double>(w.sampledMs);
    lines.push_back(line("watch frames", Level::Ok,
                         watchNumberText(average) + " a second: lowest " + watchNumberText(w.lowestFps) + ", median " +
                             watchNumberText(medianFps(w)) + ", highest " + watchNumberText(w.highestFps)));
    // The figure compares the median rather than the average.
    lines.back().figures = {measured("watch frames", watchNumberText(medianFps(w)) + " frames a second, the median",
                                     Likeness::Rate, medianFps(w))};
    lines.push_back(gapLine(w));
    lines.push_back(pictureLine(w));
    lines.push_back(grayLine(w));
    lines.push_back(memoryLine(w));
    lines.push_back(threadsLine(w));
    return lines;
}

Judged watchEndLine(const WatchState& w)
{
    const std::string samples = std::to_string(w.samples) + " sample" + (w.samples == 1 ? "" : "s");
    const std::string of = durationText(w.watchedMs / 1000U) + " of " + durationText(w.requestedSeconds) + ", ";
    Judged check = w.ended == WatchEnd::Interrupted
                       ? line("watch", Level::Ok, "interrupted after " + of + samples + stoppedText(w))
                       : line("watch", Level::Ok,
                              "watched " + of + samples +
                                  (w.span > 1 ? ", kept as " + std::to_string(w.kept.size()) + " of " +
                                                    durationText(w.span) + " each"
                                              : "") +
                                  stoppedText(w));
    Figure ended = said("watch", watchEndName(w.ended), true);
    // This overrides the likeness that said gives, so the figure is compared as an ending.
    ended.likeness = Likeness::Ending;
    check.figures = {ended};
    return check;
}

// The watch: its end, then its summary for the time watched, after a failure's FAIL.
void checkWatch(Judge& j, const std::string& subject)
{
    // With no frame asked again, nothing was watched, and no summary lines follow.
    if (!arrived(j, j.record.againAnswered) || !j.record.againAsked) {
        judged(j, line(subject, Level::Skip, "no frame is taken to watch"));
        return;
    }
    // Only the flag set by waiting matters here; the return value is not used.
    arrived(j, j.record.watchAnswered);
    WatchState& watch = *j.asked.watch;
    // Clears the terminal progress line before any judged line is printed after it.
    endWatchProgress(watch);
    // An answered watch is Completed, whatever end it held before.
    if (j.record.watchAnswered) {
        watch.ended = WatchEnd::Completed;
    }
    // Any other end is reported as lost, yet the summary below still covers the samples gathered
    // before it.
    if (watch.ended == WatchEnd::Completed || watch.ended == WatchEnd::Interrupted) {
        judged(j, watchEndLine(watch));
    } else {
        lost(j, subject);
    }
    for (const Judged& check : watchSummaryLines(watch)) {
        judged(j, check);
    }
}

void showWatchProgress(WatchState& w)
{
    if (w.progress == nullptr) {
        return;
    }
    if (w.terminal) {
        // A carriage return followed by a left-justified, padded text overwrites the previous
        // progress line in place.
        std::fprintf(w.progress, "\r%-*s", kProgressWidth, progressText(w).c_str());
        w.progressLineOpen = true;
    } else if (w.watchedMs >= w.progressShownMs + kProgressLineMs) {
        // Rounds down to a whole minute so later lines stay on minute marks: at 125000 ms this
        // stores 120000, and the next line comes at 180000.
        w.progressShownMs = w.watchedMs / kProgressLineMs * kProgressLineMs;
        std::fprintf(w.progress, "ircapture-check: %s\n", progressText(w).c_str());
    }
    std::fflush(w.progress);
}

void endWatchProgress(WatchState& w)
{
    if (w.progress != nullptr && w.progressLineOpen) {
        // Overwrites the open line with spaces, then returns to its start so the next output
        // begins at the left edge.
        std::fprintf(w.progress, "\r%*s\r", kProgressWidth, "");
        std::fflush(w.progress);
        w.progressLineOpen = false;
    }
}
