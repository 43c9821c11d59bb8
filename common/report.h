// The end of a companion program's report on standard output: a report that did not reach its
// reader (a full device, a closed stream, a pipe whose reader has gone) must not pass for success,
// since it is what the user runs the program for.
#pragma once

#include <cstdio>

// Flushes `out` and gives `status`, unless every line did not reach it: then one line on `err`
// ("<program>: cannot write the report: <reason>") and, where `status` was 0, `lostStatus`; a
// status that already tells a failure is kept.
int finishReport(std::FILE* out, std::FILE* err, const char* program, int status, int lostStatus);
