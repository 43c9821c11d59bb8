/*
 * Returns the build's version text and prints it after a program's name, on a line of its own.
 */
#include "version.h"

const char* ircaptureVersion()
{
    return IRCAPTURE_VERSION;
}

void printVersion(std::FILE* out, const char* program)
{
    std::fprintf(out, "%s %s\n", program, ircaptureVersion());
}
