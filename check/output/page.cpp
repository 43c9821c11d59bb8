#include "page.h"

#include "check/output/page_watch.h"
#include "check/output/watch_report.h"
#include "common/png_encode.h"
#include "common/save_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// One check's line as a row of the page's tables: its badge, subject, text, try: and notes.
std::string lineRow(const ReportLine& line)
{
    const char* level = levelName(line.finding.level);
    std::string html = std::string("<tr><td><span class=\"badge ") + level + "\">" + level + "</span></td><td>" +
                       htmlText(line.subject) + "</td><td>" + htmlText(line.finding.text);
    if (!line.finding.hint.empty()) {
        html += "<div class=\"try\">try: " + htmlText(line.finding.hint) + "</div>";
    }
    for (const std::string& note : line.finding.notes) {
        html += "<div class=\"note\">" + htmlText(note) + "</div>";
    }
    return html + "</td></tr>";
}

// The page's own parts: the policy that forbids every load but data: images, and its styles.
const char* const kPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";
const char* const kStyle =
    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:72em;padding:1em 1.5em;color:#1f2328}"
    "h1{margin:0;font-size:1.5em}h2{font-size:1.15em;margin:1.6em 0 .5em}h3{font-size:1em;margin:1em 0 .3em}"
    "svg.strip{max-width:100%;height:auto}"
    ".verdict{padding:1em 1.2em;border-radius:6px;color:#fff}.verdict p{margin:.4em 0 0}"
    ".saved{background:#1a7f37}.warned{background:#9a6700}.nothing{background:#bc4c00}.failed{background:#cf222e}"
    ".pictures{display:flex;flex-wrap:wrap;gap:1.5em}figure{margin:0;width:min-content}"
    "figure img{image-rendering:pixelated;border:1px solid #d0d7de;display:block}"
    "figcaption{font-size:.9em;margin-top:.3em}"
    "table{border-collapse:collapse;width:100%}td,th{text-align:left;vertical-align:top;padding:.3em .6em;"
    "border-bottom:1px solid #d0d7de}th{background:#f6f8fa}"
    ".badge{display:inline-block;min-width:3.2em;text-align:center;border-radius:1em;padding:0 .5em;"
    "color:#fff;font-size:.85em;font-weight:600}"
    ".OK{background:#1a7f37}.WARN{background:#9a6700}.FAIL{background:#cf222e}.SKIP{background:#6e7781}"
    ".try,.note{color:#57606a;font-size:.92em}code{word-break:break-all}.made{color:#57606a;font-size:.9em}"
    "tr.differs td{background:#fff8c5}.differs .said{font-weight:600;color:#9a6700}.same .said{color:#57606a}";

// The largest side a picture is enlarged to, in CSS pixels, and the largest factor.
constexpr int kShownSide = 480;
constexpr int kMostEnlarged = 8;

// The verdict's class, by what ircapture would do: save, save with a warning, save nothing, or
// fail, crash or hang. Told by the lines, not the exit status, which an interrupt sets.
const char* verdictClass(const ReportSaid& said)
{
    const std::string outcome = said.verdict.outcome;
    if (outcome == "saves" && countLevel(said.lines, Level::Fail) == 0) {
        return countLevel(said.lines, Level::Warn) == 0 ? "saved" : "warned";
    }
    return outcome == "saves-nothing" ? "nothing" : "failed";
}

std::string base64Of(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16U) |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8U : 0U) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0U);
        text += digits[(group >> 18U) & 0x3FU];
        text += digits[(group >> 12U) & 0x3FU];
        text += left > 1 ? digits[(group >> 6U) & 0x3FU] : '=';
        text += left > 2 ? digits[group & 0x3FU] : '=';
    }
    return text;
}

