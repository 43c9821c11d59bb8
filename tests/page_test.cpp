// ircapture-check's page, made in-process: from the real judgement of records set up by hand, and
// from judgements and comparisons set up by hand where every string they hold is hostile. Every
// outside string is shown as text, the page is inert and loads nothing, its pictures decode to the
// frame's own pixels at the frame's own size, what it says of the run comes from the judgement, its
// headline is coloured by the outcome, and a page that cannot be written leaves nothing behind.
#include "check/judge/wording.h"
#include "check/options.h"
#include "check/output/document.h"
#include "check/output/page.h"
#include "page_checks.h"
#include "png_checks.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kHostile = "<img src=x onerror=alert(1)>";
const std::string kHostileShown = "&lt;img src=x onerror=alert(1)&gt;";
// U+202E, which would turn the order in which the rest of its line is shown.
const std::string kRightToLeft = "\xE2\x80\xAE";
const std::string kRightToLeftShown = "\\xE2\\x80\\xAE";

TEST(PageText, EveryOutsideStringIsShownAsText)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain/path/ThermalSDK.dll", "plain/path/ThermalSDK.dll"},
        {kHostile, kHostileShown},
        {"a&b \"c\" 'd' &amp;", "a&amp;b &quot;c&quot; &#39;d&#39; &amp;amp;"},
        // Control bytes visible, as the text report shows them.
        {"tab\there\x01\x7F\r\n", "tab\\x09here\\x01\\x7F\\x0D\\x0A"},
        {"c1 \xC2\x85 \x9B", "c1 \\xC2\\x85 \\x9B"},
        // A bidirectional override, which would show "exe.txt" as "txt.exe", visible as its bytes.
        {"photo" + kRightToLeft + "txt.exe", "photo" + kRightToLeftShown + "txt.exe"},
        // Well-formed UTF-8 as it is; anything else U+FFFD, a byte at a time.
        {"caf\xC3\xA9 \xE5\xBC\xA0 \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE5\xBC\xA0 \xF0\x9F\x93\xB7"},
        {"Latin-1 caf\xE9", "Latin-1 caf" + replacement},
        {"overlong \xC0\xBC", "overlong " + replacement + replacement},
        // A stray byte 0x80-0x9F is a C1 control to a terminal, and shown as one.
        {"surrogate \xED\xA0\x80", "surrogate " + replacement + replacement + "\\x80"},
        {"cut short \xE5\xBC", "cut short " + replacement + replacement},
        {"past U+10FFFF \xF4\xA0\xA0\xA0<",
         "past U+10FFFF " + replacement + replacement + replacement + replacement + "&lt;"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(htmlText(test.text), test.shown) << test.text;
    }
}

// The record of a run whose SDK's side answered everything it was asked: both libraries loaded from
// a hostile folder, every entry point found, Start=1, the delegate called 75 times from 0.1 s after
// Start, every channel without a frame, the frame asked again (there was none to ask for) and Stop.
CheckRecord answered()
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load = {true, true, "/opt/" + kHostile + "/lib\xE9.dll", 0, ""};
    }
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = record.bound = record.startAnswered = record.delegateAnswered = true;
    record.startStatus = 1;
    record.delegateCalls = 75;
    record.delegateThreads = 1;
    record.firstCalled = true;
    record.firstCallMs = 120;
    for (ChannelRecord& channel : record.channels) {
        channel.grayAnswered = true;
    }
    record.againAnswered = true;
    record.stopAnswered = true;
    return record;
}

// As answered(), with a w x h frame on channel 1 that ircapture would take, asked for again, its
// pixels whole (each gray pixel a different value as far as there are values, RGB24 bytes running
// on).
CheckRecord pictured(std::int32_t width, std::int32_t height)
{
    CheckRecord record = answered();
    ChannelRecord& channel = record.channels[1];
    channel.gray = {1, true, width, height};
    channel.rgb24Answered = true;
    channel.rgb24Status = 1;
    channel.widthAfter = width;
    channel.heightAfter = height;
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    record.pixels.channel = 1;
    for (std::size_t i = 0; i < pixels; ++i) {
        record.pixels.gray += static_cast<char>((i * 37U) % 256U);
    }
    for (std::size_t i = 0; i < pixels * 3; ++i) {
        record.pixels.rgb24 += static_cast<char>((i * 11U) % 256U);
    }
    channel.valueLow = 0;
    channel.valueHigh = pixels > 1 ? 255 : 0;
    record.againAsked = true;
    return record;
}

