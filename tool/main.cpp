// ircapture: proves that the camera SDK, the camera and this machine work together by saving one
// gray frame and its RGB24 image exactly as the SDK delivers them. Takes no arguments.
#include "capture.h"

#include "common/ending.h"
#include "common/program_start.h"
#include "common/report.h"
#include "platform/files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Long enough for any folder the system hands out; a longer one falls back to the current folder.
char g_outputFolder[32768];

}  // namespace

int main()
{
    // First of all, before the SDK can open a file in the place of a closed standard output. A
    // report nobody reads any more, or a file-size limit, must not end the run before the files
    // are saved (or have failed) and the SDK is stopped; runCapture tells the lost report itself.
    const int closedReport = startProgram();
    // Ctrl+C, SIGTERM or SIGHUP removes a half-written temporary file and ends the run as the
    // interrupt would have: natively by the signal, on Windows with 130 or 143.
    installEnding();
    // Fixed before the SDK can change the current folder, when it is loaded or started. If it
    // cannot be had, the files go to whatever the current folder is when they are saved.
    if (!platformCurrentFolder(g_outputFolder, sizeof g_outputFolder)) {
        g_outputFolder[0] = '\0';
    }
    SdkApi sdk;
    if (!loadSdk(sdk, stderr)) {
        return kExitNoSdk;
    }
    CaptureContext context{
        stdout, stderr, [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, std::malloc};
    context.outputFolder = g_outputFolder;
    const int status = runCapture(sdk, context);
    // A report to a standard output that was closed at the start went nowhere.
    return closedReport != 0 ? finishReport(stdout, stderr, "ircapture", status, kExitReportLost, closedReport)
                             : status;
}
