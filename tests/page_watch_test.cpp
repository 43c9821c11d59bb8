// The page's Watch section, made in-process from watches set up by hand: the gaps and frozen
// stretches are marked where they are on the watch's time axis, each of the length and in the words
// of the watch's lines however many seconds a kept sample covers, a watch of days draws no more than
// the samples it keeps, the watch's WARN is coloured as the page's, and without a watch there is no
// section.
#include "check/judge/watch_checks.h"
#include "check/output/page.h"
#include "page_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t kWidth = 160;
constexpr std::int32_t kHeight = 120;

// A watch of `seconds` on a 160x120 frame, a sample a second at 25 frames a second.
WatchState watchOf(unsigned seconds)
{
    WatchState watch;
    CheckRecord record;
    record.watchSeconds = seconds;
    beginWatch(watch, record);
    watch.width = kWidth;
    watch.height = kHeight;
    watch.judgesPicture = true;
    return watch;
}

WatchSample steady(std::uint64_t second)
{
    WatchSample sample;
    sample.startMs = second * 1000U;
    sample.ms = 1000;
    sample.frames = 25;
    sample.threads = 1;
    sample.longestIntervalUs = 40000;
    sample.longestIntervalAtMs = static_cast<std::int64_t>(sample.startMs);
    sample.grayStatus = 1;
    sample.width = kWidth;
    sample.height = kHeight;
    sample.memoryBytes = 8U << 20U;
    sample.threadCount = 3;
    return sample;
}

// The watch's section, from its heading to the checks' table.
std::string sectionOf(const std::string& page)
{
    const std::size_t begin = page.find("<h2>Watch</h2>");
    return begin == std::string::npos ? "" : page.substr(begin, page.find("<h2>Checks</h2>") - begin);
}

// The page of a judgement whose checks are `lines` and, with a watch, the watch's summary lines.
std::string pageOf(const WatchState* watch, std::vector<Judged> lines = {})
{
    Report report;
    report.judgement.checks = std::move(lines);
    if (watch != nullptr) {
        for (const Judged& line : watchSummaryLines(*watch)) {
            report.judgement.checks.push_back(line);
        }
    }
    return makeCheckPage(report, CheckRecord{}, watch, "now");
}

struct Mark {
    double x;
    double width;
    std::string title;
};

// The value of `name` in a tag of the page, as the page writes it: name="value".
std::string valueOf(const std::string& tag, const std::string& name)
{
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t begin = at + name.size() + 3;
    return tag.substr(begin, tag.find('"', begin) - begin);
}

// Each element that begins with `opening`: its tag, and what follows the tag up to the next "</".
struct Element {
    std::string tag;
    std::string inside;
};

std::vector<Element> elementsOf(const std::string& page, const std::string& opening)
{
    std::vector<Element> found;
    for (std::size_t at = page.find(opening); at != std::string::npos; at = page.find(opening, at + 1)) {
        const std::size_t end = page.find('>', at) + 1;
        found.push_back({page.substr(at, end - at), page.substr(end, page.find("</", end) - end)});
    }
    return found;
}

std::vector<Mark> marksOf(const std::string& section)
{
    std::vector<Mark> marks;
    for (const Element& mark : elementsOf(section, "<rect class=\"mark\"")) {
        EXPECT_EQ(mark.inside.rfind("<title>", 0), 0U) << mark.tag;
        marks.push_back({std::stod(valueOf(mark.tag, "x")), std::stod(valueOf(mark.tag, "width")),
                         mark.inside.substr(std::string("<title>").size())});
    }
    return marks;
}

// Where the axis puts each of its words ("0 s", "5 s", ...), in the strip's units.
std::vector<std::pair<std::string, double>> ticksOf(const std::string& strip)
{
    std::vector<std::pair<std::string, double>> ticks;
    for (const Element& tick : elementsOf(strip, "<text class=\"tick\"")) {
        ticks.emplace_back(tick.inside, std::stod(valueOf(tick.tag, "x")));
    }
    return ticks;
}

