// ircapture: proves that the camera SDK, the camera and this machine work together by saving one
// gray frame and its RGB24 image exactly as the SDK delivers them. Takes no arguments.
#include "capture.h"

#include "common/pending_file.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Long enough for any folder the system hands out; a longer one falls back to the current folder.
char g_outputFolder[32768];

}  // namespace

int main()
{
    // A report nobody reads any more must not end the run before the files are saved and the SDK
    // is stopped; runCapture tells the lost report itself.
    platformIgnoreBrokenPipe();
    // Ctrl+C or SIGTERM removes a half-written temporary file and ends the run with 130 or 143.
    installInterruptCleanup();
    // Fixed before the SDK can change the current folder, when it is loaded or started. If it
    // cannot be had, the files go to whatever the current folder is when they are saved.
    if (!platformCurrentFolder(g_outputFolder, sizeof g_outputFolder)) {
        g_outputFolder[0] = '\0';
    }
    SdkApi sdk;
    if (!loadSdk(sdk, stderr)) {
        return kExitNoSdk;
    }
    CaptureContext context{stdout, stderr, platformSleep, std::malloc};
    context.outputFolder = g_outputFolder;
    return runCapture(sdk, context);
}
