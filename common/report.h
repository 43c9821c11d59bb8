// The report a program writes on standard output: a report that did not reach its reader (a full
// device, a closed stream, a pipe whose reader has gone) must not pass for success, since it is
// what the user runs the program for.
#pragma once

#include <cstdint>
#include <cstdio>

// Flushes `out`. Gives 0 when every line written to it so far reached it, else the system's reason
// (an errno value; EIO when the system gave none).
int flushReportError(std::FILE* out);

// Flushes `out` in the middle of a report (so that a line is out before a pause, or before an SDK
// call that may never come back) and keeps the reason of the first flush that failed for
// finishReport: once a write has failed, a later flush may succeed with nothing left to write and
// only the stream's error flag tells the loss, without its reason.
void flushReportNoting(std::FILE* out);

// Flushes `out` and gives `status`, unless the report was not all written (`firstError`, a reason
// the program noted itself on the way, or else that of flushReportNoting, or else the flush's):
// then one line on `err` ("<program>: cannot write the report: <reason>") and, where `status` was
// 0, `lostStatus`; a status that already tells a failure is kept.
int finishReport(std::FILE* out, std::FILE* err, const char* program, int status, int lostStatus, int firstError = 0);

// Formats a pointer as exactly 16 lowercase hexadecimal digits, without prefix, on every platform;
// formatAddress does the same for a pointer's value already taken as a number.
void formatPointer(const void* pointer, char (&text)[17]);
void formatAddress(std::uint64_t value, char (&text)[17]);
