// What child.cpp, the part of the child process both systems share, asks of each system's own
// file (child_posix.cpp, child_win32.cpp).
#pragma once

#include "platform/child.h"

#include <cstddef>
#include <string>

struct PlatformChild {
#if defined(_WIN32)
    void* process = nullptr;     // the process's handle
    void* outputPipe = nullptr;  // the read end of its standard output
#else
    int pid = 0;
    int output = -1;      // the read end of its standard output, non-blocking
    bool reaped = false;  // `end` says how it ended
    PlatformChildEnd end;
#endif
    std::string pending;  // read, but not yet given out as a line
};

enum class ChildOutput { Some, Nothing, Closed };

// Reads up to `size` bytes of what the child has written, waiting at most `waitMs` for some to come
// (less is fine: the caller asks again). Closed once every writer has closed the pipe.
ChildOutput childReadSome(PlatformChild& child, char* buffer, std::size_t size, std::size_t& got, unsigned waitMs);
