/*
 * Runs the platform's start-up steps, then reports only a closed standard output, as EBADF.
 */
#include "program_start.h"

#include "platform/console.h"

#include <cerrno>

int startProgram()
{
    const unsigned closed = platformOpenClosedStandardStreams();
    platformIgnoreBrokenPipe();
    platformIgnoreFileSizeSignal();
    return (closed & kStandardOutput) != 0 ? EBADF : 0;
}
