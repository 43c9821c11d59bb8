// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try. Takes no arguments but --help and --version. Run with
// kCheckChildArgument it is the child that runs the SDK for the check (check/sdk_child.h).
#include "check.h"

#include "check/sdk_child.h"
#include "common/program_start.h"
#include "common/report.h"
#include "common/version.h"
#include "platform/child.h"
#include "platform/console.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Ctrl+C or SIGTERM ends the check, and the child that runs the SDK with it.
void onInterrupt(int status)
{
    platformKillChildren();
    platformExitNow(status);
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
    platformOnInterrupt(onInterrupt);
    CheckContext context{stdout, [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    context.sdkInChild = true;
    return finishReport(stdout, stderr, "ircapture-check", runCheck(context), kCheckExitReportLost, closedReport);
}
