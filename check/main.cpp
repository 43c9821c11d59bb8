// ircapture-check: tells in plain words why ircapture does not do what is expected on this
// machine, and what to try. Takes no arguments but --help. Run with kCheckChildArgument it is the
// child that runs the SDK for the check (check/sdk_child.h).
#include "check.h"

#include "check/sdk_child.h"
#include "common/report.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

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
    if (argc == 2 && std::strcmp(argv[1], kCheckChildArgument) == 0) {
        return runSdkChild();
    }
    if (argc > 1 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0)) {
        printCheckUsage(stdout);
        return kCheckExitOk;
    }
    // A reader that has gone is a lost report, told at the end, not the end of the check.
    platformIgnoreBrokenPipe();
    platformOnInterrupt(onInterrupt);
    CheckContext context{stdout, platformSleep};
    context.sdkInChild = true;
    return finishReport(stdout, stderr, "ircapture-check", runCheck(context), kCheckExitReportLost);
}
