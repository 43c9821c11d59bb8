/*
 * Builds the --html page as one string and writes it out. makeCheckPage joins the head (policy and
 * styles), a verdict header tinted by verdictClass, and then the sections in a fixed order: frame,
 * times, watch, checks, comparison, failure and versions. Most sections find what they show among
 * the judgement's checks by subject, through findFigure and findCheck. A section with nothing to
 * show returns an empty string, so the page simply leaves it out. Subjects, texts and captions go
 * through htmlText before they enter the markup; writeCheckPage formats madeAt, saves the page and
 * hands back saveFile's reason on failure.
 */
#include "page.h"

#include "check/judge/watch_checks.h"
#include "check/output/page_watch.h"
#include "common/png_encode.h"
#include "common/save_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// One check's line as a row of the page's tables: its badge, subject, text, try: and notes.
std::string lineRow(const Judged& line)
{
    // The level name is both the badge's CSS class and its word, so each level needs a matching
    // rule (.OK, .WARN, .FAIL, .SKIP) in kStyle.
    const char* level = levelName(line.level);
    std::string html = std::string("<tr><td><span class=\"badge ") + level + "\">" + level + "</span></td><td>" +
                       htmlText(line.subject) + "</td><td>" + htmlText(line.text);
    // The "try:" line appears only when the check gave a hint; notes follow it, one div each, in
    // their stored order.
    if (!line.hint.empty()) {
        html += "<div class=\"try\">try: " + htmlText(line.hint) + "</div>";
    }
    for (const std::string& note : line.notes) {
        html += "<div class=\"note\">" + htmlText(note) + "</div>";
    }
    return html + "</td></tr>";
}

// The page's own parts: the policy that forbids every load but data: images, and its styles.
const char* const kPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";
// The class names here must match what the code emits: verdictClass's four results, levelName's
// words, and comparedRows' "differs" and "same".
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
// The factor is 480 divided by the longer side, capped at 8 and at least 1. A 160x120 picture gets
// 3 and is shown at 480x360. A 32x24 picture would get 15 but is held to 8. A 640-wide picture
// gets 0, raised to 1.
constexpr int kMostEnlarged = 8;

// The verdict's class, by what ircapture would do: save, save with a warning, save nothing, or
// fail, crash or hang. Told by the lines, not the exit status, which an interrupt sets.
const char* verdictClass(const Judgement& judgement)
{
    const std::string& outcome = judgement.verdict.outcome;
    // "saved" needs the "saves" outcome and no FAIL among the checks; any WARN turns it into
    // "warned".
    if (outcome == "saves" && countLevel(judgement.checks, Level::Fail) == 0) {
        return countLevel(judgement.checks, Level::Warn) == 0 ? "saved" : "warned";
    }
    // Every other outcome, including "saves" with a FAIL, is "failed", unless it is
    // "saves-nothing".
    return outcome == "saves-nothing" ? "nothing" : "failed";
}

// Standard base64 with "=" padding: each 3 bytes become 4 digits. The reserve is exact; for
// example, 4 bytes give (4+2)/3*4 = 8 characters.
std::string base64Of(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    // `left` is the number of bytes still unread. For size 4, the second pass has left=1: only the
    // first byte enters the group, two digits are written, then "==".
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
    // encodePng's buffer is released with std::free once it has been turned into text, so it has
    // to be allocated in a way free accepts.
    std::size_t length = 0;
    std::uint8_t* png =
        encodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), width, height, channels, 1, length);
    // A failed encode puts a paragraph where the figure would be, and the page is still made.
    if (png == nullptr) {
        return "<p>" + htmlText(caption) + ": no memory to encode it</p>";
    }
    const std::string data = base64Of(png, length);
    std::free(png);
    // The img width and height attributes scale the picture up. kStyle's image-rendering:pixelated
    // keeps each pixel a sharp square.
    const int factor = std::max(1, std::min(kMostEnlarged, kShownSide / std::max(width, height)));
    return "<figure><img src=\"data:image/png;base64," + data + "\" width=\"" + std::to_string(width * factor) +
           "\" height=\"" + std::to_string(height * factor) + "\" alt=\"" + htmlText(caption) + "\"><figcaption>" +
           htmlText(caption) + (factor > 1 ? ", shown " + std::to_string(factor) + " times larger" : "") +
           "</figcaption></figure>";
}

// Bytes are compared as unsigned char because plain char may be signed; otherwise 0xF0 would sort
// below 0x10. Callers reach this only after the pixels' whole checks pass.
std::string rangeOf(const std::string& bytes)
{
    const auto byte = [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); };
    const auto bounds = std::minmax_element(bytes.begin(), bytes.end(), byte);
    return rangeText(static_cast<unsigned char>(*bounds.first), static_cast<unsigned char>(*bounds.second));
}

