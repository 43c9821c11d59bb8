// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try. Takes no arguments but --json, --help and --version. Run with
// kCheckChildArgument it is the child that runs the SDK for the check (check/link.h).
#include "check/link.h"
#include "check/report.h"
#include "common/ending.h"
#include "common/program_start.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // A reader that has gone, or a closed standard output, is a lost report, told at the end, not
    // the end of the check; in the child, no file the SDK opens takes the place of a closed stream.
    const int closedReport = startProgram();
    if (argc == 2 && std::strcmp(argv[1], kCheckChildArgument) == 0) {
        return runSdkChild();
    }
    int status = kCheckExitOk;
    const bool json = argc == 2 && std::strcmp(argv[1], "--json") == 0;
    if (argc == 2 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0)) {
        printCheckUsage(stdout);
    } else if (versionAsked(argc, argv)) {
        printVersion(stdout, "ircapture-check");
    } else if (argc > 1 && !json) {
        // A mistyped option runs nothing, as with any Unix tool.
        const char* unexpected = std::strcmp(argv[1], "--json") == 0 ? argv[2] : argv[1];
        std::fprintf(stderr, "ircapture-check: unexpected argument \"%s\"\n", unexpected);
        printCheckUsage(stderr);
        return kCheckExitUsage;
    } else {
        // Ctrl+C, SIGTERM or SIGHUP ends the SDK's process and all it started, gives the console
        // its code page back and ends the check as the signal would have. Every line printed is
        // already written out.
        installEnding();
        addEndingCleanup(platformEndChildren);
        // Folder names outside the old code page are shown as they are on a console.
        addEndingCleanup(platformRestoreConsole);
        platformUtf8Console();
        status = runCheck(stdout, json);
    }
    return finishReport(stdout, stderr, "ircapture-check", status, kCheckExitReportLost, closedReport);
}
