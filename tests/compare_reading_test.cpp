// The report that ircapture-check --compare reads from outside, in-process: what the reader refuses
// and why, and documents of its schema whose fields are missing, null or of another type, which
// compare without a fault: the rows of those fields read "not in that report" on the there side and
// the here side stays as it was. The documents are fuzz/corpus/compare's, real ones of the
// simulated SDK (healthy, with a watch, with a crash in Start).
#include "check/check_side/compare.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::ordered_json;

const std::filesystem::path kCorpus = IRCAPTURE_COMPARE_CORPUS;

std::string corpusText(const char* name)
{
    return readText(kCorpus / name);
}

ordered_json corpusDocument(const char* name)
{
    return ordered_json::parse(corpusText(name), nullptr, false);
}

Comparison compared(const std::string& thereText, const ordered_json& here)
{
    OtherReport there;
    std::string reason;
    EXPECT_TRUE(readOtherReportText(thereText, there, reason)) << reason;
    there.path = "REPORT.json";
    return compareReports(there, here);
}

// A document of the schema whose member "x" nests `depth` levels deep, the document counted.
std::string nested(std::size_t depth)
{
    return R"({"schema": 1, "program": {"name": "ircapture-check"}, "x": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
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
        {"", notJson},
        {"NaN", notJson},
        {R"({"schema": 1, )" + program + R"(, "rate": NaN})", notJson},
        {R"({"schema": 1, )" + program + R"(, "rate": Infinity})", notJson},
        {R"({"schema": 1, )" + program + R"(, "rate": 1e400})", notJson},
        {corpusText("cut-short.json"), notJson},
        {"{\"schema\": 1, \"program\": {\"name\": \"ircapture-check\", \"version\": \"\xff\"}}", notJson},
        {"{}", notOurs},
        {"[]", notOurs},
        {"1", notOurs},
        {R"({"program": {"name": "other"}})", notOurs},
        {R"({"program": {"name": "other"}, "schema": 1})", notOurs},
        {R"({"program": "ircapture-check", "schema": 1})", notOurs},
        {"{" + program + "}", notOurs},
        {"{" + program + R"(, "schema": "1"})", notOurs},
        {"{" + program + R"(, "schema": 1.0})", notOurs},
        {"{" + program + R"(, "schema": null})", notOurs},
        {"{" + program + R"(, "schema": 2})", "schema 2, where this ircapture-check reads schema 1"},
        {"{" + program + R"(, "schema": -1})", "schema -1, where this ircapture-check reads schema 1"},
        {nested(kOtherReportMaxDepth), ""},
        {nested(kOtherReportMaxDepth + 1), tooDeep},
        {std::string(kOtherReportMaxBytes, '['), tooDeep},
        // Brackets in strings, after an escaped quote too, are text.
        {R"({"schema": 1, )" + program + R"(, "x": "\")" + std::string(1000, '[') + "\"}", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        OtherReport report;
        std::string reason;
        EXPECT_EQ(readOtherReportText(text, report, reason), expected.empty());
        EXPECT_EQ(reason, expected);
        if (expected.empty()) {
            EXPECT_EQ(report.document["program"]["name"], "ircapture-check");
        }
    }
}

// Every row of a real document compared with itself is read, and the same.
TEST(CompareInput, ARealDocumentIsReadWhole)
{
    for (const char* name : {"healthy.json", "watch.json", "crash.json"}) {
        SCOPED_TRACE(name);
        const Comparison comparison = compared(corpusText(name), corpusDocument(name));
        EXPECT_EQ(comparison.program, "ircapture-check 1.0.0");
        EXPECT_NE(comparison.madeAt, kNotInThatReport);
        for (const ComparedRow& row : comparison.rows) {
            SCOPED_TRACE(row.subject);
            EXPECT_NE(row.there, kNotInThatReport);
            EXPECT_EQ(row.there, row.here);
            EXPECT_FALSE(row.differs);
        }
    }
    // With the watch, every row of a running SDK is there: its library files, delegate, frame,
    // RGB24 and watch.
    const Comparison watched = compared(corpusText("watch.json"), corpusDocument("watch.json"));
    std::map<std::string, std::string> there;
    for (const ComparedRow& row : watched.rows) {
        there[row.subject] = row.there;
    }
    EXPECT_EQ(there["CoreSDKLib.dll size"], "20104 bytes");
    EXPECT_EQ(there["delegate threads"], "1 thread");
    EXPECT_EQ(there["channel 0"], "a 160x120 frame");
    EXPECT_EQ(there["channel 0 RGB24"], "rc=1, 57600 bytes");
    EXPECT_EQ(there["watch frames"], "24.988 frames a second, the median");
    EXPECT_EQ(there["watch memory"], "does not keep growing");
}

