#include "version.h"

#include <cstring>

const char* ircaptureVersion()
{
    return IRCAPTURE_VERSION;
}

bool versionAsked(int argc, const char* const* argv)
{
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

void printVersion(std::FILE* out, const char* program)
{
    std::fprintf(out, "%s %s\n", program, ircaptureVersion());
}
