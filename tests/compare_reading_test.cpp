// The report that ircapture-check --compare reads from outside, in-process: what the reader refuses
// and why; documents of its schema whose fields are missing, null or of another type, which compare
// without a fault, the rows of those fields reading "not in that report" (or the report's own line
// of that check) on the there side while the here side stays as it was; texts from outside cut to a
// line and shown escaped; figures a report lacks for a failure or an interrupt. The documents are
// fuzz/corpus/compare's, real ones of the simulated SDK (healthy, with a watch, interrupted during
// the watch, with a crash in Start and in the gray call of channel 1).
#include "check/judge/wording.h"
#include "check/output/compare.h"
#include "check/output/document.h"
#include "common/shown_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::ordered_json;

const std::filesystem::path kCorpus = IRCAPTURE_COMPARE_CORPUS;
const std::string kNo = kNotInThatReport;

std::string corpusText(const char* name)
{
    return readText(kCorpus / name);
}

ordered_json corpusDocument(const char* name)
{
    return ordered_json::parse(corpusText(name), nullptr, false);
}

// The judgement a document tells, as --compare reads it.
Judgement judgementOf(const std::string& text)
{
    OtherReport report;
    std::string reason;
    EXPECT_TRUE(readOtherReportText(text, report, reason)) << reason;
    return report.judgement;
}

Comparison compared(const std::string& thereText, const Judgement& here)
{
    OtherReport there;
    std::string reason;
    EXPECT_TRUE(readOtherReportText(thereText, there, reason)) << reason;
    there.path = "REPORT.json";
    return compareReports(there, here);
}

std::map<std::string, ComparedRow> rowsOf(const Comparison& comparison)
{
    std::map<std::string, ComparedRow> rows;
    for (const ComparedRow& row : comparison.rows) {
        EXPECT_EQ(rows.count(row.subject), 0U) << row.subject;
        rows[row.subject] = row;
    }
    return rows;
}

// A JSON pointer into a check's document in which a check may be named by its subject and a figure
// by its name: "/checks/delegate/figures/delegate rate/values".
ordered_json::json_pointer pointerIn(const ordered_json& document, const std::string& path)
{
    std::string resolved;
    const ordered_json* at = &document;
    const char* key = "";  // the field that names an element of the array `at` is
    for (std::size_t begin = 1; begin <= path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        std::string token = path.substr(begin, end - begin);
        begin = end + 1;
        if (at->is_array() && *key != '\0') {
            for (std::size_t i = 0; i < at->size(); ++i) {
                if ((*at)[i].is_object() && (*at)[i].value(key, "") == token) {
                    token = std::to_string(i);
                }
            }
        }
        resolved += "/" + token;
        key = token == "checks" ? "subject" : token == "figures" ? "name" : "";
        const ordered_json::json_pointer here(resolved);
        at = document.contains(here) ? &document.at(here) : &document;
    }
    return ordered_json::json_pointer(resolved);
}

// The document with some of its fields changed (raw JSON text: a number out of a double's range,
// say) or removed (""), as text.
std::string withFields(ordered_json document, const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::vector<std::pair<std::string, std::string>> raw;
    for (const auto& [path, value] : fields) {
        const ordered_json::json_pointer at = pointerIn(document, path);
        if (value.empty()) {
            ordered_json& parent = document[at.parent_pointer()];
            if (parent.is_array()) {
                parent.erase(std::stoul(at.back()));
            } else {
                parent.erase(at.back());
            }
            continue;
        }
        // Placed as a string, then swapped for the raw text.
        const std::string placeholder = "@field" + std::to_string(raw.size()) + "@";
        document[at] = placeholder;
        raw.emplace_back("\"" + placeholder + "\"", value);
    }
    std::string text = document.dump();
    for (const auto& [placeholder, value] : raw) {
        text.replace(text.find(placeholder), placeholder.size(), value);
    }
    return text;
}

