// ircapture-check's page, made in-process from records set up by hand: every outside string is
// shown as text, the page is inert and loads nothing, its pictures decode to the frame's own pixels
// at the frame's own size, its headline is coloured by the outcome, and a page that cannot be
// written leaves nothing behind.
#include "check/options.h"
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

// A record with a w x h frame on channel 1, its pixels whole (each gray pixel a different value as
// far as there are values, RGB24 bytes running on), and the loads from a hostile folder.
CheckRecord pictured(std::int32_t width, std::int32_t height)
{
    CheckRecord record;
    for (LoadRecord& load : record.loads) {
        load = {true, true, "/opt/" + kHostile + "/lib\xE9.dll", 0, ""};
    }
    record.boundAnswered = record.bound = record.startAnswered = record.delegateAnswered = true;
    record.startStatus = 1;
    record.delegateCalls = 75;
    record.channels[0].grayAnswered = true;
    ChannelRecord& channel = record.channels[1];
    channel.grayAnswered = true;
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
    return record;
}

ReportSaid saidOf(const char* outcome, int status, Level second = Level::Ok)
{
    ReportSaid said;
    said.lines = {{"load ThermalSDK.dll", {Level::Ok, "loaded from /opt/" + kHostile, "", {}}},
                  {"channel 1", {second, "a frame \x01" + kHostile, "try <b>this</b>", {"note " + kHostile}}}};
    said.verdict.outcome = outcome;
    said.verdict.channel = 1;
    said.verdict.text = "ircapture would save " + kHostile;
    said.verdict.hint = second == Level::Fail ? "look at \"it\"" : "";
    said.verdict.status = status;
    return said;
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

TEST(Page, ShowsTheFramesPicturesAsTheyAreAndOutsideStringsAsText)
{
    const struct {
        std::int32_t width;
        std::int32_t height;
        int factor;  // the page's whole enlargement
    } sizes[] = {{1, 1, 8}, {160, 120, 3}, {7, 999, 1}, {999, 999, 1}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const CheckRecord record = pictured(size.width, size.height);
        ReportSaid said = saidOf("saves", 0);
        said.lines[1].finding.notes.push_back("\xFF\x02");
        const std::string page = makeCheckPage(record, said, nullptr, "2026-12-13 15:00:00 UTC");
        EXPECT_EQ(activeContent(page), "");
        EXPECT_EQ(page.find(kHostile), std::string::npos);
        EXPECT_NE(page.find("<h1>verdict: ircapture would save " + kHostileShown + "</h1>"), std::string::npos);
        EXPECT_NE(page.find("/opt/" + kHostileShown + "/lib\xEF\xBF\xBD.dll"), std::string::npos);
        EXPECT_NE(page.find("try &lt;b&gt;this&lt;/b&gt;"), std::string::npos);
        EXPECT_NE(page.find("\xEF\xBF\xBD\\x02"), std::string::npos);
        EXPECT_NE(page.find("2026-12-13 15:00:00 UTC"), std::string::npos);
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

TEST(Page, APictureThatDidNotArriveWholeIsNotShown)
{
    CheckRecord rgbShort = pictured(4, 3);
    rgbShort.pixels.rgb24.pop_back();
    CheckRecord grayShort = pictured(4, 3);
    grayShort.pixels.gray.pop_back();
    grayShort.pixels.rgb24.clear();
    CheckRecord none;
    const struct {
        const char* name;
        CheckRecord record;
        std::size_t images;
        const char* says;
    } cases[] = {
        {"RGB24 short", rgbShort, 1, "The RGB24 picture did not arrive whole."},
        {"gray short", grayShort, 0, "Its pictures did not arrive whole."},
        {"no frame", none, 0, "There is no frame in range to show."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ReportSaid said = saidOf("saves", 0);
        if (test.record.pixels.channel < 0) {
            said.verdict.channel = -1;
        }
        const std::string page = makeCheckPage(test.record, said, nullptr, "now");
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
    frozen.againAnswered = frozen.againAsked = frozen.againSame = true;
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
        const std::string page = makeCheckPage(test.record, saidOf("saves", 0), nullptr, "now");
        const std::size_t svg = page.find("<svg");
        ASSERT_NE(svg, std::string::npos);
        const std::string histogram = page.substr(svg, page.find("</svg>", svg) - svg);
        EXPECT_EQ(histogram.find("stroke-dasharray") != std::string::npos, test.mark != nullptr);
        if (test.mark != nullptr) {
            EXPECT_NE(histogram.find(test.mark), std::string::npos) << histogram.substr(histogram.find("<line"));
        }
    }
}

TEST(Page, TheHeadlineIsColouredByTheOutcome)
{
    const struct {
        const char* outcome;
        int status;
        Level second;
        const char* colour;
    } cases[] = {
        {"saves", 0, Level::Ok, "saved"},      {"saves", 0, Level::Warn, "warned"},
        {"saves", 2, Level::Fail, "failed"},   {"saves-nothing", 2, Level::Fail, "nothing"},
        {"crashes", 2, Level::Fail, "failed"}, {"hangs", 2, Level::Fail, "failed"},
        {"stops", 1, Level::Fail, "failed"},
    };
    for (const auto& test : cases) {
        const std::string page =
            makeCheckPage(pictured(2, 2), saidOf(test.outcome, test.status, test.second), nullptr, "now");
        EXPECT_NE(page.find(std::string("<header class=\"verdict ") + test.colour + "\">"), std::string::npos)
            << test.outcome << " " << test.status;
    }
}

// When the camera answered: the delegate's first call on every page that has the pause's answer,
// and a first frame later than ircapture asks, or none by the limit.
TEST(Page, TellsWhenTheCameraFirstAnswered)
{
    CheckRecord record = pictured(4, 3);
    record.delegateAnswered = true;
    record.firstCalled = true;
    record.firstCallMs = 120;
    const std::string healthy = makeCheckPage(record, saidOf("saves", 0), nullptr, "now");
    EXPECT_NE(healthy.find("<h2>When the camera answered</h2><table><tr><th>the delegate's first call</th><td>0.1 s "
                           "after Start</td></tr></table>"),
              std::string::npos);
    record.lateAnswered = true;
    record.lateChannel = 2;
    record.lateMs = 4500;
    EXPECT_NE(makeCheckPage(record, saidOf("saves-nothing", 2, Level::Fail), nullptr, "now")
                  .find("<tr><th>the first frame</th><td>no channel 0..4 has a frame at 3000 ms, when ircapture asks; "
                        "channel 2 has one 4.5 s after Start</td></tr>"),
              std::string::npos);
    record.firstCalled = false;
    record.lateChannel = -1;
    record.lateMs = kCheckLateMs;
    const std::string never = makeCheckPage(record, saidOf("saves-nothing", 2, Level::Fail), nullptr, "now");
    EXPECT_NE(never.find("<td>not by 20.0 s after Start</td>"), std::string::npos);
    EXPECT_NE(never.find("nor by 20.0 s after Start</td>"), std::string::npos);
    EXPECT_EQ(activeContent(never), "");
    EXPECT_EQ(makeCheckPage(CheckRecord{}, saidOf("stops", 1, Level::Fail), nullptr, "now").find("When the camera"),
              std::string::npos);
}

TEST(Page, ACrashTellsWhereItEndedAndWhatHadArrived)
{
    CheckRecord record = pictured(4, 3);
    record.failure = ProbeFailure::Crash;
    record.failedStep = ProbeStep::Stop;
    record.how = "signal SIGSEGV " + kHostile;
    const std::string page = makeCheckPage(record, saidOf("crashes", 2, Level::Fail), nullptr, "now");
    EXPECT_NE(page.find("<h2>Where the SDK's side ended</h2>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>step</th><td>Stop</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>how</th><td>signal SIGSEGV " + kHostileShown + "</td></tr>"), std::string::npos);
    EXPECT_NE(page.find("channels: 2 of 5"), std::string::npos);
    EXPECT_NE(page.find("pictures: arrived"), std::string::npos);
    EXPECT_EQ(imagesOf(page).size(), 2U);
    EXPECT_EQ(activeContent(page), "");
    EXPECT_EQ(makeCheckPage(pictured(4, 3), saidOf("saves", 0), nullptr, "now").find("Where the SDK"),
              std::string::npos);
}

// With --compare, the other report's rows beside this run's after the checks: the rows that differ
// marked, every string of the other report (outside input) shown as text.
TEST(Page, ShowsTheComparisonAfterTheChecks)
{
    Comparison hostile;
    hostile.file = "<script>alert(1)</script>.json";
    hostile.program = "ircapture-check 1.0.0";
    hostile.system = "Windows \"10\", x64\x01";
    hostile.madeAt = "2026-12-13T10:02:03Z";
    hostile.rows = {{"system", "system", "Windows \"10\", x64\x01", "not told", true},
                    {"ThermalSDK.dll", "ThermalSDK.dll", "loaded", "loaded", false},
                    {"ThermalSDK.dll", "ThermalSDK.dll folder", "C:\\" + kHostile, "/opt/sdk", true},
                    {"Start", "Start", "Start=1", "Start=1", false}};
    Comparison untold;
    untold.file = "good.json";
    untold.program = "ircapture-check 1.0.0";
    untold.system = kSystemNotTold;
    untold.madeAt = kNotInThatReport;
    untold.rows = {{"verdict", "verdict", "ircapture would save", "ircapture would save nothing", true}};
    const struct {
        const char* name;
        Comparison comparison;
        std::vector<std::string> shown;  // in this order, after the checks and before the versions
    } cases[] = {
        {"hostile",
         hostile,
         {"<h2>Compared with <code>&lt;script&gt;alert(1)&lt;/script&gt;.json</code></h2>",
          std::string("<p>That report was made 2026-12-13T10:02:03Z by ircapture-check 1.0.0 on ") +
              "Windows &quot;10&quot;, x64\\x01.</p>",
          std::string("<tr class=\"differs\"><td class=\"said\">differs</td><td>system</td>") +
              "<td>Windows &quot;10&quot;, x64\\x01</td><td>not told</td></tr>",
          "<tr class=\"same\"><td class=\"said\">same</td><td>ThermalSDK.dll</td><td>loaded</td><td>loaded</td></tr>",
          "<tr class=\"differs\"><td class=\"said\">differs</td><td>ThermalSDK.dll folder</td><td>C:\\" +
              kHostileShown + "</td><td>/opt/sdk</td></tr>",
          "<tr class=\"same\"><td class=\"said\">same</td><td>Start</td><td>Start=1</td><td>Start=1</td></tr>",
          "</table><p>same: Start</p>"}},
        {"untold",
         untold,
         {"<h2>Compared with <code>good.json</code></h2>",
          "<p>That report was made at a time it does not say by ircapture-check 1.0.0.</p>",
          "<tr class=\"differs\"><td class=\"said\">differs</td><td>verdict</td>", "</table><p>same: nothing</p>"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ReportSaid said = saidOf("saves", 0);
        said.compared = true;
        said.comparison = test.comparison;
        const std::string page = makeCheckPage(pictured(4, 3), said, nullptr, "now");
        EXPECT_EQ(activeContent(page), "");
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find(kHostile), std::string::npos);
        std::size_t at = page.find("<h2>Checks</h2>");
        for (const std::string& part : test.shown) {
            const std::size_t found = page.find(part, at);
            EXPECT_NE(found, std::string::npos) << part;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_LT(at, page.find("<h2>Versions"));
    }
    const std::string without = makeCheckPage(pictured(4, 3), saidOf("saves", 0), nullptr, "now");
    EXPECT_EQ(without.find("Compared with"), std::string::npos);
    EXPECT_EQ(without.find("class=\"differs\""), std::string::npos);
    EXPECT_EQ(without.find("class=\"same\""), std::string::npos);
}

TEST(Page, IsWrittenWholeOrNotAtAll)
{
    const fs::path folder = makeScratchFolder("check-page");
    const CheckRecord record = pictured(16, 8);
    ReportSaid said = saidOf("saves", 0);
    said.madeAt = 1797174000;  // the moment the report and its --json document were made
    std::string reason;
    ASSERT_TRUE(writeCheckPage((folder / "page.html").string(), record, said, nullptr, reason)) << reason;
    const std::string page = readText(folder / "page.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_EQ(imagesOf(page).size(), 2U);
    EXPECT_NE(page.find("<tr><th>page made</th><td>2026-12-13 15:00:00 UTC</td></tr>"), std::string::npos);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"page.html"});

    EXPECT_FALSE(writeCheckPage((folder / "missing" / "page.html").string(), record, said, nullptr, reason));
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
