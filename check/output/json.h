// ircapture-check --json: the report as one JSON document, for scripts and monitoring. Made from
// the same record and the same lines as the text; fields are added, never renamed or removed, within
// a schema version.
#pragma once

#include "check/check_side/compare.h"
#include "check/check_side/verdict.h"
#include "check/check_side/watch.h"

#include <cstdio>
#include <ctime>
#include <vector>

// The document of a check (compare.h reads it too), made at `madeAt` (seconds since 1970, UTC).
nlohmann::ordered_json checkDocument(const CheckRecord& record, const std::vector<ReportLine>& lines,
                                     const Verdict& verdict, const WatchState* watch, std::time_t madeAt);

// Prints the document, with `compared` (--compare) when given, else null.
void printJsonReport(std::FILE* out, const nlohmann::ordered_json& document, const Comparison* compared = nullptr);
