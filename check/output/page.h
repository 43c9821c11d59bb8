// ircapture-check --html: the report as one page that a person opens in any browser, mailed or
// copied anywhere. It prints the judgement (and the frame's pictures from the record), and is
// self-contained and inert: no script, no event attribute, nothing loaded (the pictures are data:
// PNGs, the histogram inline SVG, the styles inline), under a Content-Security-Policy that forbids
// every load but data: images. Every outside string on it goes through htmlText.
#pragma once

#include "check/check_side/watch.h"
#include "check/output/report.h"

#include <string>

// The page, whole: with the watch's section after the pictures where `watch` (null where there was
// no watch or it never began), and with --compare the comparison after the checks. `made` is when
// it was made, as the page shows it.
std::string makeCheckPage(const Report& report, const CheckRecord& record, const WatchState* watch,
                          const std::string& made);

// Makes the page, made when the judgement was (its madeAt, the --json document's too), and writes
// it to `path` through the project's save (a temporary file, then moved over `path`): false, with
// the system's reason in `reason`, when it could not be written.
bool writeCheckPage(const std::string& path, const Report& report, const CheckRecord& record, const WatchState* watch,
                    std::string& reason);
