// ircapture-check --json: the judgement written out as one document, for scripts and monitoring,
// and read back (--compare reads another machine's so). The same checks, totals, verdict and exit
// status as the text, with each check's figures; fields are added, never renamed or removed,
// within a schema version.
#pragma once

#include "check/check_side/watch.h"
#include "check/judge/judgement.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr const char* kCheckProgram = "ircapture-check";
constexpr int kJsonSchemaVersion = 2;
// What a report says where it lacks a field this program writes.
constexpr const char* kNotInThatReport = "not in that report";
// The longest text read from another report: what fits a line, with a mark where it was cut.
constexpr std::size_t kOutsideTextMost = 160;

struct Comparison;

// The document of the judgement, with the watch's samples (null where there was no watch) and the
// comparison (--compare; null where there is none).
nlohmann::ordered_json checkDocument(const Judgement& judgement, const WatchState* watch, const Comparison* compared);

// Prints the document whole, a line at a time.
void printJsonReport(std::FILE* out, const nlohmann::ordered_json& document);

// The judgement a check's document tells, each string cut to kOutsideTextMost and each field it
// lacks, or has of another type, read as kNotInThatReport (a figure it lacks is left out); false,
// with the reason, for what is no document of ircapture-check --json of this schema.
bool judgementOfDocument(const nlohmann::ordered_json& document, Judgement& judgement, std::string& reason);

// --compare REPORT.json: another check's document, read whole (up to kOtherReportMaxBytes) into the
// judgement it tells.
constexpr std::uint64_t kOtherReportMaxBytes = 16ULL * 1024U * 1024U;
// A check's document nests a few levels; one nested far deeper is refused before it is parsed, so
// that no text of 16 MiB of "[" costs the parser a gigabyte of memory.
constexpr std::size_t kOtherReportMaxDepth = 64;

struct OtherReport {
    std::string path;  // as given on the command line
    Judgement judgement;
};

// Reads REPORT.json; false with the reason ("No such file or directory", "over 16 MiB", "not JSON",
// "not a document of ircapture-check --json", "schema 1, where ...") when it is no check's document
// of this schema.
bool readOtherReport(const std::string& path, OtherReport& report, std::string& reason);
// The same of the file's text, read already: sets the judgement, not the path.
bool readOtherReportText(const std::string& text, OtherReport& report, std::string& reason);
