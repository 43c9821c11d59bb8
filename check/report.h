// ircapture-check's report: one line per check (OK, WARN, SKIP or FAIL with the reason and what to
// try), then a total and a verdict, made from the record of the SDK's answers alone.
//
// The checks are a table (report.cpp, checkTable): each names what it needs (nothing, a loaded
// library, a bound SDK, a started SDK) and is SKIPped with the reason when that is missing. A check
// whose answer never came, because the SDK's side failed first, is that failure's FAIL line if it is
// the first such check, and a SKIP with the failure's reason otherwise. What ircapture would do is
// decided by sdk/decision.h from the same answers, never here.
#pragma once

#include "check/record.h"

#include <cstdio>

constexpr int kCheckExitOk = 0;          // ircapture would save a frame, and no check failed
constexpr int kCheckExitNoSdk = 1;       // the SDK cannot be bound: ircapture would stop at once
constexpr int kCheckExitFailed = 2;      // the SDK runs, but a check failed or no frame would be saved
constexpr int kCheckExitReportLost = 3;  // as for 0, but the report could not be written
constexpr int kCheckExitUsage = 64;      // an argument it does not take (EX_USAGE): nothing was checked

// Gets the record's next answer; false once the record has ended.
using AwaitAnswer = bool (*)(CheckRecord& record, void* source);

// The report, each line written out as it is made, or with `json` one JSON document at the end (see
// json.h); gives the exit status. Each check waits through `await` for the answers it reads; with
// none, the record is taken as it stands, complete.
int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await = nullptr, void* source = nullptr,
                bool json = false);

// The whole check: the SDK runs in a child process (link.h) while the report follows its answers.
int runCheck(std::FILE* out, bool json = false);

// The short usage that --help prints.
void printCheckUsage(std::FILE* out);