std::vector<std::string> stripsOf(const std::string& section)
{
    std::vector<std::string> strips;
    for (std::size_t at = section.find("<svg"); at != std::string::npos; at = section.find("<svg", at + 1)) {
        strips.push_back(section.substr(at, section.find("</svg>", at) + 6 - at));
    }
    return strips;
}

std::size_t pointsOf(const std::string& strip)
{
    const std::size_t begin = strip.find("points=\"");
    const std::string points = strip.substr(begin + 8, strip.find('"', begin + 8) - begin - 8);
    return points.empty() ? 0 : static_cast<std::size_t>(std::count(points.begin(), points.end(), ' ')) + 1;
}

TEST(PageWatch, MarksTheGapsAndFrozenStretchesWhereTheyAre)
{
    WatchState watch = watchOf(20);
    for (std::uint64_t second = 0; second < 20; ++second) {
        WatchSample sample = steady(second);
        // No call of the delegate from 5.2 s to 8.2 s: open at the end of 5 (too short to warn of
        // yet), of 6 and of 7, ended in 8.
        if (second >= 5 && second <= 8) {
            sample.longestIntervalAtMs = 5200;
            sample.longestIntervalUs = second == 8 ? 3000000 : (second * 1000U + 1000U - 5200U) * 1000U;
            sample.frames = second == 5 ? 5 : second == 8 ? 20 : 0;
        }
        // The picture unchanged from 12 s to 16 s while frames were announced.
        sample.pictureChanged = second < 12 || second >= 16;
        // A gap just under the threshold is no mark.
        if (second == 18) {
            sample.longestIntervalUs = kWatchGapWarnMs * 1000U - 1U;
        }
        addWatchSample(watch, sample);
    }
    watch.ended = WatchEnd::Completed;
    const std::string page = pageOf(&watch, {{"watch", Level::Ok, "watched 20 s of 20 s, <20> samples", "", {}, {}}});
    EXPECT_EQ(activeContent(page), "");
    const std::string section = sectionOf(page);
    ASSERT_NE(section, "");
    EXPECT_NE(section.find("ended: completed, after 20 s of 20 s"), std::string::npos);
    EXPECT_NE(section.find("watched 20 s of 20 s, &lt;20&gt; samples"), std::string::npos);
    // The summary as the report gives it, its WARNs coloured as the page colours a WARN.
    for (const Judged& line : watchSummaryLines(watch)) {
        const std::string level = levelName(line.level);
        std::string row = "<span class=\"badge " + level;
        row += "\">" + level;
        row += "</span></td><td>" + htmlText(line.subject);
        row += "</td><td>" + htmlText(line.text);
        EXPECT_NE(section.find(row), std::string::npos) << line.subject;
        if (!line.hint.empty()) {
            EXPECT_NE(section.find("try: " + htmlText(line.hint)), std::string::npos) << line.subject;
        }
    }
    EXPECT_NE(section.find("<span class=\"badge WARN\">WARN</span></td><td>watch gap"), std::string::npos);
    EXPECT_NE(section.find("<span class=\"badge WARN\">WARN</span></td><td>watch picture"), std::string::npos);

    const std::vector<std::string> strips = stripsOf(section);
    ASSERT_EQ(strips.size(), 2U);
    for (const std::string& strip : strips) {
        EXPECT_EQ(pointsOf(strip), 20U);
        // The axis in the watch's time: 0 s to 20 s, evenly.
        const auto ticks = ticksOf(strip);
        ASSERT_EQ(ticks.size(), 5U);
        EXPECT_EQ(ticks.front().first, "0 s");
        EXPECT_EQ(ticks[1].first, "5 s");
        EXPECT_EQ(ticks.back().first, "20 s");
        const double x0 = ticks.front().second;
        const double perSecond = (ticks[1].second - x0) / 5.0;
        const auto x = [x0, perSecond](double seconds) { return x0 + perSecond * seconds; };
        const std::vector<Mark> marks = marksOf(strip);
        ASSERT_EQ(marks.size(), 2U) << strip;
        EXPECT_NEAR(marks[0].x, x(5.2), 0.2);
        EXPECT_NEAR(marks[0].width, 3.0 * perSecond, 0.2);
        EXPECT_EQ(marks[0].title, "no call of the delegate for 3.00 s, from 5 s into the watch");
        EXPECT_NEAR(marks[1].x, x(12.0), 0.2);
        EXPECT_NEAR(marks[1].width, 4.0 * perSecond, 0.2);
        EXPECT_EQ(marks[1].title,
                  "the picture did not change for 4 s, from 12 s into the watch, although the SDK announced frames");
    }
}

