// ircapture-check --json: the report as one JSON document, for scripts and monitoring. Made from
// the same record and the same lines as the text; fields are added, never renamed or removed, within
// a schema version.
#pragma once

#include "check/check_side/verdict.h"
#include "check/check_side/watch.h"

#include <cstdio>
#include <vector>

constexpr int kJsonSchemaVersion = 1;

void printJsonReport(std::FILE* out, const CheckRecord& record, const std::vector<ReportLine>& lines,
                     const Verdict& verdict, const WatchState* watch = nullptr);
