// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try. Takes no arguments but --help and --version.
#include "check.h"

#include "common/program_start.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // A reader that has gone, or a closed standard output, is a lost report, told at the end, not
    // the end of the check.
    const int closedReport = startProgram();
    if (argc > 1 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0)) {
        printCheckUsage(stdout);
        return finishReport(stdout, stderr, "ircapture-check", kCheckExitOk, kCheckExitReportLost, closedReport);
    }
    if (versionAsked(argc, argv)) {
        printVersion(stdout, "ircapture-check");
        return finishReport(stdout, stderr, "ircapture-check", kCheckExitOk, kCheckExitReportLost, closedReport);
    }
    // Folder names outside the old code page are shown as they are on a console.
    platformUtf8Console();
    const CheckContext context{stdout, platformSleep};
    return finishReport(stdout, stderr, "ircapture-check", runCheck(context), kCheckExitReportLost, closedReport);
}
