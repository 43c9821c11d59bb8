// The simulator's call log: one line for each call, with its arguments and answer, appended to a
// file that a test reads afterwards. Lines may come from any thread.
#pragma once

#include <string>

// Sends later lines to `path`; an empty path drops them.
void logTo(const std::string& path);

// printf-style, so that each call in the SDK's entry points stays one readable line; where the
// compiler can, it checks each call's arguments against its format.
#if defined(__GNUC__)
#define SIM_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define SIM_PRINTF_FORMAT
#endif
void logLine(const char* format, ...) SIM_PRINTF_FORMAT;