// A stretch of the watch, in milliseconds from its start.
struct Stretch {
    std::uint64_t fromMs;
    std::uint64_t ms;
};

// Second `second` of a watch with these gaps in the delegate's calls and these frozen stretches (of
// whole seconds): the longest interval that ended in it or was still open at its end, no frame
// where a gap covers it.
WatchSample secondOf(std::uint64_t second, const std::vector<Stretch>& gaps, const std::vector<Stretch>& frozen)
{
    WatchSample sample = steady(second);
    const std::uint64_t endMs = sample.startMs + sample.ms;
    for (const Stretch& gap : gaps) {
        const std::uint64_t toMs = gap.fromMs + gap.ms;
        if (gap.fromMs >= endMs || toMs <= sample.startMs) {
            continue;
        }
        const std::uint64_t seenUs = (std::min(toMs, endMs) - gap.fromMs) * 1000U;
        if (seenUs > sample.longestIntervalUs) {
            sample.longestIntervalUs = seenUs;
            sample.longestIntervalAtMs = static_cast<std::int64_t>(gap.fromMs);
            sample.frames = gap.fromMs <= sample.startMs && toMs >= endMs ? 0 : 10;
        }
    }
    for (const Stretch& still : frozen) {
        sample.pictureChanged =
            sample.pictureChanged && (sample.startMs < still.fromMs || sample.startMs >= still.fromMs + still.ms);
    }
    return sample;
}