// One picture of the frame as a data: PNG at its own size, enlarged by a whole factor, with its
// caption; or what stands in its place when it cannot be shown.
std::string pictureFigure(const std::string& bytes, std::int32_t width, std::int32_t height, int channels,
                          const std::string& caption)
{
    std::size_t length = 0;
    std::uint8_t* png =
        encodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), width, height, channels, 1, length);
    if (png == nullptr) {
        return "<p>" + htmlText(caption) + ": no memory to encode it</p>";
    }
    const std::string data = base64Of(png, length);
    std::free(png);
    const int factor = std::max(1, std::min(kMostEnlarged, kShownSide / std::max(width, height)));
    return "<figure><img src=\"data:image/png;base64," + data + "\" width=\"" + std::to_string(width * factor) +
           "\" height=\"" + std::to_string(height * factor) + "\" alt=\"" + htmlText(caption) + "\"><figcaption>" +
           htmlText(caption) + (factor > 1 ? ", shown " + std::to_string(factor) + " times larger" : "") +
           "</figcaption></figure>";
}

std::string rangeOf(const std::string& bytes)
{
    const auto byte = [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); };
    const auto bounds = std::minmax_element(bytes.begin(), bytes.end(), byte);
    return rangeText(static_cast<unsigned char>(*bounds.first), static_cast<unsigned char>(*bounds.second));
}