// The record of a run in which CoreSDKLib.dll did not load, so that the SDK is not bound.
CheckRecord notBound()
{
    CheckRecord record;
    record.loads[0] = {true, true, "/opt/" + kHostile + "/ThermalSDK.dll", 0, ""};
    record.loads[1] = {true, false, "", 126, "The specified module could not be found."};
    for (int i = 0; i < kExportCount; ++i) {
        record.exportAnswered[i] = record.exportFound[i] = true;
    }
    record.boundAnswered = true;
    return record;
}

// The report of the record as the check makes it: its judgement, made by the real judge.
Report reportOf(CheckRecord record)
{
    Report report;
    report.judgement = judgeCheck(record);
    return report;
}

// The page of the record's real judgement.
std::string pageOf(const CheckRecord& record)
{
    return makeCheckPage(reportOf(record), record, nullptr, "now");
}

Figure figure(const std::string& name, const std::string& text, double low = 0, double high = 0)
{
    Figure made;
    made.name = name;
    made.text = text;
    made.count = 2;
    made.value[0] = low;
    made.value[1] = high;
    return made;
}

// A judgement set up by hand in which every string the page prints is hostile: the program and the
// system, each check's subject, text, try: and notes, the figures the page reads (the delegate's
// first call, the first frame, the picture of channel 1 and its values), the failure's account and
// the verdict.
Judgement hostileJudgement()
{
    Judgement judgement;
    judgement.program = "ircapture-check " + kHostile;
    judgement.system = "Windows " + kHostile + "\x01";
    judgement.checks = {
        {"load ThermalSDK.dll", Level::Ok, "loaded from /opt/" + kHostile, "", {}, {}},
        {"version ThermalSDK.dll", Level::Ok, "version " + kHostile + " \x1B[2J", "", {}, {}},
        {"delegate",
         Level::Ok,
         "called " + kHostile,
         "",
         {},
         {figure("delegate first call", "0.1 s " + kHostile), figure("first frame", "late " + kHostile)}},
        {"channels", Level::Fail, "no frame " + kHostile, "try <b>this</b>", {"note " + kHostile, "\xFF\x02"}, {}},
        {"channel 1",
         Level::Warn,
         "a frame \x01" + kHostile,
         "",
         {},
         {figure("channel 1 values", "17..17", 17, 17), figure("channel 1 picture", "flat " + kHostile)}},
        {kHostile, Level::Skip, kRightToLeft + "skipped", "", {}, {}},
    };
    judgement.failure.kind = "crash";
    judgement.failure.step = "Stop " + kHostile;
    judgement.failure.how = "signal SIGSEGV " + kHostile;
    judgement.failure.text = "the SDK crashed " + kHostile;
    judgement.failure.arrived = "channels: " + kHostile;
    judgement.verdict.outcome = "crashes";
    judgement.verdict.channel = 1;
    judgement.verdict.width = 4;
    judgement.verdict.height = 3;
    judgement.verdict.text = "ircapture would save " + kHostile;
    judgement.verdict.hint = "look at \"it\"";
    judgement.exitStatus = kCheckExitFailed;
    return judgement;
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> base64Decoded(const std::string& text)
{
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = digits.find(c);
        if (value == std::string::npos) {
            break;  // the padding
        }
        bits = (bits << 6U) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> static_cast<unsigned>(count)) & 0xFFU));
        }
    }
    return bytes;
}

const std::string kPngData = "data:image/png;base64,";

struct PageImage {
    std::vector<std::uint8_t> png;
    int width;  // as the page shows it
    int height;
};

// The value of the attribute `name` in a tag, "" where it has none.
std::string attribute(const std::string& tag, const std::string& name)
{
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begin = at + name.size() + 3;
    return tag.substr(begin, tag.find('"', begin) - begin);
}

std::vector<PageImage> imagesOf(const std::string& page)
{
    std::vector<PageImage> images;
    for (const std::string& tag : tagsOf(page)) {
        if (tag.rfind("<img ", 0) == 0) {
            const std::string source = attribute(tag, "src");
            EXPECT_EQ(source.rfind(kPngData, 0), 0U) << tag.substr(0, 80);
            images.push_back({base64Decoded(source.substr(kPngData.size())), std::stoi(attribute(tag, "width")),
                              std::stoi(attribute(tag, "height"))});
        }
    }
    return images;
}

