// ircapture-png: writes official_gray3.png and official_rgb3.png from ircapture's two raw files.
#include "common/pending_file.h"
#include "convert.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Ctrl+C or SIGTERM during a save removes the temporary PNG instead of leaving it behind.
    installInterruptCleanup();
    return runPngTool(argc - 1, argv + 1, stdout, stderr);
}