// The histogram of the gray values, with what the picture check found marked on it.
std::string histogram(const CheckRecord& record, const ChannelRecord& channel)
{
    unsigned long counts[256] = {};
    for (const char value : record.pixels.gray) {
        ++counts[static_cast<unsigned char>(value)];
    }
    const unsigned long most = *std::max_element(std::begin(counts), std::end(counts));
    // 2 units a value, 100 for the highest bar, under a band for the marks' words.
    std::string bars;
    for (int value = 0; value < 256; ++value) {
        if (counts[value] != 0) {
            const unsigned long tall = std::max(1UL, counts[value] * 100UL / most);
            bars += "M" + std::to_string(10 + 2 * value) + " 120v-" + std::to_string(tall) + "h2v" +
                    std::to_string(tall) + "z";
        }
    }
    std::string marks;
    const auto mark = [&marks](int value, const std::string& words) {
        const int x = 11 + 2 * value;
        marks += "<line x1=\"" + std::to_string(x) + "\" y1=\"16\" x2=\"" + std::to_string(x) +
                 "\" y2=\"120\" stroke=\"#cf222e\" stroke-dasharray=\"3 2\"/><text x=\"" +
                 std::to_string(std::min(std::max(x, 60), 470)) +
                 "\" y=\"12\" fill=\"#cf222e\" text-anchor=\"middle\">" + htmlText(words) + "</text>";
    };
    const Picture picture = pictureOf(channel);
    if (picture != Picture::Live) {
        mark(channel.valueLow,
             pictureWords(picture).name + std::string(": every pixel ") + std::to_string(channel.valueLow));
    } else if (pictureFrozen(record)) {
        mark((channel.valueLow + channel.valueHigh) / 2, "frozen: " + frozenText(record));
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"540\" height=\"150\" viewBox=\"0 0 540 150\" "
           "role=\"img\" font-size=\"11\" font-family=\"sans-serif\"><title>gray values 0 to 255, how many pixels "
           "have each</title><path d=\"" +
           bars + "\" fill=\"#57606a\"/><line x1=\"10\" y1=\"120.5\" x2=\"522\" y2=\"120.5\" stroke=\"#d0d7de\"/>" +
           "<text x=\"10\" y=\"136\">0</text><text x=\"522\" y=\"136\" text-anchor=\"end\">255</text>" + marks +
           "</svg>";
}

// The frame ircapture would take: its two pictures and the histogram, or why they are not there.
std::string frameSection(const CheckRecord& record, const ReportSaid& said)
{
    std::string html = "<h2>The frame ircapture would take</h2>";
    const std::int32_t at = record.pixels.channel;
    if (!grayPixelsWhole(record)) {
        const bool any = at >= kFirstChannel || said.verdict.channel >= kFirstChannel;
        return html + "<p>" + (any ? "Its pictures did not arrive whole." : "There is no frame in range to show.") +
               "</p>";
    }
    const ChannelRecord& channel = record.channels[at - kFirstChannel];
    const std::int32_t width = channel.gray.width;
    const std::int32_t height = channel.gray.height;
    const std::string where = "channel " + std::to_string(at) + ", " + sizeText(width, height) + " pixels";
    html += "<div class=\"pictures\">" + pictureFigure(record.pixels.gray, width, height, 1,
                                                       "gray, " + where + ", values " + rangeOf(record.pixels.gray));
    if (rgb24PixelsWhole(record)) {
        html += pictureFigure(record.pixels.rgb24, width, height, 3,
                              "RGB24, " + where + ", bytes " + rangeOf(record.pixels.rgb24));
    } else if (channel.rgb24Answered && !channel.rgb24NoMemory && channel.rgb24Status == 0) {
        html += "<p>The SDK rendered no RGB24 image (rc=0).</p>";
    } else {
        html += "<p>The RGB24 picture did not arrive whole.</p>";
    }
    return html + "</div><h2>Gray values</h2>" + histogram(record, channel);
}

// When the camera first answered: the delegate's first call, and a first frame later than ircapture
// asks.
std::string timesSection(const CheckRecord& record)
{
    const std::string first = firstCallText(record);
    if (first.empty()) {
        return "";
    }
    std::string html = "<h2>When the camera answered</h2><table><tr><th>the delegate's first call</th><td>" +
                       htmlText(first) + "</td></tr>";
    if (record.lateAnswered) {
        html += "<tr><th>the first frame</th><td>" + htmlText(noFrameText(record)) + "</td></tr>";
    }
    return html + "</table>";
}

std::string checksSection(const ReportSaid& said)
{
    std::string html = "<h2>Checks</h2><table><tr><th>status</th><th>check</th><th>what it found</th></tr>";
    for (const ReportLine& line : said.lines) {
        html += lineRow(line);
    }
    return html + "</table><p>" + htmlText(totalText(said.lines)) + "</p>";
}

// With --compare: where the other report came from, then each thing compared side by side, the
// rows that differ tinted and saying so (not by colour alone), and what is the same.
std::string comparisonSection(const ReportSaid& said)
{
    if (!said.compared) {
        return "";
    }
    const Comparison& comparison = said.comparison;
    std::string html = "<h2>Compared with <code>" + htmlText(comparison.file) + "</code></h2><p>That report was " +
                       htmlText(comparedMadeText(comparison)) +
                       ".</p><table><tr><th></th><th>what</th><th>there</th><th>here</th></tr>";
    for (const ComparedRow& row : comparison.rows) {
        const char* mark = row.differs ? "differs" : "same";
        html += std::string("<tr class=\"") + mark + "\"><td class=\"said\">" + mark + "</td><td>" +
                htmlText(row.subject) + "</td><td>" + htmlText(row.there) + "</td><td>" + htmlText(row.here) +
                "</td></tr>";
    }
    return html + "</table><p>" + htmlText(sameText(comparison)) + "</p>";
}

std::string yesNo(bool answered, bool value, const char* yes, const char* no)
{
    return answered ? (value ? yes : no) : "did not arrive";
}

// For a crash, a hang, an exit or a closed connection: where it ended, and what had arrived.
std::string failureSection(const CheckRecord& record)
{
    if (record.failure == ProbeFailure::None) {
        return "";
    }
    std::string html = "<h2>Where the SDK's side ended</h2><p>" + htmlText(failureText(record)) +
                       "</p><table><tr><th>step</th><td>" + htmlText(probeStepName(record.failedStep)) +
                       (record.failedStep == ProbeStep::Gray || record.failedStep == ProbeStep::Rgb24
                            ? ", channel " + std::to_string(record.failedIndex)
                            : "") +
                       "</td></tr>";
    if (!record.how.empty()) {
        html += "<tr><th>how</th><td>" + htmlText(record.how) + "</td></tr>";
    }
    int libraries = 0;
    for (const LoadRecord& load : record.loads) {
        libraries += load.answered ? 1 : 0;
    }
    int exports = 0;
    for (int i = 0; i < kExportCount; ++i) {
        exports += record.exportAnswered[i] ? 1 : 0;
    }
    int channels = 0;
    for (const ChannelRecord& channel : record.channels) {
        channels += channel.grayAnswered ? 1 : 0;
    }
    html += "<tr><th>what had arrived</th><td>libraries: " + std::to_string(libraries) + " of " +
            std::to_string(kLibraryCount) + "; entry points: " + std::to_string(exports) + " of " +
            std::to_string(kExportCount) + "; bound: " + yesNo(record.boundAnswered, record.bound, "yes", "no") +
            "; Start: " + (record.startAnswered ? std::to_string(record.startStatus) : "did not arrive") +
            "; the delegate's calls: " +
            (record.delegateAnswered ? std::to_string(record.delegateCalls) : "did not arrive") +
            "; channels: " + std::to_string(channels) + " of " + std::to_string(kChannelCount) +
            "; the frame asked again: " + yesNo(record.againAnswered, record.againAsked, "yes", "not asked") +
            "; Stop: " + yesNo(record.stopAnswered, true, "answered", "") +
            "; pictures: " + (grayPixelsWhole(record) ? "arrived" : "did not arrive") + "</td></tr>";
    return html + "</table>";
}

// The text of the check with this subject, whatever its level.
std::string lineText(const ReportSaid& said, const std::string& subject)
{
    for (const ReportLine& line : said.lines) {
        if (line.subject == subject) {
            return line.finding.text;
        }
    }
    return "not checked";
}

std::string versionsSection(const CheckRecord& record, const ReportSaid& said, const std::string& made)
{
    const std::string system = systemText();
    std::string html = "<h2>Versions, and where things came from</h2><table><tr><th>program</th><td>" +
                       htmlText(programText()) + "</td></tr><tr><th>system</th><td>" +
                       htmlText(system.empty() ? "told on Windows only" : system) + "</td></tr>";
    for (int i = 0; i < kLibraryCount; ++i) {
        const LoadRecord& load = record.loads[i];
        const std::string from = !load.answered      ? "did not answer"
                                 : !load.loaded      ? "not loaded: " + load.text
                                 : load.path.empty() ? "loaded (the system does not say from where)"
                                                     : load.path;
        html += "<tr><th>" + htmlText(kLibraries[i]) + "</th><td><code>" + htmlText(from) + "</code><br>" +
                htmlText(lineText(said, std::string("version ") + kLibraries[i])) + "</td></tr>";
    }
    return html + "<tr><th>page made</th><td>" + htmlText(made) + "</td></tr></table>";
}

std::string madeText(std::time_t seconds)
{
    char text[64] = "at an unknown time";
    const std::tm* utc = std::gmtime(&seconds);
    if (utc != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    return text;
}

// The watch's own line as the report gave it (a crash's FAIL says when), then its summary's.
std::string watchRows(const WatchState& watch, const ReportSaid& said)
{
    std::string rows;
    for (const ReportLine& line : said.lines) {
        if (line.subject == "watch") {
            rows += lineRow(line);
        }
    }
    for (const ReportLine& line : watchSummaryLines(watch)) {
        rows += lineRow(line);
    }
    return rows;
}

}  // namespace

std::string makeCheckPage(const CheckRecord& record, const ReportSaid& said, const WatchState* watch,
                          const std::string& made)
{
    const Verdict& verdict = said.verdict;
    std::string html = std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                   "<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                       kPolicy +
                       "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
                       "ircapture-check: " +
                       htmlText(verdict.text) + "</title><style>" + kStyle + "</style></head>\n<body>";
    html += std::string("<header class=\"verdict ") + verdictClass(said) + "\"><h1>verdict: " + htmlText(verdict.text) +
            "</h1>" + (verdict.hint.empty() ? "" : "<p>try: " + htmlText(verdict.hint) + "</p>") +
            "<p class=\"exit\">exit status " + std::to_string(verdict.status) + "</p></header>\n";
    html += frameSection(record, said) + "\n" + timesSection(record) + "\n" +
            (watch != nullptr ? watchSection(*watch, watchRows(*watch, said)) + "\n" : "") + checksSection(said) +
            "\n" + comparisonSection(said) + "\n" + failureSection(record) + "\n" +
            versionsSection(record, said, made) + "\n</body></html>\n";
    return html;
}

bool writeCheckPage(const std::string& path, const CheckRecord& record, const ReportSaid& said, const WatchState* watch,
                    std::string& reason)
{
    const std::string page = makeCheckPage(record, said, watch, madeText(said.madeAt));
    char why[512] = {};
    if (!saveFile(path.c_str(), page.data(), page.size(), why, sizeof why)) {
        reason = why;
        return false;
    }
    return true;
}
