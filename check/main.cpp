// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try. Takes no arguments but --json, --help and --version. Run with
// kCheckChildArgument it is the child that runs the SDK for the check (check/link.h).
#include "check/link.h"
#include "check/report.h"
#include "common/program_start.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>

namespace {

// Ctrl+C or SIGTERM ends the child that runs the SDK and what it started, then the check as the
// signal would have. Every line printed is already written out. While the check waits for the child,
// the waiting thread does it, since only it may look for what the SDK started.
void onInterrupt(int status)
{
    if (!interruptSdkLink(status)) {
        platformKillChildren();
        platformEndInterrupted(status);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that has gone, or a closed standard output, is a lost report, told at the end, not
    // the end of the check; in the child, no file the SDK opens takes the place of a closed stream.
    const int closedReport = startProgram();
    if (argc == 2 && std::strcmp(argv[1], kCheckChildArgument) == 0) {
        return runSdkChild();
    }
    int status = kCheckExitOk;
    if (argc > 1 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0)) {
        printCheckUsage(stdout);
    } else if (versionAsked(argc, argv)) {
        printVersion(stdout, "ircapture-check");
    } else {
        // Folder names outside the old code page are shown as they are on a console.
        platformUtf8Console();
        platformOnInterrupt(onInterrupt);
        status = runCheck(stdout, argc == 2 && std::strcmp(argv[1], "--json") == 0);
    }
    return finishReport(stdout, stderr, "ircapture-check", status, kCheckExitReportLost, closedReport);
}