// A document of the schema whose member "x" nests `depth` levels deep, the document counted.
std::string nested(std::size_t depth)
{
    return R"({"schema": 2, "program": {"name": "ircapture-check", "version": "1.0.0"}, "x": )" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(CompareInput, RefusesWhatIsNoCheckDocumentOfItsSchema)
{
    const std::string program = R"("program": {"name": "ircapture-check", "version": "1.0.0"})";
    const std::string notJson = "not JSON";
    const std::string notOurs = "not a document of ircapture-check --json";
    const std::string tooDeep = "nested deeper than 64 levels, no report of ircapture-check";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {corpusText("healthy.json"), ""},
        {corpusText("watch.json"), ""},
        {corpusText("crash.json"), ""},
        {corpusText("crash-in-channel-1.json"), ""},
        {corpusText("interrupted.json"), ""},
        {"", notJson},
        {"NaN", notJson},
        {R"({"schema": 2, )" + program + R"(, "rate": NaN})", notJson},
        {R"({"schema": 2, )" + program + R"(, "rate": Infinity})", notJson},
        {R"({"schema": 2, )" + program + R"(, "rate": 1e400})", notJson},
        {corpusText("cut-short.json"), notJson},
        {"{\"schema\": 2, \"program\": {\"name\": \"ircapture-check\", \"version\": \"\xff\"}}", notJson},
        {"{}", notOurs},
        {"[]", notOurs},
        {"1", notOurs},
        {R"({"program": {"name": "other"}})", notOurs},
        {corpusText("other-program.json"), notOurs},
        {R"({"program": "ircapture-check", "schema": 2})", notOurs},
        {"{" + program + "}", notOurs},
        {"{" + program + R"(, "schema": "2"})", notOurs},
        {"{" + program + R"(, "schema": 2.0})", notOurs},
        {"{" + program + R"(, "schema": null})", notOurs},
        {"{" + program + R"(, "schema": 1})", "schema 1, where this ircapture-check reads schema 2"},
        {corpusText("schema-1.json"), "schema 1, where this ircapture-check reads schema 2"},
        {corpusText("schema-3.json"), "schema 3, where this ircapture-check reads schema 2"},
        {"{" + program + R"(, "schema": -1})", "schema -1, where this ircapture-check reads schema 2"},
        {nested(kOtherReportMaxDepth), ""},
        {nested(kOtherReportMaxDepth + 1), tooDeep},
        {corpusText("nested.json"), tooDeep},
        {std::string(kOtherReportMaxBytes, '['), tooDeep},
        // Brackets in strings, after an escaped quote too, are text.
        {R"({"schema": 2, )" + program + R"(, "x": "\")" + std::string(1000, '[') + "\"}", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        OtherReport report;
        std::string reason;
        EXPECT_EQ(readOtherReportText(text, report, reason), expected.empty());
        EXPECT_EQ(reason, expected);
        if (expected.empty()) {
            EXPECT_EQ(report.judgement.program, "ircapture-check 1.0.0");
        }
    }
}

// Every row of a real document compared with itself is read, and the same.
TEST(CompareInput, ARealDocumentIsReadWhole)
{
    for (const char* name :
         {"healthy.json", "watch.json", "crash.json", "crash-in-channel-1.json", "interrupted.json"}) {
        SCOPED_TRACE(name);
        const std::string text = corpusText(name);
        const Comparison comparison = compared(text, judgementOf(text));
        const std::string madeAt = corpusDocument(name)["madeAt"];
        EXPECT_EQ(comparison.there.program, "ircapture-check 1.0.0");
        EXPECT_EQ(comparison.there.madeAt, madeAt);
        EXPECT_EQ(comparedMadeText(comparison), "made " + madeAt + " by ircapture-check 1.0.0");
        EXPECT_GT(comparison.rows.size(), 2U);
        for (const ComparedRow& row : comparison.rows) {
            SCOPED_TRACE(row.subject);
            EXPECT_NE(row.there, kNo);
            EXPECT_EQ(row.there, row.here);
            EXPECT_EQ(row.is, RowIs::Same);
        }
    }
    // With the watch, every row of a running SDK is there: its library files, delegate, frame,
    // RGB24 and watch.
    const std::string watch = corpusText("watch.json");
    std::map<std::string, ComparedRow> rows = rowsOf(compared(watch, judgementOf(watch)));
    EXPECT_EQ(rows["CoreSDKLib.dll size"].there, "20040 bytes");
    EXPECT_EQ(rows["delegate threads"].there, "1 thread");
    EXPECT_EQ(rows["channel 0"].there, "a 160x120 frame");
    EXPECT_EQ(rows["channel 0 RGB24"].there, "rc=1, 57600 bytes");
    EXPECT_EQ(rows["watch frames"].there, "25.0 frames a second, the median");
    EXPECT_EQ(rows["watch memory"].there, "does not keep growing");
    EXPECT_EQ(rows["verdict"].there, "ircapture would save a 160x120 frame from channel 0");
}

// One document of the schema (watch.json), some of its fields changed (raw JSON text) or removed
// (""), and what then reads otherwise: the there side of some rows (where a row's texts still
// match, it is the same), the rows that are left out (the details of a head that differs or no
// longer opens, the watch's when the report has no watch), and what the comparison says of the
// report itself.
struct Broken {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::map<std::string, std::string> there;
    std::set<std::string> gone;
    std::map<std::string, RowIs> is;          // where it is not as the texts say
    std::map<std::string, std::string> said;  // "program", "system", "madeAt": as the comparison has them
};

const std::set<std::string> kLibraryDetails = {"ThermalSDK.dll folder", "ThermalSDK.dll version", "ThermalSDK.dll size",
                                               "ThermalSDK.dll linked", "ThermalSDK.dll machine"};
const std::set<std::string> kDelegateDetails = {"delegate rate", "delegate threads", "delegate first call"};
const std::set<std::string> kWatchRows = {"watch",        "watch frames", "watch gap",
                                          "watch frozen", "watch memory", "watch threads"};

TEST(CompareInput, ABrokenFieldIsNotInThatReport)
{
    const ordered_json document = corpusDocument("watch.json");
    const std::string text = document.dump();
    const Judgement here = judgementOf(text);
    const Comparison whole = compared(text, here);
    const std::vector<Broken> cases = {
        {"numbers and flags where texts go",
         {{"/program/version", "1"},
          {"/system", R"({"name": 10, "machine": "x64"})"},
          {"/checks/version/figures/system/text", "10"},
          {"/checks/version ThermalSDK.dll/figures/ThermalSDK.dll machine/text", "64"},
          {"/checks/channel 0/figures/channel 0 picture/text", "true"},
          {"/checks/watch/figures/watch/text", "true"}},
         {{"system", kNo}, {"ThermalSDK.dll machine", kNo}, {"channel 0 picture", kNo}, {"watch", kNo}},
         {},
         {{"watch", RowIs::Ended}},  // how a watch ended is never a difference
         {{"program", kNo}, {"system", kNo}}},
        {"texts where numbers and flags go",
         {{"/checks/channel 0/figures/channel 0 values/values", R"(["39", "239"])"},
          {"/checks/delegate/figures/delegate rate/grain", "\"0.3\""},
          {"/checks/load ThermalSDK.dll/figures/ThermalSDK.dll/opens", "\"yes\""},
          {"/interrupted", "\"yes\""},
          {"/exitStatus", "\"0\""}},
         {},
         kLibraryDetails,
         {{"verdict", RowIs::Differs}},
         {}},
        {"null where a value belongs",
         {{"/madeAt", "null"},
          {"/checks/start/figures/Start/text", "null"},
          {"/checks/delegate/figures/delegate/text", "null"},
          {"/checks/stop", "null"},
          {"/checks/channel 0/figures/channel 0 values/values", "null"}},
         {{"Start", kNo}, {"delegate", kNo}, {"Stop", kNo}},
         kDelegateDetails,
         {},
         {{"madeAt", ""}}},
        {"missing",
         {{"/madeAt", ""},
          {"/verdict", ""},
          {"/failure", ""},
          {"/checks/version/figures/program/text", ""},
          {"/checks/version CoreSDKLib.dll", ""},
          {"/checks/channel 0/figures/channel 0 picture/name", ""},
          {"/checks/watch gap", ""}},
         {{"verdict", kNo},
          {"failure", kNo},
          {"program", kNo},
          {"CoreSDKLib.dll version", kNo},
          {"CoreSDKLib.dll size", kNo},
          {"CoreSDKLib.dll linked", kNo},
          {"CoreSDKLib.dll machine", kNo},
          {"channel 0 picture", kNo},
          {"watch gap", kNo}},
         {},
         {},
         {{"madeAt", ""}}},
        {"arrays for objects, objects for arrays",
         {{"/system", "[]"},
          {"/checks/version ThermalSDK.dll/figures", "{}"},
          {"/checks/delegate", "[]"},
          {"/checks/channel 1", "[]"},
          {"/checks/watch frames/figures/watch frames/values", R"({"median": 25})"},
          {"/failure", "[]"},
          {"/verdict/frame", "[]"}},
         {{"failure", kNo},
          {"ThermalSDK.dll version", "SKIP: a library's version resource is told on Windows only"},
          {"ThermalSDK.dll size", "SKIP: a library's version resource is told on Windows only"},
          {"ThermalSDK.dll linked", "SKIP: a library's version resource is told on Windows only"},
          {"ThermalSDK.dll machine", "SKIP: a library's version resource is told on Windows only"},
          {"delegate", kNo},
          {"first frame", kNo},
          {"frame asked again", kNo},
          {"channel 1", kNo}},
         kDelegateDetails,
         {{"verdict", RowIs::Differs}},
         {{"system", kNo}}},
        {"checks of another type",
         {{"/checks", "\"none\""}},
         {{"system", kNo},
          {"program", kNo},
          {"ThermalSDK.dll", kNo},
          {"CoreSDKLib.dll", kNo},
          {"export Start", kNo},
          {"export Stop", kNo},
          {"export SetNewIRFrameDelegate", kNo},
          {"export MAG_GetOutputBMPdata", kNo},
          {"export MAG_GetOutputBMPdataRGB24", kNo},
          {"Start", kNo},
          {"delegate", kNo},
          {"first frame", kNo},
          {"frame asked again", kNo},
          {"channel 0", kNo},
          {"channel 1", kNo},
          {"channel 2", kNo},
          {"channel 3", kNo},
          {"channel 4", kNo},
          {"watch", kNo},
          {"Stop", kNo}},
         {"ThermalSDK.dll folder",  "ThermalSDK.dll version", "ThermalSDK.dll size",
          "ThermalSDK.dll linked",  "ThermalSDK.dll machine", "CoreSDKLib.dll folder",
          "CoreSDKLib.dll version", "CoreSDKLib.dll size",    "CoreSDKLib.dll linked",
          "CoreSDKLib.dll machine", "delegate rate",          "delegate threads",
          "delegate first call",    "channel 0 values",       "channel 0 picture",
          "channel 0 RGB24",        "watch frames",           "watch gap",
          "watch frozen",           "watch memory",           "watch threads"},
         {{"watch", RowIs::Ended}},
         {}},
        {"a watch of another type is none", {{"/watch", "\"none\""}}, {}, kWatchRows, {}, {}},
        // Numbers, if absurd ones, taken as such (one beyond a double's range is not JSON).
        {"huge numbers",
         {{"/checks/delegate/figures/delegate rate/values", "[1e300]"},
          {"/checks/channel 0/figures/channel 0 values/values", "[1.7e308, -1.7e308]"},
          {"/checks/watch gap/figures/watch gap/grain", "1e308"},
          {"/verdict/frame/width", "123456789012345678901234567890"},
          {"/exitStatus", "18446744073709551616"}},
         {},
         {},
         {{"delegate rate", RowIs::Differs}, {"channel 0 values", RowIs::Differs}, {"verdict", RowIs::Differs}},
         {}},
        // Nulls that a check writes: a system it was not told, no failure, no frame to save.
        {"nulls a check writes",
         {{"/system", "null"}, {"/failure", "null"}, {"/checks/start/try", "null"}, {"/verdict/frame", "null"}},
         {},
         {},
         {{"verdict", RowIs::Differs}},
         {{"system", ""}}},
    };
    for (const Broken& test : cases) {
        SCOPED_TRACE(test.name);
        const Comparison comparison = compared(withFields(document, test.fields), here);
        std::map<std::string, ComparedRow> rows = rowsOf(comparison);
        std::size_t expected = 0;
        for (const ComparedRow& before : whole.rows) {
            SCOPED_TRACE(before.subject);
            if (test.gone.count(before.subject) != 0) {
                EXPECT_EQ(rows.count(before.subject), 0U);
                continue;
            }
            ++expected;
            ASSERT_EQ(rows.count(before.subject), 1U);
            const ComparedRow& row = rows[before.subject];
            const auto changed = test.there.find(before.subject);
            const std::string there = changed == test.there.end() ? before.there : changed->second;
            const auto is = test.is.find(before.subject);
            EXPECT_EQ(row.there, there);
            EXPECT_EQ(row.here, before.here);
            EXPECT_EQ(row.group, before.group);
            EXPECT_EQ(row.is, is != test.is.end() ? is->second : there == before.here ? RowIs::Same : RowIs::Differs);
        }
        EXPECT_EQ(comparison.rows.size(), expected);
        const auto said = [&test](const char* what, const std::string& otherwise) {
            const auto found = test.said.find(what);
            return found == test.said.end() ? otherwise : found->second;
        };
        EXPECT_EQ(comparison.there.program, said("program", whole.there.program));
        EXPECT_EQ(comparison.there.system, said("system", whole.there.system));
        EXPECT_EQ(comparison.there.madeAt, said("madeAt", whole.there.madeAt));
        EXPECT_FALSE(sameGroups(comparison).empty());
    }
}

// A document with nothing but its program's name: every row reads "not in that report", and the
// comparison says no more of where it came from than that.
TEST(CompareInput, ABareDocumentIsNotInThatReportAnywhere)
{
    const std::string watch = corpusText("watch.json");
    const Comparison comparison = compared(corpusText("bare.json"), judgementOf(watch));
    ASSERT_FALSE(comparison.rows.empty());
    for (const ComparedRow& row : comparison.rows) {
        SCOPED_TRACE(row.subject);
        EXPECT_EQ(row.there, kNo);
        EXPECT_NE(row.is, RowIs::Same);
    }
    EXPECT_EQ(comparedMadeText(comparison), "made at a time it does not say");
    EXPECT_EQ(sameText(comparison), "same: nothing");
}

// A frame's values vary with the scene: within 32 of each other at both ends they are the same.
TEST(CompareInput, ChannelValuesAreTheSameWithinTheirTolerance)
{
    ordered_json document = corpusDocument("watch.json");
    const std::string values = "/checks/channel 0/figures/channel 0 values/values";
    const std::string text = "/checks/channel 0/figures/channel 0 values/text";
    document[pointerIn(document, values)] = {39, 239};
    const Judgement here = judgementOf(document.dump());
    const std::vector<std::pair<std::pair<int, int>, RowIs>> cases = {
        {{39, 239}, RowIs::Same},    {{71, 207}, RowIs::Same},    {{7, 271}, RowIs::Same},
        {{72, 239}, RowIs::Differs}, {{39, 206}, RowIs::Differs}, {{6, 239}, RowIs::Differs},
        {{39, 272}, RowIs::Differs},
    };
    for (const auto& [ends, is] : cases) {
        SCOPED_TRACE(std::to_string(ends.first) + ".." + std::to_string(ends.second));
        ordered_json there = document;
        there[pointerIn(there, values)] = {ends.first, ends.second};
        std::map<std::string, ComparedRow> rows = rowsOf(compared(there.dump(), here));
        ASSERT_EQ(rows.count("channel 0 values"), 1U);
        EXPECT_EQ(rows["channel 0 values"].there, document[pointerIn(document, text)]);
        EXPECT_EQ(rows["channel 0 values"].is, is);
    }
}

// Texts from the other report are cut to a line, never inside a character: a megabyte of them is
// kOutsideTextMost characters and the mark where it was cut.
TEST(CompareInput, ATextFromOutsideIsCutToALine)
{
    const std::string cut = "... (cut)";
    const std::string most(kOutsideTextMost, 'x');
    const std::string megabyte(1U << 20U, 'x');
    std::string accented;  // é, two bytes each
    std::string accentedMost;
    for (std::size_t i = 0; i < (1U << 19U); ++i) {
        accented += "\xC3\xA9";
        accentedMost += i < kOutsideTextMost ? "\xC3\xA9" : "";
    }
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;  // a text each, or "" to remove
        std::string subject;
        std::string there;
    };
    const std::string start = "/checks/start/figures/Start";
    const std::vector<Case> cases = {
        {"a megabyte", {{start + "/text", megabyte}}, "Start", most + cut},
        {"a megabyte of two-byte characters", {{start + "/text", accented}}, "Start", accentedMost + cut},
        {"as long as a line", {{start + "/text", most}}, "Start", most},
        {"one character longer", {{start + "/text", most + "y"}}, "Start", most + cut},
        {"a skipped check's own text, the figure missing",
         {{"/checks/start/status", "SKIP"}, {"/checks/start/text", megabyte}, {start, ""}},
         "Start",
         "SKIP: " + most + cut},
        {"a figure's name", {{start + "/name", megabyte}}, most + cut, "Start=1"},
    };
    const ordered_json document = corpusDocument("healthy.json");
    const Judgement here = judgementOf(document.dump());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [path, text] : test.fields) {
            fields.emplace_back(path, text.empty() ? "" : ordered_json(text).dump());
        }
        std::map<std::string, ComparedRow> rows = rowsOf(compared(withFields(document, fields), here));
        ASSERT_EQ(rows.count(test.subject), 1U);
        EXPECT_EQ(rows[test.subject].there, test.there);
        EXPECT_EQ(rows[test.subject].is, RowIs::Differs);
    }
    // Where the report came from, as the comparison names it.
    const std::string megabyteText = ordered_json(megabyte).dump();
    const Comparison comparison =
        compared(withFields(document,
                            {{"/madeAt", megabyteText}, {"/system", megabyteText}, {"/program/version", megabyteText}}),
                 here);
    EXPECT_EQ(comparison.there.madeAt, most + cut);
    EXPECT_EQ(comparison.there.system, most + cut);
    EXPECT_EQ(comparison.there.program, "ircapture-check " + most + cut);
}