// The page's text between `from` and the next `to`; "" where `from` is not on it.
std::string between(const std::string& page, const std::string& from, const std::string& to)
{
    const std::size_t begin = page.find(from);
    if (begin == std::string::npos) {
        return "";
    }
    const std::size_t end = page.find(to, begin);
    return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Each part is on the page, in this order, from `from` on; gives where the last one was found.
std::size_t expectInOrder(const std::string& page, std::size_t from, const std::vector<std::string>& parts)
{
    std::size_t at = from;
    for (const std::string& part : parts) {
        const std::size_t found = page.find(part, at);
        EXPECT_NE(found, std::string::npos) << part;
        at = found == std::string::npos ? at : found;
    }
    return at;
}

TEST(Page, TheCheckerOfActiveContentFires)
{
    const std::string policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                               "data:; style-src 'unsafe-inline'\">";
    const struct {
        std::string page;
        const char* fault;
    } cases[] = {
        {policy + "<p>fine</p><img src=\"data:image/png;base64,AAAA\">", ""},
        {policy + "<SCRIPT>alert(1)</SCRIPT>", "a script"},
        {policy + "<img src=x onerror=alert(1)>", "an event attribute"},
        {policy + "<body\nonload=\"x()\">", "an event attribute"},
        {policy + "<img src=\"https://example.invalid/a.png\">", "a load"},
        {policy + "<p style=\"background:url(x.png)\">", "a load"},
        {"<p>fine</p>", "no policy"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(activeContent(test.page), test.fault) << test.page;
    }
}

// The frame's two pictures, decoded, are its own pixels at its own size, enlarged by a whole factor
// on the page; the folder the real judgement names (markup, and a byte that is no UTF-8) is text.
TEST(Page, ShowsTheFramesPicturesAsTheyAre)
{
    const struct {
        std::int32_t width;
        std::int32_t height;
        int factor;  // the page's whole enlargement
    } sizes[] = {{1, 1, 8}, {160, 120, 3}, {7, 999, 1}, {999, 999, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const CheckRecord record = pictured(size.width, size.height);
        const Report report = reportOf(record);
        const std::string page = makeCheckPage(report, record, nullptr, "2026-12-13 15:00:00 UTC");
        EXPECT_EQ(activeContent(page), "");
        EXPECT_EQ(page.find(kHostile), std::string::npos);
        EXPECT_NE(page.find("<h1>verdict: " + htmlText(report.judgement.verdict.text) + "</h1>"), std::string::npos);
        EXPECT_NE(page.find("<code>loaded from /opt/" + kHostileShown + "/lib\xEF\xBF\xBD.dll</code>"),
                  std::string::npos);
        EXPECT_NE(page.find("<tr><th>page made</th><td>2026-12-13 15:00:00 UTC</td></tr>"), std::string::npos);
        const std::vector<PageImage> images = imagesOf(page);
        ASSERT_EQ(images.size(), 2U);
        EXPECT_EQ(
            pngMatchesRaw(images[0].png, bytesOf(record.pixels.gray), {size.width, size.height, 1, false, false, 1}),
            "");
        EXPECT_EQ(
            pngMatchesRaw(images[1].png, bytesOf(record.pixels.rgb24), {size.width, size.height, 3, false, false, 1}),
            "");
        for (const PageImage& image : images) {
            EXPECT_EQ(image.width, size.width * size.factor);
            EXPECT_EQ(image.height, size.height * size.factor);
        }
        EXPECT_NE(page.find("<svg"), std::string::npos);
    }
}

// Every string of the judgement is printed through htmlText, wherever the page prints it: the
// title, the headline and its try:, each check's line, the times, the histogram's mark, the
// failure's account, the versions, and when the page was made.
TEST(Page, EveryStringOfTheJudgementIsShownAsText)
{
    const CheckRecord record = pictured(4, 3);
    Report report;
    report.judgement = hostileJudgement();
    const std::string page = makeCheckPage(report, record, nullptr, "made " + kHostile);
    EXPECT_EQ(activeContent(page), "");
    EXPECT_EQ(page.find(kHostile), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find(kRightToLeft), std::string::npos);
    EXPECT_EQ(page.find('\x1B'), std::string::npos);
    const std::string shown = kHostileShown;
    expectInOrder(
        page, 0,
        {"<title>ircapture-check: ircapture would save " + shown + "</title>",
         "<header class=\"verdict failed\"><h1>verdict: ircapture would save " + shown +
             "</h1><p>try: look at &quot;it&quot;</p><p class=\"exit\">exit status 2</p></header>",
         // The histogram's mark: what the picture's figure says, at its value.
         "<line x1=\"45\" y1=\"16\" x2=\"45\"", ">flat " + shown + ": every pixel 17</text>",
         "<h2>When the camera answered</h2><table><tr><th>the delegate's first call</th><td>0.1 s " + shown +
             "</td></tr><tr><th>the first frame</th><td>late " + shown + "</td></tr></table>",
         "<h2>Checks</h2>", "<td>load ThermalSDK.dll</td><td>loaded from /opt/" + shown + "</td>",
         "<td>version " + shown + " \\x1B[2J</td>", "<td>called " + shown + "</td>",
         "<span class=\"badge FAIL\">FAIL</span></td><td>channels</td><td>no frame " + shown +
             "<div class=\"try\">try: try &lt;b&gt;this&lt;/b&gt;</div><div class=\"note\">note " + shown +
             "</div><div class=\"note\">\xEF\xBF\xBD\\x02</div></td>",
         "<td>a frame \\x01" + shown + "</td>", "<td>" + shown + "</td><td>" + kRightToLeftShown + "skipped</td>",
         "<p>total: 3 OK, 1 WARN, 1 FAIL, 1 SKIP</p>",
         "<h2>Where the SDK's side ended</h2><p>the SDK crashed " + shown + "</p><table><tr><th>step</th><td>Stop " +
             shown + "</td></tr><tr><th>how</th><td>signal SIGSEGV " + shown +
             "</td></tr><tr><th>what had arrived</th><td>channels: " + shown + "</td></tr></table>",
         "<tr><th>program</th><td>ircapture-check " + shown + "</td></tr><tr><th>system</th><td>Windows " + shown +
             "\\x01</td></tr>",
         "<tr><th>ThermalSDK.dll</th><td><code>loaded from /opt/" + shown + "</code><br>version " + shown +
             " \\x1B[2J</td></tr>",
         "<td><code>not checked</code><br>not checked</td></tr>",
         "<tr><th>page made</th><td>made " + shown + "</td></tr>"});
}

TEST(Page, APictureThatDidNotArriveWholeIsNotShown)
{
    CheckRecord rgbShort = pictured(4, 3);
    rgbShort.pixels.rgb24.pop_back();
    CheckRecord rgbNone = pictured(4, 3);
    rgbNone.channels[1].rgb24Status = 0;
    rgbNone.pixels.rgb24.clear();
    CheckRecord grayShort = pictured(4, 3);
    grayShort.pixels.gray.pop_back();
    grayShort.pixels.rgb24.clear();
    const struct {
        const char* name;
        CheckRecord record;
        std::size_t images;
        const char* says;
    } cases[] = {
        {"RGB24 short", rgbShort, 1, "</figure><p>The RGB24 picture did not arrive whole.</p>"},
        {"no RGB24 image", rgbNone, 1, "</figure><p>The SDK rendered no RGB24 image (rc=0).</p>"},
        {"gray short", grayShort, 0, "<p>Its pictures did not arrive whole.</p>"},
        {"no frame", answered(), 0, "<p>There is no frame in range to show.</p>"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string page = pageOf(test.record);
        EXPECT_EQ(imagesOf(page).size(), test.images);
        EXPECT_NE(page.find(test.says), std::string::npos);
        EXPECT_EQ(page.find("<svg") != std::string::npos, test.images > 0);
        EXPECT_EQ(activeContent(page), "");
    }
}

// A record whose frame's every pixel is `value`, as the picture check sees it.
CheckRecord flatPicture(int value)
{
    CheckRecord record = pictured(8, 4);
    record.pixels.gray.assign(record.pixels.gray.size(), static_cast<char>(value));
    record.channels[1].valueLow = record.channels[1].valueHigh = static_cast<std::uint8_t>(value);
    return record;
}

TEST(Page, TheHistogramMarksWhatThePictureCheckFound)
{
    CheckRecord frozen = pictured(8, 4);
    frozen.againSame = true;
    frozen.framesBetween = 12;
    const struct {
        const char* name;
        CheckRecord record;
        const char* mark;  // the mark's words; none for a live picture
    } cases[] = {
        {"live", pictured(8, 4), nullptr},
        {"blank", flatPicture(0), ">blank: every pixel 0</text>"},
        {"saturated", flatPicture(255), ">saturated: every pixel 255</text>"},
        {"flat", flatPicture(17), ">flat: every pixel 17</text>"},
        {"frozen", frozen,
         ">frozen: the picture has not changed in 500 ms although the SDK announced 12 new frames</text>"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string page = pageOf(test.record);
        const std::size_t svg = page.find("<svg");
        ASSERT_NE(svg, std::string::npos);
        const std::string histogram = page.substr(svg, page.find("</svg>", svg) - svg);
        EXPECT_EQ(histogram.find("stroke-dasharray") != std::string::npos, test.mark != nullptr);
        if (test.mark != nullptr) {
            EXPECT_NE(histogram.find(test.mark), std::string::npos) << histogram.substr(histogram.find("<line"));
        }
    }
}

// The headline's colour is what ircapture would do, told by the verdict's outcome and the levels of
// the checks, not by the exit status (which the user's interrupt sets); the exit status is the
// judgement's.
TEST(Page, TheHeadlineIsColouredByTheOutcome)
{
    const struct {
        const char* outcome;
        int status;
        Level second;
        const char* colour;
    } cases[] = {
        {"saves", 0, Level::Ok, "saved"},
        {"saves", 0, Level::Warn, "warned"},
        {"saves", 2, Level::Fail, "failed"},
        {"saves-nothing", 2, Level::Fail, "nothing"},
        {"crashes", 2, Level::Fail, "failed"},
        {"hangs", 2, Level::Fail, "failed"},
        {"stops", 1, Level::Fail, "failed"},
        {"saves", 130, Level::Skip, "saved"},
        {"saves-nothing", 130, Level::Skip, "nothing"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.outcome) + " " + std::to_string(test.status));
        Report report;
        report.judgement.checks = {{"load ThermalSDK.dll", Level::Ok, "loaded", "", {}, {}},
                                   {"channel 1", test.second, "a frame", "", {}, {}}};
        report.judgement.verdict.outcome = test.outcome;
        report.judgement.verdict.text = "ircapture would " + std::string(test.outcome);
        report.judgement.exitStatus = test.status;
        const std::string page = makeCheckPage(report, pictured(2, 2), nullptr, "now");
        EXPECT_NE(page.find(std::string("<header class=\"verdict ") + test.colour + "\"><h1>verdict: ircapture would " +
                            test.outcome + "</h1><p class=\"exit\">exit status " + std::to_string(test.status) +
                            "</p></header>"),
                  std::string::npos);
    }
    // As the real judgement colours them.
    const struct {
        const char* name;
        CheckRecord record;
        const char* colour;
        int status;
    } judged[] = {
        {"blank", flatPicture(0), "failed", kCheckExitFailed},
        {"no frame", answered(), "nothing", kCheckExitFailed},
        {"not bound", notBound(), "failed", kCheckExitNoSdk},
    };
    for (const auto& test : judged) {
        SCOPED_TRACE(test.name);
        const Report report = reportOf(test.record);
        const std::string page = makeCheckPage(report, test.record, nullptr, "now");
        EXPECT_NE(page.find(std::string("<header class=\"verdict ") + test.colour + "\">"), std::string::npos);
        EXPECT_NE(page.find("<p class=\"exit\">exit status " + std::to_string(test.status) + "</p>"),
                  std::string::npos);
        EXPECT_EQ(report.judgement.exitStatus, test.status);
    }
}

// When the camera answered: the delegate's first call on every page that has the pause's answer,
// and a first frame later than ircapture asks, or none by the limit.
TEST(Page, TellsWhenTheCameraFirstAnswered)
{
    EXPECT_NE(pageOf(pictured(4, 3))
                  .find("<h2>When the camera answered</h2><table><tr><th>the delegate's first call</th><td>0.1 s "
                        "after Start</td></tr></table>"),
              std::string::npos);
    CheckRecord late = answered();
    late.lateAnswered = true;
    late.lateChannel = 2;
    late.lateMs = 4500;
    late.lateEndMs = 4500;
    EXPECT_NE(pageOf(late).find("<tr><th>the first frame</th><td>late, on channel 2, 4.5 s after Start</td></tr>"),
              std::string::npos);
    CheckRecord never = late;
    never.delegateCalls = 0;
    never.firstCalled = false;
    never.lateChannel = -1;
    never.lateMs = kCheckLateMs;
    never.lateEndMs = kCheckLateMs;
    const std::string page = pageOf(never);
    EXPECT_NE(page.find("<tr><th>the delegate's first call</th><td>not by 20.0 s after Start</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<tr><th>the first frame</th><td>none by 20.0 s after Start</td></tr>"), std::string::npos);
    EXPECT_EQ(activeContent(page), "");
    EXPECT_EQ(pageOf(notBound()).find("When the camera"), std::string::npos);
}

// A crash tells where the SDK's side ended (a channel's call with its channel), how, and what had
// arrived by then; a run without one has no such section.
TEST(Page, ACrashTellsWhereItEndedAndWhatHadArrived)
{
    CheckRecord inStop = pictured(4, 3);
    inStop.stopAnswered = false;
    inStop.failedStep = ProbeStep::Stop;
    CheckRecord inGray = pictured(4, 3);
    for (int channel = 2; channel <= kLastChannel; ++channel) {
        inGray.channels[channel - kFirstChannel].grayAnswered = false;
    }
    inGray.againAnswered = inGray.againAsked = inGray.stopAnswered = false;
    inGray.failedStep = ProbeStep::Gray;
    inGray.failedIndex = 2;
    const struct {
        const char* name;
        CheckRecord record;
        std::string step;
        const char* arrived;
    } cases[] = {
        {"in Stop", inStop, probeStepName(ProbeStep::Stop),
         "channels: 5 of 5; the frame asked again: yes; Stop: did not arrive; pictures: arrived"},
        {"in a channel's gray call", inGray, std::string(probeStepName(ProbeStep::Gray)) + ", channel 2",
         "channels: 2 of 5; the frame asked again: did not arrive; Stop: did not arrive; pictures: arrived"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CheckRecord record = test.record;
        record.failure = ProbeFailure::Crash;
        record.how = "signal SIGSEGV " + kHostile;
        const Report report = reportOf(record);
        const std::string page = makeCheckPage(report, record, nullptr, "now");
        expectInOrder(page, page.find("<h2>Checks</h2>"),
                      {"<h2>Where the SDK's side ended</h2><p>" + htmlText(report.judgement.failure.text) + "</p>",
                       "<tr><th>step</th><td>" + test.step + "</td></tr>",
                       "<tr><th>how</th><td>signal SIGSEGV " + kHostileShown + "</td></tr>",
                       "<tr><th>what had arrived</th><td>libraries: 2 of 2; ", test.arrived, "<h2>Versions"});
        EXPECT_EQ(imagesOf(page).size(), 2U);
        EXPECT_EQ(activeContent(page), "");
        EXPECT_EQ(page.find(kHostile), std::string::npos);
    }
    EXPECT_EQ(pageOf(pictured(4, 3)).find("Where the SDK"), std::string::npos);
}

// With --compare, the other report's rows beside this run's after the checks: the rows that differ
// first, marked, then those told apart only by how a run ended, then the summary and the rows that
// are the same, folded; every string of the other report (outside input) shown as text, and where
// it came from said.
TEST(Page, ShowsTheComparisonAfterTheChecks)
{
    Comparison hostile;
    hostile.file = "<script>alert(1)</script>.json";
    hostile.there.program = "ircapture-check 1.0.0 " + kHostile;
    hostile.there.system = "Windows \"10\", x64\x01";
    hostile.there.madeAt = "2026-12-13T10:02:03Z";
    hostile.rows = {
        {"system", "system", "Windows \"10\", x64\x01", "not told", RowIs::Differs},
        {"ThermalSDK.dll", "ThermalSDK.dll", "loaded", "loaded", RowIs::Same},
        {"ThermalSDK.dll", "ThermalSDK.dll folder", "C:\\" + kHostile + kRightToLeft + "lld.exe", "/opt/sdk",
         RowIs::Differs},
        {"Start", "Start", "Start=1", "Start=1", RowIs::Same},
        {"channel 1", "channel 1", "a 160x120 frame", "a 160x120 frame", RowIs::Same},
        {"channel 1", kHostile, kRightToLeft + "12..240", "12..240", RowIs::Same},
        {"channel 2", "channel 2", "no frame (rc=0)", "no frame (rc=0)", RowIs::Same},
        {"failure", "failure", "none " + kHostile, "interrupted", RowIs::Ended},
        {"verdict", "verdict", "ircapture would save", "ircapture would save nothing", RowIs::Differs},
    };
    Comparison untold;
    untold.file = "good.json";
    untold.there.program = kNotInThatReport;
    untold.there.system = "";
    untold.there.madeAt = kNotInThatReport;
    untold.rows = {{"verdict", "verdict", "ircapture would save", "ircapture would save nothing", RowIs::Differs}};
    Comparison unsaid = untold;
    unsaid.there.program = "ircapture-check 1.0.0";
    unsaid.there.system = kNotInThatReport;
    unsaid.there.madeAt = "";
    const std::string differs = "<tr class=\"differs\"><td class=\"said\">differs</td>";
    const std::string same = "<tr class=\"same\"><td class=\"said\">same</td>";
    const std::string ended = "<tr class=\"same\"><td class=\"said\">as it ended</td>";
    const std::string folded = "<details><summary>what is the same</summary>";
    const struct {
        const char* name;
        Comparison comparison;
        std::vector<std::string> shown;  // in this order, after the checks and before the versions
    } cases[] = {
        {"hostile",
         hostile,
         {"<h2>Compared with <code>&lt;script&gt;alert(1)&lt;/script&gt;.json</code></h2>",
          "<p>That report was made 2026-12-13T10:02:03Z by ircapture-check 1.0.0 " + kHostileShown +
              " on Windows &quot;10&quot;, x64\\x01.</p>",
          differs + "<td>system</td><td>Windows &quot;10&quot;, x64\\x01</td><td>not told</td></tr>",
          differs + "<td>ThermalSDK.dll folder</td><td>C:\\" + kHostileShown + kRightToLeftShown +
              "lld.exe</td><td>/opt/sdk</td></tr>",
          differs + "<td>verdict</td><td>ircapture would save</td><td>ircapture would save nothing</td></tr>",
          ended + "<td>failure</td><td>none " + kHostileShown + "</td><td>interrupted</td></tr>",
          "</table><p>same: Start, channels 1..2</p>" + folded,
          same + "<td>ThermalSDK.dll</td><td>loaded</td><td>loaded</td></tr>",
          same + "<td>Start</td><td>Start=1</td><td>Start=1</td></tr>",
          same + "<td>channel 1</td><td>a 160x120 frame</td><td>a 160x120 frame</td></tr>",
          same + "<td>" + kHostileShown + "</td><td>" + kRightToLeftShown + "12..240</td><td>12..240</td></tr>",
          same + "<td>channel 2</td><td>no frame (rc=0)</td><td>no frame (rc=0)</td></tr>", "</table></details>"}},
        {"untold",
         untold,
         {"<h2>Compared with <code>good.json</code></h2>", "<p>That report was made at a time it does not say.</p>",
          differs + "<td>verdict</td>", "</table><p>same: nothing</p>" + folded + "<table>", "</table></details>"}},
        {"unsaid",
         unsaid,
         {"<p>That report was made at a time it does not say by ircapture-check 1.0.0.</p>",
          differs + "<td>verdict</td>", "</table><p>same: nothing</p>" + folded}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const CheckRecord record = pictured(4, 3);
        Report report = reportOf(record);
        report.compared = true;
        report.comparison = test.comparison;
        const std::string page = makeCheckPage(report, record, nullptr, "now");
        EXPECT_EQ(activeContent(page), "");
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find(kHostile), std::string::npos);
        EXPECT_EQ(page.find(kRightToLeft), std::string::npos);
        EXPECT_EQ(page.find('\x01'), std::string::npos);
        EXPECT_EQ(page.find("<h2>Compared with"), page.rfind("<h2>Compared with"));
        const std::size_t last = expectInOrder(page, page.find("<h2>Checks</h2>"), test.shown);
        EXPECT_LT(last, page.find("<h2>Versions"));
        // Above the fold, no row that is the same; within it, only those.
        const std::string shown = between(page, "<h2>Compared with", "<details>");
        const std::string inside = between(page, folded, "</details>");
        EXPECT_EQ(shown.find(same), std::string::npos);
        EXPECT_EQ(inside.find("differs"), std::string::npos);
        EXPECT_EQ(inside.find("as it ended"), std::string::npos);
    }
    const std::string without = pageOf(pictured(4, 3));
    EXPECT_EQ(without.find("Compared with"), std::string::npos);
    EXPECT_EQ(without.find("class=\"differs\""), std::string::npos);
    EXPECT_EQ(without.find("class=\"same\""), std::string::npos);
    EXPECT_EQ(without.find("<details>"), std::string::npos);
}

// Written as the judgement was made (its madeAt, the --json document's too), whole through a
// temporary file and a move, or not at all.
TEST(Page, IsWrittenWholeOrNotAtAll)
{
    const fs::path folder = makeScratchFolder("check-page");
    const CheckRecord record = pictured(16, 8);
    Report report = reportOf(record);
    report.judgement.madeAt = "2026-12-13T15:00:00Z";  // when the report and its --json document were made
    std::string reason;
    ASSERT_TRUE(writeCheckPage((folder / "page.html").string(), report, record, nullptr, reason)) << reason;
    const std::string page = readText(folder / "page.html");
    EXPECT_EQ(page, makeCheckPage(report, record, nullptr, "2026-12-13 15:00:00 UTC"));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_EQ(imagesOf(page).size(), 2U);
    EXPECT_NE(page.find("<tr><th>page made</th><td>2026-12-13 15:00:00 UTC</td></tr>"), std::string::npos);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"page.html"});

    // A time the judgement does not know.
    report.judgement.madeAt.clear();
    ASSERT_TRUE(writeCheckPage((folder / "page.html").string(), report, record, nullptr, reason)) << reason;
    EXPECT_NE(readText(folder / "page.html").find("<tr><th>page made</th><td>at an unknown time</td></tr>"),
              std::string::npos);

    EXPECT_FALSE(writeCheckPage((folder / "missing" / "page.html").string(), report, record, nullptr, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"page.html"});
}
// --html FILE on the command line, with --json in any order; and the child's --pixels. A refusal
// names the argument that is wrong.
TEST(PageOptions, TheCommandLine)
{
    const struct {
        std::vector<const char*> arguments;
        CheckAction action;
        const char* html;
        bool json;
        bool pixels;
        const char* named;  // for a refusal: how its line names the wrong argument
    } cases[] = {
        {{"--html", "page.html"}, CheckAction::Run, "page.html", false, false, ""},
        {{"--json", "--html", "a b.html"}, CheckAction::Run, "a b.html", true, false, ""},
        {{"--html", "./--json"}, CheckAction::Run, "./--json", false, false, ""},
        {{"--html", "p.html", "--json"}, CheckAction::Run, "p.html", true, false, ""},
        {{"--help"}, CheckAction::Help, "", false, false, ""},
        {{"--version"}, CheckAction::Version, "", false, false, ""},
        {{"--html", "--json"}, CheckAction::Usage, "", false, false, "--html needs"},
        {{"--html", "-"}, CheckAction::Usage, "", false, false, "--html needs"},
        {{"--html"}, CheckAction::Usage, "", false, false, "--html needs"},
        {{"--html", ""}, CheckAction::Usage, "", false, false, "--html needs"},
        {{"--watch", "--json"}, CheckAction::Usage, "", false, false, "--watch needs"},
        {{"--watch", "-5"}, CheckAction::Usage, "", false, false, "--watch needs"},
        {{"--html", "a", "--html", "b"}, CheckAction::Usage, "", false, false, "unexpected argument \"--html\""},
        {{"--help", "--bogus"}, CheckAction::Usage, "", false, false, "unexpected argument \"--bogus\""},
        {{"--bogus", "--help"}, CheckAction::Usage, "", false, false, "unexpected argument \"--bogus\""},
        {{"--help", "--json"}, CheckAction::Usage, "", false, false, "\"--help\" stands alone"},
        {{"--json", "--version"}, CheckAction::Usage, "", false, false, "\"--version\" stands alone"},
        {{"--sdk-child"}, CheckAction::Child, "", false, false, ""},
        {{"--sdk-child", "--pixels"}, CheckAction::Child, "", false, true, ""},
        {{"--sdk-child", "--pixels", "--pixels"},
         CheckAction::Usage,
         "",
         false,
         false,
         "unexpected argument \"--pixels\""},
        {{"--sdk-child", "--html", "x"}, CheckAction::Usage, "", false, false, "unexpected argument \"--html\""},
        {{"--pixels"}, CheckAction::Usage, "", false, false, "unexpected argument \"--pixels\""},
    };
    for (const auto& test : cases) {
        std::vector<const char*> argv = {"ircapture-check"};
        argv.insert(argv.end(), test.arguments.begin(), test.arguments.end());
        const CheckOptions options = parseCheckOptions(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "");
        EXPECT_EQ(options.action, test.action) << options.problem;
        if (test.action != CheckAction::Usage) {
            EXPECT_EQ(options.htmlPath, test.html);
            EXPECT_EQ(options.json, test.json);
            EXPECT_EQ(options.childPixels, test.pixels);
        } else {
            EXPECT_EQ(options.problem.rfind(std::string("ircapture-check: ") + test.named, 0), 0U) << options.problem;
        }
    }
}

}  // namespace
