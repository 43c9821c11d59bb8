// The watch's lines in the report (and on the page), and its progress on standard error.
#pragma once

#include "check/check_side/watch.h"
#include "check/check_side/wording.h"

#include <cstdint>
#include <string>
#include <vector>

// "12 s into the watch", or "2 s before the watch" for less than 0.
std::string watchAtText(std::int64_t ms);

// The watch's lines, after its own "watch" line (made by the report): frames, gap, picture, gray
// answers, memory, threads; SKIPped with the reason when no sample came.
std::vector<ReportLine> watchSummaryLines(const WatchState& watch);
// Its "watch" line for a watch that completed or was interrupted.
ReportLine watchEndLine(const WatchState& watch);
// The progress after a sample, and the progress line cleared from a terminal once the watch ends.
void showWatchProgress(WatchState& watch);
void endWatchProgress(WatchState& watch);
