// What the process uses of the machine, for ircapture-check's watch: its memory, its threads and,
// on Windows, its handles; and whether standard error is a terminal, for the watch's progress.
#pragma once

#include <cstdint>

struct PlatformUsage {
    // Linux: the resident set; Windows: the private bytes (memory committed to this process alone).
    std::uint64_t memoryBytes = 0;
    unsigned threads = 0;
    bool hasHandles = false;  // Windows only
    unsigned handles = 0;
};

// This process's usage now; false when the system does not tell.
bool platformProcessUsage(PlatformUsage& usage);

// Whether standard error is a terminal (a console on Windows), where a line may be rewritten in place.
bool platformErrorIsTerminal();
