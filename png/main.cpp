// ircapture-png: writes official_gray3.png and official_rgb3.png from ircapture's two raw files.
#include "common/ending.h"
#include "common/program_start.h"
#include "common/report.h"
#include "convert.h"
#include "platform/console.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // A reader that has gone, or a closed standard output, is a lost report, told at the end, not
    // the end of the conversion; a file-size limit fails the PNG's write instead of ending it.
    const int closedReport = startProgram();
    // Ctrl+C, SIGTERM or SIGHUP during a save removes the temporary PNG instead of leaving it behind.
    installEnding();
    // Folder names outside the old code page are shown as they are on a console, which is given
    // back its own at the end, however the program ends.
    addEndingCleanup(platformRestoreConsole);
    platformUtf8Console();
    return finishReport(stdout, stderr, "ircapture-png", runPngTool(argc - 1, argv + 1, stdout, stderr),
                        kPngExitReportLost, closedReport);
}
