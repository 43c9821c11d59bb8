// ircapture-check --compare REPORT.json: what this machine's check found, beside what another
// check's --json document says (made on the machine where the camera works, say). Both sides are
// read from documents of the same schema: this run's is made by check/output/json.h, so that one
// reader serves both and nothing is derived twice.
//
// The other document is input from outside: it is read whole (up to kOtherReportMaxBytes) before the
// SDK is loaded, and a field that is missing, null where a value belongs or of another type reads
// as "not in that report". Its strings are shown as every outside text is.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The document's own facts: the program that makes it (json.cpp) and the schema it follows.
constexpr const char* kCheckProgram = "ircapture-check";
constexpr int kJsonSchemaVersion = 1;

constexpr std::uint64_t kOtherReportMaxBytes = 16ULL * 1024U * 1024U;
// A check's document nests a few levels; one nested far deeper is refused before it is parsed, so
// that no text of 16 MiB of "[" costs the parser a gigabyte of memory.
constexpr std::size_t kOtherReportMaxDepth = 64;
constexpr const char* kNotInThatReport = "not in that report";
constexpr const char* kSystemNotTold = "not told";  // a document of a system that does not name itself

struct OtherReport {
    std::string path;  // as given on the command line
    nlohmann::ordered_json document;
};

// Reads and parses REPORT.json; false with the reason ("No such file or directory", "over 16 MiB",
// "not JSON", "not a document of ircapture-check --json", "schema 2, where ...") when it is no
// check's document of this schema.
bool readOtherReport(const std::string& path, OtherReport& report, std::string& reason);
// The same of the file's text, read already: sets the document, not the path.
bool readOtherReportText(const std::string& text, OtherReport& report, std::string& reason);

// One thing compared: `there` as the other report has it, `here` as this run found it.
struct ComparedRow {
    std::string group;    // what the "same" summary names when nothing in it differs ("system", "channel 2")
    std::string subject;  // "ThermalSDK.dll folder", "delegate rate"
    std::string there;
    std::string here;
    bool differs = false;
};

struct Comparison {
    std::string file;               // the other report, as given
    std::string program;            // its program and version ("ircapture-check 1.0.0"), or kNotInThatReport
    std::string system;             // its system ("Windows 10.0.19045, x64"), or kNotInThatReport
    std::string madeAt;             // when it was made, as it says ("2026-12-13T10:02:03Z"), or kNotInThatReport
    std::vector<ComparedRow> rows;  // in the order of the checks
};

// Compares two check documents; `here` is this run's own.
Comparison compareReports(const OtherReport& other, const nlohmann::ordered_json& here);

// The groups in which nothing differs, in order, neighbouring channels joined: "system, exports,
// Start, channels 1..4, verdict". Empty when every group differs somewhere.
std::string sameGroups(const Comparison& comparison);

// Where the other report came from, for the report and the page: "made 2026-12-13T10:02:03Z by
// ircapture-check 1.0.0 on Windows 10.0.19045, x64" (without "on" for a system that did not name itself).
std::string comparedMadeText(const Comparison& comparison);

// The summary's line: "same: " and the groups, or "same: nothing".
std::string sameText(const Comparison& comparison);
