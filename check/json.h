// ircapture-check --json: the report as one JSON document, for scripts and monitoring. Made from
// the same record and the same lines as the text; fields are added, never renamed or removed, within
// a schema version.
#pragma once

#include "check/explain.h"
#include "check/record.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int kJsonSchemaVersion = 1;

// One check's line, as the text prints it.
struct ReportLine {
    std::string subject;
    Finding finding;
};

// The verdict: what ircapture would do ("saves", "saves-nothing", "stops", "crashes", "hangs",
// "is-ended", or "not-examined" when the running SDK could not be examined), the frame it concerns
// (channel -1 where there is none), its text and what to try, and the exit status.
struct Verdict {
    const char* outcome = "saves";
    std::int32_t channel = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string text;
    std::string hint;
    int status = 0;
};

void printJsonReport(std::FILE* out, const CheckRecord& record, const std::vector<ReportLine>& lines,
                     const Verdict& verdict);