// In a watch of 10 h each kept sample covers 10 s, yet each gap and frozen stretch is marked as the
// watch measured it, with the lines' words: never the length of the samples it fell in, nor two gaps
// of neighbouring samples as one.
TEST(PageWatch, EachMarkIsTheStretchTheLinesMeasure)
{
    constexpr unsigned kSeconds = 10U * 3600U;
    const struct {
        const char* name;
        std::vector<Stretch> gaps;
        std::vector<Stretch> frozen;
        std::vector<std::string> titles;  // the gaps' marks, then the frozen stretches'
        const char* gapLine;
        const char* pictureLine;
    } cases[] = {
        {"a frozen second, and gaps of 1.5 s and 1.4 s one after the other in two merged samples",
         {{29998000, 1500}, {29999500, 1400}},
         {{5003000, 1000}},
         {"no call of the delegate for 1.50 s, from 8 h 19 min into the watch",
          "no call of the delegate for 1.40 s, from 8 h 19 min into the watch",
          "the picture did not change for 1 s, from 1 h 23 min into the watch, although the SDK announced frames"},
         "the delegate was not called for 1.50 s, from 8 h 19 min into the watch",
         "unchanged for at most 1 s while the SDK announced frames"},
        {"a gap and a frozen stretch that go on across merged samples",
         {{12009500, 2400}},
         {{20009000, 1182000}},
         {"no call of the delegate for 2.40 s, from 3 h 20 min into the watch",
          "the picture did not change for 19 min 42 s, from 5 h 33 min into the watch, although the SDK announced "
          "frames"},
         "the delegate was not called for 2.40 s, from 3 h 20 min into the watch",
         "the picture did not change for 19 min 42 s, from 5 h 33 min into the watch, although the SDK announced "
         "frames"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WatchState watch = watchOf(kSeconds);
        for (std::uint64_t second = 0; second < kSeconds; ++second) {
            addWatchSample(watch, secondOf(second, test.gaps, test.frozen));
        }
        watch.ended = WatchEnd::Completed;
        ASSERT_EQ(watch.span, 10U);
        const std::vector<Judged> lines = watchSummaryLines(watch);
        EXPECT_EQ(lines[1].text, test.gapLine);
        EXPECT_EQ(lines[2].text, test.pictureLine);
        std::vector<Stretch> drawn = test.gaps;
        drawn.insert(drawn.end(), test.frozen.begin(), test.frozen.end());
        const std::vector<std::string> strips = stripsOf(sectionOf(pageOf(&watch)));
        ASSERT_EQ(strips.size(), 2U);
        for (const std::string& strip : strips) {
            // The axis runs from 0 s to 10 h, both ends ticked.
            const auto ticks = ticksOf(strip);
            ASSERT_EQ(ticks.back().first, "10 h");
            const double x0 = ticks.front().second;
            const double perSecond = (ticks.back().second - x0) / kSeconds;
            const std::vector<Mark> marks = marksOf(strip);
            ASSERT_EQ(marks.size(), test.titles.size());
            for (std::size_t i = 0; i < marks.size(); ++i) {
                EXPECT_EQ(marks[i].title, test.titles[i]);
                EXPECT_NEAR(marks[i].x, x0 + perSecond * static_cast<double>(drawn[i].fromMs) / 1000.0, 0.06) << i;
                const double wide = perSecond * static_cast<double>(drawn[i].ms) / 1000.0;
                if (wide >= 1.0) {
                    EXPECT_NEAR(marks[i].width, wide, 0.06) << i;
                } else {
                    EXPECT_GT(marks[i].width, 1.0) << i;  // narrower than a unit, still seen
                }
            }
        }
    }
}

TEST(PageWatch, AWatchOfSevenDaysDrawsNoMoreThanItKeeps)
{
    WatchState watch = watchOf(kWatchMaxSeconds);
    const std::uint64_t gapAt = 3ULL * 86400ULL;
    for (std::uint64_t second = 0; second < kWatchMaxSeconds; ++second) {
        WatchSample sample = steady(second);
        sample.memoryBytes += second * 16U;
        if (second == gapAt) {
            sample.longestIntervalUs = 2000000;
        }
        addWatchSample(watch, sample);
    }
    watch.ended = WatchEnd::Completed;
    ASSERT_LE(watch.kept.size(), kWatchMaxSamples);
    const std::string section = sectionOf(pageOf(&watch));
    const std::vector<std::string> strips = stripsOf(section);
    ASSERT_EQ(strips.size(), 2U);
    for (const std::string& strip : strips) {
        EXPECT_EQ(pointsOf(strip), watch.kept.size());
        const auto ticks = ticksOf(strip);
        ASSERT_EQ(ticks.size(), 8U);
        EXPECT_EQ(ticks[1].first, "1 d");
        EXPECT_EQ(ticks.back().first, "7 d");
        // A gap of 2 s in a week is still seen, where it was.
        const std::vector<Mark> marks = marksOf(strip);
        ASSERT_EQ(marks.size(), 1U);
        EXPECT_NEAR(marks[0].x, ticks[3].second, 0.2);
        EXPECT_GT(marks[0].width, 1.0);
        EXPECT_EQ(marks[0].title, "no call of the delegate for 2.00 s, from 3 d into the watch");
    }
    EXPECT_NE(section.find("Each sample covers 2 min 48 s."), std::string::npos);
}

TEST(PageWatch, NoWatchNoSection)
{
    EXPECT_EQ(sectionOf(pageOf(nullptr)), "");
    EXPECT_EQ(pageOf(nullptr).find("class=\"strip\""), std::string::npos);
    // A watch that began but had no sample before the SDK crashed: its end and summary, no strip.
    WatchState watch = watchOf(60);
    watch.ended = WatchEnd::Crash;
    const std::string section =
        sectionOf(pageOf(&watch, {{"watch", Level::Fail, "the SDK crashed 0 s into the watch", "", {}, {}}}));
    EXPECT_NE(section.find("ended: crash, after 0 s of 1 min"), std::string::npos);
    EXPECT_NE(section.find("<span class=\"badge FAIL\">FAIL</span></td><td>watch</td><td>the SDK crashed"),
              std::string::npos);
    EXPECT_NE(section.find("no sample came"), std::string::npos);
    EXPECT_EQ(section.find("<svg"), std::string::npos);
}

}  // namespace
