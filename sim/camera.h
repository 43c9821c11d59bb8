// The simulated camera: its one lifecycle (loaded, started, stopped), its frame thread, what each
// channel last handed out, and the SDK's calls. Each call checks how it is called and logs what it
// finds wrong as a "BREACH" line; it never prints and never ends the process, and answers as the
// SDK's contract allows. SimCamera.dll wraps these; the simulator's tests call them directly.
#pragma once

#include "delegate_check.h"
#include "settings.h"

#include <cstdint>

void cameraNoteLoad(const char* library);
int cameraStart();
int cameraStop();
int cameraSetDelegate(SimDelegate delegate);
std::int32_t cameraGetGray(std::int32_t channel, std::int32_t* scratch, std::uint8_t** gray);
std::int32_t cameraGetRgb24(std::int32_t channel, std::uint8_t* buffer, std::int32_t size, std::int32_t mode);

// For tests: ends whatever runs (a started camera is stopped without a log line, the calls after
// Stop are ended), forgets everything, and reads the settings through `lookup`. The log goes to
// `logPath` when it is given, else where SIMCAM_LOG says. Settings that cannot be read are logged
// at once. Without a reset, the settings are read with getenv at the first call.
void cameraReset(SimLookup lookup, const char* logPath);
