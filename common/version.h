// The project's version, the one CMakeLists.txt's project() line gives: every program's
// --version and the Windows version resources carry the same.
#pragma once

#include <cstdio>

// The version, e.g. "1.0.0".
const char* ircaptureVersion();

// "<program> <version>" on one line.
void printVersion(std::FILE* out, const char* program);