// The histogram of the gray values, with what the picture check found marked on it.
std::string histogram(const CheckRecord& record, const Judgement& judgement)
{
    // One count for each gray value, indexed through unsigned char so that every byte lands in
    // 0..255.
    unsigned long counts[256] = {};
    for (const char value : record.pixels.gray) {
        ++counts[static_cast<unsigned char>(value)];
    }
    // With no pixels, `most` is 0, but no count is then nonzero, so the division below never runs.
    const unsigned long most = *std::max_element(std::begin(counts), std::end(counts));
    // 2 units a value, 100 for the highest bar, under a band for the marks' words.
    std::string bars;
    for (int value = 0; value < 256; ++value) {
        if (counts[value] != 0) {
            // Bars are scaled so the tallest is 100 units. Any nonzero count stays at least 1
            // tall: with most=5000 and a count of 20, 2000/5000 gives 0, raised to 1.
            const unsigned long tall = std::max(1UL, counts[value] * 100UL / most);
            // Value v's bar spans x 10+2v to 12+2v and rises from y=120. Value 255 ends at 522,
            // where the axis line ends.
            bars += "M" + std::to_string(10 + 2 * value) + " 120v-" + std::to_string(tall) + "h2v" +
                    std::to_string(tall) + "z";
        }
    }
    std::string marks;
    const auto mark = [&marks](int value, const std::string& words) {
        // The mark line sits at the middle of its bar. Its words are clamped to x 60..470 so the
        // centred text stays inside the 540-wide picture.
        const int x = 11 + 2 * value;
        marks += "<line x1=\"" + std::to_string(x) + "\" y1=\"16\" x2=\"" + std::to_string(x) +
                 "\" y2=\"120\" stroke=\"#cf222e\" stroke-dasharray=\"3 2\"/><text x=\"" +
                 std::to_string(std::min(std::max(x, 60), 470)) +
                 "\" y=\"12\" fill=\"#cf222e\" text-anchor=\"middle\">" + htmlText(words) + "</text>";
    };
    // What the checks found of this channel's picture: one value, or frozen.
    const std::string channel = "channel " + std::to_string(record.pixels.channel);
    // The one-value picture and the frozen check share the subject "channel N picture". One is
    // read as a figure, the other as a check.
    const Figure* picture = findFigure(judgement.checks, channel + " picture");
    const Figure* values = findFigure(judgement.checks, channel + " values");
    const Judged* frozen = findCheck(judgement.checks, channel + " picture");
    // A picture whose text is not the Live name is one value across the whole frame; value[0]
    // holds that value. This branch wins over frozen.
    if (picture != nullptr && values != nullptr && picture->text != pictureWords(Picture::Live).name) {
        const auto value = static_cast<int>(values->value[0]);
        mark(value, picture->text + ": every pixel " + std::to_string(value));
    } else if (frozen != nullptr && values != nullptr) {
        // A frozen picture is marked at the middle of the two numbers in the values figure, with
        // the check's own text.
        mark(static_cast<int>(values->value[0] + values->value[1]) / 2, "frozen: " + frozen->text);
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"540\" height=\"150\" viewBox=\"0 0 540 150\" "
           "role=\"img\" font-size=\"11\" font-family=\"sans-serif\"><title>gray values 0 to 255, how many pixels "
           "have each</title><path d=\"" +
           bars + "\" fill=\"#57606a\"/><line x1=\"10\" y1=\"120.5\" x2=\"522\" y2=\"120.5\" stroke=\"#d0d7de\"/>" +
           "<text x=\"10\" y=\"136\">0</text><text x=\"522\" y=\"136\" text-anchor=\"end\">255</text>" + marks +
           "</svg>";
}

// The frame ircapture would take: its two pictures and the histogram, or why they are not there.
std::string frameSection(const CheckRecord& record, const Judgement& judgement)
{
    std::string html = "<h2>The frame ircapture would take</h2>";
    const std::int32_t at = record.pixels.channel;
    if (!grayPixelsWhole(record)) {
        // Without whole gray pixels, the wording depends on whether either the record or the
        // verdict named a channel at or above kFirstChannel.
        const bool any = at >= kFirstChannel || judgement.verdict.channel >= kFirstChannel;
        return html + "<p>" + (any ? "Its pictures did not arrive whole." : "There is no frame in range to show.") +
               "</p>";
    }
    // Channels are stored from kFirstChannel, so channel at is at index at - kFirstChannel. This
    // is reached only after grayPixelsWhole passes.
    const ChannelRecord& channel = record.channels[at - kFirstChannel];
    const std::int32_t width = channel.gray.width;
    const std::int32_t height = channel.gray.height;
    const std::string where = "channel " + std::to_string(at) + ", " + sizeText(width, height) + " pixels";
    html += "<div class=\"pictures\">" + pictureFigure(record.pixels.gray, width, height, 1,
                                                       "gray, " + where + ", values " + rangeOf(record.pixels.gray));
    // With no whole RGB24 picture, a figure text beginning "rc=0," means the SDK rendered none;
    // otherwise the picture arrived cut short.
    if (rgb24PixelsWhole(record)) {
        html += pictureFigure(record.pixels.rgb24, width, height, 3,
                              "RGB24, " + where + ", bytes " + rangeOf(record.pixels.rgb24));
    } else if (const Figure* rgb24 = findFigure(judgement.checks, "channel " + std::to_string(at) + " RGB24");
               rgb24 != nullptr && rgb24->text.rfind("rc=0,", 0) == 0) {
        html += "<p>The SDK rendered no RGB24 image (rc=0).</p>";
    } else {
        html += "<p>The RGB24 picture did not arrive whole.</p>";
    }
    // Every branch above appends inside the pictures div opened with the gray figure; it is closed
    // here.
    return html + "</div><h2>Gray values</h2>" + histogram(record, judgement);
}

// When the camera first answered: the delegate's first call, and a first frame later than ircapture
// asks.
std::string timesSection(const Judgement& judgement)
{
    const Figure* first = findFigure(judgement.checks, "delegate first call");
    // The whole section is left out when no "delegate first call" figure exists.
    if (first == nullptr) {
        return "";
    }
    std::string html = "<h2>When the camera answered</h2><table><tr><th>the delegate's first call</th><td>" +
                       htmlText(first->text) + "</td></tr>";
    // Told where the check looked for it after ircapture's pause: late, or none by the end.
    const Figure* frame = findFigure(judgement.checks, "first frame");
    const Figure* time = findFigure(judgement.checks, "first frame time");
    // rfind(prefix, 0) == 0 tests for a prefix. The first frame gets a row only when it was late
    // or never came; its time is added when known.
    if (frame != nullptr && (frame->text.rfind("late", 0) == 0 || frame->text.rfind("none by", 0) == 0)) {
        html += "<tr><th>the first frame</th><td>" + htmlText(frame->text) +
                (time != nullptr ? ", " + htmlText(time->text) : "") + "</td></tr>";
    }
    return html + "</table>";
}

std::string checksSection(const Judgement& judgement)
{
    std::string html = "<h2>Checks</h2><table><tr><th>status</th><th>check</th><th>what it found</th></tr>";
    for (const Judged& line : judgement.checks) {
        html += lineRow(line);
    }
    // The sentence after the table gives the totals, worded by totalText.
    return html + "</table><p>" + htmlText(totalText(judgement.checks)) + "</p>";
}

std::string comparedRows(const Comparison& comparison, RowIs is)
{
    // The array is indexed by RowIs's value, so its order must match the enum's numbering.
    const char* const marks[] = {"same", "differs", "as it ended"};
    const char* mark = marks[static_cast<int>(is)];
    std::string html;
    for (const ComparedRow& row : comparison.rows) {
        if (row.is == is) {
            // Only Differs rows get the tinted "differs" class. "Ended" rows use "same" and are
            // told apart by the word in their first cell.
            html += std::string("<tr class=\"") + (is == RowIs::Differs ? "differs" : "same") +
                    "\"><td class=\"said\">" + mark + "</td><td>" + htmlText(row.subject) + "</td><td>" +
                    htmlText(row.there) + "</td><td>" + htmlText(row.here) + "</td></tr>";
        }
    }
    return html;
}

// With --compare: where the other report came from, then each thing compared side by side, the
// rows that differ first, tinted and saying so (not by colour alone), those told apart only by how
// a run ended after them, and the rows that are the same folded below.
std::string comparisonSection(const Report& report)
{
    // Without --compare, the section is left out.
    if (!report.compared) {
        return "";
    }
    const Comparison& comparison = report.comparison;
    const std::string head = "<table><tr><th></th><th>what</th><th>there</th><th>here</th></tr>";
    // Differing and "as it ended" rows share the open table; the same rows sit in a collapsed
    // details element under their own header row.
    return "<h2>Compared with <code>" + htmlText(comparison.file) + "</code></h2><p>That report was " +
           htmlText(comparedMadeText(comparison)) + ".</p>" + head + comparedRows(comparison, RowIs::Differs) +
           comparedRows(comparison, RowIs::Ended) + "</table><p>" + htmlText(sameText(comparison)) +
           "</p><details><summary>what is the same</summary>" + head + comparedRows(comparison, RowIs::Same) +
           "</table></details>";
}

// For a crash, a hang, an exit or a closed connection: where it ended, and what had arrived.
std::string failureSection(const JudgedFailure& failure)
{
    // A failure of kind "none" adds nothing to the page.
    if (failure.kind == "none") {
        return "";
    }
    // The channel number is shown only when the run ended in the gray or RGB24 step, where the
    // index names a channel.
    const bool channel =
        failure.step == probeStepName(ProbeStep::Gray) || failure.step == probeStepName(ProbeStep::Rgb24);
    std::string html = "<h2>Where the SDK's side ended</h2><p>" + htmlText(failure.text) +
                       "</p><table><tr><th>step</th><td>" + htmlText(failure.step) +
                       (channel ? ", channel " + std::to_string(failure.index) : "") + "</td></tr>";
    if (!failure.how.empty()) {
        html += "<tr><th>how</th><td>" + htmlText(failure.how) + "</td></tr>";
    }
    return html + "<tr><th>what had arrived</th><td>" + htmlText(failure.arrived) + "</td></tr></table>";
}

// The text of the check with this subject, whatever its level.
std::string lineText(const Judgement& judgement, const std::string& subject)
{
    const Judged* check = findCheck(judgement.checks, subject);
    // A library with no such check still gets its row, saying "not checked".
    return check != nullptr ? check->text : "not checked";
}

std::string versionsSection(const Judgement& judgement, const std::string& made)
{
    std::string html = "<h2>Versions, and where things came from</h2><table><tr><th>program</th><td>" +
                       htmlText(judgement.program) + "</td></tr><tr><th>system</th><td>" +
                       htmlText(judgement.system.empty() ? "told on Windows only" : judgement.system) + "</td></tr>";
    // Each library's row combines the texts of its "load" and "version" checks.
    for (const char* library : kLibraries) {
        html += "<tr><th>" + htmlText(library) + "</th><td><code>" +
                htmlText(lineText(judgement, std::string("load ") + library)) + "</code><br>" +
                htmlText(lineText(judgement, std::string("version ") + library)) + "</td></tr>";
    }
    return html + "<tr><th>page made</th><td>" + htmlText(made) + "</td></tr></table>";
}

// "2026-12-14 01:02:03 UTC" of the document's "2026-12-14T01:02:03Z".
std::string madeText(const std::string& madeAt)
{
    // Only the exact 20-character form is reformatted. The date is the first 10 characters and the
    // time the 8 after the "T"; anything else gives a fixed phrase.
    if (madeAt.size() != 20) {
        return "at an unknown time";
    }
    return madeAt.substr(0, 10) + " " + madeAt.substr(11, 8) + " UTC";
}

// The watch's lines as the report gave them (a crash's FAIL says when).
std::string watchRows(const Judgement& judgement)
{
    std::string rows;
    for (const Judged& line : judgement.checks) {
        // Rows are picked by the "watch" prefix of their subject and keep the report's order.
        if (line.subject.rfind("watch", 0) == 0) {
            rows += lineRow(line);
        }
    }
    return rows;
}

}  // namespace

