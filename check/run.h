// The whole of ircapture-check's run, as its command line asks (options.h).
#pragma once

#include "check/options.h"

#include <cstdio>

// The whole check: the SDK runs in a child process (check_side/link.h) while the report follows its answers;
// with --html the page is written after the report. A page that cannot be written is one line on
// `err` naming its file and the system's reason, and kCheckExitReportLost where all was well.
int runCheck(std::FILE* out, const CheckOptions& options, std::FILE* err = stderr);
