// ircapture-check's report: one line per check (OK, WARN, SKIP or FAIL with the reason and what to
// try), then a total and the verdict (check_side/verdict.h), made from the record of the SDK's answers alone.
//
// The checks are a table (report.cpp, checkTable): each names what it needs (nothing, a loaded
// library, a bound SDK, a started SDK) and is SKIPped with the reason when that is missing. A check
// whose answer never came, because the SDK's side failed first, is that failure's FAIL line if it is
// the first such check, and a SKIP with the failure's reason otherwise. The words of each fact are
// in check_side/wording.h, for the text and --json alike.
#pragma once

#include "check/check_side/verdict.h"
#include "check/check_side/watch.h"
#include "check/output/page.h"

#include <cstdio>

// Gets the record's next answer; false once the record has ended.
using AwaitAnswer = bool (*)(CheckRecord& record, void* source);

// The report, each line written out as it is made, or with `json` one JSON document at the end (see
// json.h); gives the exit status. Each check waits through `await` for the answers it reads; with
// none, the record is taken as it stands, complete. `said`, when given, gets the lines and the verdict.
// With record.watchSeconds, `watch` holds the watch's samples as they come, and its lines follow the
// channels'.
// With `other` (--compare), the comparison with that report follows the checks: its lines before
// the total, or the document's `compared`.
int reportCheck(std::FILE* out, CheckRecord& record, AwaitAnswer await = nullptr, void* source = nullptr,
                bool json = false, ReportSaid* said = nullptr, WatchState* watch = nullptr,
                const OtherReport* other = nullptr);