// A text from outside that would work on a terminal or a page (an override of the writing's
// direction, an escape sequence, a line break, NUL, markup) is shown escaped in the lines and on the
// page, wherever the comparison puts it.
TEST(CompareInput, ATextFromOutsideIsShownEscaped)
{
    struct Case {
        std::string text;
        std::string shown;  // as the lines show it
        std::string html;   // as the page shows it
    };
    const std::vector<Case> cases = {
        {"exe.\xE2\x80\xAEgpj", "exe.\\xE2\\x80\\xAEgpj", "exe.\\xE2\\x80\\xAEgpj"},
        {"\x1B[2Jcleared", "\\x1B[2Jcleared", "\\x1B[2Jcleared"},
        {"one\r\ntwo", "one\\x0D\\x0Atwo", "one\\x0D\\x0Atwo"},
        {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
        {"next\xC2\x85line", "next\\xC2\\x85line", "next\\xC2\\x85line"},
        {"<b>&amp;'\"", "<b>&amp;'\"", "&lt;b&gt;&amp;amp;&#39;&quot;"},
    };
    const ordered_json document = corpusDocument("healthy.json");
    const Judgement here = judgementOf(document.dump());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.shown);
        const std::string text = ordered_json(test.text).dump();
        const Comparison comparison =
            compared(withFields(document, {{"/checks/start/figures/Start/text", text}, {"/system", text}}), here);
        std::map<std::string, ComparedRow> rows = rowsOf(comparison);
        EXPECT_EQ(rows["Start"].there, test.text);
        EXPECT_EQ(shownText(rows["Start"].there), test.shown);
        EXPECT_EQ(htmlText(rows["Start"].there), test.html);
        const std::string made = comparedMadeText(comparison);
        EXPECT_EQ(shownText(made), shownText(made.substr(0, made.size() - test.text.size())) + test.shown);
        EXPECT_EQ(htmlText(made), htmlText(made.substr(0, made.size() - test.text.size())) + test.html);
    }
}