// One document of the schema, some of its fields changed (raw JSON text) or removed (""), and the
// there side of the rows that then read otherwise. A group whose first row reads otherwise has no
// further rows.
struct Broken {
    const char* name;
    std::vector<std::pair<const char*, const char*>> fields;
    std::map<std::string, std::string> there;
};

std::string withFields(ordered_json document, const Broken& broken)
{
    std::vector<std::pair<std::string, std::string>> raw;
    for (const auto& [pointer, value] : broken.fields) {
        const ordered_json::json_pointer at(pointer);
        if (std::string(value).empty()) {
            document[at.parent_pointer()].erase(at.back());
            continue;
        }
        // Placed as a string, then swapped for the raw text: a number out of range, say.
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

TEST(CompareInput, ABrokenFieldIsNotInThatReport)
{
    const std::string no = kNotInThatReport;
    const std::vector<Broken> cases = {
        {"strings where numbers go",
         {{"/answers/start/status", "\"1\""},
          {"/answers/delegate/threads", "\"1\""},
          {"/answers/channels/0/values/high", "\"239\""},
          {"/answers/libraries/1/file/bytes", "\"20104\""}},
         {{"Start", no}, {"delegate threads", no}, {"channel 0 values", no}, {"CoreSDKLib.dll size", no}}},
        {"numbers and flags where texts go",
         {{"/program/version", "1"},
          {"/system", R"({"name": 10, "machine": "x64"})"},
          {"/answers/libraries/0/file/kind", "64"},
          {"/answers/channels/0/picture", "true"},
          {"/watch/ended", "true"}},
         {{"program", no}, {"system", no}, {"ThermalSDK.dll machine", no}, {"channel 0 picture", no}, {"watch", no}}},
        {"flags of another type",
         {{"/answers/libraries/0/loaded", "\"yes\""},
          {"/answers/exports/2/found", "1"},
          {"/answers/channels/0/rgb24/writtenPast", "false"},
          {"/answers/again/frozen", "\"no\""},
          {"/watch/memoryGrows", "0"}},
         {{"ThermalSDK.dll", no},
          {"exports", no},
          {"channel 0 RGB24", no},
          {"frame asked again", no},
          {"watch memory", no}}},
        {"null where a value belongs",
         {{"/program/version", "null"},
          {"/answers/delegate/calls", "null"},
          {"/answers/channels/0/frame", "null"},
          {"/answers/stop/callsAfterStop", "null"},
          {"/watch/framesPerSecond/median", "null"}},
         {{"program", no}, {"delegate", no}, {"channel 0", no}, {"Stop", no}, {"watch frames", no}}},
        {"missing",
         {{"/madeAt", ""},
          {"/verdict", ""},
          {"/answers/failure", ""},
          {"/answers/libraries/0/path", ""},
          {"/answers/channels/0/picture", ""},
          {"/watch/longestGapSeconds", ""}},
         {{"verdict", no},
          {"failure", no},
          {"ThermalSDK.dll folder", no},
          {"channel 0 picture", no},
          {"watch gap", no}}},
        {"arrays for objects, objects for arrays",
         {{"/system", "[]"},
          {"/answers/libraries", "{}"},
          {"/answers/delegate", "[]"},
          {"/answers/channels/1", "[]"},
          {"/watch/framesPerSecond", "[25]"}},
         {{"system", no},
          {"ThermalSDK.dll", no},
          {"CoreSDKLib.dll", no},
          {"delegate", no},
          {"channel 1", no},
          {"watch frames", no}}},
        {"answers of another type",
         {{"/answers", "\"none\""}},
         {{"ThermalSDK.dll", no},
          {"CoreSDKLib.dll", no},
          {"exports", no},
          {"Start", no},
          {"delegate", no},
          {"channel 0", no},
          {"channel 1", no},
          {"channel 2", no},
          {"channel 3", no},
          {"channel 4", no},
          {"frame asked again", no},
          {"Stop", no},
          {"failure", no}}},
        // Numbers, if absurd ones, shown as such (one beyond a double's range is not JSON).
        {"huge numbers",
         {{"/answers/delegate/threads", "1e300"},
          {"/answers/delegate/framesPerSecond", "1.7e308"},
          {"/answers/libraries/0/file/bytes", "123456789012345678901234567890"},
          {"/answers/start/status", "18446744073709551616"},
          {"/watch/longestGapSeconds", "-1e300"}},
         {{"delegate threads", "1e+300 threads"},
          {"delegate rate", "1.7e+308 frames a second"},
          {"ThermalSDK.dll size", "1.23457e+29 bytes"},
          {"Start", "Start=1.84467e+19"},
          {"watch gap", "-1e+300 s"}}},
        // Nulls that a check writes: a library whose path the system did not tell, whose file could
        // not be read; no Start.
        {"nulls a check writes",
         {{"/answers/libraries/1/path", "null"}, {"/answers/libraries/1/file", "null"}, {"/answers/start", "null"}},
         {{"CoreSDKLib.dll folder", "not told by the system"},
          {"CoreSDKLib.dll size", "not told"},
          {"CoreSDKLib.dll machine", "not told"},
          {"Start", "not called"}}},
    };
    const ordered_json document = corpusDocument("watch.json");
    const Comparison whole = compared(document.dump(), document);
    for (const Broken& test : cases) {
        SCOPED_TRACE(test.name);
        const Comparison comparison = compared(withFields(document, test), document);
        std::map<std::string, const ComparedRow*> rows;
        for (const ComparedRow& row : comparison.rows) {
            rows[row.subject] = &row;
        }
        std::size_t expected = 0;
        for (const ComparedRow& before : whole.rows) {
            SCOPED_TRACE(before.subject);
            const auto changed = test.there.find(before.subject);
            const bool headChanged = before.subject != before.group && test.there.count(before.group) != 0;
            if (headChanged) {
                EXPECT_EQ(rows.count(before.subject), 0U);
                continue;
            }
            ++expected;
            ASSERT_EQ(rows.count(before.subject), 1U);
            const ComparedRow& row = *rows[before.subject];
            const std::string there = changed == test.there.end() ? before.there : changed->second;
            EXPECT_EQ(row.there, there);
            EXPECT_EQ(row.here, before.here);
            EXPECT_EQ(row.differs, there != before.here);
        }
        EXPECT_EQ(comparison.rows.size(), expected);
        EXPECT_EQ(comparison.program, rows["program"]->there);
        EXPECT_EQ(comparison.system, rows["system"]->there);
        EXPECT_EQ(comparison.madeAt == kNotInThatReport, std::string(test.name) == "missing");
        EXPECT_FALSE(sameGroups(comparison).empty());
    }
}

// A frame's values vary with the scene: within 32 of each other both ends are the same.
TEST(CompareInput, ChannelValuesAreTheSameWithinTheirTolerance)
{
    ordered_json here = corpusDocument("watch.json");
    here["answers"]["channels"][0]["values"] = {{"low", 39}, {"high", 239}};
    const std::vector<std::pair<std::pair<int, int>, bool>> cases = {
        {{39, 239}, false}, {{71, 207}, false}, {{7, 255}, false}, {{72, 239}, true}, {{39, 206}, true}};
    for (const auto& [values, differs] : cases) {
        SCOPED_TRACE(std::to_string(values.first) + ".." + std::to_string(values.second));
        ordered_json there = here;
        there["answers"]["channels"][0]["values"] = {{"low", values.first}, {"high", values.second}};
        for (const ComparedRow& row : compared(there.dump(), here).rows) {
            if (row.subject == "channel 0 values") {
                EXPECT_EQ(row.there, std::to_string(values.first) + ".." + std::to_string(values.second));
                EXPECT_EQ(row.differs, differs);
            }
        }
    }
}

}  // namespace
