// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try (options.h has its command line). Run with kCheckChildArgument it is
// the child that runs the SDK for the check (check/sdk_side/child.h).
#include "check/judge/judgement.h"
#include "check/options.h"
#include "check/run.h"
#include "check/sdk_side/child.h"
#include "common/ending.h"
#include "common/program_start.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // A reader that has gone, or a closed standard output, is a lost report, told at the end, not
    // the end of the check; in the child, no file the SDK opens takes the place of a closed stream.
    const int closedReport = startProgram();
    const CheckOptions options = parseCheckOptions(argc, argv);
    int status = kCheckExitOk;
    switch (options.action) {
    case CheckAction::Child:
        return runSdkChild(options.childPixels, options.watchSeconds);
    case CheckAction::Help:
        printCheckUsage(stdout);
        break;
    case CheckAction::Version:
        printVersion(stdout, "ircapture-check");
        break;
    case CheckAction::Usage:
        // A mistyped option runs nothing, as with any Unix tool.
        std::fprintf(stderr, "%s\n", options.problem.c_str());
        printCheckUsage(stderr);
        return kCheckExitUsage;
    case CheckAction::Run:
        // Ctrl+C, SIGTERM or SIGHUP ends the SDK's process and all it started, gives the console
        // its code page back and ends the check as the signal would have. Every line printed is
        // already written out.
        installEnding();
        addEndingCleanup(platformEndChildren);
        // Folder names outside the old code page are shown as they are on a console.
        addEndingCleanup(platformRestoreConsole);
        platformUtf8Console();
        status = runCheck(stdout, options);
        break;
    }
    return finishReport(stdout, stderr, "ircapture-check", status, kCheckExitReportLost, closedReport);
}