// Where a report lacks a figure, its row says that the report does not have it, or gives the report's
// own line of that check: a FAIL or SKIP for a failure before it. It never gives a reason of the
// comparison's own.
TEST(CompareInput, AFigureAReportLacksReadsAsTheReportSaysIt)
{
    const Judgement here = judgementOf(corpusText("healthy.json"));
    const ordered_json healthy = corpusDocument("healthy.json");
    const std::string crashedInGray = "the SDK crashed in MAG_GetOutputBMPdata";
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::string> there;
    };
    const std::vector<Case> cases = {
        {"the same setup, without the frame's values and RGB24 figures",
         withFields(healthy, {{"/checks/channel 0/figures/channel 0 values", ""},
                              {"/checks/channel 0 RGB24/figures/channel 0 RGB24", ""}}),
         {{"channel 0 values", kNo}, {"channel 0 RGB24", kNo}}},
        {"the same setup, without the RGB24 check",
         withFields(healthy, {{"/checks/channel 0 RGB24", ""}}),
         {{"channel 0 RGB24", kNo}}},
        {"a crash in the gray call of channel 1",
         corpusText("crash-in-channel-1.json"),
         {{"first frame", kNo},
          {"frame asked again", kNo},
          {"channel 1", "FAIL: " + crashedInGray + " (signal SIGSEGV)"},
          {"channel 2", "SKIP: " + crashedInGray},
          {"channel 3", "SKIP: " + crashedInGray},
          {"channel 4", "SKIP: " + crashedInGray},
          {"Stop", "SKIP: " + crashedInGray},
          {"failure", "crash in MAG_GetOutputBMPdata"}}},
        {"a crash in Start",
         corpusText("crash.json"),
         {{"Start", "FAIL: the SDK crashed in Start (signal SIGSEGV)"},
          {"delegate", "SKIP: the SDK crashed in Start"},
          {"first frame", "SKIP: the SDK crashed in Start"},
          {"frame asked again", "SKIP: the SDK crashed in Start"},
          {"channel 0", "SKIP: the SDK crashed in Start"},
          {"channel 2", "SKIP: the SDK crashed in Start"},
          {"Stop", "SKIP: the SDK crashed in Start"},
          {"failure", "crash in Start"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::map<std::string, ComparedRow> rows = rowsOf(compared(test.text, here));
        for (const auto& [subject, there] : test.there) {
            SCOPED_TRACE(subject);
            ASSERT_EQ(rows.count(subject), 1U);
            EXPECT_EQ(rows[subject].there, there);
            EXPECT_EQ(rows[subject].is, RowIs::Differs);
        }
    }
}

// A run the user interrupted: what it did not reach, on either side, is told apart only by how the
// run ended, never a difference of the machines; the same checks missing from a run that was not
// interrupted are.
TEST(CompareInput, WhatAnInterruptedRunDidNotReachIsNoDifference)
{
    const std::string watch = corpusText("watch.json");
    const ordered_json interrupted = corpusDocument("interrupted.json");
    const std::string verdict = interrupted["verdict"]["text"];
    const std::string ended = "the check was interrupted";
    const std::vector<std::pair<std::string, std::string>> later = {{"/checks/watch picture", ""},
                                                                    {"/checks/watch gray", ""},
                                                                    {"/checks/watch memory", ""},
                                                                    {"/checks/watch threads", ""},
                                                                    {"/checks/stop", ""}};
    std::vector<std::pair<std::string, std::string>> notInterrupted = later;
    notInterrupted.emplace_back("/interrupted", "false");
    struct Case {
        const char* name;
        std::string text;
        std::map<std::string, std::pair<std::string, RowIs>> rows;  // the rest are the same
    };
    const std::vector<Case> cases = {
        {"interrupted during the watch",
         interrupted.dump(),
         {{"watch", {"interrupted", RowIs::Ended}},
          {"Stop", {"SKIP: the watch was interrupted", RowIs::Ended}},
          {"verdict", {verdict, RowIs::Ended}}}},
        {"its later checks missing",
         withFields(interrupted, later),
         {{"watch", {"interrupted", RowIs::Ended}},
          {"watch frozen", {ended, RowIs::Ended}},
          {"watch memory", {ended, RowIs::Ended}},
          {"watch threads", {ended, RowIs::Ended}},
          {"Stop", {ended, RowIs::Ended}},
          {"verdict", {verdict, RowIs::Ended}}}},
        {"its later checks missing, not interrupted",
         withFields(interrupted, notInterrupted),
         {{"watch", {"interrupted", RowIs::Ended}},
          {"watch frozen", {kNo, RowIs::Differs}},
          {"watch memory", {kNo, RowIs::Differs}},
          {"watch threads", {kNo, RowIs::Differs}},
          {"Stop", {kNo, RowIs::Differs}},
          {"verdict", {verdict, RowIs::Differs}}}},
    };
    const Judgement completed = judgementOf(watch);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The interrupted run's report compared with this run's, then this run interrupted.
        const Comparison there = compared(test.text, completed);
        const Comparison here = compared(watch, judgementOf(test.text));
        ASSERT_EQ(there.rows.size(), here.rows.size());
        for (std::size_t i = 0; i < there.rows.size(); ++i) {
            const ComparedRow& a = there.rows[i];
            const ComparedRow& b = here.rows[i];
            SCOPED_TRACE(a.subject);
            EXPECT_EQ(b.subject, a.subject);
            const auto changed = test.rows.find(a.subject);
            EXPECT_EQ(a.here, b.there);
            EXPECT_EQ(a.there, b.here);
            if (changed == test.rows.end()) {
                EXPECT_EQ(a.is, RowIs::Same);
                EXPECT_EQ(b.is, RowIs::Same);
                continue;
            }
            EXPECT_EQ(a.there, changed->second.first);
            EXPECT_EQ(a.is, changed->second.second);
            EXPECT_EQ(b.is, changed->second.second);
        }
    }
}

}  // namespace
