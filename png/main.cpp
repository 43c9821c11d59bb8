// ircapture-png: writes official_gray3.png and official_rgb3.png from ircapture's two raw files.
#include "convert.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return runPngTool(argc - 1, argv + 1, stdout, stderr);
}
