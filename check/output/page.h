// ircapture-check --html: the report as one page that a person opens in any browser, mailed or
// copied anywhere. It is made from the same record, lines and verdict as the text, and is
// self-contained and inert: no script, no event attribute, nothing loaded (the pictures are data:
// PNGs, the histogram inline SVG, the styles inline), under a Content-Security-Policy that forbids
// every load but data: images. Every outside string on it goes through htmlText.
#pragma once

#include "check/check_side/compare.h"
#include "check/check_side/verdict.h"

#include <ctime>
#include <string>
#include <vector>

// What the report said, for the page: every check's line, the verdict, when it was made and, with
// --compare, the comparison.
struct ReportSaid {
    std::vector<ReportLine> lines;
    Verdict verdict;
    std::time_t madeAt = 0;
    bool compared = false;
    Comparison comparison;
};

struct WatchState;

// The page, whole: with the watch's section after the pictures where `watch` (null where there was
// no watch or it never began), and with --compare the comparison after the checks. `made` is when
// it was made, as the page shows it.
std::string makeCheckPage(const CheckRecord& record, const ReportSaid& said, const WatchState* watch,
                          const std::string& made);

// Makes the page, made when the report was (`said.madeAt`, the --json document's madeAt too), and
// writes it to `path` through the project's save (a temporary file, then moved over `path`): false,
// with the system's reason in `reason`, when it could not be written.
bool writeCheckPage(const std::string& path, const CheckRecord& record, const ReportSaid& said, const WatchState* watch,
                    std::string& reason);
