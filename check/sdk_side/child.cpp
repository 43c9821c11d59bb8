#include "child.h"

#include "check/sdk_side/child_lines.h"
#include "check/sdk_side/probe.h"
#include "check/shared/lines.h"
#include "platform/child.h"
#include "platform/clock.h"
#include "platform/console.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

PlatformFile g_parent = kNoPlatformFile;
// The token, for the crash handler, which may not use the heap.
char g_token[kLinkTokenSize + 1] = {};

// Once its connection is gone (the SDK closed it), the child waits to be ended: the check, which
// sees the connection close while the child runs, knows it was lost, whatever status an SDK might
// end the process with.
void sendLine(const std::string& line)
{
    if (!platformWriteAll(g_parent, line.data(), line.size())) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void sendCrash(const PlatformChildEnd& how)
{
    char line[kCrashLineSize];
    platformWriteAll(g_parent, line, formatCrashLine(g_token, how, line));
}

// The hook that sends the line `format` makes of the token and of what the probe tells.
template <auto format, typename... Told> void send(Told... told)
{
    sendLine(format(g_token, told...));
}

// How long after Start the child looks for a first frame that is late: with the override, that
// long after the pause.
unsigned lateUntilMs()
{
    unsigned limit = 0;
    return limitOverride(limit) ? kStartWaitMs + limit : kCheckLateMs;
}

unsigned waitAsRan(unsigned milliseconds)
{
    return static_cast<unsigned>(waitRan(processRanClock(), milliseconds));
}

}  // namespace

int runSdkChild(bool pixels, unsigned watchSeconds)
{
    // Taken before the SDK is loaded, and the standard input closed: the SDK never sees the token
    // come.
    const std::string token = takeLinkToken();
    token.copy(g_token, kLinkTokenSize);
    g_parent = platformTakeParentChannel();
    platformOnCrash(sendCrash);
    keepRanClockCurrent();
    CheckRecord record;
    record.watchSeconds = watchSeconds;
    ProbeHooks hooks{waitAsRan};
    hooks.beforeStep = send<formatStepLine>;
    hooks.afterAnswer = send<formatAnswerLine>;
    if (pixels) {
        hooks.pixels = send<formatPixelLines>;
    }
    hooks.afterSample = send<formatSampleLine>;
    hooks.lateUntilMs = lateUntilMs();
    probeAll(record, hooks);
    // At once: nothing of the SDK's runs again (its threads, its code at unload).
    platformExitNow(0);
}
