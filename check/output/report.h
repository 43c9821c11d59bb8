// ircapture-check's report: the judgement (judge/judge.h) told as lines (one per check: OK, WARN,
// SKIP or FAIL with the reason and what to try), then the comparison, the total and the verdict; or
// as one --json document; and as the --html page.
#pragma once

#include "check/judge/judge.h"
#include "check/output/compare.h"

#include <cstdio>
#include <string>

// What the report told: the judgement and, with --compare, the comparison.
struct Report {
    Judgement judgement;
    bool compared = false;
    Comparison comparison;
};

struct ReportAsked {
    bool json = false;                   // one document at the end, in place of the lines
    WatchState* watch = nullptr;         // with record.watchSeconds: the watch's samples as they come
    const OtherReport* other = nullptr;  // --compare
    std::string pagePath;                // --html
    std::FILE* err = stderr;             // where a page that cannot be written is told
};

// The report, each line written out as it is judged; gives the exit status. Each check waits through
// `await` for the answers it reads; with none, the record is taken as it stands, complete. The page
// is written before the document, and a page that cannot be written is one line on `err` and
// kCheckExitReportLost where all was well, in the document too. `said`, when given, gets the report.
int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await = nullptr, void* source = nullptr,
                const ReportAsked& asked = {}, Report* said = nullptr);