std::string makeCheckPage(const Report& report, const CheckRecord& record, const WatchState* watch,
                          const std::string& made)
{
    const Judgement& judgement = report.judgement;
    const Verdict& verdict = judgement.verdict;
    // The policy is given in a meta tag so that the page carries it wherever it is opened; the
    // verdict also names the browser tab.
    std::string html = std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                   "<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                       kPolicy +
                       "\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
                       "ircapture-check: " +
                       htmlText(verdict.text) + "</title><style>" + kStyle + "</style></head>\n<body>";
    // The header's colour comes from verdictClass, which reads the lines; the exit status is shown
    // separately beside them.
    html += std::string("<header class=\"verdict ") + verdictClass(judgement) +
            "\"><h1>verdict: " + htmlText(verdict.text) + "</h1>" +
            (verdict.hint.empty() ? "" : "<p>try: " + htmlText(verdict.hint) + "</p>") +
            "<p class=\"exit\">exit status " + std::to_string(judgement.exitStatus) + "</p></header>\n";
    // The watch section is included only when a watch ran, and it sits between the frame's parts
    // and the checks.
    html += frameSection(record, judgement) + "\n" + timesSection(judgement) + "\n" +
            (watch != nullptr ? watchSection(*watch, watchRows(judgement)) + "\n" : "") + checksSection(judgement) +
            "\n" + comparisonSection(report) + "\n" + failureSection(judgement.failure) + "\n" +
            versionsSection(judgement, made) + "\n</body></html>\n";
    return html;
}

bool writeCheckPage(const std::string& path, const Report& report, const CheckRecord& record, const WatchState* watch,
                    std::string& reason)
{
    // The time comes from the judgement's madeAt, so the page and the --json document agree on
    // when they were made.
    const std::string page = makeCheckPage(report, record, watch, madeText(report.judgement.madeAt));
    // saveFile fills `why`; it is copied into `reason` only when the save fails, and `reason` is
    // left untouched on success.
    char why[512] = {};
    if (!saveFile(path.c_str(), page.data(), page.size(), why, sizeof why)) {
        reason = why;
        return false;
    }
    return true;
}
