// The watch's checks (its lines, as the report and the page give them), the words of its figures,
// and its progress on standard error.
#pragma once

#include "check/check_side/watch.h"
#include "check/judge/wording.h"

#include <cstdint>
#include <string>
#include <vector>

// "12 s into the watch", or "2 s before the watch" for less than 0.
std::string watchAtText(std::int64_t ms);
// The watch's figures as its lines and the page's strips give them: "12.5" ("+12.5" with `sign`),
// to a tenth; bytes in MiB; "3.04 s" for a time in microseconds, to a hundredth of a second.
std::string watchNumberText(double value, bool sign = false);
double inMebibytes(double bytes);
std::string watchSecondsText(std::uint64_t us);
// A gap in the delegate's calls, as the gap's line and the page's marks tell it after their own
// first words: "for 3.04 s, from 12 s into the watch".
std::string watchGapText(std::uint64_t us, std::int64_t atMs);
// A stretch in which the picture did not change, as the picture's line and the page's marks tell
// it: "the picture did not change for 4 s, from 12 s into the watch, although the SDK announced frames".
std::string watchFrozenText(std::uint64_t ms, std::int64_t atMs);

// The watch's lines, after its own "watch" line (made by the report): frames, gap, picture, gray
// answers, memory, threads; SKIPped with the reason when no sample came.
std::vector<Judged> watchSummaryLines(const WatchState& watch);
// Its "watch" line for a watch that completed or was interrupted.
Judged watchEndLine(const WatchState& watch);
// The progress after a sample, and the progress line cleared from a terminal once the watch ends.
void showWatchProgress(WatchState& watch);
void endWatchProgress(WatchState& watch);
