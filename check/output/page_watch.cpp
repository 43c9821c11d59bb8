#include "check/output/page_watch.h"

#include "check/judge/watch_checks.h"

#include <algorithm>
#include <vector>

namespace {

// A strip's units: the plot from kLeft to kRight and from kTop down to kBottom, the axis's words
// below it.
constexpr int kWidth = 720;
constexpr int kHeight = 116;
constexpr int kLeft = 64;
constexpr int kRight = 700;
constexpr int kTop = 8;
constexpr int kBottom = 88;
// A mark is at least this wide, however short its stretch in a long watch.
constexpr double kThinnest = 1.5;
// The axis's steps in seconds: the first that gives at most kMostTicks steps.
constexpr std::uint64_t kSteps[] = {1,   2,    5,    10,   15,    30,    60,    120,   300,   600,
                                    900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800};
constexpr std::uint64_t kMostTicks = 8;

const char* const kGapColour = "#cf222e";
const char* const kFrozenColour = "#8250df";

// A stretch the watch recorded (WatchState::gaps, ::frozen), marked with its words.
struct Mark {
    WatchStretch stretch;
    std::string words;
    const char* colour;
};

// Each gap long enough for a WARN and each frozen stretch, as the watch measured them and with the
// words of the lines, which report the longest.
std::vector<Mark> marksOf(const WatchState& w)
{
    std::vector<Mark> marks;
    const std::uint64_t warnUs = gapWarnUs(w);
    for (const WatchStretch& gap : w.gaps) {
        if (gap.us >= warnUs) {
            marks.push_back({gap, "no call of the delegate " + watchGapText(gap.us, gap.atMs), kGapColour});
        }
    }
    for (const WatchStretch& frozen : w.frozen) {
        marks.push_back({frozen, watchFrozenText(frozen.us / 1000U, frozen.atMs), kFrozenColour});
    }
    return marks;
}

double mibOf(const WatchSample& s)
{
    return inMebibytes(static_cast<double>(s.memoryBytes));
}

// A tick of the time axis at `at`, for `seconds` into the watch.
std::string tick(double at, std::uint64_t seconds)
{
    const std::string x = watchNumberText(at);
    return "<path d=\"M" + x + " " + std::to_string(kBottom) + "v4\" stroke=\"#8c959f\"/><text class=\"tick\" x=\"" +
           x + "\" y=\"" + std::to_string(kBottom + 16) + "\" text-anchor=\"middle\">" +
           htmlText(durationText(seconds)) + "</text>";
}

// One strip: a value of each kept sample, low to high, drawn at the sample's middle, over the
// marks, with the watch's time below.
std::string strip(const WatchState& w, const std::string& title, double (*valueOf)(const WatchSample&), double low,
                  double high, const std::string& unit, const std::vector<Mark>& marks)
{
    const double totalMs = static_cast<double>(std::max<std::uint64_t>(w.watchedMs, 1));
    const auto x = [totalMs](double ms) { return kLeft + (kRight - kLeft) * std::clamp(ms, 0.0, totalMs) / totalMs; };
    high = high > low ? high : low + 1.0;
    const auto y = [low, high](double value) { return kBottom - (kBottom - kTop) * (value - low) / (high - low); };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"strip\" width=\"" + std::to_string(kWidth) +
                      "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                      std::to_string(kHeight) + "\" role=\"img\" font-size=\"11\" font-family=\"sans-serif\"><title>" +
                      htmlText(title) + "</title>";
    for (const Mark& mark : marks) {
        const auto atMs = static_cast<double>(mark.stretch.atMs);
        const double from = x(atMs);
        const double wide = std::max(kThinnest, x(atMs + static_cast<double>(mark.stretch.us) / 1000.0) - from);
        svg += "<rect class=\"mark\" x=\"" + watchNumberText(from) + "\" y=\"" + std::to_string(kTop) + "\" width=\"" +
               watchNumberText(wide) + "\" height=\"" + std::to_string(kBottom - kTop) + "\" fill=\"" + mark.colour +
               "\" fill-opacity=\"0.25\"><title>" + htmlText(mark.words) + "</title></rect>";
    }
    std::string points;
    for (const WatchSample& s : w.kept) {
        points += (points.empty() ? "" : " ") +
                  watchNumberText(x(static_cast<double>(s.startMs) + static_cast<double>(s.ms) / 2.0)) + "," +
                  watchNumberText(y(valueOf(s)));
    }
    svg += "<polyline fill=\"none\" stroke=\"#0969da\" stroke-width=\"1.5\" points=\"" + points + "\"/>";
    // The frame, the value's range at the left, and the watch's time below.
    svg += "<path d=\"M" + std::to_string(kLeft) + " " + std::to_string(kTop) + "V" + std::to_string(kBottom) + "H" +
           std::to_string(kRight) + "\" fill=\"none\" stroke=\"#8c959f\"/>";
    svg += "<text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" + std::to_string(kTop + 8) + "\" text-anchor=\"end\">" +
           htmlText(watchNumberText(high) + unit) + "</text><text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" +
           std::to_string(kBottom) + "\" text-anchor=\"end\">" + htmlText(watchNumberText(low) + unit) + "</text>";
    const std::uint64_t seconds = w.watchedMs / 1000U;
    std::uint64_t step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
    for (const std::uint64_t candidate : kSteps) {
        if (seconds / candidate <= kMostTicks) {
            step = candidate;
            break;
        }
    }
    for (std::uint64_t t = 0; t <= seconds; t += step) {
        svg += tick(x(static_cast<double>(t) * 1000.0), t);
    }
    return svg + "</svg>";
}

}  // namespace

std::string watchSection(const WatchState& w, const std::string& rows)
{
    std::string html = "<h2>Watch</h2><p>ended: " + htmlText(watchEndName(w.ended)) + ", after " +
                       htmlText(durationText(w.watchedMs / 1000U)) + " of " +
                       htmlText(durationText(w.requestedSeconds)) + "</p><table>" + rows;
    html += "</table>";
    if (w.kept.empty()) {
        return html + "<p>No sample came, so there is nothing to draw.</p>";
    }
    const std::vector<Mark> marks = marksOf(w);
    double highMib = 0;
    double highFps = 0;
    for (const WatchSample& s : w.kept) {
        highMib = std::max(highMib, mibOf(s));
        highFps = std::max(highFps, sampleFps(s));
    }
    html += "<h3>Frames a second</h3>" + strip(w, "frames a second, each sample", sampleFps, 0.0, highFps, "", marks);
    html += "<h3>Memory of the SDK's process</h3>" +
            strip(w, "memory of the SDK's process, each sample", mibOf, 0.0, highMib, " MiB", marks);
    return html + "<p class=\"note\">Shaded: <span style=\"color:" + kGapColour + "\">no call of the delegate for " +
           htmlText(watchSecondsText(gapWarnUs(w))) + " or longer</span>; <span style=\"color:" + kFrozenColour +
           "\">the picture unchanged while the SDK announced frames</span>. Each sample covers " +
           htmlText(durationText(w.span)) + ".</p>";
}
